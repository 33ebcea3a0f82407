#include <algorithm>
#include <new>
#include <utility>

#include "gateway/json.hpp"
#include "gateway/json_build.hpp"

namespace mirt::json {

void* Build::block(Value& v, Value::Type type, std::size_t count, std::size_t size, Place place) {
    void* block = nullptr;
    auto holding = Value::Holding::own;
    if (count == 0) {
        // No block: nothing to free, and no arena to keep.
    } else if (place.arena == nullptr) {
        block = ::operator new(count * size);
    } else if (!place.top) {
        block = place.arena->allocate(count * size, alignof(Value));
        holding = Value::Holding::borrowed;
    } else {
        // The top's block is the last one a document needs: the arena's chunks are handed over
        // and noted just before it.
        auto* header = static_cast<Arena::Chunk**>(
            place.arena->allocate(sizeof(Arena::Chunk*) + count * size, alignof(Value)));
        *header = place.arena->release();
        block = header + 1;
        holding = Value::Holding::document;
    }
    v.setBlock(type, block, count, holding);
    return block;
}

Arena::Chunk* Build::arenaOf(const Value& top) { return static_cast<Arena::Chunk**>(top.block())[-1]; }

Value Build::array(Value* first, Value* last, Place place) {
    const std::size_t count = static_cast<std::size_t>(last - first);
    Value v;
    auto* block = static_cast<Value*>(Build::block(v, Value::Type::array, count, sizeof(Value), place));
    for (std::size_t i = 0; i < count; ++i) new (block + i) Value(std::move(first[i]));
    return v;
}

String Build::text(std::string_view text, Arena& arena, bool plain) {
    String s;
    if (text.size() <= String::small) {
        s.hold(text);
    } else {
        auto* bytes = static_cast<char*>(arena.allocate(text.size(), 1));
        std::memcpy(bytes, text.data(), text.size());
        s.point(bytes, text.size(), String::borrowed);
    }
    if (plain) s.bytes_[String::small] |= String::plainMark;
    return s;
}

Value Build::string(std::string_view text, Arena& arena, bool plain) {
    Value v;
    new (&v.string_) String(Build::text(text, arena, plain));
    v.type_ = Value::Type::string;
    return v;
}

Value Value::boolean(bool b) {
    Value v;
    v.boolean_ = b;
    v.type_ = Type::boolean;
    return v;
}

Value Value::number(double d) {
    Value v;
    std::memcpy(v.raw_, &d, sizeof d);
    v.type_ = Type::number;
    return v;
}

Value Value::string(std::string_view s) {
    Value v;
    new (&v.string_) String(s);
    v.type_ = Type::string;
    return v;
}

Value Value::array(std::vector<Value> items) { return Build::array(items.data(), items.data() + items.size()); }

Value Value::object(std::vector<Member> members) {
    std::vector<KeySlot> order;
    return Build::object(members.data(), members.data() + members.size(), order);
}

const String& Value::asString() const {
    static const String none;
    return type_ == Type::string ? string_ : none;
}

String& Value::asString() {
    if (type_ == Type::string) return string_;
    thread_local String dropped;
    dropped = String();
    return dropped;
}

const Value* Value::find(std::string_view key) const {
    const auto all = members();
    auto at = std::lower_bound(all.begin(), all.end(), key,
                               [](const Member& m, std::string_view k) { return m.key < k; });
    return at != all.end() && at->key == key ? &at->value : nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

// Containers inside containers are torn down from a list of their own rather than by the
// destructors calling one another, which would take stack in proportion to the depth. Blocks and
// texts in an arena are left alone, but the values in them are still looked at: any value put
// into a decoded document later has memory of its own. The arenas go last, as the values pending
// may lie in them.
void Value::release() noexcept {
    if (type_ == Type::string) {
        string_.~String();
        type_ = Type::null;
        return;
    }
    std::vector<Value> pending;
    std::vector<Arena::Chunk*> arenas;
    Value next = std::move(*this);
    for (;;) {
        for (auto& item : next.items())
            if (item.isContainer()) pending.push_back(std::move(item));
            else if (item.isString()) item.string_.~String();
        for (auto& m : next.members()) {
            m.key.~String();
            if (m.value.isContainer()) pending.push_back(std::move(m.value));
            else if (m.value.isString()) m.value.string_.~String();
        }
        if (next.holding() == Holding::own) ::operator delete(next.block());
        if (next.holding() == Holding::document) arenas.push_back(Build::arenaOf(next));
        next.type_ = Type::null;
        if (pending.empty()) break;
        next.take(pending.back());
        pending.pop_back();
    }
    for (auto* chunks : arenas) Arena::free(chunks);
}

Value::Value(const Value& other) : type_(Type::null) { copyFrom(other); }

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Copies level by level: each container is made at its final size with null children, whose
// copies are then made from a list of pending pairs. Children never move once made, so the
// pointers in the list stay valid.
void Value::copyFrom(const Value& other) {
    struct Pending {
        const Value* from;
        Value* to;
    };
    std::vector<Pending> pending{{&other, this}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        switch (from->type_) {
        case Type::string:
            *to = string(from->string_);
            break;
        case Type::array: {
            const std::size_t n = from->count();
            auto* block = n ? static_cast<Value*>(::operator new(n * sizeof(Value))) : nullptr;
            for (std::size_t i = 0; i < n; ++i) new (block + i) Value();
            to->setBlock(Type::array, block, n);  // `to` is null: nothing to let go of
            for (std::size_t i = 0; i < n; ++i) pending.push_back({&from->items()[i], &block[i]});
            break;
        }
        case Type::object: {
            const auto members = from->members();
            const std::size_t n = members.size();
            auto* block = n ? static_cast<Member*>(::operator new(n * sizeof(Member))) : nullptr;
            for (std::size_t i = 0; i < n; ++i) new (block + i) Member{members[i].key, Value()};
            to->setBlock(Type::object, block, n);
            for (std::size_t i = 0; i < n; ++i) pending.push_back({&members[i].value, &block[i].value});
            break;
        }
        default:  // null, boolean and number own nothing: their bytes are the value
            std::memcpy(static_cast<void*>(to), from, sizeof(Value));
            break;
        }
    }
}

bool operator==(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->type() != y->type()) return false;
        switch (x->type()) {
        case Value::Type::null:
            break;
        case Value::Type::boolean:
            if (x->asBoolean() != y->asBoolean()) return false;
            break;
        case Value::Type::number:
            if (x->asNumber() != y->asNumber()) return false;
            break;
        case Value::Type::string:
            if (x->asString() != y->asString()) return false;
            break;
        case Value::Type::array:
            if (x->items().size() != y->items().size()) return false;
            for (std::size_t i = 0; i < x->items().size(); ++i)
                pending.push_back({&x->items()[i], &y->items()[i]});
            break;
        case Value::Type::object:
            if (x->members().size() != y->members().size()) return false;
            for (std::size_t i = 0; i < x->members().size(); ++i) {
                if (x->members()[i].key != y->members()[i].key) return false;
                pending.push_back({&x->members()[i].value, &y->members()[i].value});
            }
            break;
        }
    }
    return true;
}

}  // namespace mirt::json
