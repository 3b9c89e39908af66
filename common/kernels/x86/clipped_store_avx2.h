#pragma once

#include <cstdint>

namespace h264 {

/// The AVX2 twin of resampling::storeClipped: `count` values clipped to [low, high], which lie within the 16-bit
/// range. Call only where hasAvx2() holds.
void storeClippedAvx2(int16_t* out, const int* values, int count, int low, int high);

}  // namespace h264
