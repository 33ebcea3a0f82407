// UTF-8 as the JSON code reads and writes it: which bytes form a valid sequence, and how a code
// point is written.
#pragma once

#include <cstddef>

namespace mirt::json {

// Length of the valid UTF-8 sequence of two to four bytes that starts at `p` (whose first byte
// is 0x80 or above), or 0 when no valid sequence starts there: a stray continuation byte, an
// overlong form, an encoded surrogate, a code point above U+10FFFF, or a sequence cut short by
// `end` or by a byte that does not continue it.
inline std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    const std::size_t left = static_cast<std::size_t>(end - p);
    auto tail = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && tail(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3) return 0;
        // The second byte's range excludes overlong forms after E0 and surrogates after ED.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && tail(p[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4) return 0;
        // Overlong forms after F0 and code points above U+10FFFF after F4 are excluded.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && tail(p[2]) && tail(p[3]) ? 4 : 0;
    }
    return 0;
}

// Writes the code point at `out` and gives the number of bytes written (one to four).
inline std::size_t encodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

inline constexpr char replacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace mirt::json
