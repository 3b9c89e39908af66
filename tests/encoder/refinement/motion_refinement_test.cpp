// A refinement layer that refines motion, from the encoder's re-decision to the decoder's records: a P picture
// decided with no motion over a source that moved, refined by one layer with motion_refinement_flag.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/intra_predictor.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/macroblock/macroblock_parser.h"
#include "decoder/macroblock/macroblock_reconstructor.h"
#include "decoder/refinement/fgs_slice_decoder.h"
#include "encoder/config/encoding_config.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/macroblock/encoder_intra_predictor.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/refinement/rq_fgs_encoder.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

constexpr int kMbs = 3;

class MotionRefinementLayer : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    ASSERT_EQ(m_full.init(16 * kMbs, 16 * kMbs, 32, 32, 0), StatusCode::Ok);
    ASSERT_EQ(m_half.init(16 * kMbs, 16 * kMbs, 32, 32, 1), StatusCode::Ok);
    m_layouts.fill(&m_full);
    m_sps.profile_idc = 100;
    m_sps.level_idc = 30;
    m_sps.PicWidthInMbs = kMbs;
    m_sps.FrameHeightInMbs = kMbs;
    m_sps.frame_mbs_only_flag = true;
    m_sps.direct_8x8_inference_flag = true;
    m_pps.entropy_coding_mode_flag = GetParam();
    m_pps.pic_init_qp = 30;
    m_header = std::make_unique<SliceHeader>(m_sps, m_pps);
    m_header->slice_type = 0;
    m_header->nal_unit_type = 20;
    m_header->temporal_level = 1;
    m_header->num_ref_idx_l0_active = 1;
    m_header->m_cFgsVectorMode.GroupingSize = 4;
    ASSERT_EQ(m_header->prepareSliceGroupMap(), StatusCode::Ok);
    for (PictureMacroblockData* data : {&m_encoderBase, &m_decoderBase}) {
      ASSERT_EQ(data->init(m_sps), StatusCode::Ok);
      ASSERT_EQ(data->prepareSlice(*m_header, MbAccessMode::Parse), StatusCode::Ok);
      for (int mb = 0; mb < kMbs * kMbs; ++mb) {
        MacroblockNeighbourhood* nb = nullptr;
        ASSERT_EQ(data->prepareMacroblock(nb, mb / kMbs, mb % kMbs), StatusCode::Ok);
        MacroblockData& record = nb->current();
        record.m_iMbMode = kMb16x16;
        record.m_ucQp = 34;
        record.m_usBlockDirections = 0x1111;
        record.motion(0).reset(1);
        record.motion(1).reset(-1);
      }
    }
    for (auto* frame : {&m_reference, &m_source, &m_prediction, &m_residual}) {
      *frame = std::make_unique<Frame>(m_full, m_half, PictureStructure::Frame);
      ASSERT_EQ((*frame)->init(), StatusCode::Ok);
      ASSERT_EQ((*frame)->clearPicture(), StatusCode::Ok);
    }
    ASSERT_EQ(m_reference->allocateHalfSampleBuffer(), StatusCode::Ok);
    // The source is the reference moved by (2, 1) samples; the quality below predicts it with no motion.
    const auto texture = [](int x, int y) { return static_cast<int16_t>(128 + 60 * std::sin(x * 0.5 + y * 0.3)); };
    const YuvPlanes<int16_t> ref = m_reference->getFullSamplePicture().planes();
    const YuvPlanes<int16_t> src = m_source->getFullSamplePicture().planes();
    const YuvPlanes<int16_t> pred = m_prediction->getFullSamplePicture().planes();
    for (int y = 0; y < 16 * kMbs; ++y) {
      for (int x = 0; x < 16 * kMbs; ++x) {
        pred.luma.at(x, y) = ref.luma.at(x, y) = texture(x, y);
        src.luma.at(x, y) = texture(x + 2, y + 1);
        ref.cb.at(x / 2, y / 2) = src.cb.at(x / 2, y / 2) = pred.cb.at(x / 2, y / 2) = 128;
        ref.cr.at(x / 2, y / 2) = src.cr.at(x / 2, y / 2) = pred.cr.at(x / 2, y / 2) = 128;
      }
    }
    ASSERT_EQ(m_reference->padAndInterpolate(&m_interpolator, PictureStructure::Frame, true), StatusCode::Ok);
    ASSERT_EQ(m_list0.push(m_reference.get()), StatusCode::Ok);
    ASSERT_EQ(m_search.init(&m_distortion, {.searchMode = 0, .searchRange = 4}, &m_model, &m_interpolator, &m_transform,
                            &m_weighting),
              StatusCode::Ok);
    ASSERT_EQ(m_search.MotionCompensator::prepareSlice(*m_header), StatusCode::Ok);
    ASSERT_EQ(m_mbEncoder.init(&m_transform, &m_encoderIntra, &m_search, &m_config, &m_model, &m_distortion),
              StatusCode::Ok);
    RQFGSEncoder::Collaborators collaborators;
    collaborators.layouts = m_layouts.data();
    collaborators.transformQuantizer = &m_transform;
    collaborators.motionSearch = &m_search;
    collaborators.mbEncoder = &m_mbEncoder;
    ASSERT_EQ(m_encoder.init(collaborators), StatusCode::Ok);
    ASSERT_EQ(m_encoder.setupFromSps(m_sps), StatusCode::Ok);
    m_encoderHeader = std::make_unique<SliceHeader>(*m_header);
    m_encoderHeader->m_cFgsVectorMode = m_header->m_cFgsVectorMode;
    m_encoderHeader->adaptive_prediction_flag = true;  // motion_refinement_flag
    RQFGSEncoder::PictureInput input;
    input.sliceHeader = m_encoderHeader.get();
    input.mbData = &m_encoderBase;
    input.residual = m_residual.get();
    input.source = m_source.get();
    input.prediction = m_prediction.get();
    input.list0 = &m_list0;
    input.list1 = &m_list1;
    input.lambda = 20;
    input.fraction = 1;
    bool done = false;
    ASSERT_EQ(m_encoder.preparePicture(input, done), StatusCode::Ok) << failureReason();
  }

  void TearDown() override { EXPECT_EQ(m_encoder.closePicture(), StatusCode::Ok); }

  YuvBufferLayout m_full;
  YuvBufferLayout m_half;
  std::array<YuvBufferLayout*, 8> m_layouts{};
  SequenceParameterSet m_sps;
  PictureParameterSet m_pps;
  std::unique_ptr<SliceHeader> m_header;
  std::unique_ptr<SliceHeader> m_encoderHeader;
  PictureMacroblockData m_encoderBase;
  PictureMacroblockData m_decoderBase;
  std::unique_ptr<Frame> m_reference, m_source, m_prediction, m_residual;
  ReferenceFrameArray m_list0;
  ReferenceFrameArray m_list1;
  SubPelInterpolator m_interpolator;
  WeightedPredictor m_weighting;
  TransformQuantizer m_transform;
  EncoderIntraPredictor m_encoderIntra;
  QuarterPelMotionSearch m_search;
  EncodingConfig m_config;
  RdCostModel m_model;
  BlockDistortion m_distortion;
  MacroblockEncoder m_mbEncoder;
  RQFGSEncoder m_encoder;
  IntraPredictor8x8 m_intra;
  DecodedPictureBuffer m_dpb;
  MacroblockParser m_parser;
};

