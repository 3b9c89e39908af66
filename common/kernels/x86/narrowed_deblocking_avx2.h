#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// 16-bit twins of the 8-bit edge kernels, for layer pictures whose samples are 8-bit values held in 16 bits. The
/// samples an edge reads are narrowed to bytes, filtered by the 8-bit kernel and widened back, which gives the
/// arithmetic of 16-bit lanes whenever all of them lie in 0..255. Otherwise nothing changes and the result is false:
/// the caller then filters the edge with the plain code. Arguments as for the 8-bit kernels; call only where
/// hasAvx2() holds.
bool filterLumaHorizontalEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                    const int (&tc0)[4], int alpha, int beta);
bool filterLumaVerticalEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                  const int (&tc0)[4], int alpha, int beta);
bool filterLumaHorizontalStrongEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, int alpha, int beta);
bool filterLumaVerticalStrongEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, int alpha, int beta);
bool filterChromaHorizontalEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                      const int (&tc0)[4], int alpha, int beta);
bool filterChromaVerticalEdge16Avx2(int16_t* q0, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                    const int (&tc0)[4], int alpha, int beta);

/// Both chroma planes at once, as the 8-bit pair kernels; false, with neither plane changed, when a sample of either
/// lies outside 0..255.
bool filterChromaHorizontalEdgePair16Avx2(int16_t* cb, int16_t* cr, std::ptrdiff_t stride,
                                          const uint8_t (&strengths)[4], const int (&tc0)[4], int alpha, int beta);
bool filterChromaVerticalEdgePair16Avx2(int16_t* cb, int16_t* cr, std::ptrdiff_t stride, const uint8_t (&strengths)[4],
                                        const int (&tc0)[4], int alpha, int beta);

}  // namespace h264
