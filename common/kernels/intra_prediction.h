#pragma once

#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

/// The neighbouring samples that intra prediction of one block reads (H.264 8.3), gathered by the caller from a
/// picture or a macroblock buffer, and which of them are available.
struct IntraEdge {
  int corner = 128;  ///< p[-1, -1]
  int above[16]{};   ///< p[0 .. 2N-1, -1] for an NxN block (N = 4, 8); p[0..15, -1] for 16x16, p[0..7, -1] chroma
  int left[16]{};    ///< p[-1, 0 .. N-1]
  bool hasLeft = false;
  bool hasAbove = false;
  bool hasCorner = false;
  bool hasAboveRight = false;
  /// Chroma DC only: whether the lower half of the left column is available (hasLeft covers the upper half).
  bool hasLeftLower = false;
};

enum IntraNxNMode : uint8_t {
  kIntraVertical = 0,
  kIntraHorizontal = 1,
  kIntraDc = 2,
  kIntraDiagonalDownLeft = 3,
  kIntraDiagonalDownRight = 4,
  kIntraVerticalRight = 5,
  kIntraHorizontalDown = 6,
  kIntraVerticalLeft = 7,
  kIntraHorizontalUp = 8,
};
enum Intra16x16Mode : uint8_t {
  kIntra16x16Vertical = 0,
  kIntra16x16Horizontal = 1,
  kIntra16x16Dc = 2,
  kIntra16x16Plane = 3
};
enum IntraChromaMode : uint8_t { kChromaDc = 0, kChromaHorizontal = 1, kChromaVertical = 2, kChromaPlane = 3 };

/// Intra4x4 (8.3.1.2). above[4..7] must already hold p[3, -1] when the above-right is not available.
/// `mode` must be 0..8.
template <typename Sample>
void predictIntra4x4(Plane<Sample> dst, int mode, const IntraEdge& edge);

/// Intra8x8 (8.3.2.2): filters the reference samples by the edge's availability, then predicts. above[8..15] are
/// replaced by p[7, -1] when the above-right is not available. `mode` must be 0..8.
template <typename Sample>
void predictIntra8x8(Plane<Sample> dst, int mode, const IntraEdge& edge);

/// Intra16x16 (8.3.3). `mode` must be 0..3.
template <typename Sample>
void predictIntra16x16(Plane<Sample> dst, int mode, const IntraEdge& edge);

/// One 8x8 chroma component of 4:2:0 video (8.3.4). `mode` must be 0..3.
template <typename Sample>
void predictIntraChroma(Plane<Sample> dst, int mode, const IntraEdge& edge);

/// Reads the edge of a size x size block from the samples around it in `block` (its top-left sample): the row above
/// (with `aboveWidth` samples), the column left and the corner. `cornerRow` is the row of the corner sample, -1
/// unless the corner lies elsewhere (a frame macroblock at the bottom of an MBAFF pair whose left pair is a field
/// pair reads it two rows up). Unavailable parts are left as they are; the flags are the caller's.
template <typename Sample>
void gatherIntraEdge(IntraEdge& edge, SourcePlane<Sample> block, int size, int aboveWidth, int cornerRow = -1);

}  // namespace h264
