#include <cmath>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/prediction_weight_table.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/quarter_pel_motion_search.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

class FixedFactorModel : public RdCostModelIf {
public:
  StatusCode setMbQpLambda(MacroblockNeighbourhood&, int, double) override { return StatusCode::Ok; }
  double getCost(uint32_t, uint32_t) const override { return 0; }
  double getFCost(uint32_t, uint32_t) const override { return 0; }
  uint32_t getMotionCostFactor(bool sadMetric) const override { return sadMetric ? m_uiSad : m_uiSse; }
  StatusCode fixMbQp(MacroblockNeighbourhood&) const override { return StatusCode::Ok; }
  uint32_t m_uiSad = 0;
  uint32_t m_uiSse = 0;
};

/// A 4x4-macroblock picture: a reference frame with texture, the searched macroblock (1, 1) whose source is the
/// reference predicted at a known vector, and a search over them.
class MotionSearchTest : public testing::Test {
protected:
  static constexpr int kMbs = 4;

  MotionSearchTest() : picture({.width = kMbs, .height = kMbs, .sliceType = SliceType::B}) {}

  void SetUp() override {
    ASSERT_EQ(picture.start(MbAccessMode::Reconstruct), StatusCode::Ok);
    ASSERT_EQ(fullLayout.init(16 * kMbs, 16 * kMbs, 64, 32, 0), StatusCode::Ok);
    ASSERT_EQ(halfLayout.init(16 * kMbs, 16 * kMbs, 64, 32, 1), StatusCode::Ok);
    reference = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
    ASSERT_EQ(reference->init(), StatusCode::Ok);
    ASSERT_EQ(reference->allocateHalfSampleBuffer(), StatusCode::Ok);
    // Noise blurred over 7x7 samples: smooth enough for the refinement, without the repeats of a periodic picture.
    std::mt19937 random(11);
    std::vector<int> noise((16 * kMbs + 6) * (16 * kMbs + 6));
    for (int& n : noise) {
      n = static_cast<int>(random() % 256);
    }
    texture([&noise](int x, int y) {
      int sum = 0;
      for (int dy = 0; dy < 7; ++dy) {
        for (int dx = 0; dx < 7; ++dx) {
          sum += noise[(y + dy) * (16 * kMbs + 6) + x + dx];
        }
      }
      return (sum / 49.0 - 128) * 4 + 128;
    });
    ASSERT_EQ(search.MotionCompensator::prepareSlice(*picture.header), StatusCode::Ok);
    weightEntry.luma_weight = 32;
    weightEntry.chroma_weight = {32, 32};
  }

  template <typename Function>
  void texture(Function f) {
    const YuvPlanes<int16_t> planes = reference->getFullSamplePicture().planes();
    for (int y = 0; y < 16 * kMbs; ++y) {
      for (int x = 0; x < 16 * kMbs; ++x) {
        planes.luma.at(x, y) = static_cast<int16_t>(std::lround(f(x, y)));
        planes.cb.at(x / 2, y / 2) = static_cast<int16_t>(std::lround(f(x, y) / 2));
        planes.cr.at(x / 2, y / 2) = static_cast<int16_t>(std::lround(f(x, y) / 3));
      }
    }
    ASSERT_EQ(reference->padAndInterpolate(&interpolator, PictureStructure::Frame, true), StatusCode::Ok);
  }

  StatusCode init(const MotionSearchSettings& settings) {
    return search.init(&distortion, settings, &model, &interpolator, nullptr, &weighting);
  }

  /// The source macroblock (1, 1): the reference's prediction at `mv`.
  void sourceFrom(MotionVector mv) {
    const Plane<const int16_t> luma = reference->getFullSamplePicture().planes().luma.offset(16, 16);
    interpolator.predictLuma(distortion.source().luma(), luma, mv, 16, 16);
  }

  MacroblockNeighbourhood& neighbourhood() {
    MacroblockNeighbourhood& nb = picture.at(1, 1);
    EXPECT_EQ(search.prepareMacroblock(1, 1, nb), StatusCode::Ok);
    return nb;
  }

