#pragma once

#include "encoder/search/phase_split.h"

namespace h264 {

/// The vector twin of splitPhasesPlain. Call only where hasAvx2() holds.
bool splitPhasesAvx2(const int16_t* line, std::ptrdiff_t lineStride, int width, int height, int16_t* phases);

}  // namespace h264
