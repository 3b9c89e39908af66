/*
 * Checks how PictureOrderCounter derives picture order counts for types 0, 1 and 2, and how it
 * fills the slice syntax on the encoder side. The fixture holds one SPS, one PPS and one counter,
 * and its slice() helper builds headers from those sets. The counter carries state from one call
 * to the next, so slices must be passed in decoding order, starting with an IDR (nal_unit_type 5)
 * unless a test sets the previous value itself. Both log2 fields are 4, so frame numbers and lsb
 * values wrap at 16 unless a test changes them.
 */
#include "common/syntax/picture_order_counter.h"

#include <climits>

#include <gtest/gtest.h>

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

class PictureOrderCounterTest : public ::testing::Test {
protected:
  PictureOrderCounterTest() {
    sps.PicWidthInMbs = 11;
    sps.FrameHeightInMbs = 9;
    sps.log2_max_frame_num = 4;
    sps.log2_max_pic_order_cnt_lsb = 4;
    pps.pic_parameter_set_id = 0;
  }
  SliceHeader slice(unsigned nalUnitType, unsigned nalRefIdc, unsigned frameNum, unsigned lsb = 0) {
    SliceHeader header(sps, pps);
    header.nal_unit_type = nalUnitType;
    header.nal_ref_idc = nalRefIdc;
    header.frame_num = frameNum;
    header.pic_order_cnt_lsb = lsb;
    return header;
  }
  SequenceParameterSet sps;
  PictureParameterSet pps;
  PictureOrderCounter counter;
};

TEST_F(PictureOrderCounterTest, TypeZeroWrapsTheMostSignificantPart) {
  struct Case {
    unsigned previousLsb;
    unsigned lsb;
    int poc;
  };
  // Half the range is 8. From 14 to 2 the lsb drops by 12, which counts as a wrap upwards: 16 + 2
  // = 18. From 2 to 14 it rises by 12, a wrap downwards: 14 - 16 = -2. From 2 to 10 it rises by
  // exactly 8, which is not yet a wrap.
  for (const Case c : {Case{14, 2, 18}, Case{2, 14, -2}, Case{2, 10, 10}}) {
    PictureOrderCounter fresh;
    fresh.m_iPrevPicOrderCntLsb = static_cast<int>(c.previousLsb);
    SliceHeader next = slice(1, 1, 1, c.lsb);
    ASSERT_EQ(fresh.derivePoc(next), StatusCode::Ok);
    EXPECT_EQ(next.getPictureOrderCount(), c.poc) << c.previousLsb << " -> " << c.lsb;
  }
}

TEST_F(PictureOrderCounterTest, TypeZeroIdrUsesItsLsbAndNonReferencesLeaveTheState) {
  SliceHeader idr = slice(5, 1, 0, 4);
  idr.delta_pic_order_cnt_bottom = 1;
  ASSERT_EQ(counter.derivePoc(idr), StatusCode::Ok);
  EXPECT_EQ(idr.m_iTopFieldPoc, 4);
  EXPECT_EQ(idr.m_iBottomFieldPoc, 5);
  // Its lsb of 12 must not become the previous lsb, because nal_ref_idc is 0.
  SliceHeader nonReference = slice(1, 0, 1, 12);
  ASSERT_EQ(counter.derivePoc(nonReference), StatusCode::Ok);
  EXPECT_EQ(counter.m_iPrevPicOrderCntLsb, 4);
  SliceHeader bottom = slice(1, 1, 1, 15);
  bottom.field_pic_flag = true;
  bottom.bottom_field_flag = true;
  sps.frame_mbs_only_flag = false;
  ASSERT_EQ(counter.derivePoc(bottom), StatusCode::Ok);
  // Measured from the kept lsb 4, the step to 15 is 11, more than 8, so the result is 15 - 16 =
  // -1. Had the non-reference picture's 12 been stored, the step would be 3 and the result 15.
  EXPECT_EQ(bottom.m_iBottomFieldPoc, -1);
}

TEST_F(PictureOrderCounterTest, TypeZeroTakesTheRangeOfTheSlicesSet) {
  SliceHeader idr = slice(5, 1, 0, 0);
  ASSERT_EQ(counter.derivePoc(idr), StatusCode::Ok);
  // The range grows from 16 to 256 between two slices. The step from 0 to 200 exceeds 128, so the
  // count is 200 - 256 = -56.
  sps.log2_max_pic_order_cnt_lsb = 8;
  SliceHeader next = slice(1, 1, 1, 200);
  ASSERT_EQ(counter.derivePoc(next), StatusCode::Ok);
  EXPECT_EQ(next.getPictureOrderCount(), -56);
}

