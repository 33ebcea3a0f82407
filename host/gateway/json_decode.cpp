// The decoder walks the document with a loop and explicit stacks instead of recursion, so the
// depth of a document costs heap, never thread stack. Elements of open arrays and members of
// open objects wait on two flat stacks; when a container closes, its elements move into one
// block of exactly their number (members after being put in key order). Blocks and longer texts
// go into an arena that the value at the top takes over.
#include <charconv>
#include <cstdint>
#include <cstring>

#include "gateway/json.hpp"
#include "gateway/json_build.hpp"
#include "gateway/json_plain.hpp"
#include "gateway/json_utf8.hpp"

namespace mirt::json {

namespace {

using Byte = unsigned char;

// Bytes that a string's contents can hold as they are and that need no further look: printable
// ASCII apart from the quote, the backslash and the three characters that rendering escapes
// (which decoding only notes, see plain_).
using Plain = PlainBytes<'"', '\\', '<', '>', '&'>;

bool escapedWhenRendered(Byte c) { return c == '<' || c == '>' || c == '&'; }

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
    bool string(std::string_view& text);
    bool unescape(const Byte* start, const Byte* p, std::string_view& text);
    bool escape(const Byte*& p, char* out, std::size_t& written);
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
    Arena arena_;  // before the stacks, whose values may lie in it
    std::vector<Frame> frames_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    std::vector<KeySlot> order_;
    std::string unescaped_;  // a string's text when it differs from its bytes in the document
    bool plain_ = false;     // whether the string read last renders as its text (String::plain)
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
            if (std::string_view key; string(key))
                members_.emplace_back().key = Build::text(key, arena_, plain_);
            else
                break;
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
    const Place place{&arena_, frames_.empty()};
    if (frame.object) {
        into = Build::object(members_.data() + frame.start, members_.data() + members_.size(), order_, place);
        members_.resize(frame.start);
    } else {
        into = Build::array(items_.data() + frame.start, items_.data() + items_.size(), place);
        items_.resize(frame.start);
    }
}

bool Decoder::scalar(Value& into) {
    switch (*p_) {
    case '"': {
        std::string_view text;
        if (!string(text)) return false;
        // A document that is one string has no top container to own an arena.
        into = frames_.empty() ? Value::string(text) : Build::string(text, arena_, plain_);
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

// Reads the string that starts at the quote under p_. Most strings hold neither escapes nor
// invalid UTF-8: their text is their bytes in the document, found by one scan. The others are
// rewritten by unescape. `text` is valid until the next string is read.
bool Decoder::string(std::string_view& text) {
    const Byte* start = p_ + 1;
    const Byte* p = start;
    plain_ = true;
    for (;;) {
        p = Plain::skip(p, end_);
        if (p == end_) return fail(Fault::cut, p);
        if (*p == '"') {
            text = {reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start)};
            p_ = p + 1;
            return true;
        }
        if (escapedWhenRendered(*p)) {
            plain_ = false;
            ++p;
            continue;
        }
        const std::size_t n = *p >= 0x80 ? utf8Sequence(p, end_) : 0;
        if (n == 0) return unescape(start, p, text);
        if (isLineSeparator(p, n)) plain_ = false;
        p += n;
    }
}

// Rewrites a string from `p`, the first byte that does not stay as it is, into unescaped_,
// which never needs more than 4 bytes for one escape or byte of the document.
bool Decoder::unescape(const Byte* start, const Byte* p, std::string_view& text) {
    std::size_t written = 0;
    // Room for `n` more bytes, and for a block of plain bytes or one escape after them.
    auto makeRoom = [&](std::size_t n) {
        if (unescaped_.size() < written + n + 16) unescaped_.resize(2 * (written + n + 16));
    };
    auto copy = [&](const Byte* from, std::size_t n) {
        makeRoom(n);
        std::memcpy(unescaped_.data() + written, from, n);
        written += n;
    };
    copy(start, static_cast<std::size_t>(p - start));
    for (;;) {
        // Plain bytes move a block at a time; escapes in links come every few bytes.
        std::size_t n;
        do {
            makeRoom(0);
            n = Plain::copyBlock(p, end_, unescaped_.data() + written);
            p += n;
            written += n;
        } while (n == 16);
        if (p == end_) return fail(Fault::cut, p);
        const Byte c = *p;
        if (c == '\\' && end_ - p >= 2 && p[1] == '/') {  // most escapes, in links
            unescaped_[written++] = '/';
            p += 2;
            continue;
        }
        if (c == '"') {
            text = {unescaped_.data(), written};
            p_ = p + 1;
            return true;
        }
        if (escapedWhenRendered(c)) {
            plain_ = false;
            copy(p++, 1);
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = utf8Sequence(p, end_)) {
                if (isLineSeparator(p, n)) plain_ = false;
                copy(p, n);
                p += n;
            } else {
                copy(reinterpret_cast<const Byte*>(replacementCharacter), 3);
                ++p;
            }
            continue;
        }
        if (c != '\\') return fail(Fault::syntax, p);  // a raw control character
        makeRoom(0);
        if (!escape(p, unescaped_.data() + written, written)) return false;
    }
}

// Resolves the escape at `p` (a backslash), writes its UTF-8 at `out` and moves `p` past it. A
// surrogate escape pairs only with the escape right after it; one left unpaired becomes U+FFFD,
// and the escape after a high surrogate that was no low one is then read on its own.
bool Decoder::escape(const Byte*& p, char* out, std::size_t& written) {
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
        *out = simple;
        ++written;
        p += 2;
        if (simple != '/') plain_ = false;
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
        for (const Byte* q = p + 2;; ++q) {
            if (q == end_) return fail(Fault::cut, q);
            if (hexDigit(*q) < 0) return fail(Fault::syntax, q);
        }
    }
    p += 6;
    if (code < 0xD800 || code > 0xDFFF) {
        if (code < 0x20 || code == '"' || code == '\\' || escapedWhenRendered(static_cast<Byte>(code)) ||
            code == 0x2028 || code == 0x2029)
            plain_ = false;
        written += encodeUtf8(static_cast<char32_t>(code), out);
        return true;
    }
    if (code <= 0xDBFF && end_ - p >= 6 && p[0] == '\\' && p[1] == 'u') {
        const long low = hex4(p + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            written += encodeUtf8(static_cast<char32_t>(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)), out);
            p += 6;
            return true;
        }
    }
    std::memcpy(out, replacementCharacter, 3);
    written += 3;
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
    case Fault::cut: return std::string(cutDescription);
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
