// The seeded round-trip search: draws valid AVC-mode configurations of tiny pictures, encodes each with Tessoc,
// decodes with Tessid (and ffmpeg) and compares both with the reconstruction. A failure prints its configuration.
//
//   config_search [--seed S] [--count N] [--seconds T] [--programs FOLDER] [--scratch FOLDER]
// Exits 1 when any configuration failed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/fuzz/avc_config_generator.h"
#include "tests/support/round_trip.h"

int main(int argc, char** argv) {
  uint32_t seed = 1;
  long count = 100;
  double seconds = 0;
  std::string programs = PROGRAM_FOLDER;
  std::string scratch = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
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
    } else {
      std::fprintf(stderr, "config_search: unknown option %s\n", argv[i]);
      return 2;
    }
  }

  const auto start = std::chrono::steady_clock::now();
  h264::fuzz::AvcConfigGenerator generator(seed);
  long tried = 0;
  long failures = 0;
  for (; tried < count; ++tried) {
    if (seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
      break;
    }
    const h264::fuzz::GeneratedConfig config = generator.next();
    std::string folder = scratch + "/config-search-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
      std::perror("config_search: scratch folder");
      return 2;
    }
    const h264::RoundTripResult result = h264::runAvcRoundTrip(folder, config.clip, config.keys, programs);
    if (result.ok()) {
      std::filesystem::remove_all(folder);
      continue;
    }
    ++failures;
    std::printf("FAILED configuration %ld of seed %u (files in %s):\n%s%s\n\n", tried, seed, folder.c_str(),
                config.describe().c_str(), result.describe().c_str());
    std::fflush(stdout);
  }
  std::printf("config_search: seed %u, %ld configurations, %ld failed\n", seed, tried, failures);
  return failures == 0 ? 0 : 1;
}
