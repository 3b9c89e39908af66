/*
 * Checks which slice group each macroblock falls into and how the map is walked afterwards. Each
 * test sets up the parameter sets of the fixture, builds a map and compares groups, counts and
 * neighbours with values worked out by hand. A build can be repeated on the same map object after
 * the parameters change, and several tests do so. The last test goes through the picture parameter
 * set, which hands out shared maps.
 */
#include "common/syntax/slice_group_map.h"

#include <gtest/gtest.h>

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"

namespace h264 {
namespace {

class SliceGroupMapTest : public ::testing::Test {
protected:
  // 11x9 gives 99 macroblocks, addresses 0 to 98. The odd sizes give the picture a true centre
  // macroblock. Each test gets a new fixture, so its changes do not reach the others.
  SliceGroupMapTest() {
    sps.PicWidthInMbs = 11;
    sps.FrameHeightInMbs = 9;
  }
  std::vector<int> groups(const SliceGroupMap& map) {
    std::vector<int> result;
    for (int mb = 0; mb < map.getPicSizeInMbs(); ++mb) {
      result.push_back(map.getSliceGroup(mb));
    }
    return result;
  }
  SequenceParameterSet sps;
  PictureParameterSet pps;
};

TEST_F(SliceGroupMapTest, OneGroupWalksTheRasterOrder) {
  SliceGroupMap map;
  ASSERT_EQ(map.build(sps, pps, false, 0), StatusCode::Ok);
  EXPECT_EQ(map.getSliceGroup(57), 0);
  // The next macroblock is the next one of the same group, and -1 marks the end of it.
  EXPECT_EQ(map.getNextMb(0), 1);
  EXPECT_EQ(map.getNextMb(98), -1);
  EXPECT_EQ(map.getLastMb(0), 98);
  // A range that ends before it starts is empty, while an end of -1 means up to the last
  // macroblock: 99 - 5 = 94.
  EXPECT_EQ(map.countMbsInRange(5, 4), 0);
  EXPECT_EQ(map.countMbsInRange(5, -1), 94);
  EXPECT_EQ(map.getLastMbOfRun(7, 1), 7);
  // The run counts its starting macroblock: 7, 8, 9. Started at 97 with 5 wanted, it stops at 98,
  // where the picture ends.
  EXPECT_EQ(map.getLastMbOfRun(7, 3), 9);
  EXPECT_EQ(map.getLastMbOfRun(97, 5), 98);
}

TEST_F(SliceGroupMapTest, InterleavedRuns) {
  sps.PicWidthInMbs = 11;
  sps.FrameHeightInMbs = 1;
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 0;
  // Runs of 2 and 3 macroblocks alternate until the row of 11 is full, and the last run is cut to
  // one.
  pps.run_length_minus1 = {1, 2};
  SliceGroupMap map;
  ASSERT_EQ(map.build(sps, pps, false, 0), StatusCode::Ok);
  EXPECT_EQ(groups(map), (std::vector<int>{0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0}));
  EXPECT_EQ(map.getNextMb(1), 5);
  EXPECT_EQ(map.getNextMb(9), -1);
  EXPECT_EQ(map.getFirstMb(1), 2);
  EXPECT_EQ(map.getLastMb(0), 10);
  EXPECT_EQ(map.getSliceGroupMbCount(1), 6);
  // Counts only the group of the first macroblock: 0, 1, 5 and 6.
  EXPECT_EQ(map.countMbsInRange(0, 6), 4);
  // Four macroblocks of group 1 from address 2 are 2, 3, 4 and 7; the gap of group 0 is skipped.
  EXPECT_EQ(map.getLastMbOfRun(2, 4), 7);
}

TEST_F(SliceGroupMapTest, RasterAndWipeMapsOfTheChangeCycle) {
  pps.num_slice_groups_minus1 = 1;
  // Two macroblocks per step, so a change cycle of 3 moves 6 of them.
  pps.slice_group_change_rate_minus1 = 1;
  SliceGroupMap map;
  pps.slice_group_map_type = 4;
  ASSERT_EQ(map.build(sps, pps, false, 3), StatusCode::Ok);
  EXPECT_EQ(map.getSliceGroupMbCount(0), 6);
  EXPECT_EQ(map.getLastMb(0), 5);
  // The other direction leaves the 6 macroblocks at the end of the picture, and group 1 takes the
  // first 93, addresses 0 to 92.
  pps.slice_group_change_direction_flag = true;
  ASSERT_EQ(map.build(sps, pps, false, 3), StatusCode::Ok);
  EXPECT_EQ(map.getSliceGroupMbCount(1), 93);
  EXPECT_EQ(map.getLastMb(1), 92);
  pps.slice_group_map_type = 5;
  pps.slice_group_change_direction_flag = false;
  ASSERT_EQ(map.build(sps, pps, false, 3), StatusCode::Ok);
  EXPECT_EQ(map.getSliceGroupMbCount(1), 6);
  // The wipe counts down the columns, so its 6 macroblocks are rows 0 to 5 of column 0. Address 66
  // is row 6 of that column and already outside.
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(map.getSliceGroup(row * 11), 1) << row;
  }
  EXPECT_EQ(map.getSliceGroup(66), 0);
}

TEST_F(SliceGroupMapTest, BoxOutCoversTheCentreFirst) {
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 3;
  SliceGroupMap map;
  ASSERT_EQ(map.build(sps, pps, false, 9), StatusCode::Ok);
  EXPECT_EQ(map.getSliceGroupMbCount(0), 9);
  // Clockwise from the centre (5, 4): a 3x3 box around it.
  for (int y = 3; y <= 5; ++y) {
    for (int x = 4; x <= 6; ++x) {
      EXPECT_EQ(map.getSliceGroup(y * 11 + x), 0) << x << "," << y;
    }
  }
}

TEST_F(SliceGroupMapTest, RefusesParametersOutsideThePicture) {
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 2;
  pps.top_left[0] = 12;
  // One past the last address, 98. The corner 35 used next is row 3, column 2, and with 12 at row
  // 1, column 1 it spans 2 * 3 = 6 macroblocks.
  pps.bottom_right[0] = 99;
  SliceGroupMap map;
  EXPECT_EQ(map.build(sps, pps, false, 0), StatusCode::Failure);
  pps.bottom_right[0] = 35;  // columns 1..2 of rows 1..3
  ASSERT_EQ(map.build(sps, pps, false, 0), StatusCode::Ok);
  EXPECT_EQ(map.getSliceGroupMbCount(0), 6);
  pps.slice_group_map_type = 6;
  // 11 explicit ids cannot describe 99 macroblocks. The ids themselves are valid, so the count is
  // what is refused.
  pps.num_slice_group_map_units_minus1 = 10;
  pps.slice_group_id.assign(11, 1);
  EXPECT_EQ(map.build(sps, pps, false, 0), StatusCode::Failure);
}

// In an interlaced sequence the ids describe 2x2 map units, half the frame height. A field uses
// one unit per macroblock. In a plain frame, rows 0 and 1 both use the first row of units. In an
// adaptive frame the two macroblocks of a pair have consecutive addresses, so each id appears
// twice in a row.
TEST_F(SliceGroupMapTest, FieldAndFrameMapsOfInterlacedSequences) {
  sps.frame_mbs_only_flag = false;
  sps.FrameHeightInMbs = 4;
  sps.PicWidthInMbs = 2;
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 6;
  pps.num_slice_group_map_units_minus1 = 3;
  pps.slice_group_id = {0, 1, 1, 0};
  SliceGroupMap map;
  ASSERT_EQ(map.build(sps, pps, true, 0), StatusCode::Ok);
  EXPECT_EQ(groups(map), (std::vector<int>{0, 1, 1, 0}));
  ASSERT_EQ(map.build(sps, pps, false, 0), StatusCode::Ok);
  EXPECT_EQ(groups(map), (std::vector<int>{0, 1, 0, 1, 1, 0, 1, 0}));
  sps.mb_adaptive_frame_field_flag = true;
  ASSERT_EQ(map.build(sps, pps, false, 0), StatusCode::Ok);
  EXPECT_EQ(groups(map), (std::vector<int>{0, 0, 1, 1, 1, 1, 0, 0}));
}

TEST_F(SliceGroupMapTest, ParameterSetKeepsOneMapPerGeometry) {
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 4;
  std::shared_ptr<const SliceGroupMap> first;
  std::shared_ptr<const SliceGroupMap> second;
  ASSERT_EQ(pps.getSliceGroupMap(first, sps, false, 3), StatusCode::Ok);
  ASSERT_EQ(pps.getSliceGroupMap(second, sps, false, 3), StatusCode::Ok);
  // Compares pointers, not contents: an equal request must return the very same map. Another
  // change cycle needs another map, and the first one stays valid through its own shared pointer.
  EXPECT_EQ(first, second);
  ASSERT_EQ(pps.getSliceGroupMap(second, sps, false, 4), StatusCode::Ok);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->getSliceGroupMbCount(0), 4);
}

}  // namespace
}  // namespace h264
