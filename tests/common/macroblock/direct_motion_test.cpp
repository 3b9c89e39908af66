#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/block_index.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

using test::PictureFixture;
using test::setMotion;

/// A B picture at (1, 1) of 3x3 macroblocks with a co-located picture of the same size.
struct DirectFixture {
  explicit DirectFixture(PictureFixture::Shape shape) : picture(shape), colocated(shape) {
    EXPECT_EQ(picture.start(), StatusCode::Ok);
    EXPECT_EQ(colocated.start(), StatusCode::Ok);
  }

  MacroblockNeighbourhood& current() {
    MacroblockNeighbourhood* nb = nullptr;
    EXPECT_EQ(picture.data.prepareMacroblockWithColocated(nb, &colocated.data, 1, 1), StatusCode::Ok);
    return *nb;
  }
  MacroblockData& colocatedMb() { return colocated.record(1, 1); }

  PictureFixture picture;
  PictureFixture colocated;
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
};

TEST(SpatialDirect, NoNeighboursGiveReferenceOneAndZeroVectors) {
  DirectFixture fixture({.sliceType = SliceType::B});
  MacroblockNeighbourhood& nb = fixture.current();
  bool inference = false;
  for (const int blk : {0, 2, 8, 10}) {
    EXPECT_TRUE(nb.predictDirect(blk, inference, false, &fixture.list0, &fixture.list1));
  }
  EXPECT_TRUE(inference);
  for (int list = 0; list < 2; list++) {
    EXPECT_EQ(nb.current().motion(list).m_acRefIdx, (std::array<int8_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(nb.current().motion(list).m_aMv[15], MotionVector());
  }
}

TEST(SpatialDirect, SmallestPositiveReferenceAndUnusedList) {
  DirectFixture fixture({.sliceType = SliceType::B});
  // A has list-0 reference 2; B was never coded; C is intra.
  MacroblockData& a = fixture.picture.at(1, 0).current();
  setMotion(a, 0, {8, 4}, 2);
  a.motion(1).setRefIdxAll(-1);
  MacroblockData& c = fixture.picture.at(0, 2).current();
  c.m_iMbMode = kMbIntraNxN;
  c.motion(0).setRefIdxAll(-1);
  c.motion(1).setRefIdxAll(-1);
  MacroblockNeighbourhood& nb = fixture.current();
  bool inference = false;
  nb.predictDirect(0, inference, false, &fixture.list0, &fixture.list1);
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx[0], 2);
  EXPECT_EQ(nb.current().motion(0).m_aMv[5], MotionVector(8, 4));
  // No neighbour uses list 1: the block does not either, and says so with -1 rather than "no motion".
  EXPECT_EQ(nb.current().motion(1).m_acRefIdx[0], -1);
  EXPECT_EQ(nb.current().motion(1).m_aMv[5], MotionVector());
}

TEST(SpatialDirect, StillColocatedBlocksZeroReferenceOne) {
  struct Case {
    MotionVector colocatedMv;
    bool inference;
    MotionVector expected;
  };
  const Case cases[] = {
      {{1, -1}, true, {}},
      {{2, 0}, true, {8, 8}},
      {{-1, 1}, false, {}},
      {{0, -2}, false, {8, 8}},
  };
  for (const Case& c : cases) {
    DirectFixture fixture({.sliceType = SliceType::B, .direct8x8Inference = c.inference});
    setMotion(fixture.picture.at(1, 0).current(), 0, {8, 8}, 1);
    fixture.picture.record(1, 0).motion(1).setRefIdxAll(-1);
    setMotion(fixture.colocatedMb(), 0, c.colocatedMv, 1);
    MacroblockNeighbourhood& nb = fixture.current();
    bool inference = false;
    nb.predictDirect(10, inference, false, &fixture.list0, &fixture.list1);
    EXPECT_EQ(nb.current().motion(0).m_aMv[15], c.expected) << c.colocatedMv.x << ", " << c.colocatedMv.y;
    EXPECT_EQ(nb.current().motion(0).m_aMv[10], c.expected);
  }
}

// The macroblock-wide reference indices and predictions are derived once for the four 8x8 blocks: each block must
// come out as a derivation on a freshly prepared macroblock gives it, co-located zero test per block included.
TEST(SpatialDirect, BlocksOfOneMacroblockMatchFreshDerivations) {
  for (const bool inference : {true, false}) {
    DirectFixture fixture({.sliceType = SliceType::B, .direct8x8Inference = inference});
    // A (left) predicts list 0, B (above) list 1; the co-located picture is still in blocks 0 and 10 only.
    setMotion(fixture.picture.at(1, 0).current(), 0, {8, 8}, 1);
    fixture.picture.record(1, 0).motion(1).setRefIdxAll(-1);
    setMotion(fixture.picture.at(0, 1).current(), 1, {-4, 6}, 1);
    fixture.picture.record(0, 1).motion(0).setRefIdxAll(-1);
    MbMotionRecord& colocated = fixture.colocatedMb().motion(0);
    colocated.setRefIdxAll(1);
    for (int b = 0; b < 16; b++) {
      const bool still = kBlock8x8Of[b] == 0 || kBlock8x8Of[b] == 3;
      colocated.m_aMv[b] = still ? MotionVector(1, 0) : MotionVector(5, 5);
    }

    bool flag = false;
    std::array<std::array<MacroblockNeighbourhood::MvWithRef, 3>, 4> scratch{};
    MacroblockNeighbourhood& once = fixture.current();
    for (int i = 0; i < 4; i++) {
      once.predictDirect(kFirstBlockOf8x8[i], flag, false, &fixture.list0, &fixture.list1);
      scratch[i] = once.getScratch();
    }
    const std::array<MbMotionRecord, 2> derived = {fixture.picture.record(1, 1).motion(0),
                                                   fixture.picture.record(1, 1).motion(1)};
    EXPECT_EQ(derived[0].m_aMv[0], MotionVector()) << inference;
    EXPECT_EQ(derived[0].m_aMv[2], MotionVector(8, 8));
    EXPECT_EQ(derived[1].m_aMv[8], MotionVector(-4, 6));
    EXPECT_EQ(derived[1].m_aMv[15], MotionVector());

    for (int i = 0; i < 4; i++) {
      MacroblockNeighbourhood& fresh = fixture.current();
      fresh.predictDirect(kFirstBlockOf8x8[i], flag, false, &fixture.list0, &fixture.list1);
      for (int n = 0; n < 3; n++) {
        EXPECT_EQ(fresh.getScratch()[n].mv, scratch[i][n].mv) << inference << " block " << i;
        EXPECT_EQ(fresh.getScratch()[n].refIdx, scratch[i][n].refIdx);
      }
    }
    for (int list = 0; list < 2; list++) {
      const MbMotionRecord& motion = fixture.picture.record(1, 1).motion(list);
      EXPECT_EQ(motion.m_aMv, derived[list].m_aMv) << inference << " list " << list;
      EXPECT_EQ(motion.m_acRefIdx, derived[list].m_acRefIdx);
      EXPECT_EQ(motion.m_aRefPic, derived[list].m_aRefPic);
    }
  }
}

// Without lists passed in (as every macroblock path calls it), colZeroFlag needs list 1's first picture to be a
// short-term reference. A layer picture's slice carries no reference views: its references are all short-term, so
// the still co-located block still zeroes the vector (else the encoder predicts what decoders do not).
TEST(SpatialDirect, StillColocatedBlockWithoutListsFollowsListOnesMarking) {
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(16, 16, 0, 0, 0), StatusCode::Ok);
  DpbEntry entry(layout, layout, false);
  DpbPicture& view = entry.getPicture(PictureStructure::Frame);
  ASSERT_EQ(view.attach(nullptr, &entry), StatusCode::Ok);
  enum class ListOne { NoViews, ShortTerm, Unmarked };
  const struct {
    ListOne listOne;
    MotionVector expected;
  } cases[] = {{ListOne::NoViews, {}}, {ListOne::ShortTerm, {}}, {ListOne::Unmarked, {8, 8}}};
  for (const auto& c : cases) {
    DirectFixture fixture({.sliceType = SliceType::B});
    if (c.listOne != ListOne::NoViews) {
      ReferencePictureList& l1 = fixture.picture.header->getRefList(PictureStructure::Frame, 1);
      l1.m_iLength = 1;
      l1[1] = ReferencePictureEntry::of(&view);
      if (c.listOne == ListOne::ShortTerm) {
        entry.markShortTerm(PictureStructure::Frame);
      } else {
        entry.unmarkReference(PictureStructure::Frame);
      }
    }
    setMotion(fixture.picture.at(1, 0).current(), 0, {8, 8}, 1);
    fixture.picture.record(1, 0).motion(1).setRefIdxAll(-1);
    setMotion(fixture.colocatedMb(), 0, {0, 1}, 1);
    MacroblockNeighbourhood& nb = fixture.current();
    bool inference = false;
    nb.predictDirect(0, inference, false, nullptr, nullptr);
    EXPECT_EQ(nb.current().motion(0).m_aMv[0], c.expected) << static_cast<int>(c.listOne);
  }
}

