#include "encoder/layer/layer_slices.h"

#include "common/syntax/slice_group_map.h"
#include "encoder/config/layer_config.h"

namespace h264 {

std::vector<SliceRange> layerSlices(const LayerConfig& layer, const SliceGroupMap& map) {
  std::vector<SliceRange> slices;
  if (layer.iroiEnabled) {
    // The division cuts the columns that the interleaved groups form into rows: each rectangle is a run of its
    // column's group.
    const unsigned count = layer.iroiSliceCountMinus1 + 1;
    for (unsigned s = 0; s < count && s < layer.iroiFirstMb.size() && s < layer.iroiLastMb.size(); ++s) {
      slices.push_back({layer.iroiFirstMb[s], layer.iroiLastMb[s]});
    }
    return slices;
  }
  for (int group = 0; group < map.getNumSliceGroups(); ++group) {
    if (!map.isSliceGroupEmpty(group)) {
      slices.push_back({static_cast<unsigned>(map.getFirstMb(group)), static_cast<unsigned>(map.getLastMb(group))});
    }
  }
  return slices;
}

}  // namespace h264
