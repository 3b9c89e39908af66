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

void fill(Frame& frame, int value) {
  const YuvPlanes<int16_t> planes = frame.getFullSamplePicture().planes();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      planes.luma.at(x, y) = static_cast<int16_t>(value);
      planes.cb.at(x / 2, y / 2) = planes.cr.at(x / 2, y / 2) = static_cast<int16_t>(value);
    }
  }
}

class LayerMacroblock : public ::testing::Test {
protected:
  void SetUp() override {
    m_sps.PicWidthInMbs = 1;
    m_sps.FrameHeightInMbs = 1;
    m_sps.level_idc = 30;
    ASSERT_FALSE(failed(m_layout.init(16, 16, 64, 32, 0)));
    m_header = std::make_unique<SliceHeader>(m_sps, m_pps);
    m_header->nal_unit_type = 20;
    m_header->nal_ref_idc = 1;
    m_header->slice_type = 0;
    ASSERT_FALSE(failed(m_header->prepareSliceGroupMap()));
    for (auto& frame : m_frames) {
      frame = std::make_unique<Frame>(m_layout, m_layout, PictureStructure::Frame);
      ASSERT_FALSE(failed(frame->init()));
    }
    ASSERT_FALSE(failed(m_layout.setMacroblock(0, 0, false)));
    m_unavailable.data.m_iSliceId = -1;
    m_current.data.m_iSliceId = 1;
    m_base.data.m_iSliceId = 1;
    for (int list = 0; list < 2; ++list) {
      m_unavailable.data.motion(list).reset(0);
    }
  }

  StatusCode reconstruct(bool motionCompensation, bool withBase) {
    MacroblockNeighbourhood::Records records;
    records.current = records.pair = &m_current.data;
    records.left = records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 =
        records.aboveRight2 = records.belowLeft = records.unavailable = &m_unavailable.data;
    records.sliceHeader = m_header.get();
    records.slice = &m_slice;
    m_neighbourhood.setup(records);
    MacroblockReconstructor reconstructor(m_transform, m_intra, m_motion, m_dpb);
    return reconstructor.reconstructLayerMacroblock(m_neighbourhood, withBase ? &m_baseNeighbourhood : nullptr, recon(),
                                                    &residual(), &prediction(), &baseRecon(), &baseResidual(), &m_list,
                                                    &m_list, motionCompensation);
  }

  void setupBase() {
    MacroblockNeighbourhood::Records records;
    records.current = records.pair = &m_base.data;
    records.left = records.above = records.aboveLeft = records.aboveRight = records.above2 = records.aboveLeft2 =
        records.aboveRight2 = records.belowLeft = records.unavailable = &m_unavailable.data;
    records.sliceHeader = m_header.get();
    records.slice = &m_slice;
    m_baseNeighbourhood.setup(records);
  }

  Frame& recon() { return *m_frames[0]; }
  Frame& residual() { return *m_frames[1]; }
  Frame& prediction() { return *m_frames[2]; }
  Frame& baseRecon() { return *m_frames[3]; }
  Frame& baseResidual() { return *m_frames[4]; }
  int lumaAt(Frame& frame, int x, int y) { return frame.getFullSamplePicture().planes().luma.at(x, y); }

  SequenceParameterSet m_sps;
  PictureParameterSet m_pps;
  YuvBufferLayout m_layout;
  DecodedPictureBuffer m_dpb;
  std::unique_ptr<SliceHeader> m_header;
  std::array<std::unique_ptr<Frame>, 5> m_frames;
  ReferenceFrameArray m_list;
  Record m_current;
  Record m_base;
  Record m_unavailable;
  MbSliceContext m_slice;
  MacroblockNeighbourhood m_neighbourhood;
  MacroblockNeighbourhood m_baseNeighbourhood;
  TransformQuantizer m_transform;
  IntraPredictor8x8 m_intra;
  MotionCompensator m_motion;
};

// Single-loop decoding: an inter macroblock without motion compensation keeps zeros as samples and its residual,
// with the base residual added (saturated, not wrapped) and only the base's 4x4 block map merged into its pattern.
TEST_F(LayerMacroblock, ResidualPredictionSaturatesAndMergesTheBlockMapOnly) {
  MacroblockData& mb = m_current.data;
  mb.m_iMbMode = kMb16x16;
  mb.m_ucQp = 28;
  mb.m_usBlockDirections = kDirectionL0;
  mb.motion(0).reset(1);
  mb.motion(1).reset(-1);
  mb.m_uiCbp = (1u << 24) | 1u;
  m_current.coefficients.m_asCoeff[0] = 5;  // block 0: every residual sample (5 * 16 << 4 + 32) >> 6 = 20
  mb.setResidualPredictionFlag(true);
  m_base.data.m_uiCbp = 0xF000F0F0u;
  setupBase();
  fill(baseResidual(), 32760);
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
  MacroblockData& mb = m_current.data;
  mb.m_bBaseModeFlag = 1;
  mb.m_ucQp = 28;
  m_base.data.m_iMbMode = kMbIntra16x16 + 2;
  m_base.data.m_ucBaseMbPresent = 0xF;
  m_base.data.m_ucBaseMbIntra = 0x5;
  setupBase();
  fill(baseRecon(), 77);
  fill(residual(), 5);

  ASSERT_EQ(reconstruct(true, true), StatusCode::Ok);
  EXPECT_EQ(mb.m_iMbMode, kMbIntraBase);
  EXPECT_EQ(mb.m_bBaseModeFlag, 1);
  EXPECT_EQ(mb.m_ucBaseMbPresent, 0xF);
  EXPECT_EQ(mb.m_ucBaseMbIntra, 0x5);
  EXPECT_EQ(lumaAt(recon(), 7, 9), 77);
  EXPECT_EQ(recon().getFullSamplePicture().planes().cr.at(7, 7), 77);
  EXPECT_EQ(lumaAt(prediction(), 3, 3), 77);
  EXPECT_EQ(lumaAt(residual(), 3, 3), 0);
}

TEST_F(LayerMacroblock, BaseModeWithoutBaseMacroblockFails) {
  m_current.data.m_bBaseModeFlag = 1;
  EXPECT_NE(reconstruct(true, false), StatusCode::Ok);
}

// The 16-bit intra path gives what the 8-bit one gives: DC prediction 128 plus the DC level's 5.
TEST_F(LayerMacroblock, Intra16x16MatchesThePlainPath) {
  MacroblockData& mb = m_current.data;
  mb.m_iMbMode = kMbIntra16x16 + 2;
  mb.m_ucQp = 28;
  m_current.coefficients.m_asCoeff[0] = 5;
  ASSERT_EQ(reconstruct(true, false), StatusCode::Ok);
  EXPECT_EQ(lumaAt(recon(), 0, 0), 133);
  EXPECT_EQ(lumaAt(recon(), 15, 15), 133);
  EXPECT_EQ(lumaAt(prediction(), 15, 15), 128);
  EXPECT_EQ(recon().getFullSamplePicture().planes().cb.at(4, 4), 128);
}

}  // namespace
}  // namespace h264
