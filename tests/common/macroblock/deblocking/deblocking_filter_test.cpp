/*
 * Runs the deblocking filter over a picture of two macroblocks and compares one row of samples
 * across their shared edge with worked-out values. TwoMacroblocks is both the picture and the
 * control manager that the filter is initialised with, so the filter fetches its macroblock
 * records and neighbours back from the fixture. A test first changes modes, quantisers or
 * deblocking parameters, then calls filter(), which works on the frame in place, and finally reads
 * acrossEdge().
 */
#include "common/macroblock/deblocking/deblocking_filter.h"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/slice_deblocking_record.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

// Keeps a macroblock together with the storage that its data refers to. The constructor hands data
// the addresses of its sibling members, so a copy would go on pointing into its source; copying is
// deleted for that reason.
struct Record {
  MacroblockData data;
  MbCoefficientRecord coefficients;
  std::array<MbMvArray, 2> differences;
  std::array<MbMotionRecord, 2> motion;
  std::array<MbMotionRecord, 2> alternative;

  Record() {
    data.bindSubRecords(&coefficients, &differences[0], &differences[1], &motion[0], &motion[1], &alternative[0],
                        &alternative[1]);
  }
  Record(const Record&) = delete;
};

/// A frame picture two macroblocks wide and one high, both intra, each of one sample value per plane.
class TwoMacroblocks : public ControlMngInterface {
public:
  TwoMacroblocks() : m_cFrame(m_cLayout, m_cLayout, PictureStructure::Frame) {
    m_cSps.PicWidthInMbs = 2;
    m_cSps.FrameHeightInMbs = 1;
    // Sets Cr apart from Cb, whose offset is left alone, so that mixing up the two offsets changes
    // a result.
    m_cPps.second_chroma_qp_index_offset = 12;
    m_cUnavailable.data.m_iSliceId = -1;
    for (Record* record : {&m_acMacroblocks[0], &m_acMacroblocks[1]}) {
      record->data.m_iSliceId = 1;
      record->data.m_iMbMode = kMbIntra16x16;
      record->data.m_ucQp = 30;
    }
    // The order matters: the frame was constructed on this layout and needs its sizes before
    // init(), and fill() needs the frame's planes.
    EXPECT_FALSE(failed(m_cLayout.init(16, 32, 64, 32, 0)));
    EXPECT_FALSE(failed(m_cFrame.init()));
    fill(0, 60);
    fill(1, 66);
    m_cPictureData.getCodedSliceGroups().mark(0);
  }

  void fill(int mbX, int value) {
    const YuvPlanes<int16_t> planes = m_cFrame.getFullSamplePicture().planes();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        planes.luma.at(16 * mbX + x, y) = static_cast<int16_t>(value);
        // A macroblock has 8x8 samples in either chroma plane, so just the first quarter of the
        // luma block writes them.
        if (x < 8 && y < 8) {
          planes.cb.at(8 * mbX + x, y) = planes.cr.at(8 * mbX + x, y) = static_cast<int16_t>(value);
        }
      }
    }
  }

  // Builds a new header and filter on each call, so that changes made to the fixture after
  // construction take effect. The samples are not reset: a second call continues from the result
  // of the first.
  StatusCode filter(bool filterAll = false) {
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    // Tests edit the parameters in the slice record; the copy keeps the header in agreement with
    // it.
    m_pHeader->m_cDeblocking = m_cRecord.m_cDeblocking;
    EXPECT_FALSE(failed(m_pHeader->prepareSliceGroupMap()));
    DeblockingFilter filter;
    EXPECT_FALSE(failed(filter.init(this, nullptr)));
    return filter.filterPicture(*m_pHeader, &m_cFrame, filterAll);
  }

  /// A row of one plane across the edge between the two macroblocks.
  std::array<int, 8> acrossEdge(int component) {
    const Plane<int16_t> plane = m_cFrame.getFullSamplePicture().planes()[component];
    // The row holds p3 to p0, then q0 to q3: columns 12 to 19 in luma, 4 to 11 in chroma.
    const int edge = component == kLuma ? 16 : 8;
    std::array<int, 8> row{};
    for (int i = 0; i < 8; ++i) {
      row[i] = plane.at(edge - 4 + i, 1);
    }
    return row;
  }

  PictureMacroblockData* getPictureMbData() override { return &m_cPictureData; }
  StatusCode prepareSlice(SliceHeader&, MbAccessMode mode) override {
    EXPECT_EQ(mode, MbAccessMode::Filter);
    return StatusCode::Ok;
  }
  StatusCode getMbForFiltering(MacroblockNeighbourhood*& out, int mbY, int mbX, bool mbaff) override {
    EXPECT_EQ(mbY, 0);
    EXPECT_FALSE(mbaff);
    MacroblockNeighbourhood::Records records;
    records.current = records.pair = &m_acMacroblocks[mbX].data;
    // Macroblock 0 lies at the picture border, so its left neighbour is the record with slice id
    // -1. The edge at macroblock 1 is the one macroblock edge with a real neighbour.
    records.left = mbX == 1 ? &m_acMacroblocks[0].data : &m_cUnavailable.data;
    records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 = records.aboveRight2 =
        records.belowLeft = records.unavailable = &m_cUnavailable.data;
    records.slice = &m_cSlice;
    records.sliceRecord = &m_cRecord;
    records.mbX = mbX;
    records.mbY = mbY;
    // One neighbourhood object serves both macroblocks, so the pointer handed out describes this
    // one only until the next call.
    m_cNeighbourhood.setup(records);
    out = &m_cNeighbourhood;
    return StatusCode::Ok;
  }

  // Must stay ahead of m_cFrame: members are constructed in declaration order, and the frame's
  // constructor takes the layout.
  YuvBufferLayout m_cLayout;
  Frame m_cFrame;
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  std::unique_ptr<SliceHeader> m_pHeader;
  std::array<Record, 2> m_acMacroblocks;
  Record m_cUnavailable;
  MbSliceContext m_cSlice;
  SliceDeblockingRecord m_cRecord;
  MacroblockNeighbourhood m_cNeighbourhood;
  PictureMacroblockData m_cPictureData;
};

