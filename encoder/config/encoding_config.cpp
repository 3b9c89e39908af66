/*
 * Keeps a given weight from looking like the negative not-given default.
 */
#include "encoder/config/encoding_config.h"

#include <algorithm>

namespace h264 {

void EncodingConfig::setRefWeightOption(double weight) {
  refWeightOption = std::clamp(weight, 0.0, 1.0);
}

}  // namespace h264
