/*
 * Blends or weights prediction blocks in place, row by row, with AVX2, and also computes the block
 * that would average with a given one to reach a target. The 8-bit weighting widens samples to 16
 * bits, multiplies and adds them pairwise into 32 bits, shifts, then packs with saturation, which
 * does the clipping. The averages need no widening, so they take up to 16 samples at a time and
 * step down to 8 and 4. The functions keep no state, and strides count samples, not bytes.
 */
#include "common/kernels/x86/weighting_avx2.h"

#include <immintrin.h>

#include "common/kernels/x86/signed_average_avx2.h"

namespace h264 {

// The pair (a, b) must meet the weights in the same order, so weight0 sits in the low half of each
// 32-bit lane and weight1 in the high half. Masking to 16 bits keeps the sign bits of a negative
// weight0 out of weight1. With both weights 32, log2Denom 5 and offset 0, samples 100 and 103 give
// (3200 + 3296 + 32) >> 6 = 102.
void weightBlockBi8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* other, std::ptrdiff_t otherStride,
                        int width, int height, int weight0, int weight1, int log2Denom, int offset) {
  // Each pair of 16-bit products is summed into 32 bits by madd; the weights are within -128..128.
  const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(weight1) & 0xFFFFu) << 16 |
                                                                 (static_cast<uint32_t>(weight0) & 0xFFFFu)));
  // Half of the divisor 2^(log2Denom + 1), so the shift below rounds to nearest. The offset is
  // added after that shift and is therefore in whole sample units.
  const __m256i rounding = _mm256_set1_epi32(1 << log2Denom);
  const __m256i offsets = _mm256_set1_epi32(offset);
  const __m128i shift = _mm_cvtsi32_si128(log2Denom + 1);
  for (int y = 0; y < height; ++y, dst += dstStride, other += otherStride) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i a = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + x)));
      const __m128i b = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(other + x)));
      // Lanes 0..3 and 4..7 of the block as (a, b) pairs.
      const __m256i pairs = _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
      // Two products reach 2 * 255 * 128 = 65280, beyond signed 16 bits, hence the 32-bit sums.
      const __m256i sums = _mm256_add_epi32(_mm256_madd_epi16(pairs, weights), rounding);
      // The arithmetic shift keeps negative sums negative, so that packing can clip them to 0.
      const __m256i values = _mm256_add_epi32(_mm256_sra_epi32(sums, shift), offsets);
      // Samples 0..3 are in the low half and 4..7 in the high half, so packing the two halves
      // restores the column order without a permute.
      const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(words, words));
    }
    // The width must be a multiple of 4: a remainder of 1 to 3 would still read and write four
    // samples. Copying exactly 4 bytes keeps the access inside the row and needs no alignment.
    if (x < width) {
      // Four samples left.
      int32_t first;
      int32_t second;
      __builtin_memcpy(&first, dst + x, 4);
      __builtin_memcpy(&second, other + x, 4);
      const __m128i pairs =
          _mm_unpacklo_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(first)), _mm_cvtepu8_epi16(_mm_cvtsi32_si128(second)));
      // All lanes of the constants are equal, so their low halves serve the narrower registers.
      const __m128i sums =
          _mm_add_epi32(_mm_madd_epi16(pairs, _mm256_castsi256_si128(weights)), _mm256_castsi256_si128(rounding));
      const __m128i values = _mm_add_epi32(_mm_sra_epi32(sums, shift), _mm256_castsi256_si128(offsets));
      const __m128i words = _mm_packs_epi32(values, values);
      const int32_t result = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
      __builtin_memcpy(dst + x, &result, 4);
    }
  }
}

// The offset is already scaled into `rounding`, which makes a separate addition after the shift
// unnecessary. With weight 40, log2Denom 5 and rounding 16 + (3 << 5) = 112, sample 100 gives
// (4000 + 112) >> 5 = 128, the same as ((4000 + 16) >> 5) + 3.
void weightBlock8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, int width, int height, int weight, int rounding,
                      int log2Denom) {
  // Each sample is paired with a 1, so that one madd gives sample * weight + rounding in 32 bits; packing with
  // saturation to 16 bits and then to unsigned bytes is the clip to 0..255.
  const __m256i factors = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(rounding) & 0xFFFFu) << 16 |
                                                                 (static_cast<uint32_t>(weight) & 0xFFFFu)));
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i shift = _mm_cvtsi32_si128(log2Denom);
  for (int y = 0; y < height; ++y, dst += dstStride) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i a = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + x)));
      const __m256i pairs = _mm256_set_m128i(_mm_unpackhi_epi16(a, ones), _mm_unpacklo_epi16(a, ones));
      const __m256i values = _mm256_sra_epi32(_mm256_madd_epi16(pairs, factors), shift);
      const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(words, words));
    }
    // As in the bi-predictive case, the remainder has to be exactly four samples.
    if (x < width) {
      // Four samples left.
      int32_t four;
      __builtin_memcpy(&four, dst + x, 4);
      const __m128i pairs = _mm_unpacklo_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(four)), ones);
      const __m128i values = _mm_sra_epi32(_mm_madd_epi16(pairs, _mm256_castsi256_si128(factors)), shift);
      const __m128i words = _mm_packs_epi32(values, values);
      four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
      __builtin_memcpy(dst + x, &four, 4);
    }
  }
}

