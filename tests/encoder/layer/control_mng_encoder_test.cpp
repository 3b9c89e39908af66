#include "encoder/layer/control_mng_encoder.h"

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/cabac_syntax_writer.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/macroblock/encoder_intra_predictor.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

/// Every module the control manager borrows, wired as the front end wires them, over a 32x32 sequence.
class ControlMngEncoderTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_config.AVCMode = 1;
    ASSERT_EQ(m_distortion.init(), StatusCode::Ok);
    ASSERT_EQ(m_streamWriter.init(&m_bitWriter), StatusCode::Ok);
    ASSERT_EQ(m_countingWriter.init(&m_counter), StatusCode::Ok);
    ASSERT_EQ(m_cabacWriter.init(&m_bitWriter), StatusCode::Ok);
    ASSERT_EQ(m_mbEncoder.init(&m_transform, &m_intra, &m_search, &m_config, &m_cost, &m_distortion), StatusCode::Ok);
    ASSERT_EQ(m_search.init(&m_distortion, MotionSearchSettings{.searchMode = 4, .searchRange = 16}, &m_cost,
                            &m_interpolator, &m_transform, &m_weighting),
              StatusCode::Ok);
    m_sps.profile_idc = 100;
    m_sps.level_idc = 30;
    m_sps.seq_parameter_set_id = 0;
    m_sps.PicWidthInMbs = 2;
    m_sps.FrameHeightInMbs = 2;
    m_sps.log2_max_frame_num = 4;
    m_sps.num_ref_frames = 1;
    m_pps.pic_parameter_set_id = 0;
    m_pps.seq_parameter_set_id = 0;
    m_pps.num_ref_idx_l0_active = 1;
    m_pps.num_ref_idx_l1_active = 1;
  }

  ControlMngEncoder::Modules modules() {
    ControlMngEncoder::Modules m;
    m.dpb = &m_dpb;
    m.sliceCoder = &m_sliceCoder;
    m.streamBitWriter = &m_bitWriter;
    m.countingBitWriter = &m_counter;
    m.nalWriter = &m_nalWriter;
    m.vlcWriter = &m_streamWriter;
    m.countingVlcWriter = &m_countingWriter;
    m.mbSyntaxCoder = &m_syntaxCoder;
    m.deblockingFilter = &m_filter;
    m.mbEncoder = &m_mbEncoder;
    m.transformQuantizer = &m_transform;
    m.intraPredictor = &m_intra;
    m.interpolator = &m_interpolator;
    m.config = &m_config;
    m.parameterSets = &m_parameterSets;
    m.weightedPredictor = &m_weighting;
    m.cabacWriter = &m_cabacWriter;
    m.distortion = &m_distortion;
    m.motionSearch = &m_search;
    m.costModel = &m_cost;
    for (int layer = 0; layer < kMaxLayers; ++layer) {
      m.lumaLayouts[layer] = &m_lumaLayouts[layer];
      m.secondLayouts[layer] = &m_secondLayouts[layer];
      m.pocCounters[layer] = &m_pocCounters[layer];
    }
    return m;
  }

  /// A slice of an intra picture whose macroblock data lives in `m_entry`.
  std::unique_ptr<SliceHeader> intraSlice() {
    auto sliceHeader = std::make_unique<SliceHeader>(m_sps, m_pps);
    sliceHeader->slice_type = 2;
    sliceHeader->nal_unit_type = 5;
    sliceHeader->nal_ref_idc = 3;
    EXPECT_EQ(sliceHeader->prepareSliceGroupMap(), StatusCode::Ok);
    if (!m_entry.getPictureMbData().isInitialised()) {
      EXPECT_EQ(m_entry.getPictureMbData().init(m_sps), StatusCode::Ok);
    }
    sliceHeader->m_pCurrentDpbEntry = &m_entry;
    return sliceHeader;
  }

  EncodingConfig m_config;
  DecodedPictureBuffer m_dpb;
  ParameterSetStore m_parameterSets;
  BitBufferWriter m_bitWriter;
  CountingBitWriter m_counter;
  VlcSyntaxWriter m_streamWriter{true};
  VlcSyntaxWriter m_countingWriter{false};
  CabacSyntaxWriter m_cabacWriter;
  NalUnitWriter m_nalWriter;
  MbSyntaxCoder m_syntaxCoder;
  MacroblockEncoder m_mbEncoder;
  DeblockingFilter m_filter;
  EncoderIntraPredictor m_intra;
  QuarterPelMotionSearch m_search;
  SubPelInterpolator m_interpolator;
  TransformQuantizer m_transform;
  WeightedPredictor m_weighting;
  BlockDistortion m_distortion;
  RdCostModel m_cost;
  SliceCoder m_sliceCoder;
  std::array<YuvBufferLayout, kMaxLayers> m_lumaLayouts;
  std::array<YuvBufferLayout, kMaxLayers> m_secondLayouts;
  std::array<PictureOrderCounter, kMaxLayers> m_pocCounters;
  SequenceParameterSet m_sps;
  PictureParameterSet m_pps;
  YuvBufferLayout m_entryLayout;
  DpbEntry m_entry{m_entryLayout, m_entryLayout, false};
  ControlMngEncoder m_control;
};

