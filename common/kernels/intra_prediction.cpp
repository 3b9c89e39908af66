/*
 * Builds intra predictions for 4x4, 8x8, 16x16 and 8x8 chroma blocks from the neighbouring samples
 * held in an IntraEdge. A caller fills the edge, with gatherIntraEdge or by itself, and sets the
 * availability flags before it calls a predictor. The 4x4 and 8x8 predictors first lay the edge
 * out as one LinearEdge, the 8x8 one smoothing it on the way, and then share predictNxN. The 16x16
 * and chroma predictors read the IntraEdge directly. Nothing is kept between calls, and only the
 * DC modes and the 8x8 smoothing look at the flags; other modes use whatever values the edge
 * holds.
 */
#include "common/kernels/intra_prediction.h"

#include <algorithm>

#include "common/base/arithmetic.h"

namespace h264 {
namespace {

/// The edge of an NxN block in one line: t[N-1-k] = p[-1, k], t[N] = p[-1, -1], t[N+1+k] = p[k, -1].
template <int N>
struct LinearEdge {
  // Runs from the lowest left sample up to the corner and then rightwards along the row above, so
  // samples on both sides of the corner are adjacent. For N = 4 there are 13 entries: t[0] is left
  // 3, t[4] the corner, t[12] above 7.
  int t[3 * N + 1];
  int above(int k) const { return t[N + 1 + k]; }  // k >= -1
  int left(int k) const { return t[N - 1 - k]; }   // k >= -1
};

// Weights 1, 2, 1 with halves rounded up: filter3(10, 20, 40) is 92 >> 2 = 23.
[[gnu::always_inline]] inline int filter3(int a, int b, int c) {
  return (a + 2 * b + c + 2) >> 2;
}
[[gnu::always_inline]] inline int filter2(int a, int b) {
  return (a + b + 1) >> 1;
}

/// The nine directional modes of Intra4x4 and Intra8x8, which differ only in N (8.3.1.2, 8.3.2.2).
template <int N, typename Sample>
void predictNxN(Plane<Sample> dst, int mode, const LinearEdge<N>& e, bool hasLeft, bool hasAbove) {
  // No clipping is needed: each value is a copy, a rounded average of edge samples or 128, so it
  // cannot leave the range of its inputs.
  const auto put = [&](int x, int y, int v) { dst.at(x, y) = static_cast<Sample>(v); };
  switch (mode) {
    case kIntraVertical:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x)
          put(x, y, e.above(x));
      }
      return;
    case kIntraHorizontal:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x)
          put(x, y, e.left(y));
      }
      return;
    case kIntraDc: {
      // log2(N), the divisor for one side. With both sides the sum covers 2N samples, hence the
      // rounding term N and one more bit of shift.
      constexpr int shift = N == 4 ? 2 : 3;
      int sumAbove = 0;
      int sumLeft = 0;
      for (int k = 0; k < N; ++k) {
        sumAbove += e.above(k);
        sumLeft += e.left(k);
      }
      // Stays at mid-level when neither side is available. The sums above are taken regardless of
      // the flags, but a side marked unavailable never reaches the result.
      int dc = 128;
      if (hasLeft && hasAbove) {
        dc = (sumAbove + sumLeft + N) >> (shift + 1);
      } else if (hasLeft) {
        dc = (sumLeft + N / 2) >> shift;
      } else if (hasAbove) {
        dc = (sumAbove + N / 2) >> shift;
      }
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x)
          put(x, y, dc);
      }
      return;
    }
    case kIntraDiagonalDownLeft:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          const int k = x + y;
          // The bottom right sample would need above(2N), one past the end of t, so the last
          // sample is counted again. For N = 4 this is k = 6: above 6 has weight 1 and above 7
          // weight 3.
          put(x, y,
              k == 2 * N - 2 ? (e.above(k) + 3 * e.above(k + 1) + 2) >> 2
                             : filter3(e.above(k), e.above(k + 1), e.above(k + 2)));
        }
      }
      return;
    case kIntraDiagonalDownRight:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          const int d = x - y;  // the line position N + d is p[d - 1, -1] or p[-1, -d - 1]
          put(x, y, filter3(e.t[N - 1 + d], e.t[N + d], e.t[N + 1 + d]));
        }
      }
      return;
    case kIntraVerticalRight:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // z tells where the 2:1 slope through (x, y) meets the edge. Even z >= 0 falls between
          // two samples of the row above, odd z >= 0 on one of them, -1 on the corner, and
          // anything lower on the left column.
          const int z = 2 * x - y;
          const int k = x - (y >> 1);
          int v;
          if (z >= 0 && (z & 1) == 0) {
            v = filter2(e.above(k - 1), e.above(k));
          } else if (z >= 0) {
            v = filter3(e.above(k - 2), e.above(k - 1), e.above(k));
          } else if (z == -1) {
            v = filter3(e.left(0), e.left(-1), e.above(0));
          } else {
            // At x = 0, y = 3 this filters left 2, 1 and 0; at y = 2 the last index is -1, which
            // is the corner.
            v = filter3(e.left(y - 2 * x - 1), e.left(y - 2 * x - 2), e.left(y - 2 * x - 3));
          }
          put(x, y, v);
        }
      }
      return;
    case kIntraHorizontalDown:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // The vertical-right case with the axes exchanged: z >= 0 reads the left column, and z <
          // -1 the row above.
          const int z = 2 * y - x;
          const int k = y - (x >> 1);
          int v;
          if (z >= 0 && (z & 1) == 0) {
            v = filter2(e.left(k - 1), e.left(k));
          } else if (z >= 0) {
            v = filter3(e.left(k - 2), e.left(k - 1), e.left(k));
          } else if (z == -1) {
            v = filter3(e.left(0), e.left(-1), e.above(0));
          } else {
            v = filter3(e.above(x - 2 * y - 1), e.above(x - 2 * y - 2), e.above(x - 2 * y - 3));
          }
          put(x, y, v);
        }
      }
      return;
    case kIntraVerticalLeft:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          // Needs no end case: the furthest index read, k + 2, is 6 for N = 4 and 12 for N = 8,
          // inside the 2N samples of the row above.
          const int k = x + (y >> 1);
          put(x, y,
              (y & 1) == 0 ? filter2(e.above(k), e.above(k + 1)) : filter3(e.above(k), e.above(k + 1), e.above(k + 2)));
        }
      }
      return;
    default:  // kIntraHorizontalUp
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
          const int z = x + 2 * y;
          const int k = y + (x >> 1);
          int v;
          // The left column ends at N - 1, so positions pointing below it repeat the last sample.
          // For N = 4, z = 5 blends left 2 and left 3 with weights 1 and 3, and z from 6 to 9
          // copies left 3.
          if (z > 2 * N - 3) {
            v = e.left(N - 1);
          } else if (z == 2 * N - 3) {
            v = (e.left(N - 2) + 3 * e.left(N - 1) + 2) >> 2;
          } else if ((z & 1) == 0) {
            v = filter2(e.left(k), e.left(k + 1));
          } else {
            v = filter3(e.left(k), e.left(k + 1), e.left(k + 2));
          }
          put(x, y, v);
        }
      }
      return;
  }
}

}  // namespace

