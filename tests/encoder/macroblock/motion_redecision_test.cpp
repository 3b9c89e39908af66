// The motion re-decision of progressive refinement: an inter macroblock decided in the quality below gets new
// motion where that pays, and keeps the quality below's motion (base mode) where it does not.

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "encoder/config/encoding_config.h"
#include "encoder/macroblock/encoder_intra_predictor.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/quarter_pel_motion_search.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

// The smallest square picture whose middle macroblock, (1, 1), has neighbours on all sides.
constexpr int kMbs = 3;

/// A textured reference and a source that is the reference moved by (2, 1) samples; the refinement picture and the
/// quality below are two records of the same 3x3 P picture.
class MotionRedecision : public testing::Test {
protected:
  // The order matters: samples are written before the reference is padded and interpolated from
  // them, and the search is initialised before the encoder that uses it.
  void SetUp() override {
    for (test::PictureFixture* picture : {&refinement, &decided}) {
      picture->header->num_ref_idx_l0_active = 1;
      picture->header->num_ref_idx_l1_active = 0;
      picture->header->adaptive_prediction_flag = true;  // motion_refinement_flag
      ASSERT_EQ(picture->start(MbAccessMode::Read), StatusCode::Ok);
    }
    ASSERT_EQ(fullLayout.init(16 * kMbs, 16 * kMbs, 32, 32, 0), StatusCode::Ok);
    ASSERT_EQ(halfLayout.init(16 * kMbs, 16 * kMbs, 32, 32, 1), StatusCode::Ok);
    for (auto* frame : {&reference, &source, &prediction}) {
      *frame = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
      ASSERT_EQ((*frame)->init(), StatusCode::Ok);
    }
    ASSERT_EQ(reference->allocateHalfSampleBuffer(), StatusCode::Ok);
    // The source is textured, so a cleared prediction picture cannot pass for a correct one: a
    // prediction error of zero has to come from samples that the encoder wrote.
    prediction->getFullSamplePicture().clearAllSamples();
    // Values stay within 68 to 188, clear of the sample limits. Moving by (2, 1) advances the
    // phase by 2 * 0.5 + 1 * 0.3 = 1.3. The nearest other whole-sample moves with that phase, (5,
    // -4) and (-1, 6), have a component beyond the search range of 4 set below.
    const auto texture = [](int x, int y) { return static_cast<int16_t>(128 + 60 * std::sin(x * 0.5 + y * 0.3)); };
    const YuvPlanes<int16_t> ref = reference->getFullSamplePicture().planes();
    const YuvPlanes<int16_t> src = source->getFullSamplePicture().planes();
    for (int y = 0; y < 16 * kMbs; ++y) {
      for (int x = 0; x < 16 * kMbs; ++x) {
        ref.luma.at(x, y) = texture(x, y);
        src.luma.at(x, y) = texture(x + 2, y + 1);
        // Flat chroma is predicted equally well by every vector, which leaves the decision to
        // luma.
        ref.cb.at(x / 2, y / 2) = src.cb.at(x / 2, y / 2) = 128;
        ref.cr.at(x / 2, y / 2) = src.cr.at(x / 2, y / 2) = 128;
      }
    }
    ASSERT_EQ(reference->padAndInterpolate(&interpolator, PictureStructure::Frame, true), StatusCode::Ok);
    ASSERT_EQ(list0.push(reference.get()), StatusCode::Ok);
    ASSERT_EQ(
        search.init(&distortion, {.searchMode = 0, .searchRange = 4}, &model, &interpolator, &quantizer, &weighting),
        StatusCode::Ok);
    // The qualified name calls the motion compensator's own slice preparation on the search
    // object.
    ASSERT_EQ(search.MotionCompensator::prepareSlice(*refinement.header), StatusCode::Ok);
    ASSERT_EQ(encoder.init(&quantizer, &intraPredictor, &search, &config, &model, &distortion), StatusCode::Ok);
    ASSERT_EQ(encoder.prepareSlice(*refinement.header), StatusCode::Ok);
  }

