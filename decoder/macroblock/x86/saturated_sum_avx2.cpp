/*
 * Adds one block of 16-bit samples into another in place, choosing a loop by width: one 256-bit
 * vector a row for 16, one 128-bit vector for 8, and for other widths steps of eight samples with
 * a scalar tail.
 */
#include "decoder/macroblock/x86/saturated_sum_avx2.h"

#include <immintrin.h>

#include <algorithm>

namespace h264 {

void addSaturatedAvx2(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* source, std::ptrdiff_t sourceStride,
                      int width, int height) {
  // The processor's saturating add is the clamped sum itself. Macroblock widths take a loop of one vector a row.
  if (width == 16) {
    // The loads and stores are the unaligned forms, so rows may start at any sample; the strides
    // count samples, not bytes.
    for (int y = 0; y < height; ++y, dst += dstStride, source += sourceStride) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_adds_epi16(a, b));
    }
    return;
  }
  if (width == 8) {
    for (int y = 0; y < height; ++y, dst += dstStride, source += sourceStride) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_adds_epi16(a, b));
    }
    return;
  }
  for (int y = 0; y < height; ++y, dst += dstStride, source += sourceStride) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_adds_epi16(a, b));
    }
    for (; x < width; ++x) {
      // Both operands promote to int, so the sum cannot wrap before the clamp: 30000 + 10000 gives
      // 40000 and is stored as 32767.
      dst[x] = static_cast<int16_t>(std::clamp(dst[x] + source[x], INT16_MIN, INT16_MAX));
    }
  }
}

}  // namespace h264
