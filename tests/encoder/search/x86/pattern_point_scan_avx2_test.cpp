#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/search/mv_bit_cost_table.h"
#include "encoder/search/x86/pattern_point_scan_avx2.h"

namespace h264 {
namespace {

// The point scan's winner, best cost and final limit, against the plain scan: random bytes, 0 against 255 (the
// largest SADs) and one value everywhere (ties broken by the rate alone, or by list order without rate); lists
// with repeated points, padding and points outside a window that cuts them; rates of vector lengths around a
// predictor, a factor whose 32-bit product would wrap, and a starting best that leaves few or no points open.
TEST(PatternPointScanAvx2Test, FindsThePlainWinnerOnRandomAndExtremeSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr int kShapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  constexpr int kSide = 104;  // the area: offsets -40..40 around its centre (44, 44), plus a block
  std::mt19937 random(29);
  std::vector<int32_t> dx;
  std::vector<int32_t> dy;
  for (int k = 0; k < 45; ++k) {
    dx.push_back(static_cast<int32_t>(random() % 81) - 40);
    dy.push_back(static_cast<int32_t>(random() % 81) - 40);
  }
  dx.insert(dx.end(), {0, 0, 1, -1, 3});
  dy.insert(dy.end(), {0, 0, -1, 1, 0});
  while (dx.size() % kPointGroup != 0) {
    dx.push_back(kPointPadding);
    dy.push_back(kPointPadding);
  }
  std::vector<int32_t> bitTable(4 * 200 + 1);
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<uint8_t> target(256);
    std::vector<uint8_t> area(kSide * kSide);
    for (uint8_t& t : target) {
      t = kind == 0 ? static_cast<uint8_t>(random()) : kind == 1 ? 255 : 7;
    }
    for (uint8_t& a : area) {
      a = kind == 0 ? static_cast<uint8_t>(random()) : kind == 1 ? 0 : 7;
    }
    for (const auto& [width, height] : kShapes) {
      for (const int predictor : {0, 9, -37}) {
        for (size_t i = 0; i < bitTable.size(); ++i) {
          bitTable[i] = MvBitCostTable::codeLength(static_cast<int>(i) - 400 - 4 * predictor);
        }
        for (const uint32_t factor : {0u, 3u << 16, 4000u << 16}) {
          for (const int reach : {40, 5, 0}) {
            for (const uint32_t start : {UINT32_MAX, 2000u, 0u}) {
              PointScan scans[2];
              int winners[2];
              for (int vector = 0; vector < 2; ++vector) {
                PointScan& scan = scans[vector];
                scan.target = target.data();
                scan.area = area.data() + 44 * kSide + 44;
                scan.areaStride = kSide;
                scan.columnBits = bitTable.data() + 400;
                scan.rowBits = bitTable.data() + 400 + 8;
                scan.minDx = -reach;
                scan.maxDx = reach;
                scan.minDy = -reach / 2;
                scan.maxDy = reach;
                scan.clippedDistance = 11;
                scan.factor = factor;
                scan.bestCost = start;
                scan.bitLimit = MvBitCostTable::bitsReachingOf(start, factor);
                const PointScanKernel kernel =
                    vector ? avx2PointScanKernel(width, height) : plainPointScanKernel(width, height);
                winners[vector] = kernel(scan, dx.data(), dy.data(), static_cast<int>(dx.size()));
              }
              const auto context = testing::Message() << kind << " " << width << "x" << height << " pred " << predictor
                                                      << " factor " << factor << " reach " << reach;
              EXPECT_EQ(winners[1], winners[0]) << context;
              EXPECT_EQ(scans[1].bestCost, scans[0].bestCost) << context;
              ASSERT_EQ(scans[1].bitLimit, scans[0].bitLimit) << context;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace h264
#endif
