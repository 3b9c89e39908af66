#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of 8-bit chroma interpolation (H.264 8.4.2.2.2) for blocks 8 or 4 wide: the same (S + 32) >> 6 of
/// the four bilinear taps. Call only where hasAvx2() holds.
void interpolateChroma8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* ref, std::ptrdiff_t refStride,
                            int xFrac, int yFrac, int width, int height);

}  // namespace h264
