// Layered streams judged end to end: Tessoc codes an H.264/AVC layer 0 and scalable layers above it, and Tessid's
// decode of the stream must equal the top layer's reconstruction byte for byte.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/base_layer.h"
#include "tests/support/nal_dropper.h"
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
  int baseHeight = 0;          ///< 0: square.
  int layerWidth = 0;          ///< 0: from `spatial`.
  int layerHeight = 0;         ///< 0: from `spatial`.
  std::string mainKeys = "";   ///< Further lines of the main file.
  std::string baseKeys = "";   ///< Further lines of layer 0's file.
  std::string windows = "";    ///< Per-picture windows, written as ess.dat.
  std::string sipPocs = "";    ///< Base pictures that layer 1 does not predict from, written as sip.dat.
  double fadePerFrame = 0.0;
  /// Four layers: layer 1 twice the base, layer 2 of layer 1's size at a finer QP, layer 3 twice layer 1; each
  /// predicts from the one below.
  bool fourLayers = false;
  /// Layer 0 uses coding tools that plain H.264 lacks, so ffmpeg cannot judge it. Every other row with groups of
  /// up to 16 pictures also has ffmpeg's decode of the plain base layer compared with layer 0's reconstruction.
  bool nonStandardBase = false;
  /// Layers above layer 1, each predicting from the one below: 1 a quality level of its size (QP 4 finer), 2 a
  /// layer twice its size (QP 30).
  std::vector<int> layersAbove = {};
  std::string aboveKeys = "";  ///< Further lines of the file of every layer in `layersAbove`.
  /// Every layer's clip is interlaced: its fields are taken half a frame apart, so moving edges comb.
  bool interlaced = false;
  /// The clips' background stands still (zero motion where the object is not), for direct prediction.
  bool stillBackground = false;
  std::string sliceGroups = "";  ///< The slice-group file that layer keys name, written as sg.cfg.
  std::string regions = "";      ///< The ROI file, written as roi.cfg.
  std::string options = "";      ///< Further Tessoc options after "-pf main.cfg", such as "-ciu 1".
  /// Layer 1 writes its motion-information file (MotionInfoMode 2); a second run codes from it (MotionInfoMode 1),
  /// and its stream must equal the first and decode to the same reconstruction.
  bool rereadMotion = false;
  /// A second decode of the stream without the quality levels above this one (-1: none) must give the
  /// reconstruction of the layer of that index.
  int keepQuality = -1;
  /// A second decode of the stream without the top layer's slices must give the reconstruction of the layer below:
  /// what the top layer predicts from leaves the lower layer's own pictures as they are.
  bool withoutTopLayer = false;
  /// With "-anasip 1 0 ana.txt" among the options: the number of per-picture bit counts the analysis file holds.
  int analysisCounts = 0;
  /// The stream holds layer 0 alone (with `baseKeys`), which is then the top layer.
  bool layer0Only = false;
};

struct LayerSpec {
  int width;
  int height;
  int prediction;
  int qp;
  std::string keys;
};