template <typename Sample>
void predictIntra4x4(Plane<Sample> dst, int mode, const IntraEdge& edge) {
  // The samples go in unfiltered, and all eight above are read whatever hasAboveRight says.
  LinearEdge<4> e;
  for (int k = 0; k < 4; ++k) {
    e.t[3 - k] = edge.left[k];
  }
  e.t[4] = edge.corner;
  for (int k = 0; k < 8; ++k) {
    e.t[5 + k] = edge.above[k];
  }
  predictNxN<4>(dst, mode, e, edge.hasLeft, edge.hasAbove);
}

template <typename Sample>
void predictIntra8x8(Plane<Sample> dst, int mode, const IntraEdge& edge) {
  // Reference sample filtering of 8.3.2.2.1.
  int above[16];
  // Substitution comes before smoothing, so that the filter at k = 7 already sees the repeated
  // sample: with above 6 = 80 and above 7 = 100 it gives 382 >> 2 = 95.
  for (int k = 0; k < 16; ++k) {
    above[k] = k < 8 || edge.hasAboveRight ? edge.above[k] : edge.above[7];
  }
  const int* left = edge.left;
  LinearEdge<8> e;
  if (edge.hasAbove) {
    // Without a corner the first sample has no outer neighbour and takes that weight itself, 3 to
    // 1. Inputs come from the raw arrays and results go to e.t, so no filtered value feeds
    // another.
    e.t[9] = edge.hasCorner ? filter3(edge.corner, above[0], above[1]) : (3 * above[0] + above[1] + 2) >> 2;
    for (int k = 1; k < 15; ++k) {
      e.t[9 + k] = filter3(above[k - 1], above[k], above[k + 1]);
    }
    // The far end likewise stands in for its missing neighbour: 100 followed by 104 gives 414 >> 2
    // = 103.
    e.t[24] = (above[14] + 3 * above[15] + 2) >> 2;
  } else {
    std::fill(e.t + 9, e.t + 25, 128);
  }
  if (edge.hasCorner) {
    if (edge.hasAbove && edge.hasLeft) {
      // The corner is smoothed across the bend, between the first sample above and the first on
      // the left; with one side missing, its own weight rises to 3.
      e.t[8] = filter3(above[0], edge.corner, left[0]);
    } else if (edge.hasAbove) {
      e.t[8] = (3 * edge.corner + above[0] + 2) >> 2;
    } else {
      e.t[8] = (3 * edge.corner + left[0] + 2) >> 2;
    }
  } else {
    e.t[8] = 128;
  }
  if (edge.hasLeft) {
    // Mirrors the row above, but stored in descending order: left k goes to t[7 - k].
    e.t[7] = edge.hasCorner ? filter3(edge.corner, left[0], left[1]) : (3 * left[0] + left[1] + 2) >> 2;
    for (int k = 1; k < 7; ++k) {
      e.t[7 - k] = filter3(left[k - 1], left[k], left[k + 1]);
    }
    e.t[0] = (left[6] + 3 * left[7] + 2) >> 2;
  } else {
    std::fill(e.t, e.t + 8, 128);
  }
  predictNxN<8>(dst, mode, e, edge.hasLeft, edge.hasAbove);
}

