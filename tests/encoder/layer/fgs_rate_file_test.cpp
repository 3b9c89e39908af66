// The FGS rate file and the rate points read from it: which refinement a target rate asks for, and the per-picture
// budgets that add up to it.

#include "encoder/layer/fgs_rate_file.h"

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace h264 {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File fileWith(const std::string& text) {
  File file(std::tmpfile());
  if (file != nullptr) {
    std::fputs(text.c_str(), file.get());
    std::rewind(file.get());
  }
  return file;
}

TEST(FgsRateFileTest, SumsCompleteLinesOnlyAndTakesMissingFieldsAsZero) {
  // The second line stops after the first layer; the third has no newline and does not count.
  const File file = fileWith("1000\t300\t340\t500\t560\t800\t900\n2000\t100\t120\n7\t7\t7\t7\t7\t7\t7");
  ASSERT_NE(file, nullptr);
  FgsRateTotals totals;
  ASSERT_EQ(sumFgsRateFile(file.get(), totals), StatusCode::Ok);
  EXPECT_EQ(totals.lines, 2u);
  EXPECT_EQ(totals.baseBits, 3000);
  EXPECT_EQ(totals.layerBits[0], 460);
  EXPECT_EQ(totals.layerBits[1], 560);
  EXPECT_EQ(totals.layerBits[2], 900);

  // Rewound: the first line again, with its overhead (total minus payload of the first layer).
  FgsRateLine line;
  ASSERT_TRUE(readFgsRateLine(file.get(), line));
  EXPECT_EQ(line.overhead(), 40);

  const File empty = fileWith("12\t13");
  EXPECT_EQ(sumFgsRateFile(empty.get(), totals), StatusCode::Failure);
}

TEST(FgsRateFileTest, ATargetBetweenTheLayersGivesAFractionAndItsWholeLayerCount) {
  struct Row {
    double rate;  ///< kbit/s of 10 pictures at 10 a second: the target is rate x 1000 bits
    double fraction;
    double ratio;
    double layers;
    const char* warning;
  };
  // Base 10,000 bits, layers 4,000, 2,000 and 0 bits.
  const FgsRateTotals totals{.baseBits = 10000, .layerBits = {4000, 2000, 0}, .lines = 10};
  for (const Row& row :
       {Row{12.0, 0.5, 0, 1, ""}, Row{15.0, 1.5, 0, 2, ""}, Row{5.0, 0, 0.5, 0, "overflow (only base layer coded)"},
        Row{32.0, 3, 2, 2, "underflow (code as much as possible)"}}) {
    FgsRatePoint point;
    double layers = -1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(point.analyse(row.rate, 10.0, totals, 1, &layers), StatusCode::Ok) << row.rate;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(point.getFraction(), row.fraction) << row.rate;
    EXPECT_DOUBLE_EQ(point.getRatio(), row.ratio) << row.rate;
    EXPECT_DOUBLE_EQ(layers, row.layers) << row.rate;
    if (*row.warning == '\0') {
      EXPECT_TRUE(printed.empty()) << printed;
    } else {
      EXPECT_NE(printed.find(std::string("Warning: Layer 1 bitrate ") + row.warning), std::string::npos) << printed;
    }
  }
  FgsRatePoint point;
  EXPECT_EQ(point.analyse(0.0, 10.0, totals, 1, nullptr), StatusCode::InvalidValue);
}

TEST(FgsRateFileTest, PictureBudgetsCarryFractionsAndDebts) {
  // F = 1.5 of every picture's own line: 1000 + 301 + 0.5 x 501 = 1551.5 bits, of which the base took 1000.
  const FgsRateTotals totals{.baseBits = 2000, .layerBits = {602, 1002, 0}, .lines = 2};
  FgsRatePoint point;
  ASSERT_EQ(point.analyse((2000 + 602 + 501) / 2000.0, 1.0, totals, 0, nullptr), StatusCode::Ok);
  ASSERT_DOUBLE_EQ(point.getFraction(), 1.5);
  const FgsRateLine line{.baseBits = 1000, .firstPayloadBits = 280, .layerBits = {301, 501, 0}};
  int64_t first = 0;
  int64_t second = 0;
  ASSERT_EQ(point.pictureBudget(line, 1000, first), StatusCode::Ok);
  ASSERT_EQ(point.pictureBudget(line, 1000, second), StatusCode::Ok);
  // The half bit of the first picture goes to the second: together exactly twice 551.5.
  EXPECT_EQ(first, 551);
  EXPECT_EQ(second, 552);

  // A base that took more than the whole target leaves a debt that the next budget pays.
  ASSERT_EQ(point.pictureBudget(line, 1700, first), StatusCode::Ok);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(point.getDebt(), 1700 - 1551);
  ASSERT_EQ(point.pictureBudget(line, 1000, second), StatusCode::Ok);
  EXPECT_EQ(second, 552 - (1700 - 1551));
  EXPECT_EQ(point.getDebt(), 0);

  // Without a ratio the fraction must lie strictly between 0 and 3.
  FgsRatePoint none;
  int64_t budget = 0;
  EXPECT_EQ(none.pictureBudget(line, 0, budget), StatusCode::InvalidValue);
}

}  // namespace
}  // namespace h264