std::vector<LayerSpec> layersOf(const Row& row) {
  const int baseHeight = row.baseHeight > 0 ? row.baseHeight : row.baseWidth;
  const int factor = row.spatial ? 2 : 1;
  const int width = row.layerWidth > 0 ? row.layerWidth : factor * row.baseWidth;
  const int height = row.layerHeight > 0 ? row.layerHeight : factor * baseHeight;
  std::vector<LayerSpec> layers = {{row.baseWidth, baseHeight, 0, 30, row.baseKeys},
                                   {width, height, row.interLayerPrediction, 30, row.layerKeys}};
  if (row.layer0Only) {
    layers.pop_back();
    return layers;
  }
  if (row.fourLayers) {
    layers.push_back({width, height, row.interLayerPrediction, 26, ""});
    layers.push_back({2 * width, 2 * height, row.interLayerPrediction, 30, ""});
  }
  for (const int scale : row.layersAbove) {
    const LayerSpec& below = layers.back();
    layers.push_back({scale * below.width, scale * below.height, row.interLayerPrediction,
                      scale == 1 ? below.qp - 4 : 30, row.aboveKeys});
  }
  return layers;
}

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
  const std::vector<LayerSpec> layers = layersOf(row);
  std::string layerLines;
  for (std::size_t d = 0; d < layers.size(); d++) {
    const LayerSpec& geometry = layers[d];
    const std::string name = "l" + std::to_string(d);
    ASSERT_TRUE(writeClip({.width = geometry.width,
                           .height = geometry.height,
                           .frames = row.frames,
                           .fadePerFrame = row.fadePerFrame,
                           .interlaced = row.interlaced,
                           .stillBackground = row.stillBackground},
                          folder + "/" + name + ".yuv"));
    ASSERT_TRUE(writeText(
        folder + "/" + name + ".cfg",
        "SourceWidth " + std::to_string(geometry.width) + "\nSourceHeight " + std::to_string(geometry.height) +
            "\nFrameRateIn 30\nFrameRateOut 30\nInputFile " + name + ".yuv\nReconFile " + name +
            "-rec.yuv\nSymbolMode " + std::to_string(row.symbolMode) + "\nFRExt 0\nQP " + std::to_string(geometry.qp) +
            "\nInterLayerPred " + std::to_string(geometry.prediction) +
            (geometry.prediction > 0 ? "\nBaseLayerId " + std::to_string(d - 1) + "\n" : "\n") + geometry.keys));
    layerLines += "LayerCfg " + name + ".cfg\n";
  }
  if (!row.sipPocs.empty()) {
    ASSERT_TRUE(writeText(folder + "/sip.dat", row.sipPocs));
  }
  if (!row.windows.empty()) {
    ASSERT_TRUE(writeText(folder + "/ess.dat", row.windows));
  }
  if (!row.sliceGroups.empty()) {
    ASSERT_TRUE(writeText(folder + "/sg.cfg", row.sliceGroups));
  }
  if (!row.regions.empty()) {
    ASSERT_TRUE(writeText(folder + "/roi.cfg", row.regions));
  }
  if (row.rereadMotion) {
    std::ofstream(folder + "/l1.cfg", std::ios::app) << "\nMotionInfoMode 2\nMotionInfoFile motion.dat\n";
  }
  const std::string frames = std::to_string(row.frames);
  ASSERT_TRUE(writeText(folder + "/main.cfg", "AVCMode 0\nOutputFile out.264\nFrameRate 30.0\nFramesToBeEncoded " +
                                                  frames + "\nGOPSize " + std::to_string(row.gopSize) +
                                                  "\nIntraPeriod -1\nNumLayers " + std::to_string(layers.size()) +
                                                  "\n" + layerLines +
                                                  "SearchMode 4\nSearchRange 16\nBaseLayerMode 1\n" + row.mainKeys));

  const std::string programs = PROGRAM_FOLDER;
  ASSERT_EQ(run("cd " + folder + " && " + programs + "/Tessoc -pf main.cfg " + row.options + " > encode.log 2>&1"), 0)
      << "Tessoc failed; see " << folder << "/encode.log";
  if (row.rereadMotion) {
    // The same layer coded again from the motion file: its records, read back, are the decisions.
    ASSERT_EQ(run("cd " + folder + " && mv out.264 written.264 && mv l1-rec.yuv written-rec.yuv && sed -i " +
                  "'s/^MotionInfoMode 2/MotionInfoMode 1/' l1.cfg && " + programs + "/Tessoc -pf main.cfg " +
                  row.options + " > reread.log 2>&1"),
              0)
        << "Tessoc failed to code from the motion file; see " << folder << "/reread.log";
    EXPECT_EQ(run("cmp -s " + folder + "/out.264 " + folder + "/written.264"), 0)
        << "the stream coded from the motion file differs from the one that wrote it; files in " << folder;
  }
  ASSERT_EQ(run("cd " + folder + " && " + programs + "/Tessid out.264 dec.yuv > decode.log 2>&1"), 0)
      << "Tessid failed; see " << folder << "/decode.log";
  const LayerSpec& top = layers.back();
  const std::string topRecon = folder + "/l" + std::to_string(layers.size() - 1) + "-rec.yuv";
  const std::string difference = firstDifference(folder + "/dec.yuv", topRecon, top.width, top.height);
  EXPECT_TRUE(difference.empty()) << difference << "\nfiles in " << folder;
  if (row.analysisCounts > 0) {
    std::ifstream analysis(folder + "/ana.txt");
    int counts = 0;
    for (long bits = 0; analysis >> bits; ++counts) {
    }
    EXPECT_EQ(counts, row.analysisCounts) << "per-picture counts of the SIP analysis; files in " << folder;
  }
  std::string keptDifference;
  if (row.keepQuality >= 0) {
    ASSERT_TRUE(writeWithoutQualityLevelsAbove(folder + "/out.264", folder + "/kept.264",
                                               static_cast<unsigned>(row.keepQuality)))
        << folder;
    ASSERT_EQ(run("cd " + folder + " && " + programs + "/Tessid kept.264 kept.yuv > kept.log 2>&1"), 0)
        << "Tessid failed on the stream without its upper quality levels; see " << folder << "/kept.log";
    const LayerSpec& kept = layers[static_cast<size_t>(row.keepQuality)];
    keptDifference = firstDifference(folder + "/kept.yuv", folder + "/l" + std::to_string(row.keepQuality) + "-rec.yuv",
                                     kept.width, kept.height);
    EXPECT_TRUE(keptDifference.empty()) << "without the quality levels above " << row.keepQuality << ": "
                                        << keptDifference << "\nfiles in " << folder;
  }
  std::string belowDifference;
  if (row.withoutTopLayer) {
    std::set<int> pictures;
    for (int picture = 0; picture < 2 * row.frames; ++picture) {
      pictures.insert(picture);
    }
    const int topIndex = static_cast<int>(layers.size()) - 1;
    ASSERT_TRUE(dropPictures(folder + "/out.264", folder + "/below.264", topIndex, pictures)) << folder;
    ASSERT_EQ(run("cd " + folder + " && " + programs + "/Tessid below.264 below.yuv > below.log 2>&1"), 0)
        << "Tessid failed on the stream without its top layer; see " << folder << "/below.log";
    const LayerSpec& below = layers[static_cast<size_t>(topIndex - 1)];
    belowDifference = firstDifference(folder + "/below.yuv", folder + "/l" + std::to_string(topIndex - 1) + "-rec.yuv",
                                      below.width, below.height);
    EXPECT_TRUE(belowDifference.empty()) << "without the top layer: " << belowDifference << "\nfiles in " << folder;
  }
  std::string baseDifference;
  if (row.gopSize <= 16 && !row.nonStandardBase) {
    ASSERT_TRUE(writeBaseLayer(folder + "/out.264", folder + "/base.264")) << folder;
    baseDifference =
        ffmpegDifference(folder, "base.264", folder + "/l0-rec.yuv", layers.front().width, layers.front().height);
    EXPECT_TRUE(baseDifference.empty()) << "ffmpeg's decode of the base layer against layer 0's reconstruction: "
                                        << baseDifference << "\nfiles in " << folder;
  }
  if (difference.empty() && baseDifference.empty() && keptDifference.empty() && belowDifference.empty()) {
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
            .layerKeys = "UseESS 1\nESSCropWidth 96\nESSCropHeight 96\nESSOriginX 8\nESSOriginY 8\n"},
        // A later IDR picture in layer 1: the high-pass pictures coded after it see only forward references, so
        // both full default lists are equal and list 1 swaps its first two entries before it is cut to one.
        Row{.name = "IdrPeriodHierarchicalBCabac",
            .frames = 17,
            .gopSize = 4,
            .interLayerPrediction = 0,
            .symbolMode = 1,
            .layerKeys = "IDRPeriod 8\n"},
        Row{.name = "IdrPeriodSpatialHierarchicalBAdaptive",
            .spatial = true,
            .frames = 17,
            .gopSize = 4,
            .layerKeys = "IDRPeriod 8\n"},
        // The group structure on 32x32 bases: every group length (the longest on one picture size), a last group
        // cut short, a lone picture.
        Row{.name = "GopSize8", .baseWidth = 32, .spatial = true, .frames = 17, .gopSize = 8},
        Row{.name = "GopSize16Cabac", .baseWidth = 32, .frames = 17, .gopSize = 16, .symbolMode = 1},
        Row{.name = "GopSize32", .baseWidth = 32, .frames = 33, .gopSize = 32},
        Row{.name = "GopSize64", .baseWidth = 32, .frames = 65, .gopSize = 64},
        Row{.name = "IncompleteLastGroup", .baseWidth = 32, .spatial = true, .frames = 7, .gopSize = 4},
        Row{.name = "OneFrameOfAGroup", .baseWidth = 32, .spatial = true, .frames = 1, .gopSize = 4},
        Row{.name = "LowDelay",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .mainKeys = "MaxDelay 0\n"},
        Row{.name = "SeveralReferences",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .mainKeys = "NumberReferenceFrames 3\nMaxRefIdxActiveBL0 2\nMaxRefIdxActiveBL1 2\nMaxRefIdxActiveP 3\n"},
        Row{.name = "IntraPeriod",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .mainKeys = "IntraPeriod 4\n"},
        // Geometry: ratio 1.5 without a window, one direction scaled, windows that change from picture to picture.
        Row{.name = "Ratio1Point5", .baseWidth = 32, .frames = 5, .gopSize = 2, .layerWidth = 48, .layerHeight = 48},
        Row{.name = "WidthOnlyScaled", .baseWidth = 32, .frames = 5, .gopSize = 2, .layerWidth = 64, .layerHeight = 32},
        Row{.name = "HeightOnlyScaledAlwaysCabac",
            .baseWidth = 32,
            .frames = 5,
            .gopSize = 2,
            .interLayerPrediction = 1,
            .symbolMode = 1,
            .baseHeight = 64,
            .layerWidth = 64,
            .layerHeight = 64},
        Row{.name = "PerPictureWindowsAlways",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "UseESS 2\nESSPicParamFile ess.dat\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n"},
        Row{.name = "PerPictureWindowsAdaptiveCabac",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "UseESS 2\nESSPicParamFile ess.dat\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n"},
        // Coarse grain: a quality layer of the base's size at a finer QP; and four layers mixing both kinds.
        Row{.name = "CoarseGrain", .baseWidth = 32, .frames = 9, .gopSize = 4, .layerKeys = "QP 24\n"},
        Row{.name = "FourLayers", .baseWidth = 32, .spatial = true, .frames = 5, .gopSize = 2, .fourLayers = true},
        // Layers below the top at lower rates: the base takes every second picture, layer 1 outputs half of its own.
        // A later IDR in both layers: both reset the POC in the same access unit.
        Row{.name = "IdrPeriodInBothLayers",
            .baseWidth = 32,
            .spatial = true,
            .frames = 17,
            .gopSize = 4,
            .layerKeys = "IDRPeriod 8\n",
            .baseKeys = "IDRPeriod 8\n"},
        Row{.name = "LowerRates",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "FrameRateOut 15\n",
            .baseKeys = "FrameRateIn 15\nFrameRateOut 7.5\n"},
        // Explicit weights on a fade: the layer takes the base's tables (base_pred_weight_table_flag) or sends its own.
        Row{.name = "WeightsOnFade",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .mainKeys = "WeightedPrediction 1\nWeightedBiprediction 1\n",
            .fadePerFrame = 0.04},
        Row{.name = "WeightsOnFadeAlwaysCabac",
            .baseWidth = 32,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .symbolMode = 1,
            .mainKeys = "WeightedPrediction 1\nWeightedBiprediction 1\n",
            .fadePerFrame = 0.04},
        // The reduced-complexity and 4-tap tools, and the optional SEI messages.
        Row{.name = "ReducedComplexity",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .mainKeys = "RCDOBlockSizes 1\nRCDOMotionCompensationY 1\nRCDOMotionCompensationC 1\nRCDODeblocking 1\n",
            .nonStandardBase = true},
        Row{.name = "FourTapLumaCabac",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .mainKeys = "4TapMotionCompensationY 1\n",
            .nonStandardBase = true},
        Row{.name = "OptionalSei",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .mainKeys = "NonRequiredEnable 1\nNestingSEI 1\nSceneInfo 1\nTLNestingFlag 1\nTLPicIdxEnable 1\n"},
        // A layer that does not predict from layer 0: the non-required-layer message lists layer 0's pictures,
        // which the decoding of the layer above may leave aside.
        Row{.name = "NonRequiredLayerSeiWithoutInterLayerPrediction",
            .baseWidth = 32,
            .spatial = true,
            .frames = 5,
            .gopSize = 4,
            .interLayerPrediction = 0,
            .mainKeys = "NonRequiredEnable 1\n"},
        // A later IDR picture in layer 0 only: layer 1 codes an IDR picture in that access unit too, so both restart
        // the POC there; the second restarts it once the running count has passed half the lsb range.
        Row{.name = "IdrPeriodInLayerZeroOnly",
            .baseWidth = 32,
            .spatial = true,
            .frames = 17,
            .gopSize = 4,
            .baseKeys = "IDRPeriod 8\n"},
        Row{.name = "IdrPeriodInLayerZeroOnlyAfterLsbWrapCabac",
            .baseWidth = 32,
            .frames = 49,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .symbolMode = 1,
            .baseKeys = "IDRPeriod 40\n"},
        // Quality levels (MGS): same-size layers of one dependency layer, the H.264/AVC layer 0 the lowest level.
        // Key pictures predict from the base representations of the lowest level; MGSControl 1 and 2 let the lower
        // level search (and predict) over the reconstructions of the level above.
        Row{.name = "MgsControl0",
            .baseWidth = 32,
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "QP 24\n",
            .mainKeys = "CgsSnrRefinement 1\n"},
        Row{.name = "MgsControl1KeyPicturesCabac",
            .baseWidth = 32,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "QP 24\n",
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 1\nEncodeKeyPictures 1\n"},
        Row{.name = "MgsControl2KeyPictures",
            .baseWidth = 32,
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "QP 24\n",
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 1\n"},
        Row{.name = "MgsKeyPicturesWithoutMotionReferenceCabac",
            .baseWidth = 32,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "QP 24\n",
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 1\nMGSKeyPicMotRef 0\n"},
        // Three levels and several references: the middle level is replaced by the top one in the layer's buffer.
        Row{.name = "MgsThreeLevelsSeveralReferencesCabac",
            .baseWidth = 32,
            .frames = 17,
            .gopSize = 4,
            .symbolMode = 1,
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 1\nNumberReferenceFrames 3\n"
                        "MaxRefIdxActiveP 2\n",
            .baseKeys = "QP 34\n",
            .layersAbove = {1},
            .keepQuality = 1},
        Row{.name = "MgsOverSpatialLayer",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 1\nEncodeKeyPictures 1\n",
            .layersAbove = {1}},
        Row{.name = "MgsOverSpatialLayerAlwaysCabac",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .symbolMode = 1,
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 2\n",
            .layersAbove = {1}},
        Row{.name = "SpatialLayerOverMgs",
            .baseWidth = 32,
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "QP 24\n",
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 1\n",
            .layersAbove = {2}},
        // A quality level over a 1.5x layer: the level takes its level 0's motion whole, with no inter-layer intra
        // regions left from the resampling of level 0's own base.
        Row{.name = "MgsOverFractionalSpatialLayer",
            .baseWidth = 32,
            .frames = 3,
            .gopSize = 2,
            .layerWidth = 48,
            .layerHeight = 48,
            .mainKeys = "CgsSnrRefinement 1\n",
            .layersAbove = {1}},
        // Key field pairs of a quality level: the second field predicts from the level's own first field.
        Row{.name = "MgsFieldPairKeyPictures",
            .baseWidth = 32,
            .frames = 3,
            .layerKeys = "QP 26\nPaff 1\n",
            .baseHeight = 64,
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 2\n",
            .baseKeys = "Paff 1\n",
            .interlaced = true},
        // Loss-aware decisions: the expected channel distortion steers the modes; the stream stays exact.
        Row{.name = "LossAwareSpatialHierarchicalB",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "PLR 5\n",
            .mainKeys = "LARDO 1\n",
            .baseKeys = "PLR 10\n"},
        Row{.name = "LossAwareSameSizeCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "PLR 20\n",
            .mainKeys = "LARDO 1\n",
            .baseKeys = "PLR 0\n"},
        // Selective inter-layer prediction: layer 1 names base pictures it does not predict from.
        Row{.name = "SelectiveInterLayerPrediction",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "EncSIPFile sip.dat\n",
            .sipPocs = "2 6 4\n"},
        // MBAFF frames in a layer: each pair is coded as two frame or two field macroblocks. Over a progressive
        // base the base data is turned into field form for the field pairs; over an MBAFF base the frame pairs
        // take it in frame form.
        Row{.name = "MbaffLayerWithoutInterLayerPrediction",
            .frames = 5,
            .interLayerPrediction = 0,
            .layerKeys = "MbAff 1\n",
            .interlaced = true},
        Row{.name = "MbaffLayerHierarchicalBAdaptiveCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "MbAff 1\n",
            .interlaced = true},
        Row{.name = "MbaffLayerOverSpatialBaseAlways",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "MbAff 1\n",
            .interlaced = true},
        Row{.name = "ProgressiveSpatialLayerOverMbaffBase",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .baseKeys = "MbAff 1\n",
            .interlaced = true},
        Row{.name = "MbaffOverMbaffSameSizeCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "MbAff 1\n",
            .baseKeys = "MbAff 1\n",
            .interlaced = true},
        Row{.name = "MbaffOverMbaffSpatialPictures",
            .spatial = true,
            .frames = 5,
            .layerKeys = "MbAff 1\n",
            .baseKeys = "MbAff 1\n",
            .interlaced = true},
        // Inter-layer intra over the P pictures of an MBAFF base, whose inter macroblocks only Tessoc reconstructs:
        // field pairs mix an inter and an intra macroblock row by row.
        Row{.name = "SameSizeLayerAlwaysOverMbaffBasePictures",
            .frames = 5,
            .interLayerPrediction = 1,
            .baseKeys = "MbAff 1\n",
            .interlaced = true},
        Row{.name = "ConstrainedIntraUpsamplingOverMbaffBase",
            .spatial = true,
            .frames = 5,
            .interLayerPrediction = 1,
            .layerKeys = "MbAff 1\n",
            .baseKeys = "MbAff 1\n",
            .interlaced = true,
            .options = "-ciu 1"},
        // Field pictures over MBAFF frames: a field macroblock of the base may name the other parity's field, which
        // the layer's shorter field list does not hold, so base mode is not offered there.
        Row{.name = "FieldPairLayerOverMbaffBaseAdaptiveCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "Paff 1\n",
            .baseKeys = "MbAff 1\n",
            .interlaced = true},
        // Implicit weights in MBAFF layers: field macroblocks weigh by the field POCs, the same on both sides.
        Row{.name = "MbaffOverMbaffImplicitWeightsOnFade",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "MbAff 1\n",
            .mainKeys = "WeightedBiprediction 2\n",
            .baseKeys = "MbAff 1\n",
            .fadePerFrame = 0.04,
            .interlaced = true},
        // A window that starts on an odd macroblock row: an MBAFF layer takes only whole pairs inside it.
        Row{.name = "MbaffLayerInCropWindowAlways",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "MbAff 1\nUseESS 1\nESSCropWidth 96\nESSCropHeight 80\nESSOriginX 8\nESSOriginY 16\n",
            .interlaced = true},
        // Slice groups of every map type in both layers (ffmpeg has no slice groups: the base is not judged by it).
        Row{.name = "SliceGroupsInterleavedOverDispersed",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumSlicGrpMns1 2\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\n",
            .baseKeys = "NumSlicGrpMns1 3\nSlcGrpMapType 1\n",
            .nonStandardBase = true,
            .sliceGroups = "2\n0\n4\n"},
        Row{.name = "SliceGroupsBoxesOverBoxOutSpatialCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumSlicGrpMns1 2\nSlcGrpMapType 2\nSlcGrpCfgFileNm sg.cfg\n",
            .baseKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 3\nSlcGrpChgRtMus1 5\n",
            .nonStandardBase = true,
            .sliceGroups = "9\n42\n0\n17\n"},
        Row{.name = "SliceGroupsRasterOverWipeAlways",
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 4\nSlcGrpChgDrFlag 1\nSlcGrpChgRtMus1 6\n",
            .baseKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 5\nSlcGrpChgRtMus1 6\n",
            .nonStandardBase = true},
        // Group 1 of layer 1 holds no macroblock: it gets no slice, and group 2 after it still does.
        Row{.name = "SliceGroupsExplicitWithAnEmptyGroup",
            .frames = 5,
            .gopSize = 2,
            .symbolMode = 1,
            .layerKeys = "NumSlicGrpMns1 2\nSlcGrpMapType 6\nSlcGrpCfgFileNm sg.cfg\n",
            .sliceGroups = "0\n2\n2\n0\n2\n0\n0\n2\n2\n2\n0\n0\n0\n0\n2\n2\n"},
        // Interactive-ROI slices: the interleaved groups form two columns, cut into slices of rows; the ROI SEI
        // messages name region 3, slice group 0 and layer 1.
        Row{.name = "IroiSlicesWithRoiMessages",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\nSliceMode 4\nSliceArgument 1\n"
                         "NumROI 1\nROICfgFileNm roi.cfg\n",
            .baseKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\nSliceMode 4\nSliceArgument 3\n"
                        "NumROI 1\nROICfgFileNm roi.cfg\n",
            .nonStandardBase = true,
            .sliceGroups = "1\n1\n",
            .regions = "3\n0\n1\n"},
        Row{.name = "IroiSlicesSpatialCabac",
            .spatial = true,
            .frames = 5,
            .gopSize = 2,
            .symbolMode = 1,
            .layerKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\nSliceMode 4\nSliceArgument 3\n",
            .sliceGroups = "3\n3\n"},
        // Constrained intra up-sampling: every base slice up-samples on its own; the base has three slice groups.
        Row{.name = "ConstrainedIntraUpsampling",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 1\n",
            .baseKeys = "NumSlicGrpMns1 2\nSlcGrpMapType 1\n",
            .nonStandardBase = true,
            .options = "-ciu 1"},
        Row{.name = "ConstrainedIntraUpsamplingAdaptiveCabac",
            .spatial = true,
            .frames = 5,
            .symbolMode = 1,
            .baseKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\n",
            .nonStandardBase = true,
            .sliceGroups = "2\n1\n",
            .options = "-ciu 1"},
        // Redundant pictures in both layers: decoders drop them, so the reconstruction is the primary one's.
        // Redundant pictures are no tool of the base's profile, and ffmpeg mis-decodes them: it does not judge.
        Row{.name = "RedundantSlices",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "UseRedundantSlc 1\n",
            .baseKeys = "UseRedundantSlc 1\n",
            .nonStandardBase = true},
        Row{.name = "RedundantSlicesSpatialCabacWithSliceGroups",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "UseRedundantSlc 1\nNumSlicGrpMns1 1\nSlcGrpMapType 1\n",
            .baseKeys = "UseRedundantSlc 1\n",
            .nonStandardBase = true},
        Row{.name = "RedundantSlicesInTheLayerOnly", .frames = 9, .gopSize = 4, .layerKeys = "UseRedundantSlc 1\n"},
        Row{.name = "MotionFileReread", .frames = 9, .gopSize = 4, .rereadMotion = true},
        Row{.name = "MotionFileRereadSpatialCabacWithSliceGroups",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumSlicGrpMns1 2\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\n",
            .sliceGroups = "5\n0\n10\n",
            .rereadMotion = true},
        // Field pairs in a layer (Paff 1: every picture two fields; Paff 2: a choice per picture). Over a frame
        // base only the top field has a base picture in its access unit; a frame over a field pair takes the
        // field of its own access unit; the list-1 swap and fenced lists of a later IDR hold for field lists too.
        Row{.name = "FieldPairLayerOverFrameBaseAdaptiveCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "Paff 1\n",
            .interlaced = true},
        Row{.name = "FieldPairLayerOverSpatialBaseAlways",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 1\n",
            .interlaced = true},
        Row{.name = "FieldPairsOverFieldPairs",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "Paff 1\n",
            .baseKeys = "Paff 1\n",
            .interlaced = true},
        Row{.name = "FieldPairsOverSpatialFieldPairsCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "Paff 1\n",
            .baseKeys = "Paff 1\n",
            .interlaced = true},
        Row{.name = "ProgressiveLayerOverFieldPairBase",
            .frames = 9,
            .gopSize = 4,
            .baseKeys = "Paff 1\n",
            .interlaced = true},
        // A cut-short group of a fade: its P frames over B field pairs take intra base blocks from the first field,
        // whose unfiltered samples must outlast the coding of the second.
        Row{.name = "ProgressiveLayerOverFieldPairBaseShortGroupCabac",
            .baseWidth = 48,
            .frames = 16,
            .gopSize = 8,
            .interLayerPrediction = 1,
            .symbolMode = 1,
            .layerKeys = "QP 33\nFRExt 1\n",
            .baseHeight = 64,
            .baseKeys = "Paff 1\nQP 37\nFRExt 2\n",
            .fadePerFrame = 0.06,
            .interlaced = true},
        Row{.name = "FramesOrFieldPairsInBothLayersAlways",
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 2\n",
            .baseKeys = "Paff 2\n",
            .interlaced = true},
        Row{.name = "FieldPairLayerWithIdrPeriodCabac",
            .frames = 17,
            .gopSize = 4,
            .interLayerPrediction = 0,
            .symbolMode = 1,
            .layerKeys = "Paff 1\nIDRPeriod 8\n",
            .interlaced = true},
        // A scalable layer between two others whose structure differs picture by picture: the second field of a
        // field pair is found by its own POC (the pair's frame has its first field's), and a frame over a field
        // pair takes its first field.
        Row{.name = "FieldPairsOverFramesOrFieldPairsOverFramesInGroupsOfEightCabac",
            .frames = 9,
            .gopSize = 8,
            .symbolMode = 1,
            .layerKeys = "Paff 2\n",
            .layersAbove = {2},
            .aboveKeys = "Paff 1\n",
            .interlaced = true},
        Row{.name = "FramesOrFieldPairsOverFieldPairsOverFramesOrFieldPairsIntraAlways",
            .frames = 3,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 1\n",
            .mainKeys = "IntraPeriod 1\n",
            .baseKeys = "Paff 2\n",
            .layersAbove = {1},
            .aboveKeys = "Paff 2\n",
            .interlaced = true},
        Row{.name = "FramesAndMbaffOverFieldPairsOverFieldPairs",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "Paff 1\n",
            .baseKeys = "Paff 1\n",
            .layersAbove = {1, 2},
            .aboveKeys = "Paff 2\nMbAff 1\n",
            .interlaced = true},
        Row{.name = "FieldPairsOverQualityLevelOfFieldPairsWithRedundantBase",
            .frames = 3,
            .gopSize = 2,
            .layerKeys = "Paff 1\n",
            .mainKeys = "CgsSnrRefinement 1\n",
            .baseKeys = "Paff 1\nUseRedundantSlc 1\n",
            .nonStandardBase = true,
            .layersAbove = {2},
            .aboveKeys = "Paff 1\n",
            .interlaced = true},
        // Quality levels of a scalable layer coded in fields share one picture buffer: the fields of the levels
        // interleave, each second field pairs with its own level's first field, and Paff 2 levels take one choice.
        Row{.name = "FieldPairQualityLevelsOfASpatialLayerKeyPicturesCabac",
            .spatial = true,
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "Paff 1\n",
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 2\nMGSKeyPicMotRef 1\n",
            .layersAbove = {1},
            .aboveKeys = "Paff 1\n",
            .interlaced = true},
        Row{.name = "FramesOrFieldPairsQualityLevelsOfASpatialLayer",
            .spatial = true,
            .frames = 5,
            .gopSize = 1,
            .layerKeys = "Paff 2\n",
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 2\nMGSKeyPicMotRef 1\n",
            .layersAbove = {1},
            .aboveKeys = "Paff 2\n",
            .interlaced = true},
        Row{.name = "MbaffQualityLevelOfAnAdaptiveSpatialLayer",
            .baseWidth = 32,
            .spatial = true,
            .frames = 3,
            .layerKeys = "MbAff 1\n",
            .mainKeys = "CgsSnrRefinement 1\n",
            .layersAbove = {1},
            .aboveKeys = "MbAff 1\n",
            .interlaced = true},
        // Slice groups and interactive-ROI slices in quality levels (MGS).
        Row{.name = "SliceGroupsInQualityLevels",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "QP 24\nNumSlicGrpMns1 2\nSlcGrpMapType 1\n",
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 2\nEncodeKeyPictures 1\n",
            .baseKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 4\nSlcGrpChgRtMus1 5\n",
            .nonStandardBase = true},
        Row{.name = "IroiSlicesInQualityLevelsCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys =
                "QP 24\nNumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\nSliceMode 4\nSliceArgument 2\n",
            .mainKeys = "CgsSnrRefinement 1\nMGSControl 1\nEncodeKeyPictures 1\n",
            .sliceGroups = "1\n1\n"},
        // Slice groups of interlaced layers: several slices per field picture, and groups of macroblock pairs.
        Row{.name = "SliceGroupsInFieldPairsOfBothLayers",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "Paff 1\nNumSlicGrpMns1 2\nSlcGrpMapType 6\nSlcGrpCfgFileNm sg.cfg\n",
            .baseKeys = "Paff 1\nNumSlicGrpMns1 1\nSlcGrpMapType 4\nSlcGrpChgRtMus1 4\n",
            .nonStandardBase = true,
            .interlaced = true,
            .sliceGroups = "0\n1\n2\n1\n2\n2\n0\n1\n"},
        Row{.name = "SliceGroupsInMbaffFramesOfBothLayersCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "MbAff 1\nNumSlicGrpMns1 2\nSlcGrpMapType 1\n",
            .baseKeys = "MbAff 1\nNumSlicGrpMns1 1\nSlcGrpMapType 5\nSlcGrpChgRtMus1 2\n",
            .nonStandardBase = true,
            .interlaced = true},
        Row{.name = "FieldPairsClosedLoopSpatialCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "Paff 1\nClosedLoop 2\n",
            .baseKeys = "Paff 1\nClosedLoop 2\n",
            .interlaced = true},
        // The motion file of interlaced pictures: a field pair is the top field's records, then the bottom field's;
        // an MBAFF pair its two records and its field flag. Paff 2 mixes both kinds of frame.
        Row{.name = "MotionFileRereadFieldPairsAndMbaffFrames",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "Paff 2\nMbAff 1\n",
            .interlaced = true,
            .rereadMotion = true},
        Row{.name = "MotionFileRereadMbaffCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "MbAff 1\n",
            .interlaced = true,
            .rereadMotion = true},
        // An MBAFF layer over field pairs: its frame and field macroblocks take the base field of their own access
        // unit; a field-pair layer in a window of ratio 1.5 takes whole pairs of rows of macroblocks.
        Row{.name = "MbaffLayerOverSpatialFieldPairBaseCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "MbAff 1\n",
            .baseKeys = "Paff 1\n",
            .interlaced = true},
        Row{.name = "FieldPairLayerInCropWindowAlways",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 1\nUseESS 1\nESSCropWidth 48\nESSCropHeight 48\nESSOriginX 8\nESSOriginY 8\n",
            .interlaced = true},
        // Field pairs over MBAFF frames: the base's field macroblocks name up to twice the layer's references.
        Row{.name = "FieldPairLayerOverMbaffBaseAlways",
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 1\n",
            .baseKeys = "MbAff 1\n",
            .interlaced = true},
        // Two slice groups in the field pictures of a base of 2x2 macroblocks: every field slice holds one macroblock.
        Row{.name = "SliceGroupsInFieldPairsOfASmallBase",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "Paff 1\n",
            .baseKeys = "Paff 1\nNumSlicGrpMns1 1\nSlcGrpMapType 1\n",
            .nonStandardBase = true,
            .interlaced = true},
        // Progressive refinement of layer 1: whole and fractional refinement layers decode to the refined
        // reconstruction; key pictures are intra, so no adaptive reference is needed.
        Row{.name = "FgsOneLayerIntraCabac",
            .interLayerPrediction = 0,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 1\n"},
        Row{.name = "FgsThreeLayersIntraCavlc", .interLayerPrediction = 0, .layerKeys = "NumFGSLayers 3\n"},
        Row{.name = "FgsFractionalLayersTransform8x8GroupsCabac",
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 1.5\nFRExt 1\nFGSGroupingSize 4\n"},
        Row{.name = "FgsHierarchicalBInterLayerCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\n",
            .mainKeys = "IntraPeriod 4\n"},
        Row{.name = "FgsHierarchicalBVectorsAlwaysCavlc",
            .frames = 5,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "NumFGSLayers 1\nFGSVectorMode 1\nFGSVector0 3\nFGSVector1 5\nFGSVector2 8\n",
            .mainKeys = "IntraPeriod 4\n"},
        // Macroblocks whose quality below coded no residual are refined at the QP and transform that cost least,
        // both then written in the refinement slice.
        Row{.name = "FgsQpSearchTransform8x8HierarchicalBCavlc",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 2\nFRExt 1\nMaxDeltaQP 3\n",
            .mainKeys = "IntraPeriod 4\n"},
        // Progressive refinement of layer 0. Alone, its refinement slices name parameter sets of their own, whose
        // SPS carries grouping sizes, vectors and cycle-aligned fragments; below a layer, its plain SPS carries none
        // (grouping size 1). Inter key pictures refine against their adaptive reference. The plain base predicts
        // from refined pictures, which ffmpeg cannot know.
        Row{.name = "FgsLayer0AloneOneLayerHierarchicalBCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 1\n",
            .nonStandardBase = true,
            .layer0Only = true},
        Row{.name = "FgsLayer0AloneTwoLayersTransform8x8Cavlc",
            .frames = 9,
            .gopSize = 4,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 2\nFRExt 1\n",
            .nonStandardBase = true,
            .layer0Only = true},
        Row{.name = "FgsLayer0AloneThreeLayersScalingListsGroupsCabac",
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 3\nFRExt 2\nFGSGroupingSize 4\n",
            .nonStandardBase = true,
            .layer0Only = true},
        // A refined picture that reaches the quality point, coded before a later IDR picture, stays out of the
        // lists of the high-pass pictures that follow the IDR picture (the fade shows a wrong reference).
        Row{.name = "FgsLayer0AloneThreeLayersBeforeLaterIdrCavlc",
            .frames = 6,
            .gopSize = 4,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 3\nIDRPeriod 4\n",
            .fadePerFrame = 0.04,
            .nonStandardBase = true,
            .layer0Only = true},
        Row{.name = "FgsLayer0AloneVectorsFragmentsCavlc",
            .frames = 5,
            .gopSize = 4,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 2\nFGSVectorMode 1\nFGSVector0 4\nFGSVector1 12\n",
            .nonStandardBase = true,
            .options = "-pd 1",
            .layer0Only = true},
        Row{.name = "FgsLayer0AloneInterKeyPicturesAdaptiveReferenceCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .baseKeys = "NumFGSLayers 2\nWeightZeroBlock 24\nWeightZeroCoeff 24\n",
            .nonStandardBase = true,
            .layer0Only = true},
        Row{.name = "FgsLayer0UnderSpatialLayerCabac",
            .spatial = true,
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 2\nFGSGroupingSize 4\n",
            .nonStandardBase = true},
        Row{.name = "FgsLayer0UnderQualityLayerAlwaysCavlc",
            .frames = 5,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 1\nFRExt 1\n",
            .nonStandardBase = true},
        // A layer above that predicts from a quality point of layer 0 below its top: layer 0 keeps its refined
        // pictures apart from that point's, and its B pictures find their co-located picture among them.
        Row{.name = "FgsBaseQuality1OverLayer0Cavlc",
            .spatial = true,
            .frames = 5,
            .gopSize = 4,
            .layerKeys = "BaseQuality 1\n",
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 2\n",
            .nonStandardBase = true,
            .stillBackground = true},
        Row{.name = "FgsBaseQuality0OverLayer0Cabac",
            .spatial = true,
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "BaseQuality 0\n",
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 2\n",
            .nonStandardBase = true,
            .stillBackground = true},
        // EnhRefME: P key pictures search on a blend of the previous key's base representation with its refined
        // picture, and the chosen motion is coded from the base representation, which alone the decoder holds.
        Row{.name = "FgsEnhancementReferenceSearchKeyPicturesCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nEnhRefME 0.75\n"},
        // Motion refinement of layer 0: its inter macroblocks take new motion (skipped and direct ones included),
        // and the picture is predicted again from the lists and weights of its base slices; inter key pictures add
        // the adaptive reference along the new motion; a layer above up-samples the refined motion.
        Row{.name = "FgsMotionLayer0AloneHierarchicalBCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 2\nFGSMotion 1\n",
            .nonStandardBase = true,
            .layer0Only = true},
        Row{.name = "FgsMotionLayer0AloneAllPicturesThreeLayersTransform8x8Cavlc",
            .frames = 9,
            .gopSize = 4,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 3\nFGSMotion 2\nFRExt 1\n",
            .nonStandardBase = true,
            .layer0Only = true},
        Row{.name = "FgsMotionLayer0AloneInterKeyPicturesCabac",
            .frames = 9,
            .gopSize = 2,
            .symbolMode = 1,
            .baseKeys = "NumFGSLayers 2\nFGSMotion 2\nWeightZeroBlock 24\nWeightZeroCoeff 24\n",
            .nonStandardBase = true,
            .layer0Only = true},
        Row{.name = "FgsMotionLayer0UnderSpatialLayerCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "NumFGSLayers 2\nFGSMotion 1\n",
            .nonStandardBase = true,
            .withoutTopLayer = true},
        Row{.name = "FgsMotionLayer0InterKeyPicturesUnderQualityLayerAlwaysCavlc",
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .baseKeys = "NumFGSLayers 2\nFGSMotion 2\nWeightZeroBlock 16\nWeightZeroCoeff 8\n",
            .nonStandardBase = true},
        // The refined motion handed up keeps layer 0's direct_8x8_inference_flag: a refined layer above reads a
        // direct 8x8 block as one 8x8 partition, which decides whether its refinement codes the transform size.
        Row{.name = "FgsMotionLayer0DirectBlocksUnderRefinedQualityLayerCabac",
            .baseWidth = 48,
            .frames = 3,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .symbolMode = 1,
            .layerKeys = "FRExt 2\nQP 35\nNumFGSLayers 2\n",
            .baseHeight = 16,
            .mainKeys = "IntraPeriod 8\n",
            .baseKeys = "FRExt 1\nQP 37\nNumFGSLayers 2\nFGSMotion 2\n",
            .nonStandardBase = true},
        // A spatial layer predicting from every refinement layer of the layer below, or from a quality point between
        // (BaseQuality): the layer below is decoded only up to that point, records and residual fields included;
        // and an -anafgs run, which codes the whole layers it analyses.
        Row{.name = "FgsLayerUnderSpatialLayerCabac",
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 1\n",
            .mainKeys = "IntraPeriod 4\n",
            .layersAbove = {2}},
        Row{.name = "FgsBaseQuality0UnderSpatialLayerCavlc",
            .frames = 5,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 2\n",
            .mainKeys = "IntraPeriod 4\n",
            .layersAbove = {2},
            .aboveKeys = "BaseQuality 0\n",
            .withoutTopLayer = true},
        Row{.name = "FgsBaseQuality1UnderSpatialLayerCabac",
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 3\n",
            .mainKeys = "IntraPeriod 4\n",
            .layersAbove = {2},
            .aboveKeys = "BaseQuality 1\n",
            .withoutTopLayer = true},
        Row{.name = "FgsBaseQuality2UnderSpatialLayerAlwaysCavlc",
            .frames = 5,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "NumFGSLayers 3\n",
            .mainKeys = "IntraPeriod 4\n",
            .layersAbove = {2},
            .aboveKeys = "BaseQuality 2\n"},
        Row{.name = "FgsBaseQuality1OfFractionalLayersCabac",
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 1.5\n",
            .mainKeys = "IntraPeriod 4\n",
            .layersAbove = {2},
            .aboveKeys = "BaseQuality 1\n"},
        // Motion refinement (FGSMotion): the inter macroblocks of a refinement layer take new motion, and the picture
        // predicts from it; a budget that stops a layer early leaves the macroblocks it did not reach as they were;
        // the layer above up-samples the motion of the quality point it predicts from.
        Row{.name = "FgsMotionHierarchicalBCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nFGSMotion 1\n",
            .mainKeys = "IntraPeriod 4\n"},
        Row{.name = "FgsMotionAllPicturesThreeLayersTransform8x8Cavlc",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 3\nFGSMotion 2\nFRExt 1\n",
            .mainKeys = "IntraPeriod 4\n"},
        Row{.name = "FgsMotionHighPassBetweenInterKeyPicturesCavlc",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 2\nFGSMotion 1\nWeightZeroBlock 24\nWeightZeroCoeff 24\n"},
        Row{.name = "FgsMotionFractionalLayersCabac",
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 1.3\nFGSMotion 1\n",
            .mainKeys = "IntraPeriod 4\n"},
        Row{.name = "FgsMotionUnderSpatialLayerTransform8x8Cabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nFGSMotion 1\nFRExt 1\n",
            .mainKeys = "IntraPeriod 4\n",
            .layersAbove = {2}},
        Row{.name = "FgsMotionBaseQuality1UnderSpatialLayerCavlc",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 3\nFGSMotion 1\n",
            .mainKeys = "IntraPeriod 4\n",
            .layersAbove = {2},
            .aboveKeys = "BaseQuality 1\n"},
        Row{.name = "FgsBaseQuality1UnderFieldPairLayerCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\n",
            .mainKeys = "IntraPeriod 8\n",
            .layersAbove = {2},
            .aboveKeys = "BaseQuality 1\nPaff 1\n",
            .interlaced = true},
        Row{.name = "FgsOverFieldPairBaseCavlc",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 2\n",
            .mainKeys = "IntraPeriod 4\n",
            .baseKeys = "Paff 1\n",
            .interlaced = true},
        // Refinement slices follow the base's slice groups, one per non-empty group, and its interactive-ROI slices.
        Row{.name = "FgsSliceGroupsDispersedCabac",
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nNumSlicGrpMns1 2\nSlcGrpMapType 1\n",
            .mainKeys = "IntraPeriod 4\n"},
        Row{.name = "FgsSliceGroupBoxInCycleAlignedFragmentsCavlc",
            .frames = 5,
            .gopSize = 4,
            .layerKeys =
                "NumFGSLayers 2\nFGSGroupingSize 4\nNumSlicGrpMns1 1\nSlcGrpMapType 2\nSlcGrpCfgFileNm sg.cfg\n",
            .mainKeys = "IntraPeriod 4\n",
            .sliceGroups = "5\n10\n",
            .options = "-pd 1"},
        Row{.name = "FgsSliceGroupsExplicitWithAnEmptyGroupCavlc",
            .frames = 5,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 1.5\nNumSlicGrpMns1 2\nSlcGrpMapType 6\nSlcGrpCfgFileNm sg.cfg\n",
            .mainKeys = "IntraPeriod 4\n",
            .sliceGroups = "0\n2\n2\n0\n2\n0\n0\n2\n2\n2\n0\n0\n0\n0\n2\n2\n"},
        // Refined motion is chosen for the whole picture before the first slice: a macroblock of a later group whose
        // new motion drops the base residual still codes its residual_prediction_flag against that residual.
        Row{.name = "FgsMotionInSliceGroupBoxSpatialCabac",
            .spatial = true,
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nFGSMotion 1\nNumSlicGrpMns1 1\nSlcGrpMapType 2\nSlcGrpCfgFileNm sg.cfg\n",
            .mainKeys = "IntraPeriod 4\n",
            .sliceGroups = "0\n9\n"},
        Row{.name = "FgsSliceGroupsRasterUnderSpatialLayerCabac",
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nNumSlicGrpMns1 1\nSlcGrpMapType 4\nSlcGrpChgRtMus1 5\n",
            .mainKeys = "IntraPeriod 4\n",
            .layersAbove = {2},
            .aboveKeys = "BaseQuality 1\n"},
        Row{.name = "FgsIroiSlicesCavlc",
            .frames = 5,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 2\nNumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\nSliceMode 4\n"
                         "SliceArgument 1\n",
            .mainKeys = "IntraPeriod 4\n",
            .sliceGroups = "1\n1\n"},
        Row{.name = "FgsIroiSlicesSpatialCabac",
            .spatial = true,
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 1.5\nNumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg\nSliceMode 4\n"
                         "SliceArgument 3\n",
            .mainKeys = "IntraPeriod 4\n",
            .sliceGroups = "3\n3\n"},
        Row{.name = "FgsRateAnalysisCavlc",
            .frames = 5,
            .gopSize = 2,
            .layerKeys = "NumFGSLayers 2\n",
            .mainKeys = "IntraPeriod 2\n",
            .options = "-anafgs 1 2 rate.txt"},
        // Inter key pictures refine against an adaptive reference: the previous key picture's refinement,
        // motion-compensated and attenuated by the weights, over its base representation; with FgsEncStructure 0
        // every layer takes the previous key picture's layer of its own number.
        Row{.name = "FgsInterKeyPicturesWholeWeightsCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nWeightZeroBlock 32\nWeightZeroCoeff 32\n"},
        Row{.name = "FgsInterKeyPicturesPartWeightsTransform8x8Cavlc",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 1\nWeightZeroBlock 20\nWeightZeroCoeff 9\nFRExt 1\n"},
        Row{.name = "FgsInterKeyPicturesLayerByLayerCabac",
            .frames = 9,
            .gopSize = 2,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 3\nWeightZeroBlock 16\nWeightZeroCoeff 24\nFgsEncStructure 0\n"},
        Row{.name = "FgsInterKeyPicturesLayerByLayerUnderSpatialLayerCavlc",
            .frames = 5,
            .gopSize = 2,
            .layerKeys = "NumFGSLayers 2\nWeightZeroBlock 31\nWeightZeroCoeff 2\nFgsEncStructure 0\n",
            .layersAbove = {2}},
        // Motion refinement of inter key pictures: a refined macroblock predicts from the base representation with
        // its new motion plus the attenuated difference along that motion; later layers start from its prediction.
        Row{.name = "FgsMotionInterKeyPicturesCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nFGSMotion 2\nWeightZeroBlock 24\nWeightZeroCoeff 24\n"},
        Row{.name = "FgsMotionInterKeyPicturesWeightsZeroThreeLayersTransform8x8Cavlc",
            .frames = 9,
            .gopSize = 2,
            .layerKeys = "NumFGSLayers 3\nFGSMotion 2\nFRExt 1\n"},
        Row{.name = "FgsMotionInterKeyPicturesOneLayerWholeWeightsCavlc",
            .frames = 5,
            .gopSize = 1,
            .layerKeys = "NumFGSLayers 1\nFGSMotion 2\nWeightZeroBlock 32\nWeightZeroCoeff 32\n"},
        Row{.name = "FgsMotionInterKeyPicturesLayerByLayerCabac",
            .frames = 9,
            .gopSize = 2,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 3\nFGSMotion 2\nWeightZeroBlock 16\nWeightZeroCoeff 24\nFgsEncStructure 0\n"},
        Row{.name = "FgsMotionInterKeyPicturesLayerByLayerCavlc",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "NumFGSLayers 2\nFGSMotion 2\nWeightZeroBlock 28\nWeightZeroCoeff 12\nFgsEncStructure 0\n"},
        Row{.name = "FgsMotionInterKeyPicturesBaseQuality1UnderSpatialLayerCabac",
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 3\nFGSMotion 2\nWeightZeroBlock 24\nWeightZeroCoeff 24\n",
            .layersAbove = {2},
            .aboveKeys = "BaseQuality 1\n"},
        // Per-picture windows of field pairs: the slice header gives a field layer's rows in pairs, so the encoder
        // predicts from the window it can name; both fields go by their frame's window, and an inherited
        // reference index finds its window at the field of the layer's own list.
        Row{.name = "PerPictureWindowsOfFieldPairsAlways",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 1\nUseESS 2\nESSPicParamFile ess.dat\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n",
            .interlaced = true},
        Row{.name = "PerPictureWindowsFieldPairsOverFieldPairsAdaptiveCabac",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "Paff 1\nUseESS 2\nESSPicParamFile ess.dat\n",
            .baseKeys = "Paff 1\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n",
            .interlaced = true},
        Row{.name = "PerPictureWindowsFramesOrFieldPairsAlways",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 2\nUseESS 2\nESSPicParamFile ess.dat\n",
            .baseKeys = "Paff 2\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n",
            .interlaced = true},
        // Per-picture windows across IDR pictures of both layers: the picture counts of the stream start again at each
        // one, while the encoder's window table runs on; both programs find the same windows.
        Row{.name = "PerPictureWindowsAcrossIdrPicturesAlways",
            .baseWidth = 32,
            .spatial = true,
            .frames = 17,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "IDRPeriod 8\nUseESS 2\nESSPicParamFile ess.dat\n",
            .baseKeys = "IDRPeriod 8\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n"
                       "2,0,40,64\n0,0,32,32\n6,22,56,40\n14,0,32,64\n"},
        // The same with field pairs in both layers: the B fields before each IDR picture see only its two fields, and
        // the second field of a reference pair also finds its own first field in the full lists, so list 1 keeps the
        // order of list 0.
        Row{.name = "PerPictureWindowsOfFieldPairsAcrossIdrPicturesCabac",
            .baseWidth = 32,
            .spatial = true,
            .frames = 17,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "Paff 1\nIDRPeriod 8\nUseESS 2\nESSPicParamFile ess.dat\n",
            .baseKeys = "Paff 1\nIDRPeriod 8\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n"
                       "2,0,40,64\n0,0,32,32\n6,22,56,40\n14,0,32,64\n",
            .interlaced = true},
        Row{.name = "PerPictureWindowsFramesOrFieldPairsAcrossIdrPicturesAlways",
            .baseWidth = 32,
            .spatial = true,
            .frames = 17,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 2\nIDRPeriod 8\nUseESS 2\nESSPicParamFile ess.dat\n",
            .baseKeys = "Paff 2\nIDRPeriod 8\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n"
                       "2,0,40,64\n0,0,32,32\n6,22,56,40\n14,0,32,64\n",
            .interlaced = true},
        // B field pictures of a layer: direct prediction finds the co-located field (H.264 8.4.1.2.1) and implicit
        // weights take field POCs by one rule in both programs; frames beside field pairs take the closer field.
        Row{.name = "FieldPairsOverSpatialFieldPairsImplicitWeightsOnFadeCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "Paff 1\n",
            .mainKeys = "WeightedBiprediction 2\n",
            .baseKeys = "Paff 1\n",
            .fadePerFrame = 0.04,
            .interlaced = true},
        Row{.name = "FramesOrFieldPairsInGroupsOfEightAlways",
            .frames = 17,
            .gopSize = 8,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 2\n",
            .baseKeys = "Paff 2\n",
            .interlaced = true},
        Row{.name = "FramesOrFieldPairsOverProgressiveImplicitWeightsCabac",
            .spatial = true,
            .frames = 17,
            .gopSize = 8,
            .symbolMode = 1,
            .layerKeys = "Paff 2\n",
            .mainKeys = "WeightedBiprediction 2\n",
            .fadePerFrame = 0.03,
            .interlaced = true},
        // The SIP analysis keeps one count per picture of a field-pair layer (its POCs run to twice the frames).
        Row{.name = "SipAnalysisOfFieldPairs",
            .frames = 9,
            .gopSize = 4,
            .layerKeys = "Paff 1\n",
            .interlaced = true,
            .options = "-anasip 1 0 ana.txt",
            .analysisCounts = 9},
        // Constrained intra up-sampling of field pictures: a field base's macroblock rows interleave with the other
        // field's, and a field layer maps its rows onto the base rows of its parity.
        Row{.name = "ConstrainedIntraUpsamplingFieldPairsOverFieldPairs",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 1\n",
            .baseKeys = "Paff 1\nNumSlicGrpMns1 1\nSlcGrpMapType 1\n",
            .nonStandardBase = true,
            .interlaced = true,
            .options = "-ciu 1"},
        Row{.name = "ConstrainedIntraUpsamplingFieldPairsOverProgressiveCabac",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .symbolMode = 1,
            .layerKeys = "Paff 1\n",
            .baseKeys = "NumSlicGrpMns1 1\nSlcGrpMapType 1\n",
            .nonStandardBase = true,
            .interlaced = true,
            .options = "-ciu 1"},
        Row{.name = "ConstrainedIntraUpsamplingMbaffOverFramesOrFieldPairs",
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "MbAff 1\n",
            .baseKeys = "Paff 2\nNumSlicGrpMns1 1\nSlcGrpMapType 1\n",
            .nonStandardBase = true,
            .interlaced = true,
            .options = "-ciu 1"},
        // Cycle-aligned fragments (-pd): each cycle of a refinement slice in a NAL unit of its own, joined again.
        Row{.name = "FgsCycleAlignedFragmentsCabac",
            .frames = 5,
            .gopSize = 4,
            .symbolMode = 1,
            .layerKeys = "NumFGSLayers 2\nFGSGroupingSize 4\n",
            .mainKeys = "IntraPeriod 4\n",
            .options = "-pd 1"},
        // Per-picture windows where base and layer differ in structure: a bottom field without a base picture and
        // a frame's bottom field both hold a window that later field lists name.
        Row{.name = "PerPictureWindowsFieldPairsOverMbaffBaseAlways",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .layerKeys = "Paff 1\nUseESS 2\nESSPicParamFile ess.dat\n",
            .baseKeys = "MbAff 1\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n",
            .interlaced = true},
        Row{.name = "PerPictureWindowsFramesOrFieldPairsOverFieldPairsAlwaysCabac",
            .baseWidth = 32,
            .spatial = true,
            .frames = 9,
            .gopSize = 4,
            .interLayerPrediction = 1,
            .symbolMode = 1,
            .layerKeys = "Paff 2\nUseESS 2\nESSPicParamFile ess.dat\n",
            .baseKeys = "Paff 1\n",
            .windows = "24,0,40,64\n14,28,48,32\n2,0,56,56\n6,26,56,32\n0,16,64,32\n2,0,40,64\n0,0,32,32\n"
                       "6,22,56,40\n14,0,32,64\n",
            .interlaced = true}),
    [](const testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace h264
