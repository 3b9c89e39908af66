/*
 * Sample arithmetic for one 4:2:0 macroblock held as 16-bit values: a 16x16 luma block and two 8x8
 * chroma blocks, with a margin around them for neighbouring samples. A caller first loads the
 * block, its margin or its intra neighbours from a picture. The quadrant fills then extrapolate
 * from whatever lies next to a quadrant, so they depend on that load and on quadrants written
 * earlier. Adding, subtracting, clipping and the zero test touch the macroblock's own samples
 * only. Separately, the last part maps each column and row of a resized layer picture to a
 * base-layer sample.
 */
#include "common/macroblock/mb_buffer16.h"

#include <algorithm>
#include <cstring>

#include "common/base/arithmetic.h"
#include "common/macroblock/mb_buffer8.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/picture_buffer8.h"
#include "common/picture/resize_parameters.h"

namespace h264 {
namespace {

constexpr int kSizes[3] = {16, 8, 8};

/// One component of `Size` x `Size` samples; the component and the size are constants, so the loop vectorises.
template <int Component, int Size, typename Operation>
[[gnu::always_inline]] inline void forEachSampleOf(Plane<int16_t> plane, Operation& operation) {
  for (int y = 0; y < Size; ++y) {
    int16_t* row = plane.row(y);
    for (int x = 0; x < Size; ++x) {
      operation(row[x], Component, x, y);
    }
  }
}

// The operation is taken by value but handed on by reference, so all three planes run through the
// same object.
template <typename Operation>
void forEachSample(YuvPlanes<int16_t> planes, Operation operation) {
  forEachSampleOf<kLuma, 16>(planes.luma, operation);
  forEachSampleOf<kCb, 8>(planes.cb, operation);
  forEachSampleOf<kCr, 8>(planes.cr, operation);
}

}  // namespace

// Clears the whole sample array, margin included, whereas clear() zeroes only the macroblock's own
// samples and keeps loaded neighbours.
void MbBuffer16::clearAll() {
  std::memset(m_asSample, 0, sizeof m_asSample);
}

void MbBuffer16::clear() {
  // Whole rows of constant size, unrolled: a couple of vector stores each and no loop to run.
  const YuvPlanes<int16_t> p = planes();
#pragma GCC unroll 16
  for (int y = 0; y < 16; ++y) {
    std::memset(p.luma.row(y), 0, 16 * sizeof(int16_t));
  }
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    std::memset(p.cb.row(y), 0, 8 * sizeof(int16_t));
    std::memset(p.cr.row(y), 0, 8 * sizeof(int16_t));
  }
}

void MbBuffer16::copyLuma(const MbBuffer16& source) {
  for (int y = 0; y < 16; ++y) {
    std::memcpy(luma().row(y), source.luma().row(y), 16 * sizeof(int16_t));
  }
}

void MbBuffer16::copyChroma(const MbBuffer16& source) {
  for (int y = 0; y < 8; ++y) {
    std::memcpy(cb().row(y), source.cb().row(y), 8 * sizeof(int16_t));
    std::memcpy(cr().row(y), source.cr().row(y), 8 * sizeof(int16_t));
  }
}

// Luma only. The block index counts in raster order, not in coding order: 6 gives x0 = 8 and y0 =
// 4.
void MbBuffer16::copyBlock4x4(const MbBuffer16& source, int blk) {
  const int x0 = 4 * (blk & 3);
  const int y0 = 4 * (blk >> 2);
  for (int y = 0; y < 4; ++y) {
    std::memcpy(luma().row(y0 + y) + x0, source.luma().row(y0 + y) + x0, 4 * sizeof(int16_t));
  }
}

// Here too the index is that of a 4x4 block, the first of the 8x8 block: 0, 2, 8 or 10. Index 10
// gives (8, 8); counting 0 to 3 instead would turn 3 into column 12, and the copy would run past
// the luma row.
void MbBuffer16::copyBlock8x8(const MbBuffer16& source, int blk) {
  const int x0 = 4 * (blk & 3);
  const int y0 = 4 * (blk >> 2);
  for (int y = 0; y < 8; ++y) {
    std::memcpy(luma().row(y0 + y) + x0, source.luma().row(y0 + y) + x0, 8 * sizeof(int16_t));
  }
}

