/*
 * Filters a luma edge at strength 4, sixteen lines at once. Both entry points gather four samples
 * from each side into eight vectors, one per distance from the edge, so that one filter serves
 * both directions; the vertical edge needs a transpose on the way in and out. The filter works out
 * the strong and the weak results for all lines and picks between them with masks. When no line
 * passes the thresholds it returns false and the picture is not written.
 */
#include "common/kernels/x86/strong_deblocking_avx2.h"

#include <immintrin.h>

#include "common/kernels/x86/edge_transpose_avx2.h"

namespace h264 {
namespace {

/// All ones where |a - b| < limit.
inline __m256i closer(__m256i a, __m256i b, __m256i limit) {
  // The comparison is strict, so a limit of 0 never holds. Samples are 0..255, so the difference
  // cannot overflow.
  return _mm256_cmpgt_epi16(limit, _mm256_abs_epi16(_mm256_sub_epi16(a, b)));
}

inline __m256i widen(__m128i bytes) {
  return _mm256_cvtepu8_epi16(bytes);
}

inline __m128i narrow(__m256i wide) {
  // The pack doubles each half, giving quarters A A B B; 0xD8 reorders them to A B A B, and the
  // low 128 bits then hold all sixteen samples.
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(wide, wide), 0xD8));
}

/// (sum + rounding) >> shift.
inline __m256i rounded(__m256i sum, int rounding, int shift) {
  // The weights add up to 4 or 8, so a sum is at most 8 * 255 + 4 = 2044 and stays positive in 16
  // bits.
  return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(static_cast<int16_t>(rounding))), shift);
}

/// The strong filter of clause 8.7.2.4 on sixteen lines across an edge; `s` holds p3, p2, p1, p0, q0, q1, q2, q3 as
/// bytes and gets p2..q2 back. False where no line changes.
inline bool filterStrong(__m128i (&s)[8], int alpha, int beta) {
  const __m256i p3 = widen(s[0]);
  const __m256i p2 = widen(s[1]);
  const __m256i p1 = widen(s[2]);
  const __m256i p0 = widen(s[3]);
  const __m256i q0 = widen(s[4]);
  const __m256i q1 = widen(s[5]);
  const __m256i q2 = widen(s[6]);
  const __m256i q3 = widen(s[7]);
  const __m256i alphas = _mm256_set1_epi16(static_cast<int16_t>(alpha));
  const __m256i betas = _mm256_set1_epi16(static_cast<int16_t>(beta));
  const __m256i filtered =
      _mm256_and_si256(closer(p0, q0, alphas), _mm256_and_si256(closer(p1, p0, betas), closer(q1, q0, betas)));
  if (_mm256_testz_si256(filtered, filtered)) {
    return false;
  }
  // An alpha of 40 gives a limit of 12, so the step across the edge may be at most 11 for the
  // strong filter. Each side then decides for itself: p can be strong while q is weak.
  const __m256i smallGap = closer(p0, q0, _mm256_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)));
  const __m256i strongP = _mm256_and_si256(filtered, _mm256_and_si256(closer(p2, p0, betas), smallGap));
  const __m256i strongQ = _mm256_and_si256(filtered, _mm256_and_si256(closer(q2, q0, betas), smallGap));
  const __m256i centre = _mm256_add_epi16(p0, q0);  // p0 + q0
  // p side: p0, p1, p2 of the strong filter, else p0 of the weak one.
  const __m256i strongP0 =
      rounded(_mm256_add_epi16(_mm256_add_epi16(p2, q1), _mm256_slli_epi16(_mm256_add_epi16(p1, centre), 1)), 4, 3);
  const __m256i strongP1 = rounded(_mm256_add_epi16(_mm256_add_epi16(p2, p1), centre), 2, 2);
  const __m256i strongP2 = rounded(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p3, 1), _mm256_add_epi16(_mm256_slli_epi16(p2, 1), p2)),
                       _mm256_add_epi16(p1, centre)),
      4, 3);
  const __m256i weakP0 = rounded(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), q1), 2, 2);
  const __m256i strongQ0 =
      rounded(_mm256_add_epi16(_mm256_add_epi16(p1, q2), _mm256_slli_epi16(_mm256_add_epi16(q1, centre), 1)), 4, 3);
  const __m256i strongQ1 = rounded(_mm256_add_epi16(_mm256_add_epi16(q2, q1), centre), 2, 2);
  const __m256i strongQ2 = rounded(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q3, 1), _mm256_add_epi16(_mm256_slli_epi16(q2, 1), q2)),
                       _mm256_add_epi16(q1, centre)),
      4, 3);
  const __m256i weakQ0 = rounded(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), p1), 2, 2);
  // All results come from the samples as loaded, so the order of these stores does not matter. p1
  // and p2 change on strong lines alone; for p0 the inner blend picks strong or weak and the outer
  // one keeps the old sample on lines that failed the thresholds.
  s[1] = narrow(_mm256_blendv_epi8(p2, strongP2, strongP));
  s[2] = narrow(_mm256_blendv_epi8(p1, strongP1, strongP));
  s[3] = narrow(_mm256_blendv_epi8(p0, _mm256_blendv_epi8(weakP0, strongP0, strongP), filtered));
  s[4] = narrow(_mm256_blendv_epi8(q0, _mm256_blendv_epi8(weakQ0, strongQ0, strongQ), filtered));
  s[5] = narrow(_mm256_blendv_epi8(q1, strongQ1, strongQ));
  s[6] = narrow(_mm256_blendv_epi8(q2, strongQ2, strongQ));
  return true;
}

}  // namespace

void filterLumaHorizontalStrongEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, int alpha, int beta) {
  __m128i s[8];
  for (int k = 0; k < 8; ++k) {
    // k = 0 is p3, four rows above q0, and k = 4 is q0 itself.
    s[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q0 + (k - 4) * stride));
  }
  if (!filterStrong(s, alpha, beta)) {
    return;
  }
  // p3 and q3 are only read by the filter, so the outer two rows need no store.
  for (int k = 1; k < 7; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + (k - 4) * stride), s[k]);
  }
}

void filterLumaVerticalStrongEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, int alpha, int beta) {
  __m128i s[8];
  loadEdgeColumns(q0, stride, s);
  if (!filterStrong(s, alpha, beta)) {
    return;
  }
  // Back to rows: the eight columns transposed again, then all eight samples of each row stored.
  __m128i low[4];
  __m128i high[4];
  for (int k = 0; k < 4; ++k) {
    low[k] = _mm_unpacklo_epi8(s[2 * k], s[2 * k + 1]);   // rows 0..7, columns 2k, 2k + 1
    high[k] = _mm_unpackhi_epi8(s[2 * k], s[2 * k + 1]);  // rows 8..15
  }
  for (int half = 0; half < 2; ++half) {
    const __m128i* v = half == 0 ? low : high;
    const __m128i a = _mm_unpacklo_epi16(v[0], v[1]);  // rows 0..3: columns 0..3
    const __m128i b = _mm_unpackhi_epi16(v[0], v[1]);  // rows 4..7
    const __m128i c = _mm_unpacklo_epi16(v[2], v[3]);  // rows 0..3: columns 4..7
    const __m128i d = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i rows[4] = {_mm_unpacklo_epi32(a, c), _mm_unpackhi_epi32(a, c), _mm_unpacklo_epi32(b, d),
                             _mm_unpackhi_epi32(b, d)};
    for (int k = 0; k < 4; ++k) {
      // Each vector holds two rows of eight bytes: half 1 with k = 2 writes rows 12 and 13. The
      // store starts at p3, so the unchanged p3 and q3 are written back with their own values.
      uint8_t* first = q0 - 4 + (8 * half + 2 * k) * stride;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(first), rows[k]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(first + stride), _mm_srli_si128(rows[k], 8));
    }
  }
}

}  // namespace h264
