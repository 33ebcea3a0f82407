#include "gateway/json_members.hpp"

#include <algorithm>
#include <iterator>

namespace mirt::json {

namespace {

// std::string compares through char_traits<char>, which orders bytes as unsigned values: the
// byte order of UTF-8 keys.
bool strictlyAscending(const Member* first, const Member* last) {
    for (const Member* m = first + 1; m < last; ++m)
        if (!(m[-1].key < m->key)) return false;
    return true;
}

}  // namespace

void orderMembers(Member* first, Member* last, std::vector<Member>& out,
                  std::vector<std::size_t>& order) {
    const std::size_t count = static_cast<std::size_t>(last - first);
    out.clear();
    if (count < 2 || strictlyAscending(first, last)) {
        out.assign(std::make_move_iterator(first), std::make_move_iterator(last));
        return;
    }
    // Sort positions rather than members: each member then moves once, straight to its place.
    // Ties go by position, so the last of a run of equal keys is the one given last.
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [first](std::size_t a, std::size_t b) {
        const int c = first[a].key.compare(first[b].key);
        return c < 0 || (c == 0 && a < b);
    });
    std::size_t unique = 1;
    for (std::size_t i = 1; i < count; ++i) unique += first[order[i - 1]].key != first[order[i]].key;
    out.reserve(unique);
    for (std::size_t i = 0; i < count; ++i) {
        const bool lastOfKey = i + 1 == count || first[order[i]].key != first[order[i + 1]].key;
        if (lastOfKey) out.push_back(std::move(first[order[i]]));
    }
}

}  // namespace mirt::json