// The sum is narrowed to 16 bits without saturation. Limiting to the sample range is a separate
// step, clip().
void MbBuffer16::add(const MbBuffer16& other) {
  const YuvPlanes<const int16_t> in = other.planes();
  forEachSample(planes(), [&](int16_t& s, int c, int x, int y) { s = static_cast<int16_t>(s + in[c].at(x, y)); });
}

void MbBuffer16::subtract(const MbBuffer16& other) {
  const YuvPlanes<const int16_t> in = other.planes();
  forEachSample(planes(), [&](int16_t& s, int c, int x, int y) { s = static_cast<int16_t>(s - in[c].at(x, y)); });
}

// Looks at the macroblock's own samples only, so a filled margin does not matter, and stops at the
// first non-zero one.
bool MbBuffer16::isZero() const {
  const YuvPlanes<const int16_t> own = planes();
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < kSizes[c]; ++y) {
      for (int x = 0; x < kSizes[c]; ++x) {
        if (own[c].at(x, y) != 0) {
          return false;
        }
      }
    }
  }
  return true;
}

void MbBuffer16::clip() {
  // Compared as 16-bit values, so that the loop vectorises to 16-bit minimum and maximum.
  forEachSample(planes(), [](int16_t& s, int, int, int) {
    const int16_t low = s < 0 ? int16_t{0} : s;
    s = low > 255 ? int16_t{255} : low;
  });
}

void MbBuffer16::loadFromMbBuffer8(const MbBuffer8& source) {
  const YuvPlanes<const uint8_t> in = source.planes();
  forEachSample(planes(), [&](int16_t& s, int c, int x, int y) { s = in[c].at(x, y); });
}

void MbBuffer16::loadFromPicture(SourcePlanes<int16_t> source) {
  // Lines of a constant length: each copy is a few vector moves.
  const YuvPlanes<int16_t> own = planes();
  for (int y = 0; y < 16; ++y) {
    std::memcpy(own.luma.row(y), source.luma.row(y), 16 * sizeof(int16_t));
  }
  for (int y = 0; y < 8; ++y) {
    std::memcpy(own.cb.row(y), source.cb.row(y), 8 * sizeof(int16_t));
    std::memcpy(own.cr.row(y), source.cr.row(y), 8 * sizeof(int16_t));
  }
}

// Copies each component with a ring of one sample on all four sides, which the fills from the
// right and from below need at the macroblock's outer edges. The source must be readable one
// sample beyond the macroblock on every side.
void MbBuffer16::loadWithMargin(SourcePlanes<int16_t> source) {
  const YuvPlanes<int16_t> own = planes();
  for (int c = 0; c < 3; ++c) {
    for (int y = -1; y <= kSizes[c]; ++y) {
      for (int x = -1; x <= kSizes[c]; ++x) {
        // The Cr ring's right column lies in column 0 of the next row, which the row stride reaches.
        own[c].at(x, y) = source[c].at(x, y);
      }
    }
  }
}

