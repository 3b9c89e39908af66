/*
 * Exercises SEI messages from bits to objects and back. A message is written behind its type and
 * size, and the bits are then checked directly or parsed again, either one message at a time or as
 * a whole NAL unit through readNalUnit. The size in front of each payload ties the tests together:
 * it is what lets the reader step over a message it does not know or cannot parse and still find
 * the next one. Other tests cover nesting and the counts that a message refuses to write.
 */
#include "common/syntax/sei_message.h"

#include <gtest/gtest.h>

#include "common/syntax/sei/progressive_refinement_info_sei.h"
#include "common/syntax/sei/reserved_sei.h"
#include "common/syntax/sei/scalable_nesting_sei.h"
#include "common/syntax/sei/scene_information_sei.h"
#include "common/syntax/sei/sub_sequence_info_sei.h"
#include "tests/support/header_bits.h"

namespace h264 {
namespace {

/// A message of a fixed number of payload bits, all ones.
class FixedBitsSei final : public SeiMessage {
public:
  // The payload type only has to be one the writer can code in a single byte. What counts is the
  // length, which is chosen bit by bit so that it need not fill whole bytes.
  explicit FixedBitsSei(unsigned bits) : SeiMessage(kSubPictureLayer), m_uiBits(bits) {}
  StatusCode write(HeaderSyntaxWriterIf& writer) const override {
    for (unsigned i = 0; i < m_uiBits; ++i) {
      RETURN_IF_FAILED(writer.writeFlag(true, "bit"));
    }
    return StatusCode::Ok;
  }
  // Consumes nothing, as this class is only ever written here.
  StatusCode read(HeaderSyntaxReaderIf&) override { return StatusCode::Ok; }

private:
  unsigned m_uiBits;
};

// Takes the header byte off first, because readSeiNalUnit starts at the first message. The value 6
// is nal_ref_idc 0 in the upper bits and NAL unit type 6, SEI, in the lower five. A wrong header
// is reported but does not stop the read, so the returned status is that of the messages alone.
StatusCode readNalUnit(const HeaderBitWriter& written, SeiMessageList& messages) {
  HeaderBitReader bits(written.bytes());
  unsigned header = 0;
  EXPECT_EQ(bits.reader().readBits(header, 8, "header"), StatusCode::Ok);
  EXPECT_EQ(header, 6u);
  return readSeiNalUnit(&bits.reader(), messages);
}

TEST(SeiMessageTest, PayloadSizeAndAlignmentBits) {
  // 13 bits need three alignment bits to reach 2 bytes, while 16 bits fill 2 bytes exactly and
  // must get none. Both therefore give the same size and the same total length.
  for (const unsigned bits : {13u, 16u}) {
    HeaderBitWriter writer;
    CountingHeaderWriter counter;
    ASSERT_EQ(writeSeiMessage(writer, counter, FixedBitsSei(bits)), StatusCode::Ok);
    const std::string written = writer.bitString();
    // The first 8 bits are the type, so the size byte starts at bit 8. It counts the payload after
    // alignment.
    EXPECT_EQ(written.substr(8, 8), "00000010");  // 2 bytes
    EXPECT_EQ(written.size(), 16u + 16u);
    if (bits == 13) {
      // The payload ends at bit 16 + 13 = 29, and what is left of the 32 bits is a one followed by
      // zeros.
      EXPECT_EQ(written.substr(16 + 13), "100");
    }
  }
}

// A type or size is the sum of its bytes: each 255 says that more follows, and the first smaller
// byte ends the value. 300 becomes 255 + 45. 255 becomes 255 + 0, and without that closing zero
// the reader would go on into the next field.
TEST(SeiMessageTest, LargePayloadTypesTakeSeveralBytes) {
  HeaderBitWriter writer;
  ASSERT_EQ(writeSeiByteSum(writer, 300, "type"), StatusCode::Ok);
  ASSERT_EQ(writeSeiByteSum(writer, 255, "size"), StatusCode::Ok);
  EXPECT_EQ(writer.bytes(), (std::vector<uint8_t>{255, 45, 255, 0}));
  RbspSyntaxReader reader(writer.bytes().data(), writer.bytes().size());
  unsigned value = 0;
  ASSERT_EQ(readSeiByteSum(reader, value, "type"), StatusCode::Ok);
  EXPECT_EQ(value, 300u);
  ASSERT_EQ(readSeiByteSum(reader, value, "size"), StatusCode::Ok);
  EXPECT_EQ(value, 255u);
  // A type without a class of its own becomes a reserved message instead of an error. Scene
  // information is treated the same way at this level; the tests here write it only inside a
  // nesting message.
  EXPECT_EQ(createSeiMessage(300, 4)->getPayloadType(), SeiMessage::kReserved);
  EXPECT_EQ(createSeiMessage(SeiMessage::kSceneInformation, 4)->getPayloadType(), SeiMessage::kReserved);
}

TEST(SeiMessageTest, ReadsEveryMessageOfANalUnitWithinItsPayload) {
  HeaderBitWriter writer;
  CountingHeaderWriter counter;
  SeiMessageList messages;
  auto subSequence = std::make_unique<SubSequenceInfoSei>();
  subSequence->setFields(1, 2, true, false, true, true, 77);
  messages.push_back(std::move(subSequence));
  ASSERT_EQ(writeSeiNalUnit(&writer, &counter, messages), StatusCode::Ok);
  // Writing takes the messages out of the list, so the caller cannot use them afterwards.
  EXPECT_TRUE(messages.empty());
  const HeaderBitWriter subSequenceOnly = writer;

  // A reserved message of 5 bytes, then the sub-sequence message.
  HeaderBitWriter both;
  ASSERT_EQ(both.writeBits(6, 8, "header"), StatusCode::Ok);
  ASSERT_EQ(writeSeiByteSum(both, 5, "type"), StatusCode::Ok);
  ASSERT_EQ(writeSeiByteSum(both, 5, "size"), StatusCode::Ok);
  // 24 + 16 bits make up the 5 bytes announced by the size. If the reader consumed any other
  // number, it would look for the next type at the wrong place and lose the sub-sequence message.
  ASSERT_EQ(both.writeBits(0xABCDEF, 24, "payload"), StatusCode::Ok);
  ASSERT_EQ(both.writeBits(0x1234, 16, "payload"), StatusCode::Ok);
  // Drops the NAL unit header byte, since the new unit already has its own.
  const std::string rest = subSequenceOnly.bitString().substr(8);
  for (char bit : rest) {
    ASSERT_EQ(both.writeFlag(bit == '1', "rest"), StatusCode::Ok);
  }
  both.finishRbsp();
  SeiMessageList read;
  ASSERT_EQ(readNalUnit(both, read), StatusCode::Ok) << failureReason();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->getPayloadType(), SeiMessage::kReserved);
  const auto* parsed = dynamic_cast<const SubSequenceInfoSei*>(read[1].get());
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->sub_seq_frame_num, 77u);
  EXPECT_TRUE(parsed->last_pic_flag);
}

