#pragma once

#include <climits>
#include <cstdint>

#include "common/base/status.h"

// What the configuration checks share: how they refuse, and the limits that more than one of them tests.

namespace h264::config_checks {

/// A count above this came from a negative number given to an unsigned key.
constexpr uint32_t kMaxCount = INT32_MAX;
/// Frames per second: the macroblock rate of the highest level, so no level carries more frames of even one
/// macroblock, and the rate converts to an unsigned count wherever the level is chosen.
constexpr double kMaxFrameRate = 983040.0;
constexpr int kMaxSliceGroups = 8;

/// Prints "\n<reason>\n" on standard output, as every configuration check does, and returns InvalidValue, reported.
[[gnu::cold, gnu::format(printf, 1, 2)]] StatusCode refuse(const char* format, ...);

}  // namespace h264::config_checks
