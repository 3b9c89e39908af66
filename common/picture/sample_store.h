#pragma once

#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

/// out[x] = in[x] clamped to 0..255, for `count` samples: a 16-bit picture line to an 8-bit one.
void narrowToBytes(uint8_t* out, const int16_t* in, int count);
void narrowToBytesPlain(uint8_t* out, const int16_t* in, int count);

/// `size` lines of `size` samples (8 or 16): target = Clip(prediction + residual) to 0..255, the sum first wrapped to
/// 16 bits (as an MbBuffer16 add and clip would leave it).
void storeClippedSum(Plane<int16_t> target, Plane<const int16_t> prediction, Plane<const int16_t> residual, int size);
void storeClippedSumPlain(Plane<int16_t> target, Plane<const int16_t> prediction, Plane<const int16_t> residual,
                          int size);

/// Bit n set where luma 4x4 block n (raster order) of the 16x16 area at `luma` holds a non-zero sample.
uint32_t nonZeroBlockMap(Plane<const int16_t> luma);
uint32_t nonZeroBlockMapPlain(Plane<const int16_t> luma);

}  // namespace h264
