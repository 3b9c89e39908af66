/*
 * Serialises a scalable nesting header and parses it back along with the message that follows it.
 * `write` emits only the header and its zero padding, so the caller appends the nested message's
 * type, size and payload. `read` consumes all of these but keeps just the header fields.
 */
#include "common/syntax/sei/scalable_nesting_sei.h"

#include <vector>

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"
#include "common/syntax/rbsp_syntax_reader.h"
#include "common/syntax/sei/scene_information_sei.h"

namespace h264 {

StatusCode ScalableNestingSei::write(HeaderSyntaxWriterIf& writer) const {
  const unsigned start = writer.getWrittenBitCount();
  RETURN_IF_FAILED(writer.writeFlag(AllPicturesInAuFlag, " ScalableNestingSei:AllPicturesInAuFlag "));
  if (!AllPicturesInAuFlag) {
    RETURN_IF_FAILED(writer.writeUe(NumPictures, "ScalableNestingSei:NumPictures"));
    // Keeps the loop inside the 50-entry arrays. A default-constructed object has the flag off and
    // a count of 0, so it fails here until one of them is set.
    if (NumPictures == 0 || NumPictures > DependencyId.size()) {
      return fail(StatusCode::Failure, "ScalableNestingSei: NumPictures is %u; it must lie in 1..50", NumPictures);
    }
    for (unsigned i = 0; i < NumPictures; ++i) {
      RETURN_IF_FAILED(writer.writeBits(DependencyId[i], 3, " ScalableNestingSei:uiDependencyId "));
      RETURN_IF_FAILED(writer.writeBits(QualityLevel[i], 2, " ScalableNestingSei:uiQualityLevel "));
    }
  }
  const unsigned written = writer.getWrittenBitCount() - start;
  // Padding is counted from `start`, not from the writer's own position. One picture takes 1 + 3 +
  // 3 + 2 = 9 bits, so 7 zero bits follow and the header fills two whole bytes.
  if (written % 8 != 0) {
    RETURN_IF_FAILED(writer.writeBits(0, 8 - written % 8, "SeiNestingZeroBits"));
  }
  return StatusCode::Ok;
}

StatusCode ScalableNestingSei::read(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readFlag(AllPicturesInAuFlag, " ScalableNestingSei:AllPicturesInAuFlag "));
  if (!AllPicturesInAuFlag) {
    RETURN_IF_FAILED(reader.readUe(NumPictures, "ScalableNestingSei:NumPictures"));
    if (NumPictures == 0 || NumPictures > DependencyId.size()) {
      return fail(StatusCode::Failure, "ScalableNestingSei: NumPictures is %u; it must lie in 1..50", NumPictures);
    }
    for (unsigned i = 0; i < NumPictures; ++i) {
      RETURN_IF_FAILED(reader.readBits(DependencyId[i], 3, " ScalableNestingSei:uiDependencyId "));
      RETURN_IF_FAILED(reader.readBits(QualityLevel[i], 2, " ScalableNestingSei:uiQualityLevel "));
    }
  }
  RETURN_IF_FAILED(reader.readZeroAlign());
  unsigned type = 0;
  unsigned size = 0;
  RETURN_IF_FAILED(readSeiByteSum(reader, type, " ScalableNestingSei:SEI type"));
  RETURN_IF_FAILED(readSeiByteSum(reader, size, " ScalableNestingSei:SEI payloadSize"));
  std::vector<uint8_t> payload(size);
  for (uint8_t& byte : payload) {
    unsigned value = 0;
    RETURN_IF_FAILED(reader.readBits(value, 8, " ScalableNestingSei:SEI payload"));
    byte = static_cast<uint8_t>(value);
  }
  // Only a scene-information payload is parsed, bounded by its own bytes, and an error in it fails
  // the whole nesting message. Other types are skipped, since their bytes are already consumed.
  if (type == kSceneInformation) {
    RbspSyntaxReader nestedReader(payload.data(), payload.size());
    SceneInformationSei nested;
    RETURN_IF_FAILED(nested.read(nestedReader));
  }
  return StatusCode::Ok;
}

}  // namespace h264
