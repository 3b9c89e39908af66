#include "common/macroblock/deblocking/boundary_strength.h"

#include <array>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "common/macroblock/deblocking/layer_boundary_strength.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/picture/reference_frame_array.h"

namespace h264 {
namespace {

/// A macroblock record with sub-records of its own.
struct Record {
  MacroblockData data;
  MbCoefficientRecord coefficients;
  std::array<MbMvArray, 2> differences;
  std::array<MbMotionRecord, 2> motion;
  std::array<MbMotionRecord, 2> alternative;

  Record() {
    data.bindSubRecords(&coefficients, &differences[0], &differences[1], &motion[0], &motion[1], &alternative[0],
                        &alternative[1]);
    data.m_iSliceId = 1;
    data.m_iMbMode = kMb16x16;
    motion[0].setRefIdxAll(1);
    motion[1].setRefIdxAll(-1);
  }
  Record(const Record&) = delete;
};

// Stand-ins for reference pictures: only their addresses are compared.
std::array<char, 2> g_pictures;
DpbPicture* picture(int n) {
  return reinterpret_cast<DpbPicture*>(&g_pictures[n]);
}

void setMotion(Record& record, int list, int refIdx, DpbPicture* reference, MotionVector mv) {
  record.motion[list].setRefIdxAll(refIdx);
  record.motion[list].setRefPicAll({reference, 0});
  record.motion[list].setAll(mv);
}

/// The current macroblock with the neighbours that deblocking reads; every other neighbour is unavailable.
struct Fixture {
  Record current, left, above, aboveLeft, above2, belowLeft, unavailable;
  MbSliceContext slice;
  int mbX = 1;
  int mbY = 1;
  bool top = true;

  Fixture() {
    unavailable.data.m_iSliceId = -1;
    unavailable.motion[0].setRefIdxAll(0);
    unavailable.motion[1].setRefIdxAll(0);
    for (Record* record : {&current, &left, &above, &aboveLeft, &above2, &belowLeft}) {
      setMotion(*record, 0, 1, picture(0), {});
    }
  }

  MbBoundaryStrengths derive(StrengthRules rules = {}) {
    MbBoundaryStrengths strengths;
    deriveDecoderStrengths(neighbourhood(), rules, strengths);
    return strengths;
  }
  MbBoundaryStrengths deriveLayer(const LayerStrengthRules& rules) {
    MbBoundaryStrengths strengths;
    const MacroblockNeighbourhood view = neighbourhood();
    deriveLayerStrengths(view, view, rules, strengths);
    return strengths;
  }

