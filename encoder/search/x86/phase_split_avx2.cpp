#include "encoder/search/x86/phase_split_avx2.h"

#include <immintrin.h>

namespace h264 {
namespace {

/// Eight samples of a row, from an even one: the four even ones to `even`, the four odd ones to `odd`.
[[gnu::always_inline]] inline void splitEight(const int16_t* line, int16_t* even, int16_t* odd, __m128i& seen) {
  const __m128i pairs = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
  seen = _mm_or_si128(seen, samples);
  const __m128i split = _mm_shuffle_epi8(samples, pairs);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(even), split);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(odd), _mm_unpackhi_epi64(split, split));
}

/// Sixteen samples of a row, from an even one: the eight even ones to `even`, the eight odd ones to `odd`.
[[gnu::always_inline]] inline void splitSixteen(const int16_t* line, int16_t* even, int16_t* odd, __m256i& seen) {
  const __m256i pairs = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13,
                                         2, 3, 6, 7, 10, 11, 14, 15);
  // Within each half the even samples come first; the quadword order 0 2 1 3 joins the halves' even ones.
  const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
  seen = _mm256_or_si256(seen, samples);
  const __m256i split = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(samples, pairs), 0xd8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(even), _mm256_castsi256_si128(split));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(odd), _mm256_extracti128_si256(split, 1));
}

/// One row: groups from sample 0, then one group ending at sample 2 Width + 1 (it overlaps the one before, rewriting
/// the same values), and the last even sample alone, so that nothing past the row's end is read. Every sample
/// loaded is copied, so the ORs of the loads (`wide`, `narrow`, `last`) see exactly the samples copied.
template <int Width>
[[gnu::always_inline]] inline void splitRow(const int16_t* line, int16_t* even, int16_t* odd, __m256i& wide,
                                            __m128i& narrow, int& last) {
  if constexpr (Width == 16) {
    splitSixteen(line, even, odd, wide);
    splitSixteen(line + 16, even + 8, odd + 8, wide);
  } else if constexpr (Width == 8) {
    splitSixteen(line, even, odd, wide);
  } else {
    splitEight(line, even, odd, narrow);
  }
  splitEight(line + 2 * Width - 6, even + Width - 3, odd + Width - 3, narrow);
  even[Width + 1] = line[2 * Width + 2];
  last |= line[2 * Width + 2];
}

template <int Width>
bool splitRows(const int16_t* line, std::ptrdiff_t lineStride, int rows, int16_t* even, int16_t* odd,
               std::ptrdiff_t outStride) {
  __m256i wide = _mm256_setzero_si256();
  __m128i narrow = _mm_setzero_si128();
  int last = 0;
  for (int r = 0; r < rows; ++r, line += lineStride, even += outStride, odd += outStride) {
    splitRow<Width>(line, even, odd, wide, narrow, last);
  }
  const __m128i seen =
      _mm_or_si128(narrow, _mm_or_si128(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1)));
  return _mm_testz_si128(seen, _mm_set1_epi16(static_cast<int16_t>(0xff00))) != 0 && (last & ~0xff) == 0;
}

}  // namespace

bool splitPhasesAvx2(const int16_t* line, std::ptrdiff_t lineStride, int rows, int width, int16_t* even, int16_t* odd,
                     std::ptrdiff_t outStride) {
  switch (width) {
    case 4:
      return splitRows<4>(line, lineStride, rows, even, odd, outStride);
    case 8:
      return splitRows<8>(line, lineStride, rows, even, odd, outStride);
    default:
      return splitRows<16>(line, lineStride, rows, even, odd, outStride);
  }
}

}  // namespace h264
