#include <cmath>
#include <memory>

#include <gtest/gtest.h>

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

/// A P picture of 3x3 macroblocks over one reference whose distortion map is flat.
class LossAwareDecisionTest : public testing::Test {
protected:
  static constexpr int kMbs = 3;

  void SetUp() override {
    picture.header->num_ref_idx_l0_active = 1;
    picture.header->num_ref_idx_l1_active = 0;
    ASSERT_EQ(picture.start(MbAccessMode::Code), StatusCode::Ok);
    ASSERT_EQ(fullLayout.init(16 * kMbs, 16 * kMbs, 32, 32, 0), StatusCode::Ok);
    ASSERT_EQ(halfLayout.init(16 * kMbs, 16 * kMbs, 32, 32, 1), StatusCode::Ok);
    for (std::unique_ptr<Frame>* frame : {&reference, &coded}) {
      *frame = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
      ASSERT_EQ((*frame)->init(), StatusCode::Ok);
      ASSERT_EQ((*frame)->allocateBlockMap(), StatusCode::Ok);
    }
    ASSERT_EQ(list0.push(reference.get()), StatusCode::Ok);
    ASSERT_EQ(encoder.init(&quantizer, &intraPredictor, &search, &config, &model, &distortion), StatusCode::Ok);
    ASSERT_EQ(encoder.prepareSlice(*picture.header), StatusCode::Ok);
    fillMap(*reference, 32);
  }

  static void fillMap(Frame& frame, int value) {
    std::fill_n(frame.getBlockMap(), (16 * kMbs / 4) * (16 * kMbs / 4), value);
  }

  test::PictureFixture picture{{.width = kMbs, .height = kMbs, .sliceType = SliceType::P}};
  YuvBufferLayout fullLayout;
  YuvBufferLayout halfLayout;
  std::unique_ptr<Frame> reference;
  std::unique_ptr<Frame> coded;
  TransformQuantizer quantizer;
  EncoderIntraPredictor intraPredictor;
  QuarterPelMotionSearch search;
  EncodingConfig config;
  RdCostModel model;
  BlockDistortion distortion;
  MacroblockEncoder encoder;
  ReferenceFrameArray list0;
};

TEST_F(LossAwareDecisionTest, ABlockInheritsTheMapUnderItsDisplacedSamples) {
  const MacroblockNeighbourhood& nb = picture.at(1, 1);
  // 256 samples over blocks of 32, divided by 16; far outside the picture the edge blocks count.
  EXPECT_EQ(encoder.lardoSourceTerm(list0, 1, nb, 0, 4, 4, MotionVector()), 512);
  EXPECT_EQ(encoder.lardoSourceTerm(list0, 1, nb, 0, 4, 4, MotionVector{-4000, 4000}), 512);
  EXPECT_EQ(encoder.lardoSourceTerm(list0, 1, nb, 5, 1, 1, MotionVector{6, -2}), 32);
  // A reference without a map, or no reference, gives nothing.
  EXPECT_EQ(encoder.lardoSourceTerm(list0, 2, nb, 0, 4, 4, MotionVector()), 0);
  reference->shareBlockMap(nullptr);
  EXPECT_EQ(encoder.lardoSourceTerm(list0, 1, nb, 0, 4, 4, MotionVector()), 0);
}

TEST_F(LossAwareDecisionTest, TheTopOfEightLayersKeepsItsShareWithoutOverflow) {
  // The eighth layer predicts from seven below: 100^8 decoders in all, 90^8 of them receive every layer.
  const int32_t rates[kMaxLayers] = {10, 10, 10, 10, 10, 10, 10, 10};
  encoder.setLardo(true, 7, rates);
  picture.header->m_iBaseLayerDependencyId = 6;
  picture.header->layer_base_flag = false;
  encoder.setLardoMapFrame(reference.get());
  fillMap(*reference, 1 << 30);
  MacroblockNeighbourhood& nb = picture.at(1, 1);
  nb.current().m_iMbMode = kMbIntra16x16;
  ASSERT_EQ(encoder.updateLardoMap(nb, *coded, &list0, &list0, nullptr), StatusCode::Ok);
  const double lost = 1.0 - std::pow(0.9, 8);
  const int* map = coded->getBlockMap();
  const int block = (4 * 1) * (16 * kMbs / 4) + 4 * 1;  // the first 4x4 block of macroblock (1, 1)
  EXPECT_NEAR(map[block], lost * (1 << 30), 1e3 + (1 << 30) * 1e-6);
  EXPECT_EQ(map[0], 0) << "only the macroblock's blocks are written";
}

TEST_F(LossAwareDecisionTest, AnInterBlockMixesItsSourceWithTheConcealedValue) {
  const int32_t rates[kMaxLayers] = {20};
  encoder.setLardo(true, 0, rates);
  picture.header->m_iBaseLayerDependencyId = -1;
  // The picture before this one, which a decoder shows where this one is lost, expects 100 per block.
  Frame previous(fullLayout, halfLayout, PictureStructure::Frame);
  ASSERT_EQ(previous.init(), StatusCode::Ok);
  ASSERT_EQ(previous.allocateBlockMap(), StatusCode::Ok);
  fillMap(previous, 100);
  encoder.setLardoMapFrame(&previous);
  fillMap(*reference, 1000);
  MacroblockNeighbourhood& nb = picture.at(1, 1);
  MacroblockData& mb = nb.current();
  mb.m_iMbMode = kMb16x16;
  mb.motion(0).setRefIdxAll(1);
  mb.motion(0).setAll(MotionVector());
  mb.motion(1).setRefIdxAll(-1);
  ASSERT_EQ(encoder.updateLardoMap(nb, *coded, &list0, &list0, nullptr), StatusCode::Ok);
  const int block = (4 * 1) * (16 * kMbs / 4) + 4 * 1;
  // 80 of 100 decoders receive the block and inherit the reference's 1000; 20 see the previous picture's 100.
  EXPECT_EQ(coded->getBlockMap()[block], 820);
  // An intra block inherits nothing: only the lost share stays.
  mb.m_iMbMode = kMbIntra16x16;
  ASSERT_EQ(encoder.updateLardoMap(nb, *coded, &list0, &list0, nullptr), StatusCode::Ok);
  EXPECT_EQ(coded->getBlockMap()[block], 20);
}

}  // namespace
}  // namespace h264
