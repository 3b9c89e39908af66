#pragma once

#include <array>
#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

class MacroblockNeighbourhood;
class PictureBuffer16;
class ReferenceFrameArray;
struct DeblockingParameters;

/// The reduced-complexity deblocking family that replaces the filter of H.264 clause 8.7 in a layer whose sequence
/// parameter set sets rdco_deblocking. It works on segments of eight luma (four chroma) lines, decides each segment by
/// a cheap activity measure over two of its lines, reads at most two samples into the neighbour on the p side of a
/// macroblock edge, bounds every change by one clipping table and filters chroma only around intra macroblocks.
namespace reduced_complexity {

/// The largest change of a sample, by indexA.
int clippingBound(int indexA);
/// A segment is filtered only when its activity lies below this, by indexB.
int activityThreshold(int indexB);

/// One line across an edge, p side before `q0`; `across` is the distance of two samples across the edge.
template <typename Sample>
void filterLumaLine(Sample* q0, std::ptrdiff_t across, int clip, bool macroblockEdge);
template <typename Sample>
void filterChromaLine(Sample* q0, std::ptrdiff_t across, int clip);
/// The activity of one line: macroblock edges look at p1, p0, q0, q1, q2, internal edges at three samples a side.
template <typename Sample>
int lineActivity(const Sample* q0, std::ptrdiff_t across, bool macroblockEdge);

}  // namespace reduced_complexity

/// What the macroblocks of one filter call share.
struct ReducedComplexitySettings {
  const DeblockingParameters* parameters = nullptr;
  std::array<int, 2> chromaQpOffset{};  ///< Cb, Cr.
  /// Control bit 0 of the filter: only edges whose neighbour is intra.
  bool intraNeighboursOnly = false;
  /// Non-zero 4x4 blocks of this residual count as coded (the layer path), at the current macroblock.
  const PictureBuffer16* residualPicture = nullptr;
  /// The motion of the layer step, when it differs from the neighbourhood filtered.
  const MacroblockNeighbourhood* motion = nullptr;
  /// The reference lists of the macroblock's structure (the layer path): they name the pictures that motion is
  /// compared by. Without them the motion records' own entries do.
  bool useLists = false;
  std::array<const ReferenceFrameArray*, 2> lists{};
};

/// Filters one macroblock, `planes` at its top-left sample in the picture of its structure. The caller has skipped
/// macroblocks whose slice disables the filter (idc 1) or that control bit 0 excludes.
template <typename Sample>
void filterMacroblockReducedComplexity(const MacroblockNeighbourhood& neighbourhood,
                                       const ReducedComplexitySettings& settings, const YuvPlanes<Sample>& planes);

}  // namespace h264
