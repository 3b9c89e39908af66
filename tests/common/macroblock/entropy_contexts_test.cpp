/*
 * Checks the entropy-coding contexts, coefficient counts and intra mode predictions that a
 * macroblock derives from its left and above neighbours. Most tests start a PictureFixture,
 * prepare the neighbours with at(), write their records by hand, and then query the
 * MacroblockNeighbourhood of a macroblock beside them. The queries read those records, so changing
 * a neighbour between two expectations changes the next answer without preparing anything again.
 * The last test needs no picture and covers the order in which BlockIter visits 4x4 blocks.
 */
#include <gtest/gtest.h>

#include "common/macroblock/block_iter.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

using test::PictureFixture;
using test::setMotion;

TEST(EntropyContexts, LeftPictureBorder) {
  PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockNeighbourhood& nb = picture.at(0, 0);
  nb.current().m_iMbMode = kMbIntraNxN;
  // Macroblock (0, 0) has no left neighbour, so the answer depends on the current mode: 1 for an
  // intra macroblock and 0 for the inter mode set below.
  EXPECT_EQ(nb.getLeftCodedBlockFlag(4), 1);
  EXPECT_EQ(nb.getLeftCodedBlockFlag(kCbfCbDc), 1);
  nb.current().m_iMbMode = kMb16x16;
  EXPECT_EQ(nb.getLeftCodedBlockFlag(4), 0);
  EXPECT_EQ(nb.getLeftCodedBlockFlag(17), 0);
  // Block 5 has block 4 of the same macroblock on its left, so the picture border plays no part
  // here.
  EXPECT_EQ(nb.getLeftCodedBlockFlag(5), nb.current().getCodedBlockFlagBit(4));
  // The two defaults outside the picture differ: luma counts as coded (1), chroma as not coded
  // (0).
  EXPECT_EQ(nb.getLeftCbpLumaBit(0), 1);
  EXPECT_EQ(nb.getLeftCbpChroma(), 0);
  EXPECT_EQ(nb.ctxIncSkipFlag(), 0);
  EXPECT_EQ(nb.getLumaNc(0), 0);
}

TEST(EntropyContexts, PcmNeighbourCountsAsFullyCoded) {
  PictureFixture picture({.sliceType = SliceType::I});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockData& pcm = picture.at(0, 0).current();
  pcm.m_iMbMode = kMbPcm;
  // A fresh record has its skip flag set, so it must be cleared for the PCM macroblock to stand as
  // a coded one.
  pcm.m_bSkipFlag = 0;
  MacroblockNeighbourhood& nb = picture.at(0, 1);
  nb.current().m_iMbMode = kMbIntra16x16;
  EXPECT_EQ(nb.getLeftCbpLumaBit(0), 1);
  EXPECT_EQ(nb.getLeftCbpChroma(), 2);
  for (const int b : {0, 4, 16, 20, kCbfCbDc, kCbfCrDc, kCbfLumaDc}) {
    EXPECT_EQ(nb.getLeftCodedBlockFlag(b), 1) << b;
  }
  EXPECT_EQ(nb.getLumaNc(0), 16);  // above is outside the picture
  // Block 6 is Cr block 2: the PCM macroblock on its left gives 16, Cr block 0 above it gives 0.
  // (16 + 0 + 1) >> 1 = 8, the lowest count of class 3.
  EXPECT_EQ(nb.getChromaNcClass(6), 3);
  EXPECT_EQ(nb.ctxIncMbTypeI(), 1);
}

