#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of 8-bit bi-predictive weighting (8-301) for widths that are a multiple of 4: `dst` becomes
/// Clip1(((dst * w0 + other * w1 + 2^d) >> (d + 1)) + offset). Call only where hasAvx2() holds.
void weightBlockBi8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* other, std::ptrdiff_t otherStride,
                        int width, int height, int weight0, int weight1, int log2Denom, int offset);

/// The AVX2 twin of 8-bit explicit single-list weighting for widths that are a multiple of 4: `dst` becomes
/// Clip1((dst * weight + rounding) >> log2Denom), rounding holding the offset (see weightBlock). Both factors must fit
/// 16 bits. Call only where hasAvx2() holds.
void weightBlock8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, int width, int height, int weight, int rounding,
                      int log2Denom);

/// The AVX2 twins of the default bi-prediction averageBlock for widths that are a multiple of 4: `dst` becomes
/// (dst + other + 1) >> 1, the 16-bit one for every 16-bit sample. Call only where hasAvx2() holds.
void averageBlock8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* other, std::ptrdiff_t otherStride,
                       int width, int height);
void averageBlock16Avx2(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* other, std::ptrdiff_t otherStride,
                        int width, int height);

/// The AVX2 twin of the encoder's inverse of the default bi-prediction for widths 16, 8 or 4: `dst` becomes
/// min(max(2 target - other, 0), 255), each difference taken in 16 bits. All three blocks share `stride`.
void invertDefaultBiPred16Avx2(int16_t* dst, const int16_t* target, const int16_t* other, std::ptrdiff_t stride,
                               int width, int height);

}  // namespace h264
