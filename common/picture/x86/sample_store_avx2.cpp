/*
 * Does the narrowing, the clipped sum and the block map with 256-bit and 128-bit vector
 * operations, matching the plain loops for block sizes 8 and 16. Loads and stores are the
 * unaligned kind, so no pointer or stride needs a particular alignment. Strides count samples, not
 * bytes, because they are added to int16_t pointers.
 */
#include "common/picture/x86/sample_store_avx2.h"

#include <immintrin.h>

#include <algorithm>

namespace h264 {

void narrowToBytesAvx2(uint8_t* out, const int16_t* in, int count) {
  int x = 0;
  // Each vector loop runs only while a full step remains, so nothing beyond count is read or
  // written: a count of 50 takes one step of 32, one of 16 and two single samples.
  for (; x + 32 <= count; x += 32) {
    // The pack below yields groups of eight in the order low 0-7, high 0-7, low 8-15, high 8-15;
    // the selector 0xD8 picks groups 0, 2, 1, 3 and so restores the line.
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 16));
    // Saturating to unsigned bytes is the clamp to 0..255; the pack interleaves the 128-bit lanes, the permute
    // puts them back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
  }
  for (; x + 16 <= count; x += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
  }
  for (; x < count; ++x) {
    out[x] = static_cast<uint8_t>(std::clamp<int>(in[x], 0, 255));
  }
}

void storeClippedSumAvx2(int16_t* target, std::ptrdiff_t targetStride, const int16_t* prediction,
                         std::ptrdiff_t predictionStride, const int16_t* residual, std::ptrdiff_t residualStride,
                         int size) {
  // The 16-bit add wraps as the plain sum does; the clip follows on the wrapped value.
  if (size == 16) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi16(255);
    for (int y = 0; y < 16; ++y) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prediction + y * predictionStride));
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(residual + y * residualStride));
      const __m256i sum = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(p, r), zero), top);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + y * targetStride), sum);
    }
    return;
  }
  // Eight 16-bit samples fill a 128-bit register, so this path covers lines of exactly 8 samples;
  // size sets only the number of lines.
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(255);
  for (int y = 0; y < size; ++y) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + y * predictionStride));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + y * residualStride));
    const __m128i sum = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(p, r), zero), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + y * targetStride), sum);
  }
}

uint32_t nonZeroBlockMapAvx2(const int16_t* luma, std::ptrdiff_t stride) {
  uint32_t map = 0;
  for (int blockRow = 0; blockRow < 4; ++blockRow) {
    const int16_t* row = luma + 4 * blockRow * stride;
    __m256i any = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    for (int y = 1; y < 4; ++y) {
      any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + y * stride)));
    }
    // Each 64-bit lane holds the four columns of one block: a zero lane is a block without residual.
    const __m256i zero = _mm256_cmpeq_epi64(any, _mm256_setzero_si256());
    // Takes one bit per lane, the lowest for the leftmost block. If only column 2 of block row 1
    // holds non-zero samples, empty is 1011 in binary, its masked inverse is 0100, and the shift
    // by 4 sets bit 6 of the map.
    const auto empty = static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(zero)));
    map |= (~empty & 0xFu) << (4 * blockRow);
  }
  return map;
}

}  // namespace h264
