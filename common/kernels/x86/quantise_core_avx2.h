#pragma once

// For the AVX2 sources only (built with -mavx2).

#include <immintrin.h>

#include <cstdint>

namespace h264 {

/// The flat quantisation of 16 coefficients in one vector (quantiseFlatPlain of common/kernels/flat_quantiser.h):
/// `level` receives the signed levels, the result is the dequantised values, and `sums` gathers the magnitudes in
/// 32-bit lanes.
inline __m256i quantiseFlat16(__m256i c, const uint16_t* mf, const uint16_t* norm, __m256i offsets, __m128i levelShift,
                              __m128i valueShift, __m256i& level, __m256i& sums) {
  const __m256i multipliers = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mf));
  // |c| as unsigned 16 bits (-32768 gives 32768); the 32-bit products from their low and high halves.
  const __m256i magnitude = _mm256_abs_epi16(c);
  const __m256i low = _mm256_mullo_epi16(magnitude, multipliers);
  const __m256i high = _mm256_mulhi_epu16(magnitude, multipliers);
  const __m256i first = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(low, high), offsets), levelShift);
  const __m256i second = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(low, high), offsets), levelShift);
  // The unpacks and the pack both work within 128-bit halves, so the levels come back in their order.
  const __m256i unsignedLevel = _mm256_packus_epi32(first, second);
  const __m256i value = _mm256_sll_epi16(
      _mm256_mullo_epi16(unsignedLevel, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(norm))), valueShift);
  // Levels are below 2^14: signed pairs sum without overflow.
  sums = _mm256_add_epi32(sums, _mm256_madd_epi16(unsignedLevel, _mm256_set1_epi16(1)));
  // sign_epi16 negates where c < 0 (modulo 2^16, as the plain casts) and gives 0 where c is 0 (the level is 0 too).
  level = _mm256_sign_epi16(unsignedLevel, c);
  return _mm256_sign_epi16(value, c);
}

inline int horizontalSum(__m256i sums) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

}  // namespace h264
