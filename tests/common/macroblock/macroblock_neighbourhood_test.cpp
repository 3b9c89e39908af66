/*
 * Checks how a macroblock finds its neighbours and what it derives from them: block addresses,
 * motion vector predictions, skip motion, macroblock type codes and intra availability. The tests
 * prepare macroblocks through PictureFixture, fill the neighbouring records, and query the
 * macroblock under test last. Availability follows from which macroblocks have been prepared, so
 * leaving one out is how a test makes a neighbour unavailable. The adaptive frame/field tests also
 * depend on the top macroblock's field flag being set before the bottom one is prepared.
 */
#include <gtest/gtest.h>

#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

using test::PictureFixture;
using test::setMotion;

/// Codes every macroblock of the picture in raster order as P 16x16 with reference 1 and no motion, up to (mbY, mbX).
MacroblockNeighbourhood& codeUpTo(PictureFixture& picture, int mbY, int mbX) {
  // The row loop has no bound of its own: reaching (mbY, mbX) is what ends it, so the target must
  // lie inside the picture. The target itself is prepared but gets no motion.
  for (int y = 0;; y++) {
    for (int x = 0; x < static_cast<int>(picture.sps.PicWidthInMbs); x++) {
      MacroblockNeighbourhood& neighbourhood = picture.at(y, x);
      if (y == mbY && x == mbX) {
        return neighbourhood;
      }
      setMotion(neighbourhood.current(), 0, {}, 1);
    }
  }
}

TEST(MacroblockNeighbourhood, BlockNeighboursOutsideMbaff) {
  PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  codeUpTo(picture, 0, 2);
  // The walk starts again at (0, 0) and stops at (1, 1), which leaves the macroblock to its right
  // uncoded.
  MacroblockNeighbourhood& nb = codeUpTo(picture, 1, 1);
  struct Case {
    int blk;
    int which;  // 0 left, 1 above, 2 above-right, 3 above-left
    const MacroblockData* record;
    int neighbourBlk;
  };
  const MacroblockData* unavailable = &picture.data.getUnavailableMb();
  // Above-right depends on coding order as well as position. Block 5 would need block 2 and block
  // 13 block 10, both coded later, so they are unavailable. Block 9 can use block 6, which is
  // coded before it.
  const Case cases[] = {
      {4, 0, &picture.record(1, 0), 7},  {5, 0, &nb.current(), 4},         {0, 1, &picture.record(0, 1), 12},
      {3, 2, &picture.record(0, 2), 12}, {5, 2, unavailable, -1},          {13, 2, unavailable, -1},
      {9, 2, &nb.current(), 6},          {7, 2, unavailable, -1},          {1, 2, &picture.record(0, 1), 14},
      {0, 3, &picture.record(0, 0), 15}, {4, 3, &picture.record(1, 0), 3}, {5, 3, &nb.current(), 0},
  };
  for (const Case& c : cases) {
    // The getters take the block number by reference and replace it with the neighbour's number,
    // so each case works on a copy.
    int blk = c.blk;
    const MacroblockData* record = c.which == 0   ? &nb.getLeftBlockMb(blk)
                                   : c.which == 1 ? &nb.getAboveBlockMb(blk)
                                   : c.which == 2 ? &nb.getAboveRightBlockMb(blk)
                                                  : &nb.getAboveLeftBlockMb(blk);
    EXPECT_EQ(record, c.record) << "block " << c.blk << " neighbour " << c.which;
    // An unavailable neighbour has no block number worth checking; -1 marks those cases.
    if (c.neighbourBlk >= 0) {
      EXPECT_EQ(blk, c.neighbourBlk) << "block " << c.blk << " neighbour " << c.which;
    }
  }
  // With the neighbours available and intra prediction unconstrained, none of the lower bits is
  // set.
  EXPECT_EQ(nb.getIntraAvailMask(), 0x80u);
}

