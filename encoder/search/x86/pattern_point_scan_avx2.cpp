#include "encoder/search/x86/pattern_point_scan_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "encoder/search/mv_bit_cost_table.h"
#include "encoder/search/partition_shapes.h"

namespace h264 {
namespace {

/// The byte SAD of one block at `reference`, 32 target bytes (two rows of 16, four of 8 or eight of 4) a step; the
/// narrow rows are gathered into one register by `rowOffsets` (the row starts 0, stride, 2 stride, ..).
template <int Width, int Height>
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t byteSad(const uint8_t* target, const uint8_t* reference,
                                                                    std::ptrdiff_t stride, __m256i rowOffsets) {
  if constexpr (Width * Height < 32) {
    const __m128i rows =
        _mm_i32gather_epi32(reinterpret_cast<const int*>(reference), _mm256_castsi256_si128(rowOffsets), 1);
    const __m128i sad = _mm_sad_epu8(rows, _mm_loadu_si128(reinterpret_cast<const __m128i*>(target)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(sad, _mm_unpackhi_epi64(sad, sad))));
  } else {
    constexpr int kRowsPerStep = 32 / Width;
    __m256i sum = _mm256_setzero_si256();
    for (int y = 0; y < Height; y += kRowsPerStep, reference += kRowsPerStep * stride) {
      __m256i rows;
      if constexpr (Width == 16) {
        rows = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(reference + stride),
                                   reinterpret_cast<const __m128i*>(reference));
      } else if constexpr (Width == 8) {
        rows = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(reference), _mm256_castsi256_si128(rowOffsets),
                                      1);
      } else {
        rows = _mm256_i32gather_epi32(reinterpret_cast<const int*>(reference), rowOffsets, 1);
      }
      sum = _mm256_add_epi64(
          sum, _mm256_sad_epu8(rows, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target + y * Width))));
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
  }
}

/// The lanes whose bits are below the limit (capped: bits are code lengths, far below 2^31, so the signed compare
/// is exact).
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned belowLimit(__m256i bits, uint32_t bitLimit) {
  const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>(std::min<uint32_t>(bitLimit, INT32_MAX)));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, bits))));
}

/// Eight points at a time: the window test, the bits and the sample offsets of all eight (masked gathers, so that no
/// point outside the window reads the tables), then the SAD of those below the limit, in order. A win lowers the
/// limit, and the rest of the group is held to the new one.
template <int Width, int Height>
[[gnu::target("avx2")]] int scanPoints(PointScan& scan, const int32_t* dx, const int32_t* dy, int count) {
  const __m256i below = _mm256_set1_epi32(scan.minDx - 1);
  const __m256i above = _mm256_set1_epi32(scan.maxDx + 1);
  const __m256i belowRow = _mm256_set1_epi32(scan.minDy - 1);
  const __m256i aboveRow = _mm256_set1_epi32(scan.maxDy + 1);
  const int stride = static_cast<int>(scan.areaStride);
  const __m256i strides = _mm256_set1_epi32(stride);
  const __m256i rowOffsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), strides);
  const __m256i zero = _mm256_setzero_si256();
  int winner = -1;
  for (int first = 0; first < count; first += kPointGroup) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dx + first));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dy + first));
    const __m256i inside =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(x, below), _mm256_cmpgt_epi32(above, x)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(y, belowRow), _mm256_cmpgt_epi32(aboveRow, y)));
    const __m256i bits =
        _mm256_add_epi32(_mm256_mask_i32gather_epi32(zero, scan.columnBits, _mm256_slli_epi32(x, 2), inside, 4),
                         _mm256_mask_i32gather_epi32(zero, scan.rowBits, _mm256_slli_epi32(y, 2), inside, 4));
    unsigned open =
        belowLimit(bits, scan.bitLimit) & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    if (open == 0) {
      continue;
    }
    alignas(32) uint32_t pointBits[kPointGroup];
    alignas(32) int32_t offsets[kPointGroup];
    _mm256_store_si256(reinterpret_cast<__m256i*>(pointBits), bits);
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), _mm256_add_epi32(_mm256_mullo_epi32(y, strides), x));
    while (open != 0) {
      const int k = std::countr_zero(open);
      open &= open - 1;
      const uint32_t rate = scan.clippedDistance + MvBitCostTable::weigh(pointBits[k], scan.factor);
      uint32_t sad;
      if constexpr (Height == 16 || (Width == 16 && Height == 8)) {
        // The SAD only grows with rows: a block whose upper half already reaches the best cost cannot replace it
        // (only a strictly lower cost does), so it is left there.
        constexpr int kHalf = Height / 2;
        const uint8_t* block = scan.area + offsets[k];
        sad = byteSad<Width, kHalf>(scan.target, block, stride, rowOffsets);
        if (uint64_t{sad} + rate >= scan.bestCost) {
          continue;
        }
        sad += byteSad<Width, kHalf>(scan.target + kHalf * Width, block + kHalf * stride, stride, rowOffsets);
      } else {
        sad = byteSad<Width, Height>(scan.target, scan.area + offsets[k], stride, rowOffsets);
      }
      const uint32_t cost = sad + rate;
      if (cost < scan.bestCost) {
        scan.bestCost = cost;
        scan.bitLimit = MvBitCostTable::bitsReachingOf(cost, scan.factor);
        winner = first + k;
        open &= belowLimit(bits, scan.bitLimit);
      }
    }
  }
  return winner;
}

}  // namespace

PointScanKernel avx2PointScanKernel(int width, int height) {
  return kernelForShape(width, height,
                        []<int Width, int Height>() -> PointScanKernel { return scanPoints<Width, Height>; });
}

}  // namespace h264
