/*
 * Checks the memory layout shared by pictures, and the 16-bit and 8-bit picture buffers built on
 * it. The layout holds strides, plane origins and the offsets of the current macroblock for a
 * frame and its two fields. Buffers refer to a layout, so setMacroblock() on it decides where
 * their macroblock-level calls work. Pictures are allocated before their planes are used; planes()
 * then counts from the picture's top left sample, with negative positions in the margin.
 */
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/mb_buffer16.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/picture_buffer8.h"
#include "common/picture/yuv_buffer_layout.h"

namespace h264 {
namespace {

TEST(YuvBufferLayoutTest, GeometryOfTheDecoderLayout) {
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(144, 176, 64, 32, 0), StatusCode::Ok);
  // 176 + 2 * 32 = 240. The origin below skips 64 margin lines and 32 margin columns.
  EXPECT_EQ(layout.frameStride(), 240);
  EXPECT_EQ(layout.lumaOrigin(), 64 * 240 + 32);
  // One unit is a chroma plane with half-size margins: 120 * 136 = 16320 samples. Luma takes 4
  // units and the two chroma planes one each, which makes 6.
  EXPECT_EQ(layout.planeUnit(), std::size_t{(32 + 88) * (64 + 72)});
  EXPECT_EQ(layout.sampleCount(), 6 * layout.planeUnit());
  EXPECT_EQ(layout.cbOrigin(), static_cast<std::ptrdiff_t>(4 * layout.planeUnit() + 32 * 120 + 16));
  EXPECT_EQ(layout.record(PictureStructure::TopField).m_iLumaStride, 480);
  EXPECT_EQ(layout.record(PictureStructure::BottomField).m_iHeight, 72);

  // Macroblock (2, 1) of a frame, and of an MBAFF pair's fields (rows 2 and 3 are pair row 1).
  ASSERT_EQ(layout.setMacroblock(2, 1, false), StatusCode::Ok);
  // The arguments were row, then column: row 2 is 32 luma lines down, column 1 is 16 samples in.
  EXPECT_EQ(layout.record(PictureStructure::Frame).m_iLumaOffset, layout.lumaOrigin() + 32 * 240 + 16);
  EXPECT_EQ(layout.record(PictureStructure::Frame).m_iCbOffset, layout.cbOrigin() + 16 * 120 + 8);
  ASSERT_EQ(layout.setMacroblock(3, 1, true), StatusCode::Ok);
  EXPECT_EQ(layout.record(PictureStructure::TopField).m_iLumaOffset, layout.lumaOrigin() + 32 * 240 + 16);
  EXPECT_EQ(layout.record(PictureStructure::BottomField).m_iLumaOffset, layout.lumaOrigin() + 33 * 240 + 16);
  // One plane unit leads from Cb to Cr, and the extra 120 is one chroma line, since the bottom
  // field starts on the second line of the pair.
  EXPECT_EQ(layout.record(PictureStructure::BottomField).m_iCrOffset,
            layout.cbOrigin() + 16 * 120 + 8 + 120 + static_cast<std::ptrdiff_t>(layout.planeUnit()));

  // Each row spoils one value of a valid set: width 170, margin 31, shift 3, height 0. After the
  // failed init(), setMacroblock() must fail as well.
  for (auto [height, width, xMargin, shift] : {std::array{144, 170, 32, 0}, std::array{144, 176, 31, 0},
                                               std::array{144, 176, 32, 3}, std::array{0, 176, 32, 0}}) {
    YuvBufferLayout bad;
    EXPECT_EQ(bad.init(height, width, 64, xMargin, shift), StatusCode::Failure) << width << " " << xMargin;
    EXPECT_EQ(bad.setMacroblock(0, 0, false), StatusCode::Failure);
  }
}

class PictureBufferTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(m_cLayout.init(16, 16, 64, 32, 0), StatusCode::Ok); }

  YuvBufferLayout m_cLayout;
};

