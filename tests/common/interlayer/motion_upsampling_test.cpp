/*
 * Checks how motion records of a base picture are turned into records of a layer picture. Most
 * tests build two Picture fixtures, fill base macroblocks, describe the scaling with window() and
 * run upsampleBaseMotion, then read modes, vectors, reference indices and base flags from the
 * layer. The scalability type and the window decide the mapping: a plain copy, a shift, a factor
 * of two or a free ratio. Further tests call the conversion helpers and the window marking
 * directly.
 */
#include "common/interlayer/motion_upsampling.h"

#include <gtest/gtest.h>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

/// The records of one picture of W x H macroblocks.
struct Picture {
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow. The sequence set must be filled in before data.init reads it. The slice is prepared
  // in Parse mode, which the last test relies on when it calls prepareMacroblock.
  Picture(int width, int height, bool direct8x8Inference = true) {
    sps.PicWidthInMbs = static_cast<unsigned>(width);
    sps.FrameHeightInMbs = static_cast<unsigned>(height);
    sps.level_idc = 30;
    sps.direct_8x8_inference_flag = direct8x8Inference;
    EXPECT_EQ(data.init(sps), StatusCode::Ok);
    header = std::make_unique<SliceHeader>(sps, pps);
    EXPECT_EQ(data.prepareSlice(*header, MbAccessMode::Parse), StatusCode::Ok);
  }
  // Records are addressed in raster order: at(3, 1) in a picture four macroblocks wide is record
  // 7.
  MacroblockData& at(int x, int y) { return data.getMbAt(static_cast<uint32_t>(y) * sps.PicWidthInMbs + x); }

  // Both parameter sets are declared before the header and the records, so they are destroyed
  // after them.
  SequenceParameterSet sps;
  PictureParameterSet pps;
  std::unique_ptr<SliceHeader> header;
  PictureMacroblockData data;
};

void setInter16x16(MacroblockData& mb, MotionVector mv, int refIdx) {
  mb.m_iMbMode = kMb16x16;
  mb.m_aiSubMbMode.fill(kSubMb8x8);
  mb.motion(0).setAll(mv);
  mb.motion(0).setRefIdxAll(refIdx);
  mb.motion(1).setRefIdxAll(-1);
  // Four bits for each 8x8 block; the value 1 stands for list 0 alone, in line with the index -1
  // set for list 1.
  mb.m_usBlockDirections = 0x1111;
}

// The global size is derived as position plus output size, so it ends where the window ends. It
// can be smaller than the layer picture: a 336 wide window at x = 8 gives 344, while a layer of 22
// macroblocks is 352 wide.
ResizeParameters window(int inWidth, int inHeight, int posX, int posY, int outWidth, int outHeight, int type) {
  ResizeParameters resize;
  resize.m_iInWidth = inWidth;
  resize.m_iInHeight = inHeight;
  resize.m_iPosX = posX;
  resize.m_iPosY = posY;
  resize.m_iOutWidth = outWidth;
  resize.m_iOutHeight = outHeight;
  resize.m_iGlobWidth = posX + outWidth;
  resize.m_iGlobHeight = posY + outHeight;
  resize.m_iSpatialScalabilityType = type;
  return resize;
}

TEST(MotionUpsampling, SubModeFromVectors) {
  const MotionVector a(1, 0);
  const MotionVector b(2, 0);
  struct Row {
    const char* name;
    MotionVector tl, tr, bl, br;
    int expected;
  };
  const Row rows[] = {
      {"four equal", a, a, a, a, kSubMb8x8},
      {"rows equal, rows differ", a, a, b, b, kSubMb8x4},
      {"columns equal, columns differ", a, b, a, b, kSubMb4x8},
      {"all different", a, b, b, a, kSubMb4x4},
  };
  for (const Row& row : rows) {
    MbMvArray vectors;
    // Blocks are numbered in rows of four, so 0, 1, 4 and 5 are the two by two 4x4 blocks of the
    // first 8x8 block.
    vectors.setMv(row.tl, 0);
    vectors.setMv(row.tr, 1);
    vectors.setMv(row.bl, 4);
    vectors.setMv(row.br, 5);
    EXPECT_EQ(interlayer::subModeFromVectors(vectors, 0, kSubMb8x8), row.expected) << row.name;
  }
}

