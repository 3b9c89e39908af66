/*
 * Checks how scaling lists are coded and which list a slice ends up using. The first tests write a
 * ScalingMatrix and either read it back or compare the bits. The fixture tests set up an SPS and a
 * PPS, then ask a slice header for its eight lists and compare pointers, which shows where a list
 * came from and not merely that the weights match. Lists 0 to 5 are 4x4 and lists 6 and 7 are 8x8.
 */
#include "common/syntax/scaling_matrix.h"

#include <gtest/gtest.h>

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "tests/support/header_bits.h"

namespace h264 {
namespace {

TEST(ScalingMatrixTest, ListsRoundTripWithTheirFlags) {
  ScalingMatrix written;
  written.fillList(0, 16);
  written.setUseDefault(2);
  uint8_t* ramp = written.getWeights(4);
  written.fillList(4, 1);
  for (int i = 0; i < 16; ++i) {
    // The weights run from 4 to 229 in steps of 15, so no two neighbours are equal. The loop has
    // to follow fillList(), which would overwrite them.
    ramp[i] = static_cast<uint8_t>(4 + 15 * i);
  }
  // Prediction starts from 8, and the step of 192 to 200 is outside the delta range of -128 to
  // 127, so it is coded as -64 and wraps modulo 256 on reading.
  written.fillList(7, 200);
  written.getWeights(7)[63] = 3;  // the last two differ: no terminating delta
  HeaderBitWriter writer;
  ASSERT_EQ(written.write(writer, true), StatusCode::Ok);
  writer.finishRbsp();
  RbspSyntaxReader reader(writer.bytes().data(), writer.bytes().size());
  ScalingMatrix read;
  ASSERT_EQ(read.read(reader, true), StatusCode::Ok) << failureReason();
  EXPECT_EQ(read, written);
  EXPECT_TRUE(read.isCoded(2));
  EXPECT_TRUE(read.isUseDefault(2));
  // A list that signals the default counts as coded but has no weights of its own, so callers must
  // handle the null pointer.
  EXPECT_EQ(read.getList(2), nullptr);
  EXPECT_FALSE(read.isCoded(1));
}

TEST(ScalingMatrixTest, FlatListWritesTwoDeltasAndDefaultOne) {
  ScalingMatrix matrix;
  // Prediction starts from 8, so a delta of 8 gives 16. The next delta, -16, leads to 0, which
  // means that the last weight repeats to the end. For the default list the first delta is already
  // -8, and a 0 in first place selects the default.
  matrix.fillList(0, 16);
  matrix.setUseDefault(1);
  HeaderBitWriter writer;
  ASSERT_EQ(matrix.write(writer, false), StatusCode::Ok);
  // flag 1, se(8) = 000010000, se(-16) = 00000100001, then flag 1, se(-8) = 000010001, then four flags 0.
  EXPECT_EQ(writer.bitString(),
            "1"
            "000010000"
            "00000100001"
            "1"
            "000010001"
            "0000");
}

TEST(ScalingMatrixTest, WithoutEightByEightOnlySixFlags) {
  ScalingMatrix matrix;
  HeaderBitWriter writer;
  // The second argument says whether the two 8x8 lists take part. Without them there is one flag
  // for each of the six 4x4 lists.
  ASSERT_EQ(matrix.write(writer, false), StatusCode::Ok);
  EXPECT_EQ(writer.getWrittenBitCount(), 6u);
}

TEST(ScalingMatrixTest, RefusesDeltaOutOfRange) {
  HeaderBitWriter writer;
  ASSERT_EQ(writer.writeFlag(true, "flag"), StatusCode::Ok);
  // One above the largest allowed delta, 127.
  ASSERT_EQ(writer.writeSe(128, "delta"), StatusCode::Ok);
  writer.finishRbsp();
  RbspSyntaxReader reader(writer.bytes().data(), writer.bytes().size());
  ScalingMatrix matrix;
  EXPECT_EQ(matrix.read(reader, false), StatusCode::InvalidValue);
}

class ScalingListSelectionTest : public ::testing::Test {
protected:
  ScalingListSelectionTest() {
    sps.PicWidthInMbs = 11;
    sps.FrameHeightInMbs = 9;
    sps.log2_max_frame_num = 4;
    pps.pic_parameter_set_id = 0;
  }
  std::array<const uint8_t*, 8> select() {
    // The header is built on each call, after the test has changed the sets. The returned pointers
    // lead into those sets or the default tables, not into the header, so they outlive it.
    SliceHeader header(sps, pps);
    std::array<const uint8_t*, 8> lists{};
    for (int i = 0; i < 8; ++i) {
      lists[i] = header.getScalingList(i);
    }
    return lists;
  }
  SequenceParameterSet sps;
  PictureParameterSet pps;
};

TEST_F(ScalingListSelectionTest, FlatWithoutMatrices) {
  for (const uint8_t* list : select()) {
    // Null stands for flat weights: neither set carries a matrix.
    EXPECT_EQ(list, nullptr);
  }
}

TEST_F(ScalingListSelectionTest, PictureListsFallBackToDefaultsWithoutASequenceMatrix) {
  pps.pic_scaling_matrix_present_flag = true;
  pps.scalingMatrix.fillList(1, 30);
  const auto lists = select();
  // Lists 0, 3, 6 and 7 have no predecessor to copy and fall back to the default tables. Lists 1,
  // 2, 4 and 5 take the list before them when they are not coded, so list 2 follows the PPS's list
  // 1.
  EXPECT_EQ(lists[0], defaultScalingList(0));
  EXPECT_EQ(lists[1], pps.scalingMatrix.getWeights(1));
  EXPECT_EQ(lists[2], lists[1]);
  EXPECT_EQ(lists[3], defaultScalingList(3));
  EXPECT_EQ(lists[4], lists[3]);
  EXPECT_EQ(lists[5], lists[3]);
  EXPECT_EQ(lists[6], defaultScalingList(6));
  EXPECT_EQ(lists[7], defaultScalingList(7));
  EXPECT_EQ(lists[0][0], 6);
  EXPECT_EQ(lists[0][15], 42);
}

TEST_F(ScalingListSelectionTest, PictureListsFallBackToTheSequenceLists) {
  sps.seq_scaling_matrix_present_flag = true;
  sps.scalingMatrix.fillList(0, 10);
  sps.scalingMatrix.fillList(3, 11);
  sps.scalingMatrix.setUseDefault(6);
  pps.pic_scaling_matrix_present_flag = true;
  pps.transform_8x8_mode_flag = true;
  pps.scalingMatrix.fillList(4, 12);
  pps.scalingMatrix.setUseDefault(7);
  const auto lists = select();
  EXPECT_EQ(lists[0], sps.scalingMatrix.getWeights(0));  // rule B: the SPS's list
  EXPECT_EQ(lists[1], lists[0]);                         // rule B: the previous list
  EXPECT_EQ(lists[3], sps.scalingMatrix.getWeights(3));
  EXPECT_EQ(lists[4], pps.scalingMatrix.getWeights(4));
  EXPECT_EQ(lists[5], lists[4]);
  // The PPS does not code list 6, so the choice passes to the SPS, whose own signal then leads to
  // the default table.
  EXPECT_EQ(lists[6], defaultScalingList(6));  // the SPS coded its use-default signal
  EXPECT_EQ(lists[7], defaultScalingList(7));  // the PPS did
}

TEST_F(ScalingListSelectionTest, SequenceListsAloneUseRuleA) {
  sps.seq_scaling_matrix_present_flag = true;
  sps.scalingMatrix.fillList(2, 20);
  sps.scalingMatrix.fillList(7, 21);
  const auto lists = select();
  // Without a PPS matrix the SPS lists decide. Lists that begin a group fall back to the defaults,
  // not to flat weights, because the SPS does carry a matrix.
  EXPECT_EQ(lists[0], defaultScalingList(0));
  EXPECT_EQ(lists[1], lists[0]);
  EXPECT_EQ(lists[2], sps.scalingMatrix.getWeights(2));
  EXPECT_EQ(lists[6], defaultScalingList(6));
  EXPECT_EQ(lists[7], sps.scalingMatrix.getWeights(7));
}

}  // namespace
}  // namespace h264