TEST_F(ControlMngEncoderTest, InitNeedsEveryModuleAndEveryLayer) {
  ControlMngEncoder::Modules missing = modules();
  missing.costModel = nullptr;
  EXPECT_EQ(m_control.init(missing), StatusCode::Failure);
  missing = modules();
  missing.pocCounters[7] = nullptr;
  EXPECT_EQ(m_control.init(missing), StatusCode::Failure);
  // Outside AVC mode every layer needs its encoder.
  m_config.AVCMode = 0;
  EXPECT_EQ(m_control.init(modules()), StatusCode::Failure);
  m_config.AVCMode = 1;
  EXPECT_EQ(m_control.init(modules()), StatusCode::Ok);
}

TEST_F(ControlMngEncoderTest, AvcModeSequenceSizesTheLayerAndNothingElse) {
  ASSERT_EQ(m_control.init(modules()), StatusCode::Ok);
  m_sps.m_uiLayerIndex = 2;
  ASSERT_EQ(m_control.prepareSequenceForEncoding(m_sps, &m_pps, &m_pps), StatusCode::Ok);
  EXPECT_EQ(m_control.getWidthInMbs(2), 2u);
  EXPECT_EQ(m_control.getHeightInMbs(2), 2u);
  EXPECT_EQ(m_lumaLayouts[2].frameWidth(), 32);
  EXPECT_EQ(m_secondLayouts[2].shift(), 1);
  EXPECT_FALSE(m_lumaLayouts[0].isInitialised());
  EXPECT_EQ(m_control.setLayerParameterSets(m_sps, &m_pps, &m_pps), StatusCode::Ok);
}

TEST_F(ControlMngEncoderTest, TheSliceWriterFollowsTheEntropyMode) {
  ASSERT_EQ(m_control.init(modules()), StatusCode::Ok);
  ASSERT_EQ(m_control.prepareSequenceForEncoding(m_sps, &m_pps, &m_pps), StatusCode::Ok);
  std::array<uint8_t, 4096> stream{};
  for (const bool cabac : {false, true}) {
    SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
    m_pps.entropy_coding_mode_flag = cabac;
    auto sliceHeader = intraSlice();
    ASSERT_EQ(m_bitWriter.init(stream.data(), static_cast<uint32_t>(stream.size())), StatusCode::Ok);
    ASSERT_EQ(m_control.prepareSlice(*sliceHeader, MbAccessMode::Code), StatusCode::Ok);
    EXPECT_EQ(m_control.getPictureMbData(), &m_entry.getPictureMbData());
    MbSyntaxWriterIf* expected =
        cabac ? static_cast<MbSyntaxWriterIf*>(&m_cabacWriter) : static_cast<MbSyntaxWriterIf*>(&m_streamWriter);
    EXPECT_EQ(m_control.getCurrentWriter(), expected);
    bool pictureComplete = true;
    bool frameComplete = true;
    EXPECT_EQ(m_control.closeSlice(*sliceHeader, pictureComplete, frameComplete), StatusCode::Ok);
    EXPECT_FALSE(pictureComplete);
    EXPECT_EQ(m_control.getCurrentWriter(), nullptr);
    EXPECT_EQ(m_control.closeSlice(*sliceHeader, pictureComplete, frameComplete), StatusCode::Failure);
  }
}

TEST_F(ControlMngEncoderTest, MacroblockCallsNeedAnExistingLayer) {
  ASSERT_EQ(m_control.init(modules()), StatusCode::Ok);
  ASSERT_EQ(m_control.prepareSequenceForEncoding(m_sps, &m_pps, &m_pps), StatusCode::Ok);
  auto sliceHeader = intraSlice();
  ASSERT_EQ(m_control.prepareSlice(*sliceHeader, MbAccessMode::Filter), StatusCode::Ok);
  MacroblockNeighbourhood* neighbourhood = nullptr;
  ASSERT_EQ(m_control.getMbForFiltering(neighbourhood, 1, 1, false), StatusCode::Ok);
  ASSERT_NE(neighbourhood, nullptr);
  EXPECT_EQ(neighbourhood->mbX(), 1);
  EXPECT_EQ(m_control.prepareMacroblockForCoding(*neighbourhood, 1, 1, false, false), StatusCode::Ok);

  m_sps.m_uiLayerIndex = 8;
  EXPECT_EQ(m_control.prepareSliceForFiltering(*sliceHeader), StatusCode::Failure);
  EXPECT_EQ(m_control.prepareMacroblockForFiltering(nullptr, 0, 0, false), StatusCode::Failure);
  EXPECT_EQ(m_control.getMbForFiltering(neighbourhood, 0, 0, false), StatusCode::Failure);
  EXPECT_EQ(m_control.prepareMacroblockForCoding(*neighbourhood, 0, 0, false, false), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
