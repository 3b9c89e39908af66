#include "encoder/search/x86/candidate_sads_avx2.h"

#include <immintrin.h>

namespace h264 {
namespace {

/// Eight samples as 32-bit lanes, so that no sum or difference of 16-bit samples wraps; four-sample rows take two
/// rows at once.
template <int Width>
[[gnu::always_inline]] inline __m256i loadEight(const int16_t* row) {
  if constexpr (Width == 4) {
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + kCandidateStride));
    return _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(upper, lower));
  } else {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
  }
}

[[gnu::always_inline]] inline uint32_t total(__m256i lanes) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

/// The totals of eight sets of lanes at once: pairwise adds leave each half holding four sets' partial totals, and
/// the two halves add up. The 32-bit adds wrap as the plain kernel's unsigned sums do.
[[gnu::always_inline]] inline void storeTotals(const __m256i* lanes, uint32_t* out) {
  const __m256i first = _mm256_hadd_epi32(_mm256_hadd_epi32(lanes[0], lanes[1]), _mm256_hadd_epi32(lanes[2], lanes[3]));
  const __m256i second =
      _mm256_hadd_epi32(_mm256_hadd_epi32(lanes[4], lanes[5]), _mm256_hadd_epi32(lanes[6], lanes[7]));
  const __m256i totals =
      _mm256_add_epi32(_mm256_permute2x128_si256(first, second, 0x20), _mm256_permute2x128_si256(first, second, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), totals);
}

/// Every candidate's lanes are summed beside the others', the target loaded once per group of eight samples.
template <int Count, bool Averaged, int Width>
[[gnu::always_inline]] inline void sads(const int16_t* target, const int16_t* const* first,
                                        const int16_t* const* second, int height, uint32_t* out) {
  static_assert(Count == 8 || Count == 9);
  constexpr int kRowsPerStep = Width == 4 ? 2 : 1;
  __m256i sums[Count];
  for (int c = 0; c < Count; ++c) {
    sums[c] = _mm256_setzero_si256();
  }
  for (int y = 0; y < height; y += kRowsPerStep) {
    for (int x = 0; x < Width; x += 8) {
      const std::ptrdiff_t i = y * kCandidateStride + x;
      const __m256i t = loadEight<Width>(target + i);
      for (int c = 0; c < Count; ++c) {
        __m256i p = loadEight<Width>(first[c] + i);
        if constexpr (Averaged) {
          p = _mm256_srai_epi32(
              _mm256_add_epi32(_mm256_add_epi32(p, loadEight<Width>(second[c] + i)), _mm256_set1_epi32(1)), 1);
        }
        sums[c] = _mm256_add_epi32(sums[c], _mm256_abs_epi32(_mm256_sub_epi32(t, p)));
      }
    }
  }
  storeTotals(sums, out);
  if constexpr (Count == 9) {
    out[8] = total(sums[8]);
  }
}

template <int Count, bool Averaged>
void sadsOfWidth(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int width,
                 int height, uint32_t* out) {
  switch (width) {
    case 4:
      sads<Count, Averaged, 4>(target, first, second, height, out);
      break;
    case 8:
      sads<Count, Averaged, 8>(target, first, second, height, out);
      break;
    default:
      sads<Count, Averaged, 16>(target, first, second, height, out);
      break;
  }
}

}  // namespace

void candidateSadsAvx2(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                       int width, int height, uint32_t* out) {
  if (second == nullptr && count == 9) {
    sadsOfWidth<9, false>(target, first, second, width, height, out);
  } else if (second != nullptr && count == 8) {
    sadsOfWidth<8, true>(target, first, second, width, height, out);
  } else {
    candidateSadsPlain(target, first, second, count, width, height, out);
  }
}

}  // namespace h264
