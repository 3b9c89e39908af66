#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

class SequenceParameterSet;
class SliceHeader;

/// The state that links the picture-order-count syntax of slice headers to the top and bottom field order counts of
/// their pictures (H.264 clause 8.2.1), one per layer. The decoder derives the counts from a header; the encoder fills
/// a header's syntax from a picture's count.
class PictureOrderCounter {
public:
  /// Resets the state for a new coded video sequence of `sps`; Failure for a POC type above 2.
  StatusCode applySps(const SequenceParameterSet& sps);
  /// Sets the header's top and/or bottom field POC.
  StatusCode derivePoc(SliceHeader& header);
  /// Encoder: fills pic_order_cnt_lsb, delta_pic_order_cnt_bottom and the header's POCs from the frame POC `poc`;
  /// Failure for INT_MAX (no POC).
  StatusCode writePocSyntax(SliceHeader& header, int poc);

  int32_t m_iPocBase = 0;
  int32_t m_iLog2MaxPocLsb = 0;
  int32_t m_iBottomFieldOffset = 0;
  int32_t m_iPrevPicOrderCntMsb = 0;
  int32_t m_iPrevPicOrderCntLsb = -1;
  int32_t m_iMaxPicOrderCntLsb = 0;
  int32_t m_iFrameNumOffset = 0;
  int32_t m_iExpectedDeltaPerPicOrderCntCycle = 0;
  int32_t m_iPrevFrameNum = 0;
};

}  // namespace h264
