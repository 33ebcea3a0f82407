// Making arrays and objects from elements that already wait in a row, as the decoder has them:
// the elements move into a block of exactly their number.
#pragma once

#include <cstddef>
#include <vector>

#include "gateway/json.hpp"

namespace mirt::json {

struct Build {
    // Moves [first, last) into a new array.
    static Value array(Value* first, Value* last);
    // Moves [first, last) into a new object, in ascending byte order of the keys; of equal keys
    // the member given last stays. `order` is scratch space that callers may keep between calls.
    static Value object(Member* first, Member* last, std::vector<std::size_t>& order);
};

}  // namespace mirt::json
