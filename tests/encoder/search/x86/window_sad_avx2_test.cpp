#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/search/mv_bit_cost_table.h"
#include "encoder/search/x86/window_sad_avx2.h"

namespace h264 {
namespace {

// The scan's winner, its cost and the first-in-raster tie rule: random bytes; 0 against 255 (the largest SADs, a
// 16x16 block's filling its 16 bits); one value everywhere (every candidate ties but for its rate, or fully without
// rate); a target taken from the window with a little noise (a clear best, most candidates passed over by the limit);
// with rates of vector lengths around a predictor, factors with and without a fraction (rates in 16 bits), and
// one whose 32-bit product would wrap. Limits: none, just above the best (the best found, ties included), at the
// best (nothing below it: any candidate at or above the limit may come back), and one the saturated costs pass.
TEST(WindowSadAvx2Test, FindsThePlainBestCandidateOnRandomAndExtremeSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr int kShapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  constexpr std::ptrdiff_t kStride = 128;
  std::mt19937 random(17);
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<uint8_t> target(16 * kWindowTargetStride);
    std::vector<uint8_t> reference(80 * kStride);
    for (uint8_t& r : reference) {
      r = kind == 0 || kind == 3 ? static_cast<uint8_t>(random()) : kind == 1 ? 0 : 7;
    }
    for (int k = 0; k < static_cast<int>(target.size()); ++k) {
      const uint8_t taken = reference[static_cast<size_t>((k / kWindowTargetStride + 3) * kStride + k % 16 + 5)];
      target[static_cast<size_t>(k)] =
          kind == 0   ? static_cast<uint8_t>(random())
          : kind == 1 ? 255
          : kind == 2 ? 7
                      : static_cast<uint8_t>(std::min(255, taken + static_cast<int>(random() % 3)));
    }
    for (const auto& [width, height] : kShapes) {
      for (const auto& [columns, rows] :
           {std::pair{17, 17}, std::pair{1, 1}, std::pair{9, 3}, std::pair{64, 64}, std::pair{33, 5}}) {
        for (const uint32_t factor : {0u, 3u << 16, (5u << 16) + 49807u, 4000u << 16}) {
          for (const int predictor : {0, 9, 40}) {
            uint32_t columnBits[kWindowSideMax] = {};
            uint32_t rowBits[kWindowSideMax] = {};
            for (int k = 0; k < columns; ++k) {
              columnBits[k] = static_cast<uint32_t>(MvBitCostTable::codeLength(4 * (k - predictor)));
            }
            for (int k = 0; k < rows; ++k) {
              rowBits[k] = static_cast<uint32_t>(MvBitCostTable::codeLength(4 * (k - predictor / 2) + 1));
            }
            const WindowBest plain = windowBestPlain(target.data(), width, height, reference.data(), kStride, columns,
                                                     rows, columnBits, rowBits, factor, ~0u);
            for (const uint32_t limit : {~0u, plain.cost + 1, plain.cost, 65536u}) {
              const WindowBest vector = windowBestAvx2(target.data(), width, height, reference.data(), kStride, columns,
                                                       rows, columnBits, rowBits, factor, limit);
              if (plain.cost >= limit) {
                EXPECT_GE(vector.cost, limit) << kind << " " << width << "x" << height << " " << columns;
                continue;
              }
              EXPECT_EQ(vector.column, plain.column) << kind << " " << width << "x" << height << " " << limit;
              EXPECT_EQ(vector.row, plain.row) << kind << " " << width << "x" << height << " " << limit;
              ASSERT_EQ(vector.cost, plain.cost) << kind << " " << width << "x" << height << " " << limit;
            }
          }
        }
      }
    }
  }
}

// The byte copy of a window: equal bytes for 8-bit samples, and a refusal for one sample below 0 or above 255
// anywhere, the last column of a row whose width is no multiple of the vector included.
TEST(WindowSadAvx2Test, CopiesEightBitWindowsAsThePlainCopyAndRefusesOthers) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr std::ptrdiff_t kStride = 100;
  std::mt19937 random(23);
  std::vector<int16_t> samples(40 * kStride);
  for (int16_t& s : samples) {
    s = static_cast<int16_t>(random() % 256);
  }
  for (const auto& [columns, rows] : {std::pair{16, 1}, std::pair{23, 9}, std::pair{79, 40}, std::pair{7, 3}}) {
    std::vector<uint8_t> plain(40 * 128, 1);
    std::vector<uint8_t> vector(40 * 128, 2);
    ASSERT_TRUE(copyWindowBytesPlain(samples.data(), kStride, columns, rows, plain.data(), 128));
    ASSERT_TRUE(copyWindowBytesAvx2(samples.data(), kStride, columns, rows, vector.data(), 128));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        ASSERT_EQ(vector[y * 128 + x], plain[y * 128 + x]) << columns << " at " << x << "," << y;
      }
    }
    for (const int16_t odd : {int16_t{-1}, int16_t{256}, int16_t{1023}}) {
      for (const int at : {0, (rows - 1) * static_cast<int>(kStride) + columns - 1}) {
        const int16_t kept = samples[static_cast<size_t>(at)];
        samples[static_cast<size_t>(at)] = odd;
        EXPECT_FALSE(copyWindowBytesPlain(samples.data(), kStride, columns, rows, plain.data(), 128));
        EXPECT_FALSE(copyWindowBytesAvx2(samples.data(), kStride, columns, rows, vector.data(), 128)) << columns;
        samples[static_cast<size_t>(at)] = kept;
      }
    }
  }
}

