#include <array>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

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

/// Two decided skip/direct macroblocks side by side whose prediction error is coded with the QP search: the left one
/// carries a strong residual, the right one none.
class QpSearchTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(layout.init(16, 32, 32, 32, 0), StatusCode::Ok);
    for (auto* frame : {&residual, &second, &baseResidual}) {
      *frame = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
      ASSERT_EQ((*frame)->init(), StatusCode::Ok);
      (*frame)->getFullSamplePicture().clearAllSamples();
    }
    const YuvPlanes<int16_t> planes = residual->getFullSamplePicture().planes();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        planes.luma.at(x, y) = static_cast<int16_t>(40 * std::sin(x * 0.7 + y * 0.4));
      }
    }
    ASSERT_EQ(encoder.init(&quantizer, &intraPredictor, &search, &config, &model, &distortion), StatusCode::Ok);
  }

  void start(SliceType type, bool baseLayer, bool cabac) {
    picture =
        std::make_unique<test::PictureFixture>(test::PictureFixture::Shape{.width = 2, .height = 1, .sliceType = type});
    picture->pps.entropy_coding_mode_flag = cabac;
    picture->header->num_ref_idx_l0_active = 1;
    picture->header->num_ref_idx_l1_active = type == SliceType::B ? 1 : 0;
    if (baseLayer) {
      picture->header->layer_base_flag = false;
      picture->header->m_iBaseLayerDependencyId = 0;
      picture->header->adaptive_prediction_flag = true;
    }
    ASSERT_EQ(picture->start(MbAccessMode::Code), StatusCode::Ok);
    if (baseLayer) {
      // Inside the base layer's window, as the inter-layer set-up marks the picture's macroblocks.
      for (int mbX = 0; mbX < 2; ++mbX) {
        picture->record(0, mbX).m_bBaseLayerAvailable = 1;
      }
    }
    ASSERT_EQ(encoder.prepareSlice(*picture->header), StatusCode::Ok);
  }

  /// Codes macroblock `mbX`, decided as skip/direct with list-0 vector `mv`.
  MacroblockData& code(int mbX, MotionVector mv, int qpRange, bool& coded) {
    MacroblockNeighbourhood& nb = picture->at(0, mbX, 28);
    MacroblockData& mb = nb.current();
    mb.m_iMbMode = kMbSkip;
    mb.m_ucQp = 28;
    mb.motion(0).setAll(mv);
    mb.motion(0).setRefIdxAll(1);
    if (picture->header->slice_type == 1) {
      mb.motion(1).setAll(MotionVector());
      mb.motion(1).setRefIdxAll(1);
    }
    const bool baseLayer = !picture->header->layer_base_flag;
    EXPECT_EQ(encoder.encodeResidualWithQpSearch(nb, *residual, second.get(), baseLayer ? baseResidual.get() : nullptr,
                                                 coded, 20.0, qpRange),
              StatusCode::Ok)
        << failureReason();
    return mb;
  }

  std::unique_ptr<test::PictureFixture> picture;
  YuvBufferLayout layout;
  std::unique_ptr<Frame> residual;
  std::unique_ptr<Frame> second;
  std::unique_ptr<Frame> baseResidual;
  TransformQuantizer quantizer;
  EncoderIntraPredictor intraPredictor;
  QuarterPelMotionSearch search;
  EncodingConfig config;
  RdCostModel model;
  BlockDistortion distortion;
  MacroblockEncoder encoder;
};

TEST_F(QpSearchTest, ASkipWithResidualBecomes16x16AgainstThe16x16Predictor) {
  start(SliceType::P, false, false);
  bool coded = false;
  const MacroblockData& left = code(0, MotionVector{4, -2}, 2, coded);
  EXPECT_TRUE(coded);
  EXPECT_EQ(left.m_iMbMode, kMb16x16);
  EXPECT_NE(left.m_uiCbp & 0xFFFFu, 0u);
  EXPECT_GE(left.m_ucQp, 26);
  EXPECT_LE(left.m_ucQp, 30);
  // No neighbour: the predictor is zero, so the difference is the vector.
  EXPECT_EQ(left.mvd(0).getMv(0), (MotionVector{4, -2}));
  EXPECT_EQ(left.mvd(0).getMv(15), (MotionVector{4, -2}));
  // The coded residual is in both output pictures.
  const Plane<int16_t> a = residual->getFullSamplePicture().planes().luma;
  const Plane<int16_t> b = second->getFullSamplePicture().planes().luma;
  EXPECT_EQ(a.at(3, 5), b.at(3, 5));
  EXPECT_LT(a.at(3, 5), -10);  // a prediction error is not clipped to the sample range

  const MacroblockData& right = code(1, MotionVector{4, -2}, 0, coded);
  EXPECT_FALSE(coded);
  EXPECT_EQ(right.m_iMbMode, kMbSkip);
  EXPECT_EQ(right.m_uiCbp, 0u);
}

