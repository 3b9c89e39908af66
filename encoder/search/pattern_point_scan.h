#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The test of a list of candidate points of the pattern search on 8-bit copies, in one call: for each point (dx, dy)
/// in list order that lies within the offsets [minDx, maxDx] x [minDy, maxDy], its bits `columnBits[4 dx]` +
/// `rowBits[4 dy]`; a point of at least `bitLimit` bits is left (its rate alone reaches the best cost), any other
/// costs the byte SAD of the target against the block at `area + dy * areaStride + dx`, plus `clippedDistance` and
/// the bits weighed by `factor` (MvBitCostTable::weigh). Only a strictly lower cost replaces `bestCost`, and
/// `bitLimit` then becomes MvBitCostTable::bitsReachingOf of it: the same candidates, in the same order, as one test
/// after the other.
struct PointScan {
  const uint8_t* target = nullptr;  ///< the clipped target, its rows packed at the shape's width
  const uint8_t* area = nullptr;    ///< the 8-bit reference at the candidate of offset (0, 0)
  std::ptrdiff_t areaStride = 0;
  const int32_t* columnBits = nullptr;  ///< readable for every 4 dx of the offsets that may be tested
  const int32_t* rowBits = nullptr;     ///< readable for every 4 dy of the offsets that may be tested
  int minDx = 0;
  int maxDx = 0;
  int minDy = 0;
  int maxDy = 0;
  uint32_t clippedDistance = 0;
  uint32_t factor = 0;
  uint32_t bestCost = UINT32_MAX;  ///< in and out
  uint32_t bitLimit = UINT32_MAX;  ///< in and out
};

/// Lists hold a multiple of kPointGroup points: a list is padded with kPointPadding, which no window holds.
constexpr int kPointGroup = 8;
constexpr int32_t kPointPadding = 1 << 20;

/// Tests the `count` points at `dx`, `dy` (a multiple of kPointGroup); returns the index of the one that holds the
/// best cost at the end, or -1 where none replaced it. One kernel for each partition shape.
using PointScanKernel = int (*)(PointScan& scan, const int32_t* dx, const int32_t* dy, int count);

/// The plain form: the oracle of the vector twin. Null for a shape that is no partition shape.
PointScanKernel plainPointScanKernel(int width, int height);
/// The fastest form this processor runs, chosen once.
PointScanKernel pointScanKernel(int width, int height);

}  // namespace h264
