#include "common/kernels/cpu.h"
#if H264_X86_KERNELS

#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/macroblock/saturated_sum.h"

namespace h264 {
namespace {

// Random sums, and sums of extremes that leave the 16-bit range both ways, over the macroblock sizes, an odd number
// of rows and ragged widths; the samples past each block must stay as they were.
TEST(SaturatedSumAvx2Test, GivesThePlainSums) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(5);
  constexpr int kStride = 24;
  constexpr int kRows = 16;
  const int16_t extremes[] = {INT16_MIN, -1, 0, 1, INT16_MAX};
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<int16_t> dst(kStride * kRows);
    std::vector<int16_t> source(kStride * kRows);
    for (std::size_t i = 0; i < dst.size(); ++i) {
      dst[i] = static_cast<int16_t>(kind == 0 ? random() : extremes[random() % 5]);
      source[i] = static_cast<int16_t>(kind == 0 ? random() : extremes[random() % 5]);
    }
    for (const auto& [width, height] :
         {std::pair{16, 16}, std::pair{8, 8}, std::pair{16, 5}, std::pair{13, 16}, std::pair{3, 2}}) {
      std::vector<int16_t> plain = dst;
      std::vector<int16_t> twin = dst;
      addSaturatedPlain({plain.data(), kStride}, {source.data(), kStride}, width, height);
      addSaturated({twin.data(), kStride}, {source.data(), kStride}, width, height);
      ASSERT_EQ(twin, plain) << (kind == 0 ? "random" : "extreme") << " samples, " << width << " x " << height;
    }
  }
}

}  // namespace
}  // namespace h264
#endif
