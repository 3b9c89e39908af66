// The attenuation of the adaptive reference's difference signal, block by block: what the weights keep and what the
// significance of the quality below takes away.

#include "common/refinement/adaptive_reference.h"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "common/macroblock/transform/transform_quantizer.h"

namespace h264 {
namespace {

using namespace adaptive_reference;

TEST(AdaptiveReferenceTest, SpatialAttenuationRoundsSymmetrically) {
  struct Case {
    int16_t value;
    int weight;
    int16_t expected;
  };
  for (const Case& c : {Case{5, 16, 3}, Case{-5, 16, -3}, Case{100, 32, 100}, Case{-100, 32, -100}, Case{-100, 0, 0},
                        Case{7, 4, 1}, Case{-7, 4, -1}}) {
    int16_t block[4] = {c.value, c.value, c.value, c.value};
    attenuateSpatial(block, 2, 2, 2, c.weight);
    EXPECT_EQ(block[3], c.expected) << c.value << " at weight " << c.weight;
  }
}

/// A flat 4x4 block of `value` (stride 4) after the transform-domain attenuation with the given significant
/// positions (raster).
int16_t flat4x4After(int16_t value, std::initializer_list<int> significant, int weight) {
  std::array<int16_t, 16> block;
  block.fill(value);
  uint8_t significance[16] = {};
  for (const int k : significant) {
    significance[k] = 1;
  }
  attenuateTransformed4x4(block.data(), 4, significance, weight);
  for (const int16_t v : block) {
    EXPECT_EQ(v, block[0]) << "a flat block stays flat";
  }
  return block[0];
}

TEST(AdaptiveReferenceTest, TransformedAttenuationFollowsTheSignificanceOfTheQualityBelow) {
  // Nothing significant: the weight alone, and a whole weight gives the block back.
  EXPECT_EQ(flat4x4After(7, {}, 32), 7);
  EXPECT_EQ(flat4x4After(8, {}, 16), 4);
  EXPECT_EQ(flat4x4After(8, {}, 0), 0);
  // Three significant coefficients cut the weight to 32 - (2 * 32 + 2) / 4 = 16; the significant DC is dropped.
  EXPECT_EQ(flat4x4After(8, {1, 2, 3}, 32), 4);
  EXPECT_EQ(flat4x4After(8, {0}, 32), 0);
  // Five or more: the block takes nothing of the difference.
  EXPECT_EQ(flat4x4After(8, {1, 2, 3, 4, 5, 6}, 32), 0);
}

TEST(AdaptiveReferenceTest, EightByEightAndChromaPlanesKeepAWholeWeightedDifference) {
  TransformQuantizer transform;
  transform.setClipping(false);
  std::array<int16_t, 64> block;
  block.fill(-10);
  uint8_t none[64] = {};
  attenuateTransformed8x8(transform, block.data(), 8, none, 32);
  EXPECT_EQ(block[0], -10);
  EXPECT_EQ(block[63], -10);

  // A chroma plane of four blocks with its DC transform: whole, halved, and with the first DC significant. The DC
  // positions hold the plane's 2x2 DC transform, whose first value is the plane's mean: it is dropped.
  for (const int weight : {32, 16}) {
    std::array<int16_t, 64> plane;
    plane.fill(18);
    attenuateChromaPlane(plane.data(), 8, none, weight);
    EXPECT_EQ(plane[0], weight == 32 ? 18 : 9);
    EXPECT_EQ(plane[63], weight == 32 ? 18 : 9);
  }
  std::array<int16_t, 64> plane;
  plane.fill(18);
  uint8_t significance[64] = {};
  significance[0] = 1;
  attenuateChromaPlane(plane.data(), 8, significance, 32);
  EXPECT_EQ(plane[0], 0);
  EXPECT_EQ(plane[63], 0);
}

}  // namespace
}  // namespace h264