TEST(EntropyContexts, IntraPredictionModes) {
  PictureFixture picture({.sliceType = SliceType::I});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockData& left = picture.at(0, 0).current();
  left.m_iMbMode = kMbIntraNxN;
  left.m_aucIntraPredMode.fill(5);
  MacroblockNeighbourhood& nb = picture.at(0, 1);
  EXPECT_EQ(nb.getPredIntraPredMode(0), 2);  // above is outside the picture
  nb.current().m_aucIntraPredMode[1] = 3;
  // Blocks are numbered in raster order, so block 5 has block 4 on its left and block 1 above. The
  // smaller of the two modes is the prediction.
  EXPECT_EQ(nb.getPredIntraPredMode(5), 2);  // left 4 (DC), above 1: min(2, 3)
  nb.current().m_aucIntraPredMode[4] = 0;
  EXPECT_EQ(nb.getPredIntraPredMode(5), 0);

  struct Case {
    int mode;
    int predicted;
    int code;
  };
  // The code is -1 when the mode equals the prediction, the mode itself when it is smaller, and
  // the mode minus one when it is larger: 7 against 3 gives 6.
  for (const Case c : {Case{7, 3, 6}, Case{3, 3, -1}, Case{1, 3, 1}}) {
    // Filling all blocks gives blocks 1 and 4 the same mode, so the prediction for block 5 is
    // c.predicted.
    nb.current().m_aucIntraPredMode.fill(static_cast<uint8_t>(c.predicted));
    nb.current().m_aucIntraPredMode[5] = static_cast<uint8_t>(c.mode);
    EXPECT_EQ(nb.getIntraPredModeCode(5), c.code) << c.mode;
  }
}

TEST(EntropyContexts, CavlcCoefficientCounts) {
  PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  picture.at(0, 1).current().m_pCoeff->m_aucTotalCoeff[14] = 4;  // above block 14 over current block 2
  picture.at(1, 0).current().m_pCoeff->m_aucTotalCoeff[11] = 3;  // left block 11 beside current block 8
  picture.record(1, 0).m_pCoeff->m_aucTotalCoeff[MbCoefficientRecord::kCountCr + 3] = 9;
  MacroblockNeighbourhood& nb = picture.at(1, 1);
  nb.current().m_pCoeff->m_aucTotalCoeff[1] = 3;
  EXPECT_EQ(nb.getLumaNc(2), 4);  // left = block 1 (3), above 4: (3 + 4 + 1) >> 1
  // Counts 4 to 7 form class 2, and counts 2 and 3 form class 1.
  EXPECT_EQ(nb.getLumaNcClass(2), 2);
  EXPECT_EQ(nb.getLumaNcClass(8), 1);  // left 3, above block 4 with 0: 2
  // (9 + 0 + 1) >> 1 = 5.
  EXPECT_EQ(nb.getChromaNc(6), 5);     // Cr block 2: left Cr block 3 of the left macroblock (9), above Cr block 0 (0)
  EXPECT_EQ(picture.at(0, 0).getLumaNcClass(0), 0);
}

TEST(EntropyContexts, ReferenceIndexContexts) {
  PictureFixture picture({.sliceType = SliceType::B});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockData& above = picture.at(0, 1).current();
  setMotion(above, 0, {}, 3);
  // This must follow setMotion, which stores kMb16x16 as the mode. The reference index 3 stays in
  // the record but must not count while the macroblock is skipped.
  above.m_iMbMode = kMbSkip;  // B_Direct_16x16
  MacroblockData& left = picture.at(1, 0).current();
  setMotion(left, 0, {}, 2);
  MacroblockNeighbourhood& nb = picture.at(1, 1);
  EXPECT_EQ(nb.ctxIncRefIdxAbove(0, 0), 0);
  EXPECT_EQ(nb.ctxIncRefIdxLeft(0, 0), 2);
  // A left index above 0 adds 1 and an above index above 0 adds 2. Here only the left one counts,
  // because the above macroblock is skipped.
  EXPECT_EQ(nb.ctxIncRefIdx(0, 0), 1);
  above.m_iMbMode = kMb8x8;
  above.m_aiSubMbMode = {8, 8, 0, 8};
  EXPECT_EQ(nb.ctxIncRefIdx(0, 0), 1);  // above block 12 lies in the direct 8x8 block 2
  // Block 2 lies under block 14 of the above macroblock, in 8x8 block 3, which is not direct: its
  // index 3 adds 2. The current macroblock's block 1 adds nothing.
  EXPECT_EQ(nb.ctxIncRefIdx(0, 2), 2);  // left is block 1 of the current macroblock
  // The base mode flag takes the left index out of the sum although the index itself is still 2.
  left.m_bBaseModeFlag = 1;
  EXPECT_EQ(nb.ctxIncRefIdx(0, 0), 0);
}