TEST(MotionUpsampling, WithoutResizeCopiesEveryRecordWithTheLayersSliceNumber) {
  Picture base(2, 1);
  Picture layer(2, 1);
  setInter16x16(base.at(1, 0), MotionVector(5, -3), 2);
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, nullptr), StatusCode::Ok);
  const MacroblockData& copied = layer.at(1, 0);
  EXPECT_EQ(copied.m_iMbMode, kMb16x16);
  EXPECT_EQ(copied.motion(0).getMv(15), MotionVector(5, -3));
  EXPECT_EQ(copied.m_iSliceId, layer.data.getSliceCount());
  EXPECT_TRUE(copied.m_bBaseLayerAvailable);
  // This base record was never given any motion, yet it is flagged: without a resize the whole
  // layer counts as covered.
  EXPECT_TRUE(layer.at(0, 0).m_bBaseLayerAvailable);
}

// The base is read with its own width: a window at (16, 0) over a base of 3 x 2 macroblocks in a layer of 4 x 2.
TEST(MotionUpsampling, SameResolutionShiftsByTheWindowAndReadsTheBaseWithItsWidth) {
  Picture base(3, 2);
  Picture layer(4, 2);
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 3; x++) {
      // The vector encodes the base position, so a wrong address shows up. Layer (2, 1) reads base
      // (1, 1), record 1 * 3 + 1 = 4, and gets 11; with the layer's width of 4 it would read
      // record 5 and get 12.
      setInter16x16(base.at(x, y), MotionVector(10 * y + x, 0), 1);
    }
  }
  // Base (0, 1) lands at layer (1, 1) because the window starts one macroblock to the right. With
  // a valid index in both lists, the expected directions are 3 for each 8x8 block.
  base.at(0, 1).m_iMbMode = kMbSkip;
  base.at(0, 1).motion(1).setRefIdxAll(1);
  layer.at(0, 0).m_iMbMode = kMbIntra16x16;
  const ResizeParameters resize = window(48, 32, 16, 0, 48, 32, 0);
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, &resize), StatusCode::Ok);
  EXPECT_EQ(layer.at(0, 0).m_iMbMode, kMbIntra16x16) << "outside the window: untouched";
  EXPECT_FALSE(layer.at(0, 0).m_bBaseLayerAvailable);
  EXPECT_EQ(layer.at(3, 0).motion(0).getMv(0), MotionVector(2, 0));
  EXPECT_EQ(layer.at(2, 1).motion(0).getMv(0), MotionVector(11, 0));
  // A skipped base macroblock: 8x8 with direct 8x8 inference, directions from both reference indices.
  const MacroblockData& skipped = layer.at(1, 1);
  EXPECT_EQ(skipped.m_iMbMode, kMb8x8);
  EXPECT_EQ(skipped.m_aiSubMbMode[2], kSubMb8x8);
  EXPECT_EQ(skipped.m_usBlockDirections, 0x3333);
  EXPECT_TRUE(skipped.m_bBaseLayerAvailable);
}

