#pragma once

#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

/// dst += source over `width` x `height` samples, each sum saturated to the 16-bit range so that an inherited
/// residual cannot wrap.
void addSaturated(Plane<int16_t> dst, Plane<const int16_t> source, int width, int height);
/// The same in plain code on every processor; the vector twin is held to it.
void addSaturatedPlain(Plane<int16_t> dst, Plane<const int16_t> source, int width, int height);

}  // namespace h264