TEST_F(PictureBufferTest, ArithmeticOfSixteenBitPictures) {
  PictureBuffer16 a(m_cLayout, PictureStructure::Frame), b(m_cLayout, PictureStructure::Frame),
      c(m_cLayout, PictureStructure::Frame);
  for (PictureBuffer16* picture : {&a, &b, &c}) {
    ASSERT_EQ(picture->allocate(), StatusCode::Ok);
  }
  PictureBuffer16::Sample* memory = a.samples();
  // A buffer that already has memory refuses to attach any, even its own, and keeps the pointer it
  // had.
  EXPECT_EQ(a.allocate(memory), StatusCode::Failure);
  EXPECT_EQ(a.samples(), memory);

  a.planes().luma.at(3, 2) = 200;
  b.planes().luma.at(3, 2) = 100;
  a.planes().cr.at(1, 1) = 10;
  b.planes().cr.at(1, 1) = -20;
  c.setClippedSum(a, b);
  EXPECT_EQ(c.planes().luma.at(3, 2), 255);
  EXPECT_EQ(c.planes().cr.at(1, 1), 0);
  c.subtractPictures(a, b);
  EXPECT_EQ(c.planes().luma.at(3, 2), 100);
  EXPECT_EQ(c.planes().cr.at(1, 1), 30);

  // weight 0.5: (src + this + 1) >> 1; weight 1: src.
  c.copyPicture(a);
  // Luma: (100 + 200 + 1) >> 1 = 150. Cr: (-20 + 10 + 1) >> 1 = -9 >> 1 = -5, as the shift rounds
  // down.
  c.blendWith(b, 0.5);
  EXPECT_EQ(c.planes().luma.at(3, 2), 150);
  EXPECT_EQ(c.planes().cr.at(1, 1), -5);
  c.blendWith(b, 1.0);
  EXPECT_EQ(c.planes().luma.at(3, 2), 100);

  // 77 marks bytes the store has not touched; the entry works on this vector's memory, so the
  // result can be read from it.
  std::vector<uint8_t> bytes(m_cLayout.sampleCount(), 77);
  PicBufferEntry entry(bytes.data());
  c.planes().luma.at(0, 0) = -5;
  c.planes().luma.at(1, 0) = 300;
  ASSERT_EQ(c.storeTo8Bit(&entry), StatusCode::Ok);
  EXPECT_EQ(bytes[m_cLayout.lumaOrigin()], 0);
  EXPECT_EQ(bytes[m_cLayout.lumaOrigin() + 1], 255);
  EXPECT_EQ(bytes[0], 77) << "margins stay";
  EXPECT_EQ(c.storeTo8Bit(nullptr), StatusCode::Failure);
}

TEST_F(PictureBufferTest, PaddingRepeatsTheEdges) {
  PictureBuffer16 picture(m_cLayout, PictureStructure::Frame);
  ASSERT_EQ(picture.allocate(), StatusCode::Ok);
  const Plane<int16_t> luma = picture.planes().luma;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The values 0 to 255 occur once each, so a wrong source position shows up in the padding.
      luma.at(x, y) = static_cast<int16_t>(16 * y + x);
    }
  }
  picture.pad();
  // Padding reaches 32 lines up, half the margin of 64, but the full 32 columns sideways, hence x
  // from -32 to 47.
  for (int y = -32; y < 0; ++y) {
    for (int x = -32; x < 48; ++x) {
      ASSERT_EQ(luma.at(x, y), luma.at(x, 0)) << x << "," << y;
    }
  }
  EXPECT_EQ(luma.at(-32, 5), luma.at(0, 5));
  EXPECT_EQ(luma.at(47, 47), luma.at(15, 15));
  EXPECT_EQ(luma.at(0, -33), 0) << "padding stops at half the vertical margin";
  EXPECT_EQ(picture.planes().cb.at(-16, -16), picture.planes().cb.at(0, 0));
}

TEST_F(PictureBufferTest, EightBitFieldsShareTheFrameMemory) {
  PictureBuffer8 frame(m_cLayout, PictureStructure::Frame), top(m_cLayout, PictureStructure::TopField),
      bottom(m_cLayout, PictureStructure::BottomField);
  // The first allocate() gets a null pointer and fills it in with new memory; the fields are then
  // given that pointer and merely attach to it.
  uint8_t* memory = nullptr;
  ASSERT_EQ(frame.allocate(memory), StatusCode::Ok);
  ASSERT_EQ(top.allocate(memory), StatusCode::Ok);
  ASSERT_EQ(bottom.allocate(memory), StatusCode::Ok);
  EXPECT_FALSE(top.ownsMemory());
  EXPECT_EQ(bottom.getLumaStart(), top.getLumaStart() + m_cLayout.frameStride());
  EXPECT_EQ(bottom.getCbStart(), top.getCbStart() + m_cLayout.frameStride() / 2);
  EXPECT_EQ(bottom.getStride(), 2 * frame.getStride());
  top.release();
  EXPECT_TRUE(frame.hasMemory()) << "attached memory is not freed";
}

TEST_F(PictureBufferTest, EightBitFieldCopiesBothWays) {
  PictureBuffer8 frame(m_cLayout, PictureStructure::Frame), copy(m_cLayout, PictureStructure::Frame),
      field(m_cLayout, PictureStructure::BottomField);
  ASSERT_EQ(frame.allocate(), StatusCode::Ok);
  ASSERT_EQ(copy.allocate(), StatusCode::Ok);
  ASSERT_EQ(field.allocate(), StatusCode::Ok);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      frame.planes().luma.at(x, y) = static_cast<uint8_t>(y);
    }
  }
  frame.pad();
  ASSERT_EQ(field.copyFieldWithPadding(frame), StatusCode::Ok);
  EXPECT_EQ(field.planes().luma.at(0, 0), 1);
  EXPECT_EQ(field.planes().luma.at(-32, 7), 15) << "margins come along";
  EXPECT_EQ(field.planes().luma.at(3, -32), 1) << "field padding above";
  EXPECT_EQ(field.planes().luma.at(3, 8 + 31), 15) << "field padding below";

  // A field into a frame writes only that parity's lines.
  ASSERT_EQ(copy.copyFieldWithPadding(field), StatusCode::Ok);
  EXPECT_EQ(copy.planes().luma.at(5, 1), 1);
  EXPECT_EQ(copy.planes().luma.at(5, 15), 15);
  EXPECT_EQ(copy.planes().luma.at(5, 0), 0);
  EXPECT_EQ(copy.planes().luma.at(5, 14), 0);

  PictureBuffer8 frameOther(m_cLayout, PictureStructure::Frame);
  ASSERT_EQ(frameOther.allocate(), StatusCode::Ok);
  // Neither side is a field, so there is no parity to copy and the call fails.
  EXPECT_EQ(frameOther.copyFieldWithPadding(frame), StatusCode::Failure);
}

