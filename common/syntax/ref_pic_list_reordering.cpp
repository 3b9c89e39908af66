/*
 * Writes and parses the reordering commands of one list, which run up to an end command with idc
 * 3. A default command is itself an end command, so an array refilled with defaults is an empty,
 * properly ended list. clear and read both rely on this.
 */
#include "common/syntax/ref_pic_list_reordering.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

void RefPicListReordering::clear() {
  ref_pic_list_reordering_flag = false;
  m_aCommands.fill({});
}

// The end command is counted: idcs 0, 2, 3 give 3, and a cleared list gives 1. Without an end
// command the result is kMaxCommands.
unsigned RefPicListReordering::getCommandCount() const {
  unsigned count = 0;
  while (count < kMaxCommands && m_aCommands[count].reordering_of_pic_nums_idc != 3) {
    ++count;
  }
  return count < kMaxCommands ? count + 1 : count;
}

StatusCode RefPicListReordering::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeFlag(ref_pic_list_reordering_flag, "RIR: ref_pic_list_reordering_flag"));
  if (!ref_pic_list_reordering_flag) {
    return StatusCode::Ok;
  }
  // Success is reached by meeting idc 3; running through the whole array means that the end is
  // absent. Elements written before such a failure stay with the writer.
  for (const ReorderingCommand& command : m_aCommands) {
    RETURN_IF_FAILED(writer.writeUe(command.reordering_of_pic_nums_idc, "RPLR: remapping_of_pic_nums_idc"));
    switch (command.reordering_of_pic_nums_idc) {
      case 0:
      case 1:
        RETURN_IF_FAILED(writer.writeUe(command.value, "RPLR: abs_diff_pic_num_minus1"));
        break;
      case 2:
        RETURN_IF_FAILED(writer.writeUe(command.value, "RPLR: long_term_pic_num"));
        break;
      case 3:
        return StatusCode::Ok;
      default:
        return fail(StatusCode::Failure, "RPLR: reordering_of_pic_nums_idc is %u; at most 3",
                    command.reordering_of_pic_nums_idc);
    }
  }
  return fail(StatusCode::Failure, "RPLR: the reordering list has no end command");
}

StatusCode RefPicListReordering::read(HeaderSyntaxReaderIf& reader, unsigned numRefIdxActive) {
  // Refilling first means the end command need not be stored when it is read, and no commands of
  // an earlier list remain behind the new ones.
  m_aCommands.fill({});
  RETURN_IF_FAILED(reader.readFlag(ref_pic_list_reordering_flag, "RIR: ref_pic_list_reordering_flag"));
  if (!ref_pic_list_reordering_flag) {
    return StatusCode::Ok;
  }
  for (unsigned index = 0;; ++index) {
    unsigned idc = 0;
    RETURN_IF_FAILED(reader.readUe(idc, "RPLR: remapping_of_pic_nums_idc"));
    if (idc > 3) {
      return fail(StatusCode::InvalidValue, "RPLR: reordering_of_pic_nums_idc is %u; at most 3", idc);
    }
    // The end is tested before the limit, so a full list can still be closed: with 2 active
    // references, the third command may only be the end.
    if (idc == 3) {
      return StatusCode::Ok;
    }
    // The second condition reserves the last slot for the end command, even when `numRefIdxActive`
    // is larger than the array allows.
    if (index >= numRefIdxActive || index + 1 >= kMaxCommands) {
      return fail(StatusCode::InvalidValue, "RPLR: more reordering commands than the %u active references",
                  numRefIdxActive);
    }
    ReorderingCommand& command = m_aCommands[index];
    command.reordering_of_pic_nums_idc = idc;
    RETURN_IF_FAILED(
        reader.readUe(command.value, idc == 2 ? "RPLR: long_term_pic_num" : "RPLR: abs_diff_pic_num_minus1"));
  }
}

}  // namespace h264
