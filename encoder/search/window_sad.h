#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The SAD of a block of 8-bit target samples against every candidate of a window of 8-bit reference samples:
/// `sads[y * sadStride + x]` for the candidate whose top-left sample is `reference[y * referenceStride + x]`, for
/// x < `columns` and y < `rows`. The target holds `height` rows of `width` samples (4, 8 or 16) at a row stride of
/// kWindowTargetStride. The columns are computed in groups of kWindowSadGroup: `sads` takes the whole groups, and
/// each reference row must be readable for the columns rounded up to a group, plus the width, plus kWindowSadSlack.
/// A 16x16 block's SAD of 8-bit samples fits the 16 bits of its entry.
using WindowSadKernel = void (*)(const uint8_t* target, int width, int height, const uint8_t* reference,
                                 std::ptrdiff_t referenceStride, int columns, int rows, uint16_t* sads,
                                 std::ptrdiff_t sadStride);

constexpr std::ptrdiff_t kWindowTargetStride = 16;
constexpr int kWindowSadGroup = 8;
constexpr int kWindowSadSlack = 8;

/// The plain form: the oracle of the vector twins.
void windowSadsPlain(const uint8_t* target, int width, int height, const uint8_t* reference,
                     std::ptrdiff_t referenceStride, int columns, int rows, uint16_t* sads, std::ptrdiff_t sadStride);

/// The fastest form this processor runs, chosen once.
WindowSadKernel windowSadKernel();

}  // namespace h264
