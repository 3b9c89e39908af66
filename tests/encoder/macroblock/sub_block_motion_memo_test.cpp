/*
 * Checks that a motion search result stored for one 8x8 quadrant is reused only while the
 * quadrants before it hold the same motion. One record plays the macroblock that was searched, and
 * a second one is rebuilt before each fetch with a single difference. A fetch that succeeds copies
 * motion, vector differences, prediction flags and the bit count, and must leave the other
 * quadrants as they were.
 */
#include "encoder/macroblock/sub_block_motion_memo.h"

#include <gtest/gtest.h>

#include "encoder/macroblock/mb_trial_data.h"

namespace h264 {
namespace {

/// Distinct motion in every quadrant of both lists (list 1 of quadrant 1 unused).
void fillMotion(MacroblockData& mb, int seed) {
  for (int list = 0; list < 2; ++list) {
    mb.motion(list).m_bFieldMb = 0;
    for (int q = 0; q < 4; ++q) {
      const int b = kFirstBlockOf8x8[q];
      // Seeds 0 and 5 must give different references in quadrants 2 and 3, or a missing copy would
      // go unseen. Quadrant 2 gets 1 + 2 % 3 = 3 against 1 + 7 % 3 = 2.
      mb.motion(list).setRefIdx8x8(list == 1 && q == 1 ? -1 : 1 + (q + seed) % 3, b);
      for (const int offset : {0, 1, 4, 5}) {
        mb.motion(list).setMv(MotionVector(seed + 10 * q + offset, list - offset), b + offset);
        mb.mvd(list).setMv(MotionVector(seed - offset, 3 * q + list), b + offset);
      }
      mb.motion(list).setMotionPredFlag8x8(((q + list + seed) & 1) != 0, b);
    }
  }
}

TEST(SubBlockMotionMemo, TakesOverOnlyUnderTheSameEarlierQuadrantsAndWritesOnlyItsQuadrant) {
  MbTrialData searched;
  MbTrialData retried;
  fillMotion(searched.mb(), 0);
  SubBlockMotionMemo memo;
  memo.store(2, searched.mb(), 17);

  uint32_t bits = 0;
  const auto retry = [&](const auto& change) {
    retried.clear();
    // Quadrants 0 and 1 as searched; 2 and 3 hold other motion, which the search does not read.
    fillMotion(retried.mb(), 5);
    for (int list = 0; list < 2; ++list) {
      for (const int q : {0, 1}) {
        retried.mb().motion(list).copyPartition8x8(searched.mb().motion(list), kFirstBlockOf8x8[q]);
      }
    }
    change(retried.mb());
    return memo.fetch(2, retried.mb(), bits);
  };

  EXPECT_FALSE(memo.fetch(1, retried.mb(), bits)) << "quadrant 1 was never stored";
  // Block 5 is the last block of quadrant 0, so one changed vector anywhere in an earlier quadrant
  // is enough to refuse.
  EXPECT_FALSE(retry([](MacroblockData& mb) { mb.motion(0).setMv(MotionVector(99, 0), 5); }));
  // Block 2 opens quadrant 1, which list 1 leaves unused (-1); starting to use it counts as a
  // change.
  EXPECT_FALSE(retry([](MacroblockData& mb) { mb.motion(1).setRefIdx8x8(2, 2); }));
  EXPECT_FALSE(retry([](MacroblockData& mb) { mb.motion(1).m_bFieldMb = 1; }));

  ASSERT_TRUE(retry([](MacroblockData&) {}));
  EXPECT_EQ(bits, 17u);
  for (int list = 0; list < 2; ++list) {
    const MbMotionRecord& motion = retried.mb().motion(list);
    const MbMotionRecord& expected = searched.mb().motion(list);
    EXPECT_EQ(motion.getRefIdx(8), expected.getRefIdx(8));
    EXPECT_NE(motion.getRefIdx(10), expected.getRefIdx(10)) << "quadrant 3 is left alone";
    for (int blk = 0; blk < 16; ++blk) {
      // Vectors agree in quadrants 0 and 1 because retry copied them, and in quadrant 2 because of
      // the fetch. Differences were never copied by retry, so they agree in quadrant 2 alone.
      const bool inQuadrant2 = kBlock8x8Of[blk] == 2;
      EXPECT_EQ(motion.getMv(blk) == expected.getMv(blk), inQuadrant2 || kBlock8x8Of[blk] < 2) << blk;
      EXPECT_EQ(retried.mb().mvd(list).getMv(blk) == searched.mb().mvd(list).getMv(blk), inQuadrant2) << blk;
      // The two seeds differ in parity, so without the copy each flag would be the opposite.
      if (inQuadrant2) {
        EXPECT_EQ(motion.getMotionPredFlag(blk), expected.getMotionPredFlag(blk)) << blk;
      }
    }
  }

  memo.clear();
  EXPECT_FALSE(retry([](MacroblockData&) {}));
}

}  // namespace
}  // namespace h264
