#include "encoder/macroblock/macroblock_encoder.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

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
  void encodePicture(int qp, bool transform8x8, bool cabac = false) {
    newPicture();
    picture->pps.transform_8x8_mode_flag = transform8x8;
    picture->pps.entropy_coding_mode_flag = cabac;
    costs.clear();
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
        costs.push_back(cost);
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
  std::vector<double> costs;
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

TEST_F(IntraDecisionTest, RatesAreCavlcLengthsInCabacSlicesToo) {
  encodePicture(22, true, false);
  const std::vector<double> cavlc = costs;
  encodePicture(22, true, true);
  EXPECT_EQ(costs, cavlc);
}

TEST_F(IntraDecisionTest, NothingIsDecidedBeforeASliceIsPrepared) {
  newPicture();
  ASSERT_EQ(picture->start(MbAccessMode::Code), StatusCode::Ok);
  double cost = 0;
  EXPECT_EQ(encoder.encodeAvcMb(picture->at(0, 0), *source, reconstruction.get(), noList, noList, 10, cost),
            StatusCode::Failure);
}

/// A P picture of 3x3 macroblocks whose macroblock (1, 1) is coded from a textured reference; the source is the
/// reference with flat bumps added to chosen 4x4 blocks.
struct InterScene {
  static constexpr int kMbs = 3;

  /// `mbaff`: an MBAFF frame of one row of macroblock pairs; macroblock (1, 1) is the bottom of the middle pair.
  explicit InterScene(bool mbaff = false)
      : picture({.width = kMbs, .height = mbaff ? 2 : kMbs, .sliceType = SliceType::P, .mbaff = mbaff}) {}

  void setUp() {
    picture.header->num_ref_idx_l0_active = 1;
    picture.header->num_ref_idx_l1_active = 0;
    ASSERT_EQ(picture.start(MbAccessMode::Code), StatusCode::Ok);
    ASSERT_EQ(fullLayout.init(16 * kMbs, 16 * kMbs, 32, 32, 0), StatusCode::Ok);
    ASSERT_EQ(halfLayout.init(16 * kMbs, 16 * kMbs, 32, 32, 1), StatusCode::Ok);
    reference = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
    source = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
    ASSERT_EQ(reference->init(), StatusCode::Ok);
    ASSERT_EQ(reference->allocateHalfSampleBuffer(), StatusCode::Ok);
    ASSERT_EQ(source->init(), StatusCode::Ok);
    const YuvPlanes<int16_t> planes = reference->getFullSamplePicture().planes();
    for (int y = 0; y < 16 * kMbs; ++y) {
      for (int x = 0; x < 16 * kMbs; ++x) {
        planes.luma.at(x, y) = static_cast<int16_t>(128 + 60 * std::sin(x * 0.4 + y * 0.1));
        planes.cb.at(x / 2, y / 2) = static_cast<int16_t>(120 + x / 4);
        planes.cr.at(x / 2, y / 2) = static_cast<int16_t>(130 - y / 4);
      }
    }
    ASSERT_EQ(reference->padAndInterpolate(&interpolator, PictureStructure::Frame, true), StatusCode::Ok);
    source->getFullSamplePicture().copyPicture(reference->getFullSamplePicture());
    ASSERT_EQ(list0.push(reference.get()), StatusCode::Ok);
    ASSERT_EQ(
        search.init(&distortion, {.searchMode = 0, .searchRange = 4}, &model, &interpolator, &quantizer, &weighting),
        StatusCode::Ok);
    ASSERT_EQ(search.MotionCompensator::prepareSlice(*picture.header), StatusCode::Ok);
    ASSERT_EQ(encoder.init(&quantizer, &intraPredictor, &search, &config, &model, &distortion), StatusCode::Ok);
    ASSERT_EQ(encoder.prepareSlice(*picture.header), StatusCode::Ok);
  }

  /// Adds `value` to every luma sample of 4x4 block `blk` of macroblock (1, 1) of the source.
  void bump(int blk, int value) {
    const Plane<int16_t> luma =
        source->getFullSamplePicture().planes().luma.offset(16 + 4 * (blk & 3), 16 + 4 * (blk >> 2));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        luma.at(x, y) = static_cast<int16_t>(luma.at(x, y) + value);
      }
    }
  }

  /// Adds `left` to the left and `right` to the right half of every row of the Cb 4x4 block `blk` (0..3) of
  /// macroblock (1, 1) of the source: equal halves give a flat (DC) change, opposite ones a horizontal AC.
  void bumpCb(int blk, int left, int right) {
    const Plane<int16_t> cb = source->getFullSamplePicture().planes().cb.offset(8 + 4 * (blk & 1), 8 + 4 * (blk >> 1));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        cb.at(x, y) = static_cast<int16_t>(cb.at(x, y) + (x < 2 ? left : right));
      }
    }
  }

  /// Decides macroblock (1, 1) (QP 26), and returns its cost.
  double decide() {
    MacroblockNeighbourhood& nb = picture.at(1, 1);
    EXPECT_EQ(search.prepareMacroblock(1, 1, nb), StatusCode::Ok);
    double cost = -1;
    EXPECT_EQ(encoder.encodeAvcMb(nb, *source, nullptr, list0, noList, 20, cost), StatusCode::Ok) << failureReason();
    return cost;
  }

  test::PictureFixture picture;
  YuvBufferLayout fullLayout;
  YuvBufferLayout halfLayout;
  std::unique_ptr<Frame> reference;
  std::unique_ptr<Frame> source;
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
  ReferenceFrameArray noList;
};

