// The decoder walks the document with a loop and explicit stacks instead of recursion, so the
// depth of a document costs heap, never thread stack. Elements of open arrays and members of
// open objects wait on two flat stacks; when a container closes, its elements move into a
// vector of exactly their number (members after being put in key order).
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "gateway/json.hpp"
#include "gateway/json_members.hpp"
#include "gateway/json_utf8.hpp"

namespace mirt::json {

namespace {

using Byte = unsigned char;

// Bytes that a string's contents can hold as they are and that need no further look: printable
// ASCII apart from the quote and the backslash.
constexpr auto plainTable = [] {
    struct Table {
        bool at[256] = {};
    } t;
    for (int c = 0x20; c < 0x80; ++c) t.at[c] = c != '"' && c != '\\';
    return t;
}();

bool isDigit(Byte c) { return c >= '0' && c <= '9'; }

int hexDigit(Byte c) {
    if (c >= '0' && c <= '9') return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decimal exponent of the first significant digit of a well-formed JSON number that holds one
// (so 0.00123e5 gives 2): tells apart the two reasons a number can be out of range.
std::int64_t leadingExponent(const Byte* p, const Byte* end) {
    if (*p == '-') ++p;
    std::int64_t position = -1;
    bool found = false;
    std::int64_t integerDigits = 0;
    for (; p < end && isDigit(*p); ++p, ++integerDigits)
        if (!found && *p != '0') found = true, position = -1 - integerDigits;
    if (found) position += integerDigits;
    if (p < end && *p == '.') {
        ++p;
        for (std::int64_t zeros = 0; p < end && isDigit(*p); ++p, ++zeros)
            if (!found && *p != '0') found = true, position = -1 - zeros;
    }
    std::int64_t exponent = 0;
    if (p < end && (*p | 0x20) == 'e') {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        for (; p < end && isDigit(*p); ++p)
            if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return position + exponent;
}

enum class Fault { none, empty, cut, syntax, depth, range };

class Decoder {
public:
    explicit Decoder(std::string_view text)
        : begin_(reinterpret_cast<const Byte*>(text.data())),
          p_(begin_),
          end_(begin_ + text.size()) {}

    std::string run(Value& out, std::size_t& end);

private:
    struct Frame {
        bool object;
        std::size_t start;  // where its elements or members begin on their stack
    };

    bool value(Value& into);
    bool scalar(Value& into);
    bool string(std::string& into);
    bool escape(const Byte*& p, std::string& into);
    bool number(Value& into);
    bool literal(std::string_view word, Value&& v, Value& into);
    void close(Value& into);

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool fail(Fault fault, const Byte* at = nullptr) {
        fault_ = fault;
        faultAt_ = at ? at : p_;
        return false;
    }
    bool cutOrSyntax() { return fail(p_ == end_ ? Fault::cut : Fault::syntax); }
    std::string describe() const;

    const Byte* begin_;
    const Byte* p_;
    const Byte* end_;
    Fault fault_ = Fault::none;
    const Byte* faultAt_ = nullptr;
    std::vector<Frame> frames_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    std::vector<std::size_t> order_;
};

std::string Decoder::run(Value& out, std::size_t& end) {
    skipSpace();
    if (p_ == end_) {
        fail(Fault::empty);
        out = Value();
        return describe();
    }
    Value current;
    enum class Next { value, key, after } next = Next::value;
    for (;;) {
        switch (next) {
        case Next::value:
            skipSpace();
            if (p_ == end_) {
                fail(Fault::cut);
                break;
            }
            if (*p_ == '{' || *p_ == '[') {
                const bool object = *p_ == '{';
                if (frames_.size() == maxDepth) {
                    fail(Fault::depth);
                    break;
                }
                ++p_;
                skipSpace();
                if (p_ == end_) {
                    fail(Fault::cut);
                    break;
                }
                if (*p_ == (object ? '}' : ']')) {
                    ++p_;
                    current = object ? Value::object() : Value::array();
                    next = Next::after;
                    continue;
                }
                frames_.push_back({object, object ? members_.size() : items_.size()});
                next = object ? Next::key : Next::value;
                continue;
            }
            if (!scalar(current)) break;
            next = Next::after;
            continue;
        case Next::key:
            // At a byte that is not white space.
            if (*p_ != '"') {
                fail(Fault::syntax);
                break;
            }
            members_.emplace_back();
            if (!string(members_.back().key)) break;
            skipSpace();
            if (p_ == end_ || *p_ != ':') {
                cutOrSyntax();
                break;
            }
            ++p_;
            next = Next::value;
            continue;
        case Next::after: {
            if (frames_.empty()) {
                out = std::move(current);
                end = static_cast<std::size_t>(p_ - begin_);
                return {};
            }
            const bool object = frames_.back().object;
            if (object)
                members_.back().value = std::move(current);
            else
                items_.push_back(std::move(current));
            skipSpace();
            if (p_ == end_) {
                fail(Fault::cut);
                break;
            }
            const Byte c = *p_++;
            if (c == ',') {
                if (object) {
                    skipSpace();
                    if (p_ == end_) {
                        fail(Fault::cut);
                        break;
                    }
                    next = Next::key;
                } else {
                    next = Next::value;
                }
                continue;
            }
            if (c == (object ? '}' : ']')) {
                close(current);
                continue;
            }
            fail(Fault::syntax, p_ - 1);
            break;
        }
        }
        out = Value();
        return describe();
    }
}

void Decoder::close(Value& into) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.object) {
        Value object = Value::object();
        orderMembers(members_.data() + frame.start, members_.data() + members_.size(),
                     object.members(), order_);
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(frame.start), members_.end());
        into = std::move(object);
    } else {
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(frame.start);
        into = Value::array(std::vector<Value>(std::make_move_iterator(first),
                                               std::make_move_iterator(items_.end())));
        items_.erase(first, items_.end());
    }
}

bool Decoder::scalar(Value& into) {
    switch (*p_) {
    case '"': {
        std::string s;
        if (!string(s)) return false;
        into = Value::string(std::move(s));
        return true;
    }
    case 't':
        return literal("true", Value::boolean(true), into);
    case 'f':
        return literal("false", Value::boolean(false), into);
    case 'n':
        return literal("null", Value(), into);
    default:
        if (*p_ == '-' || isDigit(*p_)) return number(into);
        return fail(Fault::syntax);
    }
}

bool Decoder::literal(std::string_view word, Value&& v, Value& into) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (p_ + i == end_) return fail(Fault::cut, p_ + i);
        if (p_[i] != static_cast<Byte>(word[i])) return fail(Fault::syntax, p_ + i);
    }
    p_ += word.size();
    into = std::move(v);
    return true;
}