  MacroblockNeighbourhood neighbourhood() {
    MacroblockNeighbourhood::Records records;
    records.current = records.pair = &current.data;
    records.left = &left.data;
    records.above = &above.data;
    records.aboveLeft = &aboveLeft.data;
    records.above2 = &above2.data;
    records.belowLeft = &belowLeft.data;
    records.aboveRight = records.aboveLeft2 = records.aboveRight2 = records.unavailable = &unavailable.data;
    records.slice = &slice;
    records.mbX = mbX;
    records.mbY = mbY;
    records.top = top;
    return MacroblockNeighbourhood(records);
  }
};

std::array<uint8_t, 4> leftEdge(const MbBoundaryStrengths& s) {
  return {s.vertical(0, 0), s.vertical(0, 1), s.vertical(0, 2), s.vertical(0, 3)};
}
std::array<uint8_t, 4> topEdge(const MbBoundaryStrengths& s) {
  return {s.horizontal(0, 0), s.horizontal(0, 1), s.horizontal(0, 2), s.horizontal(0, 3)};
}

TEST(BoundaryStrength, SameMotionWithoutCoefficientsIsZeroEverywhere) {
  Fixture f;
  const MbBoundaryStrengths s = f.derive();
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(s.m_aucBS[i], 0) << "entry " << i;
  }
}

TEST(BoundaryStrength, IntraEdgesByPictureStructure) {
  struct Row {
    PictureStructure structure;
    uint8_t left, top, inner;
  };
  for (const Row& row : {Row{PictureStructure::Frame, 4, 4, 3}, Row{PictureStructure::TopField, 4, 3, 3}}) {
    Fixture f;
    f.slice.pictureStructure = row.structure;
    f.current.data.m_iMbMode = kMbIntra16x16;
    const MbBoundaryStrengths s = f.derive();
    EXPECT_EQ(s.vertical(0, 2), row.left) << structureName(row.structure);
    EXPECT_EQ(s.horizontal(0, 1), row.top) << structureName(row.structure);
    EXPECT_EQ(s.vertical(2, 3), row.inner) << structureName(row.structure);
    EXPECT_EQ(s.horizontal(3, 0), row.inner) << structureName(row.structure);
  }
}

TEST(BoundaryStrength, CoefficientsGiveTwoOnBothSidesOfTheirBlock) {
  Fixture f;
  f.left.data.m_uiCbp = 1u << 7;  // block 7 borders block 4, row group 1
  f.current.data.m_uiCbp = 1u << 5;
  const MbBoundaryStrengths s = f.derive();
  EXPECT_EQ(leftEdge(s), (std::array<uint8_t, 4>{0, 2, 0, 0}));
  EXPECT_EQ(s.vertical(1, 1), 2);
  EXPECT_EQ(s.vertical(2, 1), 2);
  EXPECT_EQ(s.vertical(1, 0), 0);
  EXPECT_EQ(s.horizontal(1, 1), 2);
  EXPECT_EQ(s.horizontal(2, 1), 2);
  EXPECT_EQ(s.horizontal(3, 1), 0);
}

TEST(BoundaryStrength, EightByEightTransformCountsWholeBlocksAndDropsOddEdges) {
  Fixture f;
  f.current.data.m_bTransform8x8 = 1;
  f.current.data.m_uiCbp = 1u << 0;  // one 4x4 bit stands for its whole 8x8 block
  const MbBoundaryStrengths s = f.derive();
  EXPECT_EQ(s.vertical(2, 1), 2);
  EXPECT_EQ(s.horizontal(2, 1), 2);
  EXPECT_EQ(s.vertical(1, 0), 0);
  EXPECT_EQ(s.horizontal(3, 0), 0);
}

TEST(BoundaryStrength, VerticalMotionThresholdIsHalvedForFields) {
  for (PictureStructure structure : {PictureStructure::Frame, PictureStructure::BottomField}) {
    Fixture f;
    f.slice.pictureStructure = structure;
    f.left.motion[0].setAll({0, 3});
    const MbBoundaryStrengths s = f.derive();
    EXPECT_EQ(s.vertical(0, 0), structure == PictureStructure::Frame ? 0 : 1) << structureName(structure);
  }
}

TEST(BoundaryStrength, SliceBoundariesAndTheControlWord) {
  {
    Fixture f;
    f.left.data.m_iSliceId = 2;
    f.left.motion[0].setAll({8, 0});
    EXPECT_EQ(f.derive({.disableDeblockingFilterIdc = 0}).vertical(0, 0), 1);
    EXPECT_EQ(f.derive({.disableDeblockingFilterIdc = 2}).vertical(0, 0), 0);
  }
  {
    Fixture f;
    f.left.data.m_iMbMode = kMbIntraNxN;
    EXPECT_EQ(f.derive().vertical(0, 0), 4);
    EXPECT_EQ(f.derive({.intraOnly = true}).vertical(0, 0), 0);
  }
  {
    Fixture f;
    f.mbY = 0;
    f.above.data.m_iMbMode = kMbIntraNxN;
    EXPECT_EQ(topEdge(f.derive()), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  }
}

TEST(BoundaryStrength, MotionComparison) {
  Record p, q;
  setMotion(p, 0, 1, picture(0), {4, 0});
  setMotion(q, 0, 1, picture(0), {0, 0});
  EXPECT_TRUE(motionDiffers(p.data, 0, q.data, 0, 4)) << "4 quarter samples apart";
  q.motion[0].setAll({1, 0});
  EXPECT_FALSE(motionDiffers(p.data, 0, q.data, 0, 4));
  // The same picture through the other list is the same reference.
  setMotion(q, 0, -1, nullptr, {});
  setMotion(q, 1, 1, picture(0), {4, 0});
  EXPECT_FALSE(motionDiffers(p.data, 0, q.data, 0, 4));
  setMotion(q, 1, 1, picture(1), {4, 0});
  EXPECT_TRUE(motionDiffers(p.data, 0, q.data, 0, 4)) << "another picture";
  // Bi-prediction from two pictures pairs the vectors by picture.
  setMotion(p, 1, 1, picture(1), {20, 0});
  setMotion(q, 0, 1, picture(1), {20, 0});
  setMotion(q, 1, 1, picture(0), {4, 0});
  EXPECT_FALSE(motionDiffers(p.data, 0, q.data, 0, 4));
  EXPECT_FALSE(motionDiffers(q.data, 0, p.data, 0, 4));
  // One picture twice on both sides: either pairing may match.
  setMotion(p, 0, 1, picture(0), {0, 0});
  setMotion(p, 1, 1, picture(0), {16, 0});
  setMotion(q, 0, 1, picture(0), {16, 0});
  setMotion(q, 1, 1, picture(0), {0, 0});
  EXPECT_FALSE(motionDiffers(p.data, 0, q.data, 0, 4));
  q.motion[1].setAll({0, 8});
  EXPECT_TRUE(motionDiffers(p.data, 0, q.data, 0, 4));
  // Another number of vectors.
  setMotion(q, 1, -1, nullptr, {});
  EXPECT_TRUE(motionDiffers(p.data, 0, q.data, 0, 4));
}

/// Inter motion at random, drawn so that the rules' shortcuts meet both their cases: each 8x8 block takes one of two
/// pictures or none per list, and half of the 8x8 blocks repeat one vector pair; the vector components lie about the
/// thresholds of 4 (and of 2 for a field).
void randomMotion(Record& record, std::mt19937& random) {
  static constexpr int kComponents[] = {0, 1, 2, 3, 4, 5, 8, -1, -3, -4};
  const auto component = [&random] { return kComponents[random() % std::size(kComponents)]; };
  record.data.m_iMbMode = kMb8x8;  // no partition that would promise one motion throughout
  record.data.m_usBlockDirections = random() % 2 ? 0x1111 : 0x3333;
  for (int list = 0; list < 2; ++list) {
    MbMotionRecord& motion = record.motion[list];
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      const int refIdx = static_cast<int>(random() % 3) - (list == 1 ? 1 : 0);  // list 1 unused more often
      motion.m_acRefIdx[blk8x8] = static_cast<int8_t>(refIdx > 0 ? refIdx : -1);
      motion.m_aRefPic[blk8x8] = refIdx > 0 ? ReferencePictureEntry{picture(refIdx - 1), 0} : ReferencePictureEntry{};
      const bool uniform = random() % 2 != 0;
      const MotionVector shared(component(), component());
      for (const int offset : {0, 1, 4, 5}) {
        motion.m_aMv[kFirstBlockOf8x8[blk8x8] + offset] = uniform ? shared : MotionVector(component(), component());
      }
    }
  }
  record.data.m_uiCbp = static_cast<uint32_t>(random() & random() & random()) & 0xFFFF;
  record.data.m_bTransform8x8 = random() % 4 == 0;
}

/// The edge bits that the filter reads a word at a time, and the 8x8 transform's coded blocks, against their
/// definitions on random strengths and CBPs.
TEST(BoundaryStrength, EdgeBitsAndCodedBlocksFollowTheirDefinitions) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 2000; ++trial) {
    MbBoundaryStrengths s;
    for (uint8_t& strength : s.m_aucBS) {
      strength = random() % 3 == 0 ? static_cast<uint8_t>(random() % 5) : 0;
    }
    const uint32_t edges = s.filteredEdges();
    for (int edge = 0; edge < 4; ++edge) {
      ASSERT_EQ((edges >> edge) & 1, s.verticalEdgeIsOff(edge) ? 0u : 1u) << "trial " << trial;
      ASSERT_EQ((edges >> (4 + edge)) & 1, s.horizontalEdgeIsOff(edge) ? 0u : 1u) << "trial " << trial;
    }
    Record record;
    record.data.m_uiCbp = static_cast<uint32_t>(random() & random());
    record.data.m_bTransform8x8 = trial % 2 != 0;
    uint32_t expected = record.data.m_uiCbp & 0xFFFF;
    for (const uint32_t quadrant : kQuadrantMask) {
      expected |= record.data.m_bTransform8x8 && (expected & quadrant) ? quadrant : 0;
    }
    ASSERT_EQ(codedBlockMap(record.data), expected) << "cbp " << record.data.m_uiCbp;
  }
}