// Copies the corner, the row above and the left column without looking at availability, so the
// source must be readable there; luma reads the row above up to column 23. The macroblock's own
// samples stay as they are.
template <typename Sample>
void MbBuffer16::loadIntraNeighbours(SourcePlanes<Sample> source) {
  const YuvPlanes<int16_t> own = planes();
  for (int x = -1; x < 20; ++x) {
    own.luma.at(x, -1) = source.luma.at(x, -1);
  }
  // The last four above-right samples do not follow the others in row -1 but go to columns 16 to
  // 19 of row 0: source (20, -1) lands at (16, 0). That is where loadWithMargin puts the first
  // sample of the right column, so the two layouts cannot be held at once.
  for (int x = 20; x < 24; ++x) {
    own.luma.at(x - 4, 0) = source.luma.at(x, -1);
  }
  for (int y = 0; y < 16; ++y) {
    own.luma.at(-1, y) = source.luma.at(-1, y);
  }
  for (int c = kCb; c <= kCr; ++c) {
    for (int x = -1; x < 8; ++x) {
      own[c].at(x, -1) = source[c].at(x, -1);
    }
    for (int y = 0; y < 8; ++y) {
      own[c].at(-1, y) = source[c].at(-1, y);
    }
  }
}
// The template's body is visible only here, so these two sample types are the ones other
// translation units can link against.
template void MbBuffer16::loadIntraNeighbours<uint8_t>(SourcePlanes<uint8_t>);
template void MbBuffer16::loadIntraNeighbours<int16_t>(SourcePlanes<int16_t>);

void MbBuffer16::loadFromPicture(const PictureBuffer16& picture) {
  loadFromPicture(SourcePlanes<int16_t>(picture.macroblockPlanes()));
}

void MbBuffer16::loadWithMargin(const PictureBuffer16& picture) {
  loadWithMargin(SourcePlanes<int16_t>(picture.macroblockPlanes()));
}

void MbBuffer16::loadIntraNeighbours(const PictureBuffer16& picture) {
  loadIntraNeighbours<int16_t>(picture.macroblockPlanes());
}

void MbBuffer16::loadIntraNeighboursFromPicture8(const PictureBuffer8& picture) {
  loadIntraNeighbours<uint8_t>(picture.macroblockPlanes());
}

// Calls `fill` once per component with the plane moved to the quadrant's origin, the quadrant's
// side and the component index. `q` is the quadrant's first 4x4 block: 10 gives luma (8, 8) with
// side 8 and chroma (4, 4) with side 4. Coordinates -1 and n then address the samples just outside
// the quadrant.
template <typename Fill>
void MbBuffer16::forEachQuadrantPlane(int q, Fill fill) {
  const int x4 = q & 3;
  const int y4 = q >> 2;
  fill(luma().offset(4 * x4, 4 * y4), 8, 0);
  fill(cb().offset(2 * x4, 2 * y4), 4, 1);
  fill(cr().offset(2 * x4, 2 * y4), 4, 2);
}

// For quadrants 0 and 8 column -1 is the macroblock's margin; for 2 and 10 it is the last column
// of the quadrant to the left, which must hold its final samples by then.
void MbBuffer16::fillQuadrantFromLeft(int q) {
  forEachQuadrantPlane(q, [](Plane<int16_t> p, int n, int) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x)
        p.at(x, y) = p.at(-1, y);
    }
  });
}

// The mirrored case: quadrants 0 and 8 read the first column of the quadrant to their right, 2 and
// 10 read the margin.
void MbBuffer16::fillQuadrantFromRight(int q) {
  forEachQuadrantPlane(q, [](Plane<int16_t> p, int n, int) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x)
        p.at(x, y) = p.at(n, y);
    }
  });
}

void MbBuffer16::fillQuadrantFromAbove(int q) {
  forEachQuadrantPlane(q, [](Plane<int16_t> p, int n, int) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x)
        p.at(x, y) = p.at(x, -1);
    }
  });
}

void MbBuffer16::fillQuadrantFromBelow(int q) {
  forEachQuadrantPlane(q, [](Plane<int16_t> p, int n, int) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x)
        p.at(x, y) = p.at(x, n);
    }
  });
}

void MbBuffer16::fillQuadrantConstant(int q, int lumaValue, int cbValue, int crValue) {
  const int values[3] = {lumaValue, cbValue, crValue};
  forEachQuadrantPlane(q, [&](Plane<int16_t> p, int n, int c) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x)
        p.at(x, y) = static_cast<int16_t>(values[c]);
    }
  });
}

