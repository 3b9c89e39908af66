#include "common/kernels/x86/narrowed_deblocking_avx2.h"

#include <immintrin.h>

#include "common/kernels/x86/chroma_deblocking_avx2.h"
#include "common/kernels/x86/deblocking_avx2.h"
#include "common/kernels/x86/strong_deblocking_avx2.h"

namespace h264 {
namespace {

/// A negative sample or one above 255 has a bit of its high byte set.
inline bool fitsInBytes(__m256i any) {
  return _mm256_testz_si256(any, _mm256_set1_epi16(static_cast<int16_t>(0xFF00))) != 0;
}

/// The `Lines` x `Width` samples (Width 16, 8 or 4) from `first` as bytes in `block`, its rows `Width` apart; false
/// when one lies outside 0..255. Every load is two rows of 8, or four of 4, so that packing needs no lane fix-up
/// beyond one permute.
template <int Lines, int Width>
bool narrow(const int16_t* first, std::ptrdiff_t stride, uint8_t* block) {
  static_assert(Lines * Width % 32 == 0);
  constexpr int kRowsPerVector = 16 / Width;  // rows in 16 samples
  constexpr int kVectors = Lines / kRowsPerVector;
  __m256i wide[kVectors];
  __m256i any = _mm256_setzero_si256();
  for (int v = 0; v < kVectors; ++v) {
    const int16_t* row = first + kRowsPerVector * v * stride;
    if constexpr (Width == 16) {
      wide[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    } else if constexpr (Width == 8) {
      wide[v] = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + stride)));
    } else {
      const __m128i low = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + stride)));
      const __m128i high = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * stride)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 3 * stride)));
      wide[v] = _mm256_setr_m128i(low, high);
    }
    any = _mm256_or_si256(any, wide[v]);
  }
  if (!fitsInBytes(any)) {
    return false;
  }
  for (int v = 0; v < kVectors; v += 2) {
    // Two vectors of 16 samples become 32 bytes in their order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(wide[v], wide[v + 1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * v), packed);
  }
  return true;
}

/// Rows `keepTop` to `keepTop + keepLines - 1` of `block` back to 16 bits, whole: the samples the kernel did not
/// change go back as they came.
template <int Width>
void widen(const uint8_t* block, int16_t* first, std::ptrdiff_t stride, int keepTop, int keepLines) {
  for (int y = keepTop; y < keepTop + keepLines;) {
    const uint8_t* bytes = block + y * Width;
    int16_t* row = first + y * stride;
    if constexpr (Width == 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row),
                          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
      y += 1;
    } else if constexpr (Width == 8) {
      const __m256i two = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(two));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + stride), _mm256_extracti128_si256(two, 1));
      y += 2;
    } else {
      const __m128i two = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), two);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_srli_si128(two, 8));
      y += 2;
    }
  }
}

/// Narrows the `Lines` x `Width` samples at row `top`, column `left` of `q0`, runs `filter(blockQ0, Width)` on them
/// and widens `keepLines` rows from `keepTop` (rows counted from the block's first) back.
template <int Lines, int Width, typename Filter>
bool filterNarrowed(int16_t* q0, std::ptrdiff_t stride, int top, int left, int keepTop, int keepLines, Filter filter) {
  alignas(32) uint8_t block[Lines * Width];
  int16_t* const first = q0 + top * stride + left;
  if (!narrow<Lines, Width>(first, stride, block)) {
    return false;
  }
  filter(block - top * Width - left, static_cast<std::ptrdiff_t>(Width));
  widen<Width>(block, first, stride, keepTop, keepLines);
  return true;
}

