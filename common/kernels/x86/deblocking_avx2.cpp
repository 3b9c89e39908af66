/*
 * Filters a 16-sample luma edge below strength 4 in one pass, with one 16-bit lane for each line
 * across the edge. The horizontal case loads its rows directly, while the vertical one transposes
 * columns into the same layout so that both share filterLines, then turns the four changed samples
 * back into rows. Lines that fail the strength, alpha or beta tests are rewritten with their old
 * values, and an edge where no line passes is not written.
 */
#include "common/kernels/x86/deblocking_avx2.h"

#include <immintrin.h>

#include "common/kernels/x86/edge_transpose_avx2.h"

namespace h264 {
namespace {

inline __m256i loadRow(const uint8_t* row) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

inline void storeRow(uint8_t* row, __m256i wide) {
  // The pack works within 128-bit halves and leaves the quadwords as low, low, high, high. 0xD8
  // reorders them to low, high, low, high, so the lower 16 bytes are the row in order.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(wide, wide), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(packed));
}

/// All ones where |a - b| < limit.
inline __m256i closer(__m256i a, __m256i b, __m256i limit) {
  return _mm256_cmpgt_epi16(limit, _mm256_abs_epi16(_mm256_sub_epi16(a, b)));
}

inline __m256i clip3(__m256i low, __m256i high, __m256i value) {
  return _mm256_min_epi16(_mm256_max_epi16(value, low), high);
}

/// Four copies of each group's value, one per column.
inline __m256i perGroup(int first, int second, int third, int fourth) {
  const __m128i values =
      _mm_setr_epi16(static_cast<int16_t>(first), static_cast<int16_t>(first), static_cast<int16_t>(second),
                     static_cast<int16_t>(second), static_cast<int16_t>(third), static_cast<int16_t>(third),
                     static_cast<int16_t>(fourth), static_cast<int16_t>(fourth));
  return _mm256_setr_m128i(_mm_unpacklo_epi32(values, values), _mm_unpackhi_epi32(values, values));
}

/// The four changed lines of an edge below strength 4 (clause 8.7.2.3), each lane one line across the edge, with the
/// unfiltered values where nothing changes. False where no line changes.
struct ChangedLines {
  __m256i p1, p0, q0, q1;
};

inline bool filterLines(__m256i p2, __m256i p1, __m256i p0, __m256i q0v, __m256i q1, __m256i q2,
                        const uint8_t (&strengths)[4], const int (&tc0)[4], int alpha, int beta, ChangedLines& out) {
  const __m256i alphas = _mm256_set1_epi16(static_cast<int16_t>(alpha));
  const __m256i betas = _mm256_set1_epi16(static_cast<int16_t>(beta));
  const __m256i zero = _mm256_setzero_si256();

  // Only zero is excluded, so a group of strength 4 would get this filter too and must not be
  // passed in.
  const __m256i coded = _mm256_cmpgt_epi16(perGroup(strengths[0], strengths[1], strengths[2], strengths[3]), zero);
  const __m256i filtered = _mm256_and_si256(_mm256_and_si256(coded, closer(p0, q0v, alphas)),
                                            _mm256_and_si256(closer(p1, p0, betas), closer(q1, q0v, betas)));
  if (_mm256_testz_si256(filtered, filtered)) {
    return false;
  }
  const __m256i ap = closer(p2, p0, betas);
  const __m256i aq = closer(q2, q0v, betas);
  const __m256i tc0s = perGroup(tc0[0], tc0[1], tc0[2], tc0[3]);
  // The masks are -1 where set: subtracting them counts them.
  const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0s, ap), aq);
  // With p1, p0, q0, q1 = 58, 60, 70, 72 this gives (40 - 14 + 4) >> 3 = 3. For tC0 = 1 and both
  // ap and aq set, tc is 3, so p0 becomes 63 and q0 67; with only one of them set, tc is 2 and
  // they become 62 and 68.
  const __m256i raw = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0v, p0), 2), _mm256_sub_epi16(p1, q1)),
                       _mm256_set1_epi16(4)),
      3);
  const __m256i delta = clip3(_mm256_sub_epi16(zero, tc), tc, raw);
  const __m256i average = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0v), _mm256_set1_epi16(1)), 1);
  const __m256i lowTc0 = _mm256_sub_epi16(zero, tc0s);
  // The bound here is tC0 itself, not the widened tc, and `average` uses the unfiltered p0 and q0.
  // With p2 = p1 = 58 and an average of 65, the step (58 + 65 - 116) >> 1 = 3 is cut to 1 for tC0
  // = 1.
  const __m256i newP1 = _mm256_add_epi16(
      p1, clip3(lowTc0, tc0s,
                _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, average), _mm256_slli_epi16(p1, 1)), 1)));
  const __m256i newQ1 = _mm256_add_epi16(
      q1, clip3(lowTc0, tc0s,
                _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, average), _mm256_slli_epi16(q1, 1)), 1)));
  // Packed to bytes, p0 and q0 clip to 0..255 as the clause does; p1 and q1 stay within it.
  out.p1 = _mm256_blendv_epi8(p1, newP1, _mm256_and_si256(filtered, ap));
  out.p0 = _mm256_blendv_epi8(p0, _mm256_add_epi16(p0, delta), filtered);
  out.q0 = _mm256_blendv_epi8(q0v, _mm256_sub_epi16(q0v, delta), filtered);
  out.q1 = _mm256_blendv_epi8(q1, newQ1, _mm256_and_si256(filtered, aq));
  return true;
}

