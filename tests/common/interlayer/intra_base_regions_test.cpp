/*
 * Fills one layer macroblock's prediction from a base intra picture and checks which columns are
 * written. The test marks the macroblock as covered by two base macroblocks, fills each plane of
 * the base picture with its own constant and describes the scaling in ResizeParameters. It then
 * runs MotionCompensator::fillIntraBaseRegions twice, with one and then with both covering
 * macroblocks intra.
 */
#include <gtest/gtest.h>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/picture/frame.h"
#include "common/picture/resize_parameters.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

// Ratio 1.5 across: layer macroblock 1 lies over base macroblock 0 (inter) up to layer x = 24 and base macroblock 1
// (intra) from there, so its columns 8 to 15 come from the inter-layer intra picture.
TEST(IntraBaseRegions, TheRightPartOverAnIntraBaseMacroblockComesFromTheBasePicture) {
  SequenceParameterSet sps;
  sps.PicWidthInMbs = 3;
  sps.FrameHeightInMbs = 1;
  sps.level_idc = 30;
  PictureParameterSet pps;
  SliceHeader header(sps, pps);
  PictureMacroblockData data;
  ASSERT_EQ(data.init(sps), StatusCode::Ok);
  ASSERT_EQ(data.prepareSlice(header, MbAccessMode::Read), StatusCode::Ok);
  MacroblockNeighbourhood* neighbourhood = nullptr;
  ASSERT_EQ(data.prepareMacroblock(neighbourhood, 0, 1), StatusCode::Ok);
  MacroblockData& mb = neighbourhood->current();
  mb.m_bBaseModeFlag = 1;
  // One bit per covering base macroblock: 0x3 marks both, and 0x2 below marks only the right one
  // as intra.
  mb.m_ucBaseMbPresent = 0x3;
  mb.m_ucBaseMbIntra = 0x2;

  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(16, 48, 64, 32, 0), StatusCode::Ok);
  Frame baseIntra(layout, layout, PictureStructure::Frame);
  ASSERT_EQ(baseIntra.init(), StatusCode::Ok);
  const YuvPlanes<int16_t> planes = baseIntra.getFullSamplePicture().planes();
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 48; x++) {
      planes.luma.at(x, y) = 77;
      planes.cb.at(x / 2, y / 2) = 78;
      planes.cr.at(x / 2, y / 2) = 79;
    }
  }
  // Row 0, column 1, the same macroblock that prepareMacroblock made current above.
  ASSERT_EQ(layout.setMacroblock(0, 1, false), StatusCode::Ok);

  // The base boundary at x = 16 lands at layer x = 16 * 48 / 32 = 24, which is column 8 of
  // macroblock 1.
  ResizeParameters resize;
  resize.m_iInWidth = 32;
  resize.m_iInHeight = 16;
  resize.m_iOutWidth = 48;
  resize.m_iOutHeight = 16;
  MotionCompensator compensator;
  compensator.m_pResizeParameters = &resize;
  MbBuffer16 prediction;
  // Columns the call leaves alone must read 0 below, so the buffer is zeroed first.
  prediction.clearAll();
  ASSERT_EQ(compensator.fillIntraBaseRegions(*neighbourhood, prediction, &baseIntra), StatusCode::Ok);
  const YuvPlanes<int16_t> result = prediction.planes();
  for (int x = 0; x < 16; x++) {
    EXPECT_EQ(result.luma.at(x, 5), x < 8 ? 0 : 77) << x;
  }
  // Chroma has half the width, so the split at luma column 8 falls between chroma columns 3 and 4.
  EXPECT_EQ(result.cb.at(3, 2), 0);
  EXPECT_EQ(result.cb.at(4, 2), 78);
  EXPECT_EQ(result.cr.at(7, 7), 79);

  // With every covering base macroblock intra the whole prediction is left to the intra path.
  mb.m_ucBaseMbIntra = 0x3;
  // Without this second clearing, the 77 written at (12, 12) by the first call would still be
  // there.
  prediction.clearAll();
  ASSERT_EQ(compensator.fillIntraBaseRegions(*neighbourhood, prediction, &baseIntra), StatusCode::Ok);
  EXPECT_EQ(prediction.planes().luma.at(12, 12), 0);
}

}  // namespace
}  // namespace h264
