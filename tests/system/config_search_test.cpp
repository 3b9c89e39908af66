// A short fixed-seed run of the round-trip search of tests/fuzz: valid AVC-mode configurations of tiny pictures,
// drawn from a seed, must each decode (Tessid and ffmpeg) equal to Tessoc's reconstruction.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/fuzz/avc_config_generator.h"
#include "tests/support/round_trip.h"

namespace h264 {
namespace {

TEST(ConfigSearchTest, FixedSeedConfigurationsRoundTrip) {
  constexpr uint32_t kSeed = 20261229;
  constexpr int kConfigurations = 24;
  fuzz::AvcConfigGenerator generator(kSeed);
  for (int k = 0; k < kConfigurations; ++k) {
    const fuzz::GeneratedConfig config = generator.next();
    std::string folder = testing::TempDir() + "config-search-" + std::to_string(k) + "-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
    const RoundTripResult result = runAvcRoundTrip(folder, config.clip, config.keys, PROGRAM_FOLDER);
    EXPECT_TRUE(result.ok()) << "configuration " << k << " of seed " << kSeed << ":\n"
                             << config.describe() << result.describe() << "\nfiles in " << folder;
    if (result.ok()) {
      std::filesystem::remove_all(folder);
    }
  }
}

}  // namespace
}  // namespace h264
