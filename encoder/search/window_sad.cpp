/*
 * Measures blocks by sums of absolute differences for the integer motion searches, in portable
 * loops, and picks between those loops and their AVX2 twins. Narrow windows are scanned by adding
 * a weighted rate to each candidate's SAD and keeping the least. For wide searches, prefix rows
 * give quadrant sums, from which a lower bound per column and a bit mask of the columns still
 * worth measuring are built. The loops keep no state; the selectors at the end cache the processor
 * check in function statics.
 */
#include "encoder/search/window_sad.h"

#include <algorithm>
#include <cstdlib>

#include "common/kernels/cpu.h"
#include "encoder/search/partition_shapes.h"
#include "encoder/search/x86/window_sad_avx2.h"

namespace h264 {

// The 16-bit result is exact up to 16x16, where the largest sum is 256 x 255 = 65280; a larger
// block could be cut by the final cast.
void windowSadsPlain(const uint8_t* target, int width, int height, const uint8_t* reference,
                     std::ptrdiff_t referenceStride, int columns, int rows, uint16_t* sads, std::ptrdiff_t sadStride) {
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      uint32_t sum = 0;
      for (int r = 0; r < height; ++r) {
        const uint8_t* t = target + r * kWindowTargetStride;
        const uint8_t* p = reference + (y + r) * referenceStride + x;
        for (int c = 0; c < width; ++c) {
          sum += static_cast<uint32_t>(std::abs(t[c] - p[c]));
        }
      }
      sads[y * sadStride + x] = static_cast<uint16_t>(sum);
    }
  }
}

WindowBest windowBestPlain(const uint8_t* target, int width, int height, const uint8_t* reference,
                           std::ptrdiff_t referenceStride, int columns, int rows, const uint32_t* columnBits,
                           const uint32_t* rowBits, uint32_t factor, uint32_t /*limit*/) {
  // The scan uses a fixed row stride of kWindowSideMax, so more columns or rows than that would
  // overrun this array.
  uint16_t sads[kWindowSideMax * kWindowSideMax];
  windowSadsPlain(target, width, height, reference, referenceStride, columns, rows, sads, kWindowSideMax);
  // An empty window returns this value unchanged: position (0, 0) at the highest cost.
  WindowBest best{0, 0, ~0u};
  bool found = false;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      // The bits are added in 32 bits and only the product is 64 bits wide: 5 + 3 bits at factor
      // 98304 give 786432 >> 16 = 12.
      const uint32_t rate = static_cast<uint32_t>((uint64_t{columnBits[x] + rowBits[y]} * factor) >> 16);
      const uint32_t cost = sads[y * kWindowSideMax + x] + rate;
      // Strictly lower, so the earliest candidate in raster order wins a tie.
      if (!found || cost < best.cost) {
        best = {x, y, cost};
        found = true;
      }
    }
  }
  return best;
}

bool copyWindowBytesPlain(const int16_t* samples, std::ptrdiff_t stride, int columns, int rows, uint8_t* out,
                          std::ptrdiff_t outStride) {
  // In 16-bit lanes throughout, so that the loop vectorises.
  uint16_t outside = 0;
  for (int y = 0; y < rows; ++y) {
    const int16_t* line = samples + y * stride;
    uint8_t* o = out + y * outStride;
    for (int x = 0; x < columns; ++x) {
      // A negative sample sets high bits as well once cast: -1 becomes 0xffff and 256 is 0x0100,
      // while 255 leaves them clear. One test after the loops then covers both ends of the range.
      outside = static_cast<uint16_t>(outside | (static_cast<uint16_t>(line[x]) & 0xff00u));
      o[x] = static_cast<uint8_t>(line[x]);
    }
  }
  return outside == 0;
}

uint32_t clipTargetPlain(const int16_t* samples, std::ptrdiff_t stride, int width, int height, uint8_t* out,
                         std::ptrdiff_t outStride) {
  uint32_t moved = 0;
  for (int y = 0; y < height; ++y) {
    const int16_t* line = samples + y * stride;
    uint8_t* o = out + y * outStride;
    for (int x = 0; x < width; ++x) {
      const int inside = std::min(std::max(static_cast<int>(line[x]), 0), 255);
      // Samples -3 and 260 become 0 and 255 and add 3 + 5 = 8. Against a candidate sample of 250,
      // 260 differs by 10: 5 from the clipped value plus the 5 counted here.
      moved += static_cast<uint32_t>(std::abs(line[x] - inside));
      o[x] = static_cast<uint8_t>(inside);
    }
  }
  return moved;
}

ByteSadKernel plainByteSadKernel(int width, int height) {
  return kernelForShape(width, height,
                        []<int Width, int Height>() -> ByteSadKernel { return byteSadPlain<Width, Height>; });
}

