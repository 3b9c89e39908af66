// Progressive-refinement units may be cut at any byte behind their NAL header, or dropped: Tessid must still decode
// every picture, and the quality must rise with the share of each unit that is kept.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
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

/// Which layer has the refinement layers.
enum class Refined { Layer1 = 0, Layer0Alone = 1, Layer0UnderLayer1 = 2 };

/// Clips and configuration files of a two-layer stream whose layer 1 has refinement layers (or of layer 0 alone, or
/// two layers whose layer 0 has them); `layerKeys` and `mainKeys` are further lines of the refined layer's and the
/// main file.
void writeRefinedSetup(const std::string& folder, int symbolMode, int frames, const std::string& layerKeys,
                       const std::string& mainKeys, Refined refined = Refined::Layer1) {
  for (const char* name : {"l0", "l1"}) {
    ASSERT_TRUE(writeClip({.width = kWidth, .height = kHeight, .frames = frames}, folder + "/" + name + ".yuv"));
  }
  const std::string layer = "SourceWidth 64\nSourceHeight 64\nFrameRateIn 30\nFrameRateOut 30\nSymbolMode " +
                            std::to_string(symbolMode) + "\n";
  const bool layer0 = refined != Refined::Layer1;
  ASSERT_TRUE(writeText(
      folder + "/l0.cfg",
      layer + "InputFile l0.yuv\nReconFile l0-rec.yuv\nQP 36\nInterLayerPred 0\n" + (layer0 ? layerKeys : "")));
  ASSERT_TRUE(writeText(folder + "/l1.cfg", layer +
                                                "InputFile l1.yuv\nReconFile l1-rec.yuv\nQP 32\nInterLayerPred 2\n"
                                                "BaseLayerId 0\n" +
                                                (layer0 ? "" : layerKeys)));
  const std::string layers = refined == Refined::Layer0Alone ? "NumLayers 1\nLayerCfg l0.cfg\n"
                                                             : "NumLayers 2\nLayerCfg l0.cfg\nLayerCfg l1.cfg\n";
  ASSERT_TRUE(writeText(folder + "/main.cfg", "AVCMode 0\nOutputFile out.264\nFrameRate 30.0\nFramesToBeEncoded " +
                                                  std::to_string(frames) + "\nGOPSize 4\n" + layers +
                                                  "SearchMode 4\nSearchRange 16\nBaseLayerMode 1\n" + mainKeys));
}

class RefinementCutTest : public testing::TestWithParam<int> {};

TEST_P(RefinementCutTest, CutOrDroppedUnitsDecodeEveryPictureAndQualityRisesWithTheShareKept) {
  // Bit 0: CABAC; bit 1: cycle-aligned fragments (-pd), so that whole fragments go missing as well; bit 2: inter
  // key pictures, which refine against the adaptive reference and so drift with what is lost before them; bit 3:
  // motion refinement (of the key pictures too when they are inter), so that cuts fall inside refined motion and
  // pictures predict from the motion they kept;
  // bits 4 and 5: the refined layer (Refined), layer 0 decoded through the H.264 base path.
  const int symbolMode = GetParam() & 1;
  const bool fragments = (GetParam() & 2) != 0;
  const bool interKeys = (GetParam() & 4) != 0;
  const bool motion = (GetParam() & 8) != 0;
  const auto refined = static_cast<Refined>((GetParam() >> 4) & 3);
  const std::string top = refined == Refined::Layer0Alone ? "l0" : "l1";
  std::string folder = testing::TempDir() + "refinement-cut-" + std::to_string(GetParam()) + "-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  ASSERT_NO_FATAL_FAILURE(writeRefinedSetup(folder, symbolMode, kFrames,
                                            std::string("NumFGSLayers 2\nFGSGroupingSize 4\n") +
                                                (interKeys ? "WeightZeroBlock 24\nWeightZeroCoeff 24\n" : "") +
                                                (motion ? (interKeys ? "FGSMotion 2\n" : "FGSMotion 1\n") : ""),
                                            interKeys ? "IntraPeriod -1\n" : "IntraPeriod 4\n", refined));
  const std::string programs = PROGRAM_FOLDER;
  const std::string options = fragments ? " -pd 1" : "";
  ASSERT_EQ(std::system(
                ("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg" + options + " > encode.log 2>&1").c_str()),
            0)
      << "Tessoc failed; see " << folder << "/encode.log";
  const std::vector<uint8_t> stream = readFile(folder + "/out.264");
  const std::vector<uint8_t> source = readFile(folder + "/" + top + ".yuv");

  double previous = 0;
  bool allWell = true;
  // From dropped, through cuts inside the header and the first bytes, to whole units. A fragment cut inside its
  // data ends its slice there: the later cycles were coded for the whole fragment.
  const std::vector<double> shares{0.0, 0.02, 0.1, 0.4, 0.7, 1.0};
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
    // Drift from references decoded at another quality than the encoder's may cost a little. A macroblock whose
    // refined motion arrives without the residual coded for it predicts worse than the quality below did, so with
    // motion refinement a cut unit may cost quality: there only the decode itself is judged.
    if (!motion) {
      EXPECT_GE(psnr, previous - 0.1) << name << "; files in " << folder;
    }
    previous = psnr;
    allWell = allWell && status == 0;
  }
  const std::string whole = firstDifference(folder + "/cut-100.yuv", folder + "/" + top + "-rec.yuv", kWidth, kHeight);
  EXPECT_TRUE(whole.empty()) << whole << "; files in " << folder;
  if (allWell && whole.empty()) {
    std::filesystem::remove_all(folder);
  }
}

