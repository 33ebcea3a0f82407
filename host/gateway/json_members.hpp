// Putting an object's members into their canonical order: ascending byte order of the keys,
// each key once, the member given last winning over earlier ones of the same key.
#pragma once

#include <cstddef>
#include <vector>

#include "gateway/json.hpp"

namespace mirt::json {

// Moves the members of [first, last) into `out`, which ends up exactly as large as it needs to
// be. `order` is scratch space that callers may keep between calls to spare allocations.
void orderMembers(Member* first, Member* last, std::vector<Member>& out,
                  std::vector<std::size_t>& order);

}  // namespace mirt::json
