#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of 8-bit chroma interpolation (H.264 8.4.2.2.2) for blocks 8 or 4 wide: the same (S + 32) >> 6 of
/// the four bilinear taps. Call only where hasAvx2() holds.
void interpolateChroma8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* ref, std::ptrdiff_t refStride,
                            int xFrac, int yFrac, int width, int height);

/// The same for a 16-bit picture whose samples lie in 0..255: there the 16-bit kernel's symmetric rounding is the
/// same (S + 32) >> 6. False, with nothing written, when a sample it reads lies outside 0..255.
bool interpolateChroma16Avx2(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* ref, std::ptrdiff_t refStride,
                             int xFrac, int yFrac, int width, int height);

}  // namespace h264