  struct Result {
    MotionVector mv;
    uint32_t bits = 0;
    uint32_t cost = 0;
  };
  Result estimate(MotionVector start, MotionVector pred, int blk = 0, int mode = kShape16x16, int range = 0,
                  const BiPredSearchRecord* bi = nullptr) {
    Result result{start, 3, 0};
    const StatusCode status = search.estimateBlock(neighbourhood(), *reference, result.mv, pred, result.bits,
                                                   result.cost, blk, mode, range, &weightEntry, bi);
    EXPECT_EQ(status, StatusCode::Ok) << failureReason();
    return result;
  }

  test::PictureFixture picture;
  YuvBufferLayout fullLayout;
  YuvBufferLayout halfLayout;
  std::unique_ptr<Frame> reference;
  SubPelInterpolator interpolator;
  WeightedPredictor weighting;
  BlockDistortion distortion;
  FixedFactorModel model;
  QuarterPelMotionSearch search;
  PredictionWeightEntry weightEntry;
};

TEST_F(MotionSearchTest, InitDerivesStepAndSpiral) {
  const int steps[][2] = {{15, 1}, {16, 2}, {32, 4}, {63, 4}, {64, 8}, {96, 8}, {127, 8}, {128, 16}};
  for (const auto& row : steps) {
    ASSERT_EQ(init({.searchRange = row[0]}), StatusCode::Ok);
    EXPECT_EQ(search.getStep(), row[1]) << row[0];
  }
  ASSERT_EQ(init({.searchRange = 2}), StatusCode::Ok);
  const std::vector<std::array<int16_t, 2>> expected = {{0, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 0},
                                                        {1, 0}, {-1, 1}, {1, 1}, {-1, -2}, {-1, 2}, {0, -2},
                                                        {0, 2}, {1, -2}, {1, 2}, {-2, -2}, {2, -2}};
  ASSERT_EQ(search.getSpiral().size(), 25u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), search.getSpiral().begin()));
  EXPECT_EQ(search.m_uiBuiltSize, 8u * 4u * 2u + 32u);

  EXPECT_EQ(search.init(nullptr, {}, &model, &interpolator, nullptr, &weighting), StatusCode::Failure);
  EXPECT_EQ(search.init(&distortion, {}, nullptr, &interpolator, nullptr, &weighting), StatusCode::Failure);
  EXPECT_EQ(init({.searchRange = -1}), StatusCode::InvalidValue);
  EXPECT_EQ(init({.searchFuncSubPel = 3}), StatusCode::InvalidValue);
}

// Every integer search, then the refinement, finds a quarter-sample vector near its start exactly when rate is free.
TEST_F(MotionSearchTest, EverySearchModeFindsTheVector) {
  const MotionVector truth(9, -6);
  for (int mode = 0; mode <= 4; ++mode) {
    for (const int measure : {kSad, kSse, kHadamard, kSadYuv}) {
      ASSERT_EQ(init({.searchMode = mode,
                      .searchFuncFullPel = measure,
                      .searchFuncSubPel = measure == kSadYuv ? kSad : measure,
                      .searchRange = 16}),
                StatusCode::Ok);
      sourceFrom(truth);
      const Result result = estimate(MotionVector(), MotionVector());
      EXPECT_EQ(result.mv, truth) << "mode " << mode << " measure " << measure;
      EXPECT_EQ(result.cost, 0u) << "mode " << mode << " measure " << measure;
    }
  }
}

