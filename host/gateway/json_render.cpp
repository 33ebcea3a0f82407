// The renderer walks the value with an explicit stack of open containers, so deep values cost
// heap, not thread stack.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gateway/json.hpp"
#include "gateway/json_utf8.hpp"

namespace mirt::json {

namespace {

using Byte = unsigned char;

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

void appendEscape(std::string& out, Byte c) {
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
void renderString(std::string_view s, std::string& out) {
    out += '"';
    const Byte* p = reinterpret_cast<const Byte*>(s.data());
    const Byte* end = p + s.size();
    const Byte* run = p;
    auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
    while (p < end) {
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
void renderNumber(double d, std::string& out) {
    char buffer[40];
    const double magnitude = std::fabs(d);
    if (magnitude < 9007199254740992.0 && d == std::trunc(d)) {
        // Integers below 2^53: their own digits are the shortest.
        if (d == 0 && std::signbit(d)) {
            out += "-0";
            return;
        }
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(d));
        out.append(buffer, r.ptr);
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
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, count);
    } else if (static_cast<std::size_t>(exponent) + 1 >= count) {
        out.append(digits, count);
        out.append(static_cast<std::size_t>(exponent) + 1 - count, '0');
    } else {
        out.append(digits, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out.append(digits + exponent + 1, count - static_cast<std::size_t>(exponent) - 1);
    }
}

// Writes a value that holds no other values, or the opening bracket of one that does.
void renderOpening(const Value& v, std::string& out) {
    switch (v.type()) {
    case Value::Type::null: out += "null"; break;
    case Value::Type::boolean: out += v.asBoolean() ? "true" : "false"; break;
    case Value::Type::number: renderNumber(v.asNumber(), out); break;
    case Value::Type::string: renderString(v.asString(), out); break;
    case Value::Type::array: out += '['; break;
    case Value::Type::object: out += '{'; break;
    }
}

bool isContainer(const Value& v) { return v.isArray() || v.isObject(); }

}  // namespace

void render(const Value& value, std::string& out) {
    struct Open {
        const Value* container;
        std::size_t next;  // index of the next element or member to write
    };
    std::vector<Open> open;
    renderOpening(value, out);
    if (isContainer(value)) open.push_back({&value, 0});
    while (!open.empty()) {
        Open& top = open.back();
        const Value& container = *top.container;
        const bool object = container.isObject();
        const std::size_t size = object ? container.members().size() : container.items().size();
        if (top.next == size) {
            out += object ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next > 0) out += ',';
        const Value* child;
        if (object) {
            const Member& m = container.members()[top.next];
            renderString(m.key, out);
            out += ':';
            child = &m.value;
        } else {
            child = &container.items()[top.next];
        }
        ++top.next;
        renderOpening(*child, out);
        if (isContainer(*child)) open.push_back({child, 0});  // `top` is not used after this
    }
}

}  // namespace mirt::json
