#pragma once

#include "common/base/status.h"
#include "common/macroblock/prediction/intra_predictor.h"

namespace h264 {

class MbBuffer16;

/// The encoder's intra predictor: one mode at a time into a candidate's MbBuffer16 (whose margins hold the
/// reconstructed neighbours), reporting whether the mode's neighbours exist (H.264 8.3). DC is always possible.
/// The neighbour mask is the macroblock's (IntraPredictor::setNeighbourhood).
class EncoderIntraPredictor : public IntraPredictor8x8 {
public:
  EncoderIntraPredictor() = default;
  ~EncoderIntraPredictor() override = default;

  /// Modes 0 vertical, 1 horizontal, 2 DC, 3 plane. InvalidValue outside them.
  StatusCode predictLuma16x16(MbBuffer16& buffer, int mode, bool& possible);
  /// The 4x4 block `blk` (raster) at its place in the buffer, modes 0..8.
  StatusCode predictLuma4x4(MbBuffer16& buffer, int mode, int blk, bool& possible);
  /// The 8x8 block whose first 4x4 block is `blk`; `position` = 4 x its index in coding order.
  StatusCode predictLuma8x8(MbBuffer16& buffer, int mode, int blk, int position, bool& possible);
  /// Both chroma planes: 0 DC, 1 horizontal, 2 vertical, 3 plane.
  StatusCode predictChroma(MbBuffer16& buffer, int mode, bool& possible);

  /// Whether a mode's neighbours exist under the unavailability flags (1 left, 2 above, 4 above-left).
  static bool isLuma4x4ModePossible(int mode, uint32_t unavailable);
  static bool isLuma16x16ModePossible(int mode, uint32_t unavailable);
  static bool isChromaModePossible(int mode, uint32_t unavailable);

private:
  /// The whole macroblock's flags: the upper half's bits or-ed with the lower half's.
  uint32_t macroblockFlags() const { return (m_uiNeighbourMask | (m_uiNeighbourMask >> 4)) & 0xF; }
};

}  // namespace h264
