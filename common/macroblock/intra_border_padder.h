#pragma once

#include "common/base/status.h"

namespace h264 {

class MbBuffer16;

/// Fills a non-intra macroblock of a base-layer reconstruction from the border samples of its intra neighbours, so
/// that the up-sampling filters near intra macroblocks see plausible values where constrained intra prediction left
/// the inter macroblocks without valid samples. The macroblock comes in an `MbBuffer16` loaded with its one-sample
/// margin ring. The deblocking filter's padding pass and both layer codecs use it.
class IntraBorderPadder {
public:
  // Bits of the intra-neighbour mask: a set bit means that neighbour is intra.
  static constexpr int kAbove = 0x01;
  static constexpr int kAboveRight = 0x02;
  static constexpr int kRight = 0x04;
  static constexpr int kBelowRight = 0x08;
  static constexpr int kBelow = 0x10;
  static constexpr int kBelowLeft = 0x20;
  static constexpr int kLeft = 0x40;
  static constexpr int kAboveLeft = 0x80;

  IntraBorderPadder() = default;
  virtual ~IntraBorderPadder() = default;

  /// Fills each 8x8 luma quadrant (with its chroma quadrants) from the margin samples of the intra neighbours that
  /// touch it: both sides diagonally, one side by replication, else the intra corner's sample; a quadrant that no
  /// intra neighbour touches stays as it is. Never fails.
  StatusCode padMb(MbBuffer16& mb, int intraNeighbourMask) const;

  /// A macroblock with this mask is changed by padMb.
  static bool needsPadding(int intraNeighbourMask) { return intraNeighbourMask != 0; }
};

}  // namespace h264