void prefixRowPlain(const int16_t* samples, int columns, const int32_t* above, int32_t* out) {
  // Unsigned, so that wrapping is defined; a negative sample converts modulo 2^32 and so
  // subtracts. Samples 3, -1, 4 under `above` = 0, 10, 20, 30 give 0, 13, 22, 36.
  uint32_t running = 0;
  out[0] = 0;
  for (int x = 0; x < columns; ++x) {
    running += static_cast<uint32_t>(samples[x]);
    out[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(above[x + 1]) + running);
  }
}

void rowRatesPlain(const uint32_t* columnBits, uint32_t rowBits, uint32_t factor, int columns, uint32_t* rates) {
  for (int x = 0; x < columns; ++x) {
    rates[x] = static_cast<uint32_t>((uint64_t{columnBits[x] + rowBits} * factor) >> 16);
  }
}

void rowBoundsPlain(const int32_t* top, const int32_t* middle, const int32_t* bottom, int halfWidth,
                    const int32_t* targetSums, const uint32_t* rates, int columns, uint32_t limit, uint32_t* lower,
                    uint64_t* open) {
  // Cleared first because the bits are ORed in below; 65 columns take two words.
  for (int word = 0; word * 64 < columns; ++word) {
    open[word] = 0;
  }
  // The sum of `halfWidth` columns from x, over the rows between two prefix rows, by its four
  // corners.
  const auto area = [halfWidth](const int32_t* upper, const int32_t* below, int x) {
    return below[x + halfWidth] - below[x] - upper[x + halfWidth] + upper[x];
  };
  for (int x = 0; x < columns; ++x) {
    // Reads the prefix rows up to x + 2 * `halfWidth`. With quadrant sums and targets within
    // +-2^28 each term stays below 2^29, so the four add up in an int.
    const uint32_t differences = static_cast<uint32_t>(std::abs(targetSums[0] - area(top, middle, x)) +
                                                       std::abs(targetSums[1] - area(top, middle, x + halfWidth)) +
                                                       std::abs(targetSums[2] - area(middle, bottom, x)) +
                                                       std::abs(targetSums[3] - area(middle, bottom, x + halfWidth)));
    const uint32_t sum = rates[x] + differences;
    // A wrapped sum is smaller than either addend, which gives the overflow away. The saturated
    // value is below no limit, so that column's bit stays clear.
    lower[x] = sum < rates[x] ? ~0u : sum;
    // Column 70 is bit 6 of word 1.
    open[x / 64] |= static_cast<uint64_t>(lower[x] < limit) << (x % 64);
  }
}

WindowBestKernel windowBestKernel() {
#if H264_X86_KERNELS
  // Initialised on the first call, which C++ makes safe between threads; later calls return the
  // stored pointer.
  static const WindowBestKernel kernel = hasAvx2() ? windowBestAvx2 : windowBestPlain;
  return kernel;
#else
  return windowBestPlain;
#endif
}

WindowCopyKernel windowCopyKernel() {
#if H264_X86_KERNELS
  static const WindowCopyKernel kernel = hasAvx2() ? copyWindowBytesAvx2 : copyWindowBytesPlain;
  return kernel;
#else
  return copyWindowBytesPlain;
#endif
}

TargetClipKernel targetClipKernel() {
#if H264_X86_KERNELS
  static const TargetClipKernel kernel = hasAvx2() ? clipTargetAvx2 : clipTargetPlain;
  return kernel;
#else
  return clipTargetPlain;
#endif
}

ByteSadKernel byteSadKernel(int width, int height) {
#if H264_X86_KERNELS
  // The processor check is what is kept here, not a pointer, since the kernel also depends on the
  // shape asked for.
  static const bool avx2 = hasAvx2();
  return avx2 ? avx2ByteSadKernel(width, height) : plainByteSadKernel(width, height);
#else
  return plainByteSadKernel(width, height);
#endif
}

PrefixRowKernel prefixRowKernel() {
#if H264_X86_KERNELS
  static const PrefixRowKernel kernel = hasAvx2() ? prefixRowAvx2 : prefixRowPlain;
  return kernel;
#else
  return prefixRowPlain;
#endif
}

RowRatesKernel rowRatesKernel() {
#if H264_X86_KERNELS
  static const RowRatesKernel kernel = hasAvx2() ? rowRatesAvx2 : rowRatesPlain;
  return kernel;
#else
  return rowRatesPlain;
#endif
}

// Callers must consult `open` before reading `lower`: the plain form fills every column, but the
// kernel's contract lets another form skip those at or above the limit.
RowBoundKernel rowBoundKernel() {
#if H264_X86_KERNELS
  static const RowBoundKernel kernel = hasAvx2() ? rowBoundsAvx2 : rowBoundsPlain;
  return kernel;
#else
  return rowBoundsPlain;
#endif
}

}  // namespace h264
