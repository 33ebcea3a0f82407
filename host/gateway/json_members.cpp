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

// Keys shorter than eight bytes are padded with zeros, so equal prefixes do not yet mean equal
// keys ("a" and "a\0"); the full keys settle those.
std::uint64_t keyPrefix(std::string_view key) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = prefix << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
    return prefix;
}

}  // namespace

Value Build::object(Member* first, Member* last, std::vector<KeySlot>& order) {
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
    // Sort places rather than members: each member then moves once, straight to its place.
    // Ties go by place, so the last of a run of equal keys is the one given last.
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = {keyPrefix(first[i].key), i};
    std::sort(order.begin(), order.end(), [first](const KeySlot& a, const KeySlot& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const auto c = first[a.index].key <=> first[b.index].key;
        return c < 0 || (c == 0 && a.index < b.index);
    });
    auto sameKey = [first](const KeySlot& a, const KeySlot& b) {
        return a.prefix == b.prefix && first[a.index].key == first[b.index].key;
    };
    std::size_t unique = 1;
    for (std::size_t i = 1; i < count; ++i) unique += !sameKey(order[i - 1], order[i]);
    auto* block = static_cast<Member*>(::operator new(unique * sizeof(Member)));
    std::size_t placed = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (i + 1 == count || !sameKey(order[i], order[i + 1]))
            new (block + placed++) Member(std::move(first[order[i].index]));
    v.setBlock(Value::Type::object, block, unique);
    return v;
}

}  // namespace mirt::json
