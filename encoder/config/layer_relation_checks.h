#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

struct EncodingConfig;

namespace config_checks {

/// The rate, delay and spatial relations of layer `index` to the sequence and to its base layer; fills the layer's
/// derived fields and takes the command-line overrides of its refinement settings into it.
StatusCode deriveLayerValues(EncodingConfig& config, unsigned index, uint32_t delayFrames);

/// Quality levels (`CgsSnrRefinement`): what the stream can say of them. A level's base is always the level below
/// (its NAL unit header names no other), the quality id has two bits, and a decoder learns of the base
/// representation of an H.264/AVC key picture only from the unit that follows it.
StatusCode checkQualityLevels(const EncodingConfig& config);

}  // namespace config_checks
}  // namespace h264
