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

/// Rows as unsigned bytes, so that _mm_sad_epu8 sums eight differences per lane at once. Where every sample lies in
/// 0..255 the sums are exact: the saturating pack keeps each sample, the rounded average of two such samples is
/// (a + b + 1) >> 1, and each absolute difference is that of the 16-bit samples. A step's raw samples are ORed into
/// `seen`, whose high bytes stay clear only where all of them lie in 0..255; otherwise the 32-bit lanes measure.
template <int Width>
struct ByteRows;

/// Two rows of sixteen per step: the pack interleaves the rows' halves, the same for target and candidates.
template <>
struct ByteRows<16> {
  static constexpr int kRows = 2;
  using Lanes = __m256i;
  [[gnu::always_inline]] static __m256i rows(const int16_t* row, __m256i& a, __m256i& b) {
    a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + kCandidateStride));
    return _mm256_or_si256(a, b);
  }
  [[gnu::always_inline]] static __m256i pack(__m256i a, __m256i b) { return _mm256_packus_epi16(a, b); }
  [[gnu::always_inline]] static __m256i average(__m256i a, __m256i b) { return _mm256_avg_epu16(a, b); }
  [[gnu::always_inline]] static __m256i sad(__m256i t, __m256i p) { return _mm256_sad_epu8(t, p); }
  [[gnu::always_inline]] static __m256i add(__m256i s, __m256i d) { return _mm256_add_epi32(s, d); }
  [[gnu::always_inline]] static __m256i zero() { return _mm256_setzero_si256(); }
  [[gnu::always_inline]] static __m256i either(__m256i s, __m256i r) { return _mm256_or_si256(s, r); }
  [[gnu::always_inline]] static bool inBytes(__m256i seen) {
    return _mm256_testz_si256(seen, _mm256_set1_epi16(static_cast<int16_t>(0xff00))) != 0;
  }
};

/// Four rows of eight per step: rows 0 and 2 in one register, 1 and 3 in the other.
template <>
struct ByteRows<8> : ByteRows<16> {
  static constexpr int kRows = 4;
  [[gnu::always_inline]] static __m256i rows(const int16_t* row, __m256i& a, __m256i& b) {
    const auto at = [row](int r) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + r * kCandidateStride));
    };
    a = _mm256_inserti128_si256(_mm256_castsi128_si256(at(0)), at(2), 1);
    b = _mm256_inserti128_si256(_mm256_castsi128_si256(at(1)), at(3), 1);
    return _mm256_or_si256(a, b);
  }
};

/// Four rows of four per step, in one 128-bit register.
template <>
struct ByteRows<4> {
  static constexpr int kRows = 4;
  using Lanes = __m128i;
  [[gnu::always_inline]] static __m128i rows(const int16_t* row, __m128i& a, __m128i& b) {
    const auto at = [row](int r) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + r * kCandidateStride));
    };
    a = _mm_unpacklo_epi64(at(0), at(1));
    b = _mm_unpacklo_epi64(at(2), at(3));
    return _mm_or_si128(a, b);
  }
  [[gnu::always_inline]] static __m128i pack(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }
  [[gnu::always_inline]] static __m128i average(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }
  [[gnu::always_inline]] static __m128i sad(__m128i t, __m128i p) { return _mm_sad_epu8(t, p); }
  [[gnu::always_inline]] static __m128i add(__m128i s, __m128i d) { return _mm_add_epi32(s, d); }
  [[gnu::always_inline]] static __m128i zero() { return _mm_setzero_si128(); }
  [[gnu::always_inline]] static __m128i either(__m128i s, __m128i r) { return _mm_or_si128(s, r); }
  [[gnu::always_inline]] static bool inBytes(__m128i seen) {
    return _mm_testz_si128(seen, _mm_set1_epi16(static_cast<int16_t>(0xff00))) != 0;
  }
};

