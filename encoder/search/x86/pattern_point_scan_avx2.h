#pragma once

#include "encoder/search/pattern_point_scan.h"

namespace h264 {

/// The twin of plainPointScanKernel. Call only where hasAvx2() holds.
PointScanKernel avx2PointScanKernel(int width, int height);

}  // namespace h264
