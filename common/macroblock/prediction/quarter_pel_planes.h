#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

class SubPelInterpolator;

// The quarter-sample planes of a motion search: for a block of at most 16x16 samples and a search centre at a
// half-sample position, the predictions at the eight quarter-sample offsets around the centre, so that a refinement
// compares them without interpolating per candidate.
//
// `dst` holds nine planes of 16 x 16 samples (row stride 16, plane s at dst + 256 s); the prediction at quarter offset
// (dx, dy) goes to plane (dy + 1) * 3 + dx + 1, and plane 4, the centre, is not written. `centre` points at the centre
// in a 2x half-sample plane of stride `stride`, whose sample (2X + u, 2Y + v) holds the full (u = v = 0), horizontal
// half (1, 0), vertical half (0, 1) or centre half (1, 1) value of full-sample position (X, Y). `type` is u + 2v of
// the centre. Every value equals the luma block prediction of the same vector with the same filter.

inline constexpr int kQuarterPelPlaneSize = 256;
inline constexpr int kQuarterPelPlaneStride = 16;

/// The quarter rule of H.264 8.4.2.2.1 on a plane of standard (clipped) half-sample values.
template <typename Sample>
void buildQuarterPelPlanes(int16_t* dst, const Sample* centre, std::ptrdiff_t stride, int width, int height, int type);

/// The 4-tap filter of 4tap_motion_compensation_y, computed from the full samples (the even positions of the 2x
/// plane); clipped to 0..255 when `clip` is set.
void buildQuarterPelPlanes4Tap16(int16_t* dst, const int16_t* centre, std::ptrdiff_t stride, int width, int height,
                                 int type, bool clip);

/// The reduced-complexity filter of rdco_motion_compensation_y, likewise from the full samples.
void buildQuarterPelPlanesRcdo16(int16_t* dst, const int16_t* centre, std::ptrdiff_t stride, int width, int height,
                                 int type, bool clip);

/// The builder that the interpolator's luma tool switches select: 4-tap, else reduced complexity, else standard.
void buildQuarterPelPlanes16(const SubPelInterpolator& interpolator, int16_t* dst, const int16_t* centre,
                             std::ptrdiff_t stride, int width, int height, int type);

}  // namespace h264
