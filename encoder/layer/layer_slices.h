#pragma once

#include <vector>

namespace h264 {

struct LayerConfig;
class SliceGroupMap;

/// One slice of a layer picture: its first and last macroblock address; the slice takes the macroblocks of the
/// first one's slice group between them.
struct SliceRange {
  unsigned first = 0;
  unsigned last = 0;
};

/// The slices of a layer picture, in coding order: one per rectangle of the interactive-ROI division when the layer
/// has one, else one per slice group that holds macroblocks (an empty group gets none; the groups after it do).
/// Estimation, coding and the motion-information file all walk these.
std::vector<SliceRange> layerSlices(const LayerConfig& layer, const SliceGroupMap& map);

}  // namespace h264
