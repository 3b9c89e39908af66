#include "encoder/layer/picture_qp.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

std::vector<double> groupWeights(const PictureQp& qp, unsigned stages, unsigned gopPictures) {
  std::vector<double> weights(gopPictures + 1, 1.0);
  for (unsigned d = 0; d < stages; ++d) {
    qp.computeLevelWeights(d, gopPictures, weights);
  }
  return weights;
}

TEST(PictureQpTest, FinestLevelWeightDependsOnPictureSize) {
  // Layer 0 up to 11 macroblocks wide keeps weight 1 on the finest level; wider layers lower it.
  const PictureQp qcif({.qp = 30.0, .layerId = 0, .widthInMbs = 11});
  const PictureQp cif({.qp = 30.0, .layerId = 0, .widthInMbs = 22});
  const std::vector<double> small = groupWeights(qcif, 1, 2);
  const std::vector<double> large = groupWeights(cif, 1, 2);
  EXPECT_DOUBLE_EQ(small[1], 1.0);
  EXPECT_NEAR(large[1], 0.4 * (0.7071067811865476 - 1) + 0.6 * (0.8477912478906585 - 1) + 1, 1e-12);
  EXPECT_EQ(qcif.forHighPassPicture(small[1], 1).qp, 30);
  EXPECT_EQ(cif.forHighPassPicture(large[1], 1).qp, 32);
  // Key pictures are predicted from more than the high-pass pictures: weight above 1.
  EXPECT_GT(large[0], 1.0);
  EXPECT_DOUBLE_EQ(large[0], large[2]);
}

TEST(PictureQpTest, OnePictureGroupKeepsWeightOne) {
  const PictureQp qp({.qp = 30.0, .widthInMbs = 22});
  std::vector<double> weights(1, 1.0);
  qp.computeLevelWeights(0, 0, weights);
  EXPECT_DOUBLE_EQ(weights[0], 1.0);
}

TEST(PictureQpTest, ExplicitCascadingIgnoresWeights) {
  PictureQp::Settings settings{.qp = 30.0, .explicitQpCascading = true};
  settings.meQpKey = 30.0;
  settings.dqpLevel[0] = -3;
  settings.dqpLevel[2] = 2;
  const PictureQp qp(settings);
  EXPECT_EQ(qp.forKeyPicture(3.7).qp, 27);
  EXPECT_EQ(qp.forHighPassPicture(0.2, 2).qp, 32);
}

TEST(PictureQpTest, QpIsRoundedAndClippedLambdaIsNot) {
  const PictureQp qp;
  const PictureQp::Choice high = qp.choose(60.4, 60.4, 1.0, 1);
  EXPECT_EQ(high.qp, 51);
  EXPECT_DOUBLE_EQ(high.lambda, 0.85 * std::pow(2.0, 52.0 / 3.0 - 4.0));
  const PictureQp::Choice low = qp.choose(-0.6, -0.6, 1.0, 1);
  EXPECT_EQ(low.qp, 0);
  EXPECT_DOUBLE_EQ(low.lambda, 0.85 * std::pow(2.0, -0.6 / 3.0 - 4.0));
  EXPECT_EQ(qp.choose(26.0, 26.49, 1.0, 1).qp, 26);
  EXPECT_EQ(qp.choose(26.0, 26.5, 1.0, 1).qp, 27);
}

}  // namespace
}  // namespace h264