TEST(TemporalDirect, IntraColocatedBlockGivesZeroMotion) {
  DirectFixture fixture({.sliceType = SliceType::B, .directSpatial = false});
  MacroblockData& col = fixture.colocatedMb();
  col.m_iMbMode = kMbIntraNxN;
  col.motion(0).setRefIdxAll(-1);
  col.motion(1).setRefIdxAll(-1);
  col.motion(0).setAll({40, 40});
  MacroblockNeighbourhood& nb = fixture.current();
  bool inference = false;
  EXPECT_TRUE(nb.predictDirect(8, inference, false, nullptr, nullptr));
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx[2], 1);
  EXPECT_EQ(nb.current().motion(1).m_acRefIdx[2], 1);
  EXPECT_EQ(nb.current().motion(0).m_aMv[12], MotionVector());
  EXPECT_EQ(nb.current().motion(1).m_aMv[12], MotionVector());
}

/// Decoded-picture-buffer entries whose frame views serve as references, and a B slice whose lists hold them.
struct TemporalFixture : DirectFixture {
  TemporalFixture() : DirectFixture({.sliceType = SliceType::B, .directSpatial = false}) {
    EXPECT_EQ(layout.init(16, 16, 0, 0, 0), StatusCode::Ok);
    for (int i = 0; i < 3; i++) {
      entries[i] = std::make_unique<DpbEntry>(layout, layout, false);
      DpbPicture& view = entries[i]->getPicture(PictureStructure::Frame);
      EXPECT_EQ(view.attach(nullptr, entries[i].get()), StatusCode::Ok);
      view.setPoc(pocs[i]);
    }
    picture.header->m_iTopFieldPoc = picture.header->m_iBottomFieldPoc = 4;
    ReferencePictureList& l0 = picture.header->getRefList(PictureStructure::Frame, 0);
    ReferencePictureList& l1 = picture.header->getRefList(PictureStructure::Frame, 1);
    l0.m_iLength = 2;
    l0[1] = ReferencePictureEntry::of(&entries[0]->getPicture(PictureStructure::Frame));
    l0[2] = ReferencePictureEntry::of(&entries[1]->getPicture(PictureStructure::Frame));
    l1.m_iLength = 1;
    l1[1] = ReferencePictureEntry::of(&entries[2]->getPicture(PictureStructure::Frame));
  }

