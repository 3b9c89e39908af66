#include "encoder/layer/reference_marking.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

using View = ReferenceMarking::PositionView;

class ReferenceMarkingTest : public ::testing::Test {
protected:
  ReferenceMarkingTest() { sps.log2_max_frame_num = 4; }

  std::unique_ptr<SliceHeader> header(unsigned level, unsigned frameNum, unsigned sliceType, unsigned count0,
                                      unsigned count1 = 0, unsigned nalUnitType = 1) {
    auto h = std::make_unique<SliceHeader>(sps, pps);
    h->temporal_level = level;
    h->frame_num = frameNum;
    h->slice_type = sliceType;
    h->num_ref_idx_l0_active = count0;
    h->num_ref_idx_l1_active = count1;
    h->nal_unit_type = nalUnitType;
    h->nal_ref_idc = 2;
    return h;
  }

  static std::vector<std::pair<unsigned, unsigned>> commands(const RefPicListReordering& reordering) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (unsigned i = 0; i < reordering.getCommandCount(); ++i) {
      out.emplace_back(reordering.get(i).reordering_of_pic_nums_idc, reordering.get(i).value);
    }
    return out;
  }

  static std::vector<unsigned> operations(const MemoryManagementOps& ops) {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < ops.getCount(); ++i) {
      EXPECT_EQ(ops.get(i).memory_management_control_operation, 1u);
      out.push_back(ops.get(i).param1);
    }
    return out;
  }

  SequenceParameterSet sps;
  PictureParameterSet pps;
};

// S = 3, all levels coded, one reference: the first group has frame_nums 0 (IDR), 1 (8), 2 (4), 3 (2), 4 (6).
TEST_F(ReferenceMarkingTest, SecondKeyPictureDropsTheGroupAndTheOldestKey) {
  ReferenceMarking marking({.stages = 3});
  auto idr = header(0, 0, 2, 0, 0, 5);
  ASSERT_EQ(marking.setReferenceManagement(*idr, PictureStructure::Frame, 0, true, {}), StatusCode::Ok);
  auto key = header(0, 1, 0, 1);
  ASSERT_EQ(marking.setReferenceManagement(*key, PictureStructure::Frame, 8, false, {}), StatusCode::Ok);
  EXPECT_FALSE(key->adaptive_ref_pic_buffering_mode_flag);

  auto next = header(0, 5, 0, 1);
  ASSERT_EQ(marking.setReferenceManagement(*next, PictureStructure::Frame, 8, false, {}), StatusCode::Ok);
  EXPECT_EQ(commands(next->getReordering(0)), (std::vector<std::pair<unsigned, unsigned>>{{0, 3}, {3, 0}}));
  EXPECT_EQ(operations(next->m_cMmcoOps), (std::vector<unsigned>{2, 1, 0, 4}));
  EXPECT_TRUE(next->adaptive_ref_pic_buffering_mode_flag);
  EXPECT_EQ(marking.getKeyFrameNums(), (std::deque<unsigned>{5, 1}));
}

TEST_F(ReferenceMarkingTest, KeyPictureMarkingSurvivesTheNonKeySteps) {
  // The clearing of the marking applies to the pictures above temporal level 0 only.
  ReferenceMarking marking({.stages = 1});
  auto idr = header(0, 0, 2, 0, 0, 5);
  ASSERT_EQ(marking.setReferenceManagement(*idr, PictureStructure::Frame, 0, true, {}), StatusCode::Ok);
  auto key = header(0, 2, 0, 1);
  ASSERT_EQ(marking.setReferenceManagement(*key, PictureStructure::Frame, 2, false, {}), StatusCode::Ok);
  EXPECT_EQ(operations(key->m_cMmcoOps), (std::vector<unsigned>{0}));
  EXPECT_TRUE(key->adaptive_ref_pic_buffering_mode_flag);
}

TEST_F(ReferenceMarkingTest, BFrameListsWithForcedReordering) {
  // Group of 4 (S = 2): positions 0 (frame_num 0), 4 (1), 2 (2); the B frame at position 1 uses 0, 2, 4.
  const std::vector<View> views = {{0, 0, false}, {2, 3, false}, {1, 2, false}, {2, 3, false}, {0, 1, false}};
  ReferenceMarking natural({.stages = 2});
  auto b = header(2, 3, 1, 1, 1);
  ASSERT_EQ(natural.setReferenceManagement(*b, PictureStructure::Frame, 1, false, views), StatusCode::Ok);
  EXPECT_FALSE(b->getReordering(0).ref_pic_list_reordering_flag);
  EXPECT_FALSE(b->getReordering(1).ref_pic_list_reordering_flag);

  ReferenceMarking forced({.forceReordering = true, .stages = 2});
  auto f = header(2, 3, 1, 2, 2);
  ASSERT_EQ(forced.setReferenceManagement(*f, PictureStructure::Frame, 1, false, views), StatusCode::Ok);
  // List 0: 0 then 2 (backward first); list 1: 2 then 4.
  EXPECT_EQ(commands(f->getReordering(0)), (std::vector<std::pair<unsigned, unsigned>>{{0, 2}, {1, 1}, {3, 0}}));
  EXPECT_EQ(commands(f->getReordering(1)), (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {0, 0}, {3, 0}}));
}