TEST_P(MotionRefinementLayer, TheDecoderGetsTheRefinedMotionAndLevels) {
  ASSERT_EQ(m_encoder.finishPicture(false, false), StatusCode::Ok) << failureReason();
  // The re-decision found the motion for the inner macroblock and predicted it exactly.
  EXPECT_EQ(m_encoder.getRefinementMbData().getMbAt(4).motion(0).getMv(0), MotionVector(8, 4));
  std::unique_ptr<SliceHeader> refinement = std::make_unique<SliceHeader>(*m_encoder.getSliceHeader());
  refinement->m_cFgsVectorMode = m_encoder.getSliceHeader()->m_cFgsVectorMode;
  std::vector<uint8_t> data(1 << 16);
  BitBufferWriter writer;
  ASSERT_EQ(writer.init(data.data(), static_cast<uint32_t>(data.size())), StatusCode::Ok);
  RQFGSEncoder::SliceOutput output;
  ASSERT_EQ(m_encoder.encodeProgressiveSlice(writer, 0, 0, nullptr, output), StatusCode::Ok) << failureReason();
  ASSERT_EQ(writer.write(1, 1), StatusCode::Ok);
  ASSERT_EQ(writer.flush(), StatusCode::Ok);

  MotionCompensator motion;
  ASSERT_EQ(motion.prepareSlice(*m_header), StatusCode::Ok);
  MacroblockReconstructor reconstructor(m_transform, m_intra, motion, m_dpb);
  ASSERT_EQ(m_parser.init(&m_transform), StatusCode::Ok);
  FgsSliceDecoder decoder;
  ASSERT_EQ(decoder.init(m_layouts.data(), &m_transform, &m_parser, &reconstructor), StatusCode::Ok);
  std::unique_ptr<SliceHeader> picture = std::make_unique<SliceHeader>(*m_header);
  ASSERT_EQ(decoder.openPicture(*picture, m_decoderBase), StatusCode::Ok);
  BitReadBuffer reader;
  ASSERT_EQ(reader.init(data.data(), writer.getWrittenBitCount()), StatusCode::Ok);
  ASSERT_EQ(decoder.decodeSlice(*refinement, reader), StatusCode::Ok) << failureReason();
  EXPECT_FALSE(decoder.isTruncated());
  int moved = 0;
  for (uint32_t mb = 0; mb < kMbs * kMbs; ++mb) {
    const MacroblockData& d = m_decoderBase.getMbAt(mb);
    const MacroblockData& e = m_encoderBase.getMbAt(mb);
    EXPECT_EQ(d.m_iMbMode, e.m_iMbMode) << "macroblock " << mb;
    for (int blk = 0; blk < 16; ++blk) {
      ASSERT_EQ(d.motion(0).getMv(blk), e.motion(0).getMv(blk)) << "macroblock " << mb << " block " << blk;
    }
    EXPECT_EQ(d.m_pCoeff->m_asCoeff, e.m_pCoeff->m_asCoeff) << "macroblock " << mb;
    moved += e.motion(0).getMv(0) != MotionVector();
  }
  EXPECT_GT(moved, 0);
  ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
}

INSTANTIATE_TEST_SUITE_P(EntropyCoders, MotionRefinementLayer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) { return row.param ? "Cabac" : "Cavlc"; });

}  // namespace
}  // namespace h264
