// Tessid's command line: its exit codes and messages, MaxPocDiff and the concealment option.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace h264::test {
namespace {

struct CommandLineRun {
  const char* name;
  std::string
      arguments;  ///< After the program; {v} is the folder of the vectors, {empty} an empty file, {out} the output.
  int exitCode;
  const char* printed;  ///< Expected in standard output and error together.
  /// A stream that cannot be read leaves the output file that was there as it was.
  bool keepsOutput = false;
};

std::string substituted(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

class DecoderCommandLineTest : public testing::TestWithParam<CommandLineRun> {};

TEST_P(DecoderCommandLineTest, ExitsWithItsCodeAndMessage) {
  const CommandLineRun& run = GetParam();
  const std::string folder = testing::TempDir();
  const std::string empty = folder + "tessid-empty.264";
  std::ofstream(empty).close();
  std::string arguments = substituted(run.arguments, "{v}", std::string(SOURCE_FOLDER) + "/tests/data/vectors");
  arguments = substituted(arguments, "{empty}", empty);
  const std::string output = folder + "tessid-" + run.name + ".yuv";
  std::ofstream(output) << "an earlier decode";
  arguments = substituted(arguments, "{out}", output);
  const std::string log = folder + "tessid-" + run.name + ".log";
  const std::string command = std::string(PROGRAM_FOLDER) + "/Tessid " + arguments + " >'" + log + "' 2>&1";

  const int result = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(result)) << command;
  EXPECT_EQ(static_cast<signed char>(WEXITSTATUS(result)), run.exitCode) << command;
  std::stringstream printed;
  printed << std::ifstream(log).rdbuf();
  EXPECT_NE(printed.str().find("XERI 8.5 Decoder"), std::string::npos) << printed.str();
  EXPECT_NE(printed.str().find(run.printed), std::string::npos) << printed.str();
  if (run.keepsOutput) {
    std::stringstream kept;
    kept << std::ifstream(output).rdbuf();
    EXPECT_EQ(kept.str(), "an earlier decode");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DecoderCommandLineTest,
    testing::Values(
        CommandLineRun{"OneArgument", "{v}/intra-cavlc.264", -2, "usage: "},
        CommandLineRun{"ZeroMaxPocDiff", "{v}/intra-cavlc.264 {out} 0", -2, "MaxPocDiff"},
        CommandLineRun{"BadConcealment", "{v}/intra-cavlc.264 {out} 5 -ec 0", -2, "usage: "},
        CommandLineRun{"MissingStream", "/nonexistent/in.264 {out}", -1, "failed to open input bitstream file", true},
        CommandLineRun{"EmptyStream", "{empty} {out}", -3, "", true},
        CommandLineRun{"UnwritableOutput", "{v}/intra-cavlc.264 /nonexistent/out.yuv", -1,
                       "failed to open YUV output file"},
        // POCs step by 2: MaxPocDiff 1 writes each picture but the last once more.
        CommandLineRun{"RepeatsAtEachPocStep", "{v}/p-cavlc.264 {out} 1", 0, " 35 frames decoded"},
        CommandLineRun{"ConcealmentOnACleanStream", "{v}/intra-cavlc.264 {out} 8 -ec 3", 0, " 3 frames decoded"}),
    [](const testing::TestParamInfo<CommandLineRun>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace h264::test
