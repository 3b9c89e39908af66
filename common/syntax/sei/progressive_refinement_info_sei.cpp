/*
 * Codes a three-level tree: dependency ids, the quality levels of each, and one chroma offset for
 * each slice of a level. Every level is preceded by its count minus one, so none can be empty, and
 * the full tree holds 8 x 4 x 4 = 128 offsets. Both methods check each count before using it as a
 * loop bound, so the fixed arrays are never indexed past their end.
 */
#include "common/syntax/sei/progressive_refinement_info_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

StatusCode ProgressiveRefinementInfoSei::write(HeaderSyntaxWriterIf& writer) const {
  // The counts bound the arrays and the ids their fields: a message that does not fit is refused, not cut.
  if (NumDependencyIdMinus1 > 7) {
    return fail(StatusCode::InvalidValue, "PRComponentInfo: NumDependencyIdMinus1 is %u; at most 7",
                NumDependencyIdMinus1);
  }
  RETURN_IF_FAILED(writer.writeUe(NumDependencyIdMinus1, "PRComponentInfo: NumDependencyIdMinus1"));
  for (unsigned i = 0; i <= NumDependencyIdMinus1; ++i) {
    // The id must fit its 3-bit field and the count its array of four. The check is made entry by
    // entry, so a refusal at a later entry comes after earlier fields have already gone to the
    // writer.
    if (PrDependencyId[i] > 7 || NumQualityLevelsMinus1[i] > 3) {
      // The message reports the number of levels, not the stored value: a stored 4 is shown as 5.
      return fail(StatusCode::InvalidValue, "PRComponentInfo: dependency id %u with %u quality levels does not fit",
                  PrDependencyId[i], NumQualityLevelsMinus1[i] + 1);
    }
    RETURN_IF_FAILED(writer.writeBits(PrDependencyId[i], 3, "PRComponentInfo: PrDependencyId"));
    RETURN_IF_FAILED(writer.writeUe(NumQualityLevelsMinus1[i], "PRComponentInfo: NumQualityLevelsMinus1"));
    for (unsigned j = 0; j <= NumQualityLevelsMinus1[i]; ++j) {
      // The quality level has 2 bits, so 3 is its largest value; the slice count is held to 3 by
      // the innermost array of four offsets.
      if (PrQualityLevel[i][j] > 3 || NumPrSliceMinus1[i][j] > 3) {
        return fail(StatusCode::InvalidValue, "PRComponentInfo: quality level %u with %u slices does not fit",
                    PrQualityLevel[i][j], NumPrSliceMinus1[i][j] + 1);
      }
      RETURN_IF_FAILED(writer.writeBits(PrQualityLevel[i][j], 2, "PRComponentInfo: PrQualityLevel"));
      RETURN_IF_FAILED(writer.writeUe(NumPrSliceMinus1[i][j], "PRComponentInfo: NumPrSliceMinus1"));
      for (unsigned k = 0; k <= NumPrSliceMinus1[i][j]; ++k) {
        RETURN_IF_FAILED(writer.writeUe(ChromaOffset[i][j][k], "PRComponentInfo: ChromaOffset"));
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode ProgressiveRefinementInfoSei::read(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readUe(NumDependencyIdMinus1, "PRComponentInfo: NumDependencyIdMinus1"));
  if (NumDependencyIdMinus1 > 7) {
    return fail(StatusCode::InvalidValue, "PRComponentInfo: NumDependencyIdMinus1 is %u; at most 7",
                NumDependencyIdMinus1);
  }
  for (unsigned i = 0; i <= NumDependencyIdMinus1; ++i) {
    // The ids need no range check on this side, because a 3-bit field cannot give more than 7, nor
    // the 2-bit quality level below more than 3.
    RETURN_IF_FAILED(reader.readBits(PrDependencyId[i], 3, "PRComponentInfo: PrDependencyId"));
    RETURN_IF_FAILED(reader.readUe(NumQualityLevelsMinus1[i], "PRComponentInfo: NumQualityLevelsMinus1"));
    // The exp-Golomb count can be far larger than the array, so it is tested before the inner
    // loop. The rejected value stays in the member after a failure.
    if (NumQualityLevelsMinus1[i] > 3) {
      return fail(StatusCode::InvalidValue, "PRComponentInfo: NumQualityLevelsMinus1 is %u; at most 3",
                  NumQualityLevelsMinus1[i]);
    }
    for (unsigned j = 0; j <= NumQualityLevelsMinus1[i]; ++j) {
      RETURN_IF_FAILED(reader.readBits(PrQualityLevel[i][j], 2, "PRComponentInfo: PrQualityLevel"));
      RETURN_IF_FAILED(reader.readUe(NumPrSliceMinus1[i][j], "PRComponentInfo: NumPrSliceMinus1"));
      if (NumPrSliceMinus1[i][j] > 3) {
        return fail(StatusCode::InvalidValue, "PRComponentInfo: NumPrSliceMinus1 is %u; at most 3",
                    NumPrSliceMinus1[i][j]);
      }
      // The offsets are the leaves of the tree and bound nothing, so they are taken as read,
      // without a range check.
      for (unsigned k = 0; k <= NumPrSliceMinus1[i][j]; ++k) {
        RETURN_IF_FAILED(reader.readUe(ChromaOffset[i][j][k], "PRComponentInfo: ChromaOffset"));
      }
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
