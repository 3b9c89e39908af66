#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/intra_border_padder.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

/// A layer picture of two macroblocks side by side, 60 on the left and 66 on the right, filtered through the layer
/// path with the filter's own macroblock walk.
class LayerPicture : public ControlMngInterface {
public:
  LayerPicture() : m_cFrame(m_cLayout, m_cLayout, PictureStructure::Frame) {
    m_cSps.PicWidthInMbs = 2;
    m_cSps.FrameHeightInMbs = 1;
    EXPECT_FALSE(failed(m_cLayout.init(16, 32, 64, 32, 0)));
    EXPECT_FALSE(failed(m_cFrame.init()));
    EXPECT_FALSE(failed(m_cData.init(m_cSps)));
    for (uint32_t i = 0; i < 2; ++i) {
      MacroblockData& mb = m_cData.getMbAt(i);
      mb.m_iSliceId = 1;
      mb.m_ucQp = 30;
      mb.m_iMbMode = kMbIntra16x16;
    }
    const YuvPlanes<int16_t> planes = m_cFrame.getFullSamplePicture().planes();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        planes.luma.at(x, y) = static_cast<int16_t>(x < 16 ? 60 : 66);
      }
    }
  }

  MacroblockData& mb(int index) { return m_cData.getMbAt(static_cast<uint32_t>(index)); }

  StatusCode filter(uint32_t control, bool intraBase, const ReferenceFrameArray* list0 = nullptr) {
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    EXPECT_FALSE(failed(m_pHeader->prepareSliceGroupMap()));
    DeblockingFilter filter;
    EXPECT_FALSE(failed(filter.init(this, &m_cPadder)));
    filter.setControl(control);
    return filter.filterLayerPicture(*m_pHeader, m_cFrame, nullptr, m_cData, 2, list0, nullptr, true, intraBase);
  }

  std::array<int, 8> acrossEdge(int row) {
    const Plane<int16_t> luma = m_cFrame.getFullSamplePicture().planes().luma;
    std::array<int, 8> out{};
    for (int i = 0; i < 8; ++i) {
      out[i] = luma.at(12 + i, row);
    }
    return out;
  }
  int lumaAt(int x, int y) { return m_cFrame.getFullSamplePicture().planes().luma.at(x, y); }

  StatusCode prepareSliceForFiltering(SliceHeader&) override { return StatusCode::Ok; }
  StatusCode prepareMacroblockForFiltering(MacroblockNeighbourhood*, int mbY, int mbX, bool mbaff) override {
    return m_cLayout.setMacroblock(mbY, mbX, mbaff);
  }

private:
  YuvBufferLayout m_cLayout;
  Frame m_cFrame;
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  std::unique_ptr<SliceHeader> m_pHeader;
  PictureMacroblockData m_cData;
  IntraBorderPadder m_cPadder;
};

using Row = std::array<int, 8>;

TEST(LayerDeblocking, IntraMacroblocksAreFilteredAsInTheBaseLayer) {
  LayerPicture picture;
  ASSERT_EQ(picture.filter(0, false), StatusCode::Ok);
  EXPECT_EQ(picture.acrossEdge(5), (Row{60, 61, 62, 62, 64, 65, 65, 66}));
}

TEST(LayerDeblocking, IntraBaseNeighboursWithoutCoefficientsAreNotFiltered) {
  LayerPicture picture;
  picture.mb(0).m_iMbMode = picture.mb(1).m_iMbMode = kMbIntraBase;
  ASSERT_EQ(picture.filter(0, true), StatusCode::Ok);
  EXPECT_EQ(picture.acrossEdge(5), (Row{60, 60, 60, 60, 66, 66, 66, 66}));
}

TEST(LayerDeblocking, ControlWordFiveSkipsInterMacroblocksAndPadsThem) {
  LayerPicture picture;
  picture.mb(1).m_iMbMode = kMb16x16;
  ASSERT_EQ(picture.filter(DeblockingFilter::kInterLayerParameters | DeblockingFilter::kPaddingPass, false),
            StatusCode::Ok);
  // The inter macroblock's edge is not filtered; its left quadrants then take the intra neighbour's right column.
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(picture.lumaAt(15, y), 60) << y;
    EXPECT_EQ(picture.lumaAt(16, y), 60) << y;
    EXPECT_EQ(picture.lumaAt(23, y), 60) << y;
    EXPECT_EQ(picture.lumaAt(24, y), 66) << y;
  }
}

TEST(LayerDeblocking, MotionIsComparedThroughTheCallersLists) {
  // Two uncoded 16x16 macroblocks predicted from list 0 with the same vector: only the pictures that their reference
  // indices name in the given list decide. Index 0 names no picture.
  YuvBufferLayout layout;
  Frame first(layout, layout, PictureStructure::Frame);
  Frame second(layout, layout, PictureStructure::Frame);
  ReferenceFrameArray list0;
  ASSERT_EQ(list0.push(&first), StatusCode::Ok);
  ASSERT_EQ(list0.push(&second), StatusCode::Ok);
  struct Case {
    int leftRef;
    int rightRef;
    bool filtered;
  };
  for (const Case& row : {Case{1, 1, false}, Case{1, 2, true}, Case{0, 1, true}}) {
    LayerPicture picture;
    for (int i = 0; i < 2; ++i) {
      MacroblockData& mb = picture.mb(i);
      mb.m_iMbMode = kMb16x16;
      mb.m_usBlockDirections = 0x1111;
      mb.m_apMotion[0]->setRefIdxAll(i == 0 ? row.leftRef : row.rightRef);
      mb.m_apMotion[1]->setRefIdxAll(-1);
    }
    ASSERT_EQ(picture.filter(0, false, &list0), StatusCode::Ok);
    // Strength 1 at QP 30: tC0 1, tC 3 on these flat sides, delta 2.
    EXPECT_EQ(picture.acrossEdge(5),
              row.filtered ? (Row{60, 60, 61, 62, 64, 65, 66, 66}) : (Row{60, 60, 60, 60, 66, 66, 66, 66}))
        << row.leftRef << " against " << row.rightRef;
  }
}

TEST(LayerDeblocking, MotionIsComparedSegmentBySegmentAlongAnEdge) {
  // Same picture on both sides; the left macroblock's two lower blocks along the edge move by a full sample, so only
  // the lower half of the edge differs in motion (a test shared along the whole edge would filter all or none).
  YuvBufferLayout layout;
  Frame reference(layout, layout, PictureStructure::Frame);
  ReferenceFrameArray list0;
  ASSERT_EQ(list0.push(&reference), StatusCode::Ok);
  LayerPicture picture;
  for (int i = 0; i < 2; ++i) {
    MacroblockData& mb = picture.mb(i);
    mb.m_iMbMode = kMb8x8;
    mb.m_usBlockDirections = 0x1111;
    mb.m_apMotion[0]->setRefIdxAll(1);
    mb.m_apMotion[1]->setRefIdxAll(-1);
  }
  picture.mb(0).m_apMotion[0]->m_aMv[11] = picture.mb(0).m_apMotion[0]->m_aMv[15] = MotionVector(4, 0);
  ASSERT_EQ(picture.filter(0, false, &list0), StatusCode::Ok);
  EXPECT_EQ(picture.acrossEdge(5), (Row{60, 60, 60, 60, 66, 66, 66, 66}));
  EXPECT_EQ(picture.acrossEdge(13), (Row{60, 60, 61, 62, 64, 65, 66, 66}));
}

}  // namespace
}  // namespace h264
