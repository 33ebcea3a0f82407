// JSON as the gateway reads it from the sources and writes it to the page: the first value of a
// document decoded into a generic value, and that value rendered again in one canonical form
// (members sorted by key, shortest round-trip numbers, HTML-safe escapes).
//
// Nothing here recurses per nesting level: decoding, copying, comparing, rendering and
// destroying a value 10,000 levels deep all run in a small, fixed amount of stack.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace mirt::json {

// UTF-8 text held by a value or used as a member's key. Up to 14 bytes are held in place,
// longer texts in one allocation of exactly their size, or in the arena of the document they
// were decoded from. It takes 15 bytes, so that a value together with its type fits in 16 and a
// member in 32.
class String {
public:
    // Anything that reads as a std::string_view: literals, std::string, std::string_view.
    template <class Text>
    static constexpr bool isText = std::is_convertible_v<const Text&, std::string_view> &&
                                   !std::is_same_v<std::remove_cvref_t<Text>, String>;

    String() noexcept { bytes_[small] = 0; }
    template <class Text>
        requires isText<Text>
    String(const Text& text) {
        hold(std::string_view(text));
    }
    String(const String& other) { hold(other.view()); }
    String(String&& other) noexcept { take(other); }
    String& operator=(const String& other) { return *this = other.view(); }
    String& operator=(String&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    // A text longer than 14 bytes that fits where this string's text is now is written there.
    template <class Text>
        requires isText<Text>
    String& operator=(const Text& text) {
        assign(std::string_view(text));
        return *this;
    }
    ~String() { release(); }

    std::string_view view() const noexcept {
        if (const unsigned char length = where(); length < borrowed)
            return {reinterpret_cast<const char*>(bytes_), length};
        return {pointer(), outerSize()};
    }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }
    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    std::string str() const { return std::string(view()); }
    // Known to be valid UTF-8 without a character that rendering escapes, so it is written as its
    // bytes. Only the decoder notes this, on what it has looked at anyway; other texts are
    // looked at when rendered.
    bool plain() const noexcept { return bytes_[small] & plainMark; }

    // Byte order: std::string_view compares bytes as unsigned values. A String on the right
    // converts to std::string_view.
    friend bool operator==(const String& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const String& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::string operator+(std::string_view a, const String& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const String& a, std::string_view b) { return a.str().append(b); }
    friend std::ostream& operator<<(std::ostream& out, const String& s);

private:
    friend struct Build;
    friend class Value;

    // The byte at `small` holds the length of a text held in place, or in its stead where the text
    // is, and the mark of a plain text.
    static constexpr std::size_t small = 14;
    static constexpr unsigned char heap = 0x7F;       // in an allocation of its own
    static constexpr unsigned char borrowed = 0x7E;   // in a document's arena
    static constexpr unsigned char plainMark = 0x80;
    unsigned char where() const noexcept { return bytes_[small] & ~plainMark; }
    bool elsewhere() const noexcept { return where() >= borrowed; }
    bool inArena() const noexcept { return where() == borrowed; }
    char* pointer() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    std::size_t outerSize() const noexcept {  // 48 bits after the pointer
        std::uint64_t n = 0;
        for (int i = 5; i >= 0; --i) n = n << 8 | bytes_[8 + i];
        return static_cast<std::size_t>(n);
    }
    void point(char* p, std::size_t size, unsigned char holding) noexcept {
        std::memcpy(bytes_, &p, sizeof p);
        for (int i = 0; i < 6; ++i) bytes_[8 + i] = static_cast<unsigned char>(size >> (8 * i));
        bytes_[small] = holding;
    }
    void take(String& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[small] = 0;
    }
    void hold(std::string_view text);
    void assign(std::string_view text);
    void release() noexcept {
        if (where() == heap) ::operator delete(pointer());
        bytes_[small] = 0;
    }

    unsigned char bytes_[15];
};

struct Member;

// A decoded document: null, boolean, 64-bit floating-point number, UTF-8 string, array or
// object, in 16 bytes. Arrays and objects hold their elements in one block of exactly their
// number, so large documents stay small in memory.
//
// A value made by `decode` keeps all its blocks and longer texts in one arena, which goes with
// the value at once. A part moved out of such a value lives only as long as the whole (a copy is
// independent of it); values put into it are freed with it as usual.
class alignas(8) Value {
public:
    enum class Type : unsigned char { null, boolean, number, string, array, object };

    Value() noexcept : type_(Type::null) {}
    static Value boolean(bool b);
    static Value number(double d);
    static Value string(std::string_view s);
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
    double asNumber() const {
        double d = 0;
        if (type_ == Type::number) std::memcpy(&d, raw_, sizeof d);
        return d;
    }
    const String& asString() const;
    String& asString();
    std::span<const Value> items() const;
    std::span<Value> items();
    // Members in ascending byte order of their keys, each key once. Whoever changes keys through
    // the mutable accessor keeps that order.
    std::span<const Member> members() const;
    std::span<Member> members();