TEST(MotionUpsampling, DyadicResamplingDoublesVectorsAndKeepsIntra) {
  Picture base(2, 1);
  Picture layer(4, 2);
  setInter16x16(base.at(0, 0), MotionVector(3, -5), 2);
  // The base uses the 16x16 intra mode, but the layer macroblocks over it are expected to come out
  // as kMbIntraNxN.
  base.at(1, 0).m_iMbMode = kMbIntra16x16;
  base.at(1, 0).motion(0).setRefIdxAll(-1);
  base.at(1, 0).motion(1).setRefIdxAll(-1);
  const ResizeParameters resize = window(32, 16, 0, 0, 64, 32, 1);
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, &resize), StatusCode::Ok);
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 2; x++) {
      const MacroblockData& mb = layer.at(x, y);
      EXPECT_EQ(mb.m_iMbMode, kMb16x16) << x << "," << y;
      EXPECT_EQ(mb.motion(0).getRefIdx(0), 2);
      EXPECT_EQ(mb.motion(0).getMv(9), MotionVector(6, -10));
      EXPECT_EQ(mb.motion(1).getRefIdx(0), -1);
      EXPECT_EQ(mb.m_usBlockDirections, 0x1111);
      EXPECT_TRUE(mb.m_bBaseLayerAvailable);
      EXPECT_EQ(mb.m_ucBaseMbPresent, 1) << "one base macroblock covers it";
    }
  }
  EXPECT_EQ(layer.at(3, 1).m_iMbMode, kMbIntraNxN);
  // Bit 0 stands for the single base macroblock that covers this one.
  EXPECT_EQ(layer.at(3, 1).m_ucBaseMbIntra, 1);
}

// Ratio 2: each layer macroblock lies over one quadrant of the base macroblock, each of its 8x8 blocks over one base
// 4x4 block, so the base quadrant's sub-partition becomes the layer macroblock's partition.
TEST(MotionUpsampling, DyadicResamplingTakesEachQuadrantsSubPartitionAsTheMode) {
  Picture base(1, 1);
  Picture layer(2, 2);
  MacroblockData& mb = base.at(0, 0);
  mb.m_iMbMode = kMb8x8;
  // Each 4x4 block below gets a vector of its own, even inside the 8x8 sub-partition, so the
  // expected modes must follow these declared sub-modes and not a comparison of vectors.
  mb.m_aiSubMbMode = {kSubMb8x8, kSubMb8x4, kSubMb4x8, kSubMb4x4};
  for (int blk = 0; blk < 16; blk++) {
    mb.motion(0).setMv(MotionVector(blk, -3 * blk), blk);
  }
  // Quadrant n carries index n + 1, which scaling must leave unchanged while the vectors are
  // doubled.
  mb.motion(0).m_acRefIdx = {1, 2, 3, 4};
  mb.motion(1).setRefIdxAll(-1);
  mb.m_uiCbp = 0x8421;  // base blocks 0, 5, 10 and 15
  const ResizeParameters resize = window(16, 16, 0, 0, 32, 32, 1);
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, &resize), StatusCode::Ok);
  const int expectedModes[4] = {kMb16x16, kMb16x8, kMb8x16, kMb8x8};
  for (int quadrant = 0; quadrant < 4; quadrant++) {
    const MacroblockData& up = layer.at(quadrant & 1, quadrant >> 1);
    EXPECT_EQ(up.m_iMbMode, expectedModes[quadrant]) << quadrant;
    uint32_t cbp = 0;
    for (int q = 0; q < 4; q++) {
      EXPECT_EQ(up.m_aiSubMbMode[q], kSubMb8x8) << quadrant << "/" << q;
      // Row and column of the base block within the 4x4 grid. For quadrant 3 and q = 2 this is 4 *
      // (2 + 1) + 2 + 0 = 14, so the layer vector is (28, -84).
      const int baseBlock = 4 * (2 * (quadrant >> 1) + (q >> 1)) + 2 * (quadrant & 1) + (q & 1);
      EXPECT_EQ(up.motion(0).m_acRefIdx[q], quadrant + 1);
      EXPECT_EQ(up.motion(1).m_acRefIdx[q], -1);
      for (const int blk : {0, 1, 4, 5}) {
        EXPECT_EQ(up.motion(0).getMv(kFirstBlockOf8x8[q] + blk), MotionVector(2 * baseBlock, -6 * baseBlock))
            << quadrant << "/" << q;
      }
      // One coded base 4x4 block covers a layer 8x8 block and sets its four bits; 0x33 is bits 0,
      // 1, 4 and 5. Quadrants 0 and 3 each get blocks q = 0 and q = 3 this way, while quadrants 1
      // and 2 expect no bits at all.
      cbp |= ((mb.m_uiCbp >> baseBlock) & 1) ? 0x33u << kFirstBlockOf8x8[q] : 0;
    }
    EXPECT_EQ(up.m_uiCbp, cbp) << quadrant;
  }
}

