#pragma once

#include <cstdint>

#include "common/macroblock/transform/transform_tables.h"

namespace h264 {

/// A 4x4 block's levels from raster order into zig-zag or field scan order, the mask of the non-zero ones (bit k for
/// scan position k) and, in `large`, that of the levels above 1 in magnitude: what a CAVLC residual block is written
/// and measured from. Both scans begin at raster position 0.
inline uint32_t scanLevels4x4Plain(const int16_t* raster, bool field, int16_t* scanned, uint32_t& large) {
  const uint8_t* scan = field ? kFieldScan4x4.data() : kZigZag4x4.data();
  uint32_t mask = 0;
  large = 0;
  for (int k = 0; k < 16; ++k) {
    scanned[k] = raster[scan[k]];
    mask |= static_cast<uint32_t>(scanned[k] != 0) << k;
    large |= static_cast<uint32_t>(static_cast<unsigned>(scanned[k] + 1) > 2u) << k;
  }
  return mask;
}

/// The mask of the non-zero levels of an 8x8 block in raster order (bit i for position i).
inline uint64_t levelMask8x8Plain(const int16_t* raster) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    mask |= static_cast<uint64_t>(raster[i] != 0) << i;
  }
  return mask;
}

}  // namespace h264
