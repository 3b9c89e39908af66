/*
 * Holds the 16-bit block average to (a + b + 1) >> 1 computed in int, over extremes and random
 * samples.
 */
#include "common/kernels/weighting.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

TEST(WeightingTest, SignedAverageRoundsUpOverTheWholeSampleRange) {
  std::mt19937 random(4);
  constexpr int kStride = 16;
  std::vector<int16_t> first(8 * kStride);
  std::vector<int16_t> second(8 * kStride);
  const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  for (int i = 0; i < 8 * kStride; ++i) {
    // The first 49 entries pair each of the seven extremes with each other one and itself: i = 8
    // gives -32767 twice. 32767 twice sums past 16 bits yet must give 32767.
    first[i] = i < 49 ? extremes[i % 7] : static_cast<int16_t>(random());
    second[i] = i < 49 ? extremes[i / 7] : static_cast<int16_t>(random());
  }
  std::vector<int16_t> out = first;
  averageBlock<int16_t>({out.data(), kStride}, {second.data(), kStride}, 16, 8);
  for (int i = 0; i < 8 * kStride; ++i) {
    ASSERT_EQ(out[i], (first[i] + second[i] + 1) >> 1) << first[i] << " and " << second[i];
  }
}

}  // namespace
}  // namespace h264
