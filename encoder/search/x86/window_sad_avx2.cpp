#include "encoder/search/x86/window_sad_avx2.h"

#include <immintrin.h>

#include <cstring>

#include "encoder/search/partition_shapes.h"

namespace h264 {
namespace {

/// A multiple-SAD gives, in each 128-bit lane, the SADs of four target samples (a quarter of the lane's second
/// operand, picked by the immediate) at eight consecutive offsets of the lane's first operand (from byte 0 or 4).
/// With the same sixteen reference bytes in both lanes, lane 0 takes the target's quarter 2k at byte 0 and lane 1
/// its quarter 2k + 1 at byte 4: eight candidate columns of eight target samples in one instruction.
constexpr int kQuarters01 = (1 << 5) | (1 << 3);
constexpr int kQuarters23 = 2 | (1 << 5) | (3 << 3);

/// The SADs of eight consecutive candidate columns from `line`, the reference at the first one's top-left sample.
template <int Width, int Height>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i groupSads(const __m256i* rowsOfTarget, const uint8_t* line,
                                                                     std::ptrdiff_t stride) {
  if constexpr (Width == 4) {
    // Two rows at once: lane 0 takes row r of the window and of the target (rowsOfTarget[r / 2]), lane 1 row r + 1.
    __m256i sum = _mm256_setzero_si256();
    for (int r = 0; r < Height; r += 2, line += 2 * stride) {
      const __m256i samples =
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(line + stride), reinterpret_cast<const __m128i*>(line));
      sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(samples, rowsOfTarget[r / 2], 0));
    }
    return _mm_add_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  } else {
    __m256i sum = _mm256_setzero_si256();
    for (int r = 0; r < Height; ++r, line += stride) {
      const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)));
      sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(low, rowsOfTarget[r], kQuarters01));
      if constexpr (Width == 16) {
        const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 8)));
        sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(high, rowsOfTarget[r], kQuarters23));
      }
    }
    return _mm_add_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  }
}

/// (bits x factor) >> 16 in each 32-bit lane, from the 64-bit products cut to 32 bits as the scalar weighing does.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i weigh(__m256i bits, __m256i factor) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(bits, factor), 16);
  const __m256i odd =
      _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(bits, 32), factor), 16), 32);
  return _mm256_blend_epi32(even, odd, 0xaa);
}

template <int Width, int Height>
[[gnu::target("avx2")]] WindowBest windowBest(const uint8_t* target, const uint8_t* reference,
                                              std::ptrdiff_t referenceStride, int columns, int rows,
                                              const uint32_t* columnBits, const uint32_t* rowBits, uint32_t factor) {
  __m256i rowsOfTarget[16];
  for (int r = 0; r < Height; ++r) {
    const uint8_t* row = target + r * kWindowTargetStride;
    if constexpr (Width == 4) {
      if (r % 2 == 0) {
        rowsOfTarget[r / 2] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + kWindowTargetStride),
                                                  reinterpret_cast<const __m128i*>(row));
      }
    } else {
      rowsOfTarget[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    }
  }
  // Each lane keeps the least cost of its columns and the first position (row x 256 + column) where it was met:
  // rows and groups come in raster order and only a strictly lower cost replaces the lane's, so the least over the
  // lanes, at the lowest position among equal ones, is the first in raster order. The columns of the last group past
  // the window cost all ones and never win.
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i sign = _mm256_set1_epi32(INT32_MIN);
  const __m256i factors = _mm256_set1_epi64x(factor);
  const int lastGroup = (columns - 1) / 8 * 8;
  const __m256i pastWindow =
      _mm256_cmpgt_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(lastGroup)), _mm256_set1_epi32(columns - 1));
  __m256i least = _mm256_set1_epi32(-1);
  __m256i where = _mm256_setzero_si256();
  for (int y = 0; y < rows; ++y) {
    const __m256i rowBitsOfY = _mm256_set1_epi32(static_cast<int>(rowBits[y]));
    for (int group = 0; group < columns; group += 8) {
      const __m128i sads =
          groupSads<Width, Height>(rowsOfTarget, reference + y * referenceStride + group, referenceStride);
      const __m256i bits =
          _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnBits + group)), rowBitsOfY);
      __m256i cost = _mm256_add_epi32(_mm256_cvtepu16_epi32(sads), weigh(bits, factors));
      if (group == lastGroup) {
        cost = _mm256_or_si256(cost, pastWindow);
      }
      // Unsigned cost < least, by the signed comparison of both with the sign bit flipped.
      const __m256i lower = _mm256_cmpgt_epi32(_mm256_xor_si256(least, sign), _mm256_xor_si256(cost, sign));
      least = _mm256_blendv_epi8(least, cost, lower);
      where = _mm256_blendv_epi8(where, _mm256_add_epi32(lanes, _mm256_set1_epi32(y * 256 + group)), lower);
    }
  }
  alignas(32) uint32_t leastOf[8];
  alignas(32) int32_t whereOf[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(leastOf), least);
  _mm256_store_si256(reinterpret_cast<__m256i*>(whereOf), where);
  uint32_t cost = leastOf[0];
  int position = whereOf[0];
  for (int k = 1; k < 8; ++k) {
    if (leastOf[k] < cost || (leastOf[k] == cost && whereOf[k] < position)) {
      cost = leastOf[k];
      position = whereOf[k];
    }
  }
  return {position & 255, position >> 8, cost};
}

