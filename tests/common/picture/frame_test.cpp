/*
 * Checks frames with their field children, the reference lists built from them, and the parameters
 * for resampling between layers. A frame needs an initialised layout and its own init() before its
 * samples are used; field children then address every other line of it under their own POC. Tests
 * write marker samples or POCs through one object and read them through another, to show what is
 * shared and what is kept apart.
 */
#include "common/picture/frame.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/reference_frame_array.h"
#include "common/picture/resize_parameters.h"

namespace h264 {
namespace {

// m_cLayout has to stay ahead of m_cFrame, whose initialiser uses it. The layout has no geometry
// yet at that point, so SetUp initialises it before the frame.
class FrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(m_cLayout.init(32, 16, 64, 32, 0), StatusCode::Ok);
    ASSERT_EQ(m_cFrame.init(), StatusCode::Ok);
  }

  YuvBufferLayout m_cLayout;
  Frame m_cFrame{m_cLayout, m_cLayout, PictureStructure::Frame};
};

TEST_F(FrameTest, FieldChildrenShareTheMemoryAndTakeTheirPocs) {
  m_cFrame.setPoc(10);
  ASSERT_EQ(m_cFrame.createFieldChild(PictureStructure::BottomField), StatusCode::Ok);
  Frame* bottom = m_cFrame.getPictureOfStructure(PictureStructure::BottomField);
  ASSERT_NE(bottom, nullptr);
  // The bottom child takes the frame's POC plus one, 10 + 1; the top child is not created along
  // with it.
  EXPECT_EQ(bottom->getPoc(), 11);
  EXPECT_EQ(bottom->getFullSamplePicture().samples(), m_cFrame.getFullSamplePicture().samples());
  EXPECT_EQ(m_cFrame.getPictureOfStructure(PictureStructure::TopField), nullptr);

  // Both children: the frame POC is the smaller of the fields'.
  ASSERT_EQ(m_cFrame.createFieldChildren(), StatusCode::Ok);
  m_cFrame.setBottomFieldPoc(3);
  m_cFrame.setTopFieldPoc(2);
  EXPECT_EQ(m_cFrame.getPoc(), 2);
  // Raising both values shows that the minimum is worked out afresh: with 4 and 5 the frame goes
  // up from 2 to 4.
  m_cFrame.setTopFieldPoc(4);
  m_cFrame.setBottomFieldPoc(5);
  EXPECT_EQ(m_cFrame.getPoc(), 4);

  // A bottom-field operation writes only bottom lines.
  Frame other(m_cLayout, m_cLayout, PictureStructure::Frame);
  ASSERT_EQ(other.init(), StatusCode::Ok);
  other.getFullSamplePicture().planes().luma.at(0, 0) = 9;
  other.getFullSamplePicture().planes().luma.at(0, 1) = 8;
  ASSERT_EQ(m_cFrame.copySamplesFrom(other, PictureStructure::BottomField), StatusCode::Ok);
  EXPECT_EQ(m_cFrame.getFullSamplePicture().planes().luma.at(0, 0), 0);
  EXPECT_EQ(m_cFrame.getFullSamplePicture().planes().luma.at(0, 1), 8);
}

TEST_F(FrameTest, FieldPaddingDoesNotOverwriteFramePadding) {
  const Plane<int16_t> luma = m_cFrame.getFullSamplePicture().planes().luma;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The sample is its line number, so a padded value tells which line it was copied from.
      luma.at(x, y) = static_cast<int16_t>(y);
    }
  }
  // The second round pads for the top field over a frame that is already padded, and the same
  // values must still hold.
  for (PictureStructure structure : {PictureStructure::Frame, PictureStructure::TopField}) {
    ASSERT_EQ(m_cFrame.padAndInterpolate(nullptr, structure, false), StatusCode::Ok);
    // The frame keeps frame padding: every line above repeats line 0, every line below line 31.
    EXPECT_EQ(luma.at(4, -1), 0);
    EXPECT_EQ(luma.at(4, -2), 0);
    EXPECT_EQ(luma.at(4, 32), 31);
    EXPECT_EQ(luma.at(4, 33), 31);
    // Each field repeats its own first and last lines.
    const Plane<int16_t> top =
        m_cFrame.getPictureOfStructure(PictureStructure::TopField)->getFullSamplePicture().planes().luma;
    const Plane<int16_t> bottom =
        m_cFrame.getPictureOfStructure(PictureStructure::BottomField)->getFullSamplePicture().planes().luma;
    EXPECT_EQ(top.at(4, -1), 0);
    EXPECT_EQ(bottom.at(4, -1), 1);
    EXPECT_EQ(bottom.at(4, 16), 31);
    EXPECT_EQ(top.at(4, 16), 30);
    EXPECT_TRUE(m_cFrame.getPictureOfStructure(PictureStructure::BottomField)->isPadded());
  }
}

