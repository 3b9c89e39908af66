/*
 * Codes the layer dependency change message to and from header syntax, with write and read walking
 * the same field order so that each can parse what the other produces. A count of layers comes
 * first, then per layer an 8-bit id and a flag that selects one of two forms: an explicit list of
 * dependencies, or a single delta naming a source layer. The first failing call ends either method
 * at once.
 */
#include "common/syntax/sei/layer_dependency_change_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode LayerDependencyChangeSei::write(HeaderSyntaxWriterIf& writer) const {
  // The count is stored minus one, so 0 means one layer and the initial -1 means none. A negative
  // value has to stop here, because the cast to unsigned below would turn it into a huge code.
  if (num_layers_minus1 < 0) {
    return fail(StatusCode::Failure, "ScalableSeiDependencyChange: no layers to write");
  }
  RETURN_IF_FAILED(
      writer.writeUe(static_cast<unsigned>(num_layers_minus1), "ScalableSeiDependencyChange: num_layers_minus1"));
  // The vector is public and can be resized by a caller, so the loop is also held to its current
  // size.
  for (int i = 0; i <= num_layers_minus1 && i < static_cast<int>(layers.size()); ++i) {
    const Layer& layer = layers[i];
    RETURN_IF_FAILED(writer.writeBits(layer.layer_id, 8, "ScalableSeiDependencyChange: layer_id"));
    RETURN_IF_FAILED(writer.writeFlag(layer.layer_dependency_info_present_flag,
                                      "ScalableSeiDependencyChange: layer_dependency_info_present_flag"));
    if (layer.layer_dependency_info_present_flag) {
      RETURN_IF_FAILED(writer.writeUe(layer.num_directly_dependent_layers,
                                      "ScalableSeiDependencyChange: num_directly_dependent_layers"));
      for (unsigned j = 0; j < layer.num_directly_dependent_layers && j < 256; ++j) {
        RETURN_IF_FAILED(writer.writeUe(layer.directly_dependent_layer_id_delta_minus1[j],
                                        "ScalableSeiDependencyChange: directly_dependent_layer_id_delta_minus1"));
      }
    } else {
      RETURN_IF_FAILED(writer.writeUe(layer.layer_dependency_info_src_layer_id_delta_minus1,
                                      "ScalableSeiDependencyChange: layer_dependency_info_src_layer_id_delta_minus1"));
    }
  }
  return StatusCode::Ok;
}

StatusCode LayerDependencyChangeSei::read(HeaderSyntaxReaderIf& reader) {
  unsigned value = 0;
  RETURN_IF_FAILED(reader.readUe(value, "ScalableSeiDependencyChange: num_layers_minus1"));
  // The test is made on the unsigned value, before the narrowing to int, so a huge code cannot
  // turn negative and slip past. With the default 256 entries, 255 passes and gives 256 layers,
  // while 256 is refused.
  if (value >= layers.size()) {
    return fail(StatusCode::InvalidValue, "ScalableSeiDependencyChange: num_layers_minus1 is %u; at most 255", value);
  }
  num_layers_minus1 = static_cast<int>(value);
  for (int i = 0; i <= num_layers_minus1; ++i) {
    // Entries are overwritten in place and not reset first, so the fields of the form that is not
    // coded keep what they held before this call.
    Layer& layer = layers[i];
    RETURN_IF_FAILED(reader.readBits(layer.layer_id, 8, "ScalableSeiDependencyChange: layer_id"));
    RETURN_IF_FAILED(reader.readFlag(layer.layer_dependency_info_present_flag,
                                     "ScalableSeiDependencyChange: layer_dependency_info_present_flag"));
    if (layer.layer_dependency_info_present_flag) {
      RETURN_IF_FAILED(reader.readUe(layer.num_directly_dependent_layers,
                                     "ScalableSeiDependencyChange: num_directly_dependent_layers"));
      // This is a plain count, not one stored minus one, so 256 itself is valid and fills the
      // array exactly.
      if (layer.num_directly_dependent_layers > 256) {
        return fail(StatusCode::InvalidValue,
                    "ScalableSeiDependencyChange: num_directly_dependent_layers is %u; at most 256",
                    layer.num_directly_dependent_layers);
      }
      for (unsigned j = 0; j < layer.num_directly_dependent_layers; ++j) {
        RETURN_IF_FAILED(reader.readUe(layer.directly_dependent_layer_id_delta_minus1[j],
                                       "ScalableSeiDependencyChange: directly_dependent_layer_id_delta_minus1"));
      }
    } else {
      RETURN_IF_FAILED(reader.readUe(layer.layer_dependency_info_src_layer_id_delta_minus1,
                                     "ScalableSeiDependencyChange: layer_dependency_info_src_layer_id_delta_minus1"));
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
