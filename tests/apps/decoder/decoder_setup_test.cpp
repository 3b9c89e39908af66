/*
 * Runs DecoderSetup::parseCommandLine over a table of command lines, one test per row. A row holds
 * the arguments and the expected outcome; the shared test body builds an argv from it, captures
 * what the parser prints, and compares the status, the usage text and the resulting fields. The
 * defaults of a row describe a successful parse, so a row spells out only what differs.
 */
#include "apps/decoder/decoder_setup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

struct CommandLine {
  std::vector<const char*> arguments;  ///< After the program name.
  bool accepted = true;
  bool usage = false;  ///< A rejection prints the usage text.
  // Expected when no number follows the two file names; an 8 in that place makes it 8.
  int32_t maxPocDiff = 1000;
  uint32_t concealment = 0;
};

class DecoderSetupTest : public testing::TestWithParam<CommandLine> {};

TEST_P(DecoderSetupTest, ReadsTheCommandLine) {
  const CommandLine& row = GetParam();
  // No null entry follows the last argument, so the parser has to stop at argc, which is 3 for two
  // file names.
  std::vector<const char*> argv = {"Tessid"};
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());

  DecoderSetup setup;
  testing::internal::CaptureStdout();
  const StatusCode status = setup.parseCommandLine(static_cast<int>(argv.size()), argv.data());
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(status == StatusCode::Ok, row.accepted);
  // Comparing the two truth values also catches usage text printed for an accepted line.
  EXPECT_EQ(printed.find("usage: Tessid BitstreamFile") != std::string::npos, row.usage) << printed;
  if (row.accepted) {
    EXPECT_EQ(setup.m_cBitstreamFile, "in.264");
    EXPECT_EQ(setup.m_cYuvOutputFile, "out.yuv");
    EXPECT_EQ(setup.m_iMaxPocDiff, row.maxPocDiff);
    EXPECT_EQ(setup.m_uiErrorConcealment, row.concealment);
  } else if (!row.usage) {
    // Values such as 0, abc and -4 are refused without usage text, so the failure reason must say
    // what was wrong.
    EXPECT_FALSE(failureReason().empty());
  }
}

// The option works in either letter case, with or without the number before it. One extra word
// after the number is accepted, but six arguments are not.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecoderSetupTest,
    testing::Values(CommandLine{.arguments = {"in.264", "out.yuv"}},
                    CommandLine{.arguments = {"in.264", "out.yuv", "-EC", "2"}, .concealment = 2},
                    CommandLine{.arguments = {"in.264", "out.yuv", "-ec", "0"}},
                    CommandLine{.arguments = {"in.264", "out.yuv", "-ec", "-1"}, .accepted = false, .usage = true},
                    CommandLine{.arguments = {"in.264", "out.yuv", "5", "-ec", "0"}, .accepted = false, .usage = true},
                    CommandLine{.arguments = {"in.264", "out.yuv", "8", "-ec", "3"}, .maxPocDiff = 8, .concealment = 3},
                    CommandLine{.arguments = {"in.264", "out.yuv", "8", "extra"}, .maxPocDiff = 8},
                    CommandLine{.arguments = {"in.264", "out.yuv", "8", "-ec"}, .accepted = false, .usage = true},
                    CommandLine{.arguments = {"in.264", "out.yuv", "-ec"}, .accepted = false, .usage = true},
                    CommandLine{.arguments = {"in.264", "out.yuv", "0"}, .accepted = false},
                    CommandLine{.arguments = {"in.264", "out.yuv", "abc"}, .accepted = false},
                    CommandLine{.arguments = {"in.264", "out.yuv", "-4"}, .accepted = false},
                    CommandLine{.arguments = {"in.264"}, .accepted = false, .usage = true},
                    CommandLine{
                        .arguments = {"in.264", "out.yuv", "1", "2", "3", "4"}, .accepted = false, .usage = true}));

}  // namespace
}  // namespace h264
