/*
 * Feeds literal format strings to FrameSequence and compares the frames it delivers, the commands
 * they carry and the verdict of the static check with hand-worked expectations. A sequence must
 * first get its text and frame count through init; nextFrame then hands out one frame per call
 * until a frame reports itself invalid. Frames arrive in coding order, while their numbers are
 * display positions.
 */
#include "encoder/config/frame_sequence.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

/// The frames of a sequence in coding order, as letter and display number: "A0 P2 b1".
std::string codingOrder(const std::string& text, int64_t frameCount) {
  FrameSequence sequence;
  // Frames may be read only after init succeeds; a refused text becomes a phrase that no list of
  // frames can equal.
  if (failed(sequence.init(text, frameCount))) {
    return "syntax error";
  }
  std::string order;
  // The loop has no bound of its own and relies on the sequence to end with an invalid frame.
  for (const FrameSpec* frame = &sequence.nextFrame(); frame->isValid(); frame = &sequence.nextFrame()) {
    order += (order.empty() ? "" : " ") + std::string(1, frame->getLetter()) + std::to_string(frame->getFrameNumber());
  }
  return order;
}

TEST(FrameSequenceTest, YieldsFramesInCodingOrder) {
  struct Row {
    const char* text;
    int64_t frames;
    const char* order;
  };
  // A run counts from the first position after what precedes it. In the second row A0 takes 0, so
  // P1 becomes 1+1=2 and b0 becomes 1+0=1; the next pass starts at 3 and gives P4 and b3.
  const Row rows[] = {
      {"A0*n{P0}", 4, "A0 P1 P2 P3"},
      {"A0*n{P1b0}", 5, "A0 P2 b1 P4 b3"},
      // No star after the first character: one run repeated three times, then again from the start.
      {"*3{A0P1}", 8, "A0 P1 A2 P3 A4 P5 A6 P7"},
      // Frames numbered at or beyond the count are skipped.
      {"A0*n{P2b0b1}", 3, "A0 b1 b2"},
      {"A0*n{P3B1L1b0L2b2L2}", 9, "A0 P4 B2 b1 b3 P8 B6 b5 b7"},
      {"A0P4B2b1b3*n{P3R-1MN2B1b0b2}", 10, "A0 P4 B2 b1 b3 P8 B6 b5 b7 b9"},
      // Groups inside groups.
      {"A0*2{*2{P0}B0}P0", 8, "A0 P1 P2 B3 P4 P5 B6 P7"},
      {"A0*n{P0}", 0, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(codingOrder(row.text, row.frames), row.order) << row.text;
  }
}

TEST(FrameSequenceTest, DescriptorsCarryTheLetterValuesLevelsAndCommands) {
  FrameSequence sequence;
  ASSERT_EQ(sequence.init("A0KL2*n{B0L3R-1R+2MN5}", 3), StatusCode::Ok);
  EXPECT_EQ(sequence.getIdrCount(), 1u);

  const FrameSpec idr = sequence.nextFrame();
  EXPECT_EQ(idr.getNalUnitType(), 5);
  EXPECT_EQ(idr.getSliceType(), 2);
  EXPECT_EQ(idr.getNalRefIdc(), 3);
  EXPECT_TRUE(idr.isKeyPicture());
  EXPECT_EQ(idr.getLevel(), 2);
  EXPECT_EQ(idr.getMmcoList(), nullptr);
  EXPECT_EQ(idr.getReorderingList(0), nullptr);

  const FrameSpec& b = sequence.nextFrame();
  EXPECT_EQ(b.getFrameNumber(), 1);
  EXPECT_EQ(b.getNalUnitType(), 1);
  EXPECT_EQ(b.getSliceType(), 1);
  EXPECT_EQ(b.getNalRefIdc(), 1);
  EXPECT_FALSE(b.isKeyPicture());
  EXPECT_EQ(b.getLevel(), 3);
  ASSERT_NE(b.getMmcoList(), nullptr);
  EXPECT_EQ(b.getMmcoList()->getCount(), 1u);
  EXPECT_EQ(b.getMmcoList()->get(0), (MemoryManagementOp{1, 5, 0}));
  ASSERT_NE(b.getReorderingList(0), nullptr);
  ASSERT_NE(b.getReorderingList(1), nullptr);
  // The first R group fills list 0 and the second list 1. Minus gives idc 0, plus gives idc 1, and
  // idc 3 closes a list after its last command.
  EXPECT_EQ(b.getReorderingList(0)->get(0), (ReorderingCommand{0, 1}));
  EXPECT_EQ(b.getReorderingList(0)->get(1).reordering_of_pic_nums_idc, 3u);
  EXPECT_EQ(b.getReorderingList(1)->get(0), (ReorderingCommand{1, 2}));

  EXPECT_TRUE(sequence.nextFrame().isValid());
  EXPECT_FALSE(sequence.nextFrame().isValid());
  EXPECT_FALSE(sequence.nextFrame().isValid());
}

TEST(FrameSequenceTest, ParsesEveryMarkingAndReorderingForm) {
  FrameSequence sequence;
  ASSERT_EQ(sequence.init("A0P0MN3L4-L5:6L7$EL8+R-1+2L3", 2), StatusCode::Ok);
  (void)sequence.nextFrame();
  const FrameSpec& p = sequence.nextFrame();
  ASSERT_NE(p.getMmcoList(), nullptr);
  // In text order: N is operation 1, L with a minus 2, with a colon 3, with a dollar sign 4, E is
  // 5, and L with a plus 6. Only operation 3 carries two numbers.
  const std::vector<MemoryManagementOp> expected = {{1, 3, 0}, {2, 4, 0}, {3, 5, 6}, {4, 7, 0}, {5, 0, 0}, {6, 8, 0}};
  ASSERT_EQ(p.getMmcoList()->getCount(), expected.size());
  for (unsigned i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(p.getMmcoList()->get(i), expected[i]) << i;
  }
  const RefPicListReordering& list0 = *p.getReorderingList(0);
  EXPECT_EQ(list0.get(0), (ReorderingCommand{0, 1}));
  EXPECT_EQ(list0.get(1), (ReorderingCommand{1, 2}));
  EXPECT_EQ(list0.get(2), (ReorderingCommand{2, 3}));
  EXPECT_EQ(list0.get(3).reordering_of_pic_nums_idc, 3u);
  EXPECT_EQ(p.getReorderingList(1), nullptr);
}

TEST(FrameSequenceTest, ABareFirstReorderingGroupLeavesListZeroEmpty) {
  FrameSequence sequence;
  ASSERT_EQ(sequence.init("A0*n{B0RR+4}", 2), StatusCode::Ok);
  (void)sequence.nextFrame();
  const FrameSpec& b = sequence.nextFrame();
  // The first R has no commands, yet list 0 exists and holds just the closing idc 3; without that
  // R, the +4 would land in list 0.
  ASSERT_NE(b.getReorderingList(0), nullptr);
  EXPECT_EQ(b.getReorderingList(0)->get(0).reordering_of_pic_nums_idc, 3u);
  EXPECT_EQ(b.getReorderingList(1)->get(0), (ReorderingCommand{1, 4}));
}

TEST(FrameSequenceTest, CountsIdrFramesAmongTheDeliveredOnes) {
  FrameSequence sequence;
  ASSERT_EQ(sequence.init("*3{A0P1}", 5), StatusCode::Ok);
  // The five frames are A0 P1 A2 P3 A4, so the third pass counts its IDR frame although its P5 is
  // cut off.
  EXPECT_EQ(sequence.getIdrCount(), 3u);
  // The analysis pass leaves the sequence at its start.
  EXPECT_EQ(sequence.nextFrame().getFrameNumber(), 0);
}

TEST(FrameSequenceTest, ChecksWhatTheEncoderCanCode) {
  struct Row {
    const char* text;
    bool acceptable;
  };
  const Row rows[] = {
      {"A0*n{P0}", true},
      {"A0*n{P3B1L1b0L2b2L2}", true},
      {"A0P4B2b1b3*n{P3R-1MN2B1b0b2}", true},
      {"A0K", true},
      {"A0L1", true},
      {"*3{A0P1}", true},
      {"P0*n{P0}", false},      // no leading IDR
      {"A0*n{S0}", false},      // letter S
      {"A0*n{s0}", false},      // letter s
      {"A0*n{P1p1}", false},    // index 1 twice, 0 missing
      {"A0*n{P0ML1-}", false},  // marking other than operation 1
      {"A0*n{P0RL1}", false},   // reordering by long-term number
      {"A0KK", false},          // syntax errors from here on
      {"A0L", false},
      {"A", false},
      {"A0*0{P0}", false},
      {"A0*{P0}", false},
      {"A0*n{P0", false},
      {"A0*n{P0}}", false},
      {"A0*x{P0}", false},
      {"5A0", false},
      {"A0P0M5", false},
      {"A0P0MN", false},
      {"A0P0ML1", false},
      {"A0P0R-1R-2R-3", false},
      {"A0P0R*1", false},
      {"A0P99999999999", false},
      {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(!failed(FrameSequence::check(row.text)), row.acceptable) << row.text;
  }
}

TEST(FrameSequenceTest, RefusesMoreCommandsThanAListHolds) {
  std::string marking = "A0*n{P0M";
  for (int i = 0; i < 31; ++i) {
    marking += "N1";
  }
  EXPECT_EQ(FrameSequence::check(marking + "}"), StatusCode::Ok);
  EXPECT_NE(FrameSequence::check(marking + "N1}"), StatusCode::Ok);

  std::string reordering = "A0*n{P0R";
  for (int i = 0; i < 32; ++i) {
    reordering += "-0";
  }
  // This limit is the capacity of the list. The stricter comparison with the active references
  // belongs to checkEncodingConfig.
  EXPECT_EQ(FrameSequence::check(reordering + "}"), StatusCode::Ok);
  EXPECT_NE(FrameSequence::check(reordering + "-0}"), StatusCode::Ok);
}

// The first pass would place P5 at 1+5=6, while a count of 3 admits only 0 to 2, and later passes
// start further on.
TEST(FrameSequenceTest, EndsWhenNoFurtherFrameCanBeDelivered) {
  // The run's only token lies beyond the count on every pass: the sequence ends instead of searching for ever.
  EXPECT_EQ(codingOrder("A0*n{P5}", 3), "A0");
}

}  // namespace
}  // namespace h264