// Reads the string that starts at the quote under p_. Runs of bytes that stay as they are go
// into `into` in one piece; escapes and invalid UTF-8 bytes break the runs.
bool Decoder::string(std::string& into) {
    const Byte* p = p_ + 1;
    const Byte* run = p;
    for (;;) {
        while (p < end_ && plainTable.at[*p]) ++p;
        if (p == end_) return fail(Fault::cut, p);
        const Byte c = *p;
        if (c == '"') {
            into.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            p_ = p + 1;
            return true;
        }
        if (c >= 0x80) {
            if (const std::size_t n = utf8Sequence(p, end_)) {
                p += n;
                continue;
            }
            into.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            into += replacementCharacter;
            run = ++p;
            continue;
        }
        if (c == '\\') {
            into.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            if (!escape(p, into)) return false;
            run = p;
            continue;
        }
        return fail(Fault::syntax, p);  // a raw control character
    }
}

// Resolves the escape at `p` (a backslash) and moves `p` past it. A surrogate escape pairs
// only with the escape right after it; one left unpaired becomes U+FFFD, and the escape after
// a high surrogate that was no low one is then read on its own.
bool Decoder::escape(const Byte*& p, std::string& into) {
    if (end_ - p < 2) return fail(Fault::cut, end_);
    char simple = 0;
    switch (p[1]) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return fail(Fault::syntax, p + 1);
    }
    if (simple) {
        into += simple;
        p += 2;
        return true;
    }
    auto hex4 = [this](const Byte* at) -> long {  // -1 when not four hex digits
        long code = 0;
        for (int i = 0; i < 4; ++i) {
            if (at + i == end_) return -1;
            const int d = hexDigit(at[i]);
            if (d < 0) return -1;
            code = code * 16 + d;
        }
        return code;
    };
    const long code = hex4(p + 2);
    if (code < 0) {
        for (const Byte* q = p + 2; q < p + 6; ++q) {
            if (q == end_) return fail(Fault::cut, q);
            if (hexDigit(*q) < 0) return fail(Fault::syntax, q);
        }
    }
    p += 6;
    if (code < 0xD800 || code > 0xDFFF) {
        appendUtf8(into, static_cast<char32_t>(code));
        return true;
    }
    if (code <= 0xDBFF && end_ - p >= 6 && p[0] == '\\' && p[1] == 'u') {
        const long low = hex4(p + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            appendUtf8(into, static_cast<char32_t>(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)));
            p += 6;
            return true;
        }
    }
    into += replacementCharacter;
    return true;
}

