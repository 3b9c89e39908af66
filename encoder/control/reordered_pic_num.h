#pragma once

#include "common/syntax/ref_pic_list_reordering.h"

namespace h264 {

/// picNumNoWrap of a short-term reordering command (H.264 clause 8.2.4.3.1): the predicted number less or plus
/// abs_diff_pic_num_minus1 + 1, wrapped into 0 .. maxPicNum - 1 (frame_num units for frames, field numbers for
/// fields).
inline int reorderedPicNumNoWrap(const ReorderingCommand& command, int predicted, int maxPicNum) {
  const int difference = static_cast<int>(command.value) + 1;
  int noWrap = command.reordering_of_pic_nums_idc == 0 ? predicted - difference : predicted + difference;
  noWrap += noWrap < 0 ? maxPicNum : (noWrap >= maxPicNum ? -maxPicNum : 0);
  return noWrap;
}

}  // namespace h264