// A message that fails to parse costs only itself: the reader returns Ok, leaves the message out
// of the list and continues at the end of its announced payload. Two bad messages stand before the
// good one, so the position has to be recovered twice.
TEST(SeiMessageTest, MessagesThatDoNotParseAreDroppedAndTheRestKept) {
  HeaderBitWriter writer;
  ASSERT_EQ(writer.writeBits(6, 8, "header"), StatusCode::Ok);
  // Layers not present whose ue(300) of 17 bits is cut by its 2-byte payload.
  ASSERT_EQ(writeSeiByteSum(writer, SeiMessage::kLayersNotPresent, "type"), StatusCode::Ok);
  ASSERT_EQ(writeSeiByteSum(writer, 2, "size"), StatusCode::Ok);
  // 300 is coded as 301 in binary, 100101101, behind eight zeros. The size of 2 bytes leaves the
  // last of the 17 bits outside, and the reader must not borrow it from the type byte that
  // follows.
  ASSERT_EQ(writer.writeBits(0b0000000010010110, 16, "the first 16 bits of ue(300)"), StatusCode::Ok);
  // Scalable nesting with NumPictures 0: refused.
  ASSERT_EQ(writeSeiByteSum(writer, SeiMessage::kScalableNesting, "type"), StatusCode::Ok);
  ASSERT_EQ(writeSeiByteSum(writer, 1, "size"), StatusCode::Ok);
  ASSERT_EQ(writer.writeBits(0b01100000, 8, "AllPicturesInAuFlag 0, NumPictures 0, fill"), StatusCode::Ok);
  // A sub-sequence message that parses.
  ASSERT_EQ(writeSeiByteSum(writer, SeiMessage::kSubSequenceInfo, "type"), StatusCode::Ok);
  ASSERT_EQ(writeSeiByteSum(writer, 1, "size"), StatusCode::Ok);
  ASSERT_EQ(writer.writeBits(0b11000010, 8, "ue 0, ue 0, four flags 0, alignment 10"), StatusCode::Ok);
  writer.finishRbsp();
  // Whole bytes in each payload keep the following type and size fields on byte boundaries.
  ASSERT_EQ(writer.getWrittenBitCount() % 8, 0u);
  SeiMessageList read;
  ASSERT_EQ(readNalUnit(writer, read), StatusCode::Ok) << failureReason();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]->getPayloadType(), SeiMessage::kSubSequenceInfo);
}

