#include "encoder/search/x86/window_sad_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "encoder/search/partition_shapes.h"

namespace h264 {
namespace {

/// Four bytes of a row as a 32-bit lane.
[[gnu::always_inline]] inline int fourBytes(const uint8_t* row) {
  int value;
  std::memcpy(&value, row, 4);
  return value;
}

/// A multiple-SAD gives, in each 128-bit lane, the SADs of four target samples (a quarter of the lane's second
/// operand, picked by the immediate) at eight consecutive offsets of the lane's first operand (from byte 0 or 4).
/// The window's candidates go two rows at a time: lane 0 holds candidate row y, lane 1 row y + 1, both against the
/// same target quarter, so one register carries sixteen candidates' SADs in 16-bit lanes (a 16x16 SAD of bytes fits).
/// Each lane's three bits of the immediate: the target quarter (bits 0-1), the reference from byte 0 or 4 (bit 2).
constexpr int kQuarter0 = 0;
constexpr int kQuarter1 = 5 | (5 << 3);
constexpr int kQuarter2 = 2 | (2 << 3);
constexpr int kQuarter3 = 7 | (7 << 3);

/// True where every 16-bit lane of `costs` has reached its lane of `limits` (a saturated subtraction leaves 0).
[[gnu::target("avx2"), gnu::always_inline]] inline bool allReach(__m256i costs, __m256i limits) {
  const __m256i short_ = _mm256_subs_epu16(limits, costs);
  return _mm256_testz_si256(short_, short_) != 0;
}

/// A group's partial costs are held to the limit after every second target row: the SAD only grows with more rows,
/// and a test costs less than the row it may spare.
constexpr int kCheckRows = 2;

/// The SADs of eight consecutive candidate columns of two candidate rows, their top-left samples at `first` (lane 0)
/// and `second` (lane 1); false, the SADs then partial, where every candidate's SAD plus its `rate` has reached
/// `limits` after some of the target's rows.
template <int Width, int Height>
[[gnu::target("avx2"), gnu::always_inline]] inline bool pairSads(const __m256i* rowsOfTarget, const uint8_t* first,
                                                                 const uint8_t* second, std::ptrdiff_t stride,
                                                                 __m256i rate, __m256i limits, __m256i& sum) {
  const auto rowsAt = [](const uint8_t* upper, const uint8_t* lower) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(lower), reinterpret_cast<const __m128i*>(upper));
  };
  sum = _mm256_setzero_si256();
  for (int r = 0; r < Height; ++r, first += stride, second += stride) {
    if (r != 0 && r % kCheckRows == 0 && allReach(_mm256_adds_epu16(sum, rate), limits)) {
      return false;
    }
    const __m256i samples = rowsAt(first, second);
    sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(samples, rowsOfTarget[r], kQuarter0));
    if constexpr (Width >= 8) {
      sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(samples, rowsOfTarget[r], kQuarter1));
    }
    if constexpr (Width == 16) {
      const __m256i right = rowsAt(first + 8, second + 8);
      sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(right, rowsOfTarget[r], kQuarter2));
      sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(right, rowsOfTarget[r], kQuarter3));
    }
  }
  return true;
}

/// (bits x factor) >> 16 in each 32-bit lane, from the 64-bit products cut to 32 bits as the scalar weighing does.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i weigh(__m256i bits, __m256i factor) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(bits, factor), 16);
  const __m256i odd =
      _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(bits, 32), factor), 16), 32);
  return _mm256_blend_epi32(even, odd, 0xaa);
}

/// The rates of one row of the window's candidates as 16-bit lanes saturated at 65535, weighed once for each count
/// of row bits (a window has few: rows as far from the predictor share it), and a spare for counts past the table.
class RowRates {
public:
  static constexpr int kCounts = 64;

