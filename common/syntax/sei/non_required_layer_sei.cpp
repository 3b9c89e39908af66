/*
 * Codes a two-level table: up to eight entries, each with a dependency id and its own list of up
 * to 32 pictures. Both counts are sent minus one, so a coded level has at least one element. The
 * members are signed with -1 as their initial value, while the syntax calls take unsigned values,
 * hence the casts in write and the shared temporary in read.
 */
#include "common/syntax/sei/non_required_layer_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode NonRequiredLayerSei::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeUe(static_cast<unsigned>(NumInfoEntriesMinus1), "NonRequiredSEI: NumInfoEntriesMinus1"));
  for (int i = 0; i <= NumInfoEntriesMinus1 && i < 8; ++i) {
    RETURN_IF_FAILED(
        writer.writeBits(static_cast<unsigned>(EntryDependencyId[i]), 3, "NonRequiredSEI: EntryDependencyId"));
    RETURN_IF_FAILED(
        writer.writeUe(static_cast<unsigned>(NumNonRequiredPicsMinus1[i]), "NonRequiredSEI: NumNonRequiredPicsMinus1"));
    // Each picture takes a fixed 7 bits: 3 for the dependency id, 2 for the quality level and 2
    // for the fragment order.
    for (int j = 0; j <= NumNonRequiredPicsMinus1[i] && j < 32; ++j) {
      const NonRequiredPicture& picture = pictures[i][j];
      RETURN_IF_FAILED(writer.writeBits(static_cast<unsigned>(picture.NonRequiredPicDependencyId), 3,
                                        "NonRequiredSEI: NonRequiredPicDependencyId"));
      RETURN_IF_FAILED(writer.writeBits(static_cast<unsigned>(picture.NonRequiredPicQulityLevel), 2,
                                        "NonRequiredSEI: NonRequiredPicQulityLevel"));
      RETURN_IF_FAILED(writer.writeBits(static_cast<unsigned>(picture.NonRequiredFragmentOrder), 2,
                                        "NonRequiredSEI: NonRequiredFragmentOrder"));
    }
  }
  return StatusCode::Ok;
}

StatusCode NonRequiredLayerSei::read(HeaderSyntaxReaderIf& reader) {
  // One temporary serves every field in turn, so each value must be stored in its member before
  // the next read overwrites it.
  unsigned value = 0;
  RETURN_IF_FAILED(reader.readUe(value, "NonRequiredSEI: NumInfoEntriesMinus1"));
  // Checked while still unsigned and before it is stored, so the member and the loop below only
  // see 0 to 7 from the stream.
  if (value > 7) {
    return fail(StatusCode::InvalidValue, "NonRequiredSEI: NumInfoEntriesMinus1 is %u; at most 7", value);
  }
  NumInfoEntriesMinus1 = static_cast<int>(value);
  for (int i = 0; i <= NumInfoEntriesMinus1; ++i) {
    RETURN_IF_FAILED(reader.readBits(value, 3, "NonRequiredSEI: EntryDependencyId"));
    EntryDependencyId[i] = static_cast<int>(value);
    RETURN_IF_FAILED(reader.readUe(value, "NonRequiredSEI: NumNonRequiredPicsMinus1"));
    // The second dimension of the picture table is 32, so 31 is the largest minus-one count that
    // fits. A failure here leaves the entries read so far in place.
    if (value > 31) {
      return fail(StatusCode::InvalidValue, "NonRequiredSEI: NumNonRequiredPicsMinus1 is %u; at most 31", value);
    }
    NumNonRequiredPicsMinus1[i] = static_cast<int>(value);
    for (int j = 0; j <= NumNonRequiredPicsMinus1[i]; ++j) {
      NonRequiredPicture& picture = pictures[i][j];
      RETURN_IF_FAILED(reader.readBits(value, 3, "NonRequiredSEI: NonRequiredPicDependencyId"));
      picture.NonRequiredPicDependencyId = static_cast<int>(value);
      RETURN_IF_FAILED(reader.readBits(value, 2, "NonRequiredSEI: NonRequiredPicQulityLevel"));
      picture.NonRequiredPicQulityLevel = static_cast<int>(value);
      RETURN_IF_FAILED(reader.readBits(value, 2, "NonRequiredSEI: NonRequiredFragmentOrder"));
      picture.NonRequiredFragmentOrder = static_cast<int>(value);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