// The refinement reads the half- and quarter-sample candidates in place from the 2x plane: at each of the sixteen
// fractional positions, from integer results on either side, it finds the vector, and its compensation equals the
// interpolator's prediction.
TEST_F(MotionSearchTest, RefinementReachesEveryFractionalPosition) {
  for (const int measure : {kSad, kSse, kHadamard}) {
    ASSERT_EQ(init({.searchMode = 0, .searchFuncSubPel = measure, .searchRange = 8}), StatusCode::Ok);
    for (int phase = 0; phase < 16; ++phase) {
      for (const int base : {-8, 12}) {
        const MotionVector truth(base + (phase & 3), -base + (phase >> 2));
        sourceFrom(truth);
        const Result result = estimate(MotionVector(), MotionVector(), 2, kShape8x16);
        ASSERT_EQ(result.mv, truth) << "measure " << measure << " phase " << phase;
        EXPECT_EQ(result.cost, 0u);
        MbBuffer16 dst;
        ASSERT_EQ(search.compensateSubPel(dst, 2, kShape8x16, nullptr), StatusCode::Ok);
        for (int y = 0; y < 16; ++y) {
          for (int x = 8; x < 16; ++x) {
            ASSERT_EQ(dst.luma().at(x, y), distortion.source().luma().at(x, y)) << phase << ": " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST_F(MotionSearchTest, SubPartitionsSearchTheirOwnBlocks) {
  ASSERT_EQ(init({.searchMode = 0, .searchRange = 8}), StatusCode::Ok);
  const MotionVector truth(-7, 5);
  sourceFrom(truth);
  const int shapes[][2] = {{kShape16x8, 8}, {kShape8x16, 2}, {kShape8x8, 10},
                           {kShape8x4, 4},  {kShape4x8, 3},  {kShape4x4, 15}};
  for (const auto& row : shapes) {
    const Result result = estimate(MotionVector(), MotionVector(), row[1], row[0]);
    EXPECT_EQ(result.mv, truth) << "shape " << row[0];
    EXPECT_EQ(result.cost, 0u);
  }
}

TEST_F(MotionSearchTest, CostCountsRateAgainstThePredictor) {
  ASSERT_EQ(init({.searchMode = 4, .searchRange = 16}), StatusCode::Ok);
  model.m_uiSad = 3 << 16;
  const MotionVector truth(8, 4);
  sourceFrom(truth);
  const MotionVector pred(2, -2);
  const Result result = estimate(MotionVector(), pred);
  ASSERT_EQ(result.mv, truth);
  const uint32_t vectorBits = static_cast<uint32_t>(MvBitCostTable::codeLength(6) + MvBitCostTable::codeLength(6));
  EXPECT_EQ(result.bits, 3 + vectorBits);
  EXPECT_EQ(result.cost, 3 * (3 + vectorBits));
}

TEST_F(MotionSearchTest, EqualCostsKeepTheFirstCandidate) {
  texture([](int, int) { return 100.0; });
  sourceFrom(MotionVector());
  // Full search: the window's top-left; the refinement keeps the integer vector.
  ASSERT_EQ(init({.searchMode = 0, .searchRange = 16}), StatusCode::Ok);
  EXPECT_EQ(estimate(MotionVector(), MotionVector()).mv, MotionVector(-64, -64));
  EXPECT_EQ(search.getBestPosition(), 0);
  // Spiral: its centre.
  ASSERT_EQ(init({.searchMode = 1, .searchRange = 16}), StatusCode::Ok);
  EXPECT_EQ(estimate(MotionVector(8, 4), MotionVector()).mv, MotionVector(8, 4));
}

// The logarithmic search never moves onto the window's highest x, but reaches its lowest.
TEST_F(MotionSearchTest, LogarithmicSearchStopsShortOfTheUpperEdge) {
  ASSERT_EQ(init({.searchMode = 2, .searchRange = 2}), StatusCode::Ok);
  sourceFrom(MotionVector(-8, 0));
  EXPECT_EQ(estimate(MotionVector(), MotionVector()).mv, MotionVector(-8, 0));
  sourceFrom(MotionVector(8, 0));
  EXPECT_LT(estimate(MotionVector(), MotionVector()).mv.x, 8);
  ASSERT_EQ(init({.searchMode = 0, .searchRange = 2}), StatusCode::Ok);
  EXPECT_EQ(estimate(MotionVector(), MotionVector()).mv, MotionVector(8, 0));
}

TEST_F(MotionSearchTest, AStartOutsideTheLimitsSearchesInside) {
  for (int mode = 0; mode <= 4; ++mode) {
    ASSERT_EQ(init({.searchMode = mode, .searchRange = 16}), StatusCode::Ok);
    model.m_uiSad = 1 << 16;
    sourceFrom(MotionVector(4, 4));
    const MotionVector far(4000, -4000);
    const Result result = estimate(far, far);
    EXPECT_LE(result.mv.x, search.m_cMvMax.x + 3) << mode;
    EXPECT_GE(result.mv.y, search.m_cMvMin.y - 3) << mode;
    // The rate still counts against the far predictor: more than the table covers, so the code length is computed.
    EXPECT_EQ(result.bits, 3 + static_cast<uint32_t>(MvBitCostTable::codeLength(result.mv.x - far.x) +
                                                     MvBitCostTable::codeLength(result.mv.y - far.y)));
  }
}

TEST_F(MotionSearchTest, BiPredictiveSearchMatchesTheInvertedTarget) {
  ASSERT_EQ(init({.searchMode = 0, .searchRange = 8}), StatusCode::Ok);
  // Source = rounded average of the reference at the true vector and another prediction; the inverted target
  // 2 x source - other is the reference's prediction within one sample.
  const MotionVector truth(6, 2);
  MbBuffer16 other;
  MbBuffer16 own;
  const Plane<const int16_t> luma = reference->getFullSamplePicture().planes().luma.offset(16, 16);
  interpolator.predictLuma(own.luma(), luma, truth, 16, 16);
  interpolator.predictLuma(other.luma(), luma, MotionVector(-20, 12), 16, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      distortion.source().luma().at(x, y) =
          static_cast<int16_t>((own.luma().at(x, y) + other.luma().at(x, y) + 1) >> 1);
    }
  }
  PredictionWeightEntry plain;
  const BiPredSearchRecord bi{.otherPrediction = &other,
                              .searchedList = 0,
                              .otherReference = reference.get(),
                              .weight0 = &plain,
                              .weight1 = &plain};
  const Result result = estimate(MotionVector(), MotionVector(), 0, kShape16x16, 0, &bi);
  EXPECT_EQ(result.mv, truth);
  // The prediction the estimators keep: the refined samples averaged with the other list's.
  MbBuffer16 combined;
  ASSERT_EQ(search.compensateSubPel(combined, 0, kShape16x16, &other), StatusCode::Ok);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(combined.luma().at(x, y), distortion.source().luma().at(x, y)) << x << "," << y;
    }
  }

  const BiPredSearchRecord incomplete{.otherPrediction = &other, .searchedList = 0};
  MotionVector mv;
  uint32_t bits = 0;
  uint32_t cost = 0;
  EXPECT_EQ(search.estimateBlock(neighbourhood(), *reference, mv, MotionVector(), bits, cost, 0, kShape16x16, 0,
                                 nullptr, &incomplete),
            StatusCode::Failure);
  EXPECT_EQ(search.estimateBlock(neighbourhood(), *reference, mv, MotionVector(), bits, cost, 0, kShape16x16, 0,
                                 nullptr, nullptr),
            StatusCode::Failure);
}

TEST_F(MotionSearchTest, CompensationCopiesTheWinnerAndAveragesRoundingUp) {
  ASSERT_EQ(init({.searchMode = 0, .searchRange = 8}), StatusCode::Ok);
  const MotionVector truth(-3, 7);
  sourceFrom(truth);
  ASSERT_EQ(estimate(MotionVector(), MotionVector(), 2, kShape8x16).mv, truth);
  MbBuffer16 dst;
  ASSERT_EQ(search.compensateSubPel(dst, 2, kShape8x16, nullptr), StatusCode::Ok);
  MbBuffer16 other;
  for (int y = 0; y < 16; ++y) {
    for (int x = 8; x < 16; ++x) {
      ASSERT_EQ(dst.luma().at(x, y), distortion.source().luma().at(x, y));
      other.luma().at(x, y) = static_cast<int16_t>(dst.luma().at(x, y) + 1);
    }
    EXPECT_EQ(dst.luma().at(0, y), 0);  // outside the partition
  }
  ASSERT_EQ(search.compensateSubPel(dst, 2, kShape8x16, &other), StatusCode::Ok);
  EXPECT_EQ(dst.luma().at(8, 0), distortion.source().luma().at(8, 0) + 1);  // (s + s + 1 + 1) >> 1
}

// The integer searches leave candidates early; their results must be the plain ones, ties included, on smooth and on
// noisy pictures, with and without rate, from starts inside and far outside the limits.
TEST_F(MotionSearchTest, FastSearchesEqualThePlainOnes) {
  const int shapes[][2] = {{kShape16x16, 0}, {kShape16x8, 8}, {kShape8x16, 2}, {kShape8x8, 2},
                           {kShape8x4, 4},   {kShape4x8, 10}, {kShape4x4, 5}};
  for (const bool noisy : {false, true}) {
    if (noisy) {
      std::mt19937 random(5);
      texture([&random](int, int) { return static_cast<double>(random() % 64 + 96); });
    }
    for (const int measure : {kSad, kSse}) {
      for (const uint32_t factor : {0u, 1u << 16, 20u << 16}) {
        model.m_uiSad = model.m_uiSse = factor;
        for (const auto& shape : shapes) {
          for (const MotionVector start : {MotionVector(-8, 4), MotionVector(-300, 200), MotionVector(6, -10)}) {
            for (const int mode : {start.x > 0 ? 1 : 0, 2, 3, 4}) {
              Result results[2];
              for (const bool plain : {true, false}) {
                ASSERT_EQ(init({.searchMode = mode, .searchFuncFullPel = measure, .searchRange = 24}), StatusCode::Ok);
                search.setPlainSearch(plain);
                sourceFrom(MotionVector(5, -3));
                results[plain] = estimate(start, MotionVector(4, 4), shape[1], shape[0]);
              }
              EXPECT_EQ(results[0].mv, results[1].mv) << mode << " " << measure << " " << factor << " " << shape[0];
              EXPECT_EQ(results[0].bits, results[1].bits);
              EXPECT_EQ(results[0].cost, results[1].cost);
            }
          }
        }
      }
    }
  }
}

// The bi-predictive iterations' narrow windows are scanned on 8-bit copies, with a target that leaves 0..255; and a
// search repeated within a macroblock takes the remembered result only while its target is the same. Both must
// give the plain results, at the picture's edge too.
TEST_F(MotionSearchTest, BiPredictiveWindowSearchesEqualThePlainOnes) {
  std::mt19937 random(9);
  texture([&random](int, int) { return static_cast<double>(random() % 256); });
  model.m_uiSad = 1 << 16;
  MbBuffer16 other;
  PredictionWeightEntry flat;
  const BiPredSearchRecord bi{.otherPrediction = &other,
                              .searchedList = 1,
                              .otherReference = reference.get(),
                              .weight0 = &flat,
                              .weight1 = &flat};
  const int shapes[][2] = {{kShape16x16, 0}, {kShape16x8, 8}, {kShape8x16, 2}, {kShape8x8, 10},
                           {kShape8x4, 4},   {kShape4x8, 1},  {kShape4x4, 15}};
  std::vector<Result> results[2];
  for (const bool plain : {true, false}) {
    ASSERT_EQ(init({.searchMode = 4, .searchRange = 16, .iterSearchRange = 8}), StatusCode::Ok);
    search.setPlainSearch(plain);
    sourceFrom(MotionVector(9, -6));
    MacroblockNeighbourhood& nb = neighbourhood();
    for (const auto& shape : shapes) {
      for (const MotionVector start : {MotionVector(4, -8), MotionVector(-200, 160)}) {
        // The other prediction far from the source: an inverted target of -255..510. The same search again, then
        // with the other prediction changed.
        for (const int fill : {0, 255, 255, 3}) {
          for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
              other.luma().at(x, y) = static_cast<int16_t>(fill == 3 ? (x * 37 + y * 11) % 256 : fill);
            }
          }
          Result result{start, 2, 0};
          ASSERT_EQ(search.estimateBlock(nb, *reference, result.mv, MotionVector(8, 0), result.bits, result.cost,
                                         shape[1], shape[0], 8, nullptr, &bi),
                    StatusCode::Ok);
          results[plain].push_back(result);
        }
      }
    }
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].mv, results[1][i].mv) << i;
    EXPECT_EQ(results[0][i].bits, results[1][i].bits) << i;
    EXPECT_EQ(results[0][i].cost, results[1][i].cost) << i;
  }
}

