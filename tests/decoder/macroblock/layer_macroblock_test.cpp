// The scalable-layer path of the macroblock reconstructor on a one-macroblock picture.

#include <array>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/prediction/intra_predictor.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/macroblock/macroblock_reconstructor.h"

namespace h264 {
namespace {

// Storage for one macroblock. MacroblockData is bound to coefficient, vector difference and motion
// records that lie outside it, so the constructor connects it to the members next to it.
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
  // A copy would carry bindings to the arrays of the object it came from, so copying is ruled out.
  Record(const Record&) = delete;
};

// Sets all three planes to one value. Halving the coordinates visits each chroma sample four
// times, for instance (3, 4) from luma columns 6 to 7 and rows 8 to 9, which is harmless for a
// constant.
void fill(Frame& frame, int value) {
  const YuvPlanes<int16_t> planes = frame.getFullSamplePicture().planes();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      planes.luma.at(x, y) = static_cast<int16_t>(value);
      planes.cb.at(x / 2, y / 2) = planes.cr.at(x / 2, y / 2) = static_cast<int16_t>(value);
    }
  }
}

// Owns everything that one call of the reconstructor touches. Tests set up the current record, and
// where needed the base record and the pictures, then call reconstruct() and read the frames.
class LayerMacroblock : public ::testing::Test {
protected:
  void SetUp() override {
    m_cSps.PicWidthInMbs = 1;
    m_cSps.FrameHeightInMbs = 1;
    m_cSps.level_idc = 30;
    ASSERT_FALSE(failed(m_cLayout.init(16, 16, 64, 32, 0)));
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    m_pHeader->nal_unit_type = 20;
    m_pHeader->nal_ref_idc = 1;
    // Slice type 0 is P, so inter macroblocks are allowed; intra ones are valid in it as well.
    m_pHeader->slice_type = 0;
    ASSERT_FALSE(failed(m_pHeader->prepareSliceGroupMap()));
    for (auto& frame : m_apFrames) {
      frame = std::make_unique<Frame>(m_cLayout, m_cLayout, PictureStructure::Frame);
      ASSERT_FALSE(failed(frame->init()));
    }
    // Selects the only macroblock of the picture, so positions that depend on the layout refer to
    // its first sample.
    ASSERT_FALSE(failed(m_cLayout.setMacroblock(0, 0, false)));
    // A slice id that differs from the current macroblock's marks a neighbour as unavailable. With
    // -1 against 1, nothing can be predicted from outside the macroblock.
    m_cUnavailable.data.m_iSliceId = -1;
    m_cCurrent.data.m_iSliceId = 1;
    m_cBase.data.m_iSliceId = 1;
    for (int list = 0; list < 2; ++list) {
      m_cUnavailable.data.motion(list).reset(0);
    }
  }

  // Points every neighbour at the unavailable record and runs one macroblock. Calling it with
  // withBase needs setupBase() first, since the base neighbourhood is not set up here. One
  // reference list, left empty, serves for both directions, so these tests cannot predict from a
  // reference picture.
  StatusCode reconstruct(bool motionCompensation, bool withBase) {
    MacroblockNeighbourhood::Records records;
    records.current = records.pair = &m_cCurrent.data;
    records.left = records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 =
        records.aboveRight2 = records.belowLeft = records.unavailable = &m_cUnavailable.data;
    records.sliceHeader = m_pHeader.get();
    records.slice = &m_cSlice;
    m_cNeighbourhood.setup(records);
    MacroblockReconstructor reconstructor(m_cTransform, m_cIntra, m_cMotion, m_cDpb);
    return reconstructor.reconstructLayerMacroblock(m_cNeighbourhood, withBase ? &m_cBaseNeighbourhood : nullptr,
                                                    recon(), &residual(), &prediction(), &baseRecon(), &baseResidual(),
                                                    &m_cList, &m_cList, motionCompensation);
  }

  // Gives the base macroblock the same surroundings as the current one: no neighbours, same header
  // and slice context.
  void setupBase() {
    MacroblockNeighbourhood::Records records;
    records.current = records.pair = &m_cBase.data;
    records.left = records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 =
        records.aboveRight2 = records.belowLeft = records.unavailable = &m_cUnavailable.data;
    records.sliceHeader = m_pHeader.get();
    records.slice = &m_cSlice;
    m_cBaseNeighbourhood.setup(records);
  }

  // These accessors fix the role of each of the five frames; reconstruct() and the checks rely on
  // the same assignment.
  Frame& recon() { return *m_apFrames[0]; }
  Frame& residual() { return *m_apFrames[1]; }
  Frame& prediction() { return *m_apFrames[2]; }
  Frame& baseRecon() { return *m_apFrames[3]; }
  Frame& baseResidual() { return *m_apFrames[4]; }
  int lumaAt(Frame& frame, int x, int y) { return frame.getFullSamplePicture().planes().luma.at(x, y); }

  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  YuvBufferLayout m_cLayout;
  // Needed to construct the reconstructor, but never initialised here: the layer path gets its
  // pictures as arguments.
  DecodedPictureBuffer m_cDpb;
  std::unique_ptr<SliceHeader> m_pHeader;
  std::array<std::unique_ptr<Frame>, 5> m_apFrames;
  ReferenceFrameArray m_cList;
  Record m_cCurrent;
  Record m_cBase;
  Record m_cUnavailable;
  MbSliceContext m_cSlice;
  MacroblockNeighbourhood m_cNeighbourhood;
  MacroblockNeighbourhood m_cBaseNeighbourhood;
  TransformQuantizer m_cTransform;
  IntraPredictor8x8 m_cIntra;
  MotionCompensator m_cMotion;
};