class InterResidualTest : public testing::Test {
protected:
  void SetUp() override { fresh(); }
  void fresh() {
    scene = std::make_unique<InterScene>();
    scene->setUp();
  }
  std::unique_ptr<InterScene> scene;
};

TEST_F(InterResidualTest, AnUnchangedMacroblockIsAFreeSkip) {
  EXPECT_EQ(scene->decide(), 0.0);
  const MacroblockData& mb = scene->picture.record(1, 1);
  EXPECT_EQ(mb.m_iMbMode, kMbSkip);
  EXPECT_EQ(mb.m_uiCbp, 0u);
  EXPECT_EQ(mb.m_bTransform8x8, 0);
}

TEST_F(InterResidualTest, TheMotionEstimationPassKeepsAnIntraWinnerAsMode6WithoutResidual) {
  // A flat source over a textured reference: intra DC from the flat neighbours is exact, inter is not.
  const YuvPlanes<int16_t> planes = scene->source->getFullSamplePicture().planes();
  for (int y = 0; y < 16 * InterScene::kMbs; ++y) {
    for (int x = 0; x < 16 * InterScene::kMbs; ++x) {
      planes.luma.at(x, y) = static_cast<int16_t>(128 + ((x >= 16 && x < 32 && y >= 16 && y < 32) ? (x - 16) : 0));
    }
  }
  MacroblockNeighbourhood& nb = scene->picture.at(1, 1);
  ASSERT_EQ(scene->search.prepareMacroblock(1, 1, nb), StatusCode::Ok);
  double cost = -1;
  ASSERT_EQ(scene->encoder.estimateMbMotionAndMode(nb, nullptr, *scene->source, nullptr, nullptr, scene->list0,
                                                   scene->noList, 0, 0, 20, cost, true, false),
            StatusCode::Ok)
      << failureReason();
  const MacroblockData& mb = scene->picture.record(1, 1);
  EXPECT_EQ(mb.m_iMbMode, kMbIntraNxN);
  EXPECT_EQ(mb.m_uiCbp, 0u);
  for (int16_t level : mb.coeffs().m_asCoeff) {
    ASSERT_EQ(level, 0);
  }
  EXPECT_EQ(mb.motion(0).m_acRefIdx[0], -1);
}

