/*
 * Checks the encoder's bit-level output byte by byte, from single writes up to complete NAL units.
 * Syntax elements go through a VLC writer into a bit sink, which either stores words or merely
 * counts, and the NAL writer adds the stop bit and emulation prevention before the bytes land in
 * the payload buffer. A unit has to be started, filled and then completed; a slice to be
 * fragmented is instead finished with a kept copy, from which byte ranges are closed one at a
 * time. Expected values are written out by hand, except for the SEI case, which reads its unit
 * back with the decoder's classes.
 */
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/payload_buffer.h"
#include "common/syntax/sei/layers_not_present_sei.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/entropy/vlc_syntax_reader.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"

namespace h264 {
namespace {

/// The first `bits` bits of `bytes` as '0' and '1'.
std::string bitString(const uint8_t* bytes, uint32_t bits) {
  std::string text;
  for (uint32_t i = 0; i < bits; ++i) {
    // Picks bits from the top of each byte: for i = 10 that is byte 1 shifted right by 5.
    text += ((bytes[i / 8] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
  }
  return text;
}

TEST(BitBufferWriter, StoresWordsMostSignificantFirstAndMasksValues) {
  std::array<uint8_t, 16> buffer{};
  BitBufferWriter writer;
  ASSERT_FALSE(failed(writer.init(buffer.data(), 16)));
  // 32 free bits filled exactly, then a 12-bit write with 8 bits free: the top 8 bits end the word.
  ASSERT_FALSE(failed(writer.write(0xFFFFFF, 24)));
  ASSERT_FALSE(failed(writer.write(0xABC, 12)));
  ASSERT_FALSE(failed(writer.write(0xFFFFFFF5, 4)));  // only the low 4 bits count
  ASSERT_FALSE(failed(writer.write(123, 0)));
  // The second word already holds 0xC5 and has 24 bits free, so this value is split: 0x800000
  // completes the word and 0x01 starts the third.
  ASSERT_FALSE(failed(writer.write(0x80000001, 32)));
  EXPECT_EQ(writer.getWrittenBitCount(), 72u);
  ASSERT_FALSE(failed(writer.flush()));
  // 24 + 12 + 4 + 0 + 32 = 72 bits are nine whole bytes, so flushing stores the rest without
  // padding.
  EXPECT_EQ(writer.getWrittenBitCount(), 72u);
  const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xAB, 0xC5, 0x80, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 9), expected);
  // A single write takes at most 32 bits.
  EXPECT_EQ(writer.write(0, 33), StatusCode::Failure);
}

TEST(BitBufferWriter, AlignsReportsThePendingByteAndFlushesToWholeBytes) {
  std::array<uint8_t, 8> buffer{};
  BitBufferWriter writer;
  ASSERT_FALSE(failed(writer.init(buffer.data(), 8)));
  ASSERT_FALSE(failed(writer.write(0b101, 3)));
  uint8_t byte = 0;
  int numBits = 0;
  ASSERT_FALSE(failed(writer.getPendingByte(byte, numBits)));
  // The pending bits are right-aligned, so 101 reads as 5, and asking for them does not consume
  // them.
  EXPECT_EQ(byte, 5);
  EXPECT_EQ(numBits, 3);
  ASSERT_FALSE(failed(writer.write(0b11, 2)));
  // Completes 10111 to 10111111, the first byte of the final string.
  ASSERT_FALSE(failed(writer.alignWithOnes()));  // 3 one bits
  EXPECT_EQ(writer.getWrittenBitCount(), 8u);
  ASSERT_FALSE(failed(writer.alignWithOnes()));  // nothing at a boundary
  ASSERT_FALSE(failed(writer.getPendingByte(byte, numBits)));
  EXPECT_EQ(numBits, 0);
  ASSERT_FALSE(failed(writer.write(0b10110, 5)));
  EXPECT_EQ(writer.getWrittenBitCount(), 13u);
  ASSERT_FALSE(failed(writer.flush()));
  // Flushing pads the 13 bits with three zeros and counts the padding, so the true bit count has
  // to be read before it.
  EXPECT_EQ(writer.getWrittenBitCount(), 16u);
  EXPECT_EQ(bitString(buffer.data(), 16), "1011111110110000");
}

TEST(BitBufferWriter, HoldsOnlyTheWordsItsBufferHas) {
  std::array<uint8_t, 8> buffer{};
  BitBufferWriter writer;
  // Three bytes do not hold one 32-bit word.
  EXPECT_EQ(writer.init(buffer.data(), 3), StatusCode::Failure);
  EXPECT_EQ(writer.write(1, 1), StatusCode::Failure);   // left empty: every store fails
  // The size is rounded up to whole words, so 5 bytes let the writer store 8. The array behind it
  // has to be that large.
  ASSERT_FALSE(failed(writer.init(buffer.data(), 5)));  // two words
  ASSERT_FALSE(failed(writer.write(0, 32)));
  ASSERT_FALSE(failed(writer.write(0, 31)));
  ASSERT_FALSE(failed(writer.write(0, 2)));  // fills the second word; one bit waits
  // 32 + 31 + 2 = 65 bits were accepted although two words hold 64. The extra bit sat in the
  // accumulator, and the missing third word shows up just when it has to be stored.
  EXPECT_EQ(writer.flush(), StatusCode::Failure);
  EXPECT_EQ(writer.write(0, 32), StatusCode::Failure);
}

TEST(CountingBitWriter, CountsWithoutStoring) {
  CountingBitWriter counter;
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_FALSE(failed(counter.write(0, 7)));
  ASSERT_FALSE(failed(counter.writeBytes(bytes, 3)));
  EXPECT_EQ(counter.getWrittenBitCount(), 31u);
  // Alignment is refused by the counter and leaves the count of 7 + 3 * 8 = 31 untouched.
  EXPECT_EQ(counter.alignWithZeros(), StatusCode::Failure);
  EXPECT_EQ(counter.getWrittenBitCount(), 31u);
  ASSERT_FALSE(failed(counter.flush()));
  // For the counter, flushing means starting again from zero.
  EXPECT_EQ(counter.getWrittenBitCount(), 0u);
}

/// A NAL unit writer over its own bit writer and header writers.
struct NalFixture {
  // The bit writer gets no memory here; starting a NAL unit attaches it to the output buffer.
  NalFixture() {
    EXPECT_FALSE(failed(streamWriter.init(&bits)));
    EXPECT_FALSE(failed(countingWriter.init(&counter)));
    EXPECT_FALSE(failed(nal.init(&bits, &streamWriter, &countingWriter)));
    output.assign(new uint8_t[64](), 64);
  }