inline __m128i narrow(__m256i wide) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(wide, wide), 0xD8));
}

}  // namespace

// Reads three rows on each side of the edge but changes only the two nearest, so p2 and q2 keep
// their values.
void filterLumaHorizontalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                  const int (&tc0)[4], int alpha, int beta) {
  ChangedLines lines;
  if (!filterLines(loadRow(q0 - 3 * stride), loadRow(q0 - 2 * stride), loadRow(q0 - stride), loadRow(q0),
                   loadRow(q0 + stride), loadRow(q0 + 2 * stride), strengths, tc0, alpha, beta, lines)) {
    return;
  }
  storeRow(q0 - 2 * stride, lines.p1);
  storeRow(q0 - stride, lines.p0);
  storeRow(q0, lines.q0);
  storeRow(q0 + stride, lines.q1);
}

void filterLumaVerticalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4], const int (&tc0)[4],
                                int alpha, int beta) {
  __m128i columns[8];
  loadEdgeColumns(q0, stride, columns);
  ChangedLines lines;
  if (!filterLines(_mm256_cvtepu8_epi16(columns[1]), _mm256_cvtepu8_epi16(columns[2]), _mm256_cvtepu8_epi16(columns[3]),
                   _mm256_cvtepu8_epi16(columns[4]), _mm256_cvtepu8_epi16(columns[5]), _mm256_cvtepu8_epi16(columns[6]),
                   strengths, tc0, alpha, beta, lines)) {
    return;
  }
  // Back to rows: the four samples p1, p0, q0, q1 of each.
  const __m128i p1 = narrow(lines.p1);
  const __m128i p0 = narrow(lines.p0);
  const __m128i q0n = narrow(lines.q0);
  const __m128i q1 = narrow(lines.q1);
  const __m128i before[2] = {_mm_unpacklo_epi8(p1, p0), _mm_unpackhi_epi8(p1, p0)};
  const __m128i after[2] = {_mm_unpacklo_epi8(q0n, q1), _mm_unpackhi_epi8(q0n, q1)};
  for (int half = 0; half < 2; ++half) {
    // Interleaving the p1 p0 pairs with the q0 q1 pairs puts one row's four samples into each
    // 32-bit element. `half` 0 covers rows 0 to 7 and `half` 1 rows 8 to 15.
    const __m128i rows[2] = {_mm_unpacklo_epi16(before[half], after[half]),
                             _mm_unpackhi_epi16(before[half], after[half])};
    int32_t values[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), rows[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 4), rows[1]);
    for (int k = 0; k < 8; ++k) {
      // The four bytes start at p1, so the outer samples of the row are not touched.
      __builtin_memcpy(q0 - 2 + (8 * half + k) * stride, &values[k], 4);
    }
  }
}

}  // namespace h264