TEST_F(PictureOrderCounterTest, TypeTwoCountsFrameNumbers) {
  sps.pic_order_cnt_type = 2;
  SliceHeader idr = slice(5, 1, 0);
  ASSERT_EQ(counter.derivePoc(idr), StatusCode::Ok);
  EXPECT_EQ(idr.getPictureOrderCount(), 0);
  for (unsigned frameNum = 1; frameNum <= 3; ++frameNum) {
    SliceHeader reference = slice(1, 1, frameNum);
    ASSERT_EQ(counter.derivePoc(reference), StatusCode::Ok);
  }
  // Type 2 gives twice the unwrapped frame number, less one for a non-reference picture: 2 * 4 - 1
  // = 7. The reference picture with the same frame_num then gets 8.
  SliceHeader nonReference = slice(1, 0, 4);
  ASSERT_EQ(counter.derivePoc(nonReference), StatusCode::Ok);
  EXPECT_EQ(nonReference.getPictureOrderCount(), 7);
  SliceHeader reference = slice(1, 1, 4);
  ASSERT_EQ(counter.derivePoc(reference), StatusCode::Ok);
  EXPECT_EQ(reference.getPictureOrderCount(), 8);
  // Non-reference pictures move prevFrameNum on too: a wrap after one is still seen.
  SliceHeader wrappedNonReference = slice(1, 0, 15);
  ASSERT_EQ(counter.derivePoc(wrappedNonReference), StatusCode::Ok);
  // Going from frame_num 15 to 0 adds 16 to the frame number offset, hence 2 * 16 = 32.
  SliceHeader wrapped = slice(1, 1, 0);
  ASSERT_EQ(counter.derivePoc(wrapped), StatusCode::Ok);
  EXPECT_EQ(wrapped.getPictureOrderCount(), 32);
}

TEST_F(PictureOrderCounterTest, TypeOneFollowsTheCycle) {
  sps.pic_order_cnt_type = 1;
  sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
  // One full cycle adds 2 + 4 = 6. Frame 3 starts the second cycle, so it gets 6 plus the first
  // offset again.
  sps.offset_for_ref_frame = {2, 4};
  sps.offset_for_non_ref_pic = -1;
  sps.offset_for_top_to_bottom_field = 1;
  SliceHeader idr = slice(5, 1, 0);
  ASSERT_EQ(counter.derivePoc(idr), StatusCode::Ok);
  EXPECT_EQ(idr.m_iTopFieldPoc, 0);
  EXPECT_EQ(idr.m_iBottomFieldPoc, 1);
  struct Case {
    unsigned frameNum;
    unsigned nalRefIdc;
    int top;
  };
  // absFrameNum 1: 2; 2: 6; 3: 6 + 2 = 8; non-reference at 4: absFrameNum 3, 8 - 1.
  for (const Case c : {Case{1, 1, 2}, Case{2, 1, 6}, Case{3, 1, 8}, Case{4, 0, 7}}) {
    SliceHeader header = slice(1, c.nalRefIdc, c.frameNum);
    ASSERT_EQ(counter.derivePoc(header), StatusCode::Ok);
    EXPECT_EQ(header.m_iTopFieldPoc, c.top) << c.frameNum;
  }
}

TEST_F(PictureOrderCounterTest, EncoderFillsTheSyntax) {
  pps.pic_order_present_flag = true;
  counter.m_iBottomFieldOffset = 1;
  SliceHeader idr = slice(5, 1, 0);
  // The reset makes the input count 16 the new zero point, which is why the lsb becomes 0 here and
  // the next call is measured from 16.
  idr.m_bPocReset = true;
  ASSERT_EQ(counter.writePocSyntax(idr, 16), StatusCode::Ok);
  EXPECT_EQ(idr.pic_order_cnt_lsb, 0u);
  EXPECT_EQ(idr.delta_pic_order_cnt_bottom, 1);
  SliceHeader bottom = slice(1, 1, 1);
  sps.frame_mbs_only_flag = false;
  bottom.field_pic_flag = true;
  bottom.bottom_field_flag = true;
  // The bottom field gets 24 - 16 = 8 plus the bottom offset of 1, so 9. That is below 16, so the
  // lsb is 9 as well.
  ASSERT_EQ(counter.writePocSyntax(bottom, 16 + 8), StatusCode::Ok);
  EXPECT_EQ(bottom.m_iBottomFieldPoc, 9);
  EXPECT_EQ(bottom.pic_order_cnt_lsb, 9u);
  EXPECT_EQ(counter.writePocSyntax(bottom, INT_MAX), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
