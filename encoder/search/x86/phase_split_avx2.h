#pragma once

#include "encoder/search/phase_split.h"

namespace h264 {

/// The vector twin of splitPhasesPlain. Call only where hasAvx2() holds.
bool splitPhasesAvx2(const int16_t* line, std::ptrdiff_t lineStride, int width, int height, int16_t* phases);

/// The same fitted to one block shape, with no choice of shape left per call: call it with that width and height
/// only. splitPhasesAvx2 calls through it.
PhaseSplitKernel splitPhasesAvx2For(int width, int height);

}  // namespace h264
