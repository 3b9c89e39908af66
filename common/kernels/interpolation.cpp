/*
 * Builds luma and chroma prediction blocks at fractional positions of a reference picture, with
 * several interchangeable filter sets. The standard entry points first peel off the whole-sample
 * case, then try an AVX2 kernel when the block size and processor allow it, and otherwise run
 * plain loops specialised for the usual widths. Two-dimensional filters keep their first pass as
 * unrounded integers in a local work array and round once after the second pass. The averaged
 * entry points report by their return value whether they did the work, so their callers need a
 * fallback. Nothing here checks picture bounds: the reference must be readable around the block as
 * far as the chosen filter reaches.
 */
#include "common/kernels/interpolation.h"

#include <algorithm>
#include <cstring>

#include "common/base/arithmetic.h"
#include "common/kernels/cpu.h"
#include "common/kernels/weighting.h"
#if H264_X86_KERNELS
#include "common/kernels/x86/interpolation_avx2.h"
#include "common/kernels/x86/luma_interpolation_avx2.h"
#endif

namespace h264 {
namespace {

// A block and its 6-tap reach: 16 + 5 rows and columns.
constexpr int kWork = 21;

// The result lies halfway between p[0] and p[step] and is not normalised: the weights 1, -5, 20,
// 20, -5, 1 add up to 32. A flat area of 100 gives 3200, and (3200 + 16) >> 5 is 100 again. It
// reads two samples before p and three after it.
template <typename Sample>
[[gnu::always_inline]] inline int tap6(const Sample* p, std::ptrdiff_t step) {
  return (p[-2 * step] + p[3 * step]) - 5 * (p[-step] + p[2 * step]) + 20 * (p[0] + p[step]);
}

// Overload for the second pass, which runs over the sums of the first. With 8-bit samples a first
// sum lies in -2550..10710, so the second stays below half a million in magnitude; even full-range
// 16-bit samples do not overflow an int.
[[gnu::always_inline]] inline int tap6(const int* p, std::ptrdiff_t step) {
  return (p[-2 * step] + p[3 * step]) - 5 * (p[-step] + p[2 * step]) + 20 * (p[0] + p[step]);
}

// Rounds a half upwards: 10 and 11 give 11.
[[gnu::always_inline]] inline int average(int a, int b) {
  return (a + b + 1) >> 1;
}

/// The quarter-sample average of clipped prediction: 16-bit pictures divide toward zero, which differs from the shift
/// only for negative full samples.
template <typename Sample>
[[gnu::always_inline]] inline int quarterAverage(int a, int b) {
  // Example: a clipped half sample 0 and a full sample -4 make a + b + 1 = -3. The shift would
  // give -2, while the division gives -1.
  if constexpr (sizeof(Sample) == 1) {
    return (a + b + 1) >> 1;
  } else {
    return (a + b + 1) / 2;
  }
}

// Rows are copied one by one because the two strides may differ. The blocks must not overlap, as
// memcpy requires. With a constant width, inlining lets the compiler replace the call by plain
// moves.
template <typename Sample>
void copyBlock(Plane<Sample> dst, SourcePlane<Sample> ref, int width, int height) {
  for (int y = 0; y < height; ++y) {
    std::memcpy(dst.row(y), ref.row(y), sizeof(Sample) * width);
  }
}

/// The same with the usual widths as constants, so that each line is a move or two rather than a call.
template <typename Sample>
void copyBlockOfWidth(Plane<Sample> dst, SourcePlane<Sample> ref, int width, int height) {
  switch (width) {
    case 8:
      return copyBlock(dst, ref, 8, height);
    case 4:
      return copyBlock(dst, ref, 4, height);
    case 2:
      return copyBlock(dst, ref, 2, height);
    default:
      return copyBlock(dst, ref, width, height);
  }
}

/// Horizontal 6-tap sums b1 between columns x and x + 1 for rows first..first+rows-1, into work[row - first][x].
template <typename Sample>
void horizontalSums(int (*work)[kWork], Plane<const Sample> ref, int first, int rows, int width) {
  // Each row reads columns -2..width+2 of the reference. The caller keeps rows and width within
  // kWork, since nothing is checked here.
  for (int r = 0; r < rows; ++r) {
    const Sample* line = ref.row(first + r);
    for (int x = 0; x < width; ++x) {
      work[r][x] = tap6(line + x, 1);
    }
  }
}

/// Vertical 6-tap sums h1 between rows y and y + 1 for columns first..first+columns-1, into work[y][column - first].
template <typename Sample>
void verticalSums(int (*work)[kWork], Plane<const Sample> ref, int first, int columns, int height) {
  // Reads two rows above the block and three below its last row. Going row by row, rather than
  // down each column, keeps the inner loop on consecutive samples.
  for (int y = 0; y < height; ++y) {
    const Sample* line = ref.row(y) + first;
    for (int c = 0; c < columns; ++c) {
      work[y][c] = tap6(line + c, ref.stride);
    }
  }
}

}  // namespace

namespace {

/// The standard filter at a width fixed at compile time (0: the run-time width), so that each loop has a known length.
template <typename Sample, int FixedWidth>
void interpolateLumaAtWidth(Plane<Sample> dst, Plane<const Sample> ref, int xFrac, int yFrac, int runtimeWidth,
                            int height) {
  // Taking the constant when there is one gives the loops below a known trip count. With
  // FixedWidth 0 they depend on the run-time value.
  const int width = FixedWidth > 0 ? FixedWidth : runtimeWidth;
  // This must come first: the branches below treat a zero in one direction as meaning that the
  // other is fractional. The copy reads nothing outside the block, so whole positions need no
  // padding.
  if (xFrac == 0 && yFrac == 0) {
    copyBlock(dst, ref, width, height);
    return;
  }
  // Left uninitialised, since each branch fills the part it reads. The two-pass branches store
  // height + 5 rows or width + 5 columns, so blocks may be at most 16 x 16.
  int work[kWork][kWork];
  if (yFrac == 0) {
    // a, b, c.
    horizontalSums(work, ref, 0, height, width);
    for (int y = 0; y < height; ++y) {
      Sample* out = dst.row(y);
      // The full sample nearest to the quarter position: xFrac 1 gives offset 0, the sample on the
      // left, and xFrac 3 gives offset 1, the one on the right. At xFrac 2 the pointer is not
      // read.
      const Sample* full = ref.row(y) + (xFrac >> 1);
      for (int x = 0; x < width; ++x) {
        const int b = clipSample((work[y][x] + 16) >> 5);
        out[x] = static_cast<Sample>(xFrac == 2 ? b : quarterAverage<Sample>(b, full[x]));
      }
    }
    return;
  }
  if (xFrac == 0) {
    // d, h, n.
    verticalSums(work, ref, 0, width, height);
    for (int y = 0; y < height; ++y) {
      Sample* out = dst.row(y);
      // The same choice vertically: yFrac 1 averages with the row above the half sample, yFrac 3
      // with the row below it.
      const Sample* full = ref.row(y + (yFrac >> 1));
      for (int x = 0; x < width; ++x) {
        const int h = clipSample((work[y][x] + 16) >> 5);
        out[x] = static_cast<Sample>(yFrac == 2 ? h : quarterAverage<Sample>(h, full[x]));
      }
    }
    return;
  }
  if (xFrac == 2) {
    // j, f, q: horizontal sums of rows -2..height+2, then the vertical tap over them.
    horizontalSums(work, ref, -2, height + 5, width);
    for (int y = 0; y < height; ++y) {
      Sample* out = dst.row(y);
      for (int x = 0; x < width; ++x) {
        // Work row 0 holds reference row -2, hence y + 2; a step of kWork moves one row down in
        // the array. Each pass multiplies by 32, so both are undone by a shift of 10: flat 100
        // becomes 3200, then 102400, and (102400 + 512) >> 10 is 100.
        const int j = clipSample((tap6(&work[y + 2][x], kWork) + 512) >> 10);
        if (yFrac == 2) {
          out[x] = static_cast<Sample>(j);
        } else {
          // The horizontal half samples needed for the quarter positions are already in the work
          // array. yFrac 1 takes those of row y, yFrac 3 those of row y + 1, and only the rounding
          // for a single pass is left to do.
          const int b = clipSample((work[y + 2 + (yFrac >> 1)][x] + 16) >> 5);
          out[x] = static_cast<Sample>(quarterAverage<Sample>(b, j));
        }
      }
    }
    return;
  }
  if (yFrac == 2) {
    // i, k: vertical sums of columns -2..width+2, then the horizontal tap over them.
    verticalSums(work, ref, -2, width + 5, height);
    for (int y = 0; y < height; ++y) {
      Sample* out = dst.row(y);
      for (int x = 0; x < width; ++x) {
        // The centre value is the same as with the horizontal pass first, because nothing is
        // rounded between the passes. Vertical first is chosen here since the vertical sums also
        // give h, the half sample to average with. Work column 0 is reference column -2, hence x +
        // 2.
        const int j = clipSample((tap6(&work[y][x + 2], 1) + 512) >> 10);
        const int h = clipSample((work[y][x + 2 + (xFrac >> 1)] + 16) >> 5);
        out[x] = static_cast<Sample>(quarterAverage<Sample>(h, j));
      }
    }
    return;
  }
  // e, g, p, r: b of row y or y + 1 with h of column x or x + 1.
  const SourcePlane<Sample> rowRef = ref.offset(0, yFrac >> 1);
  // Both fractions are 1 or 3 here, so each shift gives 0 or 1. For xFrac 3 and yFrac 1, the
  // horizontal half of row y is averaged with the vertical half of column x + 1, the two half
  // samples nearest to that position.
  const SourcePlane<Sample> columnRef = ref.offset(xFrac >> 1, 0);
  for (int y = 0; y < height; ++y) {
    Sample* out = dst.row(y);
    const Sample* line = rowRef.row(y);
    const Sample* column = columnRef.row(y);
    for (int x = 0; x < width; ++x) {
      const int b = clipSample((tap6(line + x, 1) + 16) >> 5);
      const int h = clipSample((tap6(column + x, columnRef.stride) + 16) >> 5);
      out[x] = static_cast<Sample>(quarterAverage<Sample>(b, h));
    }
  }
}

}  // namespace

#if H264_X86_KERNELS
namespace {
// Chosen once at start-up: the vector twin gives the same samples.
const bool kLumaAvx2 = hasAvx2();
}  // namespace
#endif

// Whole positions go to the plain code, which just copies, and so does any block size outside the
// list below. For 16-bit samples the vector kernel may decline by returning false; the plain code
// then makes the whole block.
template <typename Sample>
void interpolateLuma(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height) {
#if H264_X86_KERNELS
  if ((width == 16 || width == 8 || (width == 4 && height % 2 == 0)) && (xFrac | yFrac) != 0 && kLumaAvx2) {
    if constexpr (sizeof(Sample) == 1) {
      return interpolateLuma8Avx2(dst.data, dst.stride, ref.data, ref.stride, xFrac, yFrac, width, height);
    } else if (interpolateLuma16Avx2(dst.data, dst.stride, ref.data, ref.stride, xFrac, yFrac, width, height)) {
      // A picture of 16-bit samples that lie in 0..255 takes the 8-bit arithmetic, whose quarter averages are the same.
      return;
    }
  }
#endif
  interpolateLumaPlain(dst, ref, xFrac, yFrac, width, height);
}

// Returns true when the averaged prediction has been made. There is no plain fallback: the last
// return is reached before anything is written to dst, and the caller then has to interpolate and
// average in separate steps.
template <typename Sample>
bool interpolateLumaAveraged(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height) {
  if ((xFrac | yFrac) == 0) {
    // A full-sample block is its reference: average straight from the picture.
    averageBlock<Sample>(dst, ref, width, height);
    return true;
  }
#if H264_X86_KERNELS
  if ((width == 16 || width == 8 || (width == 4 && height % 2 == 0)) && kLumaAvx2) {
    if constexpr (sizeof(Sample) == 1) {
      interpolateLuma8Avx2(dst.data, dst.stride, ref.data, ref.stride, xFrac, yFrac, width, height, true);
      return true;
    } else {
      // The kernel's answer is passed on, so 16-bit callers must handle false even on a processor
      // with AVX2.
      return interpolateLuma16Avx2(dst.data, dst.stride, ref.data, ref.stride, xFrac, yFrac, width, height, true);
    }
  }
#endif
  return false;
}

// Turns the run-time width into a template argument. The default case handles other widths with
// the same arithmetic, so the choice affects speed and not samples.
template <typename Sample>
void interpolateLumaPlain(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height) {
  switch (width) {
    case 16:
      return interpolateLumaAtWidth<Sample, 16>(dst, ref, xFrac, yFrac, width, height);
    case 8:
      return interpolateLumaAtWidth<Sample, 8>(dst, ref, xFrac, yFrac, width, height);
    case 4:
      return interpolateLumaAtWidth<Sample, 4>(dst, ref, xFrac, yFrac, width, height);
    default:
      return interpolateLumaAtWidth<Sample, 0>(dst, ref, xFrac, yFrac, width, height);
  }
}

// Differs from the standard filter in two ways: nothing is clipped, so negative values survive,
// and a quarter position is rounded once from full-precision sums instead of averaging two rounded
// values.
void interpolateLumaUnclipped(Plane<int16_t> dst, SourcePlane<int16_t> ref, int xFrac, int yFrac, int width,
                              int height) {
  if (xFrac == 0 && yFrac == 0) {
    copyBlock(dst, ref, width, height);
    return;
  }
  int work[kWork][kWork];
  if (yFrac == 0) {
    horizontalSums(work, ref, 0, height, width);
    for (int y = 0; y < height; ++y) {
      const int16_t* full = ref.row(y) + (xFrac >> 1);
      for (int x = 0; x < width; ++x) {
        const int b1 = work[y][x];
        // b1 carries a gain of 32, so the full sample is multiplied by 32 to match; together they
        // have a gain of 64, undone by the shift of 6. For a flat area of -10: -320 - 320 = -640,
        // and -640 / 64 = -10.
        dst.at(x, y) = static_cast<int16_t>(xFrac == 2 ? roundSymmetric(b1, 5) : roundSymmetric(b1 + 32 * full[x], 6));
      }
    }
    return;
  }
  if (xFrac == 0) {
    verticalSums(work, ref, 0, width, height);
    for (int y = 0; y < height; ++y) {
      const int16_t* full = ref.row(y + (yFrac >> 1));
      for (int x = 0; x < width; ++x) {
        const int h1 = work[y][x];
        dst.at(x, y) = static_cast<int16_t>(yFrac == 2 ? roundSymmetric(h1, 5) : roundSymmetric(h1 + 32 * full[x], 6));
      }
    }
    return;
  }
  if (xFrac == 2) {
    horizontalSums(work, ref, -2, height + 5, width);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // j1 has a gain of 1024 from two passes, while the single-pass sum next to it has 32.
        // Scaling that sum by 32 lets them be added, and the total gain of 2048 needs the shift of
        // 11.
        const int j1 = tap6(&work[y + 2][x], kWork);
        dst.at(x, y) = static_cast<int16_t>(yFrac == 2 ? roundSymmetric(j1, 10)
                                                       : roundSymmetric(j1 + 32 * work[y + 2 + (yFrac >> 1)][x], 11));
      }
    }
    return;
  }
  if (yFrac == 2) {
    verticalSums(work, ref, -2, width + 5, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int j1 = tap6(&work[y][x + 2], 1);
        // xFrac is 1 or 3 here, as 2 was handled above, so there is always a neighbour to add: the
        // vertical sum of column x or x + 1.
        dst.at(x, y) = static_cast<int16_t>(roundSymmetric(j1 + 32 * work[y][x + 2 + (xFrac >> 1)], 11));
      }
    }
    return;
  }
  const SourcePlane<int16_t> rowRef = ref.offset(0, yFrac >> 1);
  const SourcePlane<int16_t> columnRef = ref.offset(xFrac >> 1, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int b1 = tap6(rowRef.row(y) + x, 1);
      const int h1 = tap6(columnRef.row(y) + x, columnRef.stride);
      // Two sums with a gain of 32 each, hence a shift of 6.
      dst.at(x, y) = static_cast<int16_t>(roundSymmetric(b1 + h1, 6));
    }
  }
}

