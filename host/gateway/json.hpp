// JSON as the gateway reads it from the sources and writes it to the page: the first value of a
// document decoded into a generic value, and that value rendered again in one canonical form
// (members sorted by key, shortest round-trip numbers, HTML-safe escapes).
//
// Nothing here recurses per nesting level: decoding, copying, comparing, rendering and
// destroying a value 10,000 levels deep all run in a small, fixed amount of stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirt::json {

struct Member;

// A decoded document: null, boolean, 64-bit floating-point number, UTF-8 string, array or
// object. One tagged union of 40 bytes, so that large documents stay small in memory.
class Value {
public:
    enum class Type : unsigned char { null, boolean, number, string, array, object };

    Value() noexcept : number_(0), type_(Type::null) {}
    static Value boolean(bool b);
    static Value number(double d);
    static Value string(std::string s);
    static Value array(std::vector<Value> items = {});
    // Puts the members in ascending byte order of their keys; of a key given twice the later
    // member stays.
    static Value object(std::vector<Member> members = {});

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::null; }
    bool isBoolean() const { return type_ == Type::boolean; }
    bool isNumber() const { return type_ == Type::number; }
    bool isString() const { return type_ == Type::string; }
    bool isArray() const { return type_ == Type::array; }
    bool isObject() const { return type_ == Type::object; }

    // Asked of a value of another type, these give false, 0 or an empty string or list, and
    // whatever is written through a mutable one of them is dropped: the value keeps its type.
    bool asBoolean() const { return type_ == Type::boolean && boolean_; }
    double asNumber() const { return type_ == Type::number ? number_ : 0; }
    const std::string& asString() const;
    std::string& asString();
    const std::vector<Value>& items() const;
    std::vector<Value>& items();
    // Members in ascending byte order of their keys, each key once. Whoever changes them through
    // the mutable accessor keeps that order.
    const std::vector<Member>& members() const;
    std::vector<Member>& members();

    // The member's value, or null when there is none (or this is not an object).
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    ~Value() {
        if (type_ >= Type::string) release();
    }
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    Value(const Value& other);
    Value& operator=(const Value& other);

    // Same type and contents; numbers compare as doubles (so -0 equals 0).
    friend bool operator==(const Value& a, const Value& b);

private:
    void release() noexcept;
    void copyFrom(const Value& other);
    void moveFrom(Value& other) noexcept;

    union {
        bool boolean_;
        double number_;
        std::string string_;
        std::vector<Value> items_;
        std::vector<Member> members_;
    };
    Type type_;
};

struct Member {
    std::string key;
    Value value;

    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value(Value&& other) noexcept { moveFrom(other); }

inline Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // `other` may live inside this value: take it out before this value's contents go.
        Value taken(std::move(other));
        this->~Value();
        moveFrom(taken);
    }
    return *this;
}

inline void Value::moveFrom(Value& other) noexcept {
    type_ = other.type_;
    switch (type_) {
    case Type::string:
        new (&string_) std::string(std::move(other.string_));
        other.string_.~basic_string();
        break;
    case Type::array:
        new (&items_) std::vector<Value>(std::move(other.items_));
        other.items_.~vector();
        break;
    case Type::object:
        new (&members_) std::vector<Member>(std::move(other.members_));
        other.members_.~vector();
        break;
    default:
        number_ = other.number_;  // the whole scalar, whichever of the two it is
        break;
    }
    other.type_ = Type::null;
}

// Calls `visit(member)` for every member of every object in `root`, outer objects before the
// ones inside them, without recursion. `visit` may change a member's value, but not put
// containers into it that should be visited as well.
template <class Visit>
void forEachMember(Value& root, Visit visit) {
    std::vector<Value*> pending{&root};
    while (!pending.empty()) {
        Value& value = *pending.back();
        pending.pop_back();
        if (value.isArray()) {
            for (auto& item : value.items())
                if (item.isArray() || item.isObject()) pending.push_back(&item);
        } else if (value.isObject()) {
            for (auto& member : value.members()) {
                visit(member);
                if (member.value.isArray() || member.value.isObject())
                    pending.push_back(&member.value);
            }
        }
    }
}

// Deepest nesting of arrays and objects that decodes.
inline constexpr std::size_t maxDepth = 10000;

// Decodes the first JSON value of `text` into `out`. White space before it is skipped; nothing
// after its end is looked at. Gives the empty text on success, else a short description (and
// `out` is then null).
std::string decode(std::string_view text, Value& out);
// The same, also telling how many bytes of `text` the value took up, white space before it
// included; a number or literal that ends before other bytes ends where those begin.
std::string decode(std::string_view text, Value& out, std::size_t& end);

// Finds where the first JSON value of a document ends while its bytes still arrive, so a reader
// can stop at that point instead of waiting for the end of the body. It follows only the
// structure (white space, nesting, strings and their escapes, the spelling of a number or
// literal at the top) and agrees with `decode` on where a well-formed value ends; whether the
// value is well-formed inside is for `decode` to say.
class Boundary {
public:
    // Looks at the next bytes, which may be cut anywhere. True once the first value is known to
    // be complete, or known to be malformed (which decoding will then report).
    bool feed(std::string_view bytes);
    // The body has ended. A number or literal at the top may end only here. Gives done(), which
    // is then true.
    bool finish();
    bool done() const { return state_ == State::complete || state_ == State::malformed; }
    bool malformed() const { return state_ == State::malformed; }
    // Once complete: the bytes of the document up to the value's end, leading white space
    // included.
    std::size_t end() const { return end_; }

private:
    enum class State : unsigned char {
        before,      // white space before the value
        nested,      // inside an array or object, outside strings
        string,      // inside a string
        escape,      // after a backslash in a string
        literal,     // inside true, false or null
        minus,       // number: after "-"
        zero,        // number: a leading 0
        integer,     // number: digits of the integer part
        point,       // number: after "."
        fraction,    // number: digits after the point
        exponent,    // number: after "e" or "E"
        sign,        // number: after the exponent's sign
        power,       // number: digits of the exponent
        complete,
        malformed,
    };
    void step(unsigned char c);
    void stepNumber(unsigned char c);
    void stop(State state, std::size_t end);

    State state_ = State::before;
    std::size_t depth_ = 0;     // open arrays and objects
    std::size_t offset_ = 0;    // bytes seen so far
    std::size_t end_ = 0;
    std::string_view literal_;  // the rest of the literal still expected
};

// Appends the canonical rendering of `value` to `out`: no white space, members in their (byte)
// order, numbers as the shortest decimal that reads back as the same double, and "<", ">", "&",
// U+2028 and U+2029 escaped so the text is safe inside a page.
void render(const Value& value, std::string& out);

}  // namespace mirt::json
