#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace h264 {

/// Kernels of the integer searches (plain forms and their vector twins), most of them on 8-bit copies of the samples.
///
/// The scan of a narrow search window: the SAD of a block of target samples against every candidate of the window,
/// plus each candidate's rate, and the first candidate in raster order of the least sum. The target holds `height`
/// rows of `width` samples (a partition's shape, 16x16 down to 4x4) at a row stride of kWindowTargetStride.
/// Candidate (x, y), x < `columns` <= kWindowSideMax, y < `rows`, has its top-left sample at
/// `reference[y * referenceStride + x]`; the columns are computed in groups of kWindowSadGroup, so each reference row
/// must be readable for the columns rounded up to a group, plus the width, plus kWindowSadSlack. The rate of (x, y)
/// is (`columnBits[x]` + `rowBits[y]`) x `factor` >> 16 (the 64-bit product cut to 32 bits, as the cost table weighs
/// it); `columnBits` is readable for the columns rounded up to a group. Costs stay below 2^32 - 1 (a 16x16 SAD of
/// 8-bit samples fits 16 bits, the rates are far smaller). A candidate whose cost reaches `limit` cannot be the
/// caller's best, so the scan may pass it over: the result is the window's own where its cost is below `limit`, else
/// any candidate whose cost is at least `limit`.
struct WindowBest {
  int column = 0;
  int row = 0;
  uint32_t cost = 0;
};
using WindowBestKernel = WindowBest (*)(const uint8_t* target, int width, int height, const uint8_t* reference,
                                        std::ptrdiff_t referenceStride, int columns, int rows,
                                        const uint32_t* columnBits, const uint32_t* rowBits, uint32_t factor,
                                        uint32_t limit);

/// Copies `rows` rows of `columns` 16-bit samples to bytes; false (the copy then incomplete) where a sample is
/// outside 0..255.
using WindowCopyKernel = bool (*)(const int16_t* samples, std::ptrdiff_t stride, int columns, int rows, uint8_t* out,
                                  std::ptrdiff_t outStride);

/// The target block of `width` x `height` 16-bit samples (row stride `stride`) clipped to 0..255, as bytes at a row
/// stride of `outStride`; returns the sum of the distances the clipping moved the samples. For 8-bit candidates, the
/// SAD against the target is the SAD against the clipped target plus that sum.
using TargetClipKernel = uint32_t (*)(const int16_t* samples, std::ptrdiff_t stride, int width, int height,
                                      uint8_t* out, std::ptrdiff_t outStride);

/// The SAD of a target of bytes, its rows packed (a row stride of its width), against the 8-bit block at
/// `reference`; one kernel for each partition shape.
using ByteSadKernel = uint32_t (*)(const uint8_t* target, const uint8_t* reference, std::ptrdiff_t stride);

/// The lower bounds of one row of the full search's candidates: for column x < `columns`, the rate `rates[x]` plus
/// the sum over the block's four quadrants of |`targetSums[q]` - the quadrant's sum| (q = 0 top-left, 1 top-right,
/// 2 bottom-left, 3 bottom-right; |sum of source - sum of prediction| never exceeds their SAD), saturating at
/// 2^32 - 1; into `lower[x]` where it is below `limit` (elsewhere `lower[x]` may be left as it was, or hold the
/// bound). The quadrant sums come from the prefix sums at `top`, `middle` and `bottom` (the rows
/// above the block's first row, its lower half's first row, and below its last), `halfWidth` apart; the quadrant
/// sums and the targets lie strictly within +-2^28. Bit x of `open` (64 columns a word, the words up to the last
/// column) is set where the bound is below `limit`.
using RowBoundKernel = void (*)(const int32_t* top, const int32_t* middle, const int32_t* bottom, int halfWidth,
                                const int32_t* targetSums, const uint32_t* rates, int columns, uint32_t limit,
                                uint32_t* lower, uint64_t* open);

/// One row of a table of prefix sums: `out[0]` = 0 and `out[x + 1]` = `above[x + 1]` + samples[0] + .. + samples[x]
/// for x < `columns`, in 32-bit arithmetic that wraps.
using PrefixRowKernel = void (*)(const int16_t* samples, int columns, const int32_t* above, int32_t* out);

/// The rates of one row of candidates: `rates[x]` = (`columnBits[x]` + `rowBits`) x `factor` >> 16 for x < `columns`,
/// the 64-bit product cut to 32 bits as the cost table weighs it.
using RowRatesKernel = void (*)(const uint32_t* columnBits, uint32_t rowBits, uint32_t factor, int columns,
                                uint32_t* rates);

constexpr std::ptrdiff_t kWindowTargetStride = 16;
constexpr int kWindowSadGroup = 8;
constexpr int kWindowSadSlack = 8;
constexpr int kWindowSideMax = 64;

/// The SADs alone, `sads[y * sadStride + x]`: what the plain scan is built on.
void windowSadsPlain(const uint8_t* target, int width, int height, const uint8_t* reference,
                     std::ptrdiff_t referenceStride, int columns, int rows, uint16_t* sads, std::ptrdiff_t sadStride);

/// The plain forms: the oracles of the vector twins. windowBestPlain scans every candidate, whatever the limit.
WindowBest windowBestPlain(const uint8_t* target, int width, int height, const uint8_t* reference,
                           std::ptrdiff_t referenceStride, int columns, int rows, const uint32_t* columnBits,
                           const uint32_t* rowBits, uint32_t factor, uint32_t limit);
bool copyWindowBytesPlain(const int16_t* samples, std::ptrdiff_t stride, int columns, int rows, uint8_t* out,
                          std::ptrdiff_t outStride);
uint32_t clipTargetPlain(const int16_t* samples, std::ptrdiff_t stride, int width, int height, uint8_t* out,
                         std::ptrdiff_t outStride);
ByteSadKernel plainByteSadKernel(int width, int height);
void prefixRowPlain(const int16_t* samples, int columns, const int32_t* above, int32_t* out);
void rowRatesPlain(const uint32_t* columnBits, uint32_t rowBits, uint32_t factor, int columns, uint32_t* rates);
void rowBoundsPlain(const int32_t* top, const int32_t* middle, const int32_t* bottom, int halfWidth,
                    const int32_t* targetSums, const uint32_t* rates, int columns, uint32_t limit, uint32_t* lower,
                    uint64_t* open);

/// The plain SAD of a Width x Height block of bytes: the target's rows packed, the reference's at `stride`.
template <int Width, int Height>
uint32_t byteSadPlain(const uint8_t* target, const uint8_t* reference, std::ptrdiff_t stride) {
  uint32_t sum = 0;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      sum += static_cast<uint32_t>(std::abs(target[y * Width + x] - reference[y * stride + x]));
    }
  }
  return sum;
}

/// The fastest forms this processor runs, chosen once.
WindowBestKernel windowBestKernel();
WindowCopyKernel windowCopyKernel();
TargetClipKernel targetClipKernel();
ByteSadKernel byteSadKernel(int width, int height);
RowBoundKernel rowBoundKernel();
PrefixRowKernel prefixRowKernel();
RowRatesKernel rowRatesKernel();

}  // namespace h264