std::vector<uint8_t> pictureOf(const std::vector<uint8_t>& video, int index) {
  const std::size_t size = kWidth * kHeight * 3 / 2;
  const auto first = video.begin() + static_cast<std::ptrdiff_t>(size * static_cast<std::size_t>(index));
  return {first, first + static_cast<std::ptrdiff_t>(size)};
}

/// The stream without the refinement units of its first access unit (those before the first non-IDR H.264 slice).
std::vector<uint8_t> dropFirstRefinement(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out;
  bool firstAccessUnit = true;
  for (std::size_t i = 0; i + 3 < stream.size();) {
    std::size_t next = i + 3;
    while (next + 3 < stream.size() && !(stream[next] == 0 && stream[next + 1] == 0 && stream[next + 2] == 1)) {
      ++next;
    }
    if (next + 3 >= stream.size()) {
      next = stream.size();
    }
    // [i, next) is a start code (its leading zeros included) and the unit behind it.
    std::size_t header = i;
    while (header < next && stream[header] == 0) {
      ++header;
    }
    const std::size_t unit = header + 1;
    const int type = unit < next ? stream[unit] & 0x1F : 0;
    firstAccessUnit = firstAccessUnit && type != 1;
    const bool refinement = (type == 20 || type == 21) && unit + 2 < next && (stream[unit + 2] & 3) != 0;
    if (!(firstAccessUnit && refinement)) {
      out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(i),
                 stream.begin() + static_cast<std::ptrdiff_t>(next));
    }
    i = next;
  }
  return out;
}

struct DamageRow {
  const char* name;
  int symbolMode;
  int weight;          ///< both adaptive-reference weights
  unsigned structure;  ///< FgsEncStructure
  Refined refined = Refined::Layer1;
  bool motion = false;  ///< FGSMotion 2: the key pictures refine their motion as well
};

void PrintTo(const DamageRow& row, std::ostream* out) {
  *out << row.name;
}

class AdaptiveReferenceDamageTest : public testing::TestWithParam<DamageRow> {};