  /// The co-located block refers to entry `index`.
  void colocatedRefersTo(int index, MotionVector mv) {
    setMotion(colocatedMb(), 0, mv, 1);
    colocatedMb().motion(0).setRefPicAll(
        ReferencePictureEntry::of(&entries[index]->getPicture(PictureStructure::Frame)));
  }

  YuvBufferLayout layout;
  std::array<std::unique_ptr<DpbEntry>, 3> entries;
  std::array<int, 3> pocs = {0, 2, 8};
};

TEST(TemporalDirect, ScalesTheColocatedVectorByDistance) {
  TemporalFixture fixture;
  fixture.colocatedRefersTo(1, {-12, 8});  // POC 2; current 4, list 1 at 8: DSF = 4 * 2731 / 64 ... = 85
  MacroblockNeighbourhood& nb = fixture.current();
  bool inference = false;
  EXPECT_TRUE(nb.predictDirect(0, inference, false, nullptr, nullptr));
  const int scale = SliceHeader::computeDistScaleFactor(4, 2, 8);
  const MotionVector mvL0 = MotionVector(-12, 8).scaled(scale);
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx[0], 2);
  EXPECT_EQ(nb.current().motion(0).m_aMv[5], mvL0);
  EXPECT_EQ(nb.current().motion(1).m_aMv[5], mvL0 - MotionVector(-12, 8));
  EXPECT_EQ(nb.current().motion(0).m_aRefPic[0], fixture.picture.header->getRefList(PictureStructure::Frame, 0)[2]);
}