// Single-loop decoding: an inter macroblock without motion compensation keeps zeros as samples and its residual,
// with the base residual added (saturated, not wrapped) and only the base's 4x4 block map merged into its pattern.
TEST_F(LayerMacroblock, ResidualPredictionSaturatesAndMergesTheBlockMapOnly) {
  MacroblockData& mb = m_cCurrent.data;
  mb.m_iMbMode = kMb16x16;
  mb.m_ucQp = 28;
  // List 0 uses a reference and list 1 is marked unused with -1. The index is never followed,
  // because the test turns motion compensation off.
  mb.m_usBlockDirections = kDirectionL0;
  mb.motion(0).reset(1);
  mb.motion(1).reset(-1);
  // Bit 0 announces the levels of block 0. Bit 24 lies above the 4x4 block map and must survive
  // the merge.
  mb.m_uiCbp = (1u << 24) | 1u;
  m_cCurrent.coefficients.m_asCoeff[0] = 5;  // block 0: every residual sample (5 * 16 << 4 + 32) >> 6 = 20
  mb.setResidualPredictionFlag(true);
  // Only the low 16 bits may be taken over: 0x0001 | 0xF0F0 = 0xF0F1. The upper 0xF000 would show
  // in the result if the whole word were merged.
  m_cBase.data.m_uiCbp = 0xF000F0F0u;
  setupBase();
  // In block 0 the sum is 32760 + 20 = 32780, which is clipped to 32767; wrapping would give
  // -32756. The last block has no residual of its own and keeps 32760.
  fill(baseResidual(), 32760);
  // A value other than 0, so that the zeros found later must have been written by the call.
  fill(recon(), 99);

  ASSERT_EQ(reconstruct(false, true), StatusCode::Ok);
  EXPECT_EQ(lumaAt(residual(), 0, 0), 32767);
  EXPECT_EQ(lumaAt(residual(), 15, 15), 32760);
  EXPECT_EQ(lumaAt(recon(), 0, 0), 0);
  EXPECT_EQ(lumaAt(recon(), 15, 15), 0);
  EXPECT_EQ(mb.m_uiCbp, (1u << 24) | 0xF0F1u);
}

// Base mode over an intra base macroblock: mode 36, whose prediction is the up-sampled base; the flag bytes of
// up-sampling come along, and the residual picture gets zeros.
TEST_F(LayerMacroblock, BaseModeOverIntraBaseCopiesTheBasePicture) {
  MacroblockData& mb = m_cCurrent.data;
  mb.m_bBaseModeFlag = 1;
  mb.m_ucQp = 28;
  m_cBase.data.m_iMbMode = kMbIntra16x16 + 2;
  // The two flag bytes are nonzero and different, so a missing copy or a mix-up of the two shows.
  m_cBase.data.m_ucBaseMbPresent = 0xF;
  m_cBase.data.m_ucBaseMbIntra = 0x5;
  setupBase();
  fill(baseRecon(), 77);
  // Stale residual that the call has to replace with zeros.
  fill(residual(), 5);

  ASSERT_EQ(reconstruct(true, true), StatusCode::Ok);
  EXPECT_EQ(mb.m_iMbMode, kMbIntraBase);
  // The macroblock now has a resolved mode, but the flag still records that it came from the base.
  EXPECT_EQ(mb.m_bBaseModeFlag, 1);
  EXPECT_EQ(mb.m_ucBaseMbPresent, 0xF);
  EXPECT_EQ(mb.m_ucBaseMbIntra, 0x5);
  EXPECT_EQ(lumaAt(recon(), 7, 9), 77);
  EXPECT_EQ(recon().getFullSamplePicture().planes().cr.at(7, 7), 77);
  EXPECT_EQ(lumaAt(prediction(), 3, 3), 77);
  EXPECT_EQ(lumaAt(residual(), 3, 3), 0);
}

// Base mode takes its mode from the base macroblock, so a null base must give a failing status.
TEST_F(LayerMacroblock, BaseModeWithoutBaseMacroblockFails) {
  m_cCurrent.data.m_bBaseModeFlag = 1;
  EXPECT_NE(reconstruct(true, false), StatusCode::Ok);
}

// The 16-bit intra path gives what the 8-bit one gives: DC prediction 128 plus the DC level's 5.
TEST_F(LayerMacroblock, Intra16x16MatchesThePlainPath) {
  MacroblockData& mb = m_cCurrent.data;
  mb.m_iMbMode = kMbIntra16x16 + 2;
  mb.m_ucQp = 28;
  // The level is scaled to 5 << 6 = 320 in each block, and (320 + 32) >> 6 = 5 is added to every
  // luma sample: 128 + 5 = 133. Chroma has no levels and stays at 128.
  m_cCurrent.coefficients.m_asCoeff[0] = 5;
  ASSERT_EQ(reconstruct(true, false), StatusCode::Ok);
  EXPECT_EQ(lumaAt(recon(), 0, 0), 133);
  EXPECT_EQ(lumaAt(recon(), 15, 15), 133);
  EXPECT_EQ(lumaAt(prediction(), 15, 15), 128);
  EXPECT_EQ(recon().getFullSamplePicture().planes().cb.at(4, 4), 128);
}

}  // namespace
}  // namespace h264