/// One motion per partition of `mode` (16x16, 16x8 or 8x16, or a skip taken as 16x16), that of the partition's first
/// 4x4 block, in both lists; the record takes the mode.
void spreadPartitionMotion(Record& record, int mode) {
  const auto source = [mode](int blk) {
    return mode == kMb16x8 ? (blk < 8 ? 0 : 8) : mode == kMb8x16 ? ((blk & 3) < 2 ? 0 : 2) : 0;
  };
  for (MbMotionRecord& motion : record.motion) {
    for (int blk = 0; blk < 16; ++blk) {
      motion.m_aMv[blk] = motion.m_aMv[source(blk)];
      motion.m_acRefIdx[kBlock8x8Of[blk]] = motion.m_acRefIdx[kBlock8x8Of[source(blk)]];
      motion.m_aRefPic[kBlock8x8Of[blk]] = motion.m_aRefPic[kBlock8x8Of[source(blk)]];
    }
  }
  record.data.m_iMbMode = mode;
}

/// Every segment of random inter macroblocks against the rule of one pair of 4x4 blocks: strength 2 with coefficients
/// on either side, else 1 exactly when the blocks' motion differs, and 0 inside the 8x8 transform's blocks. The
/// strength code answers several segments with one test; the oracle tests each. The layer rules read their pictures
/// from the lists and add residual blocks.
TEST(BoundaryStrength, EverySegmentFollowsTheTestOfItsTwoBlocks) {
  std::array<char, 2> frames{};
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
  for (ReferenceFrameArray* list : {&list0, &list1}) {
    for (char& frame : frames) {
      ASSERT_FALSE(failed(list->push(reinterpret_cast<Frame*>(&frame))));
    }
  }
  const LayerStrengthRules layerRules{.lists = {&list0, &list1}};
  std::mt19937 random(11);
  for (int trial = 0; trial < 2000; ++trial) {
    Fixture f;
    f.slice.sliceType = SliceType::B;
    for (Record* record : {&f.current, &f.left, &f.above}) {
      randomMotion(*record, random);
      record->data.m_uiResidualBlockMap = static_cast<uint32_t>(random() & random() & random()) & 0xFFFF;
    }
    if (trial % 4 < 2) {
      // One motion throughout: the layer rules answer such a macroblock's internal edges without motion tests.
      spreadPartitionMotion(f.current, kMb16x16);
    } else if (trial % 4 == 2) {
      // Partitions on both sides of the macroblock edges, whose segments may then share one motion test; now and
      // then as P_Skip.
      const bool skip = trial % 16 == 2;
      f.slice.sliceType = skip ? SliceType::P : SliceType::B;
      for (Record* record : {&f.current, &f.left, &f.above}) {
        spreadPartitionMotion(*record, skip ? kMbSkip : kMb16x16 + static_cast<int>(random() % 3));
      }
    }
    const bool layer = trial % 2 != 0;
    const MbBoundaryStrengths s = layer ? f.deriveLayer(layerRules) : f.derive();
    const MacroblockData& q = f.current.data;
    for (int edge = 0; edge < 4; ++edge) {
      for (int group = 0; group < 4; ++group) {
        // Vertical edge `edge` at row group `group`, then horizontal edge `edge` at column group `group`.
        for (const bool vertical : {true, false}) {
          const int blockQ = vertical ? 4 * group + edge : 4 * edge + group;
          const MacroblockData& p = edge > 0 ? q : vertical ? f.left.data : f.above.data;
          const int blockP = edge > 0 ? blockQ - (vertical ? 1 : 4) : vertical ? blockQ + 3 : blockQ + 12;
          const auto marked = [layer](const MacroblockData& mb, int blk) {
            return ((codedBlockMap(mb) | (layer ? mb.m_uiResidualBlockMap : 0)) >> blk) & 1;
          };
          const bool singleList = q.m_usBlockDirections == 0x1111 && p.m_usBlockDirections == 0x1111;
          const bool differs = layer ? layerMotionDiffers(q, blockQ, p, blockP, 4, layerRules.lists, singleList)
                                     : motionDiffers(p, blockP, q, blockQ, 4);
          const int expected = edge % 2 != 0 && q.m_bTransform8x8       ? 0
                               : marked(q, blockQ) || marked(p, blockP) ? 2
                                                                        : differs;
          ASSERT_EQ(vertical ? s.vertical(edge, group) : s.horizontal(edge, group), expected)
              << (layer ? "layer" : "decoder") << " trial " << trial << (vertical ? " vertical" : " horizontal")
              << " edge " << edge << " group " << group;
        }
      }
    }
  }
}