// Ratio 1.5 horizontally: the layer macroblock 1 straddles base macroblocks 0 and 1 (base x 10 .. 20).
TEST(MotionUpsampling, ExtendedResamplingSplitsAcrossBaseMacroblocks) {
  Picture base(2, 1);
  Picture layer(3, 1);
  setInter16x16(base.at(0, 0), MotionVector(4, 0), 1);
  setInter16x16(base.at(1, 0), MotionVector(-8, 4), 1);
  const ResizeParameters resize = window(32, 16, 0, 0, 48, 16, 3);
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, &resize), StatusCode::Ok);
  const MacroblockData& mb = layer.at(1, 0);
  // The halves carry different vectors, split at layer x = 24, hence two 8 wide partitions.
  EXPECT_EQ(mb.m_iMbMode, kMb8x16);
  EXPECT_EQ(mb.m_ucBaseMbPresent, 0x3);
  // Only the horizontal part is scaled, by 48 / 32: 4 becomes 6 in the left half and -8 becomes
  // -12 in the right half.
  EXPECT_EQ(mb.motion(0).getMv(0), MotionVector(6, 0));
  EXPECT_EQ(mb.motion(0).getMv(3), MotionVector(-12, 4)) << "vertical ratio 1";
}

// Half of an 8x8 block over an intra base macroblock takes the partition of its inter half.
TEST(MotionUpsampling, IntraPartsTakeTheirNeighboursMotion) {
  Picture base(2, 1);
  Picture layer(3, 1);
  setInter16x16(base.at(0, 0), MotionVector(4, 0), 1);
  base.at(1, 0).m_iMbMode = kMbIntraNxN;
  base.at(1, 0).motion(0).setRefIdxAll(-1);
  base.at(1, 0).motion(1).setRefIdxAll(-1);
  const ResizeParameters resize = window(32, 16, 0, 0, 48, 16, 3);
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, &resize), StatusCode::Ok);
  const MacroblockData& mb = layer.at(1, 0);
  // The right half lies over the intra macroblock and takes the left half's vector, so all sixteen
  // blocks agree and the mode is 16x16 and not 8x16.
  EXPECT_EQ(mb.m_iMbMode, kMb16x16);
  // The intra origin of the right half stays recorded in bit 1 even though motion was filled in
  // for it.
  EXPECT_EQ(mb.m_ucBaseMbIntra, 0x2);
  for (int blk = 0; blk < 16; blk++) {
    EXPECT_EQ(mb.motion(0).getMv(blk), MotionVector(6, 0)) << blk;
  }
}

TEST(MotionUpsampling, MacroblocksOutsideTheWindowAreCleared) {
  Picture base(2, 1);
  Picture layer(4, 2);
  setInter16x16(base.at(0, 0), MotionVector(1, 1), 1);
  // Old motion and a set flag are planted first, so the checks below show that the record is
  // really reset. The window ends at (48, 24) and this macroblock starts at (48, 16). With type 0
  // an outside record keeps its content instead, as the same-resolution test expects.
  setInter16x16(layer.at(3, 1), MotionVector(9, 9), 3);
  layer.at(3, 1).m_bBaseLayerAvailable = 1;
  const ResizeParameters resize = window(32, 16, 0, 0, 48, 24, 3);
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, &resize), StatusCode::Ok);
  const MacroblockData& outside = layer.at(3, 1);
  EXPECT_EQ(outside.m_iMbMode, kMbSkip);
  EXPECT_EQ(outside.motion(0).getRefIdx(0), 0);
  EXPECT_FALSE(outside.m_bBaseLayerAvailable);
}

