/*
 * Checks the entropy decoding chain from the bottom up on hand-made bits: the bit reader, the NAL
 * unit reader that strips a payload and sets the bit reader on it, the code tables, the syntax
 * reader and the arithmetic decoding engine. The readers share a BitReadBuffer by pointer, so a
 * test can check both the decoded value and how many bits were used. Lengths found from a stop bit
 * include that bit. The bit reader's throw mode is static and therefore common to the whole
 * program.
 */
#include <array>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/cabac_decoder.h"
#include "decoder/entropy/cavlc_tables.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/entropy/vlc_syntax_reader.h"

namespace h264 {
namespace {

/// Packs a string of '0' and '1' (blanks ignored) into bytes, zero-padded.
std::vector<uint8_t> bitsToBytes(const char* bits, uint32_t* length = nullptr) {
  // Bits fill each byte from the top, and the length counts the bits without the padding. For
  // example, "01 0 1" becomes the byte 0x50 with length 4, so a reader given that length stops
  // before the four padding zeros.
  std::vector<uint8_t> bytes;
  uint32_t count = 0;
  for (; *bits != 0; ++bits) {
    if (*bits != '0' && *bits != '1') {
      continue;
    }
    if (count % 8 == 0) {
      bytes.push_back(0);
    }
    bytes.back() |= static_cast<uint8_t>((*bits - '0') << (7 - count % 8));
    ++count;
  }
  if (length != nullptr) {
    *length = count;
  }
  return bytes;
}

TEST(BitReadBuffer, ReadsExactlyItsBitsAcrossWords) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xC0};
  BitReadBuffer reader;
  // Only 41 of the 56 bits are announced. The reads take 4, 32 and 5 of them, the second crossing
  // a 32-bit border, and the next one must fail although the memory goes on.
  ASSERT_FALSE(failed(reader.init(bytes.data(), 41)));
  uint32_t value = 0;
  ASSERT_FALSE(failed(reader.getBits(value, 4)));
  EXPECT_EQ(value, 0x1u);
  ASSERT_FALSE(failed(reader.getBits(value, 32)));
  EXPECT_EQ(value, 0x23456789u);
  ASSERT_FALSE(failed(reader.getBits(value, 5)));
  EXPECT_EQ(value, 0x15u);
  EXPECT_EQ(reader.getBitsLeft(), 0u);
  EXPECT_EQ(reader.getBit(value), StatusCode::EndOfBitstream);
}

TEST(BitReadBuffer, ReadPastTheEndIsAStatusUnlessRefinementAsksForTheThrow) {
  const std::vector<uint8_t> bytes = {0xE0};
  BitReadBuffer reader;
  ASSERT_FALSE(failed(reader.init(bytes.data(), 3)));
  uint32_t value = 0;
  EXPECT_EQ(reader.getBits(value, 5), StatusCode::EndOfBitstream);
  // A refused read must not consume anything: all three bits are still there and are read as 7 at
  // the end of the test.
  EXPECT_EQ(reader.getBitsLeft(), 3u);
  BitReadBuffer::s_bNoThrowMode = false;
  EXPECT_THROW(static_cast<void>(reader.getBits(value, 5)), BitReadBuffer::ReadStop);
  // The flag outlives this test, so it has to be set back or later reads past the end would throw
  // instead of returning a status. EXPECT_THROW does not leave the test when it fails, so this
  // line is still reached.
  BitReadBuffer::s_bNoThrowMode = true;
  EXPECT_EQ(reader.skipBits(4), StatusCode::NotEnoughBits);
  ASSERT_FALSE(failed(reader.getBits(value, 3)));
  EXPECT_EQ(value, 7u);
}

TEST(BitReadBuffer, JoinedFragmentsAreMeasuredUpToTheirStopBits) {
  // Fragment 0 ends in its stop bit 0x80 and a padding zero; fragment 1 holds two bits, the second its stop bit.
  const std::vector<uint8_t> bytes = {0xAB, 0x80, 0x00, 0xC0};
  // The third entry is the end of the last fragment, so a fragment's byte count is the difference
  // of two neighbours: 3 and 1 here.
  const uint8_t* starts[3] = {bytes.data(), bytes.data() + 3, bytes.data() + 4};
  const uint32_t count = 2;
  BitReadBuffer reader;
  // The joined length is 26 bits: three whole bytes plus the two bits of 0xC0 up to its last set
  // bit. The 9 bits expected below are 0xAB and the stop bit of 0x80, without the padding that
  // follows.
  ASSERT_FALSE(failed(reader.init(bytes.data(), NalUnitReader::findRbspBitLength(bytes.data(), 4), &count, starts)));
  uint32_t sizes[2] = {};
  ASSERT_FALSE(failed(reader.getFragmentBitSizes(starts, sizes, count)));
  EXPECT_EQ(reader.getBitsLeft(), 9u);
  EXPECT_EQ(sizes[1], 2u);
}

