/*
 * Writes and reads the deblocking fields of a slice header, with both offsets coded as half their
 * value. The two methods must keep the same field order and the same condition for leaving the
 * offsets out.
 */
#include "common/syntax/deblocking_parameters.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode DeblockingParameters::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeUe(disable_deblocking_filter_idc, "SH: disable_deblocking_filter_idc"));
  if (disable_deblocking_filter_idc != 1) {
    // Offsets have to be even to survive: 5 is written as 2 and read back as 4.
    RETURN_IF_FAILED(writer.writeSe(slice_alpha_c0_offset >> 1, "SH: slice_alpha_c0_offset_div2"));
    RETURN_IF_FAILED(writer.writeSe(slice_beta_offset >> 1, "SH: slice_beta_offset_div2"));
  }
  return StatusCode::Ok;
}

StatusCode DeblockingParameters::read(HeaderSyntaxReaderIf& reader) {
  // Cleared first, so the offsets are 0 when the filter is off and none are sent.
  slice_alpha_c0_offset = 0;
  slice_beta_offset = 0;
  RETURN_IF_FAILED(reader.readUe(disable_deblocking_filter_idc, "SH: disable_deblocking_filter_idc"));
  if (disable_deblocking_filter_idc > 2) {
    return fail(StatusCode::Failure, "SH: disable_deblocking_filter_idc is %u; at most 2",
                disable_deblocking_filter_idc);
  }
  if (disable_deblocking_filter_idc == 1) {
    return StatusCode::Ok;
  }
  int div2 = 0;
  RETURN_IF_FAILED(reader.readSe(div2, "SH: slice_alpha_c0_offset_div2"));
  // Checked before doubling, which keeps the stored offset within -12..12.
  if (div2 < -6 || div2 > 6) {
    return fail(StatusCode::Failure, "SH: slice_alpha_c0_offset_div2 is %d; it must lie in -6..6", div2);
  }
  slice_alpha_c0_offset = 2 * div2;
  RETURN_IF_FAILED(reader.readSe(div2, "SH: slice_beta_offset_div2"));
  if (div2 < -6 || div2 > 6) {
    return fail(StatusCode::Failure, "SH: slice_beta_offset_div2 is %d; it must lie in -6..6", div2);
  }
  slice_beta_offset = 2 * div2;
  return StatusCode::Ok;
}

}  // namespace h264
