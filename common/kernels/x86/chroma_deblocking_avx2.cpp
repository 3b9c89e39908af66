#include "common/kernels/x86/chroma_deblocking_avx2.h"

#include <immintrin.h>

namespace h264 {
namespace {

/// All ones where |a - b| < limit.
inline __m256i closer(__m256i a, __m256i b, __m256i limit) {
  return _mm256_cmpgt_epi16(limit, _mm256_abs_epi16(_mm256_sub_epi16(a, b)));
}

/// Two copies of each group's value, one per line: the first edge's eight lines, then the second's.
inline __m256i perGroup(const int (&first)[4], const int (&second)[4]) {
  const auto lines = [](const int(&values)[4]) {
    return _mm_setr_epi16(static_cast<int16_t>(values[0]), static_cast<int16_t>(values[0]),
                          static_cast<int16_t>(values[1]), static_cast<int16_t>(values[1]),
                          static_cast<int16_t>(values[2]), static_cast<int16_t>(values[2]),
                          static_cast<int16_t>(values[3]), static_cast<int16_t>(values[3]));
  };
  return _mm256_setr_m128i(lines(first), lines(second));
}

inline void widenStrengths(const uint8_t (&strengths)[4], int (&out)[4]) {
  for (int group = 0; group < 4; ++group) {
    out[group] = strengths[group];
  }
}

/// Sixteen lines across chroma edges (clause 8.7.2.3 and 8.7.2.4, chroma rules): their new p0 and q0 as bytes, with
/// the old values where nothing changes. A line of strength 0 stays as it is. False where no line changes.
inline bool filterLines(__m256i p1, __m256i p0, __m256i q0v, __m256i q1, __m256i strength, __m256i tc0, int alpha,
                        int beta, __m128i& newP0, __m128i& newQ0) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i betas = _mm256_set1_epi16(static_cast<int16_t>(beta));
  const __m256i filtered =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi16(strength, zero),
                                        closer(p0, q0v, _mm256_set1_epi16(static_cast<int16_t>(alpha)))),
                       _mm256_and_si256(closer(p1, p0, betas), closer(q1, q0v, betas)));
  if (_mm256_testz_si256(filtered, filtered)) {
    return false;
  }
  // Below strength 4: p0 + delta and q0 - delta with delta clipped to tC0 + 1.
  const __m256i tc = _mm256_add_epi16(tc0, _mm256_set1_epi16(1));
  const __m256i raw = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0v, p0), 2), _mm256_sub_epi16(p1, q1)),
                       _mm256_set1_epi16(4)),
      3);
  const __m256i delta = _mm256_min_epi16(_mm256_max_epi16(raw, _mm256_sub_epi16(zero, tc)), tc);
  // Strength 4: (2 * p1 + p0 + q1 + 2) >> 2 and (2 * q1 + q0 + p1 + 2) >> 2.
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i strongP0 =
      _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
  const __m256i strongQ0 = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0v), _mm256_add_epi16(p1, two)), 2);
  const __m256i strong = _mm256_cmpeq_epi16(strength, _mm256_set1_epi16(4));
  const __m256i filteredP0 = _mm256_blendv_epi8(_mm256_add_epi16(p0, delta), strongP0, strong);
  const __m256i filteredQ0 = _mm256_blendv_epi8(_mm256_sub_epi16(q0v, delta), strongQ0, strong);
  // Packed to bytes, the values clip to 0..255 as the clause does.
  const auto narrow = [](__m256i wide) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(wide, wide), 0xD8));
  };
  newP0 = narrow(_mm256_blendv_epi8(p0, filteredP0, filtered));
  newQ0 = narrow(_mm256_blendv_epi8(q0v, filteredQ0, filtered));
  return true;
}

/// Eight lines of two edges as sixteen lanes: `first` in bytes 0..7, `second` in 8..15.
inline __m256i lanes(__m128i first, __m128i second) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(first, second));
}

inline __m128i loadLine(const uint8_t* line) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line));
}

/// A horizontal edge at `first` and, when `second` is not null, one at `second` with strengths `secondStrengths`.
void filterHorizontal(uint8_t* first, uint8_t* second, std::ptrdiff_t stride, const int (&strengths)[4],
                      const int (&tc0)[4], const int (&secondStrengths)[4], const int (&secondTc0)[4], int alpha,
                      int beta) {
  const auto line = [&](int row) {
    return lanes(loadLine(first + row * stride), second ? loadLine(second + row * stride) : _mm_setzero_si128());
  };
  __m128i p0;
  __m128i q0n;
  if (!filterLines(line(-2), line(-1), line(0), line(1), perGroup(strengths, secondStrengths), perGroup(tc0, secondTc0),
                   alpha, beta, p0, q0n)) {
    return;
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first - stride), p0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first), q0n);
  if (second != nullptr) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second - stride), _mm_srli_si128(p0, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second), _mm_srli_si128(q0n, 8));
  }
}