namespace {

// One row per quarter fraction, for the samples at -1, 0, 1 and 2. Each row adds up to 16, and row
// 3 is row 1 reversed, so that mirrored positions filter alike. Any change must keep the sum,
// since the caller's shift depends on it.
constexpr int kFourTap[4][4] = {{0, 16, 0, 0}, {-1, 14, 4, -1}, {-1, 9, 9, -1}, {-1, 4, 14, -1}};
constexpr int kFourTapModified[4][4] = {{0, 16, 0, 0}, {-2, 14, 5, -1}, {-2, 10, 10, -2}, {-1, 5, 14, -2}};

}  // namespace

// Applies the full 4 x 4 window for each sample, with no shortcut for whole positions. It
// therefore needs one row and column before the block and two after it even when both fractions
// are 0.
template <typename Sample>
void interpolateLuma4Tap(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height,
                         bool clip, bool modified) {
  const auto& table = modified ? kFourTapModified : kFourTap;
  const int* px = table[xFrac];
  const int* py = table[yFrac];
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) {
        const Sample* line = ref.row(y - 1 + k) + x - 1;
        const int horizontal = px[0] * line[0] + px[1] * line[1] + px[2] * line[2] + px[3] * line[3];
        sum += py[k] * horizontal;
      }
      // The two passes multiply by 16 each, so the shift is 8. At a whole position the sum is 256
      // times the sample, which comes back unchanged unless clipping limits it.
      dst.at(x, y) = static_cast<Sample>(clip ? clipSample((sum + 128) >> 8) : roundSymmetric(sum, 8));
    }
  }
}