TEST(TemporalDirect, EqualPocsUseTheVectorUnscaled) {
  TemporalFixture fixture;
  fixture.entries[2]->getPicture(PictureStructure::Frame).setPoc(0);  // list 1 and list 0 at POC 0
  fixture.colocatedRefersTo(0, {7, -3});
  MacroblockNeighbourhood& nb = fixture.current();
  bool inference = false;
  nb.predictDirect(2, inference, false, nullptr, nullptr);
  EXPECT_EQ(nb.current().motion(0).m_aMv[3], MotionVector(7, -3));
  EXPECT_EQ(nb.current().motion(1).m_aMv[3], MotionVector());
  // With direct_8x8_inference the four blocks carry one vector.
  EXPECT_EQ(nb.current().motion(0).m_aMv[2], nb.current().motion(0).m_aMv[7]);
}

TEST(TemporalDirect, MissingReferenceFailsWithoutFallback) {
  TemporalFixture fixture;
  fixture.colocatedRefersTo(2, {4, 4});  // the list-1 picture, not in list 0
  MacroblockNeighbourhood& nb = fixture.current();
  nb.current().motion(0).setRefIdxAll(3);
  bool inference = false;
  EXPECT_FALSE(nb.predictDirect(0, inference, false, nullptr, nullptr));
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx[0], 3);  // untouched
  EXPECT_EQ(nb.deriveDirectMotion(0), StatusCode::NotAvailable);
  EXPECT_TRUE(nb.predictDirect(0, inference, true, nullptr, nullptr));
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx[0], 1);

  // A reference that lost its marking since the co-located picture was coded is stale.
  fixture.colocatedRefersTo(1, {4, 4});
  fixture.entries[1]->getPicture(PictureStructure::Frame).advanceGeneration();
  EXPECT_EQ(fixture.current().deriveDirectMotion(0), StatusCode::NotAvailable);
}

TEST(TemporalDirect, ALayerPicturesColocatedReferenceIsFoundByItsPoc) {
  // Layer pictures keep frame lists and records without reference entries: the co-located block's index 2 names,
  // by the co-located picture's lists, POC 0, which is entry 2 of the current list 0 (POC 2, POC 0).
  DirectFixture fixture({.sliceType = SliceType::B, .directSpatial = false});
  fixture.picture.header->m_iTopFieldPoc = fixture.picture.header->m_iBottomFieldPoc = 4;
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(16, 16, 0, 0, 0), StatusCode::Ok);
  std::array<std::unique_ptr<Frame>, 3> frames;
  const std::array<int, 3> pocs = {2, 0, 8};
  for (std::size_t i = 0; i < frames.size(); i++) {
    frames[i] = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    ASSERT_EQ(frames[i]->init(), StatusCode::Ok);
    frames[i]->setPoc(pocs[i]);
  }
  ASSERT_EQ(fixture.list0.push(frames[0].get()), StatusCode::Ok);
  ASSERT_EQ(fixture.list0.push(frames[1].get()), StatusCode::Ok);
  ASSERT_EQ(fixture.list1.push(frames[2].get()), StatusCode::Ok);
  setMotion(fixture.colocatedMb(), 0, {-12, 8}, 2);
  MacroblockNeighbourhood::ColocatedReferencePocs colocatedPocs{};
  for (auto& list : colocatedPocs) {
    list.fill(-1);
  }
  colocatedPocs[0][1] = 4;
  colocatedPocs[0][2] = 0;

  const MotionVector mvL0 = MotionVector(-12, 8).scaled(SliceHeader::computeDistScaleFactor(4, 0, 8));
  MacroblockNeighbourhood& nb = fixture.current();
  bool inference = false;
  nb.predictDirectWithLists(0, inference, true, &fixture.list0, &fixture.list1, &colocatedPocs);
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx[0], 2);
  EXPECT_EQ(nb.current().motion(0).m_aMv[0], mvL0);
  EXPECT_EQ(nb.current().motion(1).m_aMv[0], mvL0 - MotionVector(-12, 8));

  // A picture that list 0 does not hold, or no lists to map by, leave the first list-0 picture.
  colocatedPocs[0][2] = 6;
  nb.predictDirectWithLists(0, inference, true, &fixture.list0, &fixture.list1, &colocatedPocs);
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx[0], 1);
  colocatedPocs[0][2] = 0;
  nb.predictDirectWithLists(0, inference, true, &fixture.list0, &fixture.list1, nullptr);
  EXPECT_EQ(nb.current().motion(0).m_acRefIdx[0], 1);
}

}  // namespace
}  // namespace h264