// Copies of a picture's samples (the motion search's 8-bit ones) hold while its stamp stays: every writing member
// renews it, for the frame and its field children alike, and no two frames share one.
TEST_F(FrameTest, SampleStampChangesWithEveryWriteAndIsSharedWithTheFields) {
  Frame other(m_cLayout, m_cLayout, PictureStructure::Frame);
  ASSERT_EQ(other.init(), StatusCode::Ok);
  EXPECT_NE(other.sampleStamp(), m_cFrame.sampleStamp());
  ASSERT_EQ(m_cFrame.createFieldChildren(), StatusCode::Ok);
  Frame* bottom = m_cFrame.getPictureOfStructure(PictureStructure::BottomField);
  // Wrapped in lambdas so that the stamp can be read just before each call runs. They capture
  // bottom by reference and thus use the pointer refreshed in the loop.
  const std::vector<std::function<StatusCode()>> writes = {
      [&] { return m_cFrame.copyFrom(other); },
      [&] { return m_cFrame.copySamplesFrom(other, PictureStructure::BottomField); },
      [&] { return bottom->clearPicture(); },
      [&] { return m_cFrame.addClippedByStructure(other, other, PictureStructure::Frame); },
      [&] { return m_cFrame.padAndInterpolate(nullptr, PictureStructure::Frame, true); },
      [&] { return m_cFrame.init(false); },
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    // Fetched again each round, as the write before may have replaced or dropped the children;
    // without a child there is no shared stamp to compare.
    bottom = m_cFrame.getPictureOfStructure(PictureStructure::BottomField);
    const uint64_t before = m_cFrame.sampleStamp();
    if (bottom != nullptr) {
      EXPECT_EQ(bottom->sampleStamp(), before) << i;
    }
    ASSERT_EQ(writes[i](), StatusCode::Ok) << i;
    EXPECT_NE(m_cFrame.sampleStamp(), before) << i;
  }
  // Reading a frame leaves its stamp.
  const uint64_t stamp = m_cFrame.sampleStamp();
  ASSERT_EQ(other.copyFrom(m_cFrame), StatusCode::Ok);
  EXPECT_EQ(m_cFrame.sampleStamp(), stamp);
}

TEST(ReferenceFrameArrayTest, IsCountedFromOne) {
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(16, 16, 64, 32, 0), StatusCode::Ok);
  Frame frame(layout, layout, PictureStructure::Frame);
  ASSERT_EQ(frame.init(), StatusCode::Ok);
  ASSERT_EQ(frame.createFieldChildren(), StatusCode::Ok);
  ReferenceFrameArray list;
  // The same frame may be listed many times; the list refuses by count, not by duplicate.
  for (int i = 0; i < ReferenceFrameArray::kCapacity; ++i) {
    ASSERT_EQ(list.push(&frame), StatusCode::Ok);
  }
  EXPECT_EQ(list.push(&frame), StatusCode::Failure);
  EXPECT_EQ(list.getFrame(0), nullptr);
  EXPECT_EQ(list.getFrame(1), &frame);
  EXPECT_EQ(list.getFrame(65), nullptr);

  ReferenceFrameArray one, top, bottom;
  ASSERT_EQ(one.push(&frame), StatusCode::Ok);
  // One frame yields two entries per list, the field of the list's own parity first and the
  // opposite one second.
  buildFieldReferenceLists(top, bottom, &one);
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top.getFrame(1), frame.getPictureOfStructure(PictureStructure::TopField));
  EXPECT_EQ(bottom.getFrame(1), frame.getPictureOfStructure(PictureStructure::BottomField));
  EXPECT_EQ(bottom.getFrame(2), frame.getPictureOfStructure(PictureStructure::TopField));
}

TEST(ResizeParametersTest, WindowsAndResamplingModes) {
  ResizeParameters resize;
  resize.m_iGlobWidth = 352;
  resize.m_iGlobHeight = 288;
  resize.m_iExtendedSpatialScalability = 2;
  // Offsets count in units of two luma samples: 2 on the left and right give x = 4 and a width of
  // 352 - 2 * (2 + 2) = 344, 1 above and below gives y = 2 and a height of 288 - 2 * (1 + 1) =
  // 284.
  resize.setCropFromOffsets(0, 2, 2, 1, 1, -1, 0);
  EXPECT_EQ((std::array{resize.m_iPosX, resize.m_iPosY, resize.m_iOutWidth, resize.m_iOutHeight}),
            (std::array{4, 2, 344, 284}));

  // Sequence level: the window stays, the base phases change, the table slot wraps at 128.
  resize.m_iExtendedSpatialScalability = 1;
  // 130 modulo 128 is slot 2, where the window is looked up below. The position and size passed
  // here do not replace the window at this level.
  resize.setPictureParameters(130, 8, 8, 100, 100, 1, 1);
  EXPECT_EQ(resize.m_iPosX, 4);
  EXPECT_EQ(resize.m_iBaseChromaPhaseX, 1);
  EXPECT_EQ(resize.m_aPictureWindows[2].m_iOutWidth, 344);

  struct Mode {
    bool layerFrameOnly, baseFrameOnly, layerField, layerBottom, baseField, baseBottom, fromBottomCoincided;
    int mode;
  };
  // In order: both layers frame-only, a layer field over a frame-only base, frames of two layers
  // that allow fields, and a frame-only layer over a base field.
  for (const Mode& m :
       {Mode{true, true, false, false, false, false, false, 0}, Mode{false, true, true, true, false, false, false, 3},
        Mode{false, false, false, false, false, false, false, 1},
        Mode{true, false, false, false, true, true, false, 6}}) {
    resize.m_bFrameMbsOnly = m.layerFrameOnly;
    resize.m_bBaseFrameMbsOnly = m.baseFrameOnly;
    resize.m_bFieldPicture = m.layerField;
    resize.m_bBottomField = m.layerBottom;
    resize.m_bBaseFieldPicture = m.baseField;
    resize.m_bBaseBottomField = m.baseBottom;
    resize.m_bBaseFrameFromBotFieldCoincided = m.fromBottomCoincided;
    resize.deriveResamplingMode();
    EXPECT_EQ(resize.m_iResamplingMode, m.mode);
  }
}

}  // namespace
}  // namespace h264
