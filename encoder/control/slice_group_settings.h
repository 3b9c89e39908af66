#pragma once

namespace h264 {

struct LayerConfig;
class PictureParameterSet;

/// Puts a layer's slice groups (its slice-group keys and the values of its slice-group file) into a picture
/// parameter set, the same in AVC mode and in every layer of a scalable stream. The configuration check has
/// refused what H.264 clause 7.4.2.2 does not allow.
void setSliceGroups(const LayerConfig& layer, PictureParameterSet& pps);

}  // namespace h264