// The first group's refinement is lost. With weights 0 a key picture's refinement is coded against its base
// representations alone, so the key picture after the loss and the whole group after it are exact again; with
// weights above 0 the loss travels on through the key pictures.
TEST_P(AdaptiveReferenceDamageTest, LostRefinementReachesLaterGroupsOnlyThroughWeights) {
  const DamageRow& row = GetParam();
  constexpr int kPictures = 9;
  std::string folder = testing::TempDir() + "adaptive-reference-" + row.name + "-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  const std::string weights = "WeightZeroBlock " + std::to_string(row.weight) + "\nWeightZeroCoeff " +
                              std::to_string(row.weight) + "\nFgsEncStructure " + std::to_string(row.structure) + "\n";
  ASSERT_NO_FATAL_FAILURE(writeRefinedSetup(folder, row.symbolMode, kPictures,
                                            "NumFGSLayers 2\n" + weights + (row.motion ? "FGSMotion 2\n" : ""),
                                            "IntraPeriod -1\n", row.refined));
  const std::string programs = PROGRAM_FOLDER;
  ASSERT_EQ(std::system(("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg > encode.log 2>&1").c_str()), 0)
      << "Tessoc failed; see " << folder << "/encode.log";
  const std::vector<uint8_t> damaged = dropFirstRefinement(readFile(folder + "/out.264"));
  ASSERT_LT(damaged.size(), readFile(folder + "/out.264").size());
  std::ofstream(folder + "/damaged.264", std::ios::binary)
      .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
  ASSERT_EQ(
      std::system(("cd " + folder + " && " + programs + "/Tessid damaged.264 damaged.yuv > decode.log 2>&1").c_str()),
      0)
      << "Tessid failed; see " << folder;
  const std::vector<uint8_t> decoded = readFile(folder + "/damaged.yuv");
  const std::vector<uint8_t> reconstruction =
      readFile(folder + (row.refined == Refined::Layer0Alone ? "/l0-rec.yuv" : "/l1-rec.yuv"));
  ASSERT_EQ(decoded.size(), reconstruction.size()) << "files in " << folder;
  EXPECT_NE(pictureOf(decoded, 0), pictureOf(reconstruction, 0)) << "nothing was lost; files in " << folder;
  for (int picture = 4; picture < kPictures; ++picture) {
    if (row.weight == 0) {
      EXPECT_EQ(pictureOf(decoded, picture), pictureOf(reconstruction, picture))
          << "picture " << picture << "; files in " << folder;
    }
  }
  if (row.weight > 0) {
    EXPECT_NE(pictureOf(decoded, 4), pictureOf(reconstruction, 4)) << "files in " << folder;
  }
  if (!HasFailure()) {
    std::filesystem::remove_all(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Weights, AdaptiveReferenceDamageTest,
    testing::Values(DamageRow{"ZeroCavlc", 0, 0, 1}, DamageRow{"ZeroLayerByLayerCabac", 1, 0, 0},
                    DamageRow{"WholeCabac", 1, 32, 1}, DamageRow{"HalfLayerByLayerCavlc", 0, 16, 0},
                    DamageRow{"Layer0AloneZeroCabac", 1, 0, 1, Refined::Layer0Alone},
                    DamageRow{"Layer0AloneWholeLayerByLayerCavlc", 0, 32, 0, Refined::Layer0Alone},
                    DamageRow{"ZeroMotionRefinedCabac", 1, 0, 1, Refined::Layer1, true},
                    DamageRow{"WholeMotionRefinedLayerByLayerCavlc", 0, 32, 0, Refined::Layer1, true}),
    [](const testing::TestParamInfo<DamageRow>& param) { return std::string(param.param.name); });

// A fractional refinement layer stops where its budget ran out, which nothing in the stream marks: the decode is
// not exact, but every picture comes, and the quality lies between that of the whole layers around it.
TEST(RefinementFractionTest, FractionalLayersOfLayer0DecodeBetweenTheWholeLayers) {
  std::string folder = testing::TempDir() + "refinement-fraction-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  const std::string programs = PROGRAM_FOLDER;
  std::vector<double> psnrs;
  for (const char* layers : {"1", "1.5", "2"}) {
    ASSERT_NO_FATAL_FAILURE(writeRefinedSetup(folder, 0, kFrames,
                                              std::string("NumFGSLayers ") + layers + "\nFGSGroupingSize 4\n",
                                              "IntraPeriod 4\n", Refined::Layer0Alone));
    ASSERT_EQ(std::system(("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg > encode.log 2>&1 && " +
                           programs + "/Tessid out.264 dec.yuv > decode.log 2>&1")
                              .c_str()),
              0)
        << "NumFGSLayers " << layers << "; files in " << folder;
    const std::vector<uint8_t> decoded = readFile(folder + "/dec.yuv");
    const std::vector<uint8_t> source = readFile(folder + "/l0.yuv");
    ASSERT_EQ(decoded.size(), source.size()) << "NumFGSLayers " << layers << "; files in " << folder;
    psnrs.push_back(lumaPsnr(decoded, source));
  }
  EXPECT_LT(psnrs[0], psnrs[1]) << "files in " << folder;
  EXPECT_LT(psnrs[1], psnrs[2]) << "files in " << folder;
  if (!HasFailure()) {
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

struct PointCase {
  const char* name;
  int symbolMode;
  bool layerAbove;  ///< a spatial layer above predicts from the layer's -ds point
  /// Inter key pictures with adaptive-reference weights and motion refinement: the next key picture compensates
  /// the refinement a decoder of the top layer holds, all of it and not just the part up to the point.
  bool interKeys = false;
  /// The -ds point cuts a refined layer 0 (the plain H.264 base) under layer 1 instead of a refined layer 1.
  bool layer0 = false;
};

/// The units of type 20 or 21 that carry the second fragment of a slice cut at the -ds point: fragment order 1,
/// discardable.
int secondFragments(const std::vector<uint8_t>& stream) {
  int count = 0;
  for (std::size_t i = 0; i + 7 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      const uint8_t* unit = &stream[i + 3];
      const int type = unit[0] & 0x1F;
      count +=
          (type == 20 || type == 21) && (unit[3] & 0x10) != 0 && ((unit[3] >> 1) & 3) == 1 && (unit[3] & 0x20) != 0;
    }
  }
  return count;
}

class RefinementPointTest : public testing::TestWithParam<PointCase> {};

// -ds: an -anafgs run gives the rates; a second run cuts layer 1's refinement at a point a third of the way into its
// refinement, the units after it discardable. All of it decodes to the top layer's reconstruction (the point only
// steers what the layer above predicts from, and Tessid's lower layers drop the discardable units), and the rate
// file that was read is left as it was.
TEST_P(RefinementPointTest, TheTopLayerDecodesExactlyWithTheLayerCutAtItsPoint) {
  const PointCase& c = GetParam();
  std::string folder = testing::TempDir() + "refinement-point-" + c.name + "-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  const int top = c.layerAbove ? 2 : 1;
  for (int d = 0; d <= top; ++d) {
    const int size = d == 2 ? 2 * kWidth : kWidth;
    ASSERT_TRUE(writeClip({.width = size, .height = size, .frames = kFrames, .stillBackground = c.layer0},
                          folder + "/l" + std::to_string(d) + ".yuv"));
  }
  const std::string common = "FrameRateIn 30\nFrameRateOut 30\nSymbolMode " + std::to_string(c.symbolMode) + "\n";
  ASSERT_TRUE(writeText(folder + "/l0.cfg", "SourceWidth 64\nSourceHeight 64\n" + common +
                                                "InputFile l0.yuv\nReconFile l0-rec.yuv\nQP 36\nInterLayerPred 0\n" +
                                                (c.layer0 ? "NumFGSLayers 2\n" : "")));
  ASSERT_TRUE(
      writeText(folder + "/l1.cfg", "SourceWidth 64\nSourceHeight 64\n" + common +
                                        "InputFile l1.yuv\nReconFile l1-rec.yuv\nQP 32\nInterLayerPred 2\n"
                                        "BaseLayerId 0\n" +
                                        (c.layer0 ? "" : "NumFGSLayers 2\n") +
                                        (c.interKeys ? "WeightZeroBlock 24\nWeightZeroCoeff 24\nFGSMotion 2\n" : "")));
  ASSERT_TRUE(writeText(folder + "/l2.cfg", "SourceWidth 128\nSourceHeight 128\n" + common +
                                                "InputFile l2.yuv\nReconFile l2-rec.yuv\nQP 30\nInterLayerPred 2\n"
                                                "BaseLayerId 1\n"));
  ASSERT_TRUE(writeText(folder + "/main.cfg",
                        "AVCMode 0\nOutputFile out.264\nFrameRate 30.0\nFramesToBeEncoded 5\nGOPSize 4\n"
                        "IntraPeriod " +
                            std::string(c.interKeys ? "-1" : "4") + "\nNumLayers " + std::to_string(top + 1) +
                            "\nLayerCfg l0.cfg\nLayerCfg l1.cfg\n" + (c.layerAbove ? "LayerCfg l2.cfg\n" : "") +
                            "SearchMode 4\nSearchRange 16\nBaseLayerMode 1\n"));
  const std::string programs = PROGRAM_FOLDER;
  const std::string refined = c.layer0 ? "0" : "1";
  ASSERT_EQ(std::system(("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg -anafgs " + refined +
                         " 2 rate.txt > analyse.log 2>&1")
                            .c_str()),
            0)
      << "the -anafgs run failed; see " << folder << "/analyse.log";
  const std::vector<uint8_t> rates = readFile(folder + "/rate.txt");
  std::ifstream lines(folder + "/rate.txt");
  double bits = 0;
  for (std::string text; std::getline(lines, text);) {
    std::istringstream fields(text);
    std::array<double, 7> value{};
    for (double& v : value) {
      fields >> v;
    }
    bits += value[0] + (value[2] + value[4]) / 3;
  }
  const double rate = bits * 30 / kFrames / 1000;
  ASSERT_EQ(std::system(("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg -anafgs " + refined +
                         " 2 rate.txt -ds " + refined + " " + std::to_string(rate) + " > encode.log 2>&1 && " +
                         programs + "/Tessid out.264 dec.yuv > decode.log 2>&1")
                            .c_str()),
            0)
      << "the -ds run or its decode failed; files in " << folder;
  EXPECT_EQ(readFile(folder + "/rate.txt"), rates) << "files in " << folder;
  EXPECT_GT(secondFragments(readFile(folder + "/out.264")), 0) << "files in " << folder;
  const int size = c.layerAbove ? 2 * kWidth : kWidth;
  const std::string difference =
      firstDifference(folder + "/dec.yuv", folder + "/l" + std::to_string(top) + "-rec.yuv", size, size);
  EXPECT_TRUE(difference.empty()) << difference << "; files in " << folder;
  if (difference.empty() && !HasFailure()) {
    std::filesystem::remove_all(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(TopLayerOrBelowASpatialLayer, RefinementPointTest,
                         testing::Values(PointCase{"TopCavlc", 0, false}, PointCase{"TopCabac", 1, false},
                                         PointCase{"BelowASpatialLayerCavlc", 0, true},
                                         PointCase{"BelowASpatialLayerCabac", 1, true},
                                         PointCase{"TopInterKeyPicturesCavlc", 0, false, true},
                                         PointCase{"Layer0UnderLayer1Cabac", 1, false, false, true}),
                         [](const testing::TestParamInfo<PointCase>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(EntropyCodersAndFragments, RefinementCutTest,
                         testing::Values(0, 1, 2, 3, 4, 5, 8, 9, 11, 13, 14, 16, 19, 21, 25, 28, 33, 40),
                         [](const testing::TestParamInfo<int>& param) {
                           const auto refined = static_cast<Refined>((param.param >> 4) & 3);
                           return std::string(refined == Refined::Layer0Alone         ? "Layer0Alone"
                                              : refined == Refined::Layer0UnderLayer1 ? "Layer0UnderLayer1"
                                                                                      : "") +
                                  ((param.param & 1) != 0 ? "Cabac" : "Cavlc") +
                                  ((param.param & 2) != 0 ? "Fragments" : "") +
                                  ((param.param & 4) != 0 ? "InterKeyPictures" : "") +
                                  ((param.param & 8) != 0 ? "MotionRefinement" : "");
                         });

}  // namespace
}  // namespace h264
