#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/search/x86/window_sad_avx2.h"

namespace h264 {
namespace {

TEST(WindowSadAvx2Test, GivesThePlainSadsOfEveryCandidateOnRandomAndExtremeSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr int kShapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  constexpr std::ptrdiff_t kStride = 128;
  constexpr std::ptrdiff_t kSadStride = 64;
  std::mt19937 random(17);
  // Random bytes; 0 against 255 (the largest SADs, a 16x16 block's filling its 16 bits); one value everywhere.
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<uint8_t> target(16 * kWindowTargetStride);
    std::vector<uint8_t> reference(80 * kStride);
    for (uint8_t& t : target) {
      t = kind == 0 ? static_cast<uint8_t>(random()) : kind == 1 ? 255 : 7;
    }
    for (uint8_t& r : reference) {
      r = kind == 0 ? static_cast<uint8_t>(random()) : kind == 1 ? 0 : 7;
    }
    for (const auto& [width, height] : kShapes) {
      for (const auto& [columns, rows] :
           {std::pair{17, 17}, std::pair{1, 1}, std::pair{9, 3}, std::pair{64, 64}, std::pair{33, 5}}) {
        std::vector<uint16_t> plain(64 * kSadStride, 1);
        std::vector<uint16_t> vector(64 * kSadStride, 2);
        windowSadsPlain(target.data(), width, height, reference.data(), kStride, columns, rows, plain.data(),
                        kSadStride);
        windowSadsAvx2(target.data(), width, height, reference.data(), kStride, columns, rows, vector.data(),
                       kSadStride);
        for (int y = 0; y < rows; ++y) {
          for (int x = 0; x < columns; ++x) {
            ASSERT_EQ(vector[y * kSadStride + x], plain[y * kSadStride + x])
                << kind << " " << width << "x" << height << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace h264
#endif
