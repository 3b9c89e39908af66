// Replays the smallest input of every fault that fuzzing has found (tests/data/fuzz/) through the programs as a user
// runs them: a stream (.264) through Tessid, a main configuration file (.cfg) through Tessoc. Each must end in exit
// 0 or one of the documented codes, never a signal (or, under the sanitizers, a report), within seconds and with
// output in proportion to the input.

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace h264::test {
namespace {

std::vector<std::filesystem::path> faultInputs(const char* extension) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = std::filesystem::path(SOURCE_FOLDER) / "tests/data/fuzz";
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == extension) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// The programs' exit codes: 0, and the negative status codes -1 to -6 of a refusal or a failure.
bool isDocumentedExit(int code) {
  const int value = static_cast<signed char>(code);
  return value == 0 || (value >= -6 && value <= -1);
}

std::string testName(const testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.stem().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

class FuzzReplayTest : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(FuzzReplayTest, TessidEndsWithAResult) {
  const std::filesystem::path& input = GetParam();
  // The decoder fuzzer picks the concealment mode from the input's length; the replay runs that mode and mode 0.
  const auto size = std::filesystem::file_size(input);
  for (const unsigned concealment : {0u, static_cast<unsigned>(size % 4)}) {
    const std::string output = testing::TempDir() + "fuzz-replay-" + input.stem().string() + ".yuv";
    std::string command = std::string(PROGRAM_FOLDER) + "/Tessid '" + input.string() + "' '" + output + "'";
    if (concealment != 0) {
      command += " -ec " + std::to_string(concealment);
    }
    command += " >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int result = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(result)) << command << " ended by signal " << WTERMSIG(result);
    EXPECT_TRUE(isDocumentedExit(WEXITSTATUS(result))) << command << " exited with " << WEXITSTATUS(result);
    EXPECT_LT(seconds, 30.0) << command;
    // Fuzz inputs are a few kilobytes of pictures of at most 400 macroblocks: a few hundred pictures at most.
    std::error_code error;
    const auto written = std::filesystem::file_size(output, error);
    EXPECT_LT(error ? 0 : written, 400u * 384u * 512u) << command;
    std::filesystem::remove(output, error);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplayTest, testing::ValuesIn(faultInputs(".264")), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzReplayTest);

class FuzzReplayConfigTest : public testing::TestWithParam<std::filesystem::path> {};

// Tessoc reads the file in a folder of its own, so that whatever files it names are made and removed there.
TEST_P(FuzzReplayConfigTest, TessocRefusesOrEncodes) {
  const std::filesystem::path& input = GetParam();
  std::string folder = testing::TempDir() + "fuzz-replay-" + input.stem().string() + "-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  const std::string command =
      "cd '" + folder + "' && " + std::string(PROGRAM_FOLDER) + "/Tessoc -pf '" + input.string() + "' >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int result = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(WIFEXITED(result)) << command << " ended by signal " << WTERMSIG(result);
  EXPECT_TRUE(isDocumentedExit(WEXITSTATUS(result))) << command << " exited with " << WEXITSTATUS(result);
  EXPECT_LT(seconds, 30.0) << command;
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplayConfigTest, testing::ValuesIn(faultInputs(".cfg")), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzReplayConfigTest);

}  // namespace
}  // namespace h264::test