  [[gnu::target("avx2")]] RowRates(const uint32_t* columnBits, int columns, uint32_t factor)
      : m_pColumnBits(columnBits), m_iColumns(columns), m_uiFactor(factor), m_cFactors(_mm256_set1_epi64x(factor)) {
    __m256i most = _mm256_setzero_si256();
    __m256i fewest = _mm256_set1_epi32(-1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int x = 0; x < columns; x += 8) {
      const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnBits + x));
      most = _mm256_max_epu32(most, bits);
      const __m256i past =
          _mm256_cmpgt_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(x)), _mm256_set1_epi32(columns - 1));
      fewest = _mm256_min_epu32(fewest, _mm256_or_si256(bits, past));
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(bits, bits), 0x08);
      _mm_store_si128(reinterpret_cast<__m128i*>(m_auiColumnBits + x), _mm256_castsi256_si128(packed));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(m_auiColumnBits + (columns + 7) / 8 * 8), _mm_setzero_si128());
    most = _mm256_max_epu32(most, _mm256_permute2x128_si256(most, most, 1));
    most = _mm256_max_epu32(most, _mm256_shuffle_epi32(most, 0x4e));
    most = _mm256_max_epu32(most, _mm256_shuffle_epi32(most, 0xb1));
    m_uiMostColumnBits = static_cast<uint32_t>(_mm256_cvtsi256_si32(most));
    fewest = _mm256_min_epu32(fewest, _mm256_permute2x128_si256(fewest, fewest, 1));
    fewest = _mm256_min_epu32(fewest, _mm256_shuffle_epi32(fewest, 0x4e));
    fewest = _mm256_min_epu32(fewest, _mm256_shuffle_epi32(fewest, 0xb1));
    m_uiFewestColumnBits = static_cast<uint32_t>(_mm256_cvtsi256_si32(fewest));
  }

  uint32_t mostColumnBits() const { return m_uiMostColumnBits; }
  uint32_t fewestColumnBits() const { return m_uiFewestColumnBits; }
  /// The columns' bits as 16-bit lanes (exact where mostColumnBits() is below 65536), 0 past the window's groups.
  const uint16_t* columnBits() const { return m_auiColumnBits; }

  [[gnu::target("avx2")]] const uint16_t* of(uint32_t bits) {
    const uint32_t slot = std::min<uint32_t>(bits, kCounts);
    uint16_t* out = m_aauiRates[slot];
    if (slot < kCounts && (m_uiWeighed >> slot & 1) != 0) {
      return out;
    }
    m_uiWeighed |= slot < kCounts ? uint64_t{1} << slot : 0;
    const uint64_t most = uint64_t{m_uiMostColumnBits} + bits;
    if (most < 65536 && (most * m_uiFactor) >> 16 < 65535) {
      // Every rate of the row fits 16 bits: (b f) >> 16 = b (f >> 16) + (b (f & 65535)) >> 16, both terms exact in
      // 16-bit lanes, sixteen columns at a time (the columns' bits past the window are 0).
      const __m256i rowBits = _mm256_set1_epi16(static_cast<int16_t>(bits));
      const __m256i high = _mm256_set1_epi16(static_cast<int16_t>(m_uiFactor >> 16));
      const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(m_uiFactor & 0xffff));
      for (int x = 0; x < m_iColumns; x += 16) {
        const __m256i total =
            _mm256_add_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(m_auiColumnBits + x)), rowBits);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + x),
                           _mm256_add_epi16(_mm256_mullo_epi16(total, high), _mm256_mulhi_epu16(total, low)));
      }
      return out;
    }
    const __m256i rowBits = _mm256_set1_epi32(static_cast<int>(bits));
    const __m256i saturated = _mm256_set1_epi32(0xffff);
    for (int x = 0; x < m_iColumns; x += 8) {
      const __m256i columnBits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m_pColumnBits + x));
      const __m256i rate = _mm256_min_epu32(weigh(_mm256_add_epi32(columnBits, rowBits), m_cFactors), saturated);
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(rate, rate), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
    }
    return out;
  }

private:
  const uint32_t* m_pColumnBits;
  int m_iColumns;
  uint32_t m_uiFactor;
  uint32_t m_uiMostColumnBits;
  uint32_t m_uiFewestColumnBits;
  __m256i m_cFactors;
  uint64_t m_uiWeighed = 0;
  alignas(32) uint16_t m_auiColumnBits[kWindowSideMax + 16];
  alignas(32) uint16_t m_aauiRates[kCounts + 1][kWindowSideMax];
};

