#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of filterChromaEdge for a whole horizontal chroma edge of 8-bit samples: eight columns from `q0` (the
/// first row below the edge), four groups of two with their own strength (0 leaves a group alone, 4 is the strong
/// filter) and tC0. Call only where hasAvx2() holds.
void filterChromaHorizontalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                    const int (&tc0)[4], int alpha, int beta);

/// The same for a vertical chroma edge: eight rows from `q0` (the first column right of the edge), four groups of two
/// rows.
void filterChromaVerticalEdgeAvx2(uint8_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                  const int (&tc0)[4], int alpha, int beta);

/// Both chroma planes at once, for a macroblock whose Cb and Cr edges share their thresholds (equal chroma QP
/// offsets): the edge at `cb` and the one at the same place of `cr`, each filtered as the one-plane kernel filters it.
void filterChromaHorizontalEdgePairAvx2(uint8_t* cb, uint8_t* cr, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                        const int (&tc0)[4], int alpha, int beta);
void filterChromaVerticalEdgePairAvx2(uint8_t* cb, uint8_t* cr, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                      const int (&tc0)[4], int alpha, int beta);

}  // namespace h264
