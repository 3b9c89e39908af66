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

// Three by three is the smallest picture with an inner macroblock, address 4, that has neighbours
// on all sides.
constexpr int kMbs = 3;

// Runs with CABAC for true and CAVLC for false. SetUp gives the encoder and the decoder equal base
// records and leaves the encoder's picture open. The test then finishes it, encodes one slice,
// decodes it and compares both sets of records, and TearDown closes the picture.
class MotionRefinementLayer : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    ASSERT_EQ(m_cFull.init(16 * kMbs, 16 * kMbs, 32, 32, 0), StatusCode::Ok);
    ASSERT_EQ(m_cHalf.init(16 * kMbs, 16 * kMbs, 32, 32, 1), StatusCode::Ok);
    // All layout slots point to the same frame layout.
    m_apLayouts.fill(&m_cFull);
    m_cSps.profile_idc = 100;
    m_cSps.level_idc = 30;
    m_cSps.PicWidthInMbs = kMbs;
    m_cSps.FrameHeightInMbs = kMbs;
    m_cSps.frame_mbs_only_flag = true;
    m_cSps.direct_8x8_inference_flag = true;
    m_cPps.entropy_coding_mode_flag = GetParam();
    m_cPps.pic_init_qp = 30;
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    m_pHeader->slice_type = 0;
    m_pHeader->nal_unit_type = 20;
    m_pHeader->temporal_level = 1;
    m_pHeader->num_ref_idx_l0_active = 1;
    m_pHeader->m_cFgsVectorMode.GroupingSize = 4;
    ASSERT_EQ(m_pHeader->prepareSliceGroupMap(), StatusCode::Ok);
    // Both sides start from the same 16x16 inter macroblocks at QP 34 that use list 0 and leave
    // list 1 unused. Any later difference between them therefore comes from the refinement slice.
    for (PictureMacroblockData* data : {&m_cEncoderBase, &m_cDecoderBase}) {
      ASSERT_EQ(data->init(m_cSps), StatusCode::Ok);
      ASSERT_EQ(data->prepareSlice(*m_pHeader, MbAccessMode::Parse), StatusCode::Ok);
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
    // The residual picture is cleared and not filled afterwards. The other three get their samples
    // below.
    for (auto* frame : {&m_pReference, &m_pSource, &m_pPrediction, &m_pResidual}) {
      *frame = std::make_unique<Frame>(m_cFull, m_cHalf, PictureStructure::Frame);
      ASSERT_EQ((*frame)->init(), StatusCode::Ok);
      ASSERT_EQ((*frame)->clearPicture(), StatusCode::Ok);
    }
    ASSERT_EQ(m_pReference->allocateHalfSampleBuffer(), StatusCode::Ok);
    // The source is the reference moved by (2, 1) samples; the quality below predicts it with no motion.
    const auto texture = [](int x, int y) { return static_cast<int16_t>(128 + 60 * std::sin(x * 0.5 + y * 0.3)); };
    const YuvPlanes<int16_t> ref = m_pReference->getFullSamplePicture().planes();
    const YuvPlanes<int16_t> src = m_pSource->getFullSamplePicture().planes();
    const YuvPlanes<int16_t> pred = m_pPrediction->getFullSamplePicture().planes();
    // The texture stays within 68 to 188, so no sample is clipped. Source sample (0, 0) equals
    // reference sample (2, 1), so the true vector in quarter samples is (2 * 4, 1 * 4) = (8, 4).
    // Chroma is flat, so every vector predicts it equally well and luma alone decides.
    for (int y = 0; y < 16 * kMbs; ++y) {
      for (int x = 0; x < 16 * kMbs; ++x) {
        // The prediction is the reference at the same position, which is what a zero vector gives.
        pred.luma.at(x, y) = ref.luma.at(x, y) = texture(x, y);
        src.luma.at(x, y) = texture(x + 2, y + 1);
        ref.cb.at(x / 2, y / 2) = src.cb.at(x / 2, y / 2) = pred.cb.at(x / 2, y / 2) = 128;
        ref.cr.at(x / 2, y / 2) = src.cr.at(x / 2, y / 2) = pred.cr.at(x / 2, y / 2) = 128;
      }
    }
    // Padding and interpolation read the samples, so they have to follow the fill loop.
    ASSERT_EQ(m_pReference->padAndInterpolate(&m_cInterpolator, PictureStructure::Frame, true), StatusCode::Ok);
    ASSERT_EQ(m_cList0.push(m_pReference.get()), StatusCode::Ok);
    // The true displacement of (2, 1) samples lies inside the search range of 4.
    ASSERT_EQ(m_cSearch.init(&m_cDistortion, {.searchMode = 0, .searchRange = 4}, &m_cModel, &m_cInterpolator,
                             &m_cTransform, &m_cWeighting),
              StatusCode::Ok);
    // The qualified name calls the base class version, which sets the search object up for motion
    // compensation in this slice.
    ASSERT_EQ(m_cSearch.MotionCompensator::prepareSlice(*m_pHeader), StatusCode::Ok);
    ASSERT_EQ(m_cMbEncoder.init(&m_cTransform, &m_cEncoderIntra, &m_cSearch, &m_cConfig, &m_cModel, &m_cDistortion),
              StatusCode::Ok);
    RQFGSEncoder::Collaborators collaborators;
    collaborators.layouts = m_apLayouts.data();
    collaborators.transformQuantizer = &m_cTransform;
    collaborators.motionSearch = &m_cSearch;
    collaborators.mbEncoder = &m_cMbEncoder;
    ASSERT_EQ(m_cEncoder.init(collaborators), StatusCode::Ok);
    ASSERT_EQ(m_cEncoder.setupFromSps(m_cSps), StatusCode::Ok);
    // The encoder works on its own copy, so m_pHeader keeps adaptive_prediction_flag as it was and
    // the test can later build the decoder's picture header from it.
    m_pEncoderHeader = std::make_unique<SliceHeader>(*m_pHeader);
    // Assigned explicitly, so the vector mode agrees whatever the copy constructor carries over.
    m_pEncoderHeader->m_cFgsVectorMode = m_pHeader->m_cFgsVectorMode;
    m_pEncoderHeader->adaptive_prediction_flag = true;  // motion_refinement_flag
    RQFGSEncoder::PictureInput input;
    input.sliceHeader = m_pEncoderHeader.get();
    input.mbData = &m_cEncoderBase;
    input.residual = m_pResidual.get();
    input.source = m_pSource.get();
    input.prediction = m_pPrediction.get();
    input.list0 = &m_cList0;
    input.list1 = &m_cList1;
    input.lambda = 20;
    input.fraction = 1;
    bool done = false;
    // Leaves the picture open with pointers to the fixture's members; the local `input` itself
    // ends here.
    ASSERT_EQ(m_cEncoder.preparePicture(input, done), StatusCode::Ok) << failureReason();
  }

  // Runs after each test, so a test body must not close the encoder's picture itself.
  void TearDown() override { EXPECT_EQ(m_cEncoder.closePicture(), StatusCode::Ok); }

  YuvBufferLayout m_cFull;
  YuvBufferLayout m_cHalf;
  std::array<YuvBufferLayout*, 8> m_apLayouts{};
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  std::unique_ptr<SliceHeader> m_pHeader;
  std::unique_ptr<SliceHeader> m_pEncoderHeader;
  PictureMacroblockData m_cEncoderBase;
  PictureMacroblockData m_cDecoderBase;
  std::unique_ptr<Frame> m_pReference, m_pSource, m_pPrediction, m_pResidual;
  ReferenceFrameArray m_cList0;
  ReferenceFrameArray m_cList1;
  SubPelInterpolator m_cInterpolator;
  WeightedPredictor m_cWeighting;
  TransformQuantizer m_cTransform;
  EncoderIntraPredictor m_cEncoderIntra;
  QuarterPelMotionSearch m_cSearch;
  EncodingConfig m_cConfig;
  RdCostModel m_cModel;
  BlockDistortion m_cDistortion;
  MacroblockEncoder m_cMbEncoder;
  RQFGSEncoder m_cEncoder;
  IntraPredictor8x8 m_cIntra;
  DecodedPictureBuffer m_cDpb;
  MacroblockParser m_cParser;
};

