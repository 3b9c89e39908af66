/*
 * Checks the sample buffers that hold one macroblock with its margin of neighbouring samples, and
 * the mapping of picture positions to base-layer positions. The buffer tests write through the
 * plane views or by raw row and column, run an operation and read the result back, which also pins
 * down where the margins lie in storage.
 */
#include <gtest/gtest.h>

#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/mb_buffer8.h"
#include "common/picture/resize_parameters.h"

namespace h264 {
namespace {

TEST(MbBufferTest, ClearKeepsMarginsAndClearAllZeroesThem) {
  MbBuffer16 buffer;
  buffer.sampleAt(0, 3) = 7;  // the luma corner neighbour
  buffer.luma().at(5, 5) = 9;
  buffer.clear();
  EXPECT_EQ(buffer.sampleAt(0, 3), 7);
  EXPECT_EQ(buffer.luma().at(5, 5), 0);
  buffer.clearAll();
  EXPECT_EQ(buffer.sampleAt(0, 3), 0);
}

TEST(MbBufferTest, ConversionsWrapOrClip) {
  MbBuffer16 wide;
  wide.luma().at(0, 0) = 300;
  wide.cr().at(7, 7) = -5;
  MbBuffer8 narrow;
  narrow.loadFromMbBuffer16(wide);
  // Loading keeps the low eight bits, 300 - 256 = 44, whereas the clipped store below limits the
  // same sample to 255.
  EXPECT_EQ(narrow.luma().at(0, 0), 44);
  narrow.storeClippedFromMbBuffer16(wide);
  EXPECT_EQ(narrow.luma().at(0, 0), 255);
  EXPECT_EQ(narrow.cr().at(7, 7), 0);
  wide.clip();
  EXPECT_EQ(wide.luma().at(0, 0), 255);
  EXPECT_EQ(wide.cr().at(7, 7), 0);
}

TEST(MbBufferTest, CrRingLiesInColumnZeroOfTheNextRow) {
  int16_t picture[32 * 32];
  for (int i = 0; i < 32 * 32; ++i)
    picture[i] = static_cast<int16_t>(i % 1000);
  // Starting at (8, 8) leaves picture samples on every side for the margin: at(-1, -1) is
  // picture[7 * 32 + 7] = 231.
  const Plane<const int16_t> plane{picture + 8 * 32 + 8, 32};
  MbBuffer16 buffer;
  buffer.loadWithMargin({plane, plane, plane});
  for (int y = 0; y < 8; ++y) {
    // Cr row y ends at the right edge of the buffer, so its sample at x = 8 wraps: for y = 0 it is
    // found at row 20, column 0.
    EXPECT_EQ(buffer.sampleAt(19 + y + 1, 0), plane.at(8, y));
  }
  EXPECT_EQ(buffer.sampleAt(0, 3), plane.at(-1, -1));
}

TEST(MbBufferTest, DiagonalFillAveragesTheCornerWhenAsked) {
  MbBuffer16 buffer;
  Plane<int16_t> luma = buffer.luma();
  luma.at(-1, -1) = 100;
  for (int k = 0; k < 9; ++k) {
    luma.at(k, -1) = 10;  // E[1..]
    luma.at(-1, k) = 20;  // F[1..]
  }
  // With false, the stored corner of 100 must neither enter the average nor be overwritten.
  buffer.fillQuadrantDiagonalAboveLeft(0, false);
  // The corner counts as (10 + 20 + 1) >> 1 = 15: the diagonal is (F[1] + 2 * 15 + E[1] + 2) >> 2.
  EXPECT_EQ(luma.at(3, 3), (20 + 30 + 10 + 2) >> 2);
  EXPECT_EQ(luma.at(1, 0), (15 + 20 + 10 + 2) >> 2);
  EXPECT_EQ(luma.at(-1, -1), 100);
  buffer.fillQuadrantDiagonalAboveLeft(0, true);
  // Now the stored 100 is the corner, giving 232 >> 2 = 58 instead of 15.
  EXPECT_EQ(luma.at(3, 3), (20 + 200 + 10 + 2) >> 2);
}

TEST(MbBufferTest, BaseLayerPositionsCoverOnlyTheCropWindow) {
  ResizeParameters parameters;
  parameters.m_iInWidth = 16;
  parameters.m_iInHeight = 16;
  parameters.m_iGlobWidth = 64;
  parameters.m_iGlobHeight = 16;
  parameters.m_iPosX = 16;
  parameters.m_iOutWidth = 32;
  parameters.m_iPosY = 0;
  parameters.m_iOutHeight = 16;
  parameters.m_iChromaPhaseX = parameters.m_iBaseChromaPhaseX = -1;
  parameters.m_iChromaPhaseY = parameters.m_iBaseChromaPhaseY = 0;
  int x[64];
  int y[16];
  LayerMbBuffer::computeBaseLayerPositions(parameters, x, y, false);
  for (int i = 0; i < 64; ++i) {
    // The window spans columns 16 to 47, which map onto base columns 0 to 15; -128 marks a column
    // without a base position.
    if (i < 16 || i >= 48) {
      EXPECT_EQ(x[i], -128) << i;
    } else {
      EXPECT_GE(x[i], 0) << i;
      EXPECT_LE(x[i], 15) << i;
    }
  }
  // Equal base and window sizes with equal phases map each position to itself.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(y[i], i);
  }
}

}  // namespace
}  // namespace h264
