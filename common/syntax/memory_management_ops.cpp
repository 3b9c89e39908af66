/*
 * Keeps the marking operations of a slice in a fixed array and moves them to and from the slice
 * header syntax. An entry with operation 0 ends the list, so no separate length is stored:
 * getCount(), write() and the decoder's read() all stop at the first 0. set() and read() leave the
 * last entry at 0, which gives every list they fill an end.
 */
#include "common/syntax/memory_management_ops.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

unsigned MemoryManagementOps::getCount() const {
  unsigned count = 0;
  while (count < kCapacity && m_aOps[count].memory_management_control_operation != 0) {
    ++count;
  }
  return count;
}

StatusCode MemoryManagementOps::set(unsigned index, unsigned operation, unsigned param1, unsigned param2) {
  // With 66 entries the indices 0..64 are accepted and 65 is refused.
  if (index + 1 >= kCapacity) {
    return fail(StatusCode::Failure, "DRPM: at most %u marking operations", kCapacity - 1);
  }
  m_aOps[index] = {operation, param1, param2};
  return StatusCode::Ok;
}

StatusCode MemoryManagementOps::write(HeaderSyntaxWriterIf& writer) const {
  for (const MemoryManagementOp& op : m_aOps) {
    const unsigned operation = op.memory_management_control_operation;
    RETURN_IF_FAILED(writer.writeUe(operation, "DRPM: memory_mangement_control_operation"));
    if (operation == 0) {
      return StatusCode::Ok;
    }
    // Operation 5 has no parameter, and 3 is the only one with two.
    if (operation == 1 || operation == 2 || operation == 3 || operation == 4 || operation == 6) {
      RETURN_IF_FAILED(writer.writeUe(op.param1, "DRPM: MMCO Param"));
    }
    if (operation == 3) {
      RETURN_IF_FAILED(writer.writeUe(op.param2, "DRPM: MMCO Param"));
    }
  }
  return fail(StatusCode::Failure, "DRPM: the marking operations have no end");
}

StatusCode MemoryManagementOps::read(HeaderSyntaxReaderIf& reader) {
  // Entries behind the end must be 0 as well, because the defaulted operator== compares the whole
  // array.
  clear();
  for (unsigned index = 0;; ++index) {
    unsigned operation = 0;
    RETURN_IF_FAILED(reader.readUe(operation, "DRPM: memory_mangement_control_operation"));
    if (operation > 6) {
      return fail(StatusCode::InvalidValue, "DRPM: memory_management_control_operation is %u; at most 6", operation);
    }
    if (operation == 0) {
      return StatusCode::Ok;
    }
    // Tested after the check for 0, so 65 operations followed by the end still fit.
    if (index + 1 >= kCapacity) {
      return fail(StatusCode::InvalidValue, "DRPM: more than %u marking operations", kCapacity - 1);
    }
    MemoryManagementOp& op = m_aOps[index];
    op.memory_management_control_operation = operation;
    if (operation == 1 || operation == 2 || operation == 3 || operation == 4 || operation == 6) {
      RETURN_IF_FAILED(reader.readUe(op.param1, "DRPM: MMCO Param"));
    }
    if (operation == 3) {
      RETURN_IF_FAILED(reader.readUe(op.param2, "DRPM: MMCO Param"));
    }
  }
}

}  // namespace h264
