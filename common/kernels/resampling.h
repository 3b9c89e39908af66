#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264 {

/// The sample loops of inter-layer up-sampling (scalable extension of H.264, clause G.8.6). Positions are in 1/16 of
/// a base sample. The luma filter has six taps on paper but only four are ever non-zero (offsets -1 .. +2), the chroma
/// filter two (offsets 0 and +1); the loops run those alone.
namespace resampling {

inline constexpr int kLumaTaps = 4;
inline constexpr int kChromaTaps = 2;
/// Samples repeated on each side of a padded line, enough for any tap window clamped into the line.
inline constexpr int kLinePadding = 4;

/// The four non-zero luma taps of each phase, for the base samples at k - 1 .. k + 2 (sum 32).
inline constexpr int8_t kLumaFilter[16][kLumaTaps] = {
    {0, 32, 0, 0},    {-1, 32, 2, -1},  {-2, 31, 4, -1},  {-3, 30, 6, -1},  {-3, 28, 8, -1},  {-4, 26, 11, -1},
    {-4, 24, 14, -2}, {-3, 22, 16, -3}, {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
    {-1, 8, 28, -3},  {-1, 6, 30, -3},  {-1, 4, 31, -2},  {-1, 2, 32, -1}};

/// The horizontal filter of each output sample, one array per field so that vector code loads eight at once: the
/// first tap's index into a line padded by kLinePadding samples on each side, and the weight of each tap (chroma
/// fills the first two).
struct ColumnFilters {
  std::vector<int> starts;
  std::array<std::vector<int>, kLumaTaps> weights;
};

/// The positions p(i) of `out` output samples over `in` base samples, in 1/16 base samples. `phase` and `basePhase`
/// are the chroma phase terms of the layer and of the base (both 0 for luma); `reducedPrecision` selects the 15-bit
/// form used vertically when the base is taller than the window.
void computeSamplePositions(int* positions, int in, int out, bool chroma, int phase, int basePhase,
                            bool reducedPrecision);

/// The filters of `count` positions over a line of `in` samples.
void computeColumnFilters(ColumnFilters& filters, const int* positions, int count, int in, bool chroma);

/// Copies `count` samples into `line` + kLinePadding and repeats the end samples kLinePadding times on each side.
void padLine(int* line, const int16_t* samples, int count);
/// The same in plain code on every processor; the vector twin is held to it.
void padLinePlain(int* line, const int16_t* samples, int count);

/// Horizontal pass of picture up-sampling: out[i] = sum of taps times the padded line, unnormalised, for the
/// `count` outputs from filter `first` on.
void filterLineHorizontal(int* out, const int* paddedLine, const ColumnFilters& filters, int first, int count,
                          bool chroma);
/// The same in plain code on every processor; the vector twin is held to it.
void filterLineHorizontalPlain(int* out, const int* paddedLine, const ColumnFilters& filters, int first, int count,
                               bool chroma);

/// Vertical pass of picture up-sampling for one output row: (sum of taps times the rows + 512) / 1024, the division
/// truncating toward zero, for `count` columns.
void filterRowVertical(int* out, const int* const* rows, int phase, int count, bool chroma);
/// The same in plain code on every processor; the vector twin is held to it.
void filterRowVerticalPlain(int* out, const int* const* rows, int phase, int count, bool chroma);

/// The vertical pass and the store of one frame line at once: filterRowVertical's values clipped to [low, high],
/// which lie in the 16-bit range.
void filterRowVerticalClipped(int16_t* out, const int* const* rows, int phase, int count, bool chroma, int low,
                              int high);
/// The same in plain code on every processor; the vector twin is held to it.
void filterRowVerticalClippedPlain(int16_t* out, const int* const* rows, int phase, int count, bool chroma, int low,
                                   int high);

/// Field-to-frame line doubling of one new frame line of picture up-sampling: (taps 1, -5, 20, 20, -5, 1 over `lines`
/// for luma, or 16 times each of two lines for chroma, + 16) / 32.
void interpolateFieldLine(int* out, const int* const* lines, int count, bool chroma);

/// Horizontal pass of residual up-sampling: out[i] = (16 - phase[i]) * line[left[i]] + phase[i] * line[right[i]],
/// unnormalised, over a line of base samples widened to int.
void filterResidualLine(int* out, const int* line, const int* left, const int* right, const int* phase, int count);
/// The same in plain code on every processor; the vector twin is held to it.
void filterResidualLinePlain(int* out, const int* line, const int* left, const int* right, const int* phase, int count);

/// Vertical pass of residual up-sampling into 16-bit samples: ((16 - f) * a[i] + f * b[i] + 128) >> 8 for `count`
/// columns. The rows hold first-pass sums of 16-bit samples (weights summing to 16), so every result fits 16 bits.
void filterResidualRow(int16_t* out, const int* a, const int* b, int f, int count);
/// The same in plain code on every processor; the vector twin is held to it.
void filterResidualRowPlain(int16_t* out, const int* a, const int* b, int f, int count);

/// Whether any of `width` x `height` samples (rows `stride` apart) differs from 0.
bool anyNonZero(const int16_t* samples, std::ptrdiff_t stride, int width, int height);
/// The same in plain code on every processor; the vector twin is held to it.
bool anyNonZeroPlain(const int16_t* samples, std::ptrdiff_t stride, int width, int height);

/// Stores `count` values clipped to [low, high].
void storeClipped(int16_t* out, const int* values, int count, int low, int high);
/// The same in plain code on every processor.
void storeClippedPlain(int16_t* out, const int* values, int count, int low, int high);

}  // namespace resampling
}  // namespace h264
