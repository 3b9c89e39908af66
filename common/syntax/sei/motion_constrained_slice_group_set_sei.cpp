/*
 * Codes a set of slice group ids followed by two flags, in the same order for write and read. The
 * number of ids is sent minus one, so a message carries at least one id.
 */
#include "common/syntax/sei/motion_constrained_slice_group_set_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode MotionConstrainedSliceGroupSetSei::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(
      writer.writeUe(num_slice_groups_in_set_minus1, "Motion Constrainted SEI: Num_slice_groups_in_set_minus1"));
  // The loop is inclusive because of the minus-one count: 0 writes one id and 7 writes all eight.
  for (unsigned i = 0; i <= num_slice_groups_in_set_minus1 && i < slice_group_id.size(); ++i) {
    RETURN_IF_FAILED(writer.writeUe(slice_group_id[i], "Motion Constrainted SEI: slice_group_id[ i ]"));
  }
  RETURN_IF_FAILED(
      writer.writeFlag(exact_sample_value_match_flag, "Motion Constrainted SEI: exact_sample_value_match_flag"));
  return writer.writeFlag(frm_rate_info_present_flag, "Motion Constrainted SEI: frm_rate_info_present_flag");
}

StatusCode MotionConstrainedSliceGroupSetSei::read(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(
      reader.readUe(num_slice_groups_in_set_minus1, "Motion Constrainted SEI: Num_slice_groups_in_set_minus1"));
  // The comparison is >= since the value is one less than the number of ids: 7 needs eight entries
  // and fits, 8 would need nine. Entries beyond the coded number keep their earlier values.
  if (num_slice_groups_in_set_minus1 >= slice_group_id.size()) {
    return fail(StatusCode::InvalidValue, "Motion Constrainted SEI: Num_slice_groups_in_set_minus1 is %u; at most 7",
                num_slice_groups_in_set_minus1);
  }
  for (unsigned i = 0; i <= num_slice_groups_in_set_minus1; ++i) {
    RETURN_IF_FAILED(reader.readUe(slice_group_id[i], "Motion Constrainted SEI: slice_group_id[ i ]"));
  }
  RETURN_IF_FAILED(
      reader.readFlag(exact_sample_value_match_flag, "Motion Constrainted SEI: exact_sample_value_match_flag"));
  return reader.readFlag(frm_rate_info_present_flag, "Motion Constrainted SEI: frm_rate_info_present_flag");
}

}  // namespace h264