/// The samples p1, p0 (bytes 0..7, 8..15 of `before`) and q0, q1 (of `after`) of eight rows of a vertical edge.
inline void loadColumns(const uint8_t* q0, std::ptrdiff_t stride, __m128i& before, __m128i& after) {
  // Four rows of four samples per vector, inserted straight from memory.
  const auto row = [&](int k) {
    int32_t value;
    __builtin_memcpy(&value, q0 - 2 + k * stride, 4);
    return value;
  };
  const auto fourRows = [&](int first) {
    __m128i rows = _mm_cvtsi32_si128(row(first));
    rows = _mm_insert_epi32(rows, row(first + 1), 1);
    rows = _mm_insert_epi32(rows, row(first + 2), 2);
    return _mm_insert_epi32(rows, row(first + 3), 3);
  };
  const __m128i byColumn = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i top = _mm_shuffle_epi8(fourRows(0), byColumn);
  const __m128i bottom = _mm_shuffle_epi8(fourRows(4), byColumn);
  before = _mm_unpacklo_epi32(top, bottom);
  after = _mm_unpackhi_epi32(top, bottom);
}

/// Back to rows: the samples p0, q0 of each of eight rows, from their pairs in `pairs`.
inline void storeColumns(uint8_t* q0, std::ptrdiff_t stride, __m128i pairs) {
  const auto store = [&](int k, int value) {
    const auto pair = static_cast<uint16_t>(value);
    __builtin_memcpy(q0 - 1 + k * stride, &pair, 2);
  };
  store(0, _mm_extract_epi16(pairs, 0));
  store(1, _mm_extract_epi16(pairs, 1));
  store(2, _mm_extract_epi16(pairs, 2));
  store(3, _mm_extract_epi16(pairs, 3));
  store(4, _mm_extract_epi16(pairs, 4));
  store(5, _mm_extract_epi16(pairs, 5));
  store(6, _mm_extract_epi16(pairs, 6));
  store(7, _mm_extract_epi16(pairs, 7));
}

void filterVertical(uint8_t* first, uint8_t* second, std::ptrdiff_t stride, const int (&strengths)[4],
                    const int (&tc0)[4], const int (&secondStrengths)[4], const int (&secondTc0)[4], int alpha,
                    int beta) {
  __m128i before;
  __m128i after;
  loadColumns(first, stride, before, after);
  __m128i secondBefore = _mm_setzero_si128();
  __m128i secondAfter = _mm_setzero_si128();
  if (second != nullptr) {
    loadColumns(second, stride, secondBefore, secondAfter);
  }
  __m128i p0;
  __m128i q0n;
  if (!filterLines(lanes(before, secondBefore), lanes(_mm_srli_si128(before, 8), _mm_srli_si128(secondBefore, 8)),
                   lanes(after, secondAfter), lanes(_mm_srli_si128(after, 8), _mm_srli_si128(secondAfter, 8)),
                   perGroup(strengths, secondStrengths), perGroup(tc0, secondTc0), alpha, beta, p0, q0n)) {
    return;
  }
  storeColumns(first, stride, _mm_unpacklo_epi8(p0, q0n));
  if (second != nullptr) {
    storeColumns(second, stride, _mm_unpackhi_epi8(p0, q0n));
  }
}

constexpr int kNone[4] = {0, 0, 0, 0};

}  // namespace

void filterChromaHorizontalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                    const int (&tc0)[4], int alpha, int beta) {
  int wide[4];
  widenStrengths(strengths, wide);
  filterHorizontal(q0, nullptr, stride, wide, tc0, kNone, kNone, alpha, beta);
}

void filterChromaVerticalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                  const int (&tc0)[4], int alpha, int beta) {
  int wide[4];
  widenStrengths(strengths, wide);
  filterVertical(q0, nullptr, stride, wide, tc0, kNone, kNone, alpha, beta);
}

void filterChromaHorizontalEdgePairAvx2(uint8_t* cb, uint8_t* cr, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                        const int (&tc0)[4], int alpha, int beta) {
  int wide[4];
  widenStrengths(strengths, wide);
  filterHorizontal(cb, cr, stride, wide, tc0, wide, tc0, alpha, beta);
}

void filterChromaVerticalEdgePairAvx2(uint8_t* cb, uint8_t* cr, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                      const int (&tc0)[4], int alpha, int beta) {
  int wide[4];
  widenStrengths(strengths, wide);
  filterVertical(cb, cr, stride, wide, tc0, wide, tc0, alpha, beta);
}

}  // namespace h264