// The window sums of a macroblock are kept per reference: searches that alternate between two references (as a B
// picture's lists do) over windows around different starts still equal the plain ones.
TEST_F(MotionSearchTest, AlternatingReferencesKeepTheirOwnSums) {
  std::unique_ptr<Frame> second = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
  ASSERT_EQ(second->init(), StatusCode::Ok);
  ASSERT_EQ(second->allocateHalfSampleBuffer(), StatusCode::Ok);
  std::swap(reference, second);
  std::mt19937 random(3);
  texture([&random](int, int) { return static_cast<double>(random() % 200 + 20); });
  std::swap(reference, second);
  sourceFrom(MotionVector(-6, 10));
  model.m_uiSad = 1 << 16;
  std::vector<Result> results[2];
  for (const bool plain : {true, false}) {
    ASSERT_EQ(init({.searchMode = 0, .searchRange = 20}), StatusCode::Ok);
    search.setPlainSearch(plain);
    MacroblockNeighbourhood& nb = neighbourhood();
    for (const auto& [start, blk, shape] :
         {std::tuple{MotionVector(0, 0), 0, kShape16x16}, std::tuple{MotionVector(-40, 24), 8, kShape8x8},
          std::tuple{MotionVector(12, -8), 5, kShape4x4}, std::tuple{MotionVector(-8, 4), 2, kShape8x16}}) {
      for (Frame* searched : {second.get(), reference.get(), second.get()}) {
        Result result{start, 0, 0};
        ASSERT_EQ(search.estimateBlock(nb, *searched, result.mv, start, result.bits, result.cost, blk, shape, 0,
                                       &weightEntry, nullptr),
                  StatusCode::Ok);
        results[plain].push_back(result);
      }
    }
  }
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].mv, results[1][i].mv) << i;
    EXPECT_EQ(results[0][i].cost, results[1][i].cost) << i;
  }
}

