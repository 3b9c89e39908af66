/*
 * Quantises and dequantises a block in place, sixteen coefficients a step: each step stores the
 * levels, overwrites the coefficients with their dequantised values and adds the magnitudes to one
 * running vector, whose total is returned.
 */
#include "common/kernels/x86/quantise_avx2.h"

#include "common/kernels/x86/quantise_core_avx2.h"

namespace h264 {

int quantiseFlatAvx2(int16_t* levels, int16_t* coefficients, const uint16_t* mf, const uint16_t* norm, uint32_t offset,
                     int shift, int per, int count) {
  const __m256i offsets = _mm256_set1_epi32(static_cast<int32_t>(offset));
  const __m128i levelShift = _mm_cvtsi32_si128(shift);
  const __m128i valueShift = _mm_cvtsi32_si128(per);
  __m256i sums = _mm256_setzero_si256();
  // Whole vectors only: with a count that is no multiple of 16 the last step would run past the
  // arrays.
  for (int i = 0; i < count; i += 16) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + i));
    __m256i level;
    const __m256i value = quantiseFlat16(c, mf + i, norm + i, offsets, levelShift, valueShift, level, sums);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + i), level);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + i), value);
  }
  return horizontalSum(sums);
}

}  // namespace h264
