/*
 * Copies a layer's slice-group settings into the picture parameter set in a single pass, with the
 * loops bounded by the sizes of the arrays they fill. Nothing is checked or reported here.
 */
#include "encoder/control/slice_group_settings.h"

#include <algorithm>

#include "common/syntax/picture_parameter_set.h"
#include "encoder/config/layer_config.h"

namespace h264 {

void setSliceGroups(const LayerConfig& layer, PictureParameterSet& pps) {
  pps.num_slice_groups_minus1 = layer.NumSlicGrpMns1;
  pps.slice_group_map_type = layer.SlcGrpMapType;
  // The configuration holds the count minus one, so 7 means 8 groups. The cap keeps the loops
  // inside the parameter set's run-length array.
  const unsigned groups = std::min<unsigned>(layer.NumSlicGrpMns1 + 1, pps.run_length_minus1.size());
  for (unsigned group = 0; group < groups; ++group) {
    pps.run_length_minus1[group] = layer.runLengthMinus1[group];
  }
  // The last group of map type 2 is the background and has no box.
  for (unsigned group = 0; group + 1 < groups && group < pps.top_left.size(); ++group) {
    pps.top_left[group] = layer.topLeft[group];
    pps.bottom_right[group] = layer.bottomRight[group];
  }
  pps.slice_group_change_direction_flag = layer.SlcGrpChgDrFlag;
  pps.slice_group_change_rate_minus1 = layer.SlcGrpChgRtMus1;
  pps.num_slice_group_map_units_minus1 = layer.numSliceGroupMapUnitsMinus1;
  if (layer.SlcGrpMapType == 6) {
    // One entry per map unit, each starting in group 0, so units beyond the end of a shorter
    // configured list stay in group 0.
    pps.slice_group_id.assign(layer.numSliceGroupMapUnitsMinus1 + 1, 0);
    for (std::size_t unit = 0; unit < pps.slice_group_id.size() && unit < layer.sliceGroupIds.size(); ++unit) {
      pps.slice_group_id[unit] = layer.sliceGroupIds[unit];
    }
  }
}

}  // namespace h264
