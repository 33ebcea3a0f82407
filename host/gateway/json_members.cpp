#include <algorithm>
#include <new>

#include "gateway/json_build.hpp"

namespace mirt::json {

namespace {

bool strictlyAscending(const Member* first, const Member* last) {
    for (const Member* m = first + 1; m < last; ++m)
        if (!(m[-1].key < m->key)) return false;
    return true;
}

}  // namespace

Value Build::object(Member* first, Member* last, std::vector<std::size_t>& order) {
    const std::size_t count = static_cast<std::size_t>(last - first);
    Value v;
    if (count == 0) {
        v.setBlock(Value::Type::object, nullptr, 0);
        return v;
    }
    if (count == 1 || strictlyAscending(first, last)) {
        auto* block = static_cast<Member*>(::operator new(count * sizeof(Member)));
        for (std::size_t i = 0; i < count; ++i) new (block + i) Member(std::move(first[i]));
        v.setBlock(Value::Type::object, block, count);
        return v;
    }
    // Sort positions rather than members: each member then moves once, straight to its place.
    // Ties go by position, so the last of a run of equal keys is the one given last.
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [first](std::size_t a, std::size_t b) {
        const auto c = first[a].key <=> first[b].key;
        return c < 0 || (c == 0 && a < b);
    });
    std::size_t unique = 1;
    for (std::size_t i = 1; i < count; ++i) unique += first[order[i - 1]].key != first[order[i]].key;
    auto* block = static_cast<Member*>(::operator new(unique * sizeof(Member)));
    std::size_t placed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool lastOfKey = i + 1 == count || first[order[i]].key != first[order[i + 1]].key;
        if (lastOfKey) new (block + placed++) Member(std::move(first[order[i]]));
    }
    v.setBlock(Value::Type::object, block, unique);
    return v;
}

}  // namespace mirt::json