TEST_F(ReferenceMarkingTest, ForcedListOneFollowsTheSwapOfTheBuiltList) {
  // Only backward candidates (the later key picture is fenced): list 1 equals list 0, so the built list 1 has its
  // first two entries swapped, and the commands must name that order.
  const std::vector<View> views = {{0, 0, false}, {2, 3, false}, {1, 2, false}, {2, 3, false}, {0, 1, true}};
  ReferenceMarking forced({.forceReordering = true, .stages = 2});
  auto f = header(2, 3, 1, 2, 2);
  ASSERT_EQ(forced.setReferenceManagement(*f, PictureStructure::Frame, 3, false, views), StatusCode::Ok);
  EXPECT_EQ(commands(f->getReordering(0)), (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {0, 1}, {3, 0}}));
  EXPECT_EQ(commands(f->getReordering(1)), (std::vector<std::pair<unsigned, unsigned>>{{0, 2}, {1, 1}, {3, 0}}));
}

TEST_F(ReferenceMarkingTest, CountingDownIsDroppedForFramesOnly) {
  ReferenceMarking marking({.stages = 2});
  RefPicListReordering reordering;
  const std::vector<unsigned> frames = {4, 3};
  ASSERT_EQ(marking.deriveRplrCommands(reordering, frames, 5, PictureStructure::Frame), StatusCode::Ok);
  EXPECT_FALSE(reordering.ref_pic_list_reordering_flag);
  ASSERT_EQ(marking.deriveRplrCommands(reordering, frames, 5, PictureStructure::TopField), StatusCode::Ok);
  EXPECT_TRUE(reordering.ref_pic_list_reordering_flag);
  // Counting up by one is not the default order.
  const std::vector<unsigned> up = {6};
  ASSERT_EQ(marking.deriveRplrCommands(reordering, up, 5, PictureStructure::Frame), StatusCode::Ok);
  EXPECT_EQ(commands(reordering), (std::vector<std::pair<unsigned, unsigned>>{{1, 0}, {3, 0}}));
}

TEST_F(ReferenceMarkingTest, MissingCandidatesFail) {
  const std::vector<View> views = {{0, 0, true}, {1, 2, false}, {0, 1, false}};
  ReferenceMarking marking({.stages = 1});
  auto p = header(1, 2, 0, 2);
  EXPECT_EQ(marking.setReferenceManagement(*p, PictureStructure::Frame, 1, false, views), StatusCode::Failure);
  auto i = header(1, 2, 2, 0);
  EXPECT_EQ(marking.setReferenceManagement(*i, PictureStructure::Frame, 1, false, views), StatusCode::Failure);
}

TEST_F(ReferenceMarkingTest, KeyFieldsMarkBothFieldsOfEachFrame) {
  ReferenceMarking marking({.stages = 1});
  auto idr = header(0, 0, 2, 0, 0, 5);
  ASSERT_EQ(marking.setReferenceManagement(*idr, PictureStructure::TopField, 0, true, {}), StatusCode::Ok);
  ASSERT_EQ(marking.setReferenceManagement(*idr, PictureStructure::BottomField, 0, true, {}), StatusCode::Ok);
  // Key field pair with frame_num 2 after one non-key reference frame (frame_num 1).
  auto top = header(0, 2, 0, 2);
  ASSERT_EQ(marking.setReferenceManagement(*top, PictureStructure::TopField, 2, false, {}), StatusCode::Ok);
  EXPECT_EQ(operations(top->m_cMmcoOps), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(commands(top->getReordering(0)), (std::vector<std::pair<unsigned, unsigned>>{{0, 3}, {0, 0}, {3, 0}}));
  auto bottom = header(0, 2, 0, 2);
  ASSERT_EQ(marking.setReferenceManagement(*bottom, PictureStructure::BottomField, 2, false, {}), StatusCode::Ok);
  EXPECT_EQ(commands(bottom->getReordering(0)), (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {0, 2}, {3, 0}}));
  EXPECT_EQ(marking.getKeyFrameNums(), (std::deque<unsigned>{2, 0}));
}

}  // namespace
}  // namespace h264