TEST_F(InterResidualTest, CoefficientCostDecidesWhichBlocksAreKept) {
  // At QP 26 a flat bump of 3 quantises to a lone DC level 1 (coefficient cost 3), a bump of 6 to a level 2.
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> bumps;  // (4x4 block, value)
    uint32_t lumaBlocks;                     // coded 4x4 blocks that stay
  };
  const Row rows[] = {
      {.name = "lone 1 is dropped", .bumps = {{0, 3}}, .lumaBlocks = 0},
      {.name = "two 1s of one 8x8 block stay", .bumps = {{0, 3}, {5, 3}}, .lumaBlocks = 0x21},
      {.name = "1s of two 8x8 blocks are each dropped", .bumps = {{0, 3}, {2, 3}}, .lumaBlocks = 0},
      {.name = "a 2 stays", .bumps = {{10, 6}}, .lumaBlocks = 1u << 10},
  };
  for (const Row& row : rows) {
    fresh();
    for (const auto& [blk, value] : row.bumps) {
      scene->bump(blk, value);
    }
    scene->decide();
    // A 16x16 candidate at vector (0, 0) against the same source.
    MbTrialData& candidate = *scene->encoder.working();
    candidate.clear();
    candidate.mb().m_iMbMode = kMb16x16;
    candidate.m_acMotion[0].setAll(MotionVector());
    candidate.m_acMotion[0].setRefIdxAll(1);
    candidate.m_acMotion[1].setRefIdxAll(-1);
    candidate.m_acMvd[0].clear();
    ASSERT_EQ(
        scene->encoder.encodeInterResidual(candidate, nullptr, scene->list0, scene->noList, false, 0, false, nullptr),
        StatusCode::Ok)
        << row.name;
    EXPECT_EQ(candidate.mb().m_uiCbp & 0xFFFF, row.lumaBlocks) << row.name;
    if (row.lumaBlocks == 0) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          ASSERT_EQ(candidate.luma().at(x, y), candidate.prediction().luma().at(x, y)) << row.name;
        }
      }
      for (int16_t level : candidate.m_cCoeffs.m_asCoeff) {
        ASSERT_EQ(level, 0) << row.name;
      }
    }
  }
}

TEST_F(InterResidualTest, ChromaAcOfLittleCostIsDroppedWhileItsDcStays) {
  // Cb of macroblock (1, 1) gets a flat +6 (chroma DC levels) and, in some of its 4x4 blocks, a left/right step: at
  // QP 26 a step of 4 quantises to one AC level 1 next to the DC (run 0, cost 3), a step of 6 to a level 2. A plane
  // whose AC costs less than 4 loses its AC; the DC stays.
  struct Row {
    const char* name;
    std::vector<int> blocks;  // Cb 4x4 blocks with the step
    int step;
    uint32_t chromaValue;  // CBP chroma: 1 DC only, 2 DC and AC
  };
  const Row rows[] = {
      {.name = "a lone AC 1 is dropped", .blocks = {0}, .step = 4, .chromaValue = 1},
      {.name = "two AC 1s of the plane stay", .blocks = {0, 1}, .step = 4, .chromaValue = 2},
      {.name = "an AC 2 stays", .blocks = {0}, .step = 6, .chromaValue = 2},
  };
  for (const Row& row : rows) {
    fresh();
    for (int blk = 0; blk < 4; ++blk) {
      scene->bumpCb(blk, 6, 6);
    }
    for (const int blk : row.blocks) {
      scene->bumpCb(blk, row.step, -row.step);
    }
    scene->decide();
    // A 16x16 candidate at vector (0, 0): its residual is the bumps alone.
    MbTrialData& candidate = *scene->encoder.working();
    candidate.clear();
    candidate.mb().m_iMbMode = kMb16x16;
    candidate.m_acMotion[0].setAll(MotionVector());
    candidate.m_acMotion[0].setRefIdxAll(1);
    candidate.m_acMotion[1].setRefIdxAll(-1);
    candidate.m_acMvd[0].clear();
    ASSERT_EQ(
        scene->encoder.encodeInterResidual(candidate, nullptr, scene->list0, scene->noList, false, 0, false, nullptr),
        StatusCode::Ok)
        << row.name;
    EXPECT_EQ((candidate.mb().m_uiCbp >> 28) & 3, row.chromaValue) << row.name;
    const int16_t* levels = candidate.m_cCoeffs.chromaBlock(1, 0);
    EXPECT_NE(levels[0], 0) << row.name;
    EXPECT_EQ(levels[1] != 0, row.chromaValue == 2) << row.name;
  }
}

