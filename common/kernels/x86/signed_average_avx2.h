#pragma once

#include <immintrin.h>

namespace h264 {

/// (a + b + 1) >> 1 of signed 16-bit lanes: (a >> 1) + (b >> 1) + ((a | b) & 1) never leaves 16 bits. Only for files
/// compiled with AVX2.
inline __m256i averageSigned16(__m256i a, __m256i b) {
  const __m256i halves = _mm256_add_epi16(_mm256_srai_epi16(a, 1), _mm256_srai_epi16(b, 1));
  return _mm256_add_epi16(halves, _mm256_and_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(1)));
}

inline __m128i averageSigned16(__m128i a, __m128i b) {
  const __m128i halves = _mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1));
  return _mm_add_epi16(halves, _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(1)));
}

}  // namespace h264