// Computes each sample on its own from at most two neighbours, which may be half samples or full
// samples. Only the half samples are limited by `clip`; full samples enter as they are.
template <typename Sample>
void interpolateLumaReduced(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height,
                            bool clip) {
  const auto limit = [clip](int v) { return clip ? clipSample(v) : v; };
  // Hb(x, y): horizontal half right of (x, y); Vh(x, y): vertical half below (x, y).
  const auto hb = [&](int x, int y) { return limit((tap6(ref.row(y) + x, 1) + 6) >> 5); };
  // Only four taps vertically: the weights -1, 5, 5, -1 add up to 8, hence the shift of 3. The
  // offset of 1 rounds up only from seven eighths, and hb's offset of 6 likewise only from 26/32.
  const auto vh = [&](int x, int y) {
    const Sample* p = ref.row(y) + x;
    const std::ptrdiff_t s = ref.stride;
    return limit((5 * (p[0] + p[s]) - p[-s] - p[2 * s] + 1) >> 3);
  };
  const auto g = [&](int x, int y) { return static_cast<int>(ref.at(x, y)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = 0;
      // The index runs over xFrac first: yFrac 2 with xFrac 3 is case 11. In each two-point case
      // the points lie symmetrically around the wanted position.
      switch (yFrac * 4 + xFrac) {
        case 0:
          v = g(x, y);
          break;
        case 1:
          v = average(hb(x, y), g(x, y));
          break;
        case 2:
          v = hb(x, y);
          break;
        case 3:
          v = average(hb(x, y), g(x + 1, y));
          break;
        case 4:
          v = average(vh(x, y), g(x, y));
          break;
        case 5:
          v = average(vh(x, y), hb(x, y));
          break;
        case 6:
          // Diagonal pair: the vertical half at (1, 1/2) and the full sample at (0, 0) have their
          // midpoint at (1/2, 1/4), which is this position. Cases 9, 11 and 14 work the same way.
          v = average(vh(x + 1, y), g(x, y));
          break;
        case 7:
          v = average(vh(x + 1, y), hb(x, y));
          break;
        case 8:
          v = vh(x, y);
          break;
        case 9:
          v = average(hb(x, y), g(x, y + 1));
          break;
        case 10:
          // The centre comes from two full samples on one diagonal, without any filter, and
          // truncates where the other averages round up: 10 and 13 give 11, not 12.
          v = (g(x + 1, y) + g(x, y + 1)) >> 1;
          break;
        case 11:
          v = average(hb(x, y + 1), g(x + 1, y));
          break;
        case 12:
          v = average(vh(x, y), g(x, y + 1));
          break;
        case 13:
          v = average(hb(x, y + 1), vh(x, y));
          break;
        case 14:
          v = average(vh(x, y), g(x + 1, y + 1));
          break;
        default:
          v = average(vh(x + 1, y), hb(x, y + 1));
          break;
      }
      dst.at(x, y) = static_cast<Sample>(v);
    }
  }
}