TEST(MbaffPairClassTest, TheBottomMacroblockOfAFieldPairKeepsItsPartnersClass) {
  // Against the reference itself inter is a free skip; on a flat source over the textured reference intra DC is
  // exact. A frame pair decides freely, a field pair's bottom macroblock takes its top partner's class unless it
  // has a base macroblock that is inter.
  struct Row {
    const char* name;
    bool fieldPair;
    bool topIntra;
    bool flatSource;
    bool interBase;
    bool expectIntra;
  };
  const Row rows[] = {
      {.name = "frame pair, free inter",
       .fieldPair = false,
       .topIntra = true,
       .flatSource = false,
       .interBase = false,
       .expectIntra = false},
      {.name = "frame pair, free intra",
       .fieldPair = false,
       .topIntra = false,
       .flatSource = true,
       .interBase = false,
       .expectIntra = true},
      {.name = "field pair under an intra top",
       .fieldPair = true,
       .topIntra = true,
       .flatSource = false,
       .interBase = false,
       .expectIntra = true},
      {.name = "field pair under an inter top",
       .fieldPair = true,
       .topIntra = false,
       .flatSource = true,
       .interBase = false,
       .expectIntra = false},
      {.name = "field pair under an intra top over an inter base",
       .fieldPair = true,
       .topIntra = true,
       .flatSource = false,
       .interBase = true,
       .expectIntra = false},
  };
  for (const Row& row : rows) {
    for (const bool estimation : {false, true}) {
      InterScene scene(true);
      scene.setUp();
      if (row.flatSource) {
        const YuvPlanes<int16_t> planes = scene.source->getFullSamplePicture().planes();
        for (int y = 0; y < 16 * InterScene::kMbs; ++y) {
          for (int x = 0; x < 16 * InterScene::kMbs; ++x) {
            planes.luma.at(x, y) = 128;
          }
        }
      }
      // The base layer's data of the pair; its slice has no base layer, so only the pair rule reads it.
      test::PictureFixture baseData({.width = InterScene::kMbs, .height = 2, .mbaff = true});
      ASSERT_EQ(baseData.start(MbAccessMode::Read), StatusCode::Ok);
      baseData.record(0, 1).m_iMbMode = kMbIntraNxN;
      baseData.record(1, 1).m_iMbMode = row.interBase ? kMb16x16 : kMbIntraNxN;
      MacroblockNeighbourhood& base = baseData.at(1, 1);

      scene.picture.record(0, 1).m_iMbMode = row.topIntra ? kMbIntraNxN : kMb16x16;
      MacroblockNeighbourhood& nb = scene.picture.at(1, 1);
      nb.setFieldMbFlag(row.fieldPair);
      ASSERT_EQ(scene.search.prepareMacroblock(1, 1, nb), StatusCode::Ok);
      double cost = -1;
      const StatusCode status =
          estimation ? scene.encoder.estimateMbMotionAndMode(nb, &base, *scene.source, nullptr, nullptr, scene.list0,
                                                             scene.noList, 0, 0, 20, cost, true, false)
                     : scene.encoder.encodeEnhancementMb(nb, &base, *scene.source, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, scene.list0, nullptr, 20, cost, true);
      ASSERT_EQ(status, StatusCode::Ok) << row.name << ": " << failureReason();
      EXPECT_EQ(scene.picture.record(1, 1).isIntra(), row.expectIntra)
          << row.name << (estimation ? " (motion estimation)" : " (coding)");
    }
  }
}

}  // namespace
}  // namespace h264
