/*
 * Compares the AVX2 scan routines with their plain counterparts on random coefficient blocks. Each
 * round feeds one raster block to both versions and demands identical results: order, mask and
 * large-level output for 4x4, the mask alone for 8x8. The generators have fixed seeds, so a
 * failing round number can be reproduced.
 */
#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <array>
#include <random>

#include <gtest/gtest.h>

#include "encoder/entropy/scan_levels.h"
#include "encoder/entropy/x86/scan_levels_avx2.h"

namespace h264 {
namespace {

// Both scans over blocks from empty to full, with levels of every size and the int16 extremes.
TEST(ScanLevelsAvx2Test, TwinGivesThePlainOrderAndMask) {
  // Without this check the AVX2 call would hit an illegal instruction on an older processor.
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(31);
  for (int round = 0; round < 600; ++round) {
    std::array<int16_t, 16> raster{};
    // Counts draws, not nonzero levels: positions may repeat, so density 16 rarely fills the
    // block. Round 0 leaves it empty.
    const int density = round % 17;
    for (int k = 0; k < density; ++k) {
      const int pick = static_cast<int>(random() % 5);
      raster[random() % 16] = static_cast<int16_t>(pick == 0   ? 1
                                                   : pick == 1 ? -1
                                                   : pick == 2 ? ((random() & 1) != 0 ? 2 : -2)
                                                   : pick == 3 ? static_cast<int>(random())
                                                               : ((random() & 1) != 0 ? 32767 : -32768));
    }
    for (const bool field : {false, true}) {
      std::array<int16_t, 16> plain{}, twin{};
      // Different starting values, so a pair of scans that left the output unwritten would fail
      // the comparison.
      uint32_t plainLarge = 0, twinLarge = 1;
      const uint32_t plainMask = scanLevels4x4Plain(raster.data(), field, plain.data(), plainLarge);
      const uint32_t twinMask = scanLevels4x4Avx2(raster.data(), field, twin.data(), twinLarge);
      ASSERT_EQ(plain, twin) << "field " << field << ", round " << round;
      ASSERT_EQ(plainMask, twinMask) << "field " << field << ", round " << round;
      ASSERT_EQ(plainLarge, twinLarge) << "field " << field << ", round " << round;
    }
  }
}

TEST(ScanLevelsAvx2Test, TwinGivesThePlainMaskOf8x8Levels) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(37);
  for (int round = 0; round < 300; ++round) {
    std::array<int16_t, 64> raster{};
    const int density = round % 65;
    for (int k = 0; k < density; ++k) {
      // Every third round holds only int16 extremes and untouched zeros; the others draw -3 to 3,
      // where a drawn 0 can clear an earlier level.
      raster[random() % 64] = static_cast<int16_t>(round % 3 == 0 ? ((random() & 1) != 0 ? 32767 : -32768)
                                                                  : static_cast<int>(random() % 7) - 3);
    }
    ASSERT_EQ(levelMask8x8Plain(raster.data()), levelMask8x8Avx2(raster.data())) << "round " << round;
  }
}

}  // namespace
}  // namespace h264
#endif
