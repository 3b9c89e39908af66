#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

struct LayerConfig;

namespace config_checks {

/// What the slice-group keys and file put into the picture parameter set (H.264 clause 7.4.2.2), and the ROI
/// entries that the SEI messages carry, for a picture of `sourceWidth` x `sourceHeight` samples.
StatusCode checkSliceGroupsAndRois(const LayerConfig& layer, uint32_t sourceWidth, uint32_t sourceHeight);

}  // namespace config_checks
}  // namespace h264