template <typename Sample>
void predictIntra16x16(Plane<Sample> dst, int mode, const IntraEdge& edge) {
  switch (mode) {
    case kIntra16x16Vertical:
      for (int y = 0; y < 16; ++y) {
        Sample* row = dst.row(y);
        for (int x = 0; x < 16; ++x)
          row[x] = static_cast<Sample>(edge.above[x]);
      }
      return;
    case kIntra16x16Horizontal:
      for (int y = 0; y < 16; ++y) {
        Sample* row = dst.row(y);
        for (int x = 0; x < 16; ++x)
          row[x] = static_cast<Sample>(edge.left[y]);
      }
      return;
    case kIntra16x16Dc: {
      int sumAbove = 0;
      int sumLeft = 0;
      for (int k = 0; k < 16; ++k) {
        sumAbove += edge.above[k];
        sumLeft += edge.left[k];
      }
      int dc = 128;
      if (edge.hasLeft && edge.hasAbove) {
        dc = (sumAbove + sumLeft + 16) >> 5;
      } else if (edge.hasLeft) {
        dc = (sumLeft + 8) >> 4;
      } else if (edge.hasAbove) {
        dc = (sumAbove + 8) >> 4;
      }
      for (int y = 0; y < 16; ++y) {
        Sample* row = dst.row(y);
        for (int x = 0; x < 16; ++x)
          row[x] = static_cast<Sample>(dc);
      }
      return;
    }
    default: {
      // p[-1, -1] closes both sums at x' = 7 and y' = 7.
      const auto above = [&](int k) { return k < 0 ? edge.corner : edge.above[k]; };
      // Index -1 must be redirected to the corner, since the arrays start at 0; the gradient sums
      // reach it at k = 7.
      const auto left = [&](int k) { return k < 0 ? edge.corner : edge.left[k]; };
      int h = 0;
      int v = 0;
      for (int k = 0; k < 8; ++k) {
        h += (k + 1) * (above(8 + k) - above(6 - k));
        v += (k + 1) * (left(8 + k) - left(6 - k));
      }
      const int a = 16 * (edge.left[15] + edge.above[15]);
      // Gradient per sample in units of 1/32. For a row above of 1..16 with corner 0, h is 408 and
      // b = 2072 >> 6 = 32, a slope of 1.
      const int b = (5 * h + 32) >> 6;
      const int c = (5 * v + 32) >> 6;
      for (int y = 0; y < 16; ++y) {
        Sample* row = dst.row(y);
        for (int x = 0; x < 16; ++x) {
          // The plane is anchored at (7, 7) and extrapolates, so it can overshoot the edge samples
          // and must be clipped. With the ramp above and a left column of 0, x = 15 gives (256 +
          // 256 + 16) >> 5 = 16, matching the sample above it.
          row[x] = static_cast<Sample>(clipSample((a + b * (x - 7) + c * (y - 7) + 16) >> 5));
        }
      }
      return;
    }
  }
}

