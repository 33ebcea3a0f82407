// JSON as the gateway reads it from the sources and writes it to the page: the first value of a
// document decoded into a generic value, and that value rendered again in one canonical form
// (members sorted by key, shortest round-trip numbers, HTML-safe escapes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirt::json {

struct Member;

class Value {
public:
    enum class Type : unsigned char { null, boolean, number, string, array, object };

    Value() = default;  // null
    static Value boolean(bool b);
    static Value number(double d);
    static Value string(std::string s);
    static Value array(std::vector<Value> items = {});
    static Value object(std::vector<Member> members = {});  // sorted by key, unique

    Type type() const { return type_; }
    bool isString() const { return type_ == Type::string; }

    bool asBoolean() const { return boolean_; }
    double asNumber() const { return number_; }
    const std::string& asString() const { return string_; }
    std::string& asString() { return string_; }
    const std::vector<Value>& items() const { return items_; }
    std::vector<Value>& items() { return items_; }
    // Members in ascending byte order of their keys, each key once.
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>& members() { return members_; }

    // The member's value, or null when there is none.
    const Value* find(std::string_view key) const;

    ~Value();
    Value(Value&&) noexcept;
    Value& operator=(Value&&) noexcept;
    Value(const Value&);
    Value& operator=(const Value&);

private:
    Type type_ = Type::null;
    bool boolean_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

struct Member {
    std::string key;
    Value value;
};

// Deepest nesting of arrays and objects that decodes.
inline constexpr std::size_t maxDepth = 10000;

// Decodes the first JSON value of `text` into `out`. White space before it is skipped; nothing
// after its end is looked at. Gives the empty text on success, else a short description.
std::string decode(std::string_view text, Value& out);

// Finds where the first JSON value of a document ends while its bytes still arrive, so a reader
// can stop at that point instead of waiting for the end of the body.
class Boundary {
public:
    // Looks at the next bytes. True once the first value is known to be complete (or known to be
    // malformed, which decoding will then report).
    bool feed(std::string_view bytes);
    bool done() const;
    // ...
};

// Appends the canonical rendering of `value` to `out`.
void render(const Value& value, std::string& out);

}  // namespace mirt::json
