#pragma once

#include "common/base/status.h"

namespace h264 {

struct EncodingConfig;

namespace config_checks {

/// Progressive-refinement options the stream or the rate control cannot serve. Fragment orders have two bits, so a
/// cycle-aligned slice (-pd) has at most four fragments; -pd and -ds both cut the refinement slices.
StatusCode checkRefinementOptions(const EncodingConfig& config);

}  // namespace config_checks
}  // namespace h264
