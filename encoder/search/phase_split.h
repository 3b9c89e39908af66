#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The layout of the four phase planes of a split: each of kPhaseRows rows, kPhaseStride samples apart (that of a
/// macroblock buffer, so that the candidates' SADs read phases and target alike), one after the other.
constexpr std::ptrdiff_t kPhaseStride = 24;
constexpr int kPhaseRows = 18;
constexpr std::ptrdiff_t kPhaseSize = kPhaseRows * kPhaseStride;

/// Splits the 2x plane around a block into its four phases. Row r of the 2x plane starts at `line + r * lineStride`
/// (r = 0 .. 2 height + 2). Row j of phase u + 2v (at `phases + (u + 2v) * kPhaseSize`) gets
/// samples u, u + 2, .. of 2x-plane row 2j + v: width + 2 of them for u = 0 and width + 1 for u = 1, in height + 2
/// rows for v = 0 and height + 1 for v = 1. Nothing past sample 2 width + 2 of a row is read. The width is that of a
/// partition: 4, 8 or 16, the height at most 16. True where every sample copied lies in 0..255, as the byte-lane SADs
/// need.
using PhaseSplitKernel = bool (*)(const int16_t* line, std::ptrdiff_t lineStride, int width, int height,
                                  int16_t* phases);

/// The plain form: the oracle of the vector twin.
bool splitPhasesPlain(const int16_t* line, std::ptrdiff_t lineStride, int width, int height, int16_t* phases);

/// The fastest form this processor runs, fitted to one block shape (a refinement picks it once per shape): call it
/// with that width and height only.
PhaseSplitKernel phaseSplitKernel(int width, int height);

}  // namespace h264
