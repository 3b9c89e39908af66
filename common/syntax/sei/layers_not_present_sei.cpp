/*
 * Codes a counted list of 8-bit layer ids, the count first, with write and read keeping the same
 * order.
 */
#include "common/syntax/sei/layers_not_present_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode LayersNotPresentSei::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeUe(num_layers, "ScalableSEILayersNotPresent: num_layers"));
  for (unsigned i = 0; i < num_layers && i < layer_id.size(); ++i) {
    RETURN_IF_FAILED(writer.writeBits(layer_id[i], 8, "ScalableSEILayersNotPresent: layer_id"));
  }
  return StatusCode::Ok;
}

StatusCode LayersNotPresentSei::read(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readUe(num_layers, "ScalableSEILayersNotPresent: num_layers"));
  // The limit is checked before the ids are stored, as the count comes straight from the stream. A
  // count of 256 fills the array, and 0 is valid and reads no ids.
  if (num_layers > layer_id.size()) {
    return fail(StatusCode::InvalidValue, "ScalableSEILayersNotPresent: num_layers is %u; at most 256", num_layers);
  }
  for (unsigned i = 0; i < num_layers; ++i) {
    RETURN_IF_FAILED(reader.readBits(layer_id[i], 8, "ScalableSEILayersNotPresent: layer_id"));
  }
  return StatusCode::Ok;
}

}  // namespace h264
