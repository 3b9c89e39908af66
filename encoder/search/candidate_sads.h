#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The SADs of the candidates of a sub-sample refinement, in one pass over the target: candidate c predicts the
/// width x height block by the samples at `first[c]`, or, where `second` is given, by the rounded average
/// (a + b + 1) >> 1 of those at `first[c]` and `second[c]`. Target and predictions have the row stride of a
/// macroblock buffer. The width is 4, 8 or 16; `count` is 9 without `second` and 8 with it, as a refinement's
/// half-sample and quarter-sample steps test.
using CandidateSadsKernel = void (*)(const int16_t* target, const int16_t* const* first, const int16_t* const* second,
                                     int count, int width, int height, uint32_t* sads);

constexpr std::ptrdiff_t kCandidateStride = 24;

/// The plain form: the oracle of the vector twin.
void candidateSadsPlain(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                        int width, int height, uint32_t* sads);

/// The fastest form this processor runs, chosen once.
CandidateSadsKernel candidateSadsKernel();
/// The fastest form for predictions whose samples all lie in 0..255, as the caller vouches.
CandidateSadsKernel byteCandidateSadsKernel();

}  // namespace h264
