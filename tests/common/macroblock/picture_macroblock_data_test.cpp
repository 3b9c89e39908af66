/*
 * Checks the per-picture store of macroblock records: its set-up, which neighbours a macroblock
 * may see, the QP predictor, field addressing and the handling of bad positions. The fixture
 * starts a slice, then at(row, column) prepares a macroblock and returns its neighbourhood, whose
 * current() refers to the stored record. Slice ids are the state that ties the calls together,
 * since a neighbour counts as available in parsing only when it carries the id of the slice being
 * parsed.
 */
#include <gtest/gtest.h>

#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

using test::PictureFixture;

TEST(PictureMacroblockData, InitRefusesEmptyPicturesAndSecondInit) {
  PictureFixture empty({.width = 0, .height = 4});
  EXPECT_EQ(empty.data.init(empty.sps), StatusCode::Failure);

  PictureFixture picture({});
  ASSERT_EQ(picture.data.init(picture.sps), StatusCode::Ok);
  // An initialised store refuses a second init; only uninit makes it ready again, as the next two
  // lines show.
  EXPECT_EQ(picture.data.init(picture.sps), StatusCode::Failure);
  ASSERT_EQ(picture.data.uninit(), StatusCode::Ok);
  EXPECT_EQ(picture.data.init(picture.sps), StatusCode::Ok);
}

TEST(PictureMacroblockData, NeighboursOutsideTheSliceAreTheUnavailableRecord) {
  PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  // Unavailable neighbours are represented by one shared record, so the tests compare addresses
  // with it rather than test for null.
  const MacroblockData& unavailable = picture.data.getUnavailableMb();
  EXPECT_EQ(unavailable.m_iSliceId, -1);
  EXPECT_EQ(unavailable.m_bSkipFlag, 1);
  EXPECT_EQ(unavailable.motion(0).m_acRefIdx[0], 0);

  MacroblockNeighbourhood& first = picture.at(0, 0);
  EXPECT_EQ(&first.getLeftMb(), &unavailable);
  EXPECT_EQ(&first.getAboveMb(), &unavailable);
  EXPECT_EQ(first.current().m_iSliceId, 1);

  // (1, 1): its above-right (0, 2) was never coded.
  MacroblockNeighbourhood& later = picture.at(1, 1);
  int blk = 3;
  // Block 3 is the top-right 4x4 block, so its above-right neighbour belongs to macroblock (0, 2);
  // block 0 below reaches (0, 0) the same way.
  EXPECT_EQ(&later.getAboveRightBlockMb(blk), &unavailable);
  blk = 0;
  EXPECT_EQ(&later.getAboveLeftBlockMb(blk), &picture.record(0, 0));

  // A second slice does not see the first, unless a picture-wide pass asks.
  ASSERT_EQ(picture.data.prepareSlice(*picture.header, MbAccessMode::Parse), StatusCode::Ok);
  MacroblockNeighbourhood& second = picture.at(0, 1);
  EXPECT_EQ(second.current().m_iSliceId, 2);
  EXPECT_EQ(&second.getLeftMb(), &unavailable);
  ASSERT_EQ(picture.data.prepareSlice(*picture.header, MbAccessMode::Filter), StatusCode::Ok);
  // Filter mode looks across the slice border: (0, 0) belongs to slice 1 and (0, 1) to slice 2,
  // yet the left neighbour is now the real record.
  EXPECT_EQ(&picture.at(0, 1).getLeftMb(), &picture.record(0, 0));

  // A record read alone has no neighbours, whatever the slices; in a slice being parsed it joins the slice.
  MacroblockNeighbourhood* alone = nullptr;
  ASSERT_EQ(picture.data.prepareSlice(*picture.header, MbAccessMode::Reconstruct), StatusCode::Ok);
  ASSERT_EQ(picture.data.prepareRecordOnly(alone, 1, 1), StatusCode::Ok);
  EXPECT_EQ(&alone->current(), &picture.record(1, 1));
  EXPECT_EQ(&alone->getLeftMb(), &unavailable);
  EXPECT_EQ(&alone->getAboveMb(), &unavailable);
  ASSERT_EQ(picture.data.prepareSlice(*picture.header, MbAccessMode::Parse), StatusCode::Ok);
  ASSERT_EQ(picture.data.prepareRecordOnly(alone, 0, 2), StatusCode::Ok);
  // The id is 3 although prepareSlice has run more often: the passes in Filter and Reconstruct
  // mode did not use up an id, only those in Parse mode did.
  EXPECT_EQ(alone->current().m_iSliceId, 3);
  // Row 0, column 2 is address 2, and preparing the record alone is enough to mark it visited.
  EXPECT_TRUE(picture.data.isVisited(2));
}

