/*
 * Reconstructs a single intra macroblock into the current picture of a decoded picture buffer and
 * compares the 8-bit samples with values worked out by hand. Each test first adjusts parameter
 * sets if it needs to, then calls start(), fills the current macroblock's record, calls
 * reconstruct() and reads the planes back from the buffer. No neighbour is available, so DC
 * prediction gives 128 and any difference from it comes from the coefficients.
 */
#include "decoder/macroblock/macroblock_reconstructor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/prediction/intra_predictor.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/picture_buffer8.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

// Keeps a macroblock and the records it is bound to in one object, so that they live equally long;
// this is also why it cannot be copied.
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

/// A picture of one macroblock, intra, in the current entry of a decoded picture buffer.
class OneMacroblock : public ::testing::Test {
protected:
  // Called by each test instead of running as SetUp, so that a test can change the SPS and PPS
  // before the header and the buffer are built from them.
  void start() {
    m_cSps.PicWidthInMbs = 1;
    m_cSps.FrameHeightInMbs = 1;
    m_cSps.level_idc = 30;
    ASSERT_FALSE(failed(m_cLayout.init(16, 16, 64, 32, 0)));
    ASSERT_FALSE(failed(m_cDpb.init(&m_cLayout, nullptr, nullptr)));
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    m_pHeader->nal_unit_type = 5;
    m_pHeader->nal_ref_idc = 1;
    m_pHeader->slice_type = 2;
    ASSERT_FALSE(failed(m_pHeader->prepareSliceGroupMap()));
    // The buffer takes its dimensions from the header's parameter sets, so this has to come before
    // the first picture is started.
    ASSERT_FALSE(failed(m_cDpb.initFromSliceHeader(*m_pHeader)));
    m_aucMemory.assign(m_cLayout.sampleCount(), 0);
    // The picture is written into this application memory, which belongs to the fixture and so
    // outlives the buffer's use of it.
    m_cBuffer.m_pucBuffer = m_aucMemory.data();
    ASSERT_FALSE(failed(m_cDpb.startPicture(*m_pHeader, &m_cBuffer)));
    ASSERT_FALSE(failed(m_cDpb.setCurrentPoc(*m_pHeader)));
    if (DpbEntry* entry = m_cDpb.getCurrentEntry()) {
      entry->setSidePictures(false);
    }
    // Different slice ids make the surrounding record unavailable for prediction.
    m_cUnavailable.data.m_iSliceId = -1;
    m_cCurrent.data.m_iSliceId = 1;
  }

  // Builds the neighbourhood anew from the fixture's records, so whatever a test put into the
  // current record before the call is what gets reconstructed.
  StatusCode reconstruct() {
    MacroblockNeighbourhood::Records records;
    records.current = records.pair = &m_cCurrent.data;
    records.left = records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 =
        records.aboveRight2 = records.belowLeft = records.unavailable = &m_cUnavailable.data;
    records.sliceHeader = m_pHeader.get();
    records.slice = &m_cSlice;
    m_cNeighbourhood.setup(records);
    MacroblockReconstructor reconstructor(m_cTransform, m_cIntra, m_cMotion, m_cDpb);
    return reconstructor.reconstructAvcMacroblock(m_cNeighbourhood, true);
  }

  // Asks the buffer for its current picture each time, so the test sees what was stored there and
  // not a copy of its own.
  YuvPlanes<uint8_t> picture() {
    PictureBuffer8* buffer = nullptr;
    EXPECT_FALSE(failed(m_cDpb.getCurrentPicture(buffer, PictureStructure::Frame)));
    return buffer->planes();
  }

  /// Every sample of one plane, as a set of the values that occur.
  std::vector<int> valuesOf(int component) {
    // A flat plane yields a single value, so comparing with a one-element vector checks all its
    // samples at once. Values are listed in the order in which they first occur.
    const Plane<uint8_t> plane = picture()[component];
    const int size = component == kLuma ? 16 : 8;
    std::vector<int> values;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (std::find(values.begin(), values.end(), plane.at(x, y)) == values.end()) {
          values.push_back(plane.at(x, y));
        }
      }
    }
    return values;
  }

  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  YuvBufferLayout m_cLayout;
  DecodedPictureBuffer m_cDpb;
  std::unique_ptr<SliceHeader> m_pHeader;
  std::vector<uint8_t> m_aucMemory;
  PicBufferEntry m_cBuffer;
  Record m_cCurrent;
  Record m_cUnavailable;
  MbSliceContext m_cSlice;
  MacroblockNeighbourhood m_cNeighbourhood;
  TransformQuantizer m_cTransform;
  IntraPredictor8x8 m_cIntra;
  MotionCompensator m_cMotion;
};