// The refinement keeps the phase splits of a macroblock's refinements: blocks refined twice on either of two
// references (more splits than its hashed slots) give the vectors, costs and winner samples of a search that splits
// each anew.
TEST_F(MotionSearchTest, HeldSplitsEqualFreshOnes) {
  std::unique_ptr<Frame> second = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
  ASSERT_EQ(second->init(), StatusCode::Ok);
  ASSERT_EQ(second->allocateHalfSampleBuffer(), StatusCode::Ok);
  std::swap(reference, second);
  std::mt19937 random(5);
  texture([&random](int, int) { return static_cast<double>(random() % 200 + 20); });
  std::swap(reference, second);
  sourceFrom(MotionVector(-5, 3));
  model.m_uiSad = 1 << 14;
  const MotionSearchSettings settings{.searchMode = 0, .searchRange = 0};
  ASSERT_EQ(init(settings), StatusCode::Ok);
  QuarterPelMotionSearch fresh;
  ASSERT_EQ(fresh.MotionCompensator::prepareSlice(*picture.header), StatusCode::Ok);
  ASSERT_EQ(fresh.init(&distortion, settings, &model, &interpolator, nullptr, &weighting), StatusCode::Ok);
  const auto refine = [this](QuarterPelMotionSearch& searcher, Frame& searched, MotionVector start, int blk, int shape,
                             MbBuffer16& samples) {
    Result result{start, 0, 0};
    EXPECT_EQ(searcher.estimateBlock(picture.at(1, 1), searched, result.mv, start, result.bits, result.cost, blk, shape,
                                     0, &weightEntry, nullptr),
              StatusCode::Ok);
    EXPECT_EQ(searcher.compensateSubPel(samples, blk, shape, nullptr), StatusCode::Ok);
    return result;
  };
  // Every 4x4 block as well: more splits of one shape than slots, so that slots are shared.
  std::vector<std::tuple<MotionVector, int, int>> blocks = {{MotionVector(-4, 4), 0, kShape16x16},
                                                            {MotionVector(8, -4), 8, kShape8x8},
                                                            {MotionVector(0, 8), 2, kShape8x16},
                                                            {MotionVector(4, 0), 12, kShape8x4}};
  for (int blk = 0; blk < 16; ++blk) {
    blocks.emplace_back(MotionVector(-4, 4), blk, kShape4x4);
  }
  ASSERT_EQ(search.prepareMacroblock(1, 1, picture.at(1, 1)), StatusCode::Ok);
  for (const auto& [start, blk, shape] : blocks) {
    for (Frame* searched : {reference.get(), second.get()}) {
      for (int repeat = 0; repeat < 2; ++repeat) {
        MbBuffer16 held;
        MbBuffer16 split;
        ASSERT_EQ(fresh.prepareMacroblock(1, 1, picture.at(1, 1)), StatusCode::Ok);
        const Result expected = refine(fresh, *searched, start, blk, shape, split);
        const Result result = refine(search, *searched, start, blk, shape, held);
        ASSERT_EQ(result.mv, expected.mv) << repeat << " " << blk;
        ASSERT_EQ(result.cost, expected.cost) << repeat << " " << blk;
        for (int y = 0; y < 16; ++y) {
          for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(held.luma().at(x, y), split.luma().at(x, y)) << repeat << " " << blk << ": " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(MvBitCostTableTest, BitsCostsAndRebuild) {
  FixedFactorModel model;
  MvBitCostTable table;
  EXPECT_EQ(table.init(16, nullptr), StatusCode::Failure);
  ASSERT_EQ(table.init(4 * 96, &model), StatusCode::Ok);
  EXPECT_EQ(table.m_uiBuiltSize, 3104u);
  EXPECT_EQ(table.m_piTable.size(), 4u * 3104u);
  EXPECT_EQ(table.m_piTable.front(), MvBitCostTable::codeLength(-6208));
  EXPECT_EQ(table.m_piTable.back(), MvBitCostTable::codeLength(6207));
  const int32_t* built = table.m_piTable.data();
  ASSERT_EQ(table.init(4 * 96, &model), StatusCode::Ok);
  EXPECT_EQ(table.m_piTable.data(), built);
  ASSERT_EQ(table.init(4 * 16, &model), StatusCode::Ok);
  EXPECT_EQ(table.m_uiBuiltSize, 8u * 64u + 32u);

  table.setPredictor(MotionVector());
  table.setShift(0);
  EXPECT_EQ(table.getBits(0, 0), 2u);
  EXPECT_EQ(table.getBits(1, 0), 4u);
  EXPECT_EQ(table.getBits(-1, -1), 6u);
  table.setShift(2);
  EXPECT_EQ(table.getBits(1, 0), 1u + 7u);        // 4 quarter samples: 7 bits
  table.setPredictor(MotionVector(-3000, 3000));  // beyond the table: computed
  EXPECT_EQ(table.getBits(100, 0),
            static_cast<uint32_t>(MvBitCostTable::codeLength(3400) + MvBitCostTable::codeLength(-3000)));
  // lambda 4000 in 16.16 with 40 bits: the 32-bit product would wrap.
  table.setCostFactor(4000u << 16);
  EXPECT_EQ(MvBitCostTable::weigh(40, 4000u << 16), 160000u);
  // The fewest bits whose rate reaches a cost, against counting up, for factors that weigh a bit below, at and
  // above one, and none.
  for (const uint32_t factor : {0u, 1u, 40000u, 1u << 16, 3u << 15, 4000u << 16, UINT32_MAX}) {
    table.setCostFactor(factor);
    for (const uint32_t limit : {0u, 1u, 2u, 7u, 100u, 6001u, 160000u, UINT32_MAX}) {
      uint32_t bits = 0;
      while (bits < 200 && MvBitCostTable::weigh(bits, factor) < limit) {
        ++bits;
      }
      if (bits < 200) {
        EXPECT_EQ(table.bitsReaching(limit), bits) << factor << " " << limit;
      } else {
        EXPECT_GE(table.bitsReaching(limit), 200u) << factor << " " << limit;
      }
    }
  }
}

// The pattern search keeps its raster columns from one search to the next of the same window width: a wider window
// after a narrower one must still be scanned to its last column, as the plain search does.
TEST_F(MotionSearchTest, RasterFollowsTheWindowWidth) {
  std::mt19937 random(11);
  texture([&random](int, int) { return static_cast<double>(random() % 256); });
  model.m_uiSad = 0;
  std::vector<Result> results[2];
  for (const bool plain : {true, false}) {
    ASSERT_EQ(init({.searchMode = 4, .searchFuncFullPel = kSad, .searchRange = 12}), StatusCode::Ok);
    search.setPlainSearch(plain);
    // A window of width 22 at the left limit, then one of width 24 whose last raster column holds the match.
    for (const auto& [start, source] : {std::pair{MotionVector(-120, -60), MotionVector(5, -3)},
                                        std::pair{MotionVector(60, 30), MotionVector(108, 4)},
                                        std::pair{MotionVector(-120, -60), MotionVector(5, -3)}}) {
      sourceFrom(source);
      results[plain].push_back(estimate(start, MotionVector(0, 0)));
    }
  }
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].mv, results[1][i].mv) << i;
    EXPECT_EQ(results[0][i].cost, results[1][i].cost) << i;
  }
}

// The pattern search reads an 8-bit copy of the whole reference that lasts from one macroblock to the next: searches
// of macroblocks across the picture (its edges too), then again after the reference's samples are rewritten (and
// padded and interpolated, as before any prediction from it), equal the plain ones.
TEST_F(MotionSearchTest, PictureCopiesFollowRewrittenReferences) {
  std::unique_ptr<Frame> second = std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame);
  ASSERT_EQ(second->init(), StatusCode::Ok);
  ASSERT_EQ(second->allocateHalfSampleBuffer(), StatusCode::Ok);
  ASSERT_EQ(second->copyFrom(*reference), StatusCode::Ok);
  ASSERT_EQ(second->padAndInterpolate(&interpolator, PictureStructure::Frame, true), StatusCode::Ok);
  sourceFrom(MotionVector(7, -5));
  model.m_uiSad = 1 << 16;
  std::vector<Result> results[2];
  for (const bool plain : {true, false}) {
    std::mt19937 random(17);
    texture([](int x, int y) { return (x * 7 + y * 13) % 256; });
    ASSERT_EQ(init({.searchMode = 4, .searchFuncFullPel = kSad, .searchRange = 16}), StatusCode::Ok);
    search.setPlainSearch(plain);
    for (const int rewrite : {0, 1, 2}) {
      if (rewrite == 1) {
        texture([&random](int, int) { return static_cast<double>(random() % 256); });
      } else if (rewrite == 2) {
        // A copy from another frame, then the padding and interpolation.
        ASSERT_EQ(reference->copyFrom(*second), StatusCode::Ok);
        ASSERT_EQ(reference->padAndInterpolate(&interpolator, PictureStructure::Frame, true), StatusCode::Ok);
      }
      for (const auto& [mbX, mbY, searched] :
           {std::tuple{1, 1, reference.get()}, std::tuple{0, 0, second.get()}, std::tuple{3, 0, reference.get()},
            std::tuple{2, 3, reference.get()}, std::tuple{3, 3, second.get()}}) {
        MacroblockNeighbourhood& nb = picture.at(mbY, mbX);
        ASSERT_EQ(search.prepareMacroblock(mbY, mbX, nb), StatusCode::Ok);
        for (const auto& [blk, shape] :
             {std::pair{0, kShape16x16}, std::pair{10, kShape8x8}, std::pair{5, kShape4x4}}) {
          Result result{MotionVector(-12, 8), 0, 0};
          ASSERT_EQ(search.estimateBlock(nb, *searched, result.mv, MotionVector(4, -4), result.bits, result.cost, blk,
                                         shape, 0, &weightEntry, nullptr),
                    StatusCode::Ok);
          results[plain].push_back(result);
        }
      }
    }
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].mv, results[1][i].mv) << i;
    EXPECT_EQ(results[0][i].cost, results[1][i].cost) << i;
  }
}

}  // namespace
}  // namespace h264