TEST_P(MotionRefinementLayer, TheDecoderGetsTheRefinedMotionAndLevels) {
  ASSERT_EQ(m_cEncoder.finishPicture(false, false), StatusCode::Ok) << failureReason();
  // The re-decision found the motion for the inner macroblock and predicted it exactly.
  EXPECT_EQ(m_cEncoder.getRefinementMbData().getMbAt(4).motion(0).getMv(0), MotionVector(8, 4));
  // Taken from the encoder after the picture is finished. The header reaches the decoder as an
  // object, as the buffer below holds slice data alone.
  std::unique_ptr<SliceHeader> refinement = std::make_unique<SliceHeader>(*m_cEncoder.getSliceHeader());
  refinement->m_cFgsVectorMode = m_cEncoder.getSliceHeader()->m_cFgsVectorMode;
  std::vector<uint8_t> data(1 << 16);
  BitBufferWriter writer;
  ASSERT_EQ(writer.init(data.data(), static_cast<uint32_t>(data.size())), StatusCode::Ok);
  RQFGSEncoder::SliceOutput output;
  ASSERT_EQ(m_cEncoder.encodeProgressiveSlice(writer, 0, 0, nullptr, output), StatusCode::Ok) << failureReason();
  // A single one bit ends the data in the manner of an RBSP stop bit, and flush then pushes out
  // what the writer still holds.
  ASSERT_EQ(writer.write(1, 1), StatusCode::Ok);
  ASSERT_EQ(writer.flush(), StatusCode::Ok);

  // The decoder side predicts with its own motion compensator, so it cannot pick up vectors or
  // state left in the encoder's search object.
  MotionCompensator motion;
  ASSERT_EQ(motion.prepareSlice(*m_pHeader), StatusCode::Ok);
  MacroblockReconstructor reconstructor(m_cTransform, m_cIntra, motion, m_cDpb);
  ASSERT_EQ(m_cParser.init(&m_cTransform), StatusCode::Ok);
  FgsSliceDecoder decoder;
  ASSERT_EQ(decoder.init(m_apLayouts.data(), &m_cTransform, &m_cParser, &reconstructor), StatusCode::Ok);
  std::unique_ptr<SliceHeader> picture = std::make_unique<SliceHeader>(*m_pHeader);
  // The decoder updates the records of m_cDecoderBase in place, and these are what the loop below
  // reads.
  ASSERT_EQ(decoder.openPicture(*picture, m_cDecoderBase), StatusCode::Ok);
  BitReadBuffer reader;
  // The reader's length is given in bits, not bytes, and includes the final one bit.
  ASSERT_EQ(reader.init(data.data(), writer.getWrittenBitCount()), StatusCode::Ok);
  ASSERT_EQ(decoder.decodeSlice(*refinement, reader), StatusCode::Ok) << failureReason();
  // A decoder that ran out of data early could still return Ok, so truncation is checked
  // separately.
  EXPECT_FALSE(decoder.isTruncated());
  // Both sides began with equal records, so equality alone would also hold if neither had changed.
  // Counting the macroblocks that have a vector other than zero proves that refined motion was
  // really sent.
  int moved = 0;
  for (uint32_t mb = 0; mb < kMbs * kMbs; ++mb) {
    const MacroblockData& d = m_cDecoderBase.getMbAt(mb);
    const MacroblockData& e = m_cEncoderBase.getMbAt(mb);
    EXPECT_EQ(d.m_iMbMode, e.m_iMbMode) << "macroblock " << mb;
    for (int blk = 0; blk < 16; ++blk) {
      ASSERT_EQ(d.motion(0).getMv(blk), e.motion(0).getMv(blk)) << "macroblock " << mb << " block " << blk;
    }
    // Compares the whole coefficient array, so a level decoded at the wrong position fails just as
    // a wrong value does.
    EXPECT_EQ(d.m_pCoeff->m_asCoeff, e.m_pCoeff->m_asCoeff) << "macroblock " << mb;
    moved += e.motion(0).getMv(0) != MotionVector();
  }
  EXPECT_GT(moved, 0);
  ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
}

// The name generator labels the two runs by entropy coder in place of a bare index.
INSTANTIATE_TEST_SUITE_P(EntropyCoders, MotionRefinementLayer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) { return row.param ? "Cabac" : "Cavlc"; });

}  // namespace
}  // namespace h264