/// The byte-lane form of sads(); false, with nothing stored, where a sample lies outside 0..255. Unless `Checked`, the
/// caller vouches for the predictions' samples and only the target's are tested. The SAD lanes hold
/// 64-bit sums below 2^32 (at most 256 differences of 255), so their 32-bit halves total as the 32-bit lanes do.
template <int Count, bool Averaged, int Width, bool Checked>
[[gnu::always_inline]] inline bool byteSads(const int16_t* target, const int16_t* const* first,
                                            const int16_t* const* second, int height, uint32_t* out) {
  using Rows = ByteRows<Width>;
  using Lanes = typename Rows::Lanes;
  const int steps = height / Rows::kRows;
  Lanes targets[16 / Rows::kRows];
  Lanes seen = Rows::zero();
  for (int s = 0; s < steps; ++s) {
    Lanes a;
    Lanes b;
    seen = Rows::either(seen, Rows::rows(target + s * Rows::kRows * kCandidateStride, a, b));
    targets[s] = Rows::pack(a, b);
  }
  if (!Rows::inBytes(seen)) {
    return false;
  }
  Lanes sums[Count];
  for (int c = 0; c < Count; ++c) {
    sums[c] = Rows::zero();
  }
  for (int s = 0; s < steps; ++s) {
    const std::ptrdiff_t i = s * Rows::kRows * kCandidateStride;
    for (int c = 0; c < Count; ++c) {
      Lanes a;
      Lanes b;
      const Lanes firstSeen = Rows::rows(first[c] + i, a, b);
      if constexpr (Checked) {
        seen = Rows::either(seen, firstSeen);
      }
      if constexpr (Averaged) {
        Lanes u;
        Lanes v;
        const Lanes secondSeen = Rows::rows(second[c] + i, u, v);
        if constexpr (Checked) {
          seen = Rows::either(seen, secondSeen);
        }
        a = Rows::average(a, u);
        b = Rows::average(b, v);
      }
      sums[c] = Rows::add(sums[c], Rows::sad(targets[s], Rows::pack(a, b)));
    }
  }
  if (Checked && !Rows::inBytes(seen)) {
    return false;
  }
  if constexpr (Width == 4) {
    // Pairwise adds of 128-bit sums: two rounds leave the totals of four candidates side by side.
    for (int c = 0; c < 8; c += 4) {
      const __m128i totals =
          _mm_hadd_epi32(_mm_hadd_epi32(sums[c], sums[c + 1]), _mm_hadd_epi32(sums[c + 2], sums[c + 3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), totals);
    }
    if constexpr (Count == 9) {
      const __m128i last = _mm_add_epi32(sums[8], _mm_unpackhi_epi64(sums[8], sums[8]));
      out[8] = static_cast<uint32_t>(_mm_cvtsi128_si32(last));
    }
  } else {
    storeTotals(sums, out);
    if constexpr (Count == 9) {
      out[8] = total(sums[8]);
    }
  }
  return true;
}

template <int Count, bool Averaged, bool Checked>
void sadsOfWidth(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int width,
                 int height, uint32_t* out) {
  switch (width) {
    case 4:
      if (!byteSads<Count, Averaged, 4, Checked>(target, first, second, height, out)) {
        sads<Count, Averaged, 4>(target, first, second, height, out);
      }
      break;
    case 8:
      if (!byteSads<Count, Averaged, 8, Checked>(target, first, second, height, out)) {
        sads<Count, Averaged, 8>(target, first, second, height, out);
      }
      break;
    default:
      if (!byteSads<Count, Averaged, 16, Checked>(target, first, second, height, out)) {
        sads<Count, Averaged, 16>(target, first, second, height, out);
      }
      break;
  }
}

}  // namespace

void candidateSadsAvx2(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                       int width, int height, uint32_t* out) {
  if (second == nullptr && count == 9) {
    sadsOfWidth<9, false, true>(target, first, second, width, height, out);
  } else if (second != nullptr && count == 8) {
    sadsOfWidth<8, true, true>(target, first, second, width, height, out);
  } else {
    candidateSadsPlain(target, first, second, count, width, height, out);
  }
}

void candidateByteSadsAvx2(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                           int width, int height, uint32_t* out) {
  if (second == nullptr && count == 9) {
    sadsOfWidth<9, false, false>(target, first, second, width, height, out);
  } else if (second != nullptr && count == 8) {
    sadsOfWidth<8, true, false>(target, first, second, width, height, out);
  } else {
    candidateSadsPlain(target, first, second, count, width, height, out);
  }
}

}  // namespace h264
