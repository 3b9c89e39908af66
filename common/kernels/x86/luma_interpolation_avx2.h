#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of 8-bit luma interpolation (H.264 8.4.2.2.1) at a fractional position for blocks 16, 8 or 4 wide
/// (4 wide: of an even height): the same 6-tap sums, clipping and rounded averages, read from the same samples. Call
/// only where hasAvx2() holds and (xFrac, yFrac) is not (0, 0). With `average` each result r becomes
/// (dst + r + 1) >> 1 of the sample already in dst: the second list of a default bi-prediction.
void interpolateLuma8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* ref, std::ptrdiff_t refStride,
                          int xFrac, int yFrac, int width, int height, bool average = false);

/// The same for a 16-bit picture whose samples lie in 0..255, which then gives the 16-bit kernel's samples. False,
/// with nothing written, when a sample that the filter may read lies outside 0..255.
bool interpolateLuma16Avx2(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* ref, std::ptrdiff_t refStride,
                           int xFrac, int yFrac, int width, int height, bool average = false);

}  // namespace h264