TEST(MacroblockNeighbourhood, MbaffFrameMacroblockBesideAFieldPair) {
  PictureFixture picture({.width = 2, .height = 2, .mbaff = true});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  // Setting the flag on the top macroblock makes the left pair a field pair before its bottom half
  // is prepared.
  picture.at(0, 0).setFieldMbFlag(true);
  picture.at(1, 0);
  picture.at(0, 1);
  MacroblockNeighbourhood& bottom = picture.at(1, 1);
  EXPECT_FALSE(bottom.isTop());
  EXPECT_EQ(bottom.getPictureStructure(), PictureStructure::Frame);
  EXPECT_EQ(&bottom.getLeftMb(), &picture.record(0, 0));
  int blk = 0;
  EXPECT_EQ(&bottom.getLeftBlockMb(blk), &picture.record(0, 0));
  // Row 0 of the bottom frame macroblock is row 16 of the pair. Row 16 is even, so it belongs to
  // the top field macroblock, at row 8: block 11 in the right column.
  EXPECT_EQ(blk, 11);
  blk = 0;
  // The last row of block 0 is row 19 of the pair. It is odd and so lies in the bottom field
  // macroblock, at row 9, again block 11.
  EXPECT_EQ(&bottom.getLeftBlockMbLastRow(blk), &picture.record(1, 0));
  EXPECT_EQ(blk, 11);
  blk = 0;
  // The row above is row 15 of the pair, which is row 7 of the bottom field macroblock: block 7.
  EXPECT_EQ(&bottom.getAboveLeftBlockMb(blk), &picture.record(1, 0));
  EXPECT_EQ(blk, 7);
  blk = 3;
  // Column 1 is the last one of this picture, so nothing lies to the right.
  EXPECT_EQ(&bottom.getAboveRightBlockMb(blk), &picture.data.getUnavailableMb());
  blk = 0;
  // For a frame macroblock at the bottom, the macroblock above is the top one of its own pair.
  EXPECT_EQ(&bottom.getAboveBlockMb(blk), &picture.record(0, 1));

  // A field macroblock sees a frame neighbour's vector in field rows and its reference index in fields.
  MacroblockNeighbourhood& top = picture.at(0, 1);
  top.setFieldMbFlag(true);
  EXPECT_EQ(top.getPictureStructure(), PictureStructure::TopField);
  // The left pair was set up as a field pair above. Clearing the flag in the motion record makes
  // its vector and index count as frame values.
  picture.record(0, 0).motion(0).m_bFieldMb = 0;
  setMotion(picture.record(0, 0), 0, {3, -5}, 2);
  const auto seen = top.getMvRef(picture.record(0, 0), 5, 0);
  // The vertical part is halved towards zero, -5 to -2. Indices count from 1, so frame reference 2
  // becomes field reference 2 * 2 - 1 = 3.
  EXPECT_EQ(seen.mv, MotionVector(3, -2));
  EXPECT_EQ(seen.refIdx, 3);
  // Each of the 4 active frames offers two fields.
  EXPECT_EQ(top.getNumRefIdxActive(0), 8);
}

TEST(MacroblockNeighbourhood, MbaffFieldMacroblocksBesideAFramePair) {
  PictureFixture picture({.width = 2, .height = 2, .mbaff = true});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  picture.at(0, 0);
  picture.at(1, 0);
  picture.at(0, 1).setFieldMbFlag(true);
  struct Case {
    int mbY;
    int blk;
    int recordY;  // row of the left pair's macroblock
    int neighbourBlk;
  };
  // Row r of a field macroblock is row 2r of the pair for the top field and 2r + 1 for the bottom
  // one. Top block 8 starts at row 8, pair row 16, which is row 0 of the lower frame macroblock:
  // block 3. Bottom block 12 starts at row 12, pair row 25, row 9 of the lower one: block 11.
  const Case cases[] = {{0, 4, 0, 11}, {0, 8, 1, 3}, {1, 0, 0, 3}, {1, 12, 1, 11}};
  for (const Case& c : cases) {
    MacroblockNeighbourhood& nb = picture.at(c.mbY, 1);
    int blk = c.blk;
    EXPECT_EQ(&nb.getLeftBlockMb(blk), &picture.record(c.recordY, 0)) << c.mbY << " " << c.blk;
    EXPECT_EQ(blk, c.neighbourBlk) << c.mbY << " " << c.blk;
  }
  EXPECT_EQ(picture.at(1, 1).getPictureStructure(), PictureStructure::BottomField);
  // getLeftMb() names the top macroblock of the left pair for the bottom field macroblock too.
  EXPECT_EQ(&picture.at(1, 1).getLeftMb(), &picture.record(0, 0));
}

TEST(MacroblockNeighbourhood, ReferenceIndicesFromTheStreamAreChecked) {
  PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockNeighbourhood& nb = picture.at(0, 0);
  // Valid indices run from 1 to the 4 active entries, so 0 and 5 are refused by range alone. Index
  // 1 passes the range check and fails because no picture stands behind it.
  EXPECT_EQ(nb.checkReferenceIndex(0, 0), StatusCode::InvalidValue);
  EXPECT_EQ(nb.checkReferenceIndex(0, 5), StatusCode::InvalidValue);
  EXPECT_EQ(nb.checkReferenceIndex(0, 1), StatusCode::NotAvailable);  // the list is empty
  // An index far beyond the list yields a default entry instead of a read past its end.
  EXPECT_EQ(nb.getReferenceEntry(0, 70), ReferencePictureEntry());
}