/// The width of the windows of the bi-predictive iterations (a range of 8 around the start), nearly all the windows
/// scanned: their loops are compiled for it.
constexpr int kIterationColumns = 17;

/// The scan of one shape; FixedColumns, where not 0, is the window's width.
template <int Width, int Height, int FixedColumns>
[[gnu::target("avx2")]] WindowBest windowBest(const uint8_t* target, const uint8_t* reference,
                                              std::ptrdiff_t referenceStride, int anyColumns, int rows,
                                              const uint32_t* columnBits, const uint32_t* rowBits, uint32_t factor,
                                              uint32_t limit) {
  const int columns = FixedColumns != 0 ? FixedColumns : anyColumns;
  // Each target row in every quarter a multiple-SAD picks from, in both lanes.
  __m256i rowsOfTarget[16];
  for (int r = 0; r < Height; ++r) {
    const uint8_t* row = target + r * kWindowTargetStride;
    if constexpr (Width == 4) {
      rowsOfTarget[r] = _mm256_set1_epi32(fourBytes(row));
    } else if constexpr (Width == 8) {
      int64_t eight;
      std::memcpy(&eight, row, 8);
      rowsOfTarget[r] = _mm256_set1_epi64x(eight);
    } else {
      rowsOfTarget[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    }
  }
  // Each 16-bit lane keeps the least cost of its candidates (saturated at 65535) and the first position
  // (row x 64 + column) where it was met: each lane meets its candidates in raster order and only a strictly lower
  // cost replaces its own, so the least over the lanes, at the lowest position among equal ones, is the first in
  // raster order. Candidates past the window cost 65535; a least of 65535 may be saturated, and the plain scan
  // decides (a 16x16 block of bytes in opposite extremes, or a huge factor).
  const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67, 68, 69, 70, 71);
  const __m256i pastWindow =
      _mm256_cmpgt_epi16(_mm256_and_si256(lanes, _mm256_set1_epi16(63)),
                         _mm256_set1_epi16(static_cast<int16_t>(columns - 1 - (columns - 1) / 8 * 8)));
  const __m256i eight = _mm256_set1_epi16(8);
  RowRates rates(columnBits, columns, factor);
  __m256i least = _mm256_set1_epi32(-1);
  __m256i where = _mm256_setzero_si256();
  // Where every rate of the window fits 16 bits, each group weighs its own rates (as RowRates does, sixteen lanes at
  // once) rather than loading them from the rows weighed before.
  uint32_t mostRowBits = 0;
  for (int y = 0; y < rows; ++y) {
    mostRowBits = std::max(mostRowBits, rowBits[y]);
  }
  const uint64_t mostBits = uint64_t{rates.mostColumnBits()} + mostRowBits;
  const bool inlineRates = mostBits < 65536 && (mostBits * factor) >> 16 < 65535;
  const __m256i high = _mm256_set1_epi16(static_cast<int16_t>(factor >> 16));
  const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(factor & 0xffff));
  // A candidate whose cost reaches the limit is passed over: a whole pair of rows by its least rate (where no rate
  // is cut, so that the fewest bits weigh least), a group by its rates, or by its rates plus the SADs of the
  // target's first rows. Costs saturate at 65535, so a limit past it is 65535: passing over saturated costs changes
  // nothing, as a least of 65535 goes to the plain scan. The least of the rows scanned lowers the limit for the rows
  // below: they come later in raster order, so a tie loses too.
  uint32_t laneLimit = std::min<uint32_t>(limit, 65535);
  __m256i limits = _mm256_set1_epi16(static_cast<int16_t>(laneLimit));
  const uint32_t leastColumnBits = rates.fewestColumnBits();
  const auto leastRate = [&](uint32_t bits) {
    return static_cast<uint32_t>((uint64_t{leastColumnBits + bits} * factor) >> 16);
  };
  const auto scan = [&](auto inlined) {
    for (int y = 0; y < rows; y += 2) {
      const bool pair = y + 1 < rows;
      // A last row alone is measured in both lanes: lane 1 repeats lane 0's candidates at later positions, so it
      // neither lowers the least nor wins a tie.
      const uint32_t bitsOfSecond = rowBits[pair ? y + 1 : y];
      if (inlineRates && leastRate(std::min(rowBits[y], bitsOfSecond)) >= laneLimit) {
        continue;
      }
      const uint16_t* ratesOfFirst = nullptr;
      const uint16_t* ratesOfSecond = nullptr;
      __m256i bitsOfRows = _mm256_setzero_si256();
      if constexpr (decltype(inlined)::value) {
        bitsOfRows = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(rowBits[y])),
                                       _mm_set1_epi16(static_cast<int16_t>(bitsOfSecond)));
      } else {
        ratesOfFirst = rates.of(rowBits[y]);
        ratesOfSecond = rates.of(bitsOfSecond);
      }
      const uint8_t* first = reference + y * referenceStride;
      const uint8_t* second = pair ? first + referenceStride : first;
      __m256i position = _mm256_add_epi16(lanes, _mm256_set1_epi16(static_cast<int16_t>(y * 64)));
      for (int group = 0; group < columns; group += 8, position = _mm256_add_epi16(position, eight)) {
        __m256i rate;
        if constexpr (decltype(inlined)::value) {
          const __m256i bits = _mm256_add_epi16(_mm256_broadcastsi128_si256(_mm_loadu_si128(
                                                    reinterpret_cast<const __m128i*>(rates.columnBits() + group))),
                                                bitsOfRows);
          rate = _mm256_add_epi16(_mm256_mullo_epi16(bits, high), _mm256_mulhi_epu16(bits, low));
        } else {
          rate = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(ratesOfSecond + group),
                                     reinterpret_cast<const __m128i*>(ratesOfFirst + group));
        }
        // The columns past the window cost 65535 from their rate on, and never hold a group open.
        if (group + 8 > columns) {
          rate = _mm256_or_si256(rate, pastWindow);
        }
        __m256i sads;
        if (allReach(rate, limits) || !pairSads<Width, Height>(rowsOfTarget, first + group, second + group,
                                                               referenceStride, rate, limits, sads)) {
          continue;
        }
        const __m256i cost = _mm256_adds_epu16(sads, rate);
        const __m256i kept = _mm256_min_epu16(least, cost);
        where = _mm256_blendv_epi8(position, where, _mm256_cmpeq_epi16(kept, least));
        least = kept;
      }
      const __m128i leastOfPair =
          _mm_minpos_epu16(_mm_min_epu16(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1)));
      limits = _mm256_min_epu16(limits, _mm256_broadcastw_epi16(leastOfPair));
      laneLimit = std::min(laneLimit, static_cast<uint32_t>(_mm_cvtsi128_si32(leastOfPair)) & 0xffff);
    }
  };
  if (inlineRates) {
    scan(std::true_type{});
  } else {
    scan(std::false_type{});
  }
  // The least cost over the lanes, then the least position among the lanes that hold it.
  const __m128i leastOfHalves = _mm_min_epu16(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
  const uint32_t cost = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(leastOfHalves))) & 0xffff;
  const __m256i holding = _mm256_cmpeq_epi16(least, _mm256_set1_epi16(static_cast<int16_t>(cost)));
  const __m256i candidates = _mm256_or_si256(where, _mm256_xor_si256(holding, _mm256_set1_epi32(-1)));
  const __m128i firstOfHalves =
      _mm_min_epu16(_mm256_castsi256_si128(candidates), _mm256_extracti128_si256(candidates, 1));
  const int position = _mm_cvtsi128_si32(_mm_minpos_epu16(firstOfHalves)) & 0xffff;
  if (cost == 0xffff) {
    return windowBestPlain(target, Width, Height, reference, referenceStride, columns, rows, columnBits, rowBits,
                           factor, limit);
  }
  return {position & 63, position >> 6, cost};
}

