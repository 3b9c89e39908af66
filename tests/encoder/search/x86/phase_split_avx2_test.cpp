#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/search/x86/phase_split_avx2.h"

namespace h264 {
namespace {

// Random samples and the extremes of 16 bits, every partition shape and one height outside them: the same phases as
// the plain split, and the entries the split does not own left as they were. The last row ends the buffer, so that a
// sanitized build catches a read past sample 2 width + 2. Both report whether the samples copied lie in 0..255:
// 8-bit rows, and such rows with one copied sample of 256 or -1 (the last even one among them).
TEST(PhaseSplitAvx2Test, SplitsAsThePlainFormOnRandomAndExtremeSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr int kShapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}, {8, 3}};
  constexpr std::ptrdiff_t kLineStride = 80;
  std::mt19937 random(5);
  for (int kind = 0; kind < 6; ++kind) {
    for (const auto& [width, height] : kShapes) {
      const int rows = 2 * height + 3;
      std::vector<int16_t> samples((rows - 1) * kLineStride + 2 * width + 3);
      for (int16_t& s : samples) {
        s = kind == 0   ? static_cast<int16_t>(random())
            : kind == 1 ? INT16_MIN
            : kind == 2 ? INT16_MAX
                        : static_cast<int16_t>(random() % 256);
      }
      // One copied sample just outside 0..255: anywhere in the rows, or the last even sample of the last row.
      const std::ptrdiff_t last = (rows - 1) * kLineStride + 2 * width + 2;
      if (kind == 4) {
        samples[(random() % rows) * kLineStride + random() % (2 * width + 3)] = random() % 2 == 0 ? 256 : -1;
      } else if (kind == 5) {
        samples[last] = 256;
      }
      std::vector<int16_t> plain(4 * kPhaseSize, 99);
      std::vector<int16_t> vector(plain);
      const bool plainInBytes = splitPhasesPlain(samples.data(), kLineStride, width, height, plain.data());
      const bool vectorInBytes = splitPhasesAvx2(samples.data(), kLineStride, width, height, vector.data());
      ASSERT_EQ(vector, plain) << kind << " " << width << "x" << height;
      ASSERT_EQ(vectorInBytes, plainInBytes) << kind << " " << width << "x" << height;
      if (kind >= 3) {
        ASSERT_EQ(plainInBytes, kind == 3) << kind << " " << width << "x" << height;
      }
    }
  }
}

}  // namespace
}  // namespace h264
#endif
