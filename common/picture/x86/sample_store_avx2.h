#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twins of the plain sample stores of common/picture/sample_store.h (narrowToBytesPlain,
/// storeClippedSumPlain, nonZeroBlockMapPlain). Call only where hasAvx2() holds.
void narrowToBytesAvx2(uint8_t* out, const int16_t* in, int count);
void storeClippedSumAvx2(int16_t* target, std::ptrdiff_t targetStride, const int16_t* prediction,
                         std::ptrdiff_t predictionStride, const int16_t* residual, std::ptrdiff_t residualStride,
                         int size);
uint32_t nonZeroBlockMapAvx2(const int16_t* luma, std::ptrdiff_t stride);

}  // namespace h264
