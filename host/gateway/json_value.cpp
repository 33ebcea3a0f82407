#include <algorithm>
#include <utility>

#include "gateway/json.hpp"
#include "gateway/json_members.hpp"

namespace mirt::json {

namespace {

bool isContainer(const Value& v) { return v.isArray() || v.isObject(); }

bool hasNestedContainer(const Value& v) {
    if (v.isArray())
        return std::any_of(v.items().begin(), v.items().end(),
                           [](const Value& item) { return isContainer(item); });
    return std::any_of(v.members().begin(), v.members().end(),
                       [](const Member& m) { return isContainer(m.value); });
}

// Moves the containers directly inside `v` to `pending`, leaving nulls in their place.
void detachNested(Value& v, std::vector<Value>& pending) {
    if (v.isArray()) {
        for (auto& item : v.items())
            if (isContainer(item)) pending.push_back(std::move(item));
    } else if (v.isObject()) {
        for (auto& m : v.members())
            if (isContainer(m.value)) pending.push_back(std::move(m.value));
    }
}

}  // namespace

Value Value::boolean(bool b) {
    Value v;
    v.type_ = Type::boolean;
    v.boolean_ = b;
    return v;
}

Value Value::number(double d) {
    Value v;
    v.type_ = Type::number;
    v.number_ = d;
    return v;
}

Value Value::string(std::string s) {
    Value v;
    new (&v.string_) std::string(std::move(s));
    v.type_ = Type::string;
    return v;
}

Value Value::array(std::vector<Value> items) {
    Value v;
    new (&v.items_) std::vector<Value>(std::move(items));
    v.type_ = Type::array;
    return v;
}

Value Value::object(std::vector<Member> members) {
    Value v;
    new (&v.members_) std::vector<Member>();
    v.type_ = Type::object;
    std::vector<std::size_t> order;
    orderMembers(members.data(), members.data() + members.size(), v.members_, order);
    return v;
}

const std::string& Value::asString() const {
    static const std::string none;
    return type_ == Type::string ? string_ : none;
}

std::string& Value::asString() {
    if (type_ == Type::string) return string_;
    thread_local std::string dropped;
    dropped.clear();
    return dropped;
}

const std::vector<Value>& Value::items() const {
    static const std::vector<Value> none;
    return type_ == Type::array ? items_ : none;
}

std::vector<Value>& Value::items() {
    if (type_ == Type::array) return items_;
    thread_local std::vector<Value> dropped;
    dropped.clear();
    return dropped;
}

const std::vector<Member>& Value::members() const {
    static const std::vector<Member> none;
    return type_ == Type::object ? members_ : none;
}

std::vector<Member>& Value::members() {
    if (type_ == Type::object) return members_;
    thread_local std::vector<Member> dropped;
    dropped.clear();
    return dropped;
}

const Value* Value::find(std::string_view key) const {
    if (type_ != Type::object) return nullptr;
    auto at = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const Member& m, std::string_view k) { return m.key < k; });
    return at != members_.end() && at->key == key ? &at->value : nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

// Containers inside containers are torn down from a list of their own rather than by the
// destructors calling one another, which would take stack in proportion to the depth.
void Value::release() noexcept {
    if (type_ == Type::string) {
        string_.~basic_string();
    } else if (hasNestedContainer(*this)) {
        std::vector<Value> pending;
        detachNested(*this, pending);
        while (!pending.empty()) {
            Value next = std::move(pending.back());
            pending.pop_back();
            detachNested(next, pending);
        }  // `next` holds no containers with contents any more: it goes without recursion
    }
    if (type_ == Type::array) items_.~vector();
    if (type_ == Type::object) members_.~vector();
    type_ = Type::null;
}

Value::Value(const Value& other) : number_(0), type_(Type::null) { copyFrom(other); }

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
            *to = array(std::vector<Value>(from->items_.size()));
            for (std::size_t i = 0; i < from->items_.size(); ++i)
                pending.push_back({&from->items_[i], &to->items_[i]});
            break;
        }
        case Type::object: {
            std::vector<Member> members(from->members_.size());
            for (std::size_t i = 0; i < members.size(); ++i) members[i].key = from->members_[i].key;
            to->~Value();
            new (&to->members_) std::vector<Member>(std::move(members));
            to->type_ = Type::object;
            for (std::size_t i = 0; i < from->members_.size(); ++i)
                pending.push_back({&from->members_[i].value, &to->members_[i].value});
            break;
        }
        default:
            to->type_ = from->type_;
            to->number_ = from->number_;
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
