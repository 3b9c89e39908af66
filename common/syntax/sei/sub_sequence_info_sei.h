/*
 * Carries the sub-sequence fields between `setFields`, which sets them in one call, and `write`;
 * `read` fills the same members from a payload, so one type serves both directions.
 */
#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// Sub-sequence information of the base layer (payload type 10).
class SubSequenceInfoSei final : public SeiMessage {
public:
  SubSequenceInfoSei() : SeiMessage(kSubSequenceInfo) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  void setFields(unsigned layerNum, unsigned layerId, bool firstRefPic, bool leadingNonRefPic, bool lastPic,
                 bool frameNumFlag, unsigned frameNum);

  unsigned sub_seq_layer_num = 0;
  unsigned sub_seq_layer_id = 0;
  bool first_ref_pic_flag = false;
  bool leading_non_ref_pic_flag = false;
  bool last_pic_flag = false;
  bool sub_seq_frame_num_flag = false;
  // Coded only when `sub_seq_frame_num_flag` is set.
  unsigned sub_seq_frame_num = 0;
};

}  // namespace h264
