// Progressive-refinement units may be cut at any byte behind their NAL header, or dropped: Tessid must still decode
// every picture, and the quality must rise with the share of each unit that is kept.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/round_trip.h"

namespace h264 {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 64;
constexpr int kFrames = 5;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file);
}

/// The stream with every refinement unit (NAL unit type 20 or 21 of a quality level above 0) cut to `share` of its
/// bytes behind the 4-byte NAL header; a share of 0 drops the units.
std::vector<uint8_t> cutRefinementUnits(const std::vector<uint8_t>& stream, double share) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<uint8_t> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0 && k + 1 < starts.size()) {
      --end;
    }
    std::vector<uint8_t> unit(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                              stream.begin() + static_cast<std::ptrdiff_t>(end));
    const int type = unit.empty() ? 0 : unit[0] & 0x1F;
    if ((type == 20 || type == 21) && unit.size() > 4 && (unit[2] & 3) != 0) {
      if (share <= 0) {
        continue;
      }
      const auto kept = static_cast<std::size_t>(std::lround(4 + share * static_cast<double>(unit.size() - 4)));
      unit.resize(std::min(unit.size(), std::max<std::size_t>(kept, 5)));
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

double lumaPsnr(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& source) {
  const std::size_t picture = kWidth * kHeight * 3 / 2;
  double sum = 0;
  for (std::size_t frame = 0; frame < kFrames; ++frame) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth * kHeight); ++i) {
      const double d = static_cast<double>(decoded[frame * picture + i]) - source[frame * picture + i];
      sum += d * d;
    }
  }
  const double mse = sum / (kFrames * kWidth * kHeight);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

class RefinementCutTest : public testing::TestWithParam<int> {};

TEST_P(RefinementCutTest, CutOrDroppedUnitsDecodeEveryPictureAndQualityRisesWithTheShareKept) {
  // Bit 0: CABAC; bit 1: cycle-aligned fragments (-pd), so that whole fragments go missing as well.
  const int symbolMode = GetParam() & 1;
  const bool fragments = (GetParam() & 2) != 0;
  std::string folder = testing::TempDir() + "refinement-cut-" + std::to_string(GetParam()) + "-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  for (const char* name : {"l0", "l1"}) {
    ASSERT_TRUE(writeClip({.width = kWidth, .height = kHeight, .frames = kFrames}, folder + "/" + name + ".yuv"));
  }
  const std::string layer = "SourceWidth 64\nSourceHeight 64\nFrameRateIn 30\nFrameRateOut 30\nSymbolMode " +
                            std::to_string(symbolMode) + "\n";
  ASSERT_TRUE(
      writeText(folder + "/l0.cfg", layer + "InputFile l0.yuv\nReconFile l0-rec.yuv\nQP 36\nInterLayerPred 0\n"));
  ASSERT_TRUE(writeText(folder + "/l1.cfg", layer + "InputFile l1.yuv\nReconFile l1-rec.yuv\nQP 32\nInterLayerPred 2\n"
                                                    "BaseLayerId 0\nNumFGSLayers 2\nFGSGroupingSize 4\n"));
  ASSERT_TRUE(
      writeText(folder + "/main.cfg",
                "AVCMode 0\nOutputFile out.264\nFrameRate 30.0\nFramesToBeEncoded 5\nGOPSize 4\nIntraPeriod 4\n"
                "NumLayers 2\nLayerCfg l0.cfg\nLayerCfg l1.cfg\nSearchMode 4\nSearchRange 16\nBaseLayerMode 1\n"));
  const std::string programs = PROGRAM_FOLDER;
  const std::string options = fragments ? " -pd 1" : "";
  ASSERT_EQ(std::system(
                ("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg" + options + " > encode.log 2>&1").c_str()),
            0)
      << "Tessoc failed; see " << folder << "/encode.log";
  const std::vector<uint8_t> stream = readFile(folder + "/out.264");
  const std::vector<uint8_t> source = readFile(folder + "/l1.yuv");

  double previous = 0;
  bool allWell = true;
  // From dropped, through cuts inside the header and the first bytes, to whole units.
  // A fragment cut inside its data is read on into the next cycle, which was coded for the whole fragment: only
  // whole or missing fragments are judged here.
  const std::vector<double> shares =
      fragments ? std::vector<double>{0.0, 0.02, 1.0} : std::vector<double>{0.0, 0.02, 0.1, 0.4, 0.7, 1.0};
  for (const double share : shares) {
    const std::string name = "cut-" + std::to_string(static_cast<int>(share * 100));
    const std::vector<uint8_t> cut = cutRefinementUnits(stream, share);
    std::ofstream(folder + "/" + name + ".264", std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
    const int status = std::system(
        ("cd " + folder + " && " + programs + "/Tessid " + name + ".264 " + name + ".yuv > " + name + ".log 2>&1")
            .c_str());
    EXPECT_EQ(status, 0) << "Tessid failed on " << name << "; files in " << folder;
    const std::vector<uint8_t> decoded = readFile(folder + "/" + name + ".yuv");
    ASSERT_EQ(decoded.size(), source.size()) << name << " lacks pictures; files in " << folder;
    const double psnr = lumaPsnr(decoded, source);
    // Drift from references decoded at another quality than the encoder's may cost a little.
    EXPECT_GE(psnr, previous - 0.1) << name << "; files in " << folder;
    previous = psnr;
    allWell = allWell && status == 0;
  }
  const std::string whole = firstDifference(folder + "/cut-100.yuv", folder + "/l1-rec.yuv", kWidth, kHeight);
  EXPECT_TRUE(whole.empty()) << whole << "; files in " << folder;
  if (allWell && whole.empty()) {
    std::filesystem::remove_all(folder);
  }
}

