#pragma once

#include "common/base/status.h"

namespace h264 {

struct LayerConfig;

namespace config_checks {

/// Cuts every slice-group column (map type 0 run lengths read as column widths) into rows of `SliceArgument`
/// macroblock rows. `stop` is set when the layer is to be coded without the division, which ends the layer check.
StatusCode divideIntoIroiSlices(LayerConfig& layer, bool& stop);

}  // namespace config_checks
}  // namespace h264