TEST(BoundaryStrength, MbaffLeftEdgeBetweenFrameAndFieldPairs) {
  // A frame macroblock at the top of its pair, the left pair field: even lines meet the top field macroblock
  // (left), odd lines the bottom one (belowLeft); rows 0..7 meet block row 0 of either, rows 8..15 block row 1.
  Fixture f;
  f.slice.mbaff = true;
  f.mbY = 2;
  f.left.data.m_bFieldMb = f.belowLeft.data.m_bFieldMb = 1;
  f.belowLeft.data.m_uiCbp = 1u << 7;
  const MbBoundaryStrengths s = f.derive();
  EXPECT_TRUE(s.m_bMixedLeft);
  EXPECT_EQ(leftEdge(s), (std::array<uint8_t, 4>{1, 1, 1, 1})) << "mixed edges are never below 1";
  EXPECT_EQ(s.m_aucBSSecondLeft, (std::array<uint8_t, 4>{1, 1, 2, 2}));

  // A field macroblock at the bottom of its pair, the left pair frame: rows 0..7 meet the top frame macroblock
  // (aboveLeft), each row group spanning two of its block rows.
  Fixture g;
  g.slice.mbaff = true;
  g.mbY = 3;
  g.top = false;
  g.current.data.m_bFieldMb = 1;
  g.aboveLeft.data.m_uiCbp = 1u << 7;
  const MbBoundaryStrengths t = g.derive();
  EXPECT_EQ(leftEdge(t), (std::array<uint8_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(t.m_aucBSSecondLeft, (std::array<uint8_t, 4>{2, 1, 1, 1}));
}

TEST(BoundaryStrength, MbaffFrameMacroblockUnderAFieldPairIsFilteredFieldByField) {
  Fixture f;
  f.slice.mbaff = true;
  f.mbY = 2;
  f.above.data.m_bFieldMb = f.above2.data.m_bFieldMb = 1;  // the pair above: bottom (above) and top (above2)
  f.above2.data.m_iMbMode = kMbIntraNxN;
  const MbBoundaryStrengths s = f.derive();
  EXPECT_TRUE(s.m_bMixedTop);
  EXPECT_EQ(topEdge(s), (std::array<uint8_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(s.m_aucBSSecondTop, (std::array<uint8_t, 4>{3, 3, 3, 3})) << "intra across a mixed edge is 3";

  // The bottom field macroblock of the first pair row has no top edge to filter.
  Fixture g;
  g.slice.mbaff = true;
  g.mbY = 1;
  g.top = false;
  g.current.data.m_bFieldMb = 1;
  g.above2.data.m_iMbMode = kMbIntraNxN;
  EXPECT_EQ(topEdge(g.derive()), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace h264
