// A short fixed-seed run of the round-trip search of tests/fuzz: valid AVC-mode and scalable configurations of tiny
// pictures, drawn from a seed, must each decode (Tessid, and ffmpeg for the plain H.264 part) equal to Tessoc's
// reconstruction.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/fuzz/avc_config_generator.h"
#include "tests/fuzz/scalable_config_generator.h"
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

TEST(ConfigSearchTest, FixedSeedScalableConfigurationsRoundTrip) {
  constexpr uint32_t kSeed = 20261229;
  constexpr int kConfigurations = 16;
  fuzz::ScalableConfigGenerator generator(kSeed);
  for (int k = 0; k < kConfigurations; ++k) {
    const fuzz::GeneratedLayeredConfig config = generator.next();
    std::string folder = testing::TempDir() + "scalable-config-search-" + std::to_string(k) + "-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
    const RoundTripResult result =
        runLayeredRoundTrip(folder, config.layers, config.mainKeys, PROGRAM_FOLDER, config.plainBase);
    EXPECT_TRUE(result.ok()) << "scalable configuration " << k << " of seed " << kSeed << ":\n"
                             << config.describe() << result.describe() << "\nfiles in " << folder;
    if (result.ok()) {
      std::filesystem::remove_all(folder);
    }
  }
}

}  // namespace
}  // namespace h264
