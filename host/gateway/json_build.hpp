// Making arrays and objects from elements that already wait in a row, as the decoder has them:
// the elements move into a block of exactly their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gateway/json.hpp"

namespace mirt::json {

// A member's place while an object's members are put in order, with the first eight bytes of
// its key read as one big-endian number: most comparisons are settled by those alone.
struct KeySlot {
    std::uint64_t prefix;
    std::size_t index;
};

struct Build {
    // Moves [first, last) into a new array.
    static Value array(Value* first, Value* last);
    // Moves [first, last) into a new object, in ascending byte order of the keys; of equal keys
    // the member given last stays. `order` is scratch space that callers may keep between calls.
    static Value object(Member* first, Member* last, std::vector<KeySlot>& order);
};

}  // namespace mirt::json
