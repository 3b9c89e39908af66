#pragma once

#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

/// The 2x half-sample plane of a luma plane: output (2X+u, 2Y+v) holds the full sample (u = v = 0), the horizontal
/// half (1, 0), the vertical half (0, 1) and the centre (1, 1) of full-sample position (X, Y). `src` and `dst` are
/// positioned at sample (0, 0); the plane covers `extend` samples beyond each edge of a width x height picture, and
/// the source must be padded by extend + 3. Standard H.264 values, clipped.
enum class HalfSampleFilter : uint8_t { Standard, FourTap, Reduced };
template <typename Sample>
void buildHalfSamplePlane(Plane<Sample> dst, SourcePlane<Sample> src, int width, int height, int extend,
                          HalfSampleFilter filter);

}  // namespace h264
