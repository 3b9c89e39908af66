#include "encoder/macroblock/macroblock_encoder.h"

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
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/quarter_pel_motion_search.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

/// An intra picture of 3x3 macroblocks with a textured source, decided macroblock by macroblock into a
/// reconstruction frame.
class IntraDecisionTest : public testing::Test {
protected:
  static constexpr int kMbs = 3;

  void SetUp() override {
    ASSERT_EQ(fullLayout.init(16 * kMbs, 16 * kMbs, 32, 32, 0), StatusCode::Ok);
    ASSERT_EQ(halfLayout.init(16 * kMbs, 16 * kMbs, 32, 32, 1), StatusCode::Ok);
    source = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
    reconstruction = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
    ASSERT_EQ(source->init(), StatusCode::Ok);
    ASSERT_EQ(reconstruction->init(), StatusCode::Ok);
    const YuvPlanes<int16_t> planes = source->getFullSamplePicture().planes();
    for (int y = 0; y < 16 * kMbs; ++y) {
      for (int x = 0; x < 16 * kMbs; ++x) {
        const double v = 128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2) + ((x * 7 + y * 13) % 11) - 5;
        planes.luma.at(x, y) = static_cast<int16_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        planes.cb.at(x / 2, y / 2) = static_cast<int16_t>(128 + (x - y) / 2);
        planes.cr.at(x / 2, y / 2) = static_cast<int16_t>(100 + (x + y) / 3);
      }
    }
    ASSERT_EQ(encoder.init(&quantizer, &intraPredictor, &search, &config, &model, &distortion), StatusCode::Ok);
  }

  /// Decides every macroblock at `qp`; false when a driver fails.
  void encodePicture(int qp, bool transform8x8) {
    newPicture();
    picture->pps.transform_8x8_mode_flag = transform8x8;
    picture->header->slice_qp_delta = qp - picture->header->getSliceQp();
    ASSERT_EQ(picture->start(MbAccessMode::Code), StatusCode::Ok);
    ASSERT_EQ(encoder.prepareSlice(*picture->header), StatusCode::Ok);
    for (int mbY = 0; mbY < kMbs; ++mbY) {
      for (int mbX = 0; mbX < kMbs; ++mbX) {
        MacroblockNeighbourhood& nb = picture->at(mbY, mbX);
        ASSERT_EQ(nb.current().m_ucQp, qp);
        double cost = 0;
        ASSERT_EQ(encoder.encodeAvcMb(nb, *source, reconstruction.get(), noList, noList,
                                      0.68 * std::pow(2, (qp - 12) / 3.0), cost),
                  StatusCode::Ok)
            << failureReason();
        EXPECT_GT(cost, 0);
        EXPECT_TRUE(picture->record(mbY, mbX).isIntra());
      }
    }
  }

  double lumaPsnr() const {
    const YuvPlanes<int16_t> a = source->getFullSamplePicture().planes();
    const YuvPlanes<int16_t> b = reconstruction->getFullSamplePicture().planes();
    double sum = 0;
    for (int y = 0; y < 16 * kMbs; ++y) {
      for (int x = 0; x < 16 * kMbs; ++x) {
        const double d = a.luma.at(x, y) - b.luma.at(x, y);
        sum += d * d;
      }
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 256 * kMbs * kMbs / sum);
  }

  void newPicture() {
    picture = std::make_unique<test::PictureFixture>(
        test::PictureFixture::Shape{.width = kMbs, .height = kMbs, .sliceType = SliceType::I});
  }

  std::unique_ptr<test::PictureFixture> picture;
  YuvBufferLayout fullLayout;
  YuvBufferLayout halfLayout;
  std::unique_ptr<Frame> source;
  std::unique_ptr<Frame> reconstruction;
  TransformQuantizer quantizer;
  EncoderIntraPredictor intraPredictor;
  QuarterPelMotionSearch search;
  EncodingConfig config;
  RdCostModel model;
  BlockDistortion distortion;
  MacroblockEncoder encoder;
  ReferenceFrameArray noList;
};

TEST_F(IntraDecisionTest, TheFirstMacroblockUsesOnlyDcAndTheQualityFollowsQp) {
  double previous = 100;
  for (const int qp : {4, 24, 40}) {
    encodePicture(qp, true);
    const MacroblockData& first = picture->record(0, 0);
    if (first.isIntra16x16()) {
      EXPECT_EQ(first.getIntra16x16PredMode(), 2) << "QP " << qp;
    } else {
      EXPECT_EQ(first.m_aucIntraPredMode[0], 2) << "QP " << qp;  // no neighbour at all
    }
    EXPECT_EQ(first.m_ucIntraChromaPredMode, 0);
    const double psnr = lumaPsnr();
    EXPECT_LT(psnr, previous) << "QP " << qp;
    EXPECT_GT(psnr, qp == 4 ? 55 : qp == 24 ? 36 : 26) << "QP " << qp;
    previous = psnr;
  }
}

TEST_F(IntraDecisionTest, NoIntra8x8WithoutThe8x8Transform) {
  encodePicture(20, false);
  for (int mbY = 0; mbY < kMbs; ++mbY) {
    for (int mbX = 0; mbX < kMbs; ++mbX) {
      EXPECT_EQ(picture->record(mbY, mbX).m_bTransform8x8, 0);
    }
  }
}

TEST_F(IntraDecisionTest, NothingIsDecidedBeforeASliceIsPrepared) {
  newPicture();
  ASSERT_EQ(picture->start(MbAccessMode::Code), StatusCode::Ok);
  double cost = 0;
  EXPECT_EQ(encoder.encodeAvcMb(picture->at(0, 0), *source, reconstruction.get(), noList, noList, 10, cost),
            StatusCode::Failure);
}

}  // namespace
}  // namespace h264