/// The byte SAD of one block: 32 target bytes (two rows of 16, four of 8 or eight of 4) against the reference rows
/// gathered into one register at a time.
template <int Width, int Height>
[[gnu::target("avx2")]] uint32_t byteSad(const uint8_t* target, const uint8_t* reference, std::ptrdiff_t stride) {
  constexpr int kRowsPerStep = 32 / Width;
  __m256i sum = _mm256_setzero_si256();
  if constexpr (Width * Height < 32) {
    // 4x4: sixteen bytes.
    const __m128i rows = _mm_setr_epi32(fourBytes(reference), fourBytes(reference + stride),
                                        fourBytes(reference + 2 * stride), fourBytes(reference + 3 * stride));
    const __m128i sad = _mm_sad_epu8(rows, _mm_loadu_si128(reinterpret_cast<const __m128i*>(target)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(sad, _mm_unpackhi_epi64(sad, sad))));
  } else {
    for (int y = 0; y < Height; y += kRowsPerStep, reference += kRowsPerStep * stride) {
      __m256i rows;
      if constexpr (Width == 16) {
        rows = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(reference + stride),
                                   reinterpret_cast<const __m128i*>(reference));
      } else if constexpr (Width == 8) {
        const auto pair = [stride](const uint8_t* row) {
          return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + stride)));
        };
        rows = _mm256_set_m128i(pair(reference + 2 * stride), pair(reference));
      } else {
        rows = _mm256_setr_epi32(fourBytes(reference), fourBytes(reference + stride), fourBytes(reference + 2 * stride),
                                 fourBytes(reference + 3 * stride), fourBytes(reference + 4 * stride),
                                 fourBytes(reference + 5 * stride), fourBytes(reference + 6 * stride),
                                 fourBytes(reference + 7 * stride));
      }
      sum = _mm256_add_epi64(
          sum, _mm256_sad_epu8(rows, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target + y * Width))));
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
  }
}

}  // namespace

