// Making arrays, objects and texts from parts that already wait in a row, as the decoder has
// them: the elements move into a block of exactly their number, on the heap or in the arena of
// the document being decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gateway/json.hpp"
#include "gateway/json_arena.hpp"

namespace mirt::json {

// A member's place while an object's members are put in order, with the first eight bytes of
// its key read as one big-endian number: most comparisons are settled by those alone.
struct KeySlot {
    std::uint64_t prefix;
    std::size_t index;
};

// Where a new block or text goes: an allocation of its own (no arena) or `arena`. The value at
// the top of a document takes the arena over, and frees it when it goes.
struct Place {
    Arena* arena = nullptr;
    bool top = false;
};

struct Build {
    // Moves [first, last) into a new array.
    static Value array(Value* first, Value* last, Place place = {});
    // Moves [first, last) into a new object, in ascending byte order of the keys; of equal keys
    // the member given last stays. `order` is scratch space that callers may keep between calls.
    static Value object(Member* first, Member* last, std::vector<KeySlot>& order, Place place = {});
    // A text in the arena, or held in place when short; `plain` when it is known to be written
    // as its bytes (String::plain).
    static String text(std::string_view text, Arena& arena, bool plain);
    static Value string(std::string_view text, Arena& arena, bool plain);

    // A block for `count` elements of `size` bytes placed as `place` says, made the contents of
    // `v`, an array or object.
    static void* block(Value& v, Value::Type type, std::size_t count, std::size_t size, Place place);
    // The chunks of the arena that a document's top value owns.
    static Arena::Chunk* arenaOf(const Value& top);
};

}  // namespace mirt::json
