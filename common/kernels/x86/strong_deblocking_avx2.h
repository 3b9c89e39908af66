#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of filterLumaEdge at strength 4 for a whole horizontal luma edge of 8-bit samples: sixteen columns
/// from `q0` (the first row below the edge). Call only where hasAvx2() holds.
void filterLumaHorizontalStrongEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, int alpha, int beta);

/// The same for a vertical luma edge: sixteen rows from `q0` (the first column right of the edge).
void filterLumaVerticalStrongEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, int alpha, int beta);

}  // namespace h264