/// The same for the edge at one place of both chroma planes, `cb` and `cr` (one stride): `filter(blockCb, blockCr,
/// Width)`.
template <int Lines, int Width, typename Filter>
bool filterNarrowedPair(int16_t* cb, int16_t* cr, std::ptrdiff_t stride, int top, int left, int keepTop, int keepLines,
                        Filter filter) {
  alignas(32) uint8_t blocks[2][Lines * Width];
  int16_t* const firstCb = cb + top * stride + left;
  int16_t* const firstCr = cr + top * stride + left;
  if (!narrow<Lines, Width>(firstCb, stride, blocks[0]) || !narrow<Lines, Width>(firstCr, stride, blocks[1])) {
    return false;
  }
  filter(blocks[0] - top * Width - left, blocks[1] - top * Width - left, static_cast<std::ptrdiff_t>(Width));
  widen<Width>(blocks[0], firstCb, stride, keepTop, keepLines);
  widen<Width>(blocks[1], firstCr, stride, keepTop, keepLines);
  return true;
}

}  // namespace

bool filterLumaHorizontalEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                    const int (&tc0)[4], int alpha, int beta) {
  // Rows p2..q2 are read; p1..q1 change. Two more rows keep the block a whole number of vectors.
  return filterNarrowed<8, 16>(q0, stride, -4, 0, 2, 4, [&](uint8_t* blockQ0, std::ptrdiff_t blockStride) {
    filterLumaHorizontalEdgeAvx2(blockQ0, blockStride, strengths, tc0, alpha, beta);
  });
}

bool filterLumaVerticalEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                  const int (&tc0)[4], int alpha, int beta) {
  return filterNarrowed<16, 8>(q0, stride, 0, -4, 0, 16, [&](uint8_t* blockQ0, std::ptrdiff_t blockStride) {
    filterLumaVerticalEdgeAvx2(blockQ0, blockStride, strengths, tc0, alpha, beta);
  });
}

bool filterLumaHorizontalStrongEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, int alpha, int beta) {
  return filterNarrowed<8, 16>(q0, stride, -4, 0, 1, 6, [&](uint8_t* blockQ0, std::ptrdiff_t blockStride) {
    filterLumaHorizontalStrongEdgeAvx2(blockQ0, blockStride, alpha, beta);
  });
}

bool filterLumaVerticalStrongEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, int alpha, int beta) {
  return filterNarrowed<16, 8>(q0, stride, 0, -4, 0, 16, [&](uint8_t* blockQ0, std::ptrdiff_t blockStride) {
    filterLumaVerticalStrongEdgeAvx2(blockQ0, blockStride, alpha, beta);
  });
}

bool filterChromaHorizontalEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                      const int (&tc0)[4], int alpha, int beta) {
  // Rows p1..q1 are read; p0 and q0 change.
  return filterNarrowed<4, 8>(q0, stride, -2, 0, 1, 2, [&](uint8_t* blockQ0, std::ptrdiff_t blockStride) {
    filterChromaHorizontalEdgeAvx2(blockQ0, blockStride, strengths, tc0, alpha, beta);
  });
}

bool filterChromaVerticalEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                    const int (&tc0)[4], int alpha, int beta) {
  return filterNarrowed<8, 4>(q0, stride, 0, -2, 0, 8, [&](uint8_t* blockQ0, std::ptrdiff_t blockStride) {
    filterChromaVerticalEdgeAvx2(blockQ0, blockStride, strengths, tc0, alpha, beta);
  });
}

bool filterChromaHorizontalEdgePair16Avx2(int16_t* cb, int16_t* cr, std::ptrdiff_t stride,
                                          const uint8_t (&strengths)[4], const int (&tc0)[4], int alpha, int beta) {
  return filterNarrowedPair<4, 8>(
      cb, cr, stride, -2, 0, 1, 2, [&](uint8_t* blockCb, uint8_t* blockCr, std::ptrdiff_t blockStride) {
        filterChromaHorizontalEdgePairAvx2(blockCb, blockCr, blockStride, strengths, tc0, alpha, beta);
      });
}

bool filterChromaVerticalEdgePair16Avx2(int16_t* cb, int16_t* cr, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                        const int (&tc0)[4], int alpha, int beta) {
  return filterNarrowedPair<8, 4>(
      cb, cr, stride, 0, -2, 0, 8, [&](uint8_t* blockCb, uint8_t* blockCr, std::ptrdiff_t blockStride) {
        filterChromaVerticalEdgePairAvx2(blockCb, blockCr, blockStride, strengths, tc0, alpha, beta);
      });
}

}  // namespace h264