template <typename Sample>
void predictIntraChroma(Plane<Sample> dst, int mode, const IntraEdge& edge) {
  switch (mode) {
    case kChromaDc:
      // Each 4x4 quarter gets its own DC from the four samples above its columns and the four left
      // of its rows.
      for (int yO = 0; yO < 8; yO += 4) {
        for (int xO = 0; xO < 8; xO += 4) {
          int sumAbove = 0;
          int sumLeft = 0;
          for (int k = 0; k < 4; ++k) {
            sumAbove += edge.above[xO + k];
            sumLeft += edge.left[yO + k];
          }
          // The two halves of the left column can differ in availability, so the lower quarters
          // test their own flag.
          const bool left = yO == 0 ? edge.hasLeft : edge.hasLeftLower;
          const bool above = edge.hasAbove;
          int dc = 128;
          // The top left and bottom right quarters average both sides when they can. The top right
          // prefers the row above and the bottom left the left column, each using the other side
          // only as a fallback.
          if (xO == yO) {
            dc = left && above ? (sumAbove + sumLeft + 4) >> 3
                 : left        ? (sumLeft + 2) >> 2
                 : above       ? (sumAbove + 2) >> 2
                               : 128;
          } else if (yO == 0) {
            dc = above ? (sumAbove + 2) >> 2 : left ? (sumLeft + 2) >> 2 : 128;
          } else {
            dc = left ? (sumLeft + 2) >> 2 : above ? (sumAbove + 2) >> 2 : 128;
          }
          for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x)
              dst.at(xO + x, yO + y) = static_cast<Sample>(dc);
          }
        }
      }
      return;
    case kChromaHorizontal:
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
          dst.at(x, y) = static_cast<Sample>(edge.left[y]);
      }
      return;
    case kChromaVertical:
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
          dst.at(x, y) = static_cast<Sample>(edge.above[x]);
      }
      return;
    default: {
      const auto above = [&](int k) { return k < 0 ? edge.corner : edge.above[k]; };
      const auto left = [&](int k) { return k < 0 ? edge.corner : edge.left[k]; };
      int h = 0;
      int v = 0;
      for (int k = 0; k < 4; ++k) {
        // As in the 16x16 plane, but over four pairs, with the corner reached at k = 3. The factor
        // 34 keeps the same 1/32 scale: a ramp of 1 per sample gives h = 60 and b = 2072 >> 6 =
        // 32.
        h += (k + 1) * (above(4 + k) - above(2 - k));
        v += (k + 1) * (left(4 + k) - left(2 - k));
      }
      const int a = 16 * (edge.left[7] + edge.above[7]);
      const int b = (34 * h + 32) >> 6;
      const int c = (34 * v + 32) >> 6;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          dst.at(x, y) = static_cast<Sample>(clipSample((a + b * (x - 3) + c * (y - 3) + 16) >> 5));
        }
      }
      return;
    }
  }
}

template <typename Sample>
void gatherIntraEdge(IntraEdge& edge, SourcePlane<Sample> block, int size, int aboveWidth, int cornerRow) {
  // Reads without consulting the flags, so row -1 and column -1 must be addressable even where the
  // neighbours do not count. aboveWidth and size may not exceed 16, the length of the edge arrays;
  // entries beyond them keep their earlier values.
  const Sample* above = block.row(-1);
  for (int x = 0; x < aboveWidth; ++x) {
    edge.above[x] = above[x];
  }
  for (int y = 0; y < size; ++y) {
    edge.left[y] = block.at(-1, y);
  }
  edge.corner = block.at(-1, cornerRow);
}

#define H264_INSTANTIATE(Sample)                                                  \
  template void predictIntra4x4<Sample>(Plane<Sample>, int, const IntraEdge&);    \
  template void predictIntra8x8<Sample>(Plane<Sample>, int, const IntraEdge&);    \
  template void predictIntra16x16<Sample>(Plane<Sample>, int, const IntraEdge&);  \
  template void predictIntraChroma<Sample>(Plane<Sample>, int, const IntraEdge&); \
  template void gatherIntraEdge<Sample>(IntraEdge&, SourcePlane<Sample>, int, int, int);
// The template bodies are visible only here, so other source files can link against just these two
// sample types; a further type needs its own line.
H264_INSTANTIATE(uint8_t)
H264_INSTANTIATE(int16_t)
#undef H264_INSTANTIATE

}  // namespace h264
