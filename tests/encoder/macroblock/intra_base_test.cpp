/*
 * Checks when the macroblock encoder picks the inter-layer intra mode for a single macroblock.
 * SetUp() fills a textured source, copies it into the base reconstruction and connects the encoder
 * to its helpers. For each row of a table the test sets the encoder's permission, then decide()
 * builds a fresh pair of one-macroblock pictures, marks the base macroblock's kind and window
 * state, and runs the encoder. Source and base samples are the same for every row, so the flags
 * have to explain a different choice.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer16.h"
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

/// One intra macroblock of an enhancement layer whose up-sampled base reconstruction equals its source: the
/// inter-layer intra mode (36) is free where the base is usable, and an ordinary intra mode must be coded elsewhere.
class IntraBaseTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(layout.init(16, 16, 32, 32, 0), StatusCode::Ok);
    for (auto* frame : {&source, &reconstruction, &baseReconstruction}) {
      *frame = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
      ASSERT_EQ((*frame)->init(), StatusCode::Ok);
    }
    const YuvPlanes<int16_t> planes = source->getFullSamplePicture().planes();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // Luma stays between 38 and 218, so it fits the 8-bit sample range without clipping.
        planes.luma.at(x, y) = static_cast<int16_t>(128 + 90 * std::sin(x * 1.3) * std::cos(y * 0.9));
        // Each chroma sample is written four times and the last write, from odd x and y, stays: Cb
        // (0, 0) ends as 123, from x = 1.
        planes.cb.at(x / 2, y / 2) = static_cast<int16_t>(120 + 3 * x);
        planes.cr.at(x / 2, y / 2) = static_cast<int16_t>(130 - 2 * y);
      }
    }
    // Must follow the fill above, or the base would no longer match the source.
    baseReconstruction->getFullSamplePicture().copyPicture(source->getFullSamplePicture());
    ASSERT_EQ(encoder.init(&quantizer, &intraPredictor, &search, &config, &model, &distortion), StatusCode::Ok);
  }

  /// Decides the macroblock over a base macroblock of the given kind; returns the chosen mode.
  int decide(bool baseIntra, bool baseInWindow, bool adaptive) {
    const test::PictureFixture::Shape shape{.width = 1, .height = 1, .sliceType = SliceType::I};
    test::PictureFixture picture(shape);
    test::PictureFixture basePicture(shape);
    picture.header->layer_base_flag = false;
    picture.header->m_iBaseLayerDependencyId = 0;
    picture.header->adaptive_prediction_flag = adaptive;
    EXPECT_EQ(picture.start(MbAccessMode::Code), StatusCode::Ok);
    EXPECT_EQ(basePicture.start(MbAccessMode::Read), StatusCode::Ok);
    // The inter-layer set-up marks the layer's macroblocks inside the window as it marks the base records.
    picture.record(0, 0).m_bBaseLayerAvailable = baseInWindow ? 1 : 0;
    MacroblockData& baseMb = basePicture.record(0, 0);
    baseMb.m_iMbMode = baseIntra ? kMbIntraNxN : kMb16x16;
    baseMb.m_bBaseLayerAvailable = baseInWindow ? 1 : 0;
    MacroblockNeighbourhood& base = basePicture.at(0, 0);
    // Comes after the header's layer fields are set, because the encoder receives them through
    // this call.
    EXPECT_EQ(encoder.prepareSlice(*picture.header), StatusCode::Ok);
    MacroblockNeighbourhood& nb = picture.at(0, 0, 26);
    double cost = 0;
    // The base reconstruction is passed in every case, even where its use is not expected, so its
    // presence alone must not select the mode.
    EXPECT_EQ(encoder.encodeIntraMb(nb, &base, *source, reconstruction.get(), nullptr, nullptr,
                                    baseReconstruction.get(), nullptr, 30.0, cost),
              StatusCode::Ok)
        << failureReason();
    EXPECT_LT(cost, 1e300);
    return nb.current().m_iMbMode;
  }

  YuvBufferLayout layout;
  std::unique_ptr<Frame> source;
  std::unique_ptr<Frame> reconstruction;
  std::unique_ptr<Frame> baseReconstruction;
  TransformQuantizer quantizer;
  EncoderIntraPredictor intraPredictor;
  QuarterPelMotionSearch search;
  EncodingConfig config;
  RdCostModel model;
  BlockDistortion distortion;
  // Declared after the helpers whose addresses init() receives, so it is destroyed before them.
  MacroblockEncoder encoder;
};

TEST_F(IntraBaseTest, ModeFromBaseOnlyWhereTheBaseIsUsable) {
  struct Case {
    bool baseIntra;
    bool inWindow;
    bool adaptive;
    bool allowed;
    bool expectBaseMode;
  };
  // The first two rows differ only in the adaptive flag and both expect the base mode. Each later
  // row takes the second one and turns off a single condition: window, intra base, then
  // permission.
  for (const Case& c :
       {Case{true, true, true, true, true}, Case{true, true, false, true, true}, Case{true, false, false, true, false},
        Case{false, true, false, true, false}, Case{true, true, false, false, false}}) {
    // The encoder outlives each row, so the permission is set anew every time.
    encoder.setIntraBaseAllowed(c.allowed);
    const int mode = decide(c.baseIntra, c.inWindow, c.adaptive);
    EXPECT_EQ(mode == kMbIntraBase, c.expectBaseMode)
        << "intra " << c.baseIntra << " window " << c.inWindow << " adaptive " << c.adaptive << " allowed " << c.allowed
        << " mode " << mode;
    EXPECT_GE(mode, kMbIntraNxN);  // always some intra coding
  }
}

}  // namespace
}  // namespace h264