namespace {

// `sx` and `sy` count from the quadrant's origin and name a sample outside it, such as (-1, -1) or
// (n, n).
void fillConstantFrom(Plane<int16_t> p, int n, int sx, int sy) {
  const int16_t v = p.at(sx, sy);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x)
      p.at(x, y) = v;
  }
}

}  // namespace

void MbBuffer16::fillQuadrantAboveLeftSample(int q) {
  forEachQuadrantPlane(q, [](Plane<int16_t> p, int n, int) { fillConstantFrom(p, n, -1, -1); });
}
void MbBuffer16::fillQuadrantAboveRightSample(int q) {
  forEachQuadrantPlane(q, [](Plane<int16_t> p, int n, int) { fillConstantFrom(p, n, n, -1); });
}
void MbBuffer16::fillQuadrantBelowLeftSample(int q) {
  forEachQuadrantPlane(q, [](Plane<int16_t> p, int n, int) { fillConstantFrom(p, n, -1, n); });
}
void MbBuffer16::fillQuadrantBelowRightSample(int q) {
  forEachQuadrantPlane(q, [](Plane<int16_t> p, int n, int) { fillConstantFrom(p, n, n, n); });
}

// Smooths along the diagonal that leaves the given corner, with a 1-2-1 filter over the two edges
// meeting there. One formula serves all four corners because columns and rows are mirrored first.
void MbBuffer16::fillQuadrantDiagonal(int q, Corner corner, bool useCorner) {
  forEachQuadrantPlane(q, [&](Plane<int16_t> p, int n, int) {
    const bool right = corner == Corner::AboveRight || corner == Corner::BelowRight;
    const bool below = corner == Corner::BelowLeft || corner == Corner::BelowRight;
    // Quadrant sample (u, v) counted from the corner's side lies at (column(u), row(v)).
    const auto column = [&](int u) { return right ? n - 1 - u : u; };
    const auto row = [&](int v) { return below ? n - 1 - v : v; };
    const int edgeRow = below ? n : -1;
    const int edgeColumn = right ? n : -1;
    // Entry 0 is the corner and entries 1 to n run away from it, `e` along the row edge and `f`
    // along the column edge. Nine entries suffice for a side of 8, as the largest index used is u
    // - v + 1 = 8.
    int e[9];
    int f[9];
    e[0] = f[0] = p.at(edgeColumn, edgeRow);
    for (int k = 1; k <= n; ++k) {
      e[k] = p.at(column(k - 1), edgeRow);
      f[k] = p.at(edgeColumn, row(k - 1));
    }
    // Without the corner, the rounded mean of its two nearest edge samples stands in: 100 and 103
    // give 102.
    if (!useCorner) {
      e[0] = f[0] = (e[1] + f[1] + 1) >> 1;
    }
    for (int v = 0; v < n; ++v) {
      for (int u = 0; u < n; ++u) {
        int value;
        // Nearer the row edge. With u = 3 and v = 1 the result is (e[1] + 2 * e[2] + e[3] + 2) >>
        // 2.
        if (u > v) {
          value = (e[u - v - 1] + 2 * e[u - v] + e[u - v + 1] + 2) >> 2;
        } else if (u < v) {
          value = (f[v - u - 1] + 2 * f[v - u] + f[v - u + 1] + 2) >> 2;
        } else {
          value = (f[1] + 2 * e[0] + e[1] + 2) >> 2;
        }
        p.at(column(u), row(v)) = static_cast<int16_t>(value);
      }
    }
  });
}

void MbBuffer16::fillQuadrantDiagonalAboveLeft(int q, bool useCorner) {
  fillQuadrantDiagonal(q, Corner::AboveLeft, useCorner);
}
void MbBuffer16::fillQuadrantDiagonalAboveRight(int q, bool useCorner) {
  fillQuadrantDiagonal(q, Corner::AboveRight, useCorner);
}
void MbBuffer16::fillQuadrantDiagonalBelowLeft(int q, bool useCorner) {
  fillQuadrantDiagonal(q, Corner::BelowLeft, useCorner);
}
void MbBuffer16::fillQuadrantDiagonalBelowRight(int q, bool useCorner) {
  fillQuadrantDiagonal(q, Corner::BelowRight, useCorner);
}

