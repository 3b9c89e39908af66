#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of filterLumaEdge for a whole horizontal luma edge of 8-bit samples below strength 4: sixteen
/// columns from `q0` (the first row below the edge), four groups of four with their own strength (0 leaves a group
/// alone) and tC0. Call only where hasAvx2() holds.
void filterLumaHorizontalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                  const int (&tc0)[4], int alpha, int beta);

/// The same for a vertical luma edge: sixteen rows from `q0` (the first column right of the edge), four groups of four
/// rows.
void filterLumaVerticalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4], const int (&tc0)[4],
                                int alpha, int beta);

}  // namespace h264