TEST(MacroblockNeighbourhood, MotionVectorPrediction) {
  struct Case {
    const char* name;
    int refA, refB, refC, refD;  // 0 unavailable, -1 intra
    MotionVector expected;
  };
  // A = (4, 0), B = (0, 8), C = (-4, 2), D = (12, 12); the current partition uses reference 1.
  const Case cases[] = {
      {"median", 1, 1, 1, 1, {0, 2}},
      {"only B matches", 2, 1, 2, 2, {0, 8}},
      {"D stands in for an unavailable C", 1, 1, 0, 1, {4, 8}},
      {"an intra C stays and does not match", 1, 2, -1, 1, {4, 0}},
      {"B and C unavailable: A whatever its reference", 3, 0, 0, 0, {4, 0}},
  };
  // With three matching references each component is a median: x from 4, 0, -4 gives 0 and y from
  // 0, 8, 2 gives 2. When D replaces C, the sets are 4, 0, 12 and 0, 8, 12, giving (4, 8). If
  // exactly one neighbour has the wanted reference, its vector is taken unchanged.
  for (const Case& c : cases) {
    PictureFixture picture({});
    ASSERT_EQ(picture.start(), StatusCode::Ok);
    const MotionVector vectors[4] = {{4, 0}, {0, 8}, {-4, 2}, {12, 12}};
    const int refs[4] = {c.refA, c.refB, c.refC, c.refD};
    // Macroblock positions (row, column) of A left, B above, C above-right and D above-left, seen
    // from (1, 1).
    const int positions[4][2] = {{1, 0}, {0, 1}, {0, 2}, {0, 0}};
    for (int i = 0; i < 4; i++) {
      // A reference of 0 skips at(), so that macroblock is never prepared and stays unavailable.
      if (refs[i] != 0) {
        MacroblockNeighbourhood& nb = picture.at(positions[i][0], positions[i][1]);
        setMotion(nb.current(), 0, vectors[i], refs[i]);
        if (refs[i] < 0) {
          // Set after setMotion, which would otherwise leave an inter mode behind. The macroblock
          // is then available without offering a usable reference.
          nb.current().m_iMbMode = kMbIntraNxN;
        }
      }
    }
    MacroblockNeighbourhood& nb = picture.at(1, 1);
    MotionVector mv;
    // The last two arguments are the first and last block of the partition's top row, 0 and 3 for
    // the full width.
    nb.predictMv(mv, 1, 0, kPredictFromMedian, 0, 3);
    EXPECT_EQ(mv, c.expected) << c.name;
  }
}

TEST(MacroblockNeighbourhood, DirectionalPredictionOfPartitions) {
  PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  setMotion(picture.at(0, 0).current(), 0, {12, 12}, 1);
  setMotion(picture.at(0, 1).current(), 0, {0, 8}, 1);
  setMotion(picture.at(0, 2).current(), 0, {-4, 2}, 2);
  setMotion(picture.at(1, 0).current(), 0, {4, 0}, 1);
  MacroblockNeighbourhood& nb = picture.at(1, 1);
  MotionVector mv;
  // A and B both use reference 1, so a median would give (0, 2). The expected (0, 8) shows that B
  // is taken directly.
  nb.predictMv(mv, 1, 0, kPredictFromB, 0, 3);  // upper 16x8
  EXPECT_EQ(mv, MotionVector(0, 8));
  nb.predictMv(mv, 1, 0, kPredictFromA, 8, 11);  // lower 16x8
  EXPECT_EQ(mv, MotionVector(4, 0));
  // Reference 2 is asked for because C, the neighbour this partition looks at, uses it.
  nb.predictMv(mv, 2, 0, kPredictFromC, 2, 3);  // right 8x16
  EXPECT_EQ(mv, MotionVector(-4, 2));
}

TEST(MacroblockNeighbourhood, PSkip) {
  PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  setMotion(picture.at(0, 1).current(), 0, {6, 6}, 1);
  setMotion(picture.at(0, 2).current(), 0, {6, 6}, 1);
  // Starts at a non-zero value, so the zero result below must have been written by the call.
  MotionVector mv(1, 1);
  picture.at(1, 1).getPSkipMv(mv);  // A was never coded
  EXPECT_EQ(mv, MotionVector());

  // Gives the macroblock prepared just above its motion, so it serves as A for (1, 2).
  setMotion(picture.record(1, 1), 0, {2, -2}, 1);
  MacroblockNeighbourhood& nb = picture.at(1, 2);
  nb.setPSkipMotion();
  // Nothing lies above-right of the last column, so D at (0, 1) stands in for C. The median of (2,
  // -2), (6, 6) and (6, 6) is (6, 6).
  EXPECT_EQ(nb.current().motion(0).m_aMv[15], MotionVector(6, 6));
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx, (std::array<int8_t, 4>{1, 1, 1, 1}));

  setMotion(picture.record(0, 2), 0, {}, 1);
  MacroblockNeighbourhood& zero = picture.at(1, 2);
  zero.getPSkipMv(mv);
  EXPECT_EQ(mv, MotionVector());  // B has reference 1 and no motion
}

