/*
 * Checks the bit reader for RBSP payloads: Exp-Golomb codes, fixed-width fields, byte alignment
 * and the search for the stop bit. Some inputs come from HeaderBitWriter, so that reader and
 * writer must agree, and others are spelled out bit by bit, so that a mistake shared by both would
 * still show. Reads advance one position through the buffer, so values must be read in the order
 * in which they were written.
 */
#include "common/syntax/rbsp_syntax_reader.h"

#include <gtest/gtest.h>

#include "tests/support/header_bits.h"

namespace h264 {
namespace {

TEST(RbspSyntaxReaderTest, ExpGolombCodesRoundTrip) {
  // 0xFFFFFFFE is the largest value that fits: adding one gives 32 one-bits, coded as 31 zeros
  // followed by those 32 bits.
  const unsigned values[] = {0, 1, 2, 3, 7, 254, 255, 65535, 0x7FFFFFFE, 0xFFFFFFFE};
  const int signedValues[] = {0, 1, -1, 2, -2, 127, -128, 1 << 20, -(1 << 20)};
  HeaderBitWriter writer;
  for (unsigned value : values) {
    ASSERT_EQ(writer.writeUe(value, "ue"), StatusCode::Ok);
  }
  for (int value : signedValues) {
    ASSERT_EQ(writer.writeSe(value, "se"), StatusCode::Ok);
  }
  ASSERT_EQ(writer.writeSignedBits(-1, 5, "i(5)"), StatusCode::Ok);
  writer.finishRbsp();

  RbspSyntaxReader reader(writer.bytes().data(), writer.bytes().size());
  for (unsigned expected : values) {
    unsigned value = 0;
    ASSERT_EQ(reader.readUe(value, "ue"), StatusCode::Ok);
    EXPECT_EQ(value, expected);
  }
  for (int expected : signedValues) {
    int value = 0;
    ASSERT_EQ(reader.readSe(value, "se"), StatusCode::Ok);
    EXPECT_EQ(value, expected);
  }
  unsigned bits = 0;
  ASSERT_EQ(reader.readBits(bits, 5, "i(5)"), StatusCode::Ok);
  // -1 in five bits is 11111, which is 31 when read without a sign.
  EXPECT_EQ(bits, 31u);
  // What remains is the stop bit and its padding, which do not count as data.
  EXPECT_FALSE(reader.moreRbspData());
}

TEST(RbspSyntaxReaderTest, KnownCodes) {
  // ue 0 = 1, ue 3 = 00100, se -2 = code 4 = 00101, se 1 = code 1 = 010.
  const auto bytes = bitsToBytes("1 00100 00101 010");
  RbspSyntaxReader reader(bytes.data(), bytes.size());
  // The 9 differs from each expected result, so a call that left its output untouched would be
  // noticed.
  unsigned u = 9;
  int s = 9;
  ASSERT_EQ(reader.readUe(u, "a"), StatusCode::Ok);
  EXPECT_EQ(u, 0u);
  ASSERT_EQ(reader.readUe(u, "b"), StatusCode::Ok);
  EXPECT_EQ(u, 3u);
  ASSERT_EQ(reader.readSe(s, "c"), StatusCode::Ok);
  EXPECT_EQ(s, -2);
  ASSERT_EQ(reader.readSe(s, "d"), StatusCode::Ok);
  EXPECT_EQ(s, 1);
}

TEST(RbspSyntaxReaderTest, RefusesOverlongAndTruncatedCodes) {
  const auto zeros = bitsToBytes("00000000 00000000 00000000 00000000 1");
  RbspSyntaxReader overlong(zeros.data(), zeros.size());
  unsigned value = 0;
  // With 32 leading zeros the value can no longer fit in 32 bits. The code is reported as invalid,
  // not as cut short, although the suffix is missing too.
  EXPECT_EQ(overlong.readUe(value, "ue"), StatusCode::InvalidValue);

  const auto truncated = bitsToBytes("00000001");  // seven leading zeros, and no bits for the suffix
  RbspSyntaxReader shortCode(truncated.data(), truncated.size());
  EXPECT_EQ(shortCode.readUe(value, "ue"), StatusCode::EndOfBitstream);
  // A new reader starts at bit 0, so nine bits are asked of eight whatever the failed read above
  // consumed.
  RbspSyntaxReader shortBits(truncated.data(), truncated.size());
  EXPECT_EQ(shortBits.readBits(value, 9, "u(9)"), StatusCode::EndOfBitstream);
}

TEST(RbspSyntaxReaderTest, AlignmentWithStopBit) {
  struct Case {
    const char* bits;
    StatusCode expected;
  };
  // Five bits consumed first; the three to the boundary decide.
  const Case cases[] = {
      {"10110 100", StatusCode::Ok}, {"10110 110", StatusCode::Failure}, {"10110 000", StatusCode::Failure}};
  for (const Case& c : cases) {
    const auto bytes = bitsToBytes(c.bits);
    RbspSyntaxReader reader(bytes.data(), bytes.size());
    unsigned value = 0;
    ASSERT_EQ(reader.readBits(value, 5, "x"), StatusCode::Ok);
    EXPECT_EQ(reader.readByteAlignWithStopBit(), c.expected) << c.bits;
  }
  const auto aligned = bitsToBytes("10110000");
  RbspSyntaxReader reader(aligned.data(), aligned.size());
  // At a byte boundary there is nothing to skip, so the call succeeds and consumes no bits, even
  // though the next bit is 1.
  EXPECT_EQ(reader.readByteAlignWithStopBit(), StatusCode::Ok);
  EXPECT_EQ(reader.getReadBitCount(), 0u);
}

TEST(RbspSyntaxReaderTest, MoreRbspDataStopsBeforeTheStopBit) {
  // The stop bit is the last 1, at the fifth position. The two earlier ones are payload, so the
  // reader has to search from the end. After three bits one payload bit is left, and after four
  // none.
  const auto bytes = bitsToBytes("0110 1000");
  RbspSyntaxReader reader(bytes.data(), bytes.size());
  unsigned value = 0;
  ASSERT_EQ(reader.readBits(value, 3, "x"), StatusCode::Ok);
  EXPECT_TRUE(reader.moreRbspData());
  ASSERT_EQ(reader.readBits(value, 1, "x"), StatusCode::Ok);
  EXPECT_FALSE(reader.moreRbspData());
}

}  // namespace
}  // namespace h264
