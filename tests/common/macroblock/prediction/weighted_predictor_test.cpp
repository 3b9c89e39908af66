/*
 * Checks weighted prediction on blocks of one uniform value per list, so that a single sample
 * shows the result for its plane. Blocks fills the two macroblock buffers and weight() combines
 * them, leaving the result in list0. The mode and the denominators are state of the predictor set
 * by prepareSlice, which therefore comes before the weighting; the weights themselves travel with
 * each call.
 */
#include "common/macroblock/prediction/weighted_predictor.h"

#include <gtest/gtest.h>

#include "common/macroblock/mb_buffer8.h"

namespace h264 {
namespace {

struct Blocks {
  MbBuffer8 list0;
  MbBuffer8 list1;
  Blocks(int a, int b) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        list0.luma().at(x, y) = static_cast<uint8_t>(a);
        list1.luma().at(x, y) = static_cast<uint8_t>(b);
      }
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        list0.cb().at(x, y) = list0.cr().at(x, y) = static_cast<uint8_t>(a);
        list1.cb().at(x, y) = list1.cr().at(x, y) = static_cast<uint8_t>(b);
      }
    }
  }
  // The result replaces list0, so a Blocks object serves one weighting. A null w1 makes it a
  // prediction from list0 alone.
  void weight(const WeightedPredictor& predictor, const PredictionWeights* w0, const PredictionWeights* w1) {
    predictor.weightPartition<uint8_t>(list0.planes(), list1.planes(), 16, 16, w0, w1);
  }
};

TEST(WeightedPredictorTest, DefaultBiPredictionAveragesAndSingleListsStay) {
  WeightedPredictor predictor;
  predictor.prepareSlice(1, false, 0, 5, 5);
  const PredictionWeights w = PredictionWeights::implicit(32);
  Blocks bi(10, 13);
  bi.weight(predictor, &w, &w);
  // (10 + 13 + 1) >> 1 = 12; without the rounding term it would be 11.
  EXPECT_EQ(bi.list0.luma().at(3, 3), 12);
  Blocks single(10, 13);
  single.weight(predictor, &w, nullptr);
  EXPECT_EQ(single.list0.luma().at(3, 3), 10);
}

TEST(WeightedPredictorTest, ExplicitWeightsFollowTheFormulasAndClip) {
  WeightedPredictor predictor;
  predictor.prepareSlice(0, true, 0, 0, 0);
  PredictionWeights w;
  w.lumaFlag = true;
  // Weight 2 and offset -3 with denominator 0 turn 100 into 100 * 2 - 3 = 197.
  w.luma = {2, -3};
  Blocks a(100, 0);
  a.weight(predictor, &w, nullptr);
  EXPECT_EQ(a.list0.luma().at(0, 0), 197);
  EXPECT_EQ(a.list0.cb().at(0, 0), 100);  // the chroma flag is clear
  // 100 * 2 + 100 = 300 is above the 8-bit range and must clip to 255.
  w.luma = {2, 100};
  Blocks b(100, 0);
  b.weight(predictor, &w, nullptr);
  EXPECT_EQ(b.list0.luma().at(0, 0), 255);
  // A clear luma flag leaves luma and still weights chroma.
  PredictionWeights chromaOnly;
  chromaOnly.chromaFlag = true;
  chromaOnly.cb = {1, 7};
  chromaOnly.cr = {1, -7};
  Blocks c(100, 0);
  c.weight(predictor, &chromaOnly, nullptr);
  EXPECT_EQ(c.list0.luma().at(0, 0), 100);
  EXPECT_EQ(c.list0.cb().at(0, 0), 107);
  EXPECT_EQ(c.list0.cr().at(0, 0), 93);
  // Denominator 5: ((x w + 16) >> 5) + o.
  predictor.prepareSlice(0, true, 0, 5, 5);
  w.luma = {40, 3};
  Blocks d(101, 0);
  d.weight(predictor, &w, nullptr);
  // 4040 + 16 = 4056, shifted down to 126, plus 3 gives 129. The offset is added after the shift,
  // so the denominator does not scale it.
  EXPECT_EQ(d.list0.luma().at(0, 0), ((101 * 40 + 16) >> 5) + 3);
}

