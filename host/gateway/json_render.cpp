// The renderer walks the value with an explicit stack of open containers, so deep values cost
// heap, not thread stack. It walks twice: once to count the bytes of the text, once to write
// them into space reserved at that size. Growing the text by doubling instead would copy it
// several times over and could leave it with up to twice the memory it needs.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gateway/json.hpp"
#include "gateway/json_utf8.hpp"

namespace mirt::json {

namespace {

using Byte = unsigned char;

// Where the walk puts the text: counted, or written.
struct Count {
    std::size_t bytes = 0;
    void append(const char*, std::size_t n) { bytes += n; }
    void operator+=(char) { ++bytes; }
    void operator+=(std::string_view s) { bytes += s.size(); }
    void fill(std::size_t n, char) { bytes += n; }
};

struct Write {
    std::string& out;
    void append(const char* p, std::size_t n) { out.append(p, n); }
    void operator+=(char c) { out += c; }
    void operator+=(std::string_view s) { out += s; }
    void fill(std::size_t n, char c) { out.append(n, c); }
};

// Bytes written as they are without a further look: printable ASCII except the quote, the
// backslash and the three characters that matter to HTML.
constexpr auto plainTable = [] {
    struct Table {
        bool at[256] = {};
    } t;
    for (int c = 0x20; c < 0x80; ++c)
        t.at[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
}();

template <class Sink>
void appendEscape(Sink& out, Byte c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(code, sizeof code);
    }
    }
}

// Strings decoded from a document are valid UTF-8; strings made in code may not be, and each
// byte that starts no valid sequence is written as \ufffd.
template <class Sink>
void renderString(std::string_view s, Sink& out) {
    out += '"';
    const Byte* p = reinterpret_cast<const Byte*>(s.data());
    const Byte* end = p + s.size();
    const Byte* run = p;
    auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
    while (p < end) {
        while (end - p >= 4 && plainTable.at[p[0]] && plainTable.at[p[1]] && plainTable.at[p[2]] &&
               plainTable.at[p[3]])
            p += 4;
        while (p < end && plainTable.at[*p]) ++p;
        if (p == end) break;
        if (*p >= 0x80) {
            const std::size_t n = utf8Sequence(p, end);
            // U+2028 and U+2029 end lines in older JavaScript.
            const bool separator = n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
            if (n && !separator) {
                p += n;
                continue;
            }
            flush();
            out += n == 0 ? "\\ufffd" : p[2] == 0xA8 ? "\\u2028" : "\\u2029";
            p += n ? n : 1;
            run = p;
            continue;
        }
        flush();
        appendEscape(out, *p);
        run = ++p;
    }
    flush();
    out += '"';
}

// The shortest digits that read back as the same double, placed as JavaScript and Go place
// them: plain notation from 1e-6 up to below 1e21, exponent notation outside that range.
template <class Sink>
void renderNumber(double d, Sink& out) {
    char buffer[40];
    const double magnitude = std::fabs(d);
    if (magnitude < 9007199254740992.0 && d == std::trunc(d)) {
        // Integers below 2^53: their own digits are the shortest.
        if (d == 0 && std::signbit(d)) {
            out += "-0";
            return;
        }
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(d));
        out.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
        return;
    }
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    // buffer holds [-]D[.DDD]e(+|-)XX
    const char* p = buffer;
    if (*p == '-') out += *p++;
    const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(r.ptr - p)));
    char digits[20];
    std::size_t count = 0;
    for (const char* q = p; q < e; ++q)
        if (*q != '.') digits[count++] = *q;
    int exponent = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, exponent);
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, count - 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    } else if (exponent < 0) {
        out += "0.";
        out.fill(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, count);
    } else if (static_cast<std::size_t>(exponent) + 1 >= count) {
        out.append(digits, count);
        out.fill(static_cast<std::size_t>(exponent) + 1 - count, '0');
    } else {
        out.append(digits, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out.append(digits + exponent + 1, count - static_cast<std::size_t>(exponent) - 1);
    }
}

// Writes a value that holds no other values, or the opening bracket of one that does.
template <class Sink>
void renderOpening(const Value& v, Sink& out) {
    switch (v.type()) {
    case Value::Type::null: out += "null"; break;
    case Value::Type::boolean: out += v.asBoolean() ? "true" : "false"; break;
    case Value::Type::number: renderNumber(v.asNumber(), out); break;
    case Value::Type::string: renderString(v.asString(), out); break;
    case Value::Type::array: out += '['; break;
    case Value::Type::object: out += '{'; break;
    }
}


template <class Sink>
void walk(const Value& value, Sink& out) {
    struct Open {
        const Value* items;     // of an array, or
        const Member* members;  // of an object
        bool object;
        std::size_t size;
        std::size_t next;  // index of the next element or member to write
    };
    std::vector<Open> open;
    auto enter = [&open, &out](const Value& v) {
        renderOpening(v, out);
        if (v.isArray()) open.push_back({v.items().data(), nullptr, false, v.items().size(), 0});
        if (v.isObject()) open.push_back({nullptr, v.members().data(), true, v.members().size(), 0});
    };
    enter(value);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.size) {
            out += top.object ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next > 0) out += ',';
        const std::size_t at = top.next++;
        if (top.object) {
            renderString(top.members[at].key, out);
            out += ':';
            enter(top.members[at].value);  // `top` may move now: it is not used again
        } else {
            enter(top.items[at]);
        }
    }
}

}  // namespace

void render(const Value& value, std::string& out) {
    Count count;
    walk(value, count);
    out.reserve(out.size() + count.bytes);
    Write write{out};
    walk(value, write);
}

}  // namespace mirt::json