// JSON's number grammar, strictly: an optional minus, 0 or digits without a leading zero, an
// optional fraction, an optional exponent. The number ends at the first byte that cannot
// continue it. Integers of up to 15 digits are exact as doubles and are taken directly; all
// others go through from_chars, which rounds correctly.
bool Decoder::number(Value& into) {
    const Byte* start = p_;
    const Byte* p = p_;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end_) return fail(Fault::cut, p);
    const Byte* digits = p;
    if (*p == '0') {
        ++p;
    } else if (isDigit(*p)) {
        while (p < end_ && isDigit(*p)) ++p;
    } else {
        return fail(Fault::syntax, p);
    }
    const Byte* integerEnd = p;
    if (p < end_ && *p == '.') {
        ++p;
        if (p == end_) return fail(Fault::cut, p);
        if (!isDigit(*p)) return fail(Fault::syntax, p);
        while (p < end_ && isDigit(*p)) ++p;
    }
    if (p < end_ && (*p | 0x20) == 'e') {
        ++p;
        if (p < end_ && (*p == '+' || *p == '-')) ++p;
        if (p == end_) return fail(Fault::cut, p);
        if (!isDigit(*p)) return fail(Fault::syntax, p);
        while (p < end_ && isDigit(*p)) ++p;
    }
    p_ = p;
    if (p == integerEnd && integerEnd - digits <= 15) {
        std::int64_t n = 0;
        for (const Byte* d = digits; d < integerEnd; ++d) n = n * 10 + (*d - '0');
        const double magnitude = static_cast<double>(n);
        into = Value::number(negative ? -magnitude : magnitude);
        return true;
    }
    double d = 0;
    const auto result = std::from_chars(reinterpret_cast<const char*>(start),
                                        reinterpret_cast<const char*>(p), d);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the largest double is an error; below the smallest is a zero of the sign.
        if (leadingExponent(start, p) >= 0) return fail(Fault::range, start);
        d = negative ? -0.0 : 0.0;
    }
    into = Value::number(d);
    return true;
}

std::string Decoder::describe() const {
    const std::string at = std::to_string(faultAt_ - begin_);
    switch (fault_) {
    case Fault::empty: return "empty document";
    case Fault::cut: return "document ends inside its value";
    case Fault::depth: return "nesting deeper than " + std::to_string(maxDepth) + " levels at offset " + at;
    case Fault::range: return "number out of range at offset " + at;
    default: return "syntax error at offset " + at;
    }
}

}  // namespace

std::string decode(std::string_view text, Value& out, std::size_t& end) {
    return Decoder(text).run(out, end);
}

std::string decode(std::string_view text, Value& out) {
    std::size_t end = 0;
    return decode(text, out, end);
}

}  // namespace mirt::json
