#include "encoder/search/x86/phase_split_avx2.h"

#include <immintrin.h>

namespace h264 {
namespace {

/// Eight samples of a row: the four at even places to `first`, the four at odd places to `second`.
[[gnu::always_inline]] inline void splitEight(const int16_t* line, int16_t* first, int16_t* second, __m128i& seen) {
  const __m128i pairs = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
  seen = _mm_or_si128(seen, samples);
  const __m128 split = _mm_castsi128_ps(_mm_shuffle_epi8(samples, pairs));
  _mm_storel_pi(reinterpret_cast<__m64*>(first), split);
  _mm_storeh_pi(reinterpret_cast<__m64*>(second), split);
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

/// One row: groups from sample 0, then one group of eight ending at sample 2 Width + 2. That last one starts at an odd
/// sample, so its even places hold odd samples, and it overlaps the groups before, rewriting the same values; nothing
/// past the row's end is read. Every sample loaded is copied, so the ORs of the loads see exactly the samples copied.
template <int Width>
[[gnu::always_inline]] inline void splitRow(const int16_t* line, int16_t* even, int16_t* odd, __m256i& wide,
                                            __m128i& narrow) {
  if constexpr (Width == 16) {
    splitSixteen(line, even, odd, wide);
    splitSixteen(line + 16, even + 8, odd + 8, wide);
  } else if constexpr (Width == 8) {
    splitSixteen(line, even, odd, wide);
  } else {
    splitEight(line, even, odd, narrow);
  }
  splitEight(line + 2 * Width - 5, odd + Width - 3, even + Width - 2, narrow);
}

/// The rows of one parity, their stores at constant offsets in the fixed layout. Four rows per pass: unrolled whole,
/// the loads' ORs would keep every row's samples live and spill them.
template <int Width, int Rows>
[[gnu::always_inline]] inline void splitParity(const int16_t* row, std::ptrdiff_t step, int rows, int16_t* even,
                                               __m256i& wide, __m128i& narrow) {
#pragma GCC unroll 4
  for (int r = 0; r < (Rows != 0 ? Rows : rows); ++r, row += step) {
    splitRow<Width>(row, even + r * kPhaseStride, even + kPhaseSize + r * kPhaseStride, wide, narrow);
  }
}

/// Height 0 stands for a height other than the partitions'.
template <int Width, int Height>
bool splitShape(const int16_t* line, std::ptrdiff_t lineStride, int height, int16_t* phases) {
  __m256i wide = _mm256_setzero_si256();
  __m128i narrow = _mm_setzero_si128();
  splitParity<Width, Height != 0 ? Height + 2 : 0>(line, 2 * lineStride, height + 2, phases, wide, narrow);
  splitParity<Width, Height != 0 ? Height + 1 : 0>(line + lineStride, 2 * lineStride, height + 1,
                                                   phases + 2 * kPhaseSize, wide, narrow);
  const __m128i seen =
      _mm_or_si128(narrow, _mm_or_si128(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1)));
  return _mm_testz_si128(seen, _mm_set1_epi16(static_cast<int16_t>(0xff00))) != 0;
}

/// One shape's split as a kernel of its own.
template <int Width, int Height>
bool splitOfShape(const int16_t* line, std::ptrdiff_t lineStride, int /*width*/, int height, int16_t* phases) {
  return splitShape<Width, Height>(line, lineStride, height, phases);
}

}  // namespace

PhaseSplitKernel splitPhasesAvx2For(int width, int height) {
  switch (width) {
    case 4:
      return height == 4 ? splitOfShape<4, 4> : height == 8 ? splitOfShape<4, 8> : splitOfShape<4, 0>;
    case 8:
      return height == 4    ? splitOfShape<8, 4>
             : height == 8  ? splitOfShape<8, 8>
             : height == 16 ? splitOfShape<8, 16>
                            : splitOfShape<8, 0>;
    default:
      return height == 8 ? splitOfShape<16, 8> : height == 16 ? splitOfShape<16, 16> : splitOfShape<16, 0>;
  }
}

bool splitPhasesAvx2(const int16_t* line, std::ptrdiff_t lineStride, int width, int height, int16_t* phases) {
  return splitPhasesAvx2For(width, height)(line, lineStride, width, height, phases);
}

}  // namespace h264