[[gnu::target("avx2")]] void rowRatesAvx2(const uint32_t* columnBits, uint32_t rowBits, uint32_t factor, int columns,
                                          uint32_t* rates) {
  const __m256i factors = _mm256_set1_epi64x(factor);
  const __m256i bitsOfRow = _mm256_set1_epi32(static_cast<int>(rowBits));
  int x = 0;
  for (; x + 8 <= columns; x += 8) {
    const __m256i bits =
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnBits + x)), bitsOfRow);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rates + x), weigh(bits, factors));
  }
  for (; x < columns; ++x) {
    rates[x] = static_cast<uint32_t>((uint64_t{columnBits[x] + rowBits} * factor) >> 16);
  }
}

[[gnu::target("avx2")]] void prefixRowAvx2(const int16_t* samples, int columns, const int32_t* above, int32_t* out) {
  out[0] = 0;
  __m256i running = _mm256_setzero_si256();  // the sum of the samples before the group, in every lane
  int x = 0;
  for (; x + 8 <= columns; x += 8) {
    __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + x)));
    // The prefix within each 128-bit lane, then lane 0's total carried into lane 1.
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    v = _mm256_add_epi32(v, _mm256_permute2x128_si256(_mm256_shuffle_epi32(v, 0xff), v, 0x08));
    v = _mm256_add_epi32(v, running);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 1),
                        _mm256_add_epi32(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x + 1))));
    running = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
  }
  uint32_t sum = static_cast<uint32_t>(_mm256_cvtsi256_si32(running));
  for (; x < columns; ++x) {
    sum += static_cast<uint32_t>(samples[x]);
    out[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(above[x + 1]) + sum);
  }
}

namespace {

/// rate + differences in each 32-bit lane, saturating at 2^32 - 1 (the differences below 2^31).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i saturatedSum(__m256i rate, __m256i differences) {
  const __m256i sum = _mm256_add_epi32(rate, differences);
  // The sum wrapped where it fell below the rate.
  const __m256i held = _mm256_cmpeq_epi32(_mm256_min_epu32(sum, rate), rate);
  return _mm256_blendv_epi8(_mm256_set1_epi32(-1), sum, held);
}

