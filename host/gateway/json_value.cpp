#include <algorithm>
#include <new>
#include <utility>

#include "gateway/json.hpp"
#include "gateway/json_build.hpp"

namespace mirt::json {

namespace {

bool isContainer(const Value& v) { return v.isArray() || v.isObject(); }

}  // namespace

// Lets go of one container's elements: the values without elements of their own at once, the
// arrays and objects among them by moving them to `pending` for later.
void Value::releaseElements(Value& v, std::vector<Value>& pending) noexcept {
    auto let = [&pending](Value& element) {
        if (isContainer(element))
            pending.push_back(std::move(element));
        else
            element.~Value();
    };
    for (auto& item : v.items()) let(item);
    for (auto& m : v.members()) {
        m.key.~String();
        let(m.value);
    }
    ::operator delete(v.block());
    v.type_ = Type::null;
}

Value Build::array(Value* first, Value* last) {
    const std::size_t count = static_cast<std::size_t>(last - first);
    Value* block = count ? static_cast<Value*>(::operator new(count * sizeof(Value))) : nullptr;
    for (std::size_t i = 0; i < count; ++i) new (block + i) Value(std::move(first[i]));
    Value v;
    v.setBlock(Value::Type::array, block, count);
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
// destructors calling one another, which would take stack in proportion to the depth.
void Value::release() noexcept {
    if (type_ == Type::string) {
        string_.~String();
        type_ = Type::null;
        return;
    }
    std::vector<Value> pending;
    releaseElements(*this, pending);
    while (!pending.empty()) {
        Value next = std::move(pending.back());
        pending.pop_back();
        releaseElements(next, pending);
    }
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
