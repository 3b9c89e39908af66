/*
 * Scales lines of base-layer samples up to the size of the next layer, for pictures and for
 * residuals. Picture lines use positions, column filters and a padded copy of the line, then a
 * horizontal pass whose sums keep a factor of 32 and a vertical pass that divides by 1024.
 * Residual lines take a two-tap path whose two factors of 16 are removed by a shift of 8.
 * Functions with a Plain partner use the AVX2 routine when the processor has it, and the plain
 * loop otherwise.
 */
#include "common/kernels/resampling.h"

#include <algorithm>
#include <cstdint>

#include "common/kernels/cpu.h"
#if H264_X86_KERNELS
#include "common/kernels/x86/clipped_store_avx2.h"
#include "common/kernels/x86/resampling_avx2.h"
#endif

namespace h264::resampling {

#if H264_X86_KERNELS
namespace {
// Chosen once at start-up: the vector twins give the same values.
const bool kResamplingAvx2 = hasAvx2();
}  // namespace
#endif

void computeSamplePositions(int* positions, int in, int out, bool chroma, int phase, int basePhase,
                            bool reducedPrecision) {
  if (out <= 0) {
    return;
  }
  // Equal sizes advance by exactly 16, one base sample, and are moved only by the phase
  // difference: phase 0 over basePhase -1 adds 2, an eighth of a sample.
  if (in == out) {
    for (int i = 0; i < out; ++i) {
      positions[i] = 16 * i + 2 * (phase - basePhase);
    }
    return;
  }
  // Adding half makes the divisions by out round to nearest.
  const int64_t half = out / 2;
  const int shift = reducedPrecision ? 11 : 12;
  const int64_t one = int64_t{1} << (shift + 4);  // 65536 or 32768
  // Kept whole: a frame base read for a field of its own height is a ratio of 2, whose 15-bit scale needs 17 bits
  // (cut to 16 it is 0, and every output line would be the same base line).
  const int64_t scale = (in * one + half) / out;
  if (!chroma) {
    // 30720 is 7.5 * 4096 and 15360 is 7.5 * 2048, so both precisions move positions back equally.
    // For in = 4 and out = 8, scale is 32768 and offset is 16384 - 30720 = -14336, which gives
    // positions -4, 4, 12 and so on. The first one relies on >> rounding down.
    const int64_t offset = ((in * (one >> 1) + half) / out) - (reducedPrecision ? 15360 : 30720);
    for (int i = 0; i < out; ++i) {
      positions[i] = static_cast<int>((i * scale + offset) >> shift);
    }
    return;
  }
  // The layer's phase enters through offset, the base's through baseOffset. For in = 4, out = 8
  // and both phases 0, offset is 4096 * 4 + 2048 = 18432; the positions start 4 - 8 = -4 and 12 -
  // 8 = 4, as for luma.
  const int64_t offset = (((in * (one >> 2) + half) / out) >> 1) * (phase + 4) + (int64_t{1} << (shift - 1));
  const int baseOffset = 2 * basePhase + 8;
  for (int i = 0; i < out; ++i) {
    positions[i] = static_cast<int>((i * scale + offset) >> shift) - baseOffset;
  }
}

void computeColumnFilters(ColumnFilters& filters, const int* positions, int count, int in, bool chroma) {
  const int tapCount = chroma ? kChromaTaps : kLumaTaps;
  const int first = chroma ? 0 : -1;
  // The highest start whose whole window still lies in the padded line. A window at 0 or at last
  // covers only repeated end samples, so positions far outside the line yield the edge value.
  const int last = in + 2 * kLinePadding - tapCount;
  const std::size_t size = static_cast<std::size_t>(std::max(count, 0));
  filters.starts.assign(size, 0);
  // All four weight arrays get full size even for chroma, because filterLineHorizontal offsets all
  // four pointers before its vector call.
  for (std::vector<int>& weights : filters.weights) {
    weights.assign(size, 0);
  }
  for (std::size_t i = 0; i < size; ++i) {
    // Shift and mask round negative positions down: -4 gives k = -1 and phase 12. The luma start
    // is then -1 - 1 + 4 = 2, a window over two padding samples and the first two real ones.
    const int k = positions[i] >> 4;
    const int phase = positions[i] & 15;
    filters.starts[i] = std::clamp(k + first + kLinePadding, 0, last);
    for (int t = 0; t < tapCount; ++t) {
      filters.weights[static_cast<std::size_t>(t)][i] =
          chroma ? (t == 0 ? 32 - 2 * phase : 2 * phase) : kLumaFilter[phase][t];
    }
  }
}

void padLine(int* line, const int16_t* samples, int count) {
#if H264_X86_KERNELS
  if (kResamplingAvx2) {
    return padLineAvx2(line, samples, count, kLinePadding);
  }
#endif
  padLinePlain(line, samples, count);
}

// count must be at least 1, since the first and last samples are read, and line needs count + 8
// entries. Samples 5, 6, 7 become 5 5 5 5 5 6 7 7 7 7 7.
void padLinePlain(int* line, const int16_t* samples, int count) {
  for (int i = 0; i < kLinePadding; ++i) {
    line[i] = samples[0];
    line[kLinePadding + count + i] = samples[count - 1];
  }
  for (int i = 0; i < count; ++i) {
    line[kLinePadding + i] = samples[i];
  }
}

void filterLineHorizontal(int* out, const int* paddedLine, const ColumnFilters& filters, int first, int count,
                          bool chroma) {
#if H264_X86_KERNELS
  if (kResamplingAvx2) {
    const int* weights[kLumaTaps] = {filters.weights[0].data() + first, filters.weights[1].data() + first,
                                     filters.weights[2].data() + first, filters.weights[3].data() + first};
    return filterLineHorizontalAvx2(out, paddedLine, filters.starts.data() + first, weights,
                                    chroma ? kChromaTaps : kLumaTaps, count);
  }
#endif
  filterLineHorizontalPlain(out, paddedLine, filters, first, count, chroma);
}

void filterLineHorizontalPlain(int* out, const int* paddedLine, const ColumnFilters& filters, int first, int count,
                               bool chroma) {
  // first moves the filters but not the output: out[0] belongs to filter number first, while the
  // starts remain indices from the beginning of paddedLine.
  const int* starts = filters.starts.data() + first;
  const int* w0 = filters.weights[0].data() + first;
  const int* w1 = filters.weights[1].data() + first;
  if (chroma) {
    for (int i = 0; i < count; ++i) {
      const int* s = paddedLine + starts[i];
      out[i] = w0[i] * s[0] + w1[i] * s[1];
    }
    return;
  }
  const int* w2 = filters.weights[2].data() + first;
  const int* w3 = filters.weights[3].data() + first;
  for (int i = 0; i < count; ++i) {
    const int* s = paddedLine + starts[i];
    out[i] = w0[i] * s[0] + w1[i] * s[1] + w2[i] * s[2] + w3[i] * s[3];
  }
}

void filterRowVertical(int* out, const int* const* rows, int phase, int count, bool chroma) {
#if H264_X86_KERNELS
  if (kResamplingAvx2) {
    const int8_t* filter = kLumaFilter[phase];
    // phase has to be 0..15 for chroma too, as entries 2 and 3 come from the luma table in both
    // cases.
    const int taps[4] = {chroma ? 32 - 2 * phase : filter[0], chroma ? 2 * phase : filter[1], filter[2], filter[3]};
    return filterRowVerticalAvx2(out, rows, taps, chroma ? 2 : 4, count);
  }
#endif
  filterRowVerticalPlain(out, rows, phase, count, chroma);
}

// The divisor 1024 is 32 * 32, the tap sums of both passes: a flat 100 arrives as 3200 and leaves
// as (102400 + 512) / 1024 = 100. A shift by 10 is no substitute, since a sum of -600 gives -88 /
// 1024 = 0 but -88 >> 10 = -1.
void filterRowVerticalPlain(int* out, const int* const* rows, int phase, int count, bool chroma) {
  if (chroma) {
    const int t0 = 32 - 2 * phase;
    const int t1 = 2 * phase;
    const int* r0 = rows[0];
    const int* r1 = rows[1];
    for (int i = 0; i < count; ++i) {
      out[i] = (t0 * r0[i] + t1 * r1[i] + 512) / 1024;
    }
    return;
  }
  const int8_t* t = kLumaFilter[phase];
  const int t0 = t[0];
  const int t1 = t[1];
  const int t2 = t[2];
  const int t3 = t[3];
  const int* r0 = rows[0];
  const int* r1 = rows[1];
  const int* r2 = rows[2];
  const int* r3 = rows[3];
  for (int i = 0; i < count; ++i) {
    out[i] = (t0 * r0[i] + t1 * r1[i] + t2 * r2[i] + t3 * r3[i] + 512) / 1024;
  }
}

void filterRowVerticalClipped(int16_t* out, const int* const* rows, int phase, int count, bool chroma, int low,
                              int high) {
#if H264_X86_KERNELS
  if (kResamplingAvx2 && low >= INT16_MIN && high <= INT16_MAX && low <= high) {
    const int8_t* filter = kLumaFilter[phase];
    const int taps[4] = {chroma ? 32 - 2 * phase : filter[0], chroma ? 2 * phase : filter[1], filter[2], filter[3]};
    return filterRowVerticalClippedAvx2(out, rows, taps, chroma ? 2 : 4, count, low, high);
  }
#endif
  filterRowVerticalClippedPlain(out, rows, phase, count, chroma, low, high);
}

void filterRowVerticalClippedPlain(int16_t* out, const int* const* rows, int phase, int count, bool chroma, int low,
                                   int high) {
  const int8_t* filter = kLumaFilter[phase];
  const int taps[4] = {chroma ? 32 - 2 * phase : filter[0], chroma ? 2 * phase : filter[1], filter[2], filter[3]};
  const int tapCount = chroma ? kChromaTaps : kLumaTaps;
  for (int i = 0; i < count; ++i) {
    int sum = 512;
    // This loop reads only tapCount rows, two for chroma. Clamping comes before the cast, so an
    // overshoot caused by the negative luma taps is cut instead of wrapping.
    for (int t = 0; t < tapCount; ++t) {
      sum += taps[t] * rows[t][i];
    }
    out[i] = static_cast<int16_t>(std::clamp(sum / 1024, low, high));
  }
}

// lines must hold six rows for luma and two for chroma. Either set of taps sums to 32, so flat
// lines keep their value: 100 gives (3200 + 16) / 32 = 100.
void interpolateFieldLine(int* out, const int* const* lines, int count, bool chroma) {
  if (chroma) {
    const int* a = lines[0];
    const int* b = lines[1];
    for (int i = 0; i < count; ++i) {
      out[i] = (16 * a[i] + 16 * b[i] + 16) / 32;
    }
    return;
  }
  const int* l0 = lines[0];
  const int* l1 = lines[1];
  const int* l2 = lines[2];
  const int* l3 = lines[3];
  const int* l4 = lines[4];
  const int* l5 = lines[5];
  for (int i = 0; i < count; ++i) {
    out[i] = (l0[i] - 5 * l1[i] + 20 * l2[i] + 20 * l3[i] - 5 * l4[i] + l5[i] + 16) / 32;
  }
}

void filterResidualLine(int* out, const int* line, const int* left, const int* right, const int* phase, int count) {
#if H264_X86_KERNELS
  if (kResamplingAvx2) {
    return filterResidualLineAvx2(out, line, left, right, phase, count);
  }
#endif
  filterResidualLinePlain(out, line, left, right, phase, count);
}

void filterResidualLinePlain(int* out, const int* line, const int* left, const int* right, const int* phase,
                             int count) {
  for (int i = 0; i < count; ++i) {
    // The index arrays let the caller decide which neighbours blend. Where left and right name the
    // same sample, the phase cancels out and the result is 16 times that sample.
    out[i] = (16 - phase[i]) * line[left[i]] + phase[i] * line[right[i]];
  }
}

void filterResidualRow(int16_t* out, const int* a, const int* b, int f, int count) {
#if H264_X86_KERNELS
  if (kResamplingAvx2) {
    return filterResidualRowAvx2(out, a, b, f, count);
  }
#endif
  filterResidualRowPlain(out, a, b, f, count);
}

void filterResidualRowPlain(int16_t* out, const int* a, const int* b, int f, int count) {
  for (int i = 0; i < count; ++i) {
    // The shift by 8 removes 16 * 16: a flat 3 arrives as 48 and gives (768 + 128) >> 8 = 3.
    // Unlike the divisions in the picture passes, it rounds down for negative sums.
    out[i] = static_cast<int16_t>(((16 - f) * a[i] + f * b[i] + 128) >> 8);
  }
}

bool anyNonZero(const int16_t* samples, std::ptrdiff_t stride, int width, int height) {
#if H264_X86_KERNELS
  if (kResamplingAvx2) {
    return anyNonZeroAvx2(samples, stride, width, height);
  }
#endif
  return anyNonZeroPlain(samples, stride, width, height);
}

bool anyNonZeroPlain(const int16_t* samples, std::ptrdiff_t stride, int width, int height) {
  // A set bit in any sample survives the OR, so one test at the end is enough. An empty block
  // leaves 0 and reports false.
  int16_t bits = 0;
  for (int y = 0; y < height; ++y) {
    const int16_t* row = samples + y * stride;
    for (int x = 0; x < width; ++x) {
      bits = static_cast<int16_t>(bits | row[x]);
    }
  }
  return bits != 0;
}

void storeClipped(int16_t* out, const int* values, int count, int low, int high) {
#if H264_X86_KERNELS
  if (kResamplingAvx2 && low >= INT16_MIN && high <= INT16_MAX && low <= high) {
    return storeClippedAvx2(out, values, count, low, high);
  }
#endif
  storeClippedPlain(out, values, count, low, high);
}

void storeClippedPlain(int16_t* out, const int* values, int count, int low, int high) {
  for (int i = 0; i < count; ++i) {
    // The order of max and min settles crossed bounds: if low exceeds high, every value becomes
    // high.
    out[i] = static_cast<int16_t>(std::min(std::max(values[i], low), high));
  }
}

}  // namespace h264::resampling