TEST(MotionUpsampling, PerPictureWindowsShiftVectorsByTheReferenceWindow) {
  Picture base(2, 1);
  Picture layer(4, 2);
  setInter16x16(base.at(0, 0), MotionVector(0, 0), 1);
  setInter16x16(base.at(1, 0), MotionVector(0, 0), 1);
  ResizeParameters resize = window(32, 16, 0, 0, 64, 32, 3);
  resize.m_iExtendedSpatialScalability = 2;
  // The current picture, 8, has its window at (0, 0), and the reference picture, 4, has its window
  // at (2, 4).
  resize.setPictureParameters(8, 0, 0, 64, 32, -1, 0);
  resize.setPictureParameters(4, 2, 4, 64, 32, -1, 0);
  // Reference index 1 of list 0, the index both base macroblocks use, points to picture 4.
  resize.m_aiReferencePocs[0][1] = 4;
  resize.m_iCurrentPictureIndex = 8;
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, &resize), StatusCode::Ok);
  // The base vector is zero, so this is the window offset alone in quarter samples: 4 * 2 = 8 and
  // 4 * 4 = 16.
  EXPECT_EQ(layer.at(0, 0).motion(0).getMv(0), MotionVector(8, 16));
}

TEST(MotionUpsampling, FieldAndFramePairConversions) {
  MbMotionRecord upper;
  MbMotionRecord lower;
  upper.setRefIdxAll(1);
  lower.setRefIdxAll(2);
  for (int blk = 0; blk < 16; blk++) {
    // The vertical parts are odd so that halving has to round, positive in the upper record and
    // negative in the lower one.
    upper.setMv(MotionVector(blk, 4 * blk + 1), blk);
    lower.setMv(MotionVector(100 + blk, -4 * blk - 1), blk);
  }
  MbMotionRecord field;
  interlayer::fieldFromFramePair(field, upper, lower, 1, true);
  EXPECT_EQ(field.m_acRefIdx[0], 1);
  // The upper half of the field record comes from the upper source and the lower half from the
  // lower one. Frame indices 1 and 2 become field indices 1 and 3, which fits 2 * r - 1.
  EXPECT_EQ(field.m_acRefIdx[2], 3);
  EXPECT_EQ(field.getMv(0), MotionVector(0, 0)) << "row 0 of the upper source, halved toward zero";
  EXPECT_EQ(field.getMv(4), MotionVector(8, 16)) << "consistent column: row 2 of the upper source";
  // The source's vertical part is -1; halved toward zero it gives 0, where an arithmetic shift
  // would give -1.
  EXPECT_EQ(field.getMv(8), MotionVector(100, 0));
  EXPECT_TRUE(field.m_bFieldMb);

  MbMotionRecord frame;
  // The field record just made serves as both fields, and false selects the lower frame macroblock
  // of the pair.
  interlayer::frameFromFieldPair(frame, field, field, false);
  EXPECT_EQ(frame.m_acRefIdx[0], 2) << "field index 3 is frame index 2";
  EXPECT_EQ(frame.getMv(0), MotionVector(100, 0)) << "lower frame macroblock: field row 2, doubled";
  EXPECT_FALSE(frame.m_bFieldMb);
}