/// rowBoundsAvx2 for one half width, in whole groups of eight columns; returns the columns done.
template <int HalfWidth>
[[gnu::target("avx2"), gnu::always_inline]] inline int rowBoundGroups(const int32_t* top, const int32_t* middle,
                                                                      const int32_t* bottom, const int32_t* targetSums,
                                                                      const uint32_t* rates, int columns,
                                                                      uint32_t limit, uint32_t* lower, uint64_t* open) {
  constexpr int kWidth = 2 * HalfWidth;
  const __m256i targets[4] = {_mm256_set1_epi32(targetSums[0]), _mm256_set1_epi32(targetSums[1]),
                              _mm256_set1_epi32(targetSums[2]), _mm256_set1_epi32(targetSums[3])};
  const __m256i whole = _mm256_set1_epi32(targetSums[0] + targetSums[1] + targetSums[2] + targetSums[3]);
  const __m256i sign = _mm256_set1_epi32(INT32_MIN);
  const __m256i limits = _mm256_set1_epi32(static_cast<int>(limit ^ 0x80000000u));
  const auto load = [](const auto* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const auto below = [&](__m256i bound) {
    return static_cast<uint64_t>(static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limits, _mm256_xor_si256(bound, sign))))));
  };
  const auto distance = [](__m256i target, __m256i right, __m256i left) {
    return _mm256_abs_epi32(_mm256_sub_epi32(target, _mm256_sub_epi32(right, left)));
  };
  int x = 0;
  for (; x + 8 <= columns; x += 8) {
    // Most candidates fail on the whole block's sum, which takes four reads of the sums; the quadrants' bound (at
    // least as high) is weighed only for a group with a column that passes.
    const __m256i topLeft = load(top + x);
    const __m256i topRight = load(top + x + kWidth);
    const __m256i bottomLeft = load(bottom + x);
    const __m256i bottomRight = load(bottom + x + kWidth);
    const __m256i rate = load(rates + x);
    const __m256i blockSum =
        _mm256_sub_epi32(_mm256_sub_epi32(bottomRight, bottomLeft), _mm256_sub_epi32(topRight, topLeft));
    if (below(saturatedSum(rate, _mm256_abs_epi32(_mm256_sub_epi32(whole, blockSum)))) == 0) {
      if (x % 64 == 0) {
        open[x / 64] = 0;
      }
      continue;
    }
    const __m256i centreLeft = load(middle + x);
    const __m256i centreMiddle = load(middle + x + HalfWidth);
    const __m256i centreRight = load(middle + x + kWidth);
    const __m256i topMiddle = load(top + x + HalfWidth);
    const __m256i bottomMiddle = load(bottom + x + HalfWidth);
    const __m256i upperLeft = _mm256_sub_epi32(centreLeft, topLeft);
    const __m256i upperMiddle = _mm256_sub_epi32(centreMiddle, topMiddle);
    const __m256i upperRight = _mm256_sub_epi32(centreRight, topRight);
    const __m256i lowerLeft = _mm256_sub_epi32(bottomLeft, centreLeft);
    const __m256i lowerMiddle = _mm256_sub_epi32(bottomMiddle, centreMiddle);
    const __m256i lowerRight = _mm256_sub_epi32(bottomRight, centreRight);
    const __m256i differences = _mm256_add_epi32(
        _mm256_add_epi32(distance(targets[0], upperMiddle, upperLeft), distance(targets[1], upperRight, upperMiddle)),
        _mm256_add_epi32(distance(targets[2], lowerMiddle, lowerLeft), distance(targets[3], lowerRight, lowerMiddle)));
    const __m256i bound = saturatedSum(rate, differences);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower + x), bound);
    // A word's first group sets it, the others add to it.
    const uint64_t bits = below(bound) << (x % 64);
    open[x / 64] = x % 64 == 0 ? bits : open[x / 64] | bits;
  }
  return x;
}

}  // namespace

