/*
 * Checks the progressive-refinement settings of the sequence and of each layer in use, without
 * changing them. The overrides are tested first, then the layers one by one, with the number of
 * refinement cycles worked out where fragments are to be cut along them.
 */
#include "encoder/config/refinement_checks.h"

#include <algorithm>
#include <cstdint>

#include "encoder/config/config_check_support.h"
#include "encoder/config/encoding_config.h"

namespace h264::config_checks {
namespace {

/// The cycles that cut a refinement slice of the layer into fragments: its MGS vectors (vector mode) or groups of
/// `FGSGroupingSize` scan positions.
unsigned refinementCycles(const LayerConfig& layer) {
  // Without vector mode the 16 scan positions are divided by the group size, rounding up: size 5
  // gives 20 / 5 = 4 cycles, size 3 gives 18 / 3 = 6, which is over the limit of 4.
  if (layer.FGSVectorMode == 0) {
    const unsigned group = std::max(layer.FGSGroupingSize, 1u);
    return (16 + group - 1) / group;
  }
  // Lengths count until they cover 16 positions, and later entries are ignored: 4, 4, 8 gives 3
  // cycles.
  unsigned sum = 0;
  unsigned count = 0;
  for (const uint32_t length : layer.FGSVector) {
    if (length == 0) {
      return 16;  // a zero length makes 16 vectors of one position
    }
    sum += length;
    ++count;
    if (sum >= 16) {
      break;
    }
  }
  return count;
}

}  // namespace

StatusCode checkRefinementOptions(const EncodingConfig& config) {
  // kNone is exempt from the limit.
  const auto tooHeavy = [](uint32_t weight) { return weight != EncodingConfig::kNone && weight > 32; };
  if (tooHeavy(config.zeroBlockWeightOption) || tooHeavy(config.zeroCoeffWeightOption)) {
    return refuse("Adaptive-reference weights must not exceed 32");
  }
  // Gathered over all layers before any is judged, so one interlaced layer rules out
  // fgsRateFileMode 2 in every other layer.
  bool interlaced = false;
  for (unsigned index = 0; index < config.NumLayers; ++index) {
    interlaced = interlaced || config.layers[index].MbAff != 0 || config.layers[index].Paff != 0;
  }
  for (unsigned index = 0; index < config.NumLayers; ++index) {
    const LayerConfig& layer = config.layers[index];
    if (layer.FGSGroupingSize == 0) {
      return refuse("FGSGroupingSize must be at least 1");
    }
    if (layer.WeightZeroBlock > 32 || layer.WeightZeroCoeff > 32) {
      return refuse("Adaptive-reference weights must not exceed 32");
    }
    if (config.cafEnabled && layer.dsEnabled) {
      return refuse("Cycle-aligned fragments (-pd) cannot be combined with -ds");
    }
    if (config.cafEnabled && layer.NumFGSLayers > 0.0 && refinementCycles(layer) > 4) {
      return refuse("Cycle-aligned fragments (-pd) support at most 4 cycles");
    }
    if (layer.fgsRateFileMode == 2 && (interlaced || config.CgsSnrRefinement != 0)) {
      return refuse("-encfgs is not supported with interlace or MGS");
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264::config_checks