TEST(WeightedPredictorTest, ExplicitBiPredictionCombinesWeightsAndOffsets) {
  WeightedPredictor predictor;
  predictor.prepareSlice(1, false, 1, 4, 4);
  PredictionWeights w0;
  w0.luma = {20, 3};
  w0.lumaFlag = true;
  PredictionWeights w1;
  w1.luma = {12, -6};
  w1.lumaFlag = true;
  Blocks a(90, 60);
  a.weight(predictor, &w0, &w1);
  // The shift is the denominator plus one, as two weighted samples are summed: (1800 + 720 + 16)
  // >> 5 = 79. The offsets average to (3 - 6 + 1) >> 1 = -1, so the sample is 78.
  EXPECT_EQ(a.list0.luma().at(1, 1), ((90 * 20 + 60 * 12 + 16) >> 5) + ((3 - 6 + 1) >> 1));
  // Chroma flags clear: the default weights 2^4, offsets 0.
  EXPECT_EQ(a.list0.cb().at(1, 1), (90 * 16 + 60 * 16 + 16) >> 5);
}

TEST(WeightedPredictorTest, ImplicitWeightsComeFromPictureDistances) {
  EXPECT_EQ(implicitWeights(4, 0, 0).w1, 32);             // equal references
  // The arguments are the POCs of the current picture and of the two references. Here tb is 4 and
  // td is 2, w1 is 512 >> 2 = 128, the largest weight accepted, and w0 is 64 - 128 = -64.
  const ImplicitWeights half = implicitWeights(4, 0, 2);  // DistScaleFactor 512
  EXPECT_EQ(half.w1, 128);
  EXPECT_EQ(half.w0, -64);
  // 640 >> 2 = 160 exceeds 128, so the weights fall back to 32 each.
  EXPECT_EQ(implicitWeights(5, 0, 2).w1, 32);  // DistScaleFactor 640: too far
  const ImplicitWeights middle = implicitWeights(2, 0, 4);
  EXPECT_EQ(middle.w0, 32);
  EXPECT_EQ(middle.w1, 32);
  const ImplicitWeights near = implicitWeights(1, 0, 4);  // tb 1, td 4: DistScaleFactor 64
  EXPECT_EQ(near.w0, 48);
  EXPECT_EQ(near.w1, 16);
  // Implicit mode leaves single-list predictions alone.
  WeightedPredictor predictor;
  predictor.prepareSlice(1, false, 2, 0, 0);
  const PredictionWeights w = PredictionWeights::implicit(near.w1);
  Blocks single(77, 0);
  single.weight(predictor, &w, nullptr);
  EXPECT_EQ(single.list0.luma().at(0, 0), 77);
  const PredictionWeights w0 = PredictionWeights::implicit(near.w0);
  Blocks bi(100, 20);
  bi.weight(predictor, &w0, &w);
  // 4800 + 320 + 32 = 5152, and 5152 >> 6 = 80. The two weights add up to 64, which the shift by 6
  // takes out again.
  EXPECT_EQ(bi.list0.luma().at(0, 0), (100 * 48 + 20 * 16 + 32) >> 6);
}

TEST(WeightedPredictorTest, InverseWeightWithZeroWeightFills128) {
  WeightedPredictor predictor;
  PredictionWeights w;
  w.lumaFlag = true;
  w.luma = {0, 0};
  int16_t target[24 * 4] = {};
  int16_t dst[24 * 4] = {};
  // Starts at 0 so that the expected 1.0 proves the call wrote it. A zero weight cannot be divided
  // by, so the target has no influence and the block becomes the constant 128.
  double costScale = 0;
  predictor.invertExplicitPredLuma(dst, target, w, costScale, 4, 4);
  // Rows are 24 entries apart, so this is column 2 of row 1.
  EXPECT_EQ(dst[24 + 2], 128);
  EXPECT_EQ(costScale, 1.0);
}

}  // namespace
}  // namespace h264
