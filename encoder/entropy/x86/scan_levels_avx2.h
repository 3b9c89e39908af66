#pragma once

#include <cstdint>

namespace h264 {

/// AVX2 twin of scanLevels4x4Plain (encoder/entropy/scan_levels.h). Call only where hasAvx2() holds.
uint32_t scanLevels4x4Avx2(const int16_t* raster, bool field, int16_t* scanned, uint32_t& large);
/// AVX2 twin of levelMask8x8Plain.
uint64_t levelMask8x8Avx2(const int16_t* raster);

}  // namespace h264