TEST(NalUnitReader, RemovesEmulationPreventionAndFindsTheStopBit) {
  struct Case {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> cleaned;
  };
  // The third byte of a 00 00 03 run is dropped and the count of zeros starts again, which is why
  // the second 0x03 of the second row stays. A run that ends the payload loses its 0x03 as well.
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
      {{0x00, 0x03, 0x01}, {0x00, 0x03, 0x01}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.payload;
    const size_t size = NalUnitReader::removeEmulationPrevention(bytes.data(), bytes.size(), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)), c.cleaned);
  }
  // Against the byte-by-byte rule on runs dense in zeros and threes, with every count of header zeros before them.
  const auto plain = [](std::vector<uint8_t> input, int zeros) {
    std::vector<uint8_t> output;
    for (const uint8_t byte : input) {
      if (zeros >= 2 && byte == 0x03) {
        zeros = 0;
        continue;
      }
      output.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return output;
  };
  uint32_t seed = 7;
  // Lengths run from 0 to 22 and header zeros from 0 to 2; as 23 and 3 have no common factor, 300
  // trials cover all 69 pairs. The fixed seed makes a failing trial repeatable.
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> bytes(trial % 23);
    for (uint8_t& byte : bytes) {
      seed = seed * 1103515245u + 12345u;
      // Half of the choices are 0x00 and a quarter 0x03, so the runs that matter turn up often
      // even in short inputs.
      const uint8_t kinds[4] = {0x00, 0x03, 0x00, static_cast<uint8_t>(seed >> 24)};
      byte = kinds[(seed >> 16) & 3];
    }
    const int zeros = trial % 3;
    // Has to be computed first, because the removal works in place and overwrites the input. The
    // vector keeps its old size, so only its first size bytes are compared.
    const std::vector<uint8_t> expected = plain(bytes, zeros);
    const size_t size = NalUnitReader::removeEmulationPrevention(bytes.data(), bytes.size(), zeros);
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)), expected) << trial;
  }
  const uint8_t ending[] = {0x55, 0x80, 0x00, 0x00};
  EXPECT_EQ(NalUnitReader::findRbspBitLength(ending, 4), 9u);
  const uint8_t none[] = {0x00, 0x00};
  EXPECT_EQ(NalUnitReader::findRbspBitLength(none, 2), 0u);
}

TEST(NalUnitReader, ScalableHeaderBytesCountTowardsEmulationPrevention) {
  // Type 20 with header bytes 2 and 3 zero: the payload's leading 0x03 is an emulation-prevention byte.
  std::vector<uint8_t> unit = {0x74, 0x00, 0x00, 0x00, 0x03, 0x01, 0x80};
  BitReadBuffer bits;
  NalUnitReader reader;
  ASSERT_FALSE(failed(reader.init(&bits)));
  uint32_t removed = 0;
  ASSERT_FALSE(failed(reader.openNalUnit(unit.data(), unit.size(), removed)));
  EXPECT_EQ(removed, 1u);
  EXPECT_EQ(reader.getPayloadSize(), 2u);
  EXPECT_EQ(bits.getBitsLeft(), 9u);
}

