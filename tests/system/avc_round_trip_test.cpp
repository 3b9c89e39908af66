// Tessoc in AVC mode, judged from outside: every row encodes a made-up moving clip, and ffmpeg's decode and Tessid's
// decode must both equal Tessoc's reconstruction, byte for byte. A difference names the frame, plane and row.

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
  std::string keys;  ///< Main-file lines over the small-test settings.
  int width = 64;
  int height = 64;
  int frames = 9;
  double fade = 0.0;             ///< Per frame, for weighted prediction.
  bool interlaced = false;       ///< Fields half a frame apart: moving edges comb.
  std::string sliceGroups = "";  ///< The slice-group file, written as sg.cfg.
  /// ffmpeg decodes no slice groups (it says "FMO is not implemented"): those rows are judged by Tessid alone.
  bool ffmpegJudges = true;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

/// An IDR picture, then passes of four: P3, a reference B1 between, non-reference b0 and b2 below it.
const std::string kHierarchical =
    "SequenceFormatString A0*n{P3B1L1b0L2b2L2}\nDPBSize 5\nNumRefFrames 4\nLog2MaxPocLsb 6\nMaxRefIdxActiveP 2\n";

class AvcRoundTripTest : public testing::TestWithParam<Row> {};

TEST_P(AvcRoundTripTest, DecodersMatchTheReconstruction) {
  const Row& row = GetParam();
  // A folder of its own, so that runs at the same time cannot clobber each other's files.
  std::string folder = testing::TempDir() + "avc-round-trip-" + row.name + "-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  const ClipSpec clip{.width = row.width,
                      .height = row.height,
                      .frames = row.frames,
                      .fadePerFrame = row.fade,
                      .interlaced = row.interlaced};
  if (!row.sliceGroups.empty()) {
    std::ofstream(folder + "/sg.cfg") << row.sliceGroups;
  }
  const RoundTripResult result = runAvcRoundTrip(folder, clip, row.keys, PROGRAM_FOLDER, row.ffmpegJudges);
  EXPECT_TRUE(result.ok()) << result.describe() << "\nfiles in " << folder;
  if (result.ok()) {
    std::filesystem::remove_all(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AvcRoundTripTest,
    testing::Values(
        Row{.name = "Cavlc", .keys = "SymbolMode 0\nFRExt 0"}, Row{.name = "Cabac", .keys = "SymbolMode 1\nFRExt 0"},
        Row{.name = "CavlcTransform8x8", .keys = "SymbolMode 0\nFRExt 1"},
        Row{.name = "CabacTransform8x8", .keys = "SymbolMode 1\nFRExt 1"},
        Row{.name = "CavlcScalingMatrices", .keys = "SymbolMode 0\nFRExt 2"},
        Row{.name = "CabacScalingMatrices", .keys = "SymbolMode 1\nFRExt 2"},
        Row{.name = "SeveralReferences", .keys = "DPBSize 4\nNumRefFrames 4\nMaxRefIdxActiveP 4"},
        Row{.name = "HierarchicalB", .keys = kHierarchical},
        Row{.name = "HierarchicalBCavlc", .keys = kHierarchical + "SymbolMode 0\nFRExt 0"},
        Row{.name = "ReorderingAndMarking",
            .keys = "SequenceFormatString A0P4B2b1b3*n{P3R-1MN2B1b0b2}\nDPBSize 4\nNumRefFrames 4\n"
                    "Log2MaxPocLsb 6\nMaxRefIdxActiveP 2\nMaxRefIdxActiveBL0 2\nMaxRefIdxActiveBL1 2",
            .frames = 13},
        Row{.name = "ExplicitWeightsOnFade",
            .keys = kHierarchical + "WeightedPrediction 1\nWeightedBiprediction 1",
            .fade = 0.08},
        Row{.name = "ImplicitWeightsOnFade", .keys = kHierarchical + "WeightedBiprediction 2", .fade = 0.08},
        Row{.name = "FullSearchSse", .keys = kHierarchical + "SearchMode 0\nSearchFuncFullPel 1"},
        Row{.name = "SpiralSearchHadamard",
            .keys = kHierarchical + "SearchMode 1\nSearchFuncFullPel 2\nSearchFuncSubPel 1"},
        Row{.name = "LogSearch", .keys = kHierarchical + "SearchMode 2\nSearchFuncSubPel 2"},
        Row{.name = "FastSearch", .keys = kHierarchical + "SearchMode 3\nSearchFuncFullPel 2"},
        Row{.name = "NewFastSearchChromaSad", .keys = kHierarchical + "SearchMode 4\nSearchFuncFullPel 3"},
        Row{.name = "FilterOffsets", .keys = "LoopFilterAlphaC0Offset 3\nLoopFilterBetaOffset -2"},
        Row{.name = "FilterOff", .keys = "LoopFilterDisable 1"},
        Row{.name = "FilterInsideSlicesOnly", .keys = "LoopFilterDisable 2\nLoopFilterAlphaC0Offset -6"},
        Row{.name = "Qp0Cavlc", .keys = "BasisQP 0\nSymbolMode 0"}, Row{.name = "Qp0Cabac", .keys = "BasisQP 0"},
        Row{.name = "QpPerTemporalLevel",
            .keys = kHierarchical + "BasisQP 24\nDeltaLayer1Quant 2.5\nDeltaLayer2Quant 5"},
        Row{.name = "Qp51", .keys = kHierarchical + "BasisQP 51"},
        Row{.name = "NestedSceneInformationSei", .keys = "NestingSEI 1\nSceneInfo 1"},
        Row{.name = "OneMacroblock", .keys = kHierarchical, .width = 16, .height = 16},
        // frame_num passes 16 and pic_order_cnt_lsb passes 64 on the way.
        Row{.name = "FrameNumAndPocWrap", .keys = kHierarchical, .width = 32, .height = 32, .frames = 41},
        // Interlaced video: each macroblock pair coded as frame or field macroblocks (MBAFF).
        Row{.name = "MbaffCabac",
            .keys = kHierarchical + "MbAff 1\nFRExt 0",
            .width = 96,
            .height = 64,
            .interlaced = true},
        Row{.name = "MbaffTransform8x8",
            .keys = kHierarchical + "MbAff 1\nFRExt 1",
            .width = 96,
            .height = 64,
            .interlaced = true},
        Row{.name = "MbaffCavlc",
            .keys = kHierarchical + "MbAff 1\nSymbolMode 0\nFRExt 0",
            .width = 96,
            .height = 64,
            .interlaced = true},
        Row{.name = "MbaffSeveralReferences",
            .keys = "MbAff 1\nDPBSize 4\nNumRefFrames 4\nMaxRefIdxActiveP 4",
            .interlaced = true},
        Row{.name = "MbaffExplicitWeightsOnFade",
            .keys = kHierarchical + "MbAff 1\nWeightedPrediction 1\nWeightedBiprediction 1",
            .fade = 0.08,
            .interlaced = true},
        Row{.name = "MbaffImplicitWeightsOnFade",
            .keys = kHierarchical + "MbAff 1\nWeightedBiprediction 2",
            .fade = 0.08,
            .interlaced = true},
        Row{.name = "MbaffProgressiveInput", .keys = kHierarchical + "MbAff 1"},
        // Field pairs: every picture (Paff 1) or a choice per picture (Paff 2) coded as two field pictures.
        Row{.name = "FieldPairsCabac", .keys = kHierarchical + "Paff 1", .width = 96, .height = 64, .interlaced = true},
        Row{.name = "FieldPairsCavlc",
            .keys = kHierarchical + "Paff 1\nSymbolMode 0\nFRExt 0",
            .width = 96,
            .height = 64,
            .interlaced = true},
        // One reference frame: the first field's marking leaves the second field only the first one.
        Row{.name = "FieldPairsOneReference", .keys = "Paff 1", .interlaced = true},
        Row{.name = "FieldPairsSeveralReferences",
            .keys = "Paff 1\nDPBSize 4\nNumRefFrames 4\nMaxRefIdxActiveP 4",
            .interlaced = true},
        Row{.name = "FieldPairsExplicitWeightsOnFade",
            .keys = kHierarchical + "Paff 1\nWeightedPrediction 1\nWeightedBiprediction 1",
            .fade = 0.08,
            .interlaced = true},
        Row{.name = "FieldPairsImplicitWeightsOnFade",
            .keys = kHierarchical + "Paff 1\nWeightedBiprediction 2",
            .fade = 0.08,
            .interlaced = true},
        Row{.name = "FramesOrFieldPairs",
            .keys = kHierarchical + "Paff 2",
            .width = 96,
            .height = 64,
            .frames = 17,
            .interlaced = true},
        // The frames of Paff 2 as MBAFF frames.
        Row{.name = "MbaffFramesOrFieldPairs",
            .keys = kHierarchical + "Paff 2\nMbAff 1",
            .width = 96,
            .height = 64,
            .frames = 17,
            .interlaced = true},
        Row{.name = "FramesOrFieldPairsCavlc",
            .keys = kHierarchical + "Paff 2\nSymbolMode 0",
            .frames = 17,
            .interlaced = true},
        // Slice groups of every map type (64x64: 16 macroblocks), one slice per group, neighbours across groups
        // unavailable; also in MBAFF frames and field pictures, whose map units are macroblock pairs.
        Row{.name = "SliceGroupsInterleaved",
            .keys = kHierarchical + "NumSlicGrpMns1 2\nSlcGrpMapType 0\nSlcGrpCfgFileNm sg.cfg",
            .sliceGroups = "2\n0\n4\n",
            .ffmpegJudges = false},
        Row{.name = "SliceGroupsDispersedCavlc",
            .keys = kHierarchical + "NumSlicGrpMns1 3\nSlcGrpMapType 1\nSymbolMode 0\nFRExt 0",
            .ffmpegJudges = false},
        Row{.name = "SliceGroupsForegroundBoxes",
            .keys = kHierarchical + "NumSlicGrpMns1 2\nSlcGrpMapType 2\nSlcGrpCfgFileNm sg.cfg",
            .sliceGroups = "5\n10\n4\n9 overlapping the first box\n",
            .ffmpegJudges = false},
        Row{.name = "SliceGroupsBoxOut",
            .keys = kHierarchical + "NumSlicGrpMns1 1\nSlcGrpMapType 3\nSlcGrpChgRtMus1 5",
            .ffmpegJudges = false},
        Row{.name = "SliceGroupsRasterScanReversed",
            .keys = "NumSlicGrpMns1 1\nSlcGrpMapType 4\nSlcGrpChgDrFlag 1\nSlcGrpChgRtMus1 6",
            .ffmpegJudges = false},
        Row{.name = "SliceGroupsWipe",
            .keys = kHierarchical + "NumSlicGrpMns1 1\nSlcGrpMapType 5\nSlcGrpChgRtMus1 6\nSymbolMode 0",
            .ffmpegJudges = false},
        // Group 1 holds no macroblock: it gets no slice, and group 2 after it still does.
        Row{.name = "SliceGroupsExplicitWithAnEmptyGroup",
            .keys = kHierarchical + "NumSlicGrpMns1 2\nSlcGrpMapType 6\nSlcGrpCfgFileNm sg.cfg",
            .sliceGroups = "0\n2\n2\n0\n2\n0\n0\n2\n2\n2\n0\n0\n0\n0\n2\n2\n",
            .ffmpegJudges = false},
        Row{.name = "SliceGroupsInMbaffFrames",
            .keys = kHierarchical + "MbAff 1\nNumSlicGrpMns1 2\nSlcGrpMapType 6\nSlcGrpCfgFileNm sg.cfg",
            .width = 96,
            .height = 64,
            .interlaced = true,
            .sliceGroups = "0\n1\n2\n2\n1\n0\n1\n1\n0\n2\n0\n1\n",
            .ffmpegJudges = false},
        Row{.name = "SliceGroupsInFieldPictures",
            .keys = kHierarchical + "Paff 1\nNumSlicGrpMns1 1\nSlcGrpMapType 4\nSlcGrpChgRtMus1 4\nSymbolMode 0",
            .width = 96,
            .height = 64,
            .interlaced = true,
            .ffmpegJudges = false},
        Row{.name = "SliceGroupsInFramesOrFieldPairs",
            .keys = kHierarchical + "Paff 2\nMbAff 1\nNumSlicGrpMns1 2\nSlcGrpMapType 1",
            .width = 96,
            .height = 64,
            .frames = 17,
            .interlaced = true,
            .ffmpegJudges = false},
        // Marking and reordering of field pairs: the frame sequence names frames, each field names both fields of
        // those frames; the first field marks, and a bottom field's list may hold its own top field.
        Row{.name = "FieldPairsReorderingAndMarking",
            .keys = "SequenceFormatString A0P4B2b1b3*n{P3R-1MN2B1b0b2}\nDPBSize 4\nNumRefFrames 4\n"
                    "Log2MaxPocLsb 6\nMaxRefIdxActiveP 2\nMaxRefIdxActiveBL0 2\nMaxRefIdxActiveBL1 2\nPaff 1",
            .frames = 13,
            .interlaced = true},
        Row{.name = "FieldPairsBothListsReorderedCavlc",
            .keys = "SequenceFormatString A0P4B2R-0R-1b1b3*n{P3B1R-1R-0b0b2}\nDPBSize 4\nNumRefFrames 4\n"
                    "Log2MaxPocLsb 6\nMaxRefIdxActiveP 2\nMaxRefIdxActiveBL0 2\nMaxRefIdxActiveBL1 2\nPaff 1\n"
                    "SymbolMode 0\nFRExt 0",
            .frames = 13,
            .interlaced = true},
        Row{.name = "MbaffFramesOrFieldPairsReorderingAndMarking",
            .keys = "SequenceFormatString A0P4B2b1b3*n{P3R-1MN2B1b0b2}\nDPBSize 4\nNumRefFrames 4\n"
                    "Log2MaxPocLsb 6\nMaxRefIdxActiveP 2\nMaxRefIdxActiveBL0 2\nMaxRefIdxActiveBL1 2\nPaff 2\nMbAff 1",
            .frames = 13,
            .interlaced = true}),
    [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace h264