[[gnu::target("avx2")]] void rowBoundsAvx2(const int32_t* top, const int32_t* middle, const int32_t* bottom,
                                           int halfWidth, const int32_t* targetSums, const uint32_t* rates, int columns,
                                           uint32_t limit, uint32_t* lower, uint64_t* open) {
  int x = 0;
  switch (halfWidth) {
    case 8:
      x = rowBoundGroups<8>(top, middle, bottom, targetSums, rates, columns, limit, lower, open);
      break;
    case 4:
      x = rowBoundGroups<4>(top, middle, bottom, targetSums, rates, columns, limit, lower, open);
      break;
    default:
      x = rowBoundGroups<2>(top, middle, bottom, targetSums, rates, columns, limit, lower, open);
      break;
  }
  // The rest plainly: the sums past the last column may lie past the table.
  if (x < columns && x % 64 == 0) {
    open[x / 64] = 0;
  }
  const auto area = [halfWidth](const int32_t* upper, const int32_t* below, int column) {
    return below[column + halfWidth] - below[column] - upper[column + halfWidth] + upper[column];
  };
  for (; x < columns; ++x) {
    const uint32_t differences = static_cast<uint32_t>(std::abs(targetSums[0] - area(top, middle, x)) +
                                                       std::abs(targetSums[1] - area(top, middle, x + halfWidth)) +
                                                       std::abs(targetSums[2] - area(middle, bottom, x)) +
                                                       std::abs(targetSums[3] - area(middle, bottom, x + halfWidth)));
    const uint32_t sum = rates[x] + differences;
    lower[x] = sum < rates[x] ? ~0u : sum;
    open[x / 64] |= static_cast<uint64_t>(lower[x] < limit) << (x % 64);
  }
}

ByteSadKernel avx2ByteSadKernel(int width, int height) {
  return kernelForShape(width, height, []<int Width, int Height>() -> ByteSadKernel { return byteSad<Width, Height>; });
}

namespace {

template <int FixedColumns>
[[gnu::target("avx2")]] WindowBest windowBestOfShape(const uint8_t* target, int width, int height,
                                                     const uint8_t* reference, std::ptrdiff_t referenceStride,
                                                     int columns, int rows, const uint32_t* columnBits,
                                                     const uint32_t* rowBits, uint32_t factor, uint32_t limit) {
  switch (width * 100 + height) {
    case 1616:
      return windowBest<16, 16, FixedColumns>(target, reference, referenceStride, columns, rows, columnBits, rowBits,
                                              factor, limit);
    case 1608:
      return windowBest<16, 8, FixedColumns>(target, reference, referenceStride, columns, rows, columnBits, rowBits,
                                             factor, limit);
    case 816:
      return windowBest<8, 16, FixedColumns>(target, reference, referenceStride, columns, rows, columnBits, rowBits,
                                             factor, limit);
    case 808:
      return windowBest<8, 8, FixedColumns>(target, reference, referenceStride, columns, rows, columnBits, rowBits,
                                            factor, limit);
    case 804:
      return windowBest<8, 4, FixedColumns>(target, reference, referenceStride, columns, rows, columnBits, rowBits,
                                            factor, limit);
    case 408:
      return windowBest<4, 8, FixedColumns>(target, reference, referenceStride, columns, rows, columnBits, rowBits,
                                            factor, limit);
    default:
      return windowBest<4, 4, FixedColumns>(target, reference, referenceStride, columns, rows, columnBits, rowBits,
                                            factor, limit);
  }
}

}  // namespace

[[gnu::target("avx2")]] WindowBest windowBestAvx2(const uint8_t* target, int width, int height,
                                                  const uint8_t* reference, std::ptrdiff_t referenceStride, int columns,
                                                  int rows, const uint32_t* columnBits, const uint32_t* rowBits,
                                                  uint32_t factor, uint32_t limit) {
  // The shapes of the partitions, each with its loops unrolled, and the iterations' windows with their groups known.
  if (columns == kIterationColumns) {
    return windowBestOfShape<kIterationColumns>(target, width, height, reference, referenceStride, columns, rows,
                                                columnBits, rowBits, factor, limit);
  }
  return windowBestOfShape<0>(target, width, height, reference, referenceStride, columns, rows, columnBits, rowBits,
                              factor, limit);
}