TEST(MacroblockNeighbourhood, MbTypeCodesRoundTrip) {
  for (const SliceType type : {SliceType::I, SliceType::P, SliceType::B}) {
    PictureFixture picture({.sliceType = type});
    ASSERT_EQ(picture.start(), StatusCode::Ok);
    MacroblockNeighbourhood& nb = picture.at(0, 0);
    // The 26 intra codes 0 to 25 follow the inter codes in P and B slices: 5 + 25 = 30 for P and
    // 23 + 25 = 48 for B.
    const int last = type == SliceType::I ? 25 : type == SliceType::P ? 30 : 48;
    const int offset = type == SliceType::I ? 0 : 1;
    for (int code = 0; code <= last; code++) {
      ASSERT_EQ(nb.setMbTypeCode(code), StatusCode::Ok) << code;
      EXPECT_EQ(nb.getMbTypeCode(), code + offset) << "slice type " << int(type) << " code " << code;
    }
    EXPECT_EQ(nb.setMbTypeCode(last + 1), StatusCode::InvalidValue);
    const int lastSub = type == SliceType::B ? 12 : 3;
    for (int code = 0; code <= lastSub && type != SliceType::I; code++) {
      // Starts each code from empty directions, independent of the code tried before it.
      nb.current().m_usBlockDirections = 0;
      ASSERT_EQ(nb.setSubMbTypeCode(2, code), StatusCode::Ok);
      EXPECT_EQ(nb.getSubMbTypeCode(2), code);
    }
    if (type != SliceType::I) {
      EXPECT_EQ(nb.setSubMbTypeCode(2, lastSub + 1), StatusCode::InvalidValue);
    }
  }
  PictureFixture b({.sliceType = SliceType::B});
  ASSERT_EQ(b.start(), StatusCode::Ok);
  MacroblockNeighbourhood& nb = b.at(0, 0);
  ASSERT_EQ(nb.setMbTypeCode(13), StatusCode::Ok);  // B_L0_Bi_8x16
  EXPECT_EQ(nb.current().m_iMbMode, kMb8x16);
  // One hexadecimal digit per 8x8 block, block 0 lowest: 1 means list 0 and 3 means both lists.
  // The left blocks 0 and 2 hold 1, the right blocks 1 and 3 hold 3.
  EXPECT_EQ(nb.current().m_usBlockDirections, 0x3131);
}

TEST(MacroblockNeighbourhood, LevelRangeOfVectors) {
  PictureFixture field({.structure = PictureStructure::TopField, .levelIdc = 30});
  ASSERT_EQ(field.start(), StatusCode::Ok);
  MacroblockNeighbourhood& nb = field.at(0, 0);
  // Vectors are in quarter samples. In a field picture the vertical range at this level is -512 to
  // 511, half of the frame range; the horizontal range is -8192 to 8191.
  EXPECT_TRUE(nb.isMvInRange({0, -512}));
  EXPECT_FALSE(nb.isMvInRange({0, 512}));
  EXPECT_TRUE(nb.isMvInRange({-8192, 511}));
  EXPECT_FALSE(nb.isMvInRange({8192, 0}));

  PictureFixture noRow({.levelIdc = 14});
  ASSERT_EQ(noRow.start(), StatusCode::Ok);
  // A level without limits of its own refuses even the zero vector.
  EXPECT_FALSE(noRow.at(0, 0).isMvInRange({0, 0}));
}

TEST(MacroblockNeighbourhood, IntraAvailabilityUnderConstrainedIntraPrediction) {
  PictureFixture picture({.constrainedIntraPred = true});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  // Under the constraint an inter neighbour counts as unavailable for intra prediction although it
  // is coded, so the mix of modes decides the mask.
  picture.at(0, 0).current().m_iMbMode = kMbIntraNxN;
  picture.at(0, 1).current().m_iMbMode = kMb16x16;
  picture.at(0, 2).current().m_iMbMode = kMbIntraNxN;
  picture.at(1, 0).current().m_iMbMode = kMb16x16;
  // Left inter (bits 0, 4), above inter (bit 1), above-left and above-right intra; bit 6 is the left at block 8.
  EXPECT_EQ(picture.at(1, 1).getIntraAvailMask(), 0x80u | 0x01 | 0x02 | 0x10 | 0x40);
}

}  // namespace
}  // namespace h264
