#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The samples p3..q3 of a vertical luma edge: sixteen rows of eight samples, starting four left of `q0`, read as
/// eight columns of sixteen samples (columns[0] is p3, columns[7] is q3), so that a vertical edge is filtered with
/// the code of a horizontal one. For the vector kernels only.
inline void loadEdgeColumns(const uint8_t* q0, std::ptrdiff_t stride, __m128i (&columns)[8]) {
  __m128i pairs[8];
  for (int k = 0; k < 8; ++k) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 - 4 + 2 * k * stride));
    const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0 - 4 + (2 * k + 1) * stride));
    pairs[k] = _mm_unpacklo_epi8(first, second);
  }
  __m128i quads[8];
  for (int k = 0; k < 4; ++k) {
    quads[2 * k] = _mm_unpacklo_epi16(pairs[2 * k], pairs[2 * k + 1]);      // columns 0..3 of rows 4k..4k+3
    quads[2 * k + 1] = _mm_unpackhi_epi16(pairs[2 * k], pairs[2 * k + 1]);  // columns 4..7
  }
  for (int half = 0; half < 2; ++half) {
    const __m128i top01 = _mm_unpacklo_epi32(quads[half], quads[2 + half]);         // rows 0..7, columns 4h, 4h + 1
    const __m128i top23 = _mm_unpackhi_epi32(quads[half], quads[2 + half]);         // columns 4h + 2, 4h + 3
    const __m128i bottom01 = _mm_unpacklo_epi32(quads[4 + half], quads[6 + half]);  // rows 8..15
    const __m128i bottom23 = _mm_unpackhi_epi32(quads[4 + half], quads[6 + half]);
    columns[4 * half] = _mm_unpacklo_epi64(top01, bottom01);
    columns[4 * half + 1] = _mm_unpackhi_epi64(top01, bottom01);
    columns[4 * half + 2] = _mm_unpacklo_epi64(top23, bottom23);
    columns[4 * half + 3] = _mm_unpackhi_epi64(top23, bottom23);
  }
}

}  // namespace h264
