// The partition estimators through the mode decision: a macroblock whose source is a reference moved by a known
// vector (or the average of two) must come out with that motion, and with differences that the decoder's vector
// prediction turns back into it.
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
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

constexpr int kMbs = 4;
constexpr int kSize = 16 * kMbs;

class InterEstimationTest : public testing::TestWithParam<int> {
protected:
  void start(SliceType sliceType) {
    picture = std::make_unique<test::PictureFixture>(
        test::PictureFixture::Shape{.width = kMbs, .height = kMbs, .sliceType = sliceType});
    ASSERT_EQ(picture->start(MbAccessMode::Code), StatusCode::Ok);
    ASSERT_EQ(full.init(kSize, kSize, 64, 32, 0), StatusCode::Ok);
    ASSERT_EQ(half.init(kSize, kSize, 64, 32, 1), StatusCode::Ok);
    std::mt19937 random(17);
    for (auto& reference : references) {
      reference = std::make_unique<Frame>(full, half, PictureStructure::Frame);
      ASSERT_EQ(reference->init(), StatusCode::Ok);
      ASSERT_EQ(reference->allocateHalfSampleBuffer(), StatusCode::Ok);
      // Noise blurred over 7x7 samples: smooth for the searches, without repeats.
      const int span = kSize + 6;
      std::vector<int> noise(span * span);
      for (int& n : noise) {
        n = static_cast<int>(random() % 256);
      }
      const YuvPlanes<int16_t> planes = reference->getFullSamplePicture().planes();
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
          int sum = 0;
          for (int dy = 0; dy < 7; ++dy) {
            for (int dx = 0; dx < 7; ++dx) {
              sum += noise[(y + dy) * span + x + dx];
            }
          }
          planes.luma.at(x, y) = static_cast<int16_t>(std::clamp((sum / 49 - 128) * 4 + 128, 0, 255));
          planes.cb.at(x / 2, y / 2) = planes.cr.at(x / 2, y / 2) = 128;
        }
      }
      ASSERT_EQ(reference->padAndInterpolate(&interpolator, PictureStructure::Frame, true), StatusCode::Ok);
    }
    for (auto* frame : {&source, &reconstruction}) {
      *frame = std::make_unique<Frame>(full, half, PictureStructure::Frame);
      ASSERT_EQ((*frame)->init(), StatusCode::Ok);
    }
    config.SearchMode = GetParam();
    config.SearchRange = 16;
    config.BiPredIter = 4;
    config.IterSearchRange = 8;
    ASSERT_EQ(search.init(&distortion,
                          {.searchMode = config.SearchMode, .searchRange = 16, .biPredIter = 4, .iterSearchRange = 8},
                          &model, &interpolator, &transform, &weighting),
              StatusCode::Ok);
    ASSERT_EQ(search.MotionCompensator::prepareSlice(*picture->header), StatusCode::Ok);
    ASSERT_EQ(weighting.prepareSlice(*picture->header), StatusCode::Ok);
    ASSERT_EQ(encoder.init(&transform, &intra, &search, &config, &model, &distortion), StatusCode::Ok);
    ASSERT_EQ(encoder.prepareSlice(*picture->header), StatusCode::Ok);
  }

  /// Source macroblock (1, 1) = the rounded average of the given references' predictions (one or two).
  void sourceFrom(std::initializer_list<std::pair<int, MotionVector>> predictions) {
    std::vector<MbBuffer16> blocks(predictions.size());
    int i = 0;
    for (const auto& [index, mv] : predictions) {
      interpolator.predictLuma(blocks[i++].luma(),
                               references[index]->getFullSamplePicture().planes().luma.offset(16, 16), mv, 16, 16);
    }
    const YuvPlanes<int16_t> planes = source->getFullSamplePicture().planes();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int a = blocks[0].luma().at(x, y);
        const int b = blocks.size() > 1 ? blocks[1].luma().at(x, y) : a;
        planes.luma.at(16 + x, 16 + y) = static_cast<int16_t>((a + b + 1) >> 1);
      }
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        planes.cb.at(8 + x, 8 + y) = planes.cr.at(8 + x, 8 + y) = 128;
      }
    }
  }

  /// Source macroblock (1, 1): each 8x8 quadrant the prediction of its own reference and vector.
  void sourceFromQuadrants(const std::array<std::pair<int, MotionVector>, 4>& quadrants) {
    const YuvPlanes<int16_t> planes = source->getFullSamplePicture().planes();
    for (int q = 0; q < 4; ++q) {
      const int x0 = 8 * (q & 1);
      const int y0 = 8 * (q >> 1);
      MbBuffer16 block;
      interpolator.predictLuma(block.luma(),
                               references[quadrants[q].first]->getFullSamplePicture().planes().luma.offset(16, 16),
                               quadrants[q].second, 16, 16);
      for (int y = y0; y < y0 + 8; ++y) {
        for (int x = x0; x < x0 + 8; ++x) {
          planes.luma.at(16 + x, 16 + y) = block.luma().at(x, y);
        }
      }
    }
  }

  /// The decoder's motion derivation from the coded differences gives the encoder's vectors back.
  void expectDecodable(MacroblockNeighbourhood& neighbourhood) {
    MacroblockData& mb = neighbourhood.current();
    const MbMotionRecord coded[2] = {mb.motion(0), mb.motion(1)};
    // Vectors of used lists only: an unused list keeps its zero vectors, which neighbours read as such.
    for (int list = 0; list < 2; ++list) {
      for (int blk = 0; blk < 16; ++blk) {
        if (coded[list].getRefIdx(blk) >= 1) {
          mb.motion(list).setMv(MotionVector(999, -999), blk);
        }
      }
    }
    ASSERT_EQ(search.calcMbMotion(neighbourhood, false), StatusCode::Ok);
    for (int list = 0; list < 2; ++list) {
      for (int blk = 0; blk < 16; ++blk) {
        if (coded[list].getRefIdx(blk) >= 1) {
          EXPECT_EQ(mb.motion(list).getMv(blk), coded[list].getMv(blk))
              << "mode " << mb.m_iMbMode << " list " << list << " block " << blk;
        }
      }
    }
  }

  MacroblockData& decide(const ReferenceFrameArray& list0, const ReferenceFrameArray& list1) {
    MacroblockNeighbourhood& neighbourhood = picture->at(1, 1);
    neighbourhood.current().m_ucQp = 28;
    EXPECT_EQ(search.prepareMacroblock(1, 1, neighbourhood), StatusCode::Ok);
    double cost = 0;
    EXPECT_EQ(encoder.encodeAvcMb(neighbourhood, *source, reconstruction.get(), list0, list1, 30.0, cost),
              StatusCode::Ok)
        << failureReason();
    return neighbourhood.current();
  }

  /// Every 4x4 block of a used list has the vector, and its difference is the vector minus the neighbours'
  /// prediction as the decoder forms it (all neighbours outside the slice: predictor 0 for the first partition).
  static void expectMotion(const MacroblockData& mb, int list, MotionVector mv) {
    for (int blk = 0; blk < 16; ++blk) {
      EXPECT_EQ(mb.motion(list).getMv(blk), mv) << "list " << list << " block " << blk;
      EXPECT_GE(mb.motion(list).getRefIdx(blk), 1);
    }
    EXPECT_EQ(mb.mvd(list).getMv(0), mv) << "list " << list;
  }

  std::unique_ptr<test::PictureFixture> picture;
  YuvBufferLayout full;
  YuvBufferLayout half;
  std::unique_ptr<Frame> references[2];
  std::unique_ptr<Frame> source;
  std::unique_ptr<Frame> reconstruction;
  SubPelInterpolator interpolator;
  WeightedPredictor weighting;
  TransformQuantizer transform;
  EncoderIntraPredictor intra;
  BlockDistortion distortion;
  RdCostModel model;
  QuarterPelMotionSearch search;
  EncodingConfig config;
  MacroblockEncoder encoder;
};