  // Completing a unit cuts the output to its length, so this yields the finished unit; before that
  // it would return the full 64 bytes.
  std::vector<uint8_t> bytes() const { return {output.getData(), output.getData() + output.getSize()}; }

  BitBufferWriter bits;
  CountingBitWriter counter;
  VlcSyntaxWriter streamWriter;
  VlcSyntaxWriter countingWriter{false};
  NalUnitWriter nal;
  PayloadBuffer output;
};

TEST(NalUnitWriter, InsertsEmulationPreventionBytes) {
  struct Case {
    std::vector<uint8_t> in;
    // The number of leading bytes that do not count towards a run of zeros.
    uint32_t header;
    std::vector<uint8_t> out;
  };
  // A 03 goes in after two zeros when the next byte is 0 to 3, and the run then starts over, so
  // five zeros take two insertions. A unit ending in two zeros gets a final 03, while one ending
  // in a single zero does not.
  const Case cases[] = {
      {{0x65, 0x00, 0x00, 0x00, 0x01}, 1, {0x65, 0x00, 0x00, 0x03, 0x00, 0x01}},
      {{0x65, 0x00, 0x00, 0x03}, 1, {0x65, 0x00, 0x00, 0x03, 0x03}},
      {{0x65, 0x00, 0x00, 0x04}, 1, {0x65, 0x00, 0x00, 0x04}},
      {{0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, 1, {0x65, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x80}},
      // Only the first two bytes of a scalable header are exempt: its zero third and fourth bytes count.
      {{0x74, 0x00, 0x00, 0x00, 0x01}, 2, {0x74, 0x00, 0x00, 0x00, 0x03, 0x01}},
      {{0x65, 0x80, 0x00, 0x00}, 1, {0x65, 0x80, 0x00, 0x00, 0x03}},
      {{0x65, 0x80, 0x00}, 1, {0x65, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 16> out{};
    uint32_t size = 0;
    ASSERT_FALSE(failed(NalUnitWriter::escape(c.in.data(), static_cast<uint32_t>(c.in.size()), c.header, out.data(),
                                              static_cast<uint32_t>(out.size()), size)));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), c.out);
    // One byte less than the result needs must fail, which checks the capacity limit at its exact
    // edge.
    EXPECT_EQ(NalUnitWriter::escape(c.in.data(), static_cast<uint32_t>(c.in.size()), c.header, out.data(),
                                    static_cast<uint32_t>(c.out.size()) - 1, size),
              StatusCode::Failure);
  }
}

TEST(NalUnitWriter, AddsTheStopBitAndRefusesCallsOutOfOrder) {
  NalFixture f;
  uint32_t bits = 0;
  // Completing needs an open unit and starting needs a closed one; both misuses are reported as
  // Failure.
  EXPECT_EQ(f.nal.completeNalUnit(bits), StatusCode::Failure);
  ASSERT_FALSE(failed(f.nal.startNalUnit(&f.output)));
  EXPECT_EQ(f.nal.startNalUnit(&f.output), StatusCode::Failure);
  ASSERT_FALSE(failed(f.bits.write(0x41, 8)));  // a slice NAL unit header
  ASSERT_FALSE(failed(f.bits.write(0b10101, 5)));
  ASSERT_FALSE(failed(f.nal.completeNalUnit(bits)));
  EXPECT_EQ(bits, 16u);
  // 8 + 5 bits are followed by the stop bit and two zeros: 10101 1 00 is 0xAC, which gives 16 bits
  // in total.
  EXPECT_EQ(f.bytes(), (std::vector<uint8_t>{0x41, 0xAC}));
  EXPECT_FALSE(f.nal.isOpen());
}

TEST(NalUnitWriter, CutsAKeptSliceIntoFragments) {
  NalFixture f;
  const std::vector<uint8_t> slice = {0x74, 0x11, 0x22, 0x33, 0xA0, 0x00, 0x00, 0x01, 0x5B};
  ASSERT_FALSE(failed(f.nal.startNalUnit(&f.output)));
  ASSERT_FALSE(failed(f.bits.writeBytes(slice.data(), static_cast<uint32_t>(slice.size()))));
  uint32_t payloadBits = 0;
  ASSERT_FALSE(failed(f.nal.finishPayloadKeepCopy(payloadBits)));
  // The 72 bits already end on a byte boundary, so the stop bit becomes a tenth byte, 0x80, in the
  // kept copy.
  EXPECT_EQ(payloadBits, 80u);  // the stop bit takes a byte of its own
  uint32_t bits = 0;
  // The first fragment: the first 8 bytes as written, escaped.
  ASSERT_FALSE(failed(f.nal.closeFragmentNalUnit(bits, 0, 8)));
  EXPECT_EQ(f.bytes(), (std::vector<uint8_t>{0x74, 0x11, 0x22, 0x33, 0xA0, 0x00, 0x00, 0x03, 0x01}));
  // The reported size includes the inserted 03: 9 bytes make 72 bits.
  EXPECT_EQ(bits, 72u);
  // A later fragment: its own freshly written header, aligned with one bits, then the kept bytes 5..9.
  f.output.assign(f.output.getData(), 64, f.output.getOwner(), 64);
  ASSERT_FALSE(failed(f.nal.startNalUnit(&f.output)));
  ASSERT_FALSE(failed(f.bits.write(0x74, 8)));
  ASSERT_FALSE(failed(f.bits.write(0, 2)));
  // The range is half open, so 5 to 10 takes the bytes 00 00 01 5B and the stop byte 80. No second
  // stop bit is added, and the header's two zero bits filled with ones give 0x3F.
  ASSERT_FALSE(failed(f.nal.closeFragmentNalUnit(bits, 5, 10)));
  EXPECT_EQ(f.bytes(), (std::vector<uint8_t>{0x74, 0x3F, 0x00, 0x00, 0x03, 0x01, 0x5B, 0x80}));
  EXPECT_FALSE(f.nal.isOpen());
}

TEST(NalUnitWriter, WritesAnSeiNalUnitThatTheDecoderReads) {
  NalFixture f;
  SeiMessageList messages;
  auto message = std::make_unique<LayersNotPresentSei>();
  message->num_layers = 3;
  message->layer_id = {7, 0, 200};
  messages.push_back(std::move(message));
  uint32_t bits = 0;
  ASSERT_FALSE(failed(f.nal.startNalUnit(&f.output)));
  ASSERT_FALSE(failed(f.nal.writeSei(messages))) << failureReason();
  ASSERT_FALSE(failed(f.nal.completeNalUnit(bits)));

  std::vector<uint8_t> unit = f.bytes();
  // The NAL reader and the syntax reader share this bit buffer: opening the unit fills it, and the
  // SEI parser then reads on from there.
  BitReadBuffer reader;
  NalUnitReader nal;
  VlcSyntaxReader vlc;
  ASSERT_FALSE(failed(nal.init(&reader)));
  ASSERT_FALSE(failed(vlc.init(&reader)));
  uint32_t removed = 0;
  ASSERT_FALSE(failed(nal.openNalUnit(unit.data(), unit.size(), removed)));
  SeiMessageList read;
  ASSERT_FALSE(failed(readSeiNalUnit(&vlc, read))) << failureReason();
  ASSERT_EQ(read.size(), 1u);
  const auto* layers = dynamic_cast<const LayersNotPresentSei*>(read[0].get());
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(layers->num_layers, 3u);
  EXPECT_EQ(layers->layer_id[2], 200u);
}

TEST(VlcSyntaxWriter, ExpGolombAndFixedLengthCodesOfEveryLength) {
  struct Case {
    const char* what;
    std::function<StatusCode(VlcSyntaxWriter&)> write;
    std::string bits;
  };
  // ue codes v + 1 in binary after one zero fewer than it has digits: 3 becomes 100 behind two
  // zeros. se maps -2 to 4 first, hence 00101. The extreme values need 33 digits and so 65 bits,
  // more than one 32-bit write can take.
  const Case cases[] = {
      {"ue 0", [](VlcSyntaxWriter& w) { return w.writeUe(0, ""); }, "1"},
      {"ue 1", [](VlcSyntaxWriter& w) { return w.writeUe(1, ""); }, "010"},
      {"ue 3", [](VlcSyntaxWriter& w) { return w.writeUe(3, ""); }, "00100"},
      {"se -2", [](VlcSyntaxWriter& w) { return w.writeSe(-2, ""); }, "00101"},
      {"ue 65534", [](VlcSyntaxWriter& w) { return w.writeUe(65534, ""); },
       std::string(15, '0') + "1" + std::string(15, '1')},
      {"ue 2^32 - 1", [](VlcSyntaxWriter& w) { return w.writeUe(0xFFFFFFFF, ""); },
       std::string(32, '0') + "1" + std::string(32, '0')},
      {"se most negative", [](VlcSyntaxWriter& w) { return w.writeSe(-2147483647 - 1, ""); },
       std::string(32, '0') + "1" + std::string(31, '0') + "1"},
      {"bits masked", [](VlcSyntaxWriter& w) { return w.writeBits(0x1F, 3, ""); }, "111"},
      {"no bits", [](VlcSyntaxWriter& w) { return w.writeBits(5, 0, ""); }, ""},
      {"40 bits", [](VlcSyntaxWriter& w) { return w.writeBits(0x80000001, 40, ""); },
       std::string(8, '0') + "1" + std::string(30, '0') + "1"},
      {"signed bits", [](VlcSyntaxWriter& w) { return w.writeSignedBits(-3, 4, ""); }, "1101"},
      {"signed 36 bits", [](VlcSyntaxWriter& w) { return w.writeSignedBits(-1, 36, ""); }, std::string(36, '1')},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 32> buffer{};
    BitBufferWriter bits;
    ASSERT_FALSE(failed(bits.init(buffer.data(), 32)));
    VlcSyntaxWriter writer;
    ASSERT_FALSE(failed(writer.init(&bits)));
    ASSERT_FALSE(failed(c.write(writer))) << c.what;
    // Read before the flush, which would round the count up to whole bytes.
    EXPECT_EQ(writer.getWrittenBitCount(), c.bits.size()) << c.what;
    // Needed before the buffer is compared, as the last bits may still wait in the writer.
    ASSERT_FALSE(failed(bits.flush()));
    EXPECT_EQ(bitString(buffer.data(), static_cast<uint32_t>(c.bits.size())), c.bits) << c.what;

    // The same count through a counter, without a bit stored.
    CountingBitWriter counter;
    VlcSyntaxWriter counting(false);
    ASSERT_FALSE(failed(counting.init(&counter)));
    // The same lambda runs on a counting writer, so sizes measured in advance match what is really
    // written.
    ASSERT_FALSE(failed(c.write(counting)));
    EXPECT_EQ(counter.getCount(), static_cast<int>(c.bits.size())) << c.what;
  }
}

}  // namespace
}  // namespace h264