TEST_F(QpSearchTest, ASkippedMacroblockNeverCarriesResidualPrediction) {
  // CABAC with a base layer whose residual is zero: a coded macroblock takes the flag, a skipped one must not.
  for (const SliceType type : {SliceType::P, SliceType::B}) {
    start(type, true, true);
    bool coded = false;
    const MacroblockData& left = code(0, MotionVector{}, 0, coded);
    EXPECT_TRUE(coded);
    EXPECT_TRUE(left.getResidualPredictionFlag()) << static_cast<int>(type);
    const MacroblockData& right = code(1, MotionVector{}, 0, coded);
    EXPECT_FALSE(coded);
    EXPECT_EQ(right.m_iMbMode, kMbSkip) << static_cast<int>(type);
    EXPECT_FALSE(right.getResidualPredictionFlag()) << static_cast<int>(type);
  }
}

TEST_F(QpSearchTest, CabacWithABaseLayerNeedsTheBaseResidual) {
  start(SliceType::P, true, true);
  MacroblockNeighbourhood& nb = picture->at(0, 0, 28);
  bool coded = false;
  EXPECT_EQ(encoder.encodeResidualWithQpSearch(nb, *residual, nullptr, nullptr, coded, 20.0, 0), StatusCode::Failure);
}

TEST_F(QpSearchTest, ARefinementRecodeKeepsLoneLevelsOnlyWhereAskedAndReportsTheirMarks) {
  // The right macroblock's refinement signal: a flat +3 on its 4x4 block 0, which at QP 26 is one DC level 1 (cost 3).
  // An inter macroblock of a P slice drops it; keep-all and I slices keep every coded block.
  struct Row {
    const char* name;
    SliceType type;
    int mode;
    bool keepAll;
    bool kept;
  };
  const Row rows[] = {
      {"inter, P slice", SliceType::P, kMb16x16, false, false},
      {"inter, keep-all", SliceType::P, kMb16x16, true, true},
      {"intra NxN", SliceType::P, kMbIntraNxN, false, true},
      {"I slice", SliceType::I, kMbIntraNxN, false, true},
  };
  const Plane<int16_t> luma = residual->getFullSamplePicture().planes().luma;
  for (int y = 0; y < 16; ++y) {
    for (int x = 16; x < 32; ++x) {
      luma.at(x, y) = static_cast<int16_t>(x < 20 && y < 4 ? 3 : 0);
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start(row.type, false, false);
    MacroblockNeighbourhood& nb = picture->at(0, 1, 26);
    MacroblockData& mb = nb.current();
    mb.m_iMbMode = row.mode;
    mb.m_ucQp = 26;
    if (row.mode == kMb16x16) {
      test::setMotion(mb, 0, MotionVector(), 1);
    }
    MbCoefficientRecord refinement;
    refinement.m_asCoeff.fill(7);  // replaced by the winner's levels
    std::array<uint8_t, 768> marks{};
    marks[384 + 16 * 5 + 2] = 1;  // a mark of 4x4 block 5 (8x8-major position 5 = raster block 3) from before
    ASSERT_EQ(encoder.recodeResidualWithQpSearch(nb, nb, refinement, *residual, 20.0, row.keepAll, 0, marks.data()),
              StatusCode::Ok)
        << failureReason();
    EXPECT_EQ(mb.m_uiCbp & 0xFFFFu, row.kept ? 1u : 0u);
    EXPECT_EQ(refinement.lumaBlock(0)[0], row.kept ? 1 : 0);
    EXPECT_EQ(refinement.lumaBlock(0)[1], 0);
    EXPECT_EQ(marks[384], row.kept ? 1 : 0);
    EXPECT_EQ(marks[384 + 16 * 5 + 2], 1) << "marks of other blocks are carried";
  }
}

}  // namespace
}  // namespace h264