TEST_P(InterEstimationTest, PMacroblockTakesTheMotion) {
  start(SliceType::P);
  const MotionVector truth(7, -5);
  sourceFrom({{1, truth}});
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
  ASSERT_EQ(list0.push(references[0].get()), StatusCode::Ok);
  ASSERT_EQ(list0.push(references[1].get()), StatusCode::Ok);
  const MacroblockData& mb = decide(list0, list1);
  ASSERT_TRUE(mb.isInter() && !mb.isSkipOrDirect()) << mb.m_iMbMode;
  expectMotion(mb, 0, truth);
  EXPECT_EQ(mb.motion(0).getRefIdx(0), 2);
}

TEST_P(InterEstimationTest, BMacroblockFindsBiPrediction) {
  start(SliceType::B);
  const MotionVector forward(6, 3);
  const MotionVector backward(-5, 7);
  sourceFrom({{0, forward}, {1, backward}});
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
  ASSERT_EQ(list0.push(references[0].get()), StatusCode::Ok);
  ASSERT_EQ(list1.push(references[1].get()), StatusCode::Ok);
  const MacroblockData& mb = decide(list0, list1);
  ASSERT_TRUE(mb.isInter() && !mb.isSkipOrDirect()) << mb.m_iMbMode;
  expectMotion(mb, 0, forward);
  expectMotion(mb, 1, backward);
}

