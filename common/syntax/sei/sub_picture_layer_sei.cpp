/*
 * Codes the sub-picture layer payload as one Exp-Golomb layer id, with no range check in either
 * direction; id 3 takes the five bits 00100.
 */
#include "common/syntax/sei/sub_picture_layer_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode SubPictureLayerSei::write(HeaderSyntaxWriterIf& writer) const {
  return writer.writeUe(m_uiLayerId, "Sub-picture scalable SEI: m_uiLayerId");
}

StatusCode SubPictureLayerSei::read(HeaderSyntaxReaderIf& reader) {
  return reader.readUe(m_uiLayerId, "Sub-picture scalable SEI: m_uiLayerd");
}

}  // namespace h264