TEST_F(PictureBufferTest, HasResidualLooksAtTheNeighbourBlocks) {
  YuvBufferLayout wide;
  ASSERT_EQ(wide.init(32, 32, 64, 32, 0), StatusCode::Ok);
  PictureBuffer16 residual(wide, PictureStructure::Frame);
  ASSERT_EQ(residual.allocate(), StatusCode::Ok);
  residual.planes().luma.at(2, 1) = 3;     // Block 0 of macroblock (0, 0).
  // Inside its macroblock this sample is at (0, 13): block row 13 / 4 = 3, block column 0, so
  // block 3 * 4 + 0 = 12.
  residual.planes().luma.at(16, 29) = 1;   // Block 12 of macroblock (1, 1).
  residual.planes().luma.at(31, 16) = -2;  // Block 3 of macroblock (1, 1).
  ASSERT_EQ(wide.setMacroblock(0, 0, false), StatusCode::Ok);
  // Bit n of the map stands for 4x4 block n, counted row by row, so block 0 alone gives 1.
  EXPECT_EQ(residual.residualBlockMap(), 1u);
  ASSERT_EQ(wide.setMacroblock(0, 1, false), StatusCode::Ok);
  EXPECT_TRUE(residual.hasResidualInLeftBlock(0));
  EXPECT_FALSE(residual.hasResidualInBlock(0));
  EXPECT_EQ(residual.residualBlockMap(), 0u);
  ASSERT_EQ(wide.setMacroblock(1, 1, false), StatusCode::Ok);
  EXPECT_TRUE(residual.hasResidualInBlock(12));
  EXPECT_FALSE(residual.hasResidualInAboveBlock(12));
  EXPECT_EQ(residual.residualBlockMap(), (1u << 3) | (1u << 12));
}

TEST_F(PictureBufferTest, ClippedMacroblockSumAgreesWithTheMacroblockBuffer) {
  // The fused store against load, add (wrapping to 16 bits) and clip in a macroblock buffer, at macroblock (1, 1)
  // and with sums that wrap past either end.
  YuvBufferLayout wide;
  ASSERT_EQ(wide.init(32, 32, 64, 32, 0), StatusCode::Ok);
  PictureBuffer16 prediction(wide, PictureStructure::Frame), residual(wide, PictureStructure::Frame),
      target(wide, PictureStructure::Frame);
  for (PictureBuffer16* picture : {&prediction, &residual, &target}) {
    ASSERT_EQ(picture->allocate(), StatusCode::Ok);
  }
  std::mt19937 random(5);
  // Pairs of these leave the 16-bit range: 32767 + 256 = 33023 wraps to -32513 and clips to 0,
  // where a clip without the wrap would give 255.
  const int16_t extremes[] = {-32768, -32767, -1, 0, 255, 256, 32767};
  for (PictureBuffer16* picture : {&prediction, &residual}) {
    const YuvPlanes<int16_t> planes = picture->planes();
    for (int component = kLuma; component <= kCr; ++component) {
      const int size = component == kLuma ? 32 : 16;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          // Roughly a third of the samples are extremes, the rest lie from -400 to 799; the
          // unsigned difference turns negative in the cast to 16 bits.
          planes[component].at(x, y) =
              random() % 3 == 0 ? extremes[random() % 7] : static_cast<int16_t>(random() % 1200 - 400);
        }
      }
    }
  }
  // The three pictures share this layout, so one call selects the macroblock for the store and for
  // the loads.
  ASSERT_EQ(wide.setMacroblock(1, 1, false), StatusCode::Ok);
  target.storeClippedMbSum(prediction, residual);
  MbBuffer16 sum;
  MbBuffer16 part;
  MbBuffer16 stored;
  sum.loadFromPicture(prediction);
  part.loadFromPicture(residual);
  sum.add(part);
  sum.clip();
  stored.loadFromPicture(target);
  const YuvPlanes<const int16_t> expected = std::as_const(sum).planes();
  const YuvPlanes<const int16_t> actual = std::as_const(stored).planes();
  for (int component = kLuma; component <= kCr; ++component) {
    const int size = component == kLuma ? 16 : 8;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        ASSERT_EQ(actual[component].at(x, y), expected[component].at(x, y)) << component << " " << x << " " << y;
      }
    }
  }
  // (15, 15) is the corner of macroblock (0, 0) that touches the stored one, so a write that
  // starts one line and one column early would show.
  EXPECT_EQ(target.planes().luma.at(15, 15), 0) << "other macroblocks stay";
}

}  // namespace
}  // namespace h264
