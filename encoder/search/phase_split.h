#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// Splits `rows` rows of a 2x plane (row r at `line + r * lineStride`) into their even and odd samples: row r of
/// `even` gets samples 0, 2, .., 2 width + 2 (width + 2 of them), row r of `odd` samples 1, 3, .., 2 width + 1
/// (width + 1), both at a row stride of `outStride`. Nothing past sample 2 width + 2 of a row is read. The width is
/// that of a partition: 4, 8 or 16. True where every sample copied lies in 0..255, as the byte-lane SADs need.
using PhaseSplitKernel = bool (*)(const int16_t* line, std::ptrdiff_t lineStride, int rows, int width, int16_t* even,
                                  int16_t* odd, std::ptrdiff_t outStride);

/// The plain form: the oracle of the vector twin.
bool splitPhasesPlain(const int16_t* line, std::ptrdiff_t lineStride, int rows, int width, int16_t* even, int16_t* odd,
                      std::ptrdiff_t outStride);

/// The fastest form this processor runs, chosen once.
PhaseSplitKernel phaseSplitKernel();

}  // namespace h264