// -anafgs writes one line of seven numbers per picture; -encfgs codes to a rate between the whole layers from it, and
// its stream decodes whole (a budget cut is not exact, so only the rate and the pictures are checked).
TEST(RefinementRateTest, AnalysedRatesLetEncfgsMeetATargetBetweenTheLayers) {
  std::string folder = testing::TempDir() + "refinement-rate-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  for (const char* name : {"l0", "l1"}) {
    ASSERT_TRUE(writeClip({.width = kWidth, .height = kHeight, .frames = kFrames}, folder + "/" + name + ".yuv"));
  }
  const std::string layer = "SourceWidth 64\nSourceHeight 64\nFrameRateIn 30\nFrameRateOut 30\nSymbolMode 1\n";
  ASSERT_TRUE(
      writeText(folder + "/l0.cfg", layer + "InputFile l0.yuv\nReconFile l0-rec.yuv\nQP 36\nInterLayerPred 0\n"));
  ASSERT_TRUE(writeText(folder + "/l1.cfg", layer + "InputFile l1.yuv\nReconFile l1-rec.yuv\nQP 32\nInterLayerPred 2\n"
                                                    "BaseLayerId 0\nNumFGSLayers 3\n"));
  ASSERT_TRUE(
      writeText(folder + "/main.cfg",
                "AVCMode 0\nOutputFile out.264\nFrameRate 30.0\nFramesToBeEncoded 5\nGOPSize 4\nIntraPeriod 4\n"
                "NumLayers 2\nLayerCfg l0.cfg\nLayerCfg l1.cfg\nSearchMode 4\nSearchRange 16\nBaseLayerMode 1\n"));
  const std::string programs = PROGRAM_FOLDER;
  ASSERT_EQ(std::system(("cd " + folder + " && " + programs +
                         "/Tessoc -pf main.cfg -anafgs 1 3 rate.txt > analyse.log 2>&1 && mv out.264 whole.264")
                            .c_str()),
            0)
      << "the -anafgs run failed; see " << folder << "/analyse.log";
  std::ifstream rates(folder + "/rate.txt");
  double base = 0;
  std::array<double, 3> layers{};
  int lines = 0;
  for (std::string text; std::getline(rates, text); ++lines) {
    std::istringstream fields(text);
    std::array<double, 7> value{};
    for (double& v : value) {
      fields >> v;
    }
    EXPECT_TRUE(fields.eof() && !fields.fail()) << "line " << lines << ": " << text;
    base += value[0];
    layers = {layers[0] + value[2], layers[1] + value[4], layers[2] + value[6]};
  }
  ASSERT_EQ(lines, kFrames);
  // One and a half layers: kbit/s over 5 pictures at 30 a second.
  const double target = base + layers[0] + 0.5 * layers[1];
  const double rate = target * 30 / kFrames / 1000;
  ASSERT_EQ(std::system(("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg -encfgs 1 " + std::to_string(rate) +
                         " rate.txt > encode.log 2>&1 && " + programs + "/Tessid out.264 dec.yuv > decode.log 2>&1")
                            .c_str()),
            0)
      << "the -encfgs run or its decode failed; files in " << folder;
  const std::vector<uint8_t> whole = readFile(folder + "/whole.264");
  const std::vector<uint8_t> coded = readFile(folder + "/out.264");
  EXPECT_LT(coded.size(), whole.size());
  EXPECT_NEAR(8.0 * static_cast<double>(coded.size()), target, 0.05 * target) << "files in " << folder;
  EXPECT_EQ(readFile(folder + "/dec.yuv").size(), readFile(folder + "/l1.yuv").size()) << "files in " << folder;
}

INSTANTIATE_TEST_SUITE_P(EntropyCodersAndFragments, RefinementCutTest, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string((param.param & 1) != 0 ? "Cabac" : "Cavlc") +
                                  ((param.param & 2) != 0 ? "Fragments" : "");
                         });

}  // namespace
}  // namespace h264
