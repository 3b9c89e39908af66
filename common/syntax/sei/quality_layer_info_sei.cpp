/*
 * Codes a dependency id and a list of quality levels, each paired with a rate delta, with the
 * count sent in a fixed 4-bit field.
 */
#include "common/syntax/sei/quality_layer_info_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode QualityLayerInfoSei::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeBits(DependencyId, 3, "QualityLevelSEI: DependencyId"));
  RETURN_IF_FAILED(writer.writeBits(NumLevels, 4, "QualityLevelSEI: NumLevels"));
  // The entries are interleaved, level then delta, so the two arrays must be filled in parallel
  // under the same index.
  for (unsigned i = 0; i < NumLevels && i < QualityLevel.size(); ++i) {
    RETURN_IF_FAILED(writer.writeBits(QualityLevel[i], 8, "QualityLevelSEI: QualityLevel"));
    RETURN_IF_FAILED(writer.writeUe(DeltaBytesRateOfLevel[i], "QualityLevelSEI: DeDeltaBytesRateOfLevellta"));
  }
  return StatusCode::Ok;
}

StatusCode QualityLayerInfoSei::read(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readBits(DependencyId, 3, "QualityLevelSEI: DependencyId"));
  RETURN_IF_FAILED(reader.readBits(NumLevels, 4, "QualityLevelSEI: NumLevels"));
  // No check of the count is needed here: 4 bits give at most 15, well inside the arrays of 50. A
  // count of 0 reads no entries.
  for (unsigned i = 0; i < NumLevels; ++i) {
    RETURN_IF_FAILED(reader.readBits(QualityLevel[i], 8, "QualityLevelSEI: QualityLevel"));
    RETURN_IF_FAILED(reader.readUe(DeltaBytesRateOfLevel[i], "QualityLevelSEI: DeltaBytesRateOfLevel"));
  }
  return StatusCode::Ok;
}

}  // namespace h264