[[gnu::target("avx2")]] bool copyWindowBytesAvx2(const int16_t* samples, std::ptrdiff_t stride, int columns, int rows,
                                                 uint8_t* out, std::ptrdiff_t outStride) {
  if (columns < 16) {
    return copyWindowBytesPlain(samples, stride, columns, rows, out, outStride);
  }
  // Sixteen samples at a time, the last sixteen of a row overlapping the ones before: no read past the row.
  __m256i outside = _mm256_setzero_si256();
  for (int y = 0; y < rows; ++y) {
    const int16_t* line = samples + y * stride;
    uint8_t* o = out + y * outStride;
    for (int x = 0;; x += 16) {
      const int at = x + 16 <= columns ? x : columns - 16;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + at));
      outside = _mm256_or_si256(outside, v);
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at), _mm256_castsi256_si128(packed));
      if (at + 16 >= columns) {
        break;
      }
    }
  }
  // A sample outside 0..255 has a bit of its high byte set, as a 16-bit pattern.
  return _mm256_testz_si256(outside, _mm256_set1_epi16(static_cast<int16_t>(0xff00))) != 0;
}

[[gnu::target("avx2")]] uint32_t clipTargetAvx2(const int16_t* samples, std::ptrdiff_t stride, int width, int height,
                                                uint8_t* out, std::ptrdiff_t outStride) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi16(255);
  __m256i moved = zero;
  int y = 0;
  // Narrow blocks fill the sixteen lanes with two rows of eight or four rows of four.
  const auto clipLanes = [&](__m256i v) {
    const __m256i inside = _mm256_min_epi16(_mm256_max_epi16(v, zero), top);
    const __m256i distance = _mm256_abs_epi16(_mm256_sub_epi16(v, inside));
    moved = _mm256_add_epi32(
        moved, _mm256_add_epi32(_mm256_unpacklo_epi16(distance, zero), _mm256_unpackhi_epi16(distance, zero)));
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(inside, inside), 0x08));
  };
  if (width == 8) {
    for (; y + 2 <= height; y += 2) {
      const int16_t* line = samples + y * stride;
      const __m128i bytes = clipLanes(
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(line + stride), reinterpret_cast<const __m128i*>(line)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * outStride), bytes);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (y + 1) * outStride), _mm_srli_si128(bytes, 8));
    }
  } else if (width == 4) {
    for (; y + 4 <= height; y += 4) {
      const int16_t* line = samples + y * stride;
      int64_t four[4];
      for (int k = 0; k < 4; ++k) {
        std::memcpy(&four[k], line + k * stride, 8);
      }
      const __m128i bytes = clipLanes(_mm256_setr_epi64x(four[0], four[1], four[2], four[3]));
      const int rows[4] = {_mm_cvtsi128_si32(bytes), _mm_extract_epi32(bytes, 1), _mm_extract_epi32(bytes, 2),
                           _mm_extract_epi32(bytes, 3)};
      for (int k = 0; k < 4; ++k) {
        std::memcpy(out + (y + k) * outStride, &rows[k], 4);
      }
    }
  }
  for (; y < height; ++y) {
    const int16_t* line = samples + y * stride;
    // Only the row's own samples are read; the lanes past it stay 0 and move nothing.
    const __m256i v = width == 16  ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line))
                      : width == 8 ? _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)))
                                   : _mm256_zextsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line)));
    const __m256i inside = _mm256_min_epi16(_mm256_max_epi16(v, zero), top);
    // |v - inside| is at most 32768: as an unsigned 16-bit lane it is exact, widened with zeros.
    const __m256i distance = _mm256_abs_epi16(_mm256_sub_epi16(v, inside));
    moved = _mm256_add_epi32(
        moved, _mm256_add_epi32(_mm256_unpacklo_epi16(distance, zero), _mm256_unpackhi_epi16(distance, zero)));
    const __m128i bytes = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(inside, inside), 0x08));
    uint8_t* o = out + y * outStride;
    if (width == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    } else if (width == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
    } else {
      const int four = _mm_cvtsi128_si32(bytes);
      std::memcpy(o, &four, 4);
    }
  }
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(moved), _mm256_extracti128_si256(moved, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

}  // namespace h264