  /// The quality below decided macroblock (1, 1) as 16x16 with `mv`; the refinement record starts as its copy.
  MacroblockData& redecide(MotionVector mv) {
    MacroblockData& below = decided.record(1, 1);
    // List 0 with reference 1, the first entry, which is the only picture pushed to the list.
    test::setMotion(below, 0, mv, 1);
    below.m_usBlockDirections = 0x1111;
    below.motion(1).reset(-1);
    below.m_ucQp = 28;
    MacroblockData& mb = refinement.record(1, 1);
    // Mode and motion are copied before the QP is set, so the refinement starts from the decision
    // below but is coded at its own, finer QP of 22 instead of 28.
    EXPECT_EQ(mb.copyModeAndMotion(below), StatusCode::Ok);
    mb.m_ucQp = 22;
    MacroblockNeighbourhood& nb = refinement.at(1, 1);
    MacroblockNeighbourhood& base = decided.at(1, 1);
    // The search has to be positioned on the macroblock before the encoder runs it.
    EXPECT_EQ(search.prepareMacroblock(1, 1, nb), StatusCode::Ok);
    MbBuffer16 residual;
    residual.clear();
    EXPECT_EQ(
        encoder.redecideInterMb(nb, base, *source, prediction.get(), nullptr, &residual, list0, noList, 0, 0, 20.0, 0),
        StatusCode::Ok)
        << failureReason();
    return mb;
  }

  // Sum of absolute luma differences over macroblock (1, 1), which covers samples 16 to 31 in both
  // directions. Zero means that every sample is equal.
  int predictionError() {
    const YuvPlanes<int16_t> p = prediction->getFullSamplePicture().planes();
    const YuvPlanes<int16_t> s = source->getFullSamplePicture().planes();
    int error = 0;
    for (int y = 16; y < 32; ++y) {
      for (int x = 16; x < 32; ++x) {
        error += std::abs(p.luma.at(x, y) - s.luma.at(x, y));
      }
    }
    return error;
  }

  // Two separate pictures, so that a change to the refinement's record leaves the decision of the
  // quality below intact.
  test::PictureFixture refinement{{.width = kMbs, .height = kMbs, .sliceType = SliceType::P}};
  test::PictureFixture decided{{.width = kMbs, .height = kMbs, .sliceType = SliceType::P}};
  YuvBufferLayout fullLayout;
  YuvBufferLayout halfLayout;
  std::unique_ptr<Frame> reference;
  std::unique_ptr<Frame> source;
  std::unique_ptr<Frame> prediction;
  SubPelInterpolator interpolator;
  WeightedPredictor weighting;
  TransformQuantizer quantizer;
  EncoderIntraPredictor intraPredictor;
  QuarterPelMotionSearch search;
  EncodingConfig config;
  RdCostModel model;
  BlockDistortion distortion;
  MacroblockEncoder encoder;
  ReferenceFrameArray list0;
  // Stays empty: a P slice has no list 1, but the call takes both lists.
  ReferenceFrameArray noList;
};

TEST_F(MotionRedecision, WrongMotionBelowIsReplacedAndPredicted) {
  const MacroblockData& mb = redecide(MotionVector(0, 0));
  EXPECT_EQ(mb.m_bBaseModeFlag, 0);
  EXPECT_TRUE(mb.isInter());
  // Vectors are in quarter samples, so the move by (2, 1) samples is (2 * 4, 1 * 4) = (8, 4).
  EXPECT_EQ(mb.motion(0).getMv(0), MotionVector(8, 4));
  EXPECT_EQ(mb.m_uiCbp, 0u);  // the refinement codes the residual afterwards
  // The new prediction is in the prediction picture: the moved texture exactly.
  EXPECT_EQ(predictionError(), 0);
}

TEST_F(MotionRedecision, RightMotionBelowIsKeptAsBaseMode) {
  // The vector from below already gives the exact prediction, so new motion could only add bits.
  const MacroblockData& mb = redecide(MotionVector(8, 4));
  EXPECT_EQ(mb.m_bBaseModeFlag, 1);
  EXPECT_EQ(mb.m_usResidualPredictionMask & 1, 1);
  EXPECT_EQ(mb.motion(0).getMv(0), MotionVector(8, 4));
}

// Calls the encoder directly because redecide() sets up inter motion and expects success. Only the
// record below is made intra, which is enough for the refusal.
TEST_F(MotionRedecision, AnIntraMacroblockIsRefused) {
  MacroblockData& below = decided.record(1, 1);
  below.m_iMbMode = kMbIntraNxN;
  MacroblockNeighbourhood& nb = refinement.at(1, 1);
  MacroblockNeighbourhood& base = decided.at(1, 1);
  MbBuffer16 residual;
  EXPECT_EQ(
      encoder.redecideInterMb(nb, base, *source, prediction.get(), nullptr, &residual, list0, noList, 0, 0, 20.0, 0),
      StatusCode::Failure);
}

}  // namespace
}  // namespace h264
