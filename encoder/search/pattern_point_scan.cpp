/*
 * Tests motion-search candidates by rate first and byte SAD second, with one template instance per
 * partition shape. A scan reads and tightens the best cost and bit limit in the caller's
 * PointScan, so later points, and later calls on the same struct, face the stricter bounds.
 * Callers get a kernel from the table lookup, which picks the AVX2 or plain form.
 */
#include "encoder/search/pattern_point_scan.h"

#include <array>

#include "common/kernels/cpu.h"
#include "encoder/search/mv_bit_cost_table.h"
#include "encoder/search/partition_shapes.h"
#include "encoder/search/window_sad.h"
#include "encoder/search/x86/pattern_point_scan_avx2.h"

namespace h264 {
namespace {

template <int Width, int Height>
int scanPoints(PointScan& scan, const int32_t* dx, const int32_t* dy, int count) {
  int winner = -1;
  for (int k = 0; k < count; ++k) {
    // Must precede the bit lookups, whose tables need be readable only inside the window; padding
    // points drop out here too.
    if (dx[k] < scan.minDx || dx[k] > scan.maxDx || dy[k] < scan.minDy || dy[k] > scan.maxDy) {
      continue;
    }
    // Full-sample offsets become quarter-sample indices: dx = -3 reads columnBits[-12], so the
    // pointer sits inside its table.
    const uint32_t bits = static_cast<uint32_t>(scan.columnBits[4 * dx[k]] + scan.rowBits[4 * dy[k]]);
    if (bits >= scan.bitLimit) {
      continue;
    }
    const uint32_t cost =
        byteSadPlain<Width, Height>(scan.target, scan.area + dy[k] * scan.areaStride + dx[k], scan.areaStride) +
        scan.clippedDistance + MvBitCostTable::weigh(bits, scan.factor);
    if (cost < scan.bestCost) {
      scan.bestCost = cost;
      scan.bitLimit = MvBitCostTable::bitsReachingOf(cost, scan.factor);
      winner = k;
    }
  }
  return winner;
}

}  // namespace

PointScanKernel plainPointScanKernel(int width, int height) {
  return kernelForShape(width, height,
                        []<int Width, int Height>() -> PointScanKernel { return scanPoints<Width, Height>; });
}

PointScanKernel pointScanKernel(int width, int height) {
  // Chosen once for every shape (index: width / 4 x 5 + height / 4): a search asks for its kernel each time.
  static const std::array<PointScanKernel, 25> kernels = [] {
    std::array<PointScanKernel, 25> table{};
    // Doubling skips 12, so those slots stay null.
    for (int w = 4; w <= 16; w *= 2) {
      for (int h = 4; h <= 16; h *= 2) {
#if H264_X86_KERNELS
        table[static_cast<size_t>(w / 4 * 5 + h / 4)] =
            hasAvx2() ? avx2PointScanKernel(w, h) : plainPointScanKernel(w, h);
#else
        table[static_cast<size_t>(w / 4 * 5 + h / 4)] = plainPointScanKernel(w, h);
#endif
      }
    }
    return table;
  }();
  // Bounds the index before the lookup: 8x16 gives 2 * 5 + 4 = 14, and 16x16 the last slot, 24.
  if (width < 0 || height < 0 || width > 16 || height > 16 || (width | height) % 4 != 0) {
    return nullptr;
  }
  return kernels[static_cast<size_t>(width / 4 * 5 + height / 4)];
}

}  // namespace h264
