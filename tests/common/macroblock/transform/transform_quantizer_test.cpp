#include "common/macroblock/transform/transform_quantizer.h"

#include <array>
#include <random>

#include <gtest/gtest.h>

#include "common/kernels/inverse_transform.h"
#include "common/macroblock/transform/transform_tables.h"

namespace h264 {
namespace {

TEST(TransformQuantizerTest, AFlatListDequantisesLikeNoList) {
  // The rounding branch of a scaling list must agree with the exact flat path at every QP, in both block sizes.
  std::array<uint8_t, 64> flat;
  flat.fill(16);
  std::mt19937 random(3);
  std::uniform_int_distribution<int> level(-40, 40);
  for (int qp = 0; qp <= 51; ++qp) {
    std::array<int16_t, 64> a;
    for (int16_t& c : a)
      c = static_cast<int16_t>(level(random));
    std::array<int16_t, 64> b = a;
    TransformQuantizer::dequantise4x4(a.data(), qp, nullptr);
    TransformQuantizer::dequantise4x4(b.data(), qp, flat.data());
    ASSERT_EQ(a, b) << "4x4 at QP " << qp;
    for (int16_t& c : a)
      c = static_cast<int16_t>(level(random) / 4);
    b = a;
    TransformQuantizer::dequantise8x8(a.data(), qp, nullptr);
    TransformQuantizer::dequantise8x8(b.data(), qp, flat.data());
    ASSERT_EQ(a, b) << "8x8 at QP " << qp;
  }
}

TEST(TransformQuantizerTest, ScalingListsRoundAsTheStandardSays) {
  // LevelScale = w * normAdjust; qP < 24 rounds with 2^(3 - qP/6) before the shift by 4 - qP/6.
  std::array<uint8_t, 16> weights;
  weights.fill(7);
  std::array<int16_t, 16> c{};
  c[0] = 3;
  c[1] = -3;
  TransformQuantizer::dequantise4x4(c.data(), 2, weights.data());  // per 0, rem 2: v = 13 at 0, 16 at 1
  EXPECT_EQ(c[0], (3 * 7 * 13 + 8) >> 4);
  EXPECT_EQ(c[1], (-3 * 7 * 16 + 8) >> 4);
  c = {};
  c[0] = 3;
  TransformQuantizer::dequantise4x4(c.data(), 30, weights.data(), 1);  // coefficient 0 is left alone
  EXPECT_EQ(c[0], 3);
}

TEST(TransformQuantizerTest, LumaDcUsesTheListWeightAndTheQpShift) {
  for (const int qp : {10, 30, 36, 41, 51}) {
    for (const int weight : {16, 6, 40}) {
      std::array<int16_t, 256> group{};
      group[0] = 5;  // the Hadamard spreads a lone level 5 to all 16 DC values
      TransformQuantizer::dequantiseLumaDc(group.data(), qp, weight);
      const int scale = weight * kNormAdjust4x4[qp % 6][0];
      const int per = qp / 6;
      const int expected = per >= 6 ? (5 * scale) << (per - 6) : (5 * scale + (1 << (5 - per))) >> (6 - per);
      for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(group[16 * k], expected) << "QP " << qp << " weight " << weight;
      }
    }
  }
}

TEST(TransformQuantizerTest, ChromaDcKeepsThirtyTwoBitsAndFloors) {
  std::array<int16_t, 64> group{};
  group[0] = 1;
  group[16] = -2;
  TransformQuantizer::dequantiseChromaDc(group.data(), 0, 1);  // f00 = -1, scale 10: (-10) >> 5 = -1
  EXPECT_EQ(group[0], -1);
  // A large level with a small weight: the product exceeds 16 bits before the shift.
  group = {};
  group[0] = 100;
  TransformQuantizer::dequantiseChromaDc(group.data(), 39, 4);  // scale 4 * (14 << 6) = 3584
  EXPECT_EQ(group[0], (100 * 3584) >> 5);
  EXPECT_EQ(group[48], (100 * 3584) >> 5);
}

TEST(TransformQuantizerTest, QuantParamsFollowQpAndMode) {
  QuantParams intra;
  intra.set(0, true);
  EXPECT_EQ(intra, (QuantParams{0, 0, 15, (1 << 15) / 3}));
  QuantParams inter;
  inter.set(0, false);
  EXPECT_EQ(inter, (QuantParams{0, 0, 15, (1 << 15) / 6}));
  QuantizerBase base;
  base.setQp(51, 12, -12, true);
  EXPECT_EQ(base.m_cChromaParams.m_iPer * 6 + base.m_cChromaParams.m_iRem, 39);
  EXPECT_EQ(base.m_cCrParams.m_iPer * 6 + base.m_cCrParams.m_iRem, chromaQp(51, -12));
  EXPECT_EQ(chromaQp(0, -12), 0);
}

TEST(TransformQuantizerTest, ReconstructionClipsUnlessSwitchedOff) {
  std::array<int16_t, 16> dc{};
  dc[0] = 64 * 50;  // every residual sample (3200 + 32) >> 6 = 50
  int16_t samples[4 * 4];
  std::fill(std::begin(samples), std::end(samples), int16_t{230});
  TransformQuantizer transform;
  transform.addInverse4x4(samples, 4, dc.data());
  EXPECT_EQ(samples[5], 255);
  std::fill(std::begin(samples), std::end(samples), int16_t{230});
  transform.setClipping(false);
  transform.addInverse4x4(samples, 4, dc.data());
  EXPECT_EQ(samples[5], 280);
  uint8_t bytes[4 * 4] = {};
  dc[0] = -64 * 5;
  TransformQuantizer::addInverse4x4Uchar(bytes, 4, dc.data());
  EXPECT_EQ(bytes[15], 0);
}

TEST(TransformQuantizerTest, QuadrantTakesItsBlocksInRasterOrder) {
  std::array<int16_t, 64> coefficients{};
  for (int k = 0; k < 4; ++k)
    coefficients[16 * k] = static_cast<int16_t>(64 * (k + 1));
  int16_t samples[8 * 8] = {};
  TransformQuantizer().addInverse4x4Quad(samples, 8, coefficients.data());
  EXPECT_EQ(samples[0], 1);
  EXPECT_EQ(samples[4], 2);      // right
  EXPECT_EQ(samples[4 * 8], 3);  // below
  EXPECT_EQ(samples[4 * 8 + 4], 4);
}

TEST(TransformQuantizerTest, InverseUndoesForwardUpToTheScale) {
  // The forward core transform followed by the flat dequantisation and the inverse transform of QP 0 rescales
  // exactly: the norm factors of QP 0 and the forward matrix are inverses for a block of one value.
  std::array<int16_t, 16> residual;
  residual.fill(12);
  std::array<int16_t, 16> coefficients;
  forward4x4(residual.data(), 4, coefficients.data());
  EXPECT_EQ(coefficients[0], 16 * 12);
  for (int k = 1; k < 16; ++k)
    EXPECT_EQ(coefficients[k], 0);
  std::array<int16_t, 64> block8;
  block8.fill(3);
  std::array<int16_t, 64> coefficients8;
  forward8x8(block8.data(), 8, coefficients8.data());
  EXPECT_EQ(coefficients8[0], 64 * 3);
  int16_t out[64];
  std::array<int16_t, 64> dcOnly{};
  dcOnly[0] = 64;
  inverse8x8({out, 8}, dcOnly.data());
  for (const int16_t s : out)
    ASSERT_EQ(s, 1);
}

TEST(TransformQuantizerTest, ScansAreTheStandardOnes) {
  EXPECT_EQ(kZigZag4x4, (std::array<uint8_t, 16>{0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15}));
  EXPECT_EQ(kFieldScan4x4, (std::array<uint8_t, 16>{0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}));
  EXPECT_EQ(kZigZag8x8[63], 63);
  EXPECT_EQ(kZigZag8x8[10], 32);
  EXPECT_EQ(kZigZag8x8[14], 4);
  EXPECT_EQ(kFieldScan8x8[3], 1);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(kZigZag8x8Position[kZigZag8x8[i]], i);
}

}  // namespace
}  // namespace h264