namespace h264 {
namespace {

/// Temporal direct between a frame and a field picture: the co-located vectors change units and rows.
struct MixedStructureFixture {
  MixedStructureFixture(PictureStructure current, PictureStructure colocatedStructure)
      : picture({.height = 4, .sliceType = SliceType::B, .structure = current, .directSpatial = false}),
        colocated({.height = 4, .sliceType = SliceType::P, .structure = colocatedStructure}) {
    EXPECT_EQ(picture.start(), StatusCode::Ok);
    EXPECT_EQ(colocated.start(), StatusCode::Ok);
    EXPECT_EQ(layout.init(16, 16, 0, 0, 0), StatusCode::Ok);
    for (int i = 0; i < 2; i++) {
      entries[i] = std::make_unique<DpbEntry>(layout, layout, false);
      for (const PictureStructure structure : kStructures) {
        EXPECT_EQ(entries[i]->getPicture(structure).attach(nullptr, entries[i].get()), StatusCode::Ok);
        entries[i]->getPicture(structure).setPoc(0);  // equal POCs: the co-located vector is taken unscaled
      }
    }
    ReferencePictureList& l0 = picture.header->getRefList(current, 0);
    ReferencePictureList& l1 = picture.header->getRefList(current, 1);
    l0.m_iLength = 1;
    l0[1] = ReferencePictureEntry::of(&entries[0]->getPicture(current));
    l1.m_iLength = 1;
    l1[1] = ReferencePictureEntry::of(&entries[1]->getPicture(current));
  }

  /// Every block of the co-located record at `index` gets vector (blk, 4 * blk + 2) and entry 0's view of
  /// `colocatedStructure` as reference 1.
  void fillColocated(uint32_t index, PictureStructure colocatedStructure) {
    MacroblockData& mb = colocated.data.getMbAt(index);
    mb.m_iMbMode = kMb16x16;
    mb.motion(0).setRefIdxAll(1);
    mb.motion(0).setRefPicAll(ReferencePictureEntry::of(&entries[0]->getPicture(colocatedStructure)));
    for (int blk = 0; blk < 16; blk++) {
      mb.motion(0).setMv({blk, 4 * blk + 2}, blk);
    }
  }

