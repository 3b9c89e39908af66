#include "encoder/search/x86/candidate_sads_avx2.h"

#include <immintrin.h>

#include <array>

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
  [[gnu::always_inline]] static __m256i averageBytes(__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); }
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
  [[gnu::always_inline]] static __m128i averageBytes(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
  [[gnu::always_inline]] static __m128i sad(__m128i t, __m128i p) { return _mm_sad_epu8(t, p); }
  [[gnu::always_inline]] static __m128i add(__m128i s, __m128i d) { return _mm_add_epi32(s, d); }
  [[gnu::always_inline]] static __m128i zero() { return _mm_setzero_si128(); }
  [[gnu::always_inline]] static __m128i either(__m128i s, __m128i r) { return _mm_or_si128(s, r); }
  [[gnu::always_inline]] static bool inBytes(__m128i seen) {
    return _mm_testz_si128(seen, _mm_set1_epi16(static_cast<int16_t>(0xff00))) != 0;
  }
};

/// The candidates' totals from byte-lane sums: 64-bit SAD lanes hold sums below 2^32 (at most 256 differences of
/// 255), so their 32-bit halves total as the 32-bit lanes do.
template <int Count, int Width, typename Lanes>
[[gnu::always_inline]] inline void storeByteTotals(const Lanes* sums, uint32_t* out) {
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
}

/// Packs `steps` row steps of the target to bytes; false where a sample lies outside 0..255.
template <typename Rows>
[[gnu::always_inline]] inline bool packTarget(const int16_t* target, int steps, typename Rows::Lanes* targets) {
  using Lanes = typename Rows::Lanes;
  Lanes seen = Rows::zero();
  for (int s = 0; s < steps; ++s) {
    Lanes a;
    Lanes b;
    seen = Rows::either(seen, Rows::rows(target + s * Rows::kRows * kCandidateStride, a, b));
    targets[s] = Rows::pack(a, b);
  }
  return Rows::inBytes(seen);
}

/// The byte-lane form of sads() on the packed target; false, with nothing stored, where a prediction sample lies
/// outside 0..255. Unless `Checked`, the caller vouches for the predictions' samples.
template <int Count, bool Averaged, int Width, bool Checked, int Height>
[[gnu::always_inline]] inline bool byteSads(const typename ByteRows<Width>::Lanes* targets, const int16_t* const* first,
                                            const int16_t* const* second, int height, uint32_t* out) {
  using Rows = ByteRows<Width>;
  using Lanes = typename Rows::Lanes;
  const int steps = (Height != 0 ? Height : height) / Rows::kRows;
  Lanes seen = Rows::zero();  // the predictions' samples, when Checked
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
  storeByteTotals<Count, Width>(sums, out);
  return true;
}

/// The quarter-sample step in byte lanes: each neighbourhood block is loaded and packed once per step and shared by
/// the candidates that average it; _mm_avg_epu8 rounds as (a + b + 1) >> 1 does. The corner blocks are read only
/// where a candidate uses them. False, with nothing stored, where a sample lies outside 0..255, as in byteSads().
template <int Width, bool Sides, bool Checked, int Height>
[[gnu::always_inline]] inline bool byteQuarterSads(const typename ByteRows<Width>::Lanes* targets, const int16_t* base,
                                                   const int* offsets, int height, uint32_t* out) {
  using Rows = ByteRows<Width>;
  using Lanes = typename Rows::Lanes;
  constexpr auto kUsed = [] {
    std::array<bool, 9> used{};
    for (int c = 0; c < 8; ++c) {
      used[quarterPair(c, Sides)[0]] = used[quarterPair(c, Sides)[1]] = true;
    }
    return used;
  }();
  const int steps = (Height != 0 ? Height : height) / Rows::kRows;
  Lanes seen = Rows::zero();  // the predictions' samples, when Checked
  const int16_t* blocks[9];
  for (int k = 0; k < 9; ++k) {
    blocks[k] = base + offsets[k];
  }
  Lanes sums[8];
  for (int c = 0; c < 8; ++c) {
    sums[c] = Rows::zero();
  }
  for (int s = 0; s < steps; ++s) {
    const std::ptrdiff_t i = s * Rows::kRows * kCandidateStride;
    Lanes packed[9];
    for (int k = 0; k < 9; ++k) {
      if (kUsed[k]) {
        Lanes a;
        Lanes b;
        const Lanes blockSeen = Rows::rows(blocks[k] + i, a, b);
        if constexpr (Checked) {
          seen = Rows::either(seen, blockSeen);
        }
        packed[k] = Rows::pack(a, b);
      }
    }
    for (int c = 0; c < 8; ++c) {
      const std::array<int, 2> pair = quarterPair(c, Sides);
      const Lanes p = Rows::averageBytes(packed[pair[0]], packed[pair[1]]);
      sums[c] = Rows::add(sums[c], Rows::sad(targets[s], p));
    }
  }
  if (Checked && !Rows::inBytes(seen)) {
    return false;
  }
  storeByteTotals<8, Width>(sums, out);
  return true;
}