/// Four bytes of a row as a 32-bit lane.
[[gnu::always_inline]] inline int fourBytes(const uint8_t* row) {
  int value;
  std::memcpy(&value, row, 4);
  return value;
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

[[gnu::target("avx2")]] void rowBoundsAvx2(const int32_t* top, const int32_t* bottom, int width, int32_t targetSum,
                                           const uint32_t* rates, int columns, uint32_t limit, uint32_t* lower,
                                           uint64_t* open) {
  for (int word = 0; word * 64 < columns; ++word) {
    open[word] = 0;
  }
  const __m256i target = _mm256_set1_epi32(targetSum);
  const __m256i sign = _mm256_set1_epi32(INT32_MIN);
  const __m256i limits = _mm256_set1_epi32(static_cast<int>(limit ^ 0x80000000u));
  const auto load = [](const auto* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  int x = 0;
  // Whole groups of eight; the sums past the last column may lie past the table, so the rest goes plainly.
  for (; x + 8 <= columns; x += 8) {
    const __m256i blockSum = _mm256_add_epi32(_mm256_sub_epi32(load(bottom + x + width), load(bottom + x)),
                                              _mm256_sub_epi32(load(top + x), load(top + x + width)));
    const __m256i rate = load(rates + x);
    const __m256i sum = _mm256_add_epi32(rate, _mm256_abs_epi32(_mm256_sub_epi32(target, blockSum)));
    // The sum wrapped where it fell below the rate: max(rate, sum) is the rate and the two differ.
    const __m256i wrapped =
        _mm256_andnot_si256(_mm256_cmpeq_epi32(sum, rate), _mm256_cmpeq_epi32(_mm256_max_epu32(rate, sum), rate));
    const __m256i bound = _mm256_or_si256(sum, wrapped);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower + x), bound);
    const int below =
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limits, _mm256_xor_si256(bound, sign))));
    open[x / 64] |= static_cast<uint64_t>(static_cast<uint32_t>(below)) << (x % 64);
  }
  for (; x < columns; ++x) {
    const int32_t blockSum = bottom[x + width] - bottom[x] - top[x + width] + top[x];
    const int32_t difference = targetSum - blockSum;
    const uint32_t sum = rates[x] + static_cast<uint32_t>(difference < 0 ? -difference : difference);
    lower[x] = sum < rates[x] ? ~0u : sum;
    open[x / 64] |= static_cast<uint64_t>(lower[x] < limit) << (x % 64);
  }
}

ByteSadKernel avx2ByteSadKernel(int width, int height) {
  return kernelForShape(width, height, []<int Width, int Height>() -> ByteSadKernel { return byteSad<Width, Height>; });
}

[[gnu::target("avx2")]] WindowBest windowBestAvx2(const uint8_t* target, int width, int height,
                                                  const uint8_t* reference, std::ptrdiff_t referenceStride, int columns,
                                                  int rows, const uint32_t* columnBits, const uint32_t* rowBits,
                                                  uint32_t factor) {
  // The shapes of the partitions, each with its loops unrolled.
  switch (width * 100 + height) {
    case 1616:
      return windowBest<16, 16>(target, reference, referenceStride, columns, rows, columnBits, rowBits, factor);
    case 1608:
      return windowBest<16, 8>(target, reference, referenceStride, columns, rows, columnBits, rowBits, factor);
    case 816:
      return windowBest<8, 16>(target, reference, referenceStride, columns, rows, columnBits, rowBits, factor);
    case 808:
      return windowBest<8, 8>(target, reference, referenceStride, columns, rows, columnBits, rowBits, factor);
    case 804:
      return windowBest<8, 4>(target, reference, referenceStride, columns, rows, columnBits, rowBits, factor);
    case 408:
      return windowBest<4, 8>(target, reference, referenceStride, columns, rows, columnBits, rowBits, factor);
    default:
      return windowBest<4, 4>(target, reference, referenceStride, columns, rows, columnBits, rowBits, factor);
  }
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
  for (int y = 0; y < height; ++y) {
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
