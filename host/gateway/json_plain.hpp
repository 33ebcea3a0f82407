// Runs of plain bytes in a string: printable ASCII apart from a few characters that the decoder
// or the renderer must look at. Most of a document's text is such runs, so they are skipped 16
// bytes at a time where the processor has SSE2 (every x86-64 one), and through a table elsewhere.
#pragma once

#include <array>
#include <bit>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MIRT_JSON_SSE2 1
#endif

namespace mirt::json {

// Plain bytes are 0x20 to 0x7F except `stops`.
template <char... stops>
struct PlainBytes {
    static constexpr std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x80; ++c) t[c] = ((c != stops) && ...);
        return t;
    }();

    static bool plain(unsigned char c) { return table[c]; }

    // The first byte from `p` on that is not plain, or `end`.
    static const unsigned char* skip(const unsigned char* p, const unsigned char* end) {
#ifdef MIRT_JSON_SSE2
        const __m128i space = _mm_set1_epi8(0x20);
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Compared as signed numbers, bytes from 0x80 up lie below 0x20 as well.
            __m128i stop = _mm_cmplt_epi8(bytes, space);
            ((stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(stops)))), ...);
            if (const int found = _mm_movemask_epi8(stop)) return p + std::countr_zero(static_cast<unsigned>(found));
            p += 16;
        }
#endif
        while (end - p >= 4 && table[p[0]] && table[p[1]] && table[p[2]] && table[p[3]]) p += 4;
        while (p < end && table[*p]) ++p;
        return p;
    }
};

}  // namespace mirt::json
