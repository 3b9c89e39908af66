#include "common/kernels/x86/chroma_deblocking_avx2.h"

#include <immintrin.h>

namespace h264 {
namespace {

/// All ones where |a - b| < limit.
inline __m128i closer(__m128i a, __m128i b, __m128i limit) {
  return _mm_cmpgt_epi16(limit, _mm_abs_epi16(_mm_sub_epi16(a, b)));
}

/// Two copies of each group's value, one per line.
inline __m128i perGroup(int first, int second, int third, int fourth) {
  return _mm_setr_epi16(static_cast<int16_t>(first), static_cast<int16_t>(first), static_cast<int16_t>(second),
                        static_cast<int16_t>(second), static_cast<int16_t>(third), static_cast<int16_t>(third),
                        static_cast<int16_t>(fourth), static_cast<int16_t>(fourth));
}

/// The new p0 and q0 of eight lines across an edge (clause 8.7.2.3 and 8.7.2.4, chroma rules), as bytes, with the old
/// values where nothing changes. False where no line changes.
inline bool filterLines(__m128i p1, __m128i p0, __m128i q0v, __m128i q1, const uint8_t (&strengths)[4],
                        const int (&tc0)[4], int alpha, int beta, __m128i& newP0, __m128i& newQ0) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i strength = perGroup(strengths[0], strengths[1], strengths[2], strengths[3]);
  const __m128i betas = _mm_set1_epi16(static_cast<int16_t>(beta));
  const __m128i filtered = _mm_and_si128(
      _mm_and_si128(_mm_cmpgt_epi16(strength, zero), closer(p0, q0v, _mm_set1_epi16(static_cast<int16_t>(alpha)))),
      _mm_and_si128(closer(p1, p0, betas), closer(q1, q0v, betas)));
  if (_mm_testz_si128(filtered, filtered)) {
    return false;
  }
  // Below strength 4: p0 + delta and q0 - delta with delta clipped to tC0 + 1.
  const __m128i tc = _mm_add_epi16(perGroup(tc0[0], tc0[1], tc0[2], tc0[3]), _mm_set1_epi16(1));
  const __m128i raw = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0v, p0), 2), _mm_sub_epi16(p1, q1)), _mm_set1_epi16(4)),
      3);
  const __m128i delta = _mm_min_epi16(_mm_max_epi16(raw, _mm_sub_epi16(zero, tc)), tc);
  // Strength 4: (2 * p1 + p0 + q1 + 2) >> 2 and (2 * q1 + q0 + p1 + 2) >> 2.
  const __m128i two = _mm_set1_epi16(2);
  const __m128i strongP0 =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
  const __m128i strongQ0 =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0v), _mm_add_epi16(p1, two)), 2);
  const __m128i strong = _mm_cmpeq_epi16(strength, _mm_set1_epi16(4));
  const __m128i filteredP0 = _mm_blendv_epi8(_mm_add_epi16(p0, delta), strongP0, strong);
  const __m128i filteredQ0 = _mm_blendv_epi8(_mm_sub_epi16(q0v, delta), strongQ0, strong);
  // Packed to bytes, the values clip to 0..255 as the clause does.
  newP0 = _mm_packus_epi16(_mm_blendv_epi8(p0, filteredP0, filtered), zero);
  newQ0 = _mm_packus_epi16(_mm_blendv_epi8(q0v, filteredQ0, filtered), zero);
  return true;
}

inline __m128i loadLine(const uint8_t* line) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line)));
}

}  // namespace

void filterChromaHorizontalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                    const int (&tc0)[4], int alpha, int beta) {
  __m128i p0;
  __m128i q0n;
  if (!filterLines(loadLine(q0 - 2 * stride), loadLine(q0 - stride), loadLine(q0), loadLine(q0 + stride), strengths,
                   tc0, alpha, beta, p0, q0n)) {
    return;
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 - stride), p0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(q0), q0n);
}

void filterChromaVerticalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                  const int (&tc0)[4], int alpha, int beta) {
  // Eight rows of the four samples p1, p0, q0, q1 become four columns of eight samples.
  int32_t rows[8];
  for (int k = 0; k < 8; ++k) {
    __builtin_memcpy(&rows[k], q0 - 2 + k * stride, 4);
  }
  const __m128i byColumn = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i top = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows)), byColumn);
  const __m128i bottom = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 4)), byColumn);
  const __m128i before = _mm_unpacklo_epi32(top, bottom);  // p1 of rows 0..7, then p0
  const __m128i after = _mm_unpackhi_epi32(top, bottom);   // q0, then q1
  __m128i p0;
  __m128i q0n;
  if (!filterLines(_mm_cvtepu8_epi16(before), _mm_cvtepu8_epi16(_mm_srli_si128(before, 8)), _mm_cvtepu8_epi16(after),
                   _mm_cvtepu8_epi16(_mm_srli_si128(after, 8)), strengths, tc0, alpha, beta, p0, q0n)) {
    return;
  }
  // Back to rows: the samples p0, q0 of each.
  const __m128i pairs = _mm_unpacklo_epi8(p0, q0n);
  int16_t values[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values), pairs);
  for (int k = 0; k < 8; ++k) {
    __builtin_memcpy(q0 - 1 + k * stride, &values[k], 2);
  }
}

}  // namespace h264
