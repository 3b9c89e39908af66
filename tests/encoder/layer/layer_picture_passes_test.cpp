#include "encoder/layer/layer_picture_passes.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/resize_parameters.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

/// A layer picture of two macroblocks side by side: an intra one on the left, an inter one on the right.
class TwoMacroblocks : public ::testing::Test {
protected:
  TwoMacroblocks()
      : m_cFrame(m_cLayout, m_cLayout, PictureStructure::Frame),
        m_cBase(m_cLayout, m_cLayout, PictureStructure::Frame) {
    m_cSps.PicWidthInMbs = 2;
    m_cSps.FrameHeightInMbs = 1;
    EXPECT_FALSE(failed(m_cLayout.init(16, 32, 64, 32, 0)));
    EXPECT_FALSE(failed(m_cFrame.init()));
    EXPECT_FALSE(failed(m_cBase.init()));
    EXPECT_FALSE(failed(m_cData.init(m_cSps)));
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    EXPECT_FALSE(failed(m_pHeader->prepareSliceGroupMap()));
    for (uint32_t i = 0; i < 2; ++i) {
      MacroblockData& mb = m_cData.getMbAt(i);
      mb.m_iSliceId = 1;
      mb.m_iMbMode = i == 0 ? kMbIntra16x16 : kMb16x16;
    }
  }

  void fill(Frame& frame, int left, int right) {
    const YuvPlanes<int16_t> planes = frame.getFullSamplePicture().planes();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        planes.luma.at(x, y) = static_cast<int16_t>(x < 16 ? left : right);
      }
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        planes.cb.at(x, y) = planes.cr.at(x, y) = static_cast<int16_t>(x < 8 ? left : right);
      }
    }
  }
  int luma(int x, int y) { return m_cFrame.getFullSamplePicture().planes().luma.at(x, y); }
  int cr(int x, int y) { return m_cFrame.getFullSamplePicture().planes().cr.at(x, y); }

  YuvBufferLayout m_cLayout;
  Frame m_cFrame;
  Frame m_cBase;
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  std::unique_ptr<SliceHeader> m_pHeader;
  PictureMacroblockData m_cData;
};

TEST_F(TwoMacroblocks, ClearIntraLeavesInterMacroblocks) {
  fill(m_cFrame, 77, -40);
  ASSERT_EQ(layer_passes::clearIntraMacroblocks(m_cFrame, m_cData, *m_pHeader, PictureStructure::Frame),
            StatusCode::Ok);
  EXPECT_EQ(luma(3, 9), 0);
  EXPECT_EQ(cr(7, 7), 0);
  EXPECT_EQ(luma(16, 0), -40);
  EXPECT_EQ(cr(8, 0), -40);
}

TEST_F(TwoMacroblocks, ClipTouchesIntraOnlyUnlessAll) {
  struct Case {
    bool all;
    int left;
    int right;
  };
  for (const Case& c : {Case{false, 255, -40}, Case{true, 255, 0}}) {
    fill(m_cFrame, 300, -40);
    ASSERT_EQ(layer_passes::clipMacroblocks(m_cFrame, m_cData, *m_pHeader, c.all, PictureStructure::Frame),
              StatusCode::Ok);
    EXPECT_EQ(luma(5, 5), c.left) << c.all;
    EXPECT_EQ(luma(20, 5), c.right) << c.all;
    EXPECT_EQ(cr(12, 3), c.right) << c.all;
  }
}

TEST_F(TwoMacroblocks, BaseResidualOnlyWhereFlaggedAndSaturating) {
  struct Case {
    bool subtract;
    int start;
    int base;
    bool flag;
    int expected;
  };
  for (const Case& c :
       {Case{false, 30000, 5000, true, 32767}, Case{true, -30000, 5000, true, -32768}, Case{false, 100, -30, true, 70},
        Case{true, 100, -30, true, 130}, Case{false, 100, 50, false, 100}}) {
    fill(m_cFrame, 9, c.start);
    fill(m_cBase, c.base, c.base);
    m_cData.getMbAt(0).setResidualPredictionFlag(true);  // intra: never takes the base residual
    m_cData.getMbAt(1).setResidualPredictionFlag(c.flag);
    ASSERT_EQ(
        layer_passes::applyBaseResidual(m_cFrame, m_cBase, m_cData, *m_pHeader, c.subtract, PictureStructure::Frame),
        StatusCode::Ok);
    EXPECT_EQ(luma(0, 0), 9);
    EXPECT_EQ(luma(31, 15), c.expected) << c.start << " " << c.base;
    EXPECT_EQ(cr(15, 7), c.expected) << c.start << " " << c.base;
  }
}

TEST(IntraBaseMacroblocks, AMacroblockOverTwoBaseSlicesIsNotUsable) {
  // Base 32x32 (2x2 macroblocks), layer 48x48: the middle column of layer macroblocks covers both base columns.
  SequenceParameterSet sps;
  sps.PicWidthInMbs = 2;
  sps.FrameHeightInMbs = 2;
  PictureMacroblockData base;
  ASSERT_EQ(base.init(sps), StatusCode::Ok);
  ResizeParameters resize;
  resize.m_iInWidth = resize.m_iInHeight = 32;
  resize.m_iGlobWidth = resize.m_iGlobHeight = resize.m_iOutWidth = resize.m_iOutHeight = 48;
  resize.m_iPosX = resize.m_iPosY = 0;
  resize.m_iSpatialScalabilityType = 2;
  struct Case {
    std::vector<int> sliceIds;  ///< Of the four base macroblocks in raster order.
    std::vector<uint8_t> expected;
  };
  for (const Case& c :
       {Case{{1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}}, Case{{1, 2, 1, 2}, {1, 0, 1, 1, 0, 1, 1, 0, 1}},
        Case{{1, 1, 2, 2}, {1, 1, 1, 0, 0, 0, 1, 1, 1}}}) {
    for (uint32_t i = 0; i < 4; ++i) {
      base.getMbAt(i).m_iSliceId = c.sliceIds[i];
    }
    std::vector<uint8_t> flags;
    layer_passes::markIntraBaseMacroblocks(flags, base, resize, 3, 3);
    EXPECT_EQ(flags, c.expected);
  }
}

}  // namespace
}  // namespace h264
