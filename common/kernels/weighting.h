#pragma once

#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

// Weighted sample prediction, H.264 8.4.2.3. Each kernel combines in place: `dst` holds the list-0 (or the only)
// prediction and receives the result.

/// dst = (dst + other + 1) >> 1, the default bi-prediction.
template <typename Sample>
void averageBlock(Plane<Sample> dst, SourcePlane<Sample> other, int width, int height);
/// The same in plain code on every processor; the vector twins are held to it.
template <typename Sample>
void averageBlockPlain(Plane<Sample> dst, SourcePlane<Sample> other, int width, int height);

/// One weight and offset of a list, with the log2 denominator of its component.
struct SampleWeight {
  int weight = 1;
  int offset = 0;
};

/// Explicit single-list weighting (8-270): Clip1(((x * w + 2^(d-1)) >> d) + o), or Clip1(x * w + o) for d = 0.
template <typename Sample>
void weightBlock(Plane<Sample> dst, int width, int height, SampleWeight weight, int log2Denom);
/// The same in plain code on every processor; the vector twin is held to it.
template <typename Sample>
void weightBlockPlain(Plane<Sample> dst, int width, int height, SampleWeight weight, int log2Denom);

/// Explicit or implicit bi-prediction (8-301): Clip1(((x0 * w0 + x1 * w1 + 2^d) >> (d + 1)) + ((o0 + o1 + 1) >> 1)).
template <typename Sample>
void weightBlockBi(Plane<Sample> dst, SourcePlane<Sample> other, int width, int height, SampleWeight weight0,
                   SampleWeight weight1, int log2Denom);

}  // namespace h264
