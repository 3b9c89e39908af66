// The seeded round-trip search: draws valid configurations of tiny pictures, AVC-mode and scalable in turn, encodes
// each with Tessoc, decodes with Tessid (and ffmpeg, the plain H.264 part) and compares the decodes with the
// reconstructions. A failure prints its configuration.
//
//   config_search [--seed S] [--count N] [--seconds T] [--programs FOLDER] [--scratch FOLDER] [--kind K]
// K is avc, scalable or both (the default). Exits 1 when any configuration failed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/fuzz/avc_config_generator.h"
#include "tests/fuzz/scalable_config_generator.h"
#include "tests/support/round_trip.h"

int main(int argc, char** argv) {
  uint32_t seed = 1;
  long count = 100;
  double seconds = 0;
  std::string programs = PROGRAM_FOLDER;
  std::string scratch = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  std::string kind = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seed") {
      seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (option == "--count") {
      count = std::strtol(argv[i + 1], nullptr, 10);
    } else if (option == "--seconds") {
      seconds = std::strtod(argv[i + 1], nullptr);
    } else if (option == "--programs") {
      programs = argv[i + 1];
    } else if (option == "--scratch") {
      scratch = argv[i + 1];
    } else if (option == "--kind" &&
               (std::strcmp(argv[i + 1], "avc") == 0 || std::strcmp(argv[i + 1], "scalable") == 0 ||
                std::strcmp(argv[i + 1], "both") == 0)) {
      kind = argv[i + 1];
    } else {
      std::fprintf(stderr, "config_search: unknown option %s\n", argv[i]);
      return 2;
    }
  }

  const auto start = std::chrono::steady_clock::now();
  h264::fuzz::AvcConfigGenerator avcGenerator(seed);
  h264::fuzz::ScalableConfigGenerator scalableGenerator(seed);
  long tried = 0;
  long failures = 0;
  for (; tried < count; ++tried) {
    if (seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
      break;
    }
    const bool scalable = kind == "scalable" || (kind == "both" && tried % 2 == 1);
    std::string folder = scratch + "/config-search-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
      std::perror("config_search: scratch folder");
      return 2;
    }
    std::string description;
    h264::RoundTripResult result;
    if (scalable) {
      const h264::fuzz::GeneratedLayeredConfig config = scalableGenerator.next();
      description = config.describe();
      result = h264::runLayeredRoundTrip(folder, config.layers, config.mainKeys, programs, config.plainBase);
    } else {
      const h264::fuzz::GeneratedConfig config = avcGenerator.next();
      description = config.describe();
      result = h264::runAvcRoundTrip(folder, config.clip, config.keys, programs);
    }
    if (result.ok()) {
      std::filesystem::remove_all(folder);
      continue;
    }
    ++failures;
    std::printf("FAILED %s configuration %ld of seed %u (files in %s):\n%s%s\n\n", scalable ? "scalable" : "AVC-mode",
                tried, seed, folder.c_str(), description.c_str(), result.describe().c_str());
    std::fflush(stdout);
  }
  std::printf("config_search: seed %u, %ld configurations, %ld failed\n", seed, tried, failures);
  return failures == 0 ? 0 : 1;
}
