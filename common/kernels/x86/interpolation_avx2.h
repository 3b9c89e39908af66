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

/// The rows of a block's Cb and Cr, written and read at the same vector.
template <typename Sample>
struct ChromaPair {
  Sample* dstCb;
  std::ptrdiff_t dstCbStride;
  Sample* dstCr;
  std::ptrdiff_t dstCrStride;
  const Sample* refCb;
  std::ptrdiff_t refCbStride;
  const Sample* refCr;
  std::ptrdiff_t refCrStride;
};

/// Both chroma planes of a block 8, 4 or 2 wide and up to 16 high in one pass, the same samples as the one-plane
/// kernels on each. The 16-bit one is false, with nothing written, when a sample it reads lies outside 0..255. With
/// `average` each result r becomes (dst + r + 1) >> 1 of the sample already in dst (any 16-bit value).
void interpolateChromaPair8Avx2(const ChromaPair<uint8_t>& pair, int xFrac, int yFrac, int width, int height,
                                bool average = false);
bool interpolateChromaPair16Avx2(const ChromaPair<int16_t>& pair, int xFrac, int yFrac, int width, int height,
                                 bool average = false);

}  // namespace h264