// Plain bilinear weighting in quarters, with a total weight of 16. For xFrac 1 and yFrac 0,
// samples 10 and 18 give (3 * 10 + 18) * 4 = 192, and 192 / 16 = 12. Past the whole-position copy,
// the row below and the column to the right are read even where their weight is 0.
void interpolateLumaBilinearMode(Plane<int16_t> dst, SourcePlane<int16_t> ref, int xFrac, int yFrac, int width,
                                 int height) {
  if (xFrac == 0 && yFrac == 0) {
    copyBlock(dst, ref, width, height);
    return;
  }
  for (int y = 0; y < height; ++y) {
    const int16_t* a = ref.row(y);
    const int16_t* b = ref.row(y + 1);
    for (int x = 0; x < width; ++x) {
      const int sum =
          ((4 - xFrac) * a[x] + xFrac * a[x + 1]) * (4 - yFrac) + ((4 - xFrac) * b[x] + xFrac * b[x + 1]) * yFrac;
      dst.at(x, y) = static_cast<int16_t>(roundSymmetric(sum, 4));
    }
  }
}

// Where a fraction is 0, that direction is smoothed with weights 1, 2, 1 instead of being copied,
// so even a whole position is filtered and needs a sample on each side. Both kinds of pass have a
// gain of 4, so one final shift of 4 suits every combination.
void predictLumaBilinear(Plane<int16_t> dst, SourcePlane<int16_t> ref, int xFrac, int yFrac, int width, int height) {
  // Horizontal pass over rows -1..height into work, then the vertical pass.
  int work[kWork][kWork];
  // Interpolation needs the rows y and y + 1, smoothing y - 1 to y + 1. In the smoothing case work
  // row 0 is therefore reference row -1, and the vertical pass finds its centre row at work[y +
  // 1].
  const int firstRow = yFrac > 0 ? 0 : -1;
  const int rows = yFrac > 0 ? height + 1 : height + 2;
  for (int r = 0; r < rows; ++r) {
    const int16_t* line = ref.row(firstRow + r);
    for (int x = 0; x < width; ++x) {
      work[r][x] = xFrac > 0 ? (4 - xFrac) * line[x] + xFrac * line[x + 1] : line[x - 1] + 2 * line[x] + line[x + 1];
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int sum = yFrac > 0 ? (4 - yFrac) * work[y][x] + yFrac * work[y + 1][x]
                                : work[y][x] + 2 * work[y + 1][x] + work[y + 2][x];
      // The shift rounds halves upwards for either sign: a sum of 8 gives 1, and -8 gives 0.
      dst.at(x, y) = static_cast<int16_t>((sum + 8) >> 4);
    }
  }
}

