#pragma once

namespace h264 {

/// The AVX2 twin of the vertical pass of picture up-sampling, resampling::filterRowVertical: for `count` columns,
/// (the sum of the `tapCount` taps times the rows + 512) / 1024, truncating toward zero. Call only where hasAvx2()
/// holds.
void filterRowVerticalAvx2(int* out, const int* const* rows, const int* taps, int tapCount, int count);

/// The AVX2 twin of the horizontal pass, resampling::filterLineHorizontal: out[i] = the sum over the `tapCount` taps
/// of weights[t][i] * paddedLine[starts[i] + t], the samples gathered eight at a time. Call only where hasAvx2() holds.
void filterLineHorizontalAvx2(int* out, const int* paddedLine, const int* starts, const int* const* weights,
                              int tapCount, int count);

}  // namespace h264
