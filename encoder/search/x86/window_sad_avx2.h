#pragma once

#include "encoder/search/window_sad.h"

namespace h264 {

/// The AVX2 twin of windowSadsPlain. Call only where hasAvx2() holds.
void windowSadsAvx2(const uint8_t* target, int width, int height, const uint8_t* reference,
                    std::ptrdiff_t referenceStride, int columns, int rows, uint16_t* sads, std::ptrdiff_t sadStride);

}  // namespace h264
