#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/kernels/deblocking.h"
#include "common/kernels/x86/deblocking_avx2.h"
#include "common/kernels/x86/interpolation_avx2.h"

namespace h264 {
namespace {

/// Samples of one kind: random, or only the extremes 0 and 255, or a smooth ramp where every edge filter acts.
std::vector<uint8_t> samples(std::mt19937& random, int kind, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case 0:
        out[i] = static_cast<uint8_t>(random());
        break;
      case 1:
        out[i] = (random() & 1) ? 255 : 0;
        break;
      default:
        out[i] = static_cast<uint8_t>(120 + (random() % 7));
        break;
    }
  }
  return out;
}

TEST(KernelsAvx2Test, ChromaInterpolationGivesThePlainSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(5);
  constexpr std::ptrdiff_t kStride = 24;
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<uint8_t> reference = samples(random, kind, 20 * kStride);
    for (const int width : {4, 8}) {
      for (int height = 2; height <= 16; height *= 2) {
        for (int xFrac = 0; xFrac < 8; ++xFrac) {
          for (int yFrac = 0; yFrac < 8; ++yFrac) {
            std::vector<uint8_t> twin(16 * kStride, 7);
            interpolateChroma8Avx2(twin.data(), kStride, reference.data() + 1, kStride, xFrac, yFrac, width, height);
            for (int y = 0; y < 16; ++y) {
              for (int x = 0; x < kStride; ++x) {
                const uint8_t* a = reference.data() + 1 + y * kStride + x;
                const int plain = ((8 - xFrac) * (8 - yFrac) * a[0] + xFrac * (8 - yFrac) * a[1] +
                                   (8 - xFrac) * yFrac * a[kStride] + xFrac * yFrac * a[kStride + 1] + 32) >>
                                  6;
                ASSERT_EQ(twin[y * kStride + x], y < height && x < width ? plain : 7)
                    << width << "x" << height << " at (" << xFrac << ", " << yFrac << "), sample (" << x << ", " << y
                    << "), kind " << kind;
              }
            }
          }
        }
      }
    }
  }
}

TEST(KernelsAvx2Test, LumaEdgesGiveThePlainSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(9);
  constexpr std::ptrdiff_t kStride = 32;
  for (const bool horizontal : {true, false}) {
    for (int kind = 0; kind < 3; ++kind) {
      for (int trial = 0; trial < 300; ++trial) {
        const std::vector<uint8_t> block = samples(random, kind, 24 * kStride);
        uint8_t strengths[4];
        int tc0[4];
        for (int group = 0; group < 4; ++group) {
          strengths[group] = static_cast<uint8_t>(random() % 4);
          tc0[group] = strengths[group] ? static_cast<int>(random() % 26) : 0;
        }
        const int alpha = trial % 10 == 0 ? 255 : static_cast<int>(random() % 256);
        const int beta = trial % 10 == 0 ? 18 : static_cast<int>(random() % 19);
        // The edge's first q sample; across the edge is down a column or along a row.
        const std::ptrdiff_t start = 4 * kStride + 8;
        const std::ptrdiff_t across = horizontal ? kStride : 1;
        const std::ptrdiff_t along = horizontal ? 1 : kStride;
        std::vector<uint8_t> plain = block;
        std::vector<uint8_t> twin = block;
        for (int group = 0; group < 4; ++group) {
          if (strengths[group] != 0) {
            filterLumaEdge(plain.data() + start + 4 * group * along, across, along, 4, strengths[group],
                           EdgeThresholds{alpha, beta, tc0[group]});
          }
        }
        if (horizontal) {
          filterLumaHorizontalEdgeAvx2(twin.data() + start, kStride, strengths, tc0, alpha, beta);
        } else {
          filterLumaVerticalEdgeAvx2(twin.data() + start, kStride, strengths, tc0, alpha, beta);
        }
        ASSERT_EQ(twin, plain) << (horizontal ? "horizontal" : "vertical") << ", kind " << kind << ", trial " << trial
                               << ", alpha " << alpha << ", beta " << beta;
      }
    }
  }
}

}  // namespace
}  // namespace h264
#endif