/// The block's shape as template arguments: with the rows a constant the steps unroll, and every candidate's sum
/// stays in a register. The arguments go by value: pass pointers, not blocks. Heights other than the partitions' give
/// 0, counted at run time.
template <template <int, int> class Shaped, typename... Args>
[[gnu::always_inline]] inline void byShape(int width, int height, Args... args) {
  switch (width) {
    case 4:
      height == 4 ? Shaped<4, 4>::run(args...) : height == 8 ? Shaped<4, 8>::run(args...) : Shaped<4, 0>::run(args...);
      break;
    case 8:
      height == 4    ? Shaped<8, 4>::run(args...)
      : height == 8  ? Shaped<8, 8>::run(args...)
      : height == 16 ? Shaped<8, 16>::run(args...)
                     : Shaped<8, 0>::run(args...);
      break;
    default:
      height == 8    ? Shaped<16, 8>::run(args...)
      : height == 16 ? Shaped<16, 16>::run(args...)
                     : Shaped<16, 0>::run(args...);
      break;
  }
}

/// The packed target's registers.
template <int Width>
[[gnu::always_inline]] inline const typename ByteRows<Width>::Lanes* packedLanes(const PackedTarget* target) {
  return reinterpret_cast<const typename ByteRows<Width>::Lanes*>(target->bytes.data());
}

/// The 16-bit target: packed here, and measured in byte lanes where target and predictions allow.
template <int Count, bool Averaged>
struct CandidateStep {
  template <int Width, int Height>
  struct Shaped {
    static void run(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int height,
                    uint32_t* out) {
      using Rows = ByteRows<Width>;
      typename Rows::Lanes targets[16 / Rows::kRows];
      if (!packTarget<Rows>(target, (Height != 0 ? Height : height) / Rows::kRows, targets) ||
          !byteSads<Count, Averaged, Width, true, Height>(targets, first, second, height, out)) {
        sads<Count, Averaged, Width>(target, first, second, height, out);
      }
    }
  };
};

/// Vouched-for predictions: the target is packed, in each width's rows-per-register layout, and left for the
/// quarter-sample step; the byte lanes measure wherever it lies in 0..255.
struct ByteCandidateStep {
  template <int Width, int Height>
  struct Shaped {
    static void run(const int16_t* target, PackedTarget* packed, const int16_t* const* first, int height, uint32_t* out,
                    bool* inBytes) {
      using Rows = ByteRows<Width>;
      auto* targets = reinterpret_cast<typename Rows::Lanes*>(packed->bytes.data());
      *inBytes = packTarget<Rows>(target, (Height != 0 ? Height : height) / Rows::kRows, targets) &&
                 byteSads<9, false, Width, false, Height>(targets, first, nullptr, height, out);
    }
  };
};

/// The 32-bit lanes' quarter-sample step, for blocks with samples outside 0..255: out of the way of the byte lanes.
template <int Width>
[[gnu::noinline]] void wideQuarterSads(const int16_t* target, const int16_t* base, const int* offsets, bool sides,
                                       int height, uint32_t* out) {
  const int16_t* first[8];
  const int16_t* second[8];
  for (int c = 0; c < 8; ++c) {
    first[c] = base + offsets[quarterPair(c, sides)[0]];
    second[c] = base + offsets[quarterPair(c, sides)[1]];
  }
  sads<8, true, Width>(target, first, second, height, out);
}

