#include "common/interlayer/constrained_intra_upsampling.h"

#include <gtest/gtest.h>

#include "common/interlayer/spatial_resampler.h"
#include "common/macroblock/intra_border_padder.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/resize_parameters.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

void fillMacroblock(Frame& frame, int mbX, int value) {
  const YuvPlanes<int16_t> planes = frame.getFullSamplePicture().planes();
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      planes.luma.at(16 * mbX + x, y) = static_cast<int16_t>(value);
      planes.cb.at(8 * mbX + x / 2, y / 2) = static_cast<int16_t>(value);
      planes.cr.at(8 * mbX + x / 2, y / 2) = static_cast<int16_t>(value);
    }
  }
}

// A dyadic layer over a base of three macroblocks: intra (slice 1), inter (slice 1), intra (slice 2). The inter
// macroblock's samples must not reach the up-sampled intra areas, and each intra area comes from its own slice.
TEST(ConstrainedIntraUpsampling, IntraAreasComeFromTheirOwnSliceOnly) {
  SequenceParameterSet baseSps;
  baseSps.PicWidthInMbs = 3;
  baseSps.FrameHeightInMbs = 1;
  baseSps.level_idc = 30;
  PictureMacroblockData baseData;
  ASSERT_EQ(baseData.init(baseSps), StatusCode::Ok);
  const int slices[3] = {1, 1, 2};
  const int modes[3] = {kMbIntra16x16, kMb16x16, kMbIntra16x16};
  for (int x = 0; x < 3; x++) {
    baseData.getMbAt(static_cast<uint32_t>(x)).m_iSliceId = slices[x];
    baseData.getMbAt(static_cast<uint32_t>(x)).m_iMbMode = modes[x];
  }

  YuvBufferLayout baseLayout;
  ASSERT_EQ(baseLayout.init(16, 48, 64, 32, 0), StatusCode::Ok);
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(32, 96, 64, 32, 0), StatusCode::Ok);
  Frame base(baseLayout, baseLayout, PictureStructure::Frame);
  ASSERT_EQ(base.init(), StatusCode::Ok);
  fillMacroblock(base, 0, 100);
  fillMacroblock(base, 1, 250);
  fillMacroblock(base, 2, 20);
  Frame target(layout, layout, PictureStructure::Frame);
  Frame saved(layout, layout, PictureStructure::Frame);
  Frame accumulated(layout, layout, PictureStructure::Frame);
  for (Frame* frame : {&target, &saved, &accumulated}) {
    ASSERT_EQ(frame->init(), StatusCode::Ok);
  }

  ResizeParameters resize;
  resize.m_iInWidth = 48;
  resize.m_iInHeight = 16;
  resize.m_iOutWidth = 96;
  resize.m_iOutHeight = 32;
  resize.m_iGlobWidth = 96;
  resize.m_iGlobHeight = 32;
  resize.m_iSpatialScalabilityType = 1;
  resize.m_iExtendedSpatialScalability = 1;
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(96, 32), StatusCode::Ok);
  IntraBorderPadder padder;
  ASSERT_EQ(inter_layer::upsampleIntraConstrained(base, target, {.saved = &saved, .accumulated = &accumulated},
                                                  baseData, padder, resampler, resize, layout),
            StatusCode::Ok);
  const YuvPlanes<int16_t> result = target.getFullSamplePicture().planes();
  for (int y = 0; y < 32; y += 5) {
    for (int x = 0; x < 32; x++) {
      EXPECT_EQ(result.luma.at(x, y), 100) << x << "," << y << ": padding keeps slice 1's intra level";
    }
    for (int x = 32; x < 64; x++) {
      EXPECT_EQ(result.luma.at(x, y), 0) << x << "," << y << ": over the inter macroblock";
    }
    for (int x = 64; x < 96; x++) {
      EXPECT_EQ(result.luma.at(x, y), 20) << x << "," << y;
    }
  }
  EXPECT_EQ(result.cb.at(40, 8), 20);
  EXPECT_EQ(result.cr.at(3, 3), 100);
}

// Which base macroblock owns a sample: in an MBAFF base a field pair interleaves its two macroblocks row by row,
// a frame pair stacks them; a progressive base is plain raster.
TEST(ConstrainedIntraUpsampling, SamplesBelongToTheMacroblockOfTheirPairOrganisation) {
  SequenceParameterSet sps;
  sps.PicWidthInMbs = 2;
  sps.FrameHeightInMbs = 2;
  sps.level_idc = 30;
  PictureMacroblockData data;
  ASSERT_EQ(data.init(sps), StatusCode::Ok);
  // Column 0 is a field pair, column 1 a frame pair (the pair's kind is kept on its top macroblock).
  data.getMbAt(0).m_bFieldMb = 1;
  data.getMbAt(2).m_bFieldMb = 1;
  struct Case {
    bool mbaff;
    int x;
    int y;
    bool chroma;
    int owner;
    bool fieldPicture = false;  ///< The base is a field picture: every column interleaves as a field pair.
  };
  const Case cases[] = {
      {false, 3, 17, false, 2},        {true, 3, 17, false, 2},        {true, 3, 16, false, 0},
      {true, 3, 1, false, 2},          {true, 20, 1, false, 1},        {true, 20, 17, false, 3},
      {true, 3, 9, true, 2},           {true, 12, 9, true, 3},         {true, 12, 8, true, 3},
      {false, 20, 16, false, 1, true}, {false, 20, 1, false, 3, true}, {false, 12, 8, true, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inter_layer::baseMacroblockOfSample(data, 2, c.mbaff, c.x, c.y, c.chroma, c.fieldPicture), c.owner)
        << "mbaff " << c.mbaff << " field picture " << c.fieldPicture << " sample (" << c.x << ", " << c.y
        << ") chroma " << c.chroma;
  }
}

}  // namespace
}  // namespace h264