namespace {

#if H264_X86_KERNELS
// Chosen once at start-up: the vector twin gives the same samples.
const bool kChromaAvx2 = hasAvx2();
#endif

/// 8-bit chroma at a fixed width, in 16-bit arithmetic: the weighted sum is at most 64 * 255 + 32.
template <int Width>
void interpolateChroma8(Plane<uint8_t> dst, Plane<const uint8_t> ref, int xFrac, int yFrac, int height) {
  // The four weights add up to 64 for any fractions. With xFrac 2 and yFrac 4 they are 24, 8, 24
  // and 8.
  const uint16_t wa = static_cast<uint16_t>((8 - xFrac) * (8 - yFrac));
  const uint16_t wb = static_cast<uint16_t>(xFrac * (8 - yFrac));
  const uint16_t wc = static_cast<uint16_t>((8 - xFrac) * yFrac);
  const uint16_t wd = static_cast<uint16_t>(xFrac * yFrac);
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = ref.row(y);
    const uint8_t* c = ref.row(y + 1);
    uint8_t* out = dst.row(y);
    for (int x = 0; x < Width; ++x) {
      const uint16_t sum = static_cast<uint16_t>(wa * a[x] + wb * a[x + 1] + wc * c[x] + wd * c[x + 1] + 32);
      // No clip is needed: a weighted mean of bytes cannot exceed 255, and the largest sum, 16352,
      // still shifts down to 255.
      out[x] = static_cast<uint8_t>(sum >> 6);
    }
  }
}

