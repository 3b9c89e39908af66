#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of 8-bit luma interpolation (H.264 8.4.2.2.1) at a fractional position for blocks 16 or 8 wide: the
/// same 6-tap sums, clipping and rounded averages, read from the same samples. Call only where hasAvx2() holds and
/// (xFrac, yFrac) is not (0, 0).
void interpolateLuma8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* ref, std::ptrdiff_t refStride,
                          int xFrac, int yFrac, int width, int height);

}  // namespace h264
