#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// The AVX2 twin of the vertical pass of picture up-sampling, resampling::filterRowVertical: for `count` columns,
/// (the sum of the `tapCount` taps times the rows + 512) / 1024, truncating toward zero. Call only where hasAvx2()
/// holds.
void filterRowVerticalAvx2(int* out, const int* const* rows, const int* taps, int tapCount, int count);

/// The AVX2 twin of resampling::filterRowVerticalClipped: filterRowVerticalAvx2's values clipped to [low, high],
/// a range within 16 bits, stored as 16-bit samples. Call only where hasAvx2() holds.
void filterRowVerticalClippedAvx2(int16_t* out, const int* const* rows, const int* taps, int tapCount, int count,
                                  int low, int high);

/// The AVX2 twin of the horizontal pass, resampling::filterLineHorizontal: out[i] = the sum over the `tapCount` taps
/// of weights[t][i] * paddedLine[starts[i] + t], the samples gathered eight at a time. Call only where hasAvx2() holds.
void filterLineHorizontalAvx2(int* out, const int* paddedLine, const int* starts, const int* const* weights,
                              int tapCount, int count);

/// The AVX2 twin of resampling::padLine: `count` samples widened into `line` + `padding`, the end samples repeated
/// `padding` times on each side. Call only where hasAvx2() holds.
void padLineAvx2(int* line, const int16_t* samples, int count, int padding);

/// The AVX2 twin of the residual horizontal pass, resampling::filterResidualLine: out[i] = (16 - phase[i]) *
/// line[left[i]] + phase[i] * line[right[i]], the samples gathered eight at a time. Call only where hasAvx2() holds.
void filterResidualLineAvx2(int* out, const int* line, const int* left, const int* right, const int* phase, int count);

/// The AVX2 twin of the residual vertical pass, resampling::filterResidualRow: ((16 - f) * a[i] + f * b[i] + 128)
/// >> 8 into 16 bits. Call only where hasAvx2() holds.
void filterResidualRowAvx2(int16_t* out, const int* a, const int* b, int f, int count);

/// The AVX2 twin of resampling::anyNonZero over `width` x `height` samples, rows `stride` apart. Call only where
/// hasAvx2() holds.
bool anyNonZeroAvx2(const int16_t* samples, std::ptrdiff_t stride, int width, int height);

}  // namespace h264