/// 16-bit chroma at a fixed width: the symmetric rounding without a branch, so that the loop vectorises.
template <int Width>
void interpolateChroma16(Plane<int16_t> dst, Plane<const int16_t> ref, int xFrac, int yFrac, int height) {
  const int wa = (8 - xFrac) * (8 - yFrac);
  const int wb = xFrac * (8 - yFrac);
  const int wc = (8 - xFrac) * yFrac;
  const int wd = xFrac * yFrac;
  for (int y = 0; y < height; ++y) {
    const int16_t* a = ref.row(y);
    const int16_t* c = ref.row(y + 1);
    int16_t* out = dst.row(y);
    for (int x = 0; x < Width; ++x) {
      const int sum = wa * a[x] + wb * a[x + 1] + wc * c[x] + wd * c[x + 1];
      // -1 for a negative sum: the magnitude is rounded, then the sign put back.
      const int sign = sum >> 31;
      // Example: for a sum of -96, sign is -1 and the magnitude (96 + 32) >> 6 = 2, so the result
      // is -2. Rounding the negative sum directly, (-96 + 32) >> 6, would give -1.
      const int magnitude = (((sum ^ sign) - sign) + 32) >> 6;
      out[x] = static_cast<int16_t>((magnitude ^ sign) - sign);
    }
  }
}

