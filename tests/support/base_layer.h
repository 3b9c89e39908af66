#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace h264 {

/// The plain H.264 part of a layered Annex B byte stream: the slices of NAL unit types 1 and 5, the sequence
/// parameter sets of a profile other than the scalable ones and the picture parameter sets that name them, each
/// behind a four-byte start code. Prefix, scalable slice, SEI and other NAL units are left out.
std::vector<uint8_t> extractBaseLayer(const std::vector<uint8_t>& stream);

/// extractBaseLayer from the file `input` into the file `output`; false when either file fails.
bool writeBaseLayer(const std::string& input, const std::string& output);

/// The stream without the scalable NAL units (types 20 and 21) of quality levels above `quality`, from the file
/// `input` into the file `output`; false when either file fails.
bool writeWithoutQualityLevelsAbove(const std::string& input, const std::string& output, unsigned quality);

}  // namespace h264
