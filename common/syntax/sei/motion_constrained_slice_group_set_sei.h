/*
 * Holds one message naming the slice groups of a set; as constructed it describes a set of one
 * group, id 0.
 */
#pragma once

#include <array>

#include "common/syntax/sei_message.h"

namespace h264 {

/// A motion-constrained slice-group set (payload type 18).
class MotionConstrainedSliceGroupSetSei final : public SeiMessage {
public:
  MotionConstrainedSliceGroupSetSei() : SeiMessage(kMotionConstrainedSliceGroupSet) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  // Touches the first entry only and leaves the count alone, which is enough for the default
  // single-group set.
  void setSliceGroupId(unsigned id) { slice_group_id[0] = id; }

  unsigned num_slice_groups_in_set_minus1 = 0;  ///< 0..7.
  std::array<unsigned, 8> slice_group_id{};
  bool exact_sample_value_match_flag = true;
  bool frm_rate_info_present_flag = false;
};

}  // namespace h264