/// The fractional chroma positions in plain code: the fixed widths, then any other.
template <typename Sample>
void interpolateChromaFraction(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width,
                               int height) {
  // The listed widths return from inside the switch; any other breaks out of it and reaches the
  // general loop below, which uses the same weights and rounding.
  if constexpr (sizeof(Sample) == 1) {
    switch (width) {
      case 8:
        return interpolateChroma8<8>(dst, ref, xFrac, yFrac, height);
      case 4:
        return interpolateChroma8<4>(dst, ref, xFrac, yFrac, height);
      case 2:
        return interpolateChroma8<2>(dst, ref, xFrac, yFrac, height);
      default:
        break;
    }
  } else {
    switch (width) {
      case 8:
        return interpolateChroma16<8>(dst, ref, xFrac, yFrac, height);
      case 4:
        return interpolateChroma16<4>(dst, ref, xFrac, yFrac, height);
      case 2:
        return interpolateChroma16<2>(dst, ref, xFrac, yFrac, height);
      default:
        break;
    }
  }
  const int wa = (8 - xFrac) * (8 - yFrac);
  const int wb = xFrac * (8 - yFrac);
  const int wc = (8 - xFrac) * yFrac;
  const int wd = xFrac * yFrac;
  for (int y = 0; y < height; ++y) {
    const Sample* a = ref.row(y);
    // The row below is read even when yFrac is 0, and the column to the right even when xFrac is
    // 0, so the reference must extend one sample past the block both ways.
    const Sample* c = ref.row(y + 1);
    Sample* out = dst.row(y);
    for (int x = 0; x < width; ++x) {
      const int sum = wa * a[x] + wb * a[x + 1] + wc * c[x] + wd * c[x + 1];
      if constexpr (sizeof(Sample) == 1) {
        out[x] = static_cast<Sample>((sum + 32) >> 6);
      } else {
        out[x] = static_cast<Sample>(roundSymmetric(sum, 6));
      }
    }
  }
}

}  // namespace

// Fractions are in eighths. Whole positions are copied before any other choice, which also spares
// them the extra row and column that the fractional code reads.
template <typename Sample>
void interpolateChroma(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height) {
  if (xFrac == 0 && yFrac == 0) {
    copyBlockOfWidth(dst, ref, width, height);
    return;
  }
#if H264_X86_KERNELS
  if ((width == 8 || width == 4) && kChromaAvx2) {
    if constexpr (sizeof(Sample) == 1) {
      return interpolateChroma8Avx2(dst.data, dst.stride, ref.data, ref.stride, xFrac, yFrac, width, height);
    } else if (interpolateChroma16Avx2(dst.data, dst.stride, ref.data, ref.stride, xFrac, yFrac, width, height)) {
      return;
    }
  }
#endif
  interpolateChromaFraction(dst, ref, xFrac, yFrac, width, height);
}

// Cb and Cr share one fraction and size, so a single kernel call can make both. Unlike the
// single-plane function, this one also sends width 2 to the kernel, but limits the height to 16.
template <typename Sample>
void interpolateChromaPair(Plane<Sample> dstCb, Plane<Sample> dstCr, SourcePlane<Sample> refCb,
                           SourcePlane<Sample> refCr, int xFrac, int yFrac, int width, int height) {
  if (xFrac == 0 && yFrac == 0) {
    copyBlockOfWidth(dstCb, refCb, width, height);
    copyBlockOfWidth(dstCr, refCr, width, height);
    return;
  }
#if H264_X86_KERNELS
  if ((width == 8 || width == 4 || width == 2) && height <= 16 && kChromaAvx2) {
    // Aggregate initialisation depends on the order: data and stride of both destinations, then of
    // both references, Cb before Cr.
    const ChromaPair<Sample> pair{dstCb.data, dstCb.stride, dstCr.data, dstCr.stride,
                                  refCb.data, refCb.stride, refCr.data, refCr.stride};
    if constexpr (sizeof(Sample) == 1) {
      return interpolateChromaPair8Avx2(pair, xFrac, yFrac, width, height);
    } else if (interpolateChromaPair16Avx2(pair, xFrac, yFrac, width, height)) {
      return;
    }
  }
#endif
  // Reached for other sizes, without AVX2, or when the 16-bit kernel returned false; both planes
  // are then made here from the start.
  interpolateChromaFraction(dstCb, refCb, xFrac, yFrac, width, height);
  interpolateChromaFraction(dstCr, refCr, xFrac, yFrac, width, height);
}

