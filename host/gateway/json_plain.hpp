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
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (const unsigned found = stopsIn(bytes)) return p + std::countr_zero(found);
            p += 16;
        }
#endif
        while (end - p >= 4 && table[p[0]] && table[p[1]] && table[p[2]] && table[p[3]]) p += 4;
        while (p < end && table[*p]) ++p;
        return p;
    }

    // Copies the plain bytes among the next 16 (fewer at `end`) to `out` and gives how many
    // there were, up to the first byte that is not plain: 16 when all of them are. `out` must
    // have room for 16 bytes, which may all be written.
    static std::size_t copyBlock(const unsigned char* p, const unsigned char* end, char* out) {
#ifdef MIRT_JSON_SSE2
        if (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
            const unsigned found = stopsIn(bytes);
            return found ? std::countr_zero(found) : 16;
        }
#endif
        std::size_t n = 0;
        for (; n < 16 && p + n < end && table[p[n]]; ++n) out[n] = static_cast<char>(p[n]);
        return n;
    }

private:
#ifdef MIRT_JSON_SSE2
    // A bit for each of the 16 bytes that is not plain.
    static unsigned stopsIn(__m128i bytes) {
        // Compared as signed numbers, bytes from 0x80 up lie below 0x20 as well.
        __m128i stop = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
        ((stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(stops)))), ...);
        return static_cast<unsigned>(_mm_movemask_epi8(stop));
    }
#endif
};

}  // namespace mirt::json