using Row = std::array<int, 8>;

TEST(DeblockingFilter, IntraMacroblockEdgeIsFilteredStrongly) {
  TwoMacroblocks picture;
  // The step of 6 is below (25 >> 2) + 2 = 8. So p0 becomes (5 * 60 + 3 * 66 + 4) >> 3 = 62, and
  // q0 becomes (3 * 60 + 5 * 66 + 4) >> 3 = 64.
  ASSERT_FALSE(failed(picture.filter()));
  // QP 30: alpha 25, beta 8; the step of 6 takes the strong filter on both sides.
  EXPECT_EQ(picture.acrossEdge(kLuma), (Row{60, 61, 62, 62, 64, 65, 65, 66}));
}

TEST(DeblockingFilter, ParametersThatLeaveThePictureAlone) {
  {
    TwoMacroblocks picture;
    picture.m_cRecord.m_cDeblocking.disable_deblocking_filter_idc = 1;
    ASSERT_FALSE(failed(picture.filter()));
    EXPECT_EQ(picture.acrossEdge(kLuma), (Row{60, 60, 60, 60, 66, 66, 66, 66})) << "idc 1";
  }
  {
    TwoMacroblocks picture;
    picture.m_cPictureData.getCodedSliceGroups().clear();
    ASSERT_FALSE(failed(picture.filter()));
    EXPECT_EQ(picture.acrossEdge(kLuma), (Row{60, 60, 60, 60, 66, 66, 66, 66})) << "slice group not received";
    // Reusing the picture works because the call before left its samples unchanged.
    ASSERT_FALSE(failed(picture.filter(true)));
    EXPECT_EQ(picture.acrossEdge(kLuma), (Row{60, 61, 62, 62, 64, 65, 65, 66})) << "all slice groups";
  }
  {
    // I_PCM counts with QP 0, whatever its record holds: (0 + 20 + 1) >> 1 = 10 gives alpha 0.
    TwoMacroblocks picture;
    picture.m_acMacroblocks[0].data.m_iMbMode = kMbPcm;
    // Were this value used, the average would be (51 + 20 + 1) >> 1 = 36 and the edge would be
    // filtered.
    picture.m_acMacroblocks[0].data.m_ucQp = 51;
    picture.m_acMacroblocks[1].data.m_ucQp = 20;
    ASSERT_FALSE(failed(picture.filter()));
    EXPECT_EQ(picture.acrossEdge(kLuma), (Row{60, 60, 60, 60, 66, 66, 66, 66})) << "I_PCM";
  }
}

TEST(DeblockingFilter, CrTakesTheSecondChromaOffset) {
  // QP 10: Cb's chroma QP 10 gives alpha 0; Cr's offset of 12 gives chroma QP 22, alpha 9 and beta 3.
  TwoMacroblocks picture;
  for (Record& record : picture.m_acMacroblocks) {
    record.data.m_ucQp = 10;
  }
  // Strong chroma filtering changes one sample per side: p0 is (2 * 60 + 60 + 66 + 2) >> 2 = 62,
  // q0 is (2 * 66 + 66 + 60 + 2) >> 2 = 65.
  ASSERT_FALSE(failed(picture.filter()));
  EXPECT_EQ(picture.acrossEdge(kCb), (Row{60, 60, 60, 60, 66, 66, 66, 66}));
  EXPECT_EQ(picture.acrossEdge(kCr), (Row{60, 60, 60, 62, 65, 66, 66, 66}));
  EXPECT_EQ(picture.acrossEdge(kLuma), (Row{60, 60, 60, 60, 66, 66, 66, 66}));
}

}  // namespace
}  // namespace h264