TEST(PictureMacroblockData, QpPredictorComesFromThePreviousRecord) {
  PictureFixture picture({});
  picture.header->slice_qp_delta = 4;
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockNeighbourhood& first = picture.at(0, 0, 40);
  // The first macroblock of a slice has no predecessor, so it takes the slice QP, 26 + 4 = 30, and
  // not the 40 passed in.
  EXPECT_EQ(first.getQpPred(), 30);
  EXPECT_EQ(first.current().m_ucQp, 30);
  first.current().m_ucQp = 33;
  EXPECT_EQ(picture.at(0, 1, 40).getQpPred(), 33);  // the override counts only when coding

  ASSERT_EQ(picture.data.prepareSlice(*picture.header, MbAccessMode::Code), StatusCode::Ok);
  EXPECT_EQ(picture.at(0, 0, 30).getQpPred(), 30);  // an already coded record takes the override
  EXPECT_EQ(picture.at(0, 1).getQpPred(), 33);      // and the next one the previous record's QP again
}

TEST(PictureMacroblockData, FieldPicturesInterleaveTheirRows) {
  PictureFixture bottom({.width = 11, .height = 4, .structure = PictureStructure::BottomField});
  ASSERT_EQ(bottom.start(), StatusCode::Ok);
  // Row r of the bottom field is frame row 2 * r + 1, so with 11 macroblocks per row field rows 0
  // and 1 start at addresses 11 and 33.
  EXPECT_EQ(&bottom.at(0, 0).current(), &bottom.data.getMbAt(11));
  EXPECT_EQ(&bottom.at(1, 0).current(), &bottom.data.getMbAt(33));
  MacroblockNeighbourhood* out = nullptr;
  // A frame of 4 macroblock rows gives each field 2, so field row 2 is out of range.
  EXPECT_EQ(bottom.data.prepareMacroblock(out, 2, 0), StatusCode::Failure);

  // Going from the last row to the first shows that completeness does not depend on the order of
  // decoding. The 22 macroblocks fill the field but only half of the 44 in the frame.
  for (int y = 1; y >= 0; y--) {
    for (int x = 0; x < 11; x++) {
      bottom.at(y, x);
    }
  }
  EXPECT_TRUE(bottom.data.isPictureComplete(*bottom.header));
  EXPECT_FALSE(bottom.data.isFrameComplete(*bottom.header));
}

TEST(PictureMacroblockData, StreamFaultsFailCleanly) {
  PictureFixture picture({.width = 2, .height = 1});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  picture.at(0, 0);
  // A second slice that claims a macroblock of the first leaves the record to the first.
  ASSERT_EQ(picture.data.prepareSlice(*picture.header, MbAccessMode::Parse), StatusCode::Ok);
  EXPECT_EQ(picture.at(0, 0).current().m_iSliceId, 1);
  // The macroblock claimed twice is counted once.
  EXPECT_EQ(picture.data.getVisitedCount(), 1);
  MacroblockNeighbourhood* out = nullptr;
  // Two macroblocks allow two slices, not three.
  EXPECT_EQ(picture.data.prepareSlice(*picture.header, MbAccessMode::Parse), StatusCode::InvalidValue);
  EXPECT_EQ(picture.data.prepareMacroblock(out, 0, 2), StatusCode::Failure);
  EXPECT_EQ(picture.data.prepareMacroblock(out, -1, 0), StatusCode::Failure);
  EXPECT_EQ(picture.data.prepareRecordOnly(out, 0, 2), StatusCode::Failure);
  EXPECT_EQ(picture.data.prepareRecordOnly(out, -1, 0), StatusCode::Failure);
}

TEST(PictureMacroblockData, IntraNeighbourMask) {
  PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 3; x++) {
      picture.at(y, x).current().m_iMbMode = kMb16x16;
    }
  }
  // (0, 1) lies above (1, 1) and (2, 0) below its left, so two bits are expected; PCM counts as
  // intra here.
  picture.record(0, 1).m_iMbMode = kMbIntraNxN;
  picture.record(2, 0).m_iMbMode = kMbPcm;
  // The start value of -1 is no valid result, so a call that left the mask unwritten would be
  // noticed.
  int mask = -1;
  ASSERT_EQ(picture.data.getIntraNeighbourMask(1, 1, mask), StatusCode::Ok);
  EXPECT_EQ(mask, 0x01 | 0x20);
  // The records belong to slice 1, so restricting the search to slice 2 leaves no neighbour to
  // report.
  ASSERT_EQ(picture.data.getIntraNeighbourMaskInSlice(1, 1, mask, 2), StatusCode::Ok);
  EXPECT_EQ(mask, 0);
  ASSERT_EQ(picture.data.getIntraNeighbourMask(0, 1, mask), StatusCode::Ok);
  EXPECT_EQ(mask, 0);  // intra itself
}

}  // namespace
}  // namespace h264
