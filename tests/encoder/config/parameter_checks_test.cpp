// The configuration check: what it refuses in AVC mode, above all what would give a stream a decoder cannot read,
// and the values it derives for the layers of the scalable mode.

#include "encoder/config/parameter_checks.h"

#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "encoder/config/encoding_config.h"

namespace h264 {
namespace {

/// An AVC-mode configuration as the main file's defaults and a 352x288 picture give it.
EncodingConfig avcConfig() {
  EncodingConfig config;
  // Selects the single-layer rules of checkEncodingConfig; the scalable tests below leave this
  // field at its default.
  config.AVCMode = 1;
  // 352x288 is 22x18 macroblocks, 396 in all, numbered 0 to 395. The slice group rows are built on
  // these numbers, so another size here would change what they test.
  config.SourceWidth = 352;
  config.SourceHeight = 288;
  config.FrameRate = 30.0;
  config.FramesToBeEncoded = 17;
  config.SymbolMode = 1;
  config.FRExt = 1;
  config.BasisQP = 26.0;
  config.DPBSize = 1;
  config.NumRefFrames = 1;
  config.Log2MaxFrameNum = 4;
  // Four bits let NumRefFrames go up to 15, because it has to stay below 2^4=16. Rows that need
  // more must raise this value too.
  config.Log2MaxPocLsb = 4;
  config.SequenceFormatString = "A0*n{P0}";
  config.MaxRefIdxActiveBL0 = config.MaxRefIdxActiveBL1 = config.MaxRefIdxActiveP = 1;
  config.SearchMode = 4;
  config.SearchRange = 16;
  return config;
}

/// The hierarchical structure of the round-trip tests.
void hierarchical(EncodingConfig& config) {
  // Each run codes the P frame four positions ahead and then fills the gap: A0 P4 B2 b1 b3, then
  // P8 B6 b5 b7. Frames therefore wait for display, which is why the buffer and the count bits
  // below are larger than in avcConfig.
  config.SequenceFormatString = "A0*n{P3B1L1b0L2b2L2}";
  config.DPBSize = 5;
  config.NumRefFrames = 4;
  // Six bits of picture order count wrap at 64 and can carry differences below 32, well above the
  // 12 counts between frame 8 and its reference, frame 2.
  config.Log2MaxPocLsb = 6;
  config.MaxRefIdxActiveP = 2;
}

// One row of the AVC table: change edits a fresh avcConfig, and the outcome is compared with
// expected and message. A row should alter just enough to reach the rule it names, since an
// earlier refusal would print another reason.
struct Case {
  // Also serves as the GoogleTest parameter name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<void(EncodingConfig&)> change;
  StatusCode expected;
  const char* message = "";  ///< A part of the printed reason.
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as raw bytes instead of by name.
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

class AvcModeCheckTest : public testing::TestWithParam<Case> {};

TEST_P(AvcModeCheckTest, RefusesWhatTheStreamCannotCarry) {
  const Case& row = GetParam();
  // Built anew for each row, so that neither the edits of a row nor values derived by the check
  // reach the next one.
  EncodingConfig config = avcConfig();
  row.change(config);
  // The check prints its reason to standard output. Only one capture may be active at a time, and
  // GetCapturedStdout both ends it and returns the text, so it is called exactly once and the
  // result kept.
  testing::internal::CaptureStdout();
  const StatusCode status = checkEncodingConfig(config);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, row.expected) << printed;
  // Only a part of the reason is compared, which ties the row to its rule but leaves the rest of
  // the wording free.
  EXPECT_NE(printed.find(row.message), std::string::npos) << printed;
  // A reason starts with a line break. Accepted rows are left out because nothing requires them to
  // print.
  if (row.expected != StatusCode::Ok) {
    EXPECT_EQ(printed.front(), '\n');
  }
}

constexpr StatusCode kOk = StatusCode::Ok;
constexpr StatusCode kRefused = StatusCode::InvalidValue;
// The check refuses with two different codes, and the rows pin down which one applies. Here it is
// Failure for the out-of-group filter offset and for the negative search settings; the other
// refusals give InvalidValue.
constexpr StatusCode kGroupRefused = StatusCode::Failure;

// The function at the end names each test after its row, so a single one can be run with a filter
// such as Rows/AvcModeCheckTest.RefusesWhatTheStreamCannotCarry/DpbTooSmall.
INSTANTIATE_TEST_SUITE_P(
    Rows, AvcModeCheckTest,
    testing::Values(
        Case{"Defaults", [](EncodingConfig&) {}, kOk}, Case{"Hierarchical", hierarchical, kOk},
        Case{"ReorderingAndMarking",
             [](EncodingConfig& c) {
               c.SequenceFormatString = "A0P4B2b1b3*n{P3R-1MN2B1b0b2}";
               c.DPBSize = c.NumRefFrames = 4;
               c.Log2MaxPocLsb = 6;
               // Leaves room for the one reordering command of each P frame; the row
               // MoreReorderingThanActive shows the refusal when two commands meet one active
               // reference.
               c.MaxRefIdxActiveP = 2;
             },
             kOk},
        // Frame 8 follows frame 2, its reference, by 12 counts; 4 bits of pic_order_cnt_lsb carry 8.
        Case{"PocLsbTooShort",
             [](EncodingConfig& c) {
               // Has to come first, because hierarchical sets Log2MaxPocLsb to 6 and would undo
               // the 4 below.
               hierarchical(c);
               c.Log2MaxPocLsb = 4;
             },
             kRefused, "Log2MaxPocLsb 4 is too small"},
        Case{"LevelAboveFive", [](EncodingConfig& c) { c.SequenceFormatString = "A0*n{P0L6}"; }, kRefused,
             "temporal level 6"},
        Case{"MoreReorderingThanActive", [](EncodingConfig& c) { c.SequenceFormatString = "A0*n{P0R-0-0}"; }, kRefused,
             "reorders list 0 with 2 commands"},
        Case{"MarkingOfNoReference", [](EncodingConfig& c) { c.SequenceFormatString = "A0*n{P0MN3}"; }, kRefused,
             "names no reference"},
        // The level of a 720p picture with DPBSize 2 holds five frames: b3 leaves before b2 has come.
        Case{"DpbTooSmall",
             [](EncodingConfig& c) {
               // The run starts at 1, so the coding order is A0 P7 b6 b5 b4 b3 b2 b1. Frame 1 is
               // displayed right after A0 but coded last, and everything coded in between has to
               // wait for it.
               c.SequenceFormatString = "A0*n{P6b5b4b3b2b1b0}";
               c.Log2MaxPocLsb = 6;
               c.NumRefFrames = 2;
               c.DPBSize = 2;
               c.SourceWidth = 1280;
               c.SourceHeight = 720;
             },
             kRefused, "DPBSize 2 is too small"},
        Case{"WeightedBipredictionAboveTwo", [](EncodingConfig& c) { c.WeightedBiprediction = 3; }, kRefused,
             "WeightedBiprediction"},
        Case{"WrittenAlphaOffset", [](EncodingConfig& c) { c.LoopFilterAlphaC0Offset = 7; }, kRefused,
             "Alpha Offset must be in the range of [-6..6]"},
        Case{"OffsetOfAFilterSwitchedOff",
             [](EncodingConfig& c) {
               // With the filter off its offsets are not judged, so even 69 passes; the next row
               // shows the same field refused at -27 while the filter is on.
               c.LoopFilterDisable = 1;
               c.LoopFilterBetaOffset = 69;
             },
             kOk},
        Case{"OffsetOutsideTheGroup", [](EncodingConfig& c) { c.LoopFilterBetaOffset = -27; }, kGroupRefused,
             "Beta Offset exceeds"},
        Case{"NumRefFramesNotBelowMaxFrameNum",
             [](EncodingConfig& c) {
               // NumRefFrames 16 equals 2^4 from avcConfig and so is not below it. DPBSize goes
               // along to 16, the largest value allowed, so that the buffer limit does not answer
               // first.
               c.DPBSize = 16;
               c.NumRefFrames = 16;
             },
             kRefused, "2^Log2MaxFrameNum"},
        Case{"DpbAboveSixteen",
             [](EncodingConfig& c) {
               c.DPBSize = 17;
               // Raises the frame number limit to 256, which leaves the buffer size of 17 as the
               // value to refuse.
               c.Log2MaxFrameNum = 8;
             },
             kRefused, "DPBSize must not be greater than 16"},
        Case{"NegativeSearchMode", [](EncodingConfig& c) { c.SearchMode = -1; }, kGroupRefused, "No Such Search Mode"},
        Case{"NegativeMeasure", [](EncodingConfig& c) { c.SearchFuncSubPel = -2; }, kGroupRefused, "Sub Pel"},
        Case{"NegativeSearchRange", [](EncodingConfig& c) { c.SearchRange = static_cast<uint32_t>(-1); }, kGroupRefused,
             "SearchRange"},
        Case{"NegativeFrameCount", [](EncodingConfig& c) { c.FramesToBeEncoded = static_cast<uint32_t>(-3); }, kRefused,
             "must not be negative"},
        Case{"ZeroWidth", [](EncodingConfig& c) { c.SourceWidth = 0; }, kRefused, "Frame Width"},
        Case{"ZeroFrameRate", [](EncodingConfig& c) { c.FrameRate = 0; }, kRefused, "Frame rate not supported"},
        Case{"NoLeadingIdr", [](EncodingConfig& c) { c.SequenceFormatString = "P0*n{P0}"; }, kRefused,
             "Unvalid SequenceFormatString"},
        // Slice groups and ROI entries of the 22x18-macroblock picture: what the parameter set and the SEI
        // messages could not carry, or what would leave groups of no defined macroblocks.
        Case{"SliceGroupBoxes",
             [](EncodingConfig& c) {
               // The field holds the number of groups minus one: 2 means three groups, here two
               // boxes and the remaining macroblocks.
               c.layers[0].NumSlicGrpMns1 = 2;
               c.layers[0].SlcGrpMapType = 2;
               // Corners are macroblock numbers in a picture 22 wide. The first box runs from 23
               // (row 1, column 1) to 395 (row 17, column 21), the second from 0 to 22, which is
               // column 0 of rows 0 and 1.
               c.layers[0].topLeft = {23, 0};
               c.layers[0].bottomRight = {395, 22};
             },
             kOk},
        Case{"SliceGroupMapTypeAboveSix",
             [](EncodingConfig& c) {
               c.layers[0].NumSlicGrpMns1 = 1;
               c.layers[0].SlcGrpMapType = 7;
             },
             kRefused, "map type 7"},
        Case{"BoxOutsideThePicture",
             [](EncodingConfig& c) {
               c.layers[0].NumSlicGrpMns1 = 1;
               c.layers[0].SlcGrpMapType = 2;
               // One past the last macroblock, 395.
               c.layers[0].bottomRight[0] = 396;
             },
             kRefused, "does not lie in the picture"},
        Case{"BoxRightOfItsEnd",
             [](EncodingConfig& c) {
               c.layers[0].NumSlicGrpMns1 = 1;
               c.layers[0].SlcGrpMapType = 2;
               // The start 5 is row 0, column 5, and the end 24 is row 1, column 2. The numbers
               // ascend, yet the box would end left of its start, so comparing the numbers alone
               // is not enough.
               c.layers[0].topLeft[0] = 5;
               c.layers[0].bottomRight[0] = 24;
             },
             kRefused, "does not lie in the picture"},
        Case{"ExplicitIdAboveTheGroups",
             [](EncodingConfig& c) {
               c.layers[0].NumSlicGrpMns1 = 1;
               c.layers[0].SlcGrpMapType = 6;
               c.layers[0].sliceGroupIds.assign(396, 0);
               // NumSlicGrpMns1 1 allows the ids 0 and 1. The bad id sits in the very last map
               // unit, so a check that stops early would miss it.
               c.layers[0].sliceGroupIds[395] = 2;
             },
             kRefused, "Map unit 395 is in slice group 2"},
        Case{"ExplicitIdsOfAnotherPictureSize",
             [](EncodingConfig& c) {
               c.layers[0].NumSlicGrpMns1 = 1;
               c.layers[0].SlcGrpMapType = 6;
               // 99 is the macroblock count of a 176x144 picture; the ids must match the 396 map
               // units of this one.
               c.layers[0].sliceGroupIds.assign(99, 0);
             },
             kRefused, "99 slice group ids for 396 map units"},
        Case{"WipeOfThreeGroups",
             [](EncodingConfig& c) {
               // Map type 5 splits the picture between two groups, so the field must be 1; 2 asks
               // for three.
               c.layers[0].NumSlicGrpMns1 = 2;
               c.layers[0].SlcGrpMapType = 5;
             },
             kRefused, "exactly two slice groups"},
        Case{"NineSliceGroups", [](EncodingConfig& c) { c.layers[0].NumSlicGrpMns1 = 8; }, kRefused,
             "Number of slice groups"},
        Case{"RunLongerThanThePicture",
             [](EncodingConfig& c) {
               c.layers[0].NumSlicGrpMns1 = 1;
               c.layers[0].SlcGrpMapType = 0;
               // Run lengths are also stored minus one, so 396 means a run of 397 map units, one
               // more than the picture has.
               c.layers[0].runLengthMinus1 = {0, 396};
             },
             kRefused, "run length of slice group 1"},
        Case{"RoiIdOfFourBits",
             [](EncodingConfig& c) {
               c.layers[0].NumROI = 1;
               // The smallest id that needs four bits; 7 is the largest that fits in three.
               c.layers[0].roiFirst[0] = 8;
             },
             kRefused, "ROI 0 has the id 8"},
        Case{"RoiOfAMissingSliceGroup",
             [](EncodingConfig& c) {
               c.layers[0].NumROI = 2;
               // Entry 0 keeps its defaults, so the reason has to name entry 1 and the slice group
               // it asks for.
               c.layers[0].roiSecond[1] = 1;
             },
             kRefused, "ROI 1 names slice group 1"}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(ScalableModeCheckTest, DerivesTheRatesOfEachLayer) {
  EncodingConfig config;
  config.FrameRate = 30.0;
  config.FramesToBeEncoded = 8;
  config.GOPSize = 16;
  config.IntraPeriod = EncodingConfig::kNone;
  config.NumberReferenceFrames = 1;
  config.NumLayers = 2;
  config.MaxDelay = 1200.0;
  config.layers[0].FrameRateIn = 15.0;
  config.layers[0].FrameRateOut = 7.5;
  config.layers[1].layerId = 1;
  config.layers[1].BaseLayerId = 0;
  config.layers[1].SourceWidth = 704;
  config.layers[1].SourceHeight = 576;
  config.layers[1].FrameRateIn = config.layers[1].FrameRateOut = 30.0;
  testing::internal::CaptureStdout();
  // The streamed message is evaluated only when the assertion fails. On success the capture is
  // still open, and the call after this one must close it before the next CaptureStdout.
  ASSERT_EQ(checkEncodingConfig(config), StatusCode::Ok) << testing::internal::GetCapturedStdout();
  (void)testing::internal::GetCapturedStdout();
  // GOPSize 16 is 2^4, giving four stages. Layer 0 runs at 15 of 30 Hz, a shift of 1, and so keeps
  // 4-1=3 temporal stages; its output at 7.5 Hz is one more halving.
  EXPECT_EQ(config.gopStages, 4u);
  EXPECT_EQ(config.intraPeriodInGops, EncodingConfig::kNone);
  EXPECT_EQ(config.layers[0].frameRateShift, 1u);
  EXPECT_EQ(config.layers[0].outputLevelShift, 1u);
  EXPECT_EQ(config.layers[0].temporalStages, 3u);
  // MaxDelay counts in milliseconds: 1.2 s at 15 Hz are 18 frames, and at the 30 Hz of layer 1
  // they are 36.
  EXPECT_EQ(config.layers[0].maxDelayFrames, 18u);
  EXPECT_EQ(config.layers[1].maxDelayFrames, 36u);
  EXPECT_EQ(config.layers[1].spatialRatioShift, 1);
  // Compares the input rates of the two layers, 30 against 15 Hz; the output rate of layer 0, 7.5
  // Hz, would give 2.
  EXPECT_EQ(config.layers[1].rateRatioShift, 1);
  EXPECT_TRUE(config.layers[0].constrainedIntraForBase);

  config.NumLayers = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkEncodingConfig(config), StatusCode::InvalidValue);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Number of layers not supported"), std::string::npos);
}

TEST(ScalableModeCheckTest, RefusesASequenceWindowTheBaseCannotFillOrThatLeavesThePicture) {
  struct Window {
    int x, y, width, height;
    const char* refusal;  ///< null: accepted
  };
  // The base is 176x144 and the picture 352x288. A width of 160 falls short of 176; 64+320=384
  // passes the right edge; -16 starts above the picture. The first window ends at 328 and 264,
  // inside on both axes, and the second fills the picture exactly.
  for (const Window& window : {Window{8, 8, 320, 256, nullptr}, Window{0, 0, 352, 288, nullptr},
                               Window{0, 0, 160, 144, "must be bigger than base layer"},
                               Window{64, 0, 320, 288, "must lie inside the picture"},
                               Window{0, -16, 352, 288, "must lie inside the picture"}}) {
    EncodingConfig config;
    config.FrameRate = 30.0;
    config.FramesToBeEncoded = 8;
    config.GOPSize = 4;
    config.IntraPeriod = EncodingConfig::kNone;
    config.NumberReferenceFrames = 1;
    config.NumLayers = 2;
    config.layers[0].FrameRateIn = config.layers[0].FrameRateOut = 30.0;
    LayerConfig& layer = config.layers[1];
    layer.layerId = 1;
    layer.BaseLayerId = 0;
    layer.SourceWidth = 352;
    layer.SourceHeight = 288;
    layer.FrameRateIn = layer.FrameRateOut = 30.0;
    ResizeParameters& resize = layer.resize;
    resize.m_iExtendedSpatialScalability = 1;
    resize.m_bCrop = 1;
    resize.m_iInWidth = 176;
    resize.m_iInHeight = 144;
    resize.m_iGlobWidth = 352;
    resize.m_iGlobHeight = 288;
    resize.m_iPosX = window.x;
    resize.m_iPosY = window.y;
    resize.m_iOutWidth = window.width;
    resize.m_iOutHeight = window.height;
    testing::internal::CaptureStdout();
    const StatusCode status = checkEncodingConfig(config);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The null case must be taken apart first, since std::string::find may not be given a null
    // pointer.
    if (window.refusal == nullptr) {
      EXPECT_EQ(status, StatusCode::Ok) << window.x << "," << window.y << ": " << printed;
    } else {
      EXPECT_EQ(status, StatusCode::InvalidValue) << window.x << "," << window.y;
      EXPECT_NE(printed.find(window.refusal), std::string::npos) << printed;
    }
  }
}

TEST(ScalableModeCheckTest, RefusesQualityLevelsTheStreamCannotName) {
  struct Levels {
    const char* name;
    std::function<void(EncodingConfig&)> change;
    const char* refusal;  ///< null: accepted
  };
  const Levels rows[] = {
      {"ThreeLevelsWithKeyPictures", [](EncodingConfig&) {}, nullptr},
      {"FifthLevel", [](EncodingConfig& c) { c.NumLayers = 5; }, "four quality levels"},
      {"LevelWithoutInterLayerPrediction", [](EncodingConfig& c) { c.layers[2].InterLayerPred = 0; },
       "from the quality level below"},
      {"LevelOverAnotherLevel", [](EncodingConfig& c) { c.layers[2].BaseLayerId = 0; }, "from the quality level below"},
      {"FieldPairLevelOverMbaffLevel",
       [](EncodingConfig& c) {
         // Levels 0 and 1 agree with each other, so the only mismatch is between level 2 and the
         // one below it.
         c.layers[0].MbAff = c.layers[1].MbAff = 1;
         c.layers[2].Paff = 1;
       },
       "frames and fields as the quality level below"},
      {"FramesOrFieldPairsInEveryLevel",
       [](EncodingConfig& c) { c.layers[0].Paff = c.layers[1].Paff = c.layers[2].Paff = 2; }, nullptr},
      {"KeyPicturesWithoutSuffix", [](EncodingConfig& c) { c.SuffixUnitEnable = 0; }, "SuffixUnitEnable"},
      {"NoKeyPicturesWithoutSuffix",
       [](EncodingConfig& c) {
         // The row above switches off the suffix units alone and is refused; without key pictures
         // the same setting is accepted.
         c.SuffixUnitEnable = 0;
         c.EncodeKeyPictures = 0;
       },
       nullptr},
  };
  for (const Levels& row : rows) {
    EncodingConfig config;
    config.FrameRate = 30.0;
    config.FramesToBeEncoded = 8;
    config.GOPSize = 4;
    config.IntraPeriod = EncodingConfig::kNone;
    config.NumberReferenceFrames = 1;
    config.CgsSnrRefinement = 1;
    config.EncodeKeyPictures = 1;
    config.SuffixUnitEnable = 1;
    config.NumLayers = 3;
    // Five layers are filled although NumLayers is 3, so that FifthLevel needs to raise only the
    // count and still finds a consistent chain.
    for (unsigned i = 0; i < 5; i++) {
      LayerConfig& layer = config.layers[i];
      layer.layerId = i;
      layer.FrameRateIn = layer.FrameRateOut = 30.0;
      layer.qualityLevel = i;
      if (i > 0) {
        // Each level builds on the one directly below. LevelOverAnotherLevel breaks this by
        // pointing level 2 at layer 0.
        layer.BaseLayerId = i - 1;
        layer.InterLayerPred = 2;
      }
    }
    // Applied after the common setup, which would otherwise overwrite the edits to the layers.
    row.change(config);
    testing::internal::CaptureStdout();
    const StatusCode status = checkEncodingConfig(config);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (row.refusal == nullptr) {
      EXPECT_EQ(status, StatusCode::Ok) << row.name << ": " << printed;
    } else {
      EXPECT_EQ(status, StatusCode::InvalidValue) << row.name;
      EXPECT_NE(printed.find(row.refusal), std::string::npos) << row.name << ": " << printed;
    }
  }
}

TEST(ScalableModeCheckTest, RefusesRefinementOptionsTheStreamCannotCarry) {
  struct Options {
    const char* name;
    std::function<void(EncodingConfig&)> change;
    const char* refusal;  ///< null: accepted
  };
  const Options rows[] = {
      {"OneWholeLayer", [](EncodingConfig&) {}, nullptr},
      {"FourCycleFragments",
       [](EncodingConfig& c) {
         c.cafEnabled = true;
         // A larger group needs fewer cycles: size 4 stays within the four allowed, while size 3
         // in the next row does not.
         c.layers[1].FGSGroupingSize = 4;
       },
       nullptr},
      {"FiveCycleFragments",
       [](EncodingConfig& c) {
         c.cafEnabled = true;
         c.layers[1].FGSGroupingSize = 3;
       },
       "at most 4 cycles"},
      {"FiveVectorFragments",
       [](EncodingConfig& c) {
         c.cafEnabled = true;
         c.layers[1].FGSVectorMode = 1;
         // Each entry is one cycle, and these five add up to 16, so the vector is one cycle too
         // long.
         c.layers[1].FGSVector = {4, 4, 4, 2, 2};
       },
       "at most 4 cycles"},
      {"FragmentsWithDs",
       [](EncodingConfig& c) {
         c.cafEnabled = true;
         // Size 8 keeps the number of cycles well within the limit, which leaves the combination
         // with dsEnabled as the reason for refusal.
         c.layers[1].FGSGroupingSize = 8;
         c.layers[1].dsEnabled = true;
       },
       "-ds"},
      {"NoGrouping", [](EncodingConfig& c) { c.layers[1].FGSGroupingSize = 0; }, "FGSGroupingSize"},
      {"HeavyWeightOption",
       [](EncodingConfig& c) {
         c.zeroBlockWeightOption = 40;
         c.zeroCoeffWeightOption = 3;
       },
       "must not exceed 32"},
      {"HeavyWeightKey", [](EncodingConfig& c) { c.layers[1].WeightZeroCoeff = 33; }, "must not exceed 32"},
      {"RateFileCodingWithMgs",
       [](EncodingConfig& c) {
         // Replaces the refinement layer count of 1.0 from the common setup, so that the rate file
         // mode is tested against CgsSnrRefinement.
         c.layers[1].NumFGSLayers = 0.0;
         c.layers[1].fgsRateFileMode = 2;
         c.CgsSnrRefinement = 1;
       },
       "-encfgs"},
  };
  for (const Options& row : rows) {
    EncodingConfig config;
    config.FrameRate = 30.0;
    config.FramesToBeEncoded = 8;
    config.GOPSize = 4;
    config.IntraPeriod = EncodingConfig::kNone;
    config.NumberReferenceFrames = 1;
    config.NumLayers = 2;
    for (unsigned i = 0; i < 2; i++) {
      LayerConfig& layer = config.layers[i];
      layer.layerId = i;
      layer.FrameRateIn = layer.FrameRateOut = 30.0;
    }
    config.layers[1].BaseLayerId = 0;
    config.layers[1].InterLayerPred = 2;
    // The row OneWholeLayer shows that this setup passes unchanged, so a refusal in another row
    // comes from its own edit.
    config.layers[1].NumFGSLayers = 1.0;
    row.change(config);
    testing::internal::CaptureStdout();
    const StatusCode status = checkEncodingConfig(config);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (row.refusal == nullptr) {
      EXPECT_EQ(status, StatusCode::Ok) << row.name << ": " << printed;
    } else {
      EXPECT_EQ(status, StatusCode::InvalidValue) << row.name;
      EXPECT_NE(printed.find(row.refusal), std::string::npos) << row.name << ": " << printed;
    }
  }
}

TEST(ScalableModeCheckTest, RefusesAnIdrPeriodThatMissesTheKeyPictures) {
  // Groups of 4 at 30 Hz; layer 0 takes every second picture, so its key pictures still lie 4 POCs apart.
  for (const auto& [period, refused] :
       {std::pair{8, false}, std::pair{4, false}, std::pair{6, true}, std::pair{2, true}}) {
    EncodingConfig config;
    config.FrameRate = 30.0;
    config.FramesToBeEncoded = 8;
    config.GOPSize = 4;
    config.IntraPeriod = EncodingConfig::kNone;
    config.NumberReferenceFrames = 1;
    config.NumLayers = 2;
    config.layers[0].FrameRateIn = config.layers[0].FrameRateOut = 15.0;
    // The period counts pictures of the full rate. In its own pictures the key pictures of layer 0
    // lie two apart, yet 2 is refused because the distance in POCs is 4; 6 is refused for not
    // being a multiple of 4.
    config.layers[0].IDRPeriod = period;
    config.layers[1].layerId = 1;
    config.layers[1].BaseLayerId = 0;
    config.layers[1].FrameRateIn = config.layers[1].FrameRateOut = 30.0;
    testing::internal::CaptureStdout();
    const StatusCode status = checkEncodingConfig(config);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, refused ? StatusCode::InvalidValue : StatusCode::Ok) << period << ": " << printed;
    // Checks both directions: the reason appears when the period is refused and is absent when it
    // is accepted.
    EXPECT_EQ(printed.find("must be a multiple of the group length (4)") != std::string::npos, refused) << printed;
  }
}

TEST(ScalableModeCheckTest, DividesInterleavedRegionsIntoSlices) {
  LayerConfig layer;
  layer.SourceWidth = 176;
  layer.SourceHeight = 144;
  layer.FrameRateIn = layer.FrameRateOut = 30.0;
  layer.NumSlicGrpMns1 = 2;
  layer.SlcGrpMapType = 0;
  layer.SliceMode = 4;
  layer.SliceArgument = 3;
  // Stored minus one, the runs are 4, 4 and 3 macroblocks, together the 11 of one row. The pattern
  // repeats in every row, so the groups form three vertical strips, and SliceArgument 3 cuts each
  // into three slices: nine in all.
  layer.runLengthMinus1 = {3, 3, 2};
  testing::internal::CaptureStdout();
  ASSERT_EQ(checkLayerConfig(layer), StatusCode::Ok);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "IROI: Slice Division Type 0, Num Slice 9\n");
  EXPECT_EQ(layer.iroiFirstMb[3], 4u);  // column 1, row 0
  EXPECT_EQ(layer.iroiLastMb[8], 98u);  // the bottom right macroblock
  // Slices are numbered down a strip before moving to the next. Macroblock 10 is the last of row
  // 0, in the third strip, whose top slice follows the six of the first two strips.
  EXPECT_EQ(layer.iroiMbSliceMap[10], 6u);

