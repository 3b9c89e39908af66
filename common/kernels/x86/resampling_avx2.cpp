#include "common/kernels/x86/resampling_avx2.h"

#include <immintrin.h>

namespace h264 {

void filterRowVerticalAvx2(int* out, const int* const* rows, const int* taps, int tapCount, int count) {
  const __m256i rounding = _mm256_set1_epi32(512);
  // Adding 1023 to a negative sum before the shift makes it truncate toward zero, as the division does.
  const __m256i towardZero = _mm256_set1_epi32(1023);
  __m256i weights[4];
  for (int t = 0; t < tapCount; ++t) {
    weights[t] = _mm256_set1_epi32(taps[t]);
  }
  const auto at = [](const int* row, int i) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)); };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i sum = rounding;
    for (int t = 0; t < tapCount; ++t) {
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(weights[t], at(rows[t], i)));
    }
    const __m256i adjusted = _mm256_add_epi32(sum, _mm256_and_si256(_mm256_srai_epi32(sum, 31), towardZero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_srai_epi32(adjusted, 10));
  }
  for (; i < count; ++i) {
    int sum = 512;
    for (int t = 0; t < tapCount; ++t) {
      sum += taps[t] * rows[t][i];
    }
    out[i] = sum / 1024;
  }
}

void filterLineHorizontalAvx2(int* out, const int* paddedLine, const int* starts, const int* const* weights,
                              int tapCount, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts + i));
    __m256i sum = _mm256_setzero_si256();
    for (int t = 0; t < tapCount; ++t) {
      const __m256i samples = _mm256_i32gather_epi32(paddedLine + t, first, 4);
      const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights[t] + i));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(weight, samples));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sum);
  }
  for (; i < count; ++i) {
    int sum = 0;
    for (int t = 0; t < tapCount; ++t) {
      sum += weights[t][i] * paddedLine[starts[i] + t];
    }
    out[i] = sum;
  }
}

}  // namespace h264