struct QuarterStep {
  template <int Width, int Height>
  struct Shaped {
    static void run(const int16_t* target, const int16_t* base, const int* offsets, bool sides, int height,
                    uint32_t* out) {
      using Rows = ByteRows<Width>;
      typename Rows::Lanes targets[16 / Rows::kRows];
      const bool inBytes = packTarget<Rows>(target, (Height != 0 ? Height : height) / Rows::kRows, targets) &&
                           (sides ? byteQuarterSads<Width, true, true, Height>(targets, base, offsets, height, out)
                                  : byteQuarterSads<Width, false, true, Height>(targets, base, offsets, height, out));
      if (!inBytes) {
        wideQuarterSads<Width>(target, base, offsets, sides, height, out);
      }
    }
  };
};

struct ByteQuarterStep {
  template <int Width, int Height>
  struct Shaped {
    [[gnu::noinline]] static void run(const PackedTarget* target, const int16_t* base, const int* offsets, bool sides,
                                      int height, uint32_t* out) {
      const auto* targets = packedLanes<Width>(target);
      sides ? byteQuarterSads<Width, true, false, Height>(targets, base, offsets, height, out)
            : byteQuarterSads<Width, false, false, Height>(targets, base, offsets, height, out);
    }
  };
};

/// (bits x factor) >> 16 in each 32-bit lane, with 64-bit products: the even lanes multiply in place, the odd ones
/// shifted down and back up, so no product loses its high bits before the shift.
[[gnu::always_inline]] inline __m256i weighLanes(__m256i bits, __m256i factor) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(bits, factor), 16);
  const __m256i odd =
      _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(bits, 32), factor), 16), 32);
  return _mm256_blend_epi32(even, odd, 0xaa);
}

}  // namespace

int chooseCandidateAvx2(const uint32_t* distortion, const int32_t* columnBits, const int32_t* rowBits,
                        const int8_t* columns, const int8_t* rows, uint32_t factor, uint32_t& best) {
  // The tables have seven entries: the masked loads read no eighth.
  const __m256i seven = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
  const __m256i columnTable = _mm256_maskload_epi32(columnBits, seven);
  const __m256i rowTable = _mm256_maskload_epi32(rowBits, seven);
  const __m256i columnIndex = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(columns)));
  const __m256i rowIndex = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows)));
  const __m256i bits = _mm256_add_epi32(_mm256_permutevar8x32_epi32(columnTable, columnIndex),
                                        _mm256_permutevar8x32_epi32(rowTable, rowIndex));
  const __m256i costs = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(distortion)),
                                         weighLanes(bits, _mm256_set1_epi32(static_cast<int32_t>(factor))));
  // In order, the strictly-lower rule keeps the first of the lowest costs, and only if it is below `best`.
  __m128i low = _mm_min_epu32(_mm256_castsi256_si128(costs), _mm256_extracti128_si256(costs, 1));
  low = _mm_min_epu32(low, _mm_shuffle_epi32(low, 0x4e));
  low = _mm_min_epu32(low, _mm_shuffle_epi32(low, 0xb1));
  const auto lowest = static_cast<uint32_t>(_mm_cvtsi128_si32(low));
  if (lowest >= best) {
    return -1;
  }
  const auto equal = static_cast<unsigned>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(costs, _mm256_broadcastd_epi32(low)))));
  best = lowest;
  return __builtin_ctz(equal);
}

void quarterSadsAvx2(const int16_t* target, const int16_t* base, const int* offsets, bool sides, int width, int height,
                     uint32_t* sads) {
  byShape<QuarterStep::Shaped>(width, height, target, base, offsets, sides, height, sads);
}

void quarterByteSadsAvx2(const PackedTarget& target, const int16_t* base, const int* offsets, bool sides, int width,
                         int height, uint32_t* sads) {
  byShape<ByteQuarterStep::Shaped>(width, height, &target, base, offsets, sides, height, sads);
}

void candidateSadsAvx2(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                       int width, int height, uint32_t* out) {
  if (second == nullptr && count == 9) {
    byShape<CandidateStep<9, false>::Shaped>(width, height, target, first, second, height, out);
  } else if (second != nullptr && count == 8) {
    byShape<CandidateStep<8, true>::Shaped>(width, height, target, first, second, height, out);
  } else {
    candidateSadsPlain(target, first, second, count, width, height, out);
  }
}

bool candidateByteSadsAvx2(const int16_t* target, PackedTarget& packed, const int16_t* const* first, int width,
                           int height, uint32_t* out) {
  bool inBytes = false;
  byShape<ByteCandidateStep::Shaped>(width, height, target, &packed, first, height, out, &inBytes);
  return inBytes;
}

}  // namespace h264
