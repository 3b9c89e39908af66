/*
 * Handles a message whose content is not kept: writing emits nothing, and reading consumes the
 * payload.
 */
#include "common/syntax/sei/reserved_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode ReservedSei::write(HeaderSyntaxWriterIf&) const {
  return StatusCode::Ok;
}

StatusCode ReservedSei::read(HeaderSyntaxReaderIf& reader) {
  unsigned byte = 0;
  // The bytes are read one by one and dropped, which moves the reader past the payload; a size of
  // 0 reads nothing.
  for (unsigned i = 0; i < m_uiPayloadSize; ++i) {
    RETURN_IF_FAILED(reader.readBits(byte, 8, "SEI: reserved payload byte"));
  }
  return StatusCode::Ok;
}

}  // namespace h264