TEST(NalUnitReader, RefusesMalformedHeadersAndTheLostPacketMarkerWithoutConcealment) {
  BitReadBuffer bits;
  NalUnitReader reader;
  ASSERT_FALSE(failed(reader.init(&bits)));
  uint32_t count = 0;
  std::vector<uint8_t> forbidden = {0x85, 0x80};
  EXPECT_EQ(reader.openNalUnit(forbidden.data(), forbidden.size(), count), StatusCode::Failure);
  // The single bit 0x40 in the second byte is what sets this header apart from the type 20 header
  // accepted in the test above.
  std::vector<uint8_t> reserved = {0x74, 0x40, 0x00, 0x00, 0x80};
  EXPECT_EQ(reader.openNalUnit(reserved.data(), reserved.size(), count), StatusCode::Failure);
  // One byte short of the four header bytes that type 20 needs.
  std::vector<uint8_t> shortScalable = {0x74, 0x00, 0x00};
  EXPECT_EQ(reader.openNalUnit(shortScalable.data(), shortScalable.size(), count), StatusCode::Failure);

  std::vector<uint8_t> lost = {0x01, 0xCE, 0xFA, 0xAD, 0xDE, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(reader.openNalUnit(lost.data(), lost.size(), count), StatusCode::Failure);
  reader.setLostPacketMarkerAllowed(true);
  // A value other than zero shows that openNalUnit writes the count for the marker too, where
  // nothing is removed.
  count = 7;
  ASSERT_FALSE(failed(reader.openNalUnit(lost.data(), lost.size(), count)));
  EXPECT_TRUE(reader.isLostPacketMarker());
  EXPECT_EQ(count, 0u);
}

TEST(NalUnitReader, DropsDiscardableUnitsOfLowerLayersUnlessAskedToKeepThem) {
  BitReadBuffer bits;
  NalUnitReader reader;
  ASSERT_FALSE(failed(reader.init(&bits)));
  reader.setTargetDependency(1);
  // Type 20, dependency 0, discardable.
  const std::vector<uint8_t> unit = {0x74, 0x00, 0x00, 0x20, 0xAB, 0x80};
  // openNalUnit takes writable bytes and may change them, so each call gets a fresh copy.
  std::vector<uint8_t> copy = unit;
  uint32_t count = 0;
  ASSERT_FALSE(failed(reader.openNalUnit(copy.data(), copy.size(), count)));
  // Dropping a unit is no failure: the call succeeds, and the empty payload is what tells the
  // caller to go on.
  EXPECT_EQ(reader.getPayloadSize(), 0u);
  reader.setKeepLowerLayers(true);
  copy = unit;
  ASSERT_FALSE(failed(reader.openNalUnit(copy.data(), copy.size(), count)));
  EXPECT_EQ(reader.getPayloadSize(), 2u);
  EXPECT_EQ(bits.getBitsLeft(), 9u);
}

/// Every code word that a table decodes, found by walking all 16-bit prefixes: (length, word) pairs.
std::set<std::pair<int, uint32_t>> codeWords(const VlcLookupTable& table) {
  std::set<std::pair<int, uint32_t>> words;
  // A code word shorter than 16 bits is met under many prefixes, one of 3 bits under 8192 of them.
  // The shift cuts off the bits behind it, and the set merges the repeats. Length 0 means that no
  // code word matches.
  for (uint32_t prefix = 0; prefix < 65536; ++prefix) {
    const VlcLookupTable::Entry entry = table.lookup((prefix << 16) | 0xFFFF);
    if (entry.length > 0) {
      words.emplace(entry.length, prefix >> (16 - entry.length));
    }
  }
  return words;
}

// Adds up the share of all bit strings that each code word covers. For a prefix code, 1 means that
// every bit string decodes to something, and less than 1 leaves a gap. The terms are powers of
// two, so the sums are exact.
double kraftSum(const std::set<std::pair<int, uint32_t>>& words) {
  double sum = 0;
  for (const auto& [length, word] : words) {
    sum += 1.0 / (1 << length);
  }
  return sum;
}

TEST(CavlcTables, EveryCodeWordIsReachableAndTheRunTablesAreComplete) {
  // Table 9-5 has 62 code words per nC column and 14 for chroma DC.
  EXPECT_EQ(codeWords(coeffTokenTable(0)).size(), 62u);
  EXPECT_EQ(codeWords(coeffTokenTable(1)).size(), 62u);
  EXPECT_EQ(codeWords(coeffTokenTable(2)).size(), 62u);
  EXPECT_EQ(codeWords(coeffTokenTable(3)).size(), 14u);
  for (int index = 1; index <= 15; ++index) {
    // With index coefficients in a block of 16, total_zeros can be 0 to 16 - index, which makes 17
    // - index code words.
    const auto words = codeWords(totalZerosTable(index));
    EXPECT_EQ(words.size(), static_cast<size_t>(17 - index)) << "tzVlcIndex " << index;
    // Only tzVlcIndex 1 leaves a code word unused: nine zeros.
    EXPECT_DOUBLE_EQ(kraftSum(words), index == 1 ? 511.0 / 512 : 1.0) << "tzVlcIndex " << index;
  }
  for (int index = 1; index <= 3; ++index) {
    EXPECT_DOUBLE_EQ(kraftSum(codeWords(totalZerosChromaDcTable(index))), 1.0);
  }
  for (int zerosLeft = 1; zerosLeft <= 7; ++zerosLeft) {
    // With seven or more zeros left the longest code word has 11 bits and eleven zeros stay
    // unused, hence the missing 1/2048.
    EXPECT_DOUBLE_EQ(kraftSum(codeWords(runBeforeTable(zerosLeft))), zerosLeft == 7 ? 1.0 - 1.0 / 2048 : 1.0);
  }
  // A value entered twice would shrink the set below 48. Without negative values, 48 different
  // numbers up to 47 are exactly 0 to 47.
  for (const auto& column : kCodedBlockPatternOfCode) {
    std::set<int> values(column.begin(), column.end());
    EXPECT_EQ(values.size(), 48u);
    EXPECT_EQ(*values.rbegin(), 47);
  }
}

class VlcReading : public testing::Test {
protected:
  // The bytes live in a member because the bit reader receives only a pointer to them. A failed
  // ASSERT in here returns from start alone, not from the calling test.
  void start(const char* bits) {
    uint32_t length = 0;
    m_aucBytes = bitsToBytes(bits, &length);
    ASSERT_FALSE(failed(m_cBits.init(m_aucBytes.data(), length)));
    ASSERT_FALSE(failed(m_cReader.init(&m_cBits)));
  }
  std::vector<uint8_t> m_aucBytes;
  BitReadBuffer m_cBits;
  VlcSyntaxReader m_cReader;
};

TEST_F(VlcReading, ExpGolombCodesUpToThirtyTwoBitValues) {
  start("1 010 011 00100 0000000000000000000000000000000 1 1111111111111111111111111111111 00101");
  unsigned value = 0;
  int signedValue = 0;
  for (const unsigned expected : {0u, 1u, 2u, 3u}) {
    ASSERT_FALSE(failed(m_cReader.readUe(value, "ue")));
    EXPECT_EQ(value, expected);
  }
  ASSERT_FALSE(failed(m_cReader.readUe(value, "ue")));
  // The code has 31 leading zeros and 31 suffix ones: 2^31 - 1 plus 2^31 - 1 is 0xFFFFFFFE.
  EXPECT_EQ(value, 0xFFFFFFFEu);
  ASSERT_FALSE(failed(m_cReader.readSe(signedValue, "se")));
  // 00101 is code number 4; even numbers map to negative values, so 4 gives -2.
  EXPECT_EQ(signedValue, -2);
  // This run of zeros is longer than that of the largest code above, so the value is refused as
  // invalid. In the next stream the code is legal, but its three suffix bits are missing.
  start("0000000000000000000000000000000000 1 0000");
  EXPECT_EQ(m_cReader.readUe(value, "SH: slice_qp"), StatusCode::InvalidValue);
  start("0001");
  EXPECT_EQ(m_cReader.readUe(value, "SH: slice_qp"), StatusCode::EndOfBitstream);
}

TEST_F(VlcReading, AlignmentAcceptsOnlyAStopBitAndZeros) {
  start("10110 100 1");
  unsigned value = 0;
  ASSERT_FALSE(failed(m_cReader.readBits(value, 5, "bits")));
  // Five bits are read, so 100 fills up the byte: a stop bit and zeros. The last 1 is then the
  // only bit left and counts as the stop bit, not as data. In the second stream 110 has a one
  // where a zero is required.
  EXPECT_FALSE(failed(m_cReader.readByteAlignWithStopBit()));
  EXPECT_FALSE(m_cReader.moreRbspData());
  start("10110 110 1");
  ASSERT_FALSE(failed(m_cReader.readBits(value, 5, "bits")));
  EXPECT_EQ(m_cReader.readByteAlignWithStopBit(), StatusCode::Failure);
}

TEST_F(VlcReading, ResidualBlocks) {
  struct Case {
    const char* bits;
    int nC;
    int maxCoeff;
    std::vector<int> levels;  ///< in scan order
    int bitsUsed;
  };
  // In the third case the level code is 15 from the prefix, plus 0 from the suffix, plus 15 for
  // prefix 15 with suffixLength 0, plus 2 because there are fewer than three trailing ones. That
  // makes 32, and an even code c stands for (c + 2) / 2 = 17.
  const Case cases[] = {
      // One trailing one (+1) at position 0: coeff_token 01, sign 0, total_zeros 1.
      {.bits = "01 0 1", .nC = 0, .maxCoeff = 16, .levels = {1}, .bitsUsed = 4},
      // coeff_token 000011 with nC >= 8: no coefficient.
      {.bits = "000011", .nC = 8, .maxCoeff = 16, .levels = {}, .bitsUsed = 6},
      // level_prefix 15 with suffixLength 0 reads 12 suffix bits: level 17.
      {.bits = "000101 0000000000000001 000000000000 1", .nC = 0, .maxCoeff = 16, .levels = {17}, .bitsUsed = 35},
      // Two coefficients, trailing ones -1 and +1, total_zeros 2 (101 for TotalCoeff 2), run_before 1 (01 with 2
      // zeros left): -1 at position 3, +1 at position 1 after its run, the rest before it.
      {.bits = "001 10 101 01", .nC = 0, .maxCoeff = 16, .levels = {0, 1, 0, -1}, .bitsUsed = 10},
      // Chroma DC: TotalCoeff 1, TrailingOnes 1 (code 1), sign 1, total_zeros 3 (000): -1 at position 3.
      {.bits = "1 1 000", .nC = -1, .maxCoeff = 4, .levels = {0, 0, 0, -1}, .bitsUsed = 5},
  };
  for (const Case& c : cases) {
    start(c.bits);
    // Left uninitialised, so the comparison also requires readResidualBlock to write the zeros
    // between and behind the coefficients.
    int16_t levels[16];
    int total = -1;
    ASSERT_FALSE(failed(m_cReader.readResidualBlock(c.nC, c.maxCoeff, levels, total))) << c.bits;
    std::vector<int> expected = c.levels;
    // The cases list levels up to the last nonzero one; the rest of the block must be zero.
    expected.resize(static_cast<size_t>(c.maxCoeff), 0);
    EXPECT_EQ(std::vector<int>(levels, levels + c.maxCoeff), expected) << c.bits;
    EXPECT_EQ(static_cast<int>(m_cBits.getBitsRead()), c.bitsUsed) << c.bits;
  }
  // Sixteen coefficients do not fit an AC block.
  start("0000 0000 0000 0100 0000");
  int16_t levels[16];
  int total = 0;
  // The token already announces 16 levels while maxCoeff is 15, so the block has to be refused.
  EXPECT_EQ(m_cReader.readResidualBlock(0, 15, levels, total), StatusCode::InvalidValue);
}

TEST(CabacDecodingEngine, StartsAtTheNextByteAndStopsRightAfterATerminateBin) {
  // Three bits of a header, then 0xFF 0x80: codIOffset 511 terminates at once.
  const std::vector<uint8_t> bytes = {0xA0, 0xFF, 0x80, 0x55, 0x00};
  BitReadBuffer bits;
  ASSERT_FALSE(failed(bits.init(bytes.data(), 40)));
  uint32_t value = 0;
  ASSERT_FALSE(failed(bits.getBits(value, 3)));
  CabacDecodingEngine engine;
  ASSERT_FALSE(failed(engine.setBitReader(&bits)));
  ASSERT_FALSE(failed(engine.start()));
  // The engine skips to byte 1 and reads nine bits, all ones. A terminate bin lowers the range
  // from 510 to 508, and 511 is not below that, so the bin is 1.
  EXPECT_EQ(engine.decodeTerminate(), 1);
  EXPECT_EQ(engine.getBitPosition(), 9u);
  ASSERT_FALSE(failed(engine.finish()));
  // The eight bits up to the aligned start plus the nine that the engine used. Skipping seven more
  // reaches the byte 0x55, so data behind the terminate bin can be read normally.
  EXPECT_EQ(bits.getBitsRead(), 17u);
  ASSERT_FALSE(failed(bits.skipBits(7)));
  ASSERT_FALSE(failed(bits.getBits(value, 8)));
  EXPECT_EQ(value, 0x55u);
}

TEST(CabacDecodingEngine, ContextsAdaptTowardsTheirMostProbableSymbol) {
  const std::vector<uint8_t> zeros(16, 0);
  BitReadBuffer bits;
  ASSERT_FALSE(failed(bits.init(zeros.data(), 128)));
  CabacDecodingEngine engine;
  ASSERT_FALSE(failed(engine.setBitReader(&bits)));
  ASSERT_FALSE(failed(engine.start()));
  // pStateIdx 0 with MPS 0: an offset of zero decodes the MPS, and the state climbs one step per bin.
  uint8_t state = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(engine.decodeBin(state), 0);
  }
  // The state index sits above the most probable symbol, which is held in bit 0: five steps up
  // from 0 with symbol 0 give 5 << 1.
  EXPECT_EQ(state, 5 << 1);
  EXPECT_FALSE(engine.hasOverrun());
}

}  // namespace
}  // namespace h264