// Follows the contract of interpolateLumaAveraged(): false means that the caller must interpolate
// and average the two planes itself.
template <typename Sample>
bool interpolateChromaPairAveraged(Plane<Sample> dstCb, Plane<Sample> dstCr, SourcePlane<Sample> refCb,
                                   SourcePlane<Sample> refCr, int xFrac, int yFrac, int width, int height) {
  if (xFrac == 0 && yFrac == 0) {
    averageBlock<Sample>(dstCb, refCb, width, height);
    averageBlock<Sample>(dstCr, refCr, width, height);
    return true;
  }
#if H264_X86_KERNELS
  if ((width == 8 || width == 4 || width == 2) && height <= 16 && kChromaAvx2) {
    const ChromaPair<Sample> pair{dstCb.data, dstCb.stride, dstCr.data, dstCr.stride,
                                  refCb.data, refCb.stride, refCr.data, refCr.stride};
    if constexpr (sizeof(Sample) == 1) {
      interpolateChromaPair8Avx2(pair, xFrac, yFrac, width, height, true);
      return true;
    } else {
      return interpolateChromaPair16Avx2(pair, xFrac, yFrac, width, height, true);
    }
  }
#endif
  return false;
}

// Fractions are quarters here, not eighths. Midpoints between neighbours are truncated and the
// second average rounds up: for A = 10 and B = 13, hx is 11, and case 1 gives (11 + 10 + 1) >> 1 =
// 11.
template <typename Sample>
void interpolateChromaReduced(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const Sample* p = ref.row(y);
    const Sample* q = ref.row(y + 1);
    const Sample* r = ref.row(y + 2);
    for (int x = 0; x < width; ++x) {
      const int a = p[x], b = p[x + 1], c = q[x], d = q[x + 1];
      const int hx = (a + b) >> 1;       // between A and B
      const int hxBelow = (c + d) >> 1;  // between C and D
      const int vy = (a + c) >> 1;       // between A and C
      const int vyRight = (b + d) >> 1;  // between B and D
      (void)r;
      int v = 0;
      // Same numbering and same geometry as in interpolateLumaReduced(), with two-sample midpoints
      // in place of the filtered half samples.
      switch (yFrac * 4 + xFrac) {
        case 0:
          v = a;
          break;
        case 1:
          v = average(hx, a);
          break;
        case 2:
          v = hx;
          break;
        case 3:
          v = average(hx, b);
          break;
        case 4:
          v = average(vy, a);
          break;
        case 5:
          v = average(vy, hx);
          break;
        case 6:
          v = average(vyRight, a);
          break;
        case 7:
          v = average(vyRight, hx);
          break;
        case 8:
          v = vy;
          break;
        case 9:
          v = average(hx, c);
          break;
        case 10:
          // One diagonal only, truncated like the midpoints; A and D do not contribute.
          v = (b + c) >> 1;
          break;
        case 11:
          v = average(hxBelow, b);
          break;
        case 12:
          v = average(vy, c);
          break;
        case 13:
          v = average(hxBelow, vy);
          break;
        case 14:
          v = average(vy, d);
          break;
        default:
          v = average(hxBelow, vyRight);
          break;
      }
      dst.at(x, y) = static_cast<Sample>(v);
    }
  }
}

// The template bodies are visible only in this source file, so each sample type must be
// instantiated here for other sources to link. A new template entry point needs a line in this
// list; the functions that take only int16_t planes are ordinary functions and need none.
#define H264_INSTANTIATE(Sample)                                                                                      \
  template void interpolateLuma<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int, int, int);                      \
  template void interpolateLumaPlain<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int, int, int);                 \
  template void interpolateLuma4Tap<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int, int, int, bool, bool);      \
  template void interpolateLumaReduced<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int, int, int, bool);         \
  template void interpolateChroma<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int, int, int);                    \
  template void interpolateChromaPair<Sample>(Plane<Sample>, Plane<Sample>, SourcePlane<Sample>, SourcePlane<Sample>, \
                                              int, int, int, int);                                                    \
  template bool interpolateLumaAveraged<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int, int, int);              \
  template bool interpolateChromaPairAveraged<Sample>(Plane<Sample>, Plane<Sample>, SourcePlane<Sample>,              \
                                                      SourcePlane<Sample>, int, int, int, int);                       \
  template void interpolateChromaReduced<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int, int, int);
H264_INSTANTIATE(uint8_t)
H264_INSTANTIATE(int16_t)
#undef H264_INSTANTIATE

}  // namespace h264
