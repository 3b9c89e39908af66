#include "encoder/layer/picture_statistics.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

std::string captured(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    text += buffer;
  }
  std::fclose(file);
  return text;
}

TEST(PictureStatisticsTest, PsnrOfExactAndNoisyPlanes) {
  // 16x16 luma, 8x8 chroma planes; the reconstruction equals the input except where noted.
  std::vector<uint8_t> input(3 * 256, 100);
  std::vector<int16_t> reconstruction(3 * 256, 100);
  const auto planes8 = [&](std::vector<uint8_t>& v) {
    return YuvPlanes<const uint8_t>{{v.data(), 16}, {v.data() + 256, 8}, {v.data() + 512, 8}};
  };
  const auto planes16 = [&](std::vector<int16_t>& v) {
    return YuvPlanes<const int16_t>{{v.data(), 16}, {v.data() + 256, 8}, {v.data() + 512, 8}};
  };
  PictureStatistics statistics({.widthInMbs = 1, .heightInMbs = 1});
  double y = 0;
  double u = 0;
  double v = 0;
  statistics.computePsnr(planes8(input), planes16(reconstruction), y, u, v);
  EXPECT_DOUBLE_EQ(y, 99.99);
  EXPECT_DOUBLE_EQ(u, 99.99);
  EXPECT_DOUBLE_EQ(v, 99.99);
  reconstruction[0] = 110;   // luma: SSE 100 over 256 samples
  reconstruction[256] = 90;  // Cb: SSE 100 over 64 samples
  statistics.computePsnr(planes8(input), planes16(reconstruction), y, u, v);
  EXPECT_NEAR(y, 10 * std::log10(256.0 * 255 * 255 / 100), 1e-9);
  EXPECT_NEAR(u, 10 * std::log10(64.0 * 255 * 255 / 100), 1e-9);
  EXPECT_DOUBLE_EQ(v, 99.99);
}

TEST(PictureStatisticsTest, SquaredErrorsDoNotOverflow32Bits) {
  // A 4096 x 64 plane of maximal differences: 2^18 samples of 255^2, beyond 2^32 in total.
  const int width = 4096;
  const int height = 64;
  std::vector<uint8_t> input(static_cast<std::size_t>(width) * height, 255);
  std::vector<int16_t> reconstruction(input.size(), 0);
  EXPECT_EQ(PictureStatistics::sumSquaredErrors({input.data(), width}, {reconstruction.data(), width}, width, height),
            static_cast<uint64_t>(width) * height * 255 * 255);
}

TEST(PictureStatisticsTest, PictureLines) {
  PictureStatistics statistics;
  PictureStatisticsList records;
  records.push_back({.noBase = true, .poc = 8, .label = {'P', 'K', 0}, .level = 0, .qp = 30, .bits = 1234});
  records.push_back({.poc = 8, .label = {'P', 'R', 0}, .quality = 1, .qp = 30, .bits = 99});
  EXPECT_EQ(statistics.addPicturePsnr(0, 7, 40, 41, 42, records), StatusCode::Failure);  // another picture
  ASSERT_EQ(statistics.addPicturePsnr(0, 8, 40, 41, 42, records), StatusCode::Ok);
  std::FILE* file = std::tmpfile();
  statistics.printPictureLines(records, file);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(captured(file),
            "AU     8: PK   T0 L0 Q0   QP 30                                        1234 bit\n"
            "       8: PR   T0 L0 Q1   QP 30   Y 40.0000  U 41.0000  V 42.0000        99 bit\n");
}

TEST(PictureStatisticsTest, SummaryRowsPerCodedLevel) {
  // Two stages at FrameRateOut 30: rows at 7.5, 15 and 30 frames per second.
  PictureStatistics statistics(
      {.layerId = 0, .stages = 2, .fgsLayers = 0.0, .widthInMbs = 11, .heightInMbs = 9, .frameRateOut = 30.0});
  PictureStatisticsList records;
  const std::vector<std::pair<unsigned, int>> pictures = {{0, 0}, {0, 4}, {1, 2}, {2, 1}, {2, 3}};
  for (const auto& [level, poc] : pictures) {
    statistics.countPicture(level);
    records.push_back({.poc = poc});
    ASSERT_EQ(statistics.addPicturePsnr(level, poc, 40, 40, 40, records), StatusCode::Ok);
  }
  LayerBitTable layerBits{};
  layerBits[0][0][0] = 2000;
  layerBits[0][1][0] = 500;
  layerBits[0][2][0] = 400;
  SummaryTables tables;
  std::vector<double> frameRates(16, 0.0);
  std::vector<double> bitrates(16, 0.0);
  unsigned count = 0;
  double rate = 0;
  std::FILE* file = std::tmpfile();
  ASSERT_EQ(statistics.printSummary(count, rate, frameRates, bitrates, layerBits, tables, file), StatusCode::Ok);
  const std::string text = captured(file);
  EXPECT_NE(text.find("SUMMARY:"), std::string::npos);
  EXPECT_NE(text.find("   176x144 @  7.5000     0.00     7.5000     7.5000  40.0000  40.0000  40.0000"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   176x144 @ 15.0000"), std::string::npos);
  EXPECT_NE(text.find("   176x144 @ 30.0000"), std::string::npos);
  EXPECT_EQ(count, 5u);
  EXPECT_DOUBLE_EQ(rate, 30.0);
  EXPECT_DOUBLE_EQ(frameRates[1], 15.0);
  EXPECT_DOUBLE_EQ(bitrates[2], 30.0 / 1000 / 5 * 2900);

  LayerBitTable rates{};
  statistics.storeLayerRates(layerBits, rates);
  EXPECT_DOUBLE_EQ(rates[0][0][0], 7.5 / 1000 / 2 * 2000);
}

TEST(PictureStatisticsTest, NothingCodedPrintsNothing) {
  PictureStatistics statistics({.stages = 1, .frameRateOut = 30.0});
  unsigned count = 77;
  double rate = 7.0;
  SummaryTables tables;
  LayerBitTable layerBits{};
  std::FILE* file = std::tmpfile();
  ASSERT_EQ(statistics.printSummary(count, rate, {}, {}, layerBits, tables, file), StatusCode::Ok);
  EXPECT_EQ(captured(file), "");
  EXPECT_EQ(count, 77u);
  EXPECT_DOUBLE_EQ(rate, 7.0);
}

}  // namespace
}  // namespace h264
