#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace h264 {

/// True when every sample of the `columns` x `rows` area at `p` lies in 0..255, for 5 to 32 columns: each line is
/// read as two overlapping loads of 4, 8 or 16 samples, so nothing beyond the area is read. Only for files compiled
/// with AVX2.
inline bool samplesFitInBytes(const int16_t* p, std::ptrdiff_t stride, int columns, int rows) {
  if (columns > 16) {
    __m256i any = _mm256_setzero_si256();
    for (int y = 0; y < rows; ++y, p += stride) {
      any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
      any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + columns - 16)));
    }
    // A negative sample or one above 255 has a bit of its high byte set.
    return _mm256_testz_si256(any, _mm256_set1_epi16(static_cast<int16_t>(0xFF00))) != 0;
  }
  __m128i any = _mm_setzero_si128();
  if (columns > 8) {
    for (int y = 0; y < rows; ++y, p += stride) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + columns - 8)));
    }
  } else {
    for (int y = 0; y < rows; ++y, p += stride) {
      any = _mm_or_si128(any, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
      any = _mm_or_si128(any, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + columns - 4)));
    }
  }
  return _mm_testz_si128(any, _mm_set1_epi16(static_cast<int16_t>(0xFF00))) != 0;
}

}  // namespace h264