    // The member's value, or null when there is none (or this is not an object).
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    ~Value() {
        if (type_ >= Type::string) release();
    }
    Value(Value&& other) noexcept { take(other); }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            // `other` may live inside this value: take it out before this value's contents go,
            // and when it lies in this value's arena, copy it out before that arena goes.
            Value taken(std::move(other));
            if (ownsArena() && taken.inArena()) taken = Value(std::as_const(taken));
            this->~Value();
            take(taken);
        }
        return *this;
    }
    Value(const Value& other);
    Value& operator=(const Value& other);

    // Same type and contents; numbers compare as doubles (so -0 equals 0).
    friend bool operator==(const Value& a, const Value& b);

private:
    friend struct Build;

    // Where an array's or object's block lies: in an allocation of its own, in a document's arena,
    // or at the top of a document, whose arena this value then owns.
    enum class Holding : unsigned char { own, borrowed, document };

    // Every type's contents are trivially relocatable: a move copies the bytes and leaves null.
    void take(Value& other) noexcept {
        std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
        other.type_ = Type::null;
    }
    bool isContainer() const noexcept { return type_ == Type::array || type_ == Type::object; }
    // Of an array or object.
    Holding holding() const noexcept { return static_cast<Holding>(raw_[14]); }
    bool ownsArena() const noexcept { return isContainer() && holding() == Holding::document; }
    // A block or text that some arena holds.
    bool inArena() const noexcept {
        if (type_ == Type::string) return string_.inArena();
        return isContainer() && holding() != Holding::own;
    }
    void release() noexcept;
    void copyFrom(const Value& other);
    // Arrays and objects: the address of their elements and the number of them (48 bits).
    void* block() const noexcept {
        void* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    std::size_t count() const noexcept {
        std::uint64_t n = 0;
        for (int i = 5; i >= 0; --i) n = n << 8 | raw_[8 + i];
        return static_cast<std::size_t>(n);
    }
    void setBlock(Type type, void* block, std::size_t count, Holding holding = Holding::own) noexcept {
        std::memcpy(raw_, &block, sizeof block);
        for (int i = 0; i < 6; ++i) raw_[8 + i] = static_cast<unsigned char>(count >> (8 * i));
        raw_[14] = static_cast<unsigned char>(holding);
        type_ = type;
    }

    union {
        bool boolean_;
        unsigned char raw_[15];  // a number, or an array's or object's block and count
        String string_;
    };
    Type type_;
};

struct Member {
    String key;
    Value value;

    friend bool operator==(const Member&, const Member&) = default;
};

static_assert(sizeof(String) == 15 && sizeof(Value) == 16 && sizeof(Member) == 32);

inline std::span<const Value> Value::items() const {
    if (type_ != Type::array) return {};
    return {static_cast<const Value*>(block()), count()};
}

inline std::span<Value> Value::items() {
    if (type_ != Type::array) return {};
    return {static_cast<Value*>(block()), count()};
}

inline std::span<const Member> Value::members() const {
    if (type_ != Type::object) return {};
    return {static_cast<const Member*>(block()), count()};
}

inline std::span<Member> Value::members() {
    if (type_ != Type::object) return {};
    return {static_cast<Member*>(block()), count()};
}

// Calls `visit(member)` for the members of every object in `root`, outer objects before the
// ones inside them, without recursion. A member's value that is an array or object is walked
// into only when `visit` gives true for that member. `visit` may change the member's value.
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
            for (auto& member : value.members())
                if (visit(member) && (member.value.isArray() || member.value.isObject()))
                    pending.push_back(&member.value);
        }
    }
}

// Deepest nesting of arrays and objects that decodes.
inline constexpr std::size_t maxDepth = 10000;

// What decoding says of a value that the end of its text cuts off.
inline constexpr std::string_view cutDescription = "document ends inside its value";

// Decodes the first JSON value of `text` into `out`. White space before it is skipped; nothing
// after its end is looked at. Gives the empty text on success, else a short description (and
// `out` is then null).
std::string decode(std::string_view text, Value& out);
// The same, also giving in `end` the offset just past the value in `text` (for a number, the
// offset of the first byte that could not continue it).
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
    // The body has ended: a number at the top may be known complete only now. Gives done(),
    // which is then true.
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
// U+2028 and U+2029 escaped so the text is safe inside a page. Then appends `then`, in the same
// allocation: appending to a rendering of 20 MiB afterwards would copy it into one twice as big.
void render(const Value& value, std::string& out, std::string_view then = {});

}  // namespace mirt::json