// Parts of the macroblock moving apart: halves one above the other, halves side by side, four quadrants. The
// decision must find each part's motion (in P slices), and the differences, which the sub-macroblock estimators chain
// from one sub-partition to the next, must give the decoder the same vectors back.
TEST_P(InterEstimationTest, PartsMovingApartAreCodedDecodably) {
  struct Layout {
    const char* name;
    std::array<std::pair<int, MotionVector>, 4> quadrants;
    int mode;  ///< expected in P slices
  };
  const MotionVector a(9, -6);
  const MotionVector b(-7, 3);
  const MotionVector c(2, 11);
  const MotionVector d(-13, -2);
  const Layout layouts[] = {
      {.name = "UpperAndLower", .quadrants = {{{0, a}, {0, a}, {1, b}, {1, b}}}, .mode = kMb16x8},
      {.name = "LeftAndRight", .quadrants = {{{1, c}, {0, d}, {1, c}, {0, d}}}, .mode = kMb8x16},
      {.name = "Quadrants", .quadrants = {{{0, a}, {1, b}, {1, c}, {0, d}}}, .mode = kMb8x8},
  };
  for (const Layout& layout : layouts) {
    for (const SliceType sliceType : {SliceType::P, SliceType::B}) {
      start(sliceType);
      sourceFromQuadrants(layout.quadrants);
      ReferenceFrameArray list0;
      ReferenceFrameArray list1;
      ASSERT_EQ(list0.push(references[0].get()), StatusCode::Ok);
      if (sliceType == SliceType::P) {
        ASSERT_EQ(list0.push(references[1].get()), StatusCode::Ok);
      } else {
        ASSERT_EQ(list1.push(references[1].get()), StatusCode::Ok);
      }
      const MacroblockData& mb = decide(list0, list1);
      ASSERT_TRUE(mb.isInter() && !mb.isSkipOrDirect()) << layout.name << " " << mb.m_iMbMode;
      if (sliceType == SliceType::P) {
        EXPECT_EQ(mb.m_iMbMode, layout.mode) << layout.name;
        for (int q = 0; q < 4; ++q) {
          const int blk = 8 * (q >> 1) + 2 * (q & 1);
          EXPECT_EQ(mb.motion(0).getMv(blk), layout.quadrants[q].second) << layout.name << " quadrant " << q;
          EXPECT_EQ(mb.motion(0).getRefIdx(blk), layout.quadrants[q].first + 1) << layout.name << " quadrant " << q;
        }
      }
      expectDecodable(picture->at(1, 1));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SearchModes, InterEstimationTest, testing::Values(0, 1, 2, 3, 4));

}  // namespace
}  // namespace h264
