// A stream that breaks off still gives its finished pictures, and the run fails.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace h264::test {
namespace {

struct Damage {
  const char* name;
  /// The share of the last NAL unit that stays; 0 drops it whole.
  double keptShareOfLastUnit;
  const char* reason;  ///< Expected on standard error.
};

std::vector<char> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class DecoderDamagedStreamTest : public testing::TestWithParam<Damage> {};

// p-cabac-slices codes each of its 18 pictures in 7 slices: the damage hits the last picture only.
TEST_P(DecoderDamagedStreamTest, WritesTheFinishedPicturesAndFails) {
  const Damage& damage = GetParam();
  std::vector<char> stream = readFile(std::string(SOURCE_FOLDER) + "/tests/data/vectors/p-cabac-slices.264");
  ASSERT_GT(stream.size(), 4u);
  size_t lastUnit = stream.size() - 3;
  while (lastUnit > 0 && !(stream[lastUnit] == 0 && stream[lastUnit + 1] == 0 && stream[lastUnit + 2] == 1)) {
    --lastUnit;
  }
  const size_t lastLength = stream.size() - lastUnit;
  stream.resize(lastUnit + static_cast<size_t>(damage.keptShareOfLastUnit * static_cast<double>(lastLength)));

  const std::string base = testing::TempDir() + "tessid-" + damage.name;
  std::ofstream(base + ".264", std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
  const std::string command =
      std::string(PROGRAM_FOLDER) + "/Tessid '" + base + ".264' '" + base + ".yuv' >/dev/null 2>'" + base + ".err'";
  const int result = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(result)) << command;
  EXPECT_EQ(static_cast<signed char>(WEXITSTATUS(result)), -5) << command;

  constexpr size_t kFrameBytes = 176 * 128 * 3 / 2;
  EXPECT_EQ(readFile(base + ".yuv").size(), 17 * kFrameBytes);
  const std::vector<char> error = readFile(base + ".err");
  const std::string printed(error.begin(), error.end());
  EXPECT_NE(printed.find(damage.reason), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

INSTANTIATE_TEST_SUITE_P(Damages, DecoderDamagedStreamTest,
                         testing::Values(Damage{"LastSliceMissing", 0.0, "the stream ends inside a picture"},
                                         Damage{"LastSliceCut", 0.5, "Tessid: "}),
                         [](const testing::TestParamInfo<Damage>& row) { return std::string(row.param.name); });

// An x264 stream (CAVLC MBAFF, temporal direct) whose B slices keep two list-0 entries after a reordering that leaves
// out a picture the co-located blocks refer to (H.264 8.4.1.2.3 finds no refIdxL0). The run fails at that macroblock
// with the reason, instead of predicting from motion that the derivation never wrote.
TEST(DecoderRefusedStreamTest, TemporalDirectWithoutItsReferenceInListZero) {
  const std::string stream =
      std::string(SOURCE_FOLDER) + "/tests/data/refused/temporal-direct-without-its-reference.264";
  const std::string base = testing::TempDir() + "tessid-temporal-direct-without-its-reference";
  const std::string command =
      std::string(PROGRAM_FOLDER) + "/Tessid '" + stream + "' '" + base + ".yuv' >/dev/null 2>'" + base + ".err'";
  const int result = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(result)) << command;
  EXPECT_EQ(static_cast<signed char>(WEXITSTATUS(result)), -5) << command;
  const std::vector<char> error = readFile(base + ".err");
  const std::string printed(error.begin(), error.end());
  EXPECT_NE(printed.find("temporal direct: the reference picture of the co-located block"), std::string::npos)
      << printed;
}

}  // namespace
}  // namespace h264::test