// The writer takes the nesting message first and the scene information second and puts the one
// inside the other, which is why a single message is read back from a list of two.
TEST(SeiMessageTest, NestedSceneInformationRoundTrips) {
  HeaderBitWriter writer;
  CountingHeaderWriter counter;
  SeiMessageList messages;
  auto nesting = std::make_unique<ScalableNestingSei>();
  nesting->NumPictures = 2;
  nesting->DependencyId = {1, 2};
  messages.push_back(std::move(nesting));
  messages.push_back(std::make_unique<SceneInformationSei>());
  ASSERT_EQ(writeNestedSceneInfoSei(&writer, &counter, messages), StatusCode::Ok);
  writer.finishRbsp();
  SeiMessageList read;
  ASSERT_EQ(readNalUnit(writer, read), StatusCode::Ok) << failureReason();
  ASSERT_EQ(read.size(), 1u);
  const auto* parsed = dynamic_cast<const ScalableNestingSei*>(read[0].get());
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->NumPictures, 2u);
  EXPECT_EQ(parsed->DependencyId[1], 2u);

  // With nothing set, the message has no picture to apply to and no message to carry, and write
  // refuses it.
  auto empty = std::make_unique<ScalableNestingSei>();
  HeaderBitWriter refused;
  EXPECT_EQ(empty->write(refused), StatusCode::Failure);
}

TEST(SeiMessageTest, ProgressiveRefinementInfoRoundTripsAndRefusesWhatDoesNotFit) {
  ProgressiveRefinementInfoSei sent;
  sent.NumDependencyIdMinus1 = 1;
  // 7 is the largest id that fits; the loop at the end shows that 8 is refused.
  sent.PrDependencyId = {2, 7};
  sent.NumQualityLevelsMinus1 = {0, 3};
  sent.PrQualityLevel[1] = {0, 1, 2, 3};
  // The second entry has four quality levels, with 4, 1, 2 and 3 slices. The offsets set below use
  // the last slice of level 0 and the last of level 3, index 2, so a loop that ends one slice
  // early would lose a value.
  sent.NumPrSliceMinus1[1] = {3, 0, 1, 2};
  sent.ChromaOffset[0][0][0] = 5;
  sent.ChromaOffset[1][0] = {1, 2, 300, 4};
  sent.ChromaOffset[1][3][2] = 9;
  HeaderBitWriter writer;
  CountingHeaderWriter counter;
  ASSERT_EQ(writeSeiMessage(writer, counter, sent), StatusCode::Ok) << failureReason();
  RbspSyntaxReader reader(writer.bytes().data(), writer.bytes().size());
  unsigned type = 0;
  unsigned size = 0;
  // Type and size have to be consumed here, because read starts at the payload itself.
  ASSERT_EQ(readSeiByteSum(reader, type, "type"), StatusCode::Ok);
  ASSERT_EQ(readSeiByteSum(reader, size, "size"), StatusCode::Ok);
  EXPECT_EQ(type, unsigned{SeiMessage::kProgressiveRefinementInfo});
  ProgressiveRefinementInfoSei read;
  ASSERT_EQ(read.read(reader), StatusCode::Ok) << failureReason();
  // Whole tables are compared, so entries that are not sent must keep the same default on both
  // sides.
  EXPECT_EQ(read.PrDependencyId, sent.PrDependencyId);
  EXPECT_EQ(read.NumQualityLevelsMinus1, sent.NumQualityLevelsMinus1);
  EXPECT_EQ(read.PrQualityLevel, sent.PrQualityLevel);
  EXPECT_EQ(read.NumPrSliceMinus1, sent.NumPrSliceMinus1);
  EXPECT_EQ(read.ChromaOffset, sent.ChromaOffset);

  // Each count or id one past its field: the writer refuses instead of writing a message the reader cannot take.
  for (int field = 0; field < 4; ++field) {
    // Each pass starts from the message that was just accepted, so the one changed field is the
    // only possible reason for the refusal.
    ProgressiveRefinementInfoSei bad = sent;
    if (field == 0) {
      bad.NumDependencyIdMinus1 = 8;
    } else if (field == 1) {
      bad.PrDependencyId[1] = 8;
    } else if (field == 2) {
      bad.NumQualityLevelsMinus1[0] = 4;
    } else {
      bad.NumPrSliceMinus1[1][2] = 4;
    }
    HeaderBitWriter refused;
    EXPECT_EQ(writeSeiMessage(refused, counter, bad), StatusCode::InvalidValue) << "field " << field;
  }
}

}  // namespace
}  // namespace h264
