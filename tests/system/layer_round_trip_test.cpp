// Two-layer streams judged end to end: Tessoc codes an H.264/AVC layer 0 and a scalable layer 1 above it, and
// Tessid's decode of the stream must equal layer 1's reconstruction byte for byte.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/round_trip.h"

namespace h264 {
namespace {

struct Row {
  const char* name;
  int baseWidth = 64;  ///< Layer 1 is twice as large when `spatial`, else the same.
  bool spatial = false;
  int frames = 1;
  int gopSize = 1;
  int interLayerPrediction = 2;
  int symbolMode = 0;
  std::string layerKeys = "";  ///< Further lines of layer 1's file.
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file);
}

int run(const std::string& line) {
  return std::system(line.c_str());
}

class LayerRoundTripTest : public testing::TestWithParam<Row> {};

TEST_P(LayerRoundTripTest, TessidMatchesTheTopLayersReconstruction) {
  const Row& row = GetParam();
  std::string folder = testing::TempDir() + "layer-round-trip-" + row.name + "-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  const int width = row.spatial ? 2 * row.baseWidth : row.baseWidth;
  ASSERT_TRUE(writeClip({.width = row.baseWidth, .height = row.baseWidth, .frames = row.frames}, folder + "/l0.yuv"));
  ASSERT_TRUE(writeClip({.width = width, .height = width, .frames = row.frames}, folder + "/l1.yuv"));
  const std::string frames = std::to_string(row.frames);
  ASSERT_TRUE(writeText(folder + "/main.cfg", "AVCMode 0\nOutputFile out.264\nFrameRate 30.0\nFramesToBeEncoded " +
                                                  frames + "\nGOPSize " + std::to_string(row.gopSize) +
                                                  "\nIntraPeriod -1\nNumLayers 2\nLayerCfg l0.cfg\n"
                                                  "LayerCfg l1.cfg\nSearchMode 4\nSearchRange 16\nBaseLayerMode 1\n"));
  const auto layer = [&](int size, const char* name, int prediction) {
    return "SourceWidth " + std::to_string(size) + "\nSourceHeight " + std::to_string(size) +
           "\nFrameRateIn 30\nFrameRateOut 30\nInputFile " + name + ".yuv\nReconFile " + name +
           "-rec.yuv\nSymbolMode " + std::to_string(row.symbolMode) + "\nFRExt 0\nQP 30\nInterLayerPred " +
           std::to_string(prediction) + (prediction > 0 ? "\nBaseLayerId 0\n" : "\n");
  };
  ASSERT_TRUE(writeText(folder + "/l0.cfg", layer(row.baseWidth, "l0", 0)));
  ASSERT_TRUE(writeText(folder + "/l1.cfg", layer(width, "l1", row.interLayerPrediction) + row.layerKeys));

  const std::string programs = PROGRAM_FOLDER;
  ASSERT_EQ(run("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg > encode.log 2>&1"), 0)
      << "Tessoc failed; see " << folder << "/encode.log";
  ASSERT_EQ(run("cd " + folder + " && " + programs + "/Tessid out.264 dec.yuv > decode.log 2>&1"), 0)
      << "Tessid failed; see " << folder << "/decode.log";
  const std::string difference = firstDifference(folder + "/dec.yuv", folder + "/l1-rec.yuv", width, width);
  EXPECT_TRUE(difference.empty()) << difference << "\nfiles in " << folder;
  if (difference.empty()) {
    std::filesystem::remove_all(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LayerRoundTripTest,
    testing::Values(
        Row{.name = "SameSizeIntra"}, Row{.name = "SpatialIntraCavlc", .spatial = true},
        Row{.name = "SpatialIntraCabac", .spatial = true, .symbolMode = 1},
        Row{.name = "InterPicturesWithoutInterLayerPrediction",
            .spatial = true,
            .frames = 5,
            .interLayerPrediction = 0},
        Row{.name = "HierarchicalBWithoutInterLayerPrediction",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 0},
        // Inter-layer prediction in key and high-pass pictures: base mode,
        // residual prediction and inter-layer intra, adaptive (2) or always (1).
        Row{.name = "SpatialInterPicturesAdaptive", .spatial = true, .frames = 5},
        Row{.name = "SameSizeHierarchicalBAdaptiveCabac", .frames = 9, .gopSize = 4, .symbolMode = 1},
        Row{.name = "SpatialHierarchicalBAlways",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1},
        Row{.name = "SameSizeInterPicturesAlwaysCabac", .frames = 5, .interLayerPrediction = 1, .symbolMode = 1},
        // A window of ratio 1.5 away from the origin: the macroblocks it covers only in part are coded without base.
        Row{.name = "CropWindowAlways",
            .spatial = true,
            .frames = 5,
            .gopSize = 2,
            .interLayerPrediction = 1,
            .layerKeys = "UseESS 1\nESSCropWidth 96\nESSCropHeight 96\nESSOriginX 8\nESSOriginY 8\n"},
        Row{.name = "CropWindowAdaptiveCabac",
            .spatial = true,
            .frames = 5,
            .gopSize = 2,
            .symbolMode = 1,
            .layerKeys = "UseESS 1\nESSCropWidth 96\nESSCropHeight 96\nESSOriginX 8\nESSOriginY 8\n"}),
    [](const testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace h264