namespace {

/// One direction of the base-layer positions: base size, layer size, window start and size already divided by d.
void basePositions(int* positions, int baseSize, int layerSize, int windowStart, int windowSize, int phase,
                   int basePhase, bool chroma) {
  // Layer samples outside the window get -128, which no real position can equal since those are
  // clamped to 0 or more. A window of 8 starting at 4 in a layer of 16 marks 0 to 3 and 12 to 15.
  for (int i = 0; i < windowStart && i < layerSize; ++i) {
    positions[i] = -128;
  }
  for (int i = windowStart + windowSize; i < layerSize; ++i) {
    positions[i] = -128;
  }
  // Must come before the divisions by the window size below.
  if (windowSize <= 0) {
    return;
  }
  // A position names a base sample: clamped into the base, so that no caller indexes outside it; columns of a window
  // that leaves the layer picture are not written.
  const auto rounded = [baseSize](double v) {
    return std::clamp(static_cast<int>(v / 16.0 + 0.5), 0, std::max(baseSize - 1, 0));
  };
  const auto store = [&](int i, int value) {
    if (windowStart + i >= 0 && windowStart + i < layerSize) {
      positions[windowStart + i] = value;
    }
  };
  // Equal sizes need no scaling, only the phase shift of four sixteenths per unit. A difference of
  // 2 moves sample 5 to 88 / 16 = 5.5, which rounds to 6.
  if (baseSize == windowSize) {
    for (int i = 0; i < windowSize; ++i) {
      store(i, rounded(16 * i + 4 * (phase - basePhase)));
    }
    return;
  }
  // Base samples per window sample as a 16-bit fraction. It can only hold ratios below 1, so this
  // path expects a window larger than the base.
  const uint32_t step = static_cast<uint16_t>(((baseSize << 16) + (windowSize >> 1)) / windowSize);
  int32_t accumulator = 0;
  if (!chroma) {
    // Half a step, less half a sample (8 << 12), plus 2048 to round the later shift by 12. For
    // base 8 and window 16 the step is 32768 and the start 16384 - 30720 = -14336; the positions
    // are -4, 4, 12, 20, so samples 0 and 1 map to base 0, and 2 and 3 to base 1.
    accumulator =
        static_cast<int32_t>(static_cast<uint16_t>(((baseSize << 15) + (windowSize >> 1)) / windowSize)) - 30720;
  } else {
    // Chroma starts at a quarter step per phase unit, counted from phase -2; the base phase is
    // taken off after the shift. With both phases 0 this gives the same positions as luma.
    accumulator =
        static_cast<int32_t>(static_cast<uint16_t>(((baseSize << 14) + (windowSize >> 1)) / windowSize)) * (phase + 2) +
        2048;
  }
  for (int i = 0; i < windowSize; ++i) {
    const int position = chroma ? (accumulator >> 12) - 4 * basePhase - 8 : accumulator >> 12;
    store(i, rounded(position));
    accumulator += static_cast<int32_t>(step);
  }
}

}  // namespace

// Each output array needs room for the layer's full width or height, halved for chroma, because
// entries outside the window are written too. Sizes and offsets are halved, but the chroma phases
// are passed on unscaled.
void LayerMbBuffer::computeBaseLayerPositions(const ResizeParameters& p, int* xPos, int* yPos, bool chroma) {
  const int d = chroma ? 2 : 1;
  basePositions(xPos, p.m_iInWidth / d, p.m_iGlobWidth / d, p.m_iPosX / d, p.m_iOutWidth / d, p.m_iChromaPhaseX,
                p.m_iBaseChromaPhaseX, chroma);
  basePositions(yPos, p.m_iInHeight / d, p.m_iGlobHeight / d, p.m_iPosY / d, p.m_iOutHeight / d, p.m_iChromaPhaseY,
                p.m_iBaseChromaPhaseY, chroma);
}

}  // namespace h264
