/*
 * Clips 32-bit integers to a range and narrows them to 16 bits, sixteen per step, with a scalar
 * loop that applies the same max-then-min order to the remainder.
 */
#include "common/kernels/x86/clipped_store_avx2.h"

#include <immintrin.h>

#include <algorithm>

namespace h264 {

void storeClippedAvx2(int16_t* out, const int* values, int count, int low, int high) {
  const __m256i lows = _mm256_set1_epi32(low);
  const __m256i highs = _mm256_set1_epi32(high);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i first = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i)), lows), highs);
    const __m256i second = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + 8)), lows), highs);
    // The clipped values fit 16 bits, so the saturating pack keeps them; it interleaves the 128-bit halves.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  // Handles the last 0 to 15 values singly, so nothing past `count` is read or written.
  for (; i < count; ++i) {
    out[i] = static_cast<int16_t>(std::min(std::max(values[i], low), high));
  }
}

}  // namespace h264