  // Field pictures and macroblock pairs address other macroblocks than the division's rectangles.
  layer.SourceHeight = 160;
  // The new height of 160 is ten macroblock rows, an even number as field coding needs; 144 would
  // be nine and could be refused for that instead.
  layer.Paff = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkLayerConfig(layer), StatusCode::InvalidValue);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("interlaced layer"), std::string::npos);
}

TEST(ScalableModeCheckTest, RefusesALossRateAbove100Percent) {
  // The limit is inclusive: 100 is the last rate accepted and 101 the first refused.
  for (const auto& [rate, refused] : {std::pair{100u, false}, std::pair{101u, true}}) {
    LayerConfig layer;
    layer.SourceWidth = 176;
    layer.SourceHeight = 144;
    layer.FrameRateIn = layer.FrameRateOut = 30.0;
    layer.PLR = rate;
    testing::internal::CaptureStdout();
    const StatusCode status = checkLayerConfig(layer);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, refused ? StatusCode::InvalidValue : StatusCode::Ok) << rate << ": " << printed;
    EXPECT_EQ(printed.find("PLR") != std::string::npos, refused) << printed;
  }
}

TEST(Log2RatioTest, GivesMinusOneForAnythingButAPowerOfTwo) {
  // The second argument is divided by the first: 30/7.5 is 4, or 2^2. In the next case 20/30 is no
  // power of two.
  EXPECT_EQ(log2Ratio(7.5, 30.0), 2);
  EXPECT_EQ(log2Ratio(30.0, 20.0), -1);
  // A zero on either side gives -1 as well, so callers can pass an unset rate and test the result.
  EXPECT_EQ(log2Ratio(0.0, 30.0), -1);
  EXPECT_EQ(log2Ratio(30.0, 0.0), -1);
}

}  // namespace
}  // namespace h264