  PictureFixture picture;
  PictureFixture colocated;
  YuvBufferLayout layout;
  std::array<std::unique_ptr<DpbEntry>, 2> entries;
};

TEST(TemporalDirect, FrameMacroblockFromAFieldColocatedPicture) {
  MixedStructureFixture fixture(PictureStructure::Frame, PictureStructure::TopField);
  // Frame macroblock (1, 1) is the bottom of its rows pair; the bottom field (record 4) is read unless the top field
  // is closer, and its blocks rows 2 and 3 hold the macroblock's vectors, doubled vertically.
  fixture.fillColocated(4, PictureStructure::BottomField);
  MacroblockNeighbourhood* nb = nullptr;
  ASSERT_EQ(fixture.picture.data.prepareMacroblockWithColocated(nb, &fixture.colocated.data, 1, 1), StatusCode::Ok);
  const int corners[4][2] = {{0, 8}, {2, 11}, {8, 12}, {10, 15}};  // 8x8 block, co-located 4x4 block
  for (const auto& [blk, colBlk] : corners) {
    ASSERT_EQ(nb->deriveDirectMotion(blk), StatusCode::Ok) << blk;
    EXPECT_EQ(nb->current().motion(0).m_aMv[blk], MotionVector(colBlk, 2 * (4 * colBlk + 2))) << blk;
    EXPECT_EQ(nb->current().motion(0).getRefIdx(blk), 1);
  }
}

TEST(TemporalDirect, FieldMacroblockFromAFrameColocatedPicture) {
  MixedStructureFixture fixture(PictureStructure::TopField, PictureStructure::Frame);
  // Top-field macroblock (1, 1) lies over frame rows 2 and 3 (records 7 and 10); the upper blocks come from the first,
  // the lower from the second, each from its rows 0 and 2, halved vertically.
  fixture.fillColocated(7, PictureStructure::Frame);
  fixture.fillColocated(10, PictureStructure::Frame);
  fixture.colocated.data.getMbAt(10).motion(0).setAll({-9, -9});
  MacroblockNeighbourhood* nb = nullptr;
  ASSERT_EQ(fixture.picture.data.prepareMacroblockWithColocated(nb, &fixture.colocated.data, 1, 1), StatusCode::Ok);
  ASSERT_EQ(&nb->current(), &fixture.picture.data.getMbAt(7));
  ASSERT_EQ(nb->deriveDirectMotion(2), StatusCode::Ok);
  EXPECT_EQ(nb->current().motion(0).m_aMv[2], MotionVector(3, 7));  // block 3: (3, 14) halved
  ASSERT_EQ(nb->deriveDirectMotion(8), StatusCode::Ok);
  EXPECT_EQ(nb->current().motion(0).m_aMv[8], MotionVector(-9, -4));
  // The list-0 index is that of the co-located reference's field of the current parity.
  EXPECT_EQ(nb->current().motion(0).m_aRefPic[2].m_pFrame, &fixture.entries[0]->getPicture(PictureStructure::TopField));
}

}  // namespace
}  // namespace h264

namespace h264 {
namespace {

TEST(ColocatedPicture, TakenFromTheFirstListOnePictureAndItsParity) {
  MixedStructureFixture fixture(PictureStructure::TopField, PictureStructure::BottomField);
  // The co-located picture is entry 1, coded as two fields, the bottom one in list 1: a top-field macroblock reads
  // the bottom field's rows.
  PictureMacroblockData& colocated = fixture.entries[1]->getPictureMbData();
  ASSERT_EQ(colocated.init(fixture.colocated.sps), StatusCode::Ok);
  ASSERT_EQ(colocated.prepareSlice(*fixture.colocated.header, MbAccessMode::Parse), StatusCode::Ok);
  ReferencePictureList& l1 = fixture.picture.header->getRefList(PictureStructure::TopField, 1);
  l1[1] = ReferencePictureEntry::of(&fixture.entries[1]->getPicture(PictureStructure::BottomField));
  fixture.entries[1]->getPicture(PictureStructure::TopField).setPoc(2);
  fixture.entries[1]->getPicture(PictureStructure::BottomField).setPoc(3);
  fixture.picture.header->m_iTopFieldPoc = 4;
  ASSERT_EQ(fixture.picture.data.prepareSlice(*fixture.picture.header, MbAccessMode::Parse, true), StatusCode::Ok);
  EXPECT_EQ(fixture.picture.data.getColocated(), &colocated);
  MacroblockNeighbourhood* nb = nullptr;
  ASSERT_EQ(fixture.picture.data.prepareMacroblock(nb, 1, 2), StatusCode::Ok);
  EXPECT_EQ(&nb->getColocatedMb(), &colocated.getMbAt(3 * 3 + 2));  // bottom field row 1 is frame row 3

  // Without list-1 use there is no co-located picture: the unavailable record stands in.
  ASSERT_EQ(fixture.picture.data.prepareSlice(*fixture.picture.header, MbAccessMode::Reconstruct), StatusCode::Ok);
  ASSERT_EQ(fixture.picture.data.prepareMacroblock(nb, 1, 2), StatusCode::Ok);
  EXPECT_EQ(&nb->getColocatedMb(), &fixture.picture.data.getUnavailableMb());
}

}  // namespace
}  // namespace h264
