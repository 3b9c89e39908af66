/*
 * Round-trips sequence parameter sets through their bit form and pins down what the writer and the
 * reader refuse. Most tests start from avcSps, a set that is accepted as it stands, change a few
 * fields and pass it through roundTrip, which writes, reads back and reports the first failure of
 * either side. Some look at the bits themselves to fix the order and width of elements. The rest
 * call the level functions and the clean-up of vector modes directly, without any bits.
 */
#include "common/syntax/sequence_parameter_set.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/header_bits.h"

namespace h264 {
namespace {

// An interlaced 22x18 macroblock set with neither the scalable profile nor a scaling matrix. The
// height is a frame height and has to be even here, as each field takes half of it, 9 rows. Other
// tests rely on this set being valid, so a change to it touches nearly all of them.
SequenceParameterSet avcSps() {
  SequenceParameterSet sps;
  sps.nal_unit_type = 7;
  sps.profile_idc = 77;
  sps.level_idc = 30;
  sps.seq_parameter_set_id = 3;
  sps.log2_max_frame_num = 8;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb = 6;
  sps.num_ref_frames = 4;
  sps.PicWidthInMbs = 22;
  sps.FrameHeightInMbs = 18;
  sps.frame_mbs_only_flag = false;
  sps.mb_adaptive_frame_field_flag = true;
  sps.direct_8x8_inference_flag = true;
  return sps;
}

/// Writes the set, then reads it back behind its NAL unit header.
StatusCode roundTrip(const SequenceParameterSet& written, SequenceParameterSet& read, HeaderBitWriter* out = nullptr) {
  HeaderBitWriter writer;
  // A set the writer refuses never reaches the reader. A Failure from this function can thus come
  // from either side.
  if (const StatusCode status = written.write(writer); failed(status)) {
    return status;
  }
  writer.finishRbsp();
  if (out) {
    *out = writer;
  }
  HeaderBitReader bits(writer.bytes());
  unsigned header = 0;
  EXPECT_EQ(bits.reader().readBits(header, 8, "header"), StatusCode::Ok);
  // 0x60 is nal_ref_idc 3 in bits 5 and 6; with type 7 the byte is 0x67. The lower five bits are
  // then handed to read as the NAL unit type.
  EXPECT_EQ(header, 0x60u | static_cast<unsigned>(written.nal_unit_type));
  return read.read(bits.reader(), header & 31);
}

TEST(SequenceParameterSetTest, AvcSetRoundTripsAndEndsAtTheVuiFlag) {
  const SequenceParameterSet written = avcSps();
  SequenceParameterSet read;
  HeaderBitWriter bits;
  ASSERT_EQ(roundTrip(written, read, &bits), StatusCode::Ok) << failureReason();
  EXPECT_TRUE(read.hasSameSyntax(written));
  // Nothing may follow this flag while the additional coding tools are all off, so a plain AVC set
  // stays free of extra bits. The reader must then leave those tools off as well.
  EXPECT_EQ(bits.labels().back(), "SPS: vui_parameters_present_flag");
  EXPECT_FALSE(read.four_tap_motion_compensation_y || read.rdco_block_sizes || read.rdco_deblocking);
}

TEST(SequenceParameterSetTest, ScalableSetWithEveryPartRoundTrips) {
  SequenceParameterSet written = avcSps();
  // Profile 83 brings in the scalable elements set further down, from the spatial offsets to the
  // vector modes.
  written.profile_idc = 83;
  written.seq_scaling_matrix_present_flag = true;
  written.scalingMatrix.fillList(1, 20);
  written.scalingMatrix.setUseDefault(6);
  // With type 1 the cycle of offsets is sent instead of the lsb length. The 6 that avcSps put
  // there could not survive the trip, so it is replaced as well.
  written.pic_order_cnt_type = 1;
  written.log2_max_pic_order_cnt_lsb = 4;  // not coded with type 1
  written.offset_for_non_ref_pic = -3;
  written.offset_for_top_to_bottom_field = 1;
  written.num_ref_frames_in_pic_order_cnt_cycle = 2;
  // Holds as many offsets as the cycle length above says. Values of both signs show that the sign
  // is kept.
  written.offset_for_ref_frame = {4, -2};
  // The largest number accepted; 65 is refused further down.
  written.num_ref_frames = 64;
  written.extended_spatial_scalability = 1;
  written.scaled_base_left_offset = -4;
  written.scaled_base_bottom_offset = 6;
  written.interlayer_deblocking_filter_control_present_flag = true;
  written.fgs_cycle_aligned_fragment = true;
  // One mode carries a grouping size, the other a list of vector lengths, so both forms of a mode
  // are covered. The lengths add up to 16: 4 + 4 + 8.
  written.NumFgsVectorModes = 2;
  written.fgsVectorModes[0].GroupingSize = 4;
  written.fgsVectorModes[1].fgs_coding_mode = true;
  written.fgsVectorModes[1].NumPosVectors = 3;
  written.fgsVectorModes[1].PosVect = {4, 4, 8};
  written.rdco_motion_compensation_c = true;
  SequenceParameterSet read;
  ASSERT_EQ(roundTrip(written, read), StatusCode::Ok) << failureReason();
  EXPECT_TRUE(read.hasSameSyntax(written));
}

// The flag goes behind the end of the plain set and costs exactly one bit. The bits then stop, so
// the reader finds nothing for rdco_block_sizes and must leave it false.
TEST(SequenceParameterSetTest, FourTapFlagAloneAddsOneBit) {
  SequenceParameterSet plain = avcSps();
  SequenceParameterSet fourTap = avcSps();
  fourTap.four_tap_motion_compensation_y = true;
  HeaderBitWriter plainBits;
  HeaderBitWriter fourTapBits;
  ASSERT_EQ(plain.write(plainBits), StatusCode::Ok);
  ASSERT_EQ(fourTap.write(fourTapBits), StatusCode::Ok);
  EXPECT_EQ(fourTapBits.getWrittenBitCount(), plainBits.getWrittenBitCount() + 1);
  SequenceParameterSet read;
  ASSERT_EQ(roundTrip(fourTap, read), StatusCode::Ok);
  EXPECT_TRUE(read.four_tap_motion_compensation_y);
  EXPECT_FALSE(read.rdco_block_sizes);
}

// Each length is sent minus 1, in a field just wide enough for what is left of 16. Starting with
// the last, 8 leaves 8 and 4 leaves 4, so the widths go from 4 to 3 to 2 bits. The reader has to
// subtract in the same order, or its field widths drift apart from the writer's.
TEST(SequenceParameterSetTest, VectorLengthsAreSentLastFirstInShrinkingFields) {
  SequenceParameterSet sps = avcSps();
  sps.profile_idc = 83;
  sps.NumFgsVectorModes = 1;
  sps.fgsVectorModes[0].fgs_coding_mode = true;
  sps.fgsVectorModes[0].NumPosVectors = 3;
  sps.fgsVectorModes[0].PosVect = {4, 4, 8};
  HeaderBitWriter writer;
  ASSERT_EQ(sps.write(writer), StatusCode::Ok);
  // 8 as u(4) 7, then r = 8: 4 as u(3) 3, then r = 4: 4 as u(2) 3.
  const std::string bits = writer.bitString();
  const std::string expected =
      "0111"
      "011"
      "11";
  EXPECT_NE(bits.find("1" + expected), std::string::npos);
  SequenceParameterSet read;
  ASSERT_EQ(roundTrip(sps, read), StatusCode::Ok);
  // The final 4 uses up the remainder, which gives three lengths, and they must be back in their
  // original order.
  EXPECT_EQ(read.fgsVectorModes[0].NumPosVectors, 3u);
  EXPECT_EQ(read.fgsVectorModes[0].PosVect[0], 4u);
  EXPECT_EQ(read.fgsVectorModes[0].PosVect[2], 8u);
}

// Lengths have to add up to 16. A zero in the list leads to 16 lengths that end in 1. In {10, 10}
// the second is cut to the 6 that remain after the first.
TEST(SequenceParameterSetTest, NormalisesVectorModes) {
  SequenceParameterSet sps;
  sps.fgsVectorModes[0].PosVect = {3, 0, 5};
  sps.normaliseFgsVectorMode(0);
  EXPECT_EQ(sps.fgsVectorModes[0].NumPosVectors, 16u);
  EXPECT_EQ(sps.fgsVectorModes[0].PosVect[15], 1u);
  sps.fgsVectorModes[1].PosVect = {10, 10};
  sps.normaliseFgsVectorMode(1);
  EXPECT_EQ(sps.fgsVectorModes[1].NumPosVectors, 2u);
  EXPECT_EQ(sps.fgsVectorModes[1].PosVect[1], 6u);
}

TEST(SequenceParameterSetTest, RefusesWhatItCannotHold) {
  struct Case {
    const char* name;
    std::function<void(SequenceParameterSet&)> change;
  };
  // Each entry breaks a single rule of an otherwise valid set. The width of 544 is one more than
  // the 543 that a frame of 36864 macroblocks, the largest of level 5.1, allows.
  const Case cases[] = {
      {"profile 110", [](SequenceParameterSet& s) { s.profile_idc = 110; }},
      {"profile 44", [](SequenceParameterSet& s) { s.profile_idc = 44; }},
      {"65 reference frames", [](SequenceParameterSet& s) { s.num_ref_frames = 65; }},
      {"POC lsb of 17 bits", [](SequenceParameterSet& s) { s.log2_max_pic_order_cnt_lsb = 17; }},
      {"frame_num of 17 bits", [](SequenceParameterSet& s) { s.log2_max_frame_num = 17; }},
      {"width beyond every level", [](SequenceParameterSet& s) { s.PicWidthInMbs = 544; }},
      {"frame beyond every level",
       [](SequenceParameterSet& s) {
         // 400 is an allowed width by itself, but 400 * 100 = 40000 macroblocks exceed 36864, so
         // it is the area that is refused.
         s.PicWidthInMbs = 400;
         s.FrameHeightInMbs = 100;
       }},
  };
  for (const Case& c : cases) {
    SequenceParameterSet written = avcSps();
    c.change(written);
    SequenceParameterSet read;
    EXPECT_EQ(roundTrip(written, read), StatusCode::Failure) << c.name;
  }
  // The counterpart of the 65 above: the limit itself must pass.
  SequenceParameterSet accepted = avcSps();
  accepted.num_ref_frames = 64;
  SequenceParameterSet read;
  EXPECT_EQ(roundTrip(accepted, read), StatusCode::Ok);
}

// The writer sends both flags as 0, so a set bit is made by editing the written string.
TEST(SequenceParameterSetTest, RefusesVuiAndCroppingNamingThem) {
  for (const char* flag : {"frame_cropping_flag", "vui_parameters_present_flag"}) {
    HeaderBitWriter writer;
    ASSERT_EQ(avcSps().write(writer), StatusCode::Ok);
    std::string bits = writer.bitString();
    // The last two bits written are the cropping and VUI flags.
    bits[bits.size() - (std::string(flag) == "frame_cropping_flag" ? 2 : 1)] = '1';
    // Adds the stop bit by hand, because finishRbsp was not called on the writer.
    auto bytes = bitsToBytes(bits + "1");
    RbspSyntaxReader reader(bytes.data(), bytes.size());
    unsigned header = 0;
    ASSERT_EQ(reader.readBits(header, 8, "header"), StatusCode::Ok);
    SequenceParameterSet read;
    EXPECT_EQ(read.read(reader, 7), StatusCode::Failure);
    // The reason has to name the flag, so that a user can tell which feature made the stream
    // unreadable.
    EXPECT_NE(failureReason().find(flag), std::string::npos) << failureReason();
  }
}

TEST(SequenceParameterSetTest, LevelFunctions) {
  SequenceParameterSet sps = avcSps();
  sps.level_idc = 30;
  // Integer division: 396 is the 22x18 macroblocks of the frame, and 6220800 / 304128 gives 20
  // whole frames.
  EXPECT_EQ(sps.getMaxDpbFrames(), 6220800u / (396 * 768));
  sps.level_idc = 60;
  // A level outside the table yields 0 frames rather than an error status.
  EXPECT_EQ(sps.getMaxDpbFrames(), 0u);
  // 99 macroblocks at 30 frames a second make 2970 a second, above the 1485 of level 1 and within
  // the 3000 of level 1.1. A million macroblocks fit no level, which gives -1.
  EXPECT_EQ(SequenceParameterSet::findMinimumLevel(11, 9, 30, 64, 1), 11);
  EXPECT_EQ(SequenceParameterSet::findMinimumLevel(1000, 1000, 30, 64, 1), -1);
  const LevelLimits* row = nullptr;
  EXPECT_EQ(SequenceParameterSet::getLevelLimits(row, 42), StatusCode::Ok);
  EXPECT_EQ(row->MaxFS, 8192u);
  EXPECT_EQ(SequenceParameterSet::getLevelLimits(row, 9), StatusCode::Failure);
  EXPECT_EQ(SequenceParameterSet::getLevelLimits(row, 52), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
