#pragma once

#include <algorithm>
#include <cstring>

#include "common/base/plane.h"

namespace h264 {

/// Whole-plane sample loops of the picture classes: plain loops over lines, over any sample type.

template <typename Sample>
void copyPlane(Plane<Sample> target, SourcePlane<Sample> source, int width, int height) {
  for (int y = 0; y < height; ++y) {
    std::memcpy(target.row(y), source.row(y), static_cast<std::size_t>(width) * sizeof(Sample));
  }
}

template <typename Sample>
void fillPlane(Plane<Sample> target, Sample value, int width, int height) {
  for (int y = 0; y < height; ++y) {
    std::fill_n(target.row(y), width, value);
  }
}

/// Lines `width + 2 * marginX` wide from `marginX` left of the picture.
template <typename Sample>
void copyLine(Sample* target, const Sample* source, int width, int marginX) {
  std::memcpy(target - marginX, source - marginX, static_cast<std::size_t>(width + 2 * marginX) * sizeof(Sample));
}

/// The `marginY` lines above and below the picture repeat its first and last lines, margins included.
template <typename Sample>
void padPlaneVertically(Plane<Sample> plane, int width, int height, int marginX, int marginY) {
  for (int y = 0; y < marginY; ++y) {
    copyLine(plane.row(height + y), plane.row(height - 1), width, marginX);
    copyLine(plane.row(-1 - y), plane.row(0), width, marginX);
  }
}

/// Repeats the edge samples of every line `marginX` samples outwards, then the first and last lines `marginY` lines
/// outwards.
template <typename Sample>
void padPlane(Plane<Sample> plane, int width, int height, int marginX, int marginY) {
  for (int y = 0; y < height; ++y) {
    Sample* line = plane.row(y);
    std::fill_n(line - marginX, marginX, line[0]);
    std::fill_n(line + width, marginX, line[width - 1]);
  }
  padPlaneVertically(plane, width, height, marginX, marginY);
}

}  // namespace h264