TEST_F(OneMacroblock, PcmSamplesAreWrittenAsRead) {
  start();
  m_cCurrent.data.m_iMbMode = kMbPcm;
  // PCM samples bypass scaling, so this QP must have no influence on the result.
  m_cCurrent.data.m_ucQp = 40;
  // PCM bytes lie packed in the coefficient storage: 256 luma, then 64 Cb, then 64 Cr, 384 in all.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(m_cCurrent.coefficients.m_asCoeff.data());
  for (int i = 0; i < 384; ++i) {
    // The product wraps at 256, and as 7 is odd, any 256 consecutive bytes are all different; a
    // shifted or swapped sample therefore shows.
    bytes[i] = static_cast<uint8_t>(i * 7);
  }
  ASSERT_FALSE(failed(reconstruct()));
  const YuvPlanes<uint8_t> planes = picture();
  EXPECT_EQ(planes.luma.at(0, 0), 0);
  EXPECT_EQ(planes.luma.at(15, 15), static_cast<uint8_t>(255 * 7));
  // Row 2, column 3 of Cb is byte 256 + 2 * 8 + 3 = 275, with the value 275 * 7 mod 256 = 133.
  EXPECT_EQ(planes.cb.at(3, 2), static_cast<uint8_t>((256 + 19) * 7));
  EXPECT_EQ(planes.cr.at(7, 7), static_cast<uint8_t>(383 * 7));
}

TEST_F(OneMacroblock, Intra16x16DcLevelsReachEveryBlock) {
  start();
  m_cCurrent.data.m_iMbMode = kMbIntra16x16 + 2;  // DC prediction, no AC, no chroma
  m_cCurrent.data.m_ucQp = 28;
  m_cCurrent.coefficients.m_asCoeff[0] = 5;  // one luma DC level: every block's DC becomes 5 << 6
  // Each block adds (320 + 32) >> 6 = 5 to the prediction of 128.
  ASSERT_FALSE(failed(reconstruct()));
  EXPECT_EQ(valuesOf(kLuma), (std::vector<int>{133}));
  EXPECT_EQ(valuesOf(kCb), (std::vector<int>{128}));
}

TEST_F(OneMacroblock, ChromaDcKeepsItsRangeAndCrTakesItsOwnOffset) {
  // A Cb list of weight 4 at chroma QP 39: the DC level 40 scales to 40 * 4 * (14 << 6) >> 5 = 4480, which does not
  // fit 16 bits before the shift. Cr's offset of -12 makes its chroma QP 35.
  m_cSps.seq_scaling_matrix_present_flag = true;
  // Only list 1, which scales intra Cb, differs from the flat 16, so Cr shows whether the wrong
  // list was used.
  for (int list = 0; list < ScalingMatrix::kListCount; ++list) {
    m_cSps.scalingMatrix.fillList(list, list == 1 ? 4 : 16);
  }
  m_cPps.second_chroma_qp_index_offset = -12;
  // Comes after the changes above, because the scaling lists and the chroma offset must be in
  // place when the header is built.
  start();
  m_cCurrent.data.m_iMbMode = kMbIntra16x16 + 2 + 4;  // DC prediction, chroma coded_block_pattern 1
  m_cCurrent.data.m_ucQp = 51;
  // Chroma DC levels only, in agreement with the mode set above.
  m_cCurrent.data.setCbp(0x10);
  // A single DC level spreads evenly over the four chroma blocks, so the plane stays flat: (4480 +
  // 32) >> 6 = 70.
  m_cCurrent.coefficients.chromaBlock(1, 0)[0] = 40;
  // At QP 35 the level becomes 288, and (288 + 32) >> 6 = 5. With Cb's QP it would be 448, which
  // gives 7.
  m_cCurrent.coefficients.chromaBlock(2, 0)[0] = 1;
  ASSERT_FALSE(failed(reconstruct()));
  EXPECT_EQ(valuesOf(kLuma), (std::vector<int>{128}));
  EXPECT_EQ(valuesOf(kCb), (std::vector<int>{128 + 70}));
  EXPECT_EQ(valuesOf(kCr), (std::vector<int>{128 + 5})) << "16 * (18 << 5) / 32 per level, not Cb's 14 << 6";
}

TEST_F(OneMacroblock, Intra4x4ModesAreResolvedAndKept) {
  start();
  m_cCurrent.data.m_iMbMode = kMbIntraNxN;
  m_cCurrent.data.m_ucQp = 26;
  // An entry of 255 leaves the block on its predicted mode. Other entries are remainders: below
  // the predicted mode they stand as they are, otherwise one is added.
  m_cCurrent.data.m_aucIntraPredMode.fill(255);
  m_cCurrent.data.m_aucIntraPredMode[1] = 2;  // rem 2 against a predicted 2: mode 3
  m_cCurrent.data.m_aucIntraPredMode[5] = 1;  // rem 1 against min(2, 3): mode 1
  ASSERT_FALSE(failed(reconstruct()));
  // The array is resolved in place, and later blocks read the modes of earlier ones. Blocks count
  // in raster order, four to a row, so block 5 has block 4 on its left and block 1 above.
  const auto& modes = m_cCurrent.data.m_aucIntraPredMode;
  EXPECT_EQ(modes[0], 2);
  EXPECT_EQ(modes[1], 3);
  // Block 4 has no left neighbour, so its predicted mode is DC (2), whatever block 1 or block 0
  // holds.
  EXPECT_EQ(modes[4], 2);
  EXPECT_EQ(modes[5], 1);
  EXPECT_EQ(modes[6], 1) << "predicted from block 5 on its left";
}

}  // namespace
}  // namespace h264