TEST(EntropyContexts, MacroblockLevelIncrements) {
  PictureFixture picture({.sliceType = SliceType::B});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockData& above = picture.at(0, 1).current();
  above.m_bSkipFlag = 0;
  above.m_iMbMode = kMbIntraNxN;
  above.m_ucIntraChromaPredMode = 2;
  above.m_bTransform8x8 = 1;
  // Chroma part 2 with no luma bits, so the luma and chroma queries below must give different
  // answers.
  above.setCbp(0x20);
  MacroblockData& left = picture.at(1, 0).current();
  left.m_iMbMode = kMbSkip;
  MacroblockNeighbourhood& nb = picture.at(1, 1);
  EXPECT_EQ(nb.ctxIncSkipFlag(), 1);
  EXPECT_EQ(nb.ctxIncMbTypeB(), 1);
  EXPECT_EQ(nb.ctxIncIntraChromaPredMode(), 1);
  EXPECT_EQ(nb.ctxIncTransform8x8Flag(), 1);
  EXPECT_EQ(nb.getAboveCbpChroma(), 2);
  EXPECT_EQ(nb.getAboveCbpLumaBit(0), 0);
  EXPECT_EQ(nb.getLeftCbpLumaBit(0), 0);

  above.m_iMbMode = kMbIntra16x16 + 12 + 1;  // luma CBP 15, chroma 0, mode 1
  EXPECT_EQ(nb.getAboveCbpLumaBit(0), 1);
  EXPECT_EQ(nb.getAboveCbpChroma(), 0);
  // The raw query reads the pattern stored by setCbp(0x20), while getAboveCbpChroma() takes its
  // value from the Intra 16x16 mode.
  EXPECT_EQ(nb.getAboveRawCbpChroma(), 2);
}

TEST(EntropyContexts, MvdOfFieldAndFrameNeighbours) {
  PictureFixture picture({.width = 2, .height = 2, .sliceType = SliceType::P, .mbaff = true});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockNeighbourhood& left = picture.at(0, 0);
  left.setFieldMbFlag(true);
  left.current().mvd(0).setAll({3, -5});
  picture.at(1, 0);
  MacroblockNeighbourhood& nb = picture.at(0, 1);
  MotionVector mvd;
  nb.getLeftMvd(mvd, 0, 0);
  // A frame macroblock sees the vertical difference of a field neighbour doubled, -5 to -10. Once
  // the current macroblock is a field one too, it is taken as it is.
  EXPECT_EQ(mvd, MotionVector(3, -10));
  nb.setFieldMbFlag(true);
  nb.getLeftMvd(mvd, 0, 0);
  EXPECT_EQ(mvd, MotionVector(3, -5));
  EXPECT_EQ(nb.ctxIncMbFieldFlag(), 1);
  // Component 1 is the vertical one: the left block gives |-5| = 5, and there is nothing above.
  EXPECT_EQ(nb.getMvdSum(0, 0, 1), 5);
}

TEST(BlockIter, WalksIn8x8MajorOrder) {
  std::vector<int> order;
  for (BlockIter it; !it.atEnd(); ++it) {
    order.push_back(it.blk());
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}));
  EXPECT_EQ(BlockIter::fromRaster4x4(14).position(), 12);
  // 8x8 block 1 consists of blocks 2, 3, 6 and 7, so its entry 3 is block 7.
  EXPECT_EQ(BlockIter::from8x8(1).blockAt(3), 7);
  EXPECT_EQ(BlockIter::from8x8(0).blockIn8x8(3), 10);
}

}  // namespace
}  // namespace h264
