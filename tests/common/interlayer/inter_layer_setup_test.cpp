/*
 * Checks how a crop window becomes a macroblock range, which windows are refused, and how chroma
 * phases and the need for a deblocked base are derived. The window helper supplies a 176x144 base
 * inside a 352x288 picture, so the tests vary only the scalability type and the rectangle.
 */
#include "common/interlayer/inter_layer_setup.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "common/picture/resize_parameters.h"
#include "common/syntax/sequence_parameter_set.h"

namespace h264 {
namespace {

ResizeParameters window(int type, int x, int y, int width, int height) {
  ResizeParameters resize;
  resize.m_iSpatialScalabilityType = type;
  resize.m_iInWidth = 176;
  resize.m_iInHeight = 144;
  resize.m_iGlobWidth = 352;
  resize.m_iGlobHeight = 288;
  resize.m_iPosX = x;
  resize.m_iPosY = y;
  resize.m_iOutWidth = width;
  resize.m_iOutHeight = height;
  return resize;
}

// The end values are exclusive, and only macroblocks wholly inside count.
TEST(InterLayerSetup, MacroblocksInsideTheCropWindow) {
  struct Row {
    const char* name;
    ResizeParameters resize;
    bool mbaff;
    inter_layer::CropWindowMacroblocks expected;
  };
  // In the second row, x covers 8 to 344: 8/16 rounds up to 1 and 344/16 rounds down to 21. With
  // MBAFF, rows move in pairs of 32 lines: y covers 8 to 280, giving pairs 1 to 8 and so rows 2 to
  // 16.
  const Row rows[] = {
      {"dyadic, whole picture", window(1, 0, 0, 352, 288), false, {0, 22, 0, 18}},
      {"arbitrary, wholly inside only", window(3, 8, 8, 336, 272), false, {1, 21, 1, 17}},
      {"arbitrary, MBAFF pairs", window(3, 8, 8, 336, 272), true, {1, 21, 2, 16}},
      {"dyadic, macroblock rectangle", window(1, 16, 32, 320, 224), false, {1, 21, 2, 16}},
  };
  for (const Row& row : rows) {
    const inter_layer::CropWindowMacroblocks range = inter_layer::cropWindowMacroblocks(row.resize, row.mbaff);
    EXPECT_EQ(range.firstColumn, row.expected.firstColumn) << row.name;
    EXPECT_EQ(range.endColumn, row.expected.endColumn) << row.name;
    EXPECT_EQ(range.firstRow, row.expected.firstRow) << row.name;
    EXPECT_EQ(range.endRow, row.expected.endRow) << row.name;
  }
}

// The refused windows are empty, narrower than the 176 base, past the right edge (16 + 352 = 368),
// or start at a negative position.
TEST(InterLayerSetup, WindowsTheStreamCannotUseAreRefused) {
  EXPECT_EQ(inter_layer::checkCropWindow(window(3, 8, 8, 336, 272), "test"), StatusCode::Ok);
  EXPECT_EQ(inter_layer::checkCropWindow(window(3, 0, 0, 0, 288), "test"), StatusCode::InvalidValue);
  EXPECT_EQ(inter_layer::checkCropWindow(window(3, 0, 0, 170, 288), "test"), StatusCode::InvalidValue);
  EXPECT_EQ(inter_layer::checkCropWindow(window(3, 16, 0, 352, 288), "test"), StatusCode::InvalidValue);
  EXPECT_EQ(inter_layer::checkCropWindow(window(3, -2, 0, 200, 200), "test"), StatusCode::InvalidValue);
}

TEST(InterLayerSetup, TheWindowFileRefusesAWindowOutsideThePicture) {
  ResizeParameters resize = window(3, 0, 0, 352, 288);
  resize.m_iExtendedSpatialScalability = 2;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The numbers are x, y, width and height. The first window ends exactly at 352x288; the second
  // reaches 368.
  std::fputs("16,8,336,280\n16,8,352,288\n", file);
  std::rewind(file);
  resize.m_pPictureParameterFile = file;
  EXPECT_EQ(resize.readPictureParameters(0), StatusCode::Ok);
  EXPECT_EQ(resize.m_iPosX, 16);
  EXPECT_EQ(resize.readPictureParameters(1), StatusCode::InvalidValue);
  // A refused window leaves the previous one in place.
  EXPECT_EQ(resize.m_iOutWidth, 336);
  std::fclose(file);
}

// The syntax stores each phase plus one, so 1 and 2 become 0 and 1.
TEST(InterLayerSetup, WithoutExtendedSpatialScalabilityBothLayersTakeTheSequencePhases) {
  SequenceParameterSet sps;
  sps.chroma_phase_x_plus1 = 1;
  sps.chroma_phase_y_plus1 = 2;
  ResizeParameters resize;
  inter_layer::setSequenceChromaPhases(resize, sps);
  EXPECT_EQ(resize.m_iChromaPhaseX, 0);
  EXPECT_EQ(resize.m_iChromaPhaseY, 1);
  EXPECT_EQ(resize.m_iBaseChromaPhaseX, 0);
  EXPECT_EQ(resize.m_iBaseChromaPhaseY, 1);

  // With extended scalability the base keeps its own phase, and only the current layer takes the
  // sequence values.
  ResizeParameters extended;
  extended.m_iExtendedSpatialScalability = 1;
  extended.m_iBaseChromaPhaseX = 1;
  inter_layer::setSequenceChromaPhases(extended, sps);
  EXPECT_EQ(extended.m_iChromaPhaseY, 1);
  EXPECT_EQ(extended.m_iBaseChromaPhaseX, 1);
  EXPECT_TRUE(inter_layer::needsDeblockedBase(window(1, 0, 0, 352, 288)));
  EXPECT_FALSE(inter_layer::needsDeblockedBase(window(0, 0, 0, 352, 288)));
}

}  // namespace
}  // namespace h264
