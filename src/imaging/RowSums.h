#pragma once
/// Column sums of byte rows, the inner loop of the box reductions (the view's reduced copies, the
/// thumbnails).

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imaging {

/// sums[i] += row[i] for n bytes, sixteen at a time; 16-bit sums hold up to 257 rows.
inline void AddBytes(const uint8_t* row, uint16_t* sums, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        auto* d = reinterpret_cast<__m128i*>(sums + i);
        _mm_storeu_si128(d, _mm_add_epi16(_mm_loadu_si128(d), _mm_unpacklo_epi8(v, zero)));
        _mm_storeu_si128(d + 1, _mm_add_epi16(_mm_loadu_si128(d + 1), _mm_unpackhi_epi8(v, zero)));
    }
#endif
    for (; i < n; ++i) sums[i] = uint16_t(sums[i] + row[i]);
}

} // namespace imaging