// A field macroblock pair of an MBAFF base seen by a progressive layer of the same size: frame macroblocks with
// frame reference indices and doubled vertical vectors.
TEST(MotionUpsampling, AnMbaffFieldPairBecomesFrameMacroblocks) {
  Picture base(1, 2);
  Picture layer(1, 2);
  for (int y = 0; y < 2; y++) {
    MacroblockData& mb = base.at(0, y);
    // In a field pair the first record holds the top field and the second the bottom field, here
    // with vertical parts 3 and 4.
    setInter16x16(mb, MotionVector(2, 3 + y), 3);
    mb.m_bFieldMb = 1;
    mb.m_iSliceId = 1;
  }
  // Input and output sizes are equal, so any change to vectors or indices comes from the field to
  // frame conversion and not from scaling.
  ResizeParameters resize = window(16, 32, 0, 0, 16, 32, 0);
  resize.m_bBaseMbaffFrame = true;
  resize.m_bBaseFrameMbsOnly = false;
  ASSERT_EQ(upsampleBaseMotion(layer.data, base.data, &resize), StatusCode::Ok);
  const MacroblockData& upper = layer.at(0, 0);
  const MacroblockData& lower = layer.at(0, 1);
  // The base record was 16x16, but the converted one is expected as 8x8 with whole 8x8 sub-blocks,
  // although its motion is uniform.
  EXPECT_EQ(upper.m_iMbMode, kMb8x8);
  EXPECT_FALSE(upper.m_bFieldMb);
  EXPECT_EQ(upper.motion(0).getRefIdx(0), 2) << "field index 3 is frame index 2";
  EXPECT_EQ(upper.motion(0).getMv(0), MotionVector(2, 6)) << "the top field's vector, doubled";
  EXPECT_EQ(lower.motion(0).getMv(15), MotionVector(2, 8)) << "the lower frame macroblock from the bottom field";
  EXPECT_EQ(upper.m_aiSubMbMode[0], kSubMb8x8);
  EXPECT_EQ(upper.m_usBlockDirections & 0xF, 1);
}

TEST(MotionUpsampling, MarksTheMacroblocksWhollyInsideAnExtendedWindow) {
  Picture layer(22, 18);
  const ResizeParameters resize = window(176, 144, 8, 8, 336, 272, 3);
  markCropWindowMacroblocks(layer.data, &resize, false);
  int marked = 0;
  for (int y = 0; y < 18; y++) {
    for (int x = 0; x < 22; x++) {
      // The window spans x 8 to 344 and y 8 to 280. Column 0 starts before it and column 21 ends
      // at 352, past it, while column 20 ends at 336. In the same way row 16 ends at 272 and row
      // 17 at 288.
      const bool inside = x >= 1 && x <= 20 && y >= 1 && y <= 16;
      EXPECT_EQ(layer.at(x, y).m_bBaseLayerAvailable != 0, inside) << x << "," << y;
      // Summing the flag gives the macroblock count only if it is stored as exactly 1.
      marked += layer.at(x, y).m_bBaseLayerAvailable;
    }
  }
  EXPECT_EQ(marked, 20 * 16);
}

// The parser's clearing of a record that joins a slice keeps what the inter-layer set-up marked.
TEST(MotionUpsampling, TheWindowFlagSurvivesTheStartOfParsing) {
  Picture layer(2, 1);
  // The window covers the right macroblock only, so one record is marked and the other is not.
  const ResizeParameters resize = window(16, 16, 16, 0, 16, 16, 0);
  markCropWindowMacroblocks(layer.data, &resize, false);
  MacroblockNeighbourhood* neighbourhood = nullptr;
  // The marking has to come before this call, which starts the record for parsing; row 0, column 1
  // is the marked macroblock.
  ASSERT_EQ(layer.data.prepareMacroblock(neighbourhood, 0, 1), StatusCode::Ok);
  EXPECT_TRUE(neighbourhood->current().m_bBaseLayerAvailable);
  ASSERT_EQ(layer.data.prepareMacroblock(neighbourhood, 0, 0), StatusCode::Ok);
  // The left macroblock checks the other direction: starting a record must not set the flag by
  // itself.
  EXPECT_FALSE(neighbourhood->current().m_bBaseLayerAvailable);
}

}  // namespace
}  // namespace h264