// The clipped target and the distance clipping moved it, for every partition shape, on samples across the whole
// 16-bit range (-32768 moves 32768) and on 8-bit samples (nothing moves).
TEST(WindowSadAvx2Test, ClipsTargetsAsThePlainClip) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr int kShapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  std::mt19937 random(29);
  for (const bool wide : {true, false}) {
    std::vector<int16_t> samples(16 * 24);
    for (int16_t& s : samples) {
      s = static_cast<int16_t>(wide ? random() : random() % 256);
    }
    samples[0] = -32768;
    samples[1] = wide ? 32767 : 255;
    for (const auto& [width, height] : kShapes) {
      std::vector<uint8_t> plain(16 * kWindowTargetStride, 1);
      std::vector<uint8_t> vector(16 * kWindowTargetStride, 2);
      samples[0] = wide ? -32768 : 0;
      EXPECT_EQ(clipTargetAvx2(samples.data(), 24, width, height, vector.data(), kWindowTargetStride),
                clipTargetPlain(samples.data(), 24, width, height, plain.data(), kWindowTargetStride))
          << width << "x" << height;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          ASSERT_EQ(vector[y * kWindowTargetStride + x], plain[y * kWindowTargetStride + x]) << x << "," << y;
        }
      }
    }
  }
}

// The SAD of a packed byte target against one 8-bit block, each shape's kernel: random bytes, and 0 against 255.
TEST(WindowSadAvx2Test, ByteSadsOfEveryShapeAsThePlainOnes) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr int kShapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  constexpr std::ptrdiff_t kStride = 40;
  std::mt19937 random(31);
  for (const bool extreme : {false, true}) {
    std::vector<uint8_t> target(256);
    std::vector<uint8_t> reference(20 * kStride);
    for (uint8_t& t : target) {
      t = extreme ? 255 : static_cast<uint8_t>(random());
    }
    for (uint8_t& r : reference) {
      r = extreme ? 0 : static_cast<uint8_t>(random());
    }
    for (const auto& [width, height] : kShapes) {
      for (const int at : {0, 3, 21}) {
        EXPECT_EQ(avx2ByteSadKernel(width, height)(target.data(), reference.data() + at, kStride),
                  plainByteSadKernel(width, height)(target.data(), reference.data() + at, kStride))
            << width << "x" << height << " at " << at;
      }
    }
  }
}

