#pragma once

#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/kernels/intra_prediction.h"

namespace h264 {

class MacroblockNeighbourhood;

/// Forms the intra predictions of H.264 8.3 for a mode and neighbour availability that the caller gives: Intra4x4,
/// Intra16x16 and 4:2:0 chroma here, Intra8x8 in IntraPredictor8x8. Each comes in two forms:
/// - 16-bit, in place in an MbBuffer16 whose margins hold the neighbours (MbBuffer16::loadIntraNeighbours);
/// - 8-bit, in place in a picture: the neighbours are read around the block, the prediction written into it.
/// The planes passed are positioned at the block's (or macroblock's) top-left sample; a field macroblock of an MBAFF
/// frame passes its field's planes, where every neighbour lies next to it (H.264 6.4.12.2).
class IntraPredictor {
public:
  IntraPredictor() = default;
  virtual ~IntraPredictor() = default;

  int init() { return 0; }
  int uninit() { return 0; }

  /// The macroblock's neighbours NOT available for intra prediction: bits 0 left, 1 above, 2 above-left,
  /// 3 above-right for the upper half, bits 4..7 the same for the lower half
  /// (MacroblockNeighbourhood::getIntraAvailMask).
  void setNeighbourMask(uint32_t mask) { m_uiNeighbourMask = mask; }
  /// The row of the macroblock's corner sample p[-1, -1], relative to its first row: -1 (the default) wherever the
  /// planes are those of the macroblock's own structure. Stays until set again.
  void setCornerRow(int row) { m_iCornerRow = row; }
  /// The macroblock's intra availability mask, and the corner row -1.
  void setNeighbourhood(const MacroblockNeighbourhood& neighbourhood);

  /// The unavailability flags (1 left, 2 above, 4 above-left, 8 above-right) of 4x4 block `blk` under `mask`.
  static uint32_t getBlockAvailability(int blk, uint32_t mask);

  // 16-bit forms, in an MbBuffer16. InvalidValue for a mode outside the list, nothing written.
  StatusCode predLuma4x4(Plane<int16_t> block, int mode, int blk);
  StatusCode predLuma16x16(Plane<int16_t> mb, int mode);
  StatusCode predChroma(Plane<int16_t> cb, Plane<int16_t> cr, int mode);

  // 8-bit forms, in a picture.
  StatusCode predLuma4x4Uchar(Plane<uint8_t> block, int mode, int blk);
  StatusCode predLuma16x16Uchar(Plane<uint8_t> mb, int mode);
  StatusCode predChroma8(Plane<uint8_t> cb, Plane<uint8_t> cr, int mode);

  uint32_t m_uiNeighbourMask = 0;
  uint32_t m_uiBlockFlags = 0;
  int m_iCornerRow = -1;

protected:
  /// The edge's availability from m_uiBlockFlags.
  void setAvailability(IntraEdge& edge) const;
  template <typename Sample>
  StatusCode predictLuma4x4(Plane<Sample> block, int mode, int blk);
  template <typename Sample>
  StatusCode predictLuma16x16(Plane<Sample> mb, int mode);
  template <typename Sample>
  StatusCode predictChroma(Plane<Sample> cb, Plane<Sample> cr, int mode);
};

/// Intra8x8 with reference-sample filtering (H.264 8.3.2).
class IntraPredictor8x8 : public IntraPredictor {
public:
  ~IntraPredictor8x8() override = default;

  /// The availability of the 8x8 block whose first 4x4 block is `blk`: above-right from its top-right 4x4 block.
  /// `position` is 4 times the 8x8 block number; 4..7 marks the top-right block.
  void setBlock(int blk, int position);
  /// Predicts the 8x8 block at `samples` in an MbBuffer16, where the top-right block finds x = 20..23 above the
  /// macroblock in the buffer's second row. InvalidValue for a mode outside 0..8; NotAvailable when the mode needs a
  /// neighbour that is not available (the prediction is written all the same).
  StatusCode predict(Plane<int16_t> samples, int mode, int blk, int position);
  /// The same in an 8-bit picture.
  StatusCode predictUchar(Plane<uint8_t> samples, int mode, int blk, int position);

  bool m_bTopRightBlock = false;

private:
  template <typename Sample>
  StatusCode predictBlock(Plane<Sample> samples, int mode, int blk, int position, bool inMbBuffer);
};

}  // namespace h264