// The byte average computes (a + b + 1) >> 1 without losing the carry, so 254 and 255 give 255. A
// width of 28 runs as 16 + 8 + 4; columns past the last multiple of 4 stay unchanged.
void averageBlock8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* other, std::ptrdiff_t otherStride,
                       int width, int height) {
  for (int y = 0; y < height; ++y, dst += dstStride, other += otherStride) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_avg_epu8(a, b));
    }
    for (; x + 8 <= width; x += 8) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + x));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(other + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_avg_epu8(a, b));
    }
    for (; x + 4 <= width; x += 4) {
      int a;
      int b;
      __builtin_memcpy(&a, dst + x, 4);
      __builtin_memcpy(&b, other + x, 4);
      const int average = _mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
      __builtin_memcpy(dst + x, &average, 4);
    }
  }
}

namespace {

/// One block width per instance: the row loop then holds a single load-average-store.
template <int Width>
void averageRows16(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* other, std::ptrdiff_t otherStride,
                   int height) {
  // Both rows are loaded whole before the store, so updating `dst` in place is sound. Any Width
  // other than 16 or 8 compiles to the four-sample branch.
  for (int y = 0; y < height; ++y, dst += dstStride, other += otherStride) {
    if constexpr (Width == 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), averageSigned16(a, b));
    } else if constexpr (Width == 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), averageSigned16(a, b));
    } else {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(other));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), averageSigned16(a, b));
    }
  }
}

}  // namespace

void averageBlock16Avx2(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* other, std::ptrdiff_t otherStride,
                        int width, int height) {
  // The three common widths go to a loop with no inner column loop; other widths, such as 12 or
  // 32, fall through to the general one.
  switch (width) {
    case 16:
      return averageRows16<16>(dst, dstStride, other, otherStride, height);
    case 8:
      return averageRows16<8>(dst, dstStride, other, otherStride, height);
    case 4:
      return averageRows16<4>(dst, dstStride, other, otherStride, height);
    default:
      break;
  }
  // Width 12 takes one step of 8 and one of 4 here.
  for (int y = 0; y < height; ++y, dst += dstStride, other += otherStride) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), averageSigned16(a, b));
    }
    for (; x + 8 <= width; x += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), averageSigned16(a, b));
    }
    for (; x + 4 <= width; x += 4) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + x));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(other + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), averageSigned16(a, b));
    }
  }
}

// Undoes the rounded average: target 100 and other 90 give 110, and (110 + 90 + 1) >> 1 is 100
// again. Clipping limits this at the ends of the range: target 200 and other 100 want 300 and get
// 255.
void invertDefaultBiPred16Avx2(int16_t* dst, const int16_t* target, const int16_t* other, std::ptrdiff_t stride,
                               int width, int height) {
  const __m256i low = _mm256_setzero_si256();
  const __m256i high = _mm256_set1_epi16(255);
  // The addition and subtraction wrap in 16 bits and do not saturate; the clamp sees only the
  // wrapped result.
  const auto invert = [&](__m256i t, __m256i o) {
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(_mm256_add_epi16(t, t), o), low), high);
  };
  const auto load = [](const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  // The cast leaves the upper 128 bits undefined. That is harmless because the lanes do not mix
  // and only the low part is stored.
  const auto loadHalf = [](const int16_t* p) {
    return _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  };
  const auto loadQuarter = [](const int16_t* p) {
    return _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  };
  // Each row is a single vector, so the width must be 16, 8 or 4; any other value would process
  // just four columns.
  for (int y = 0; y < height; ++y, dst += stride, target += stride, other += stride) {
    if (width == 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), invert(load(target), load(other)));
    } else if (width == 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                       _mm256_castsi256_si128(invert(loadHalf(target), loadHalf(other))));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst),
                       _mm256_castsi256_si128(invert(loadQuarter(target), loadQuarter(other))));
    }
  }
}

}  // namespace h264