// A row's lower bounds and open columns from the quadrants' prefix sums: rates that wrap with the sum differences
// (saturated), rows that end inside a group, several words of columns, and limits that open none, some and all.
TEST(WindowSadAvx2Test, RowBoundsAsThePlainOnes) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(37);
  constexpr int kSide = 220;
  std::vector<int32_t> sums(3 * kSide);
  for (int32_t& s : sums) {
    s = static_cast<int32_t>(random() % 100000);
  }
  std::vector<uint32_t> rates(kSide);
  for (uint32_t& r : rates) {
    r = random() % 4 == 0 ? UINT32_MAX - static_cast<uint32_t>(random() % 50000)
                          : static_cast<uint32_t>(random() % 3000);
  }
  const int32_t targets[4] = {52000, -3000, 0, 130000};
  for (const int width : {4, 8, 16}) {
    for (const int columns : {1, 7, 8, 63, 64, 65, 193}) {
      for (const uint32_t limit : {0u, 150000u, 400000u, UINT32_MAX}) {
        std::vector<uint32_t> plain(kSide, 1);
        std::vector<uint32_t> vector(kSide, 2);
        uint64_t plainOpen[4] = {9, 9, 9, 9};
        uint64_t vectorOpen[4] = {7, 7, 7, 7};
        rowBoundsPlain(sums.data(), sums.data() + kSide, sums.data() + 2 * kSide, width / 2, targets, rates.data(),
                       columns, limit, plain.data(), plainOpen);
        rowBoundsAvx2(sums.data(), sums.data() + kSide, sums.data() + 2 * kSide, width / 2, targets, rates.data(),
                      columns, limit, vector.data(), vectorOpen);
        for (int word = 0; word * 64 < columns; ++word) {
          EXPECT_EQ(vectorOpen[word], plainOpen[word]) << width << " " << columns << " " << limit;
        }
        // The bounds matter only where they open a column.
        for (int x = 0; x < columns; ++x) {
          if (plain[x] < limit) {
            ASSERT_EQ(vector[x], plain[x]) << width << " " << columns << " at " << x;
          }
        }
      }
    }
  }
}

// One row of prefix sums over the whole 16-bit range of samples, above a random row, for rows that end inside a
// group of eight and past several.
TEST(WindowSadAvx2Test, PrefixRowsAsThePlainOnes) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(41);
  std::vector<int16_t> samples(260);
  for (int16_t& s : samples) {
    s = static_cast<int16_t>(random());
  }
  samples[3] = -32768;
  samples[4] = 32767;
  std::vector<int32_t> above(262);
  for (int32_t& a : above) {
    a = static_cast<int32_t>(random());
  }
  for (const int columns : {1, 7, 8, 9, 64, 241}) {
    std::vector<int32_t> plain(262, 1);
    std::vector<int32_t> vector(262, 2);
    prefixRowPlain(samples.data(), columns, above.data(), plain.data());
    prefixRowAvx2(samples.data(), columns, above.data(), vector.data());
    for (int x = 0; x <= columns; ++x) {
      ASSERT_EQ(vector[x], plain[x]) << columns << " at " << x;
    }
  }
}

// A row's rates: small and huge bit counts (the 64-bit product past 32 bits after the shift, cut as the cost table
// cuts it), factors with and without a fraction, rows whose width is no multiple of the vector.
TEST(WindowSadAvx2Test, WeighsRowRatesAsThePlainWeighing) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(37);
  std::vector<uint32_t> columnBits(241);
  for (uint32_t& bits : columnBits) {
    bits = random() % 3 == 0 ? static_cast<uint32_t>(random()) : static_cast<uint32_t>(random() % 40);
  }
  for (const uint32_t factor : {0u, (5u << 16) + 49807u, 0xffffffffu}) {
    for (const int columns : {1, 9, 64, 241}) {
      std::vector<uint32_t> plain(static_cast<size_t>(columns), 1);
      std::vector<uint32_t> vector(static_cast<size_t>(columns), 2);
      rowRatesPlain(columnBits.data(), 13, factor, columns, plain.data());
      rowRatesAvx2(columnBits.data(), 13, factor, columns, vector.data());
      EXPECT_EQ(vector, plain) << factor << " " << columns;
    }
  }
}

}  // namespace
}  // namespace h264
#endif
