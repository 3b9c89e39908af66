#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of addSaturated: dst += source over `width` x `height` samples, each sum saturated to 16 bits.
/// Call only where hasAvx2() holds.
void addSaturatedAvx2(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* source, std::ptrdiff_t sourceStride,
                      int width, int height);

}  // namespace h264
