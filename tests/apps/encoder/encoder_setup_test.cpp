/*
 * Feeds EncoderSetup with configuration files and argument lists, then checks the fields it fills
 * or the status it refuses them with. The tests enter at different depths: a single line, one
 * layer file, the main file that names the layer files, or the whole command line through parse.
 * Tests that need named files write them into a ConfigFolder, which must outlive the reading
 * because its destructor deletes them. Several tests depend on later input replacing earlier
 * input, both for a key repeated in one file and for options placed before or after -pf. Reading
 * changes the setup, so table rows that must not influence each other construct a new one.
 */
#include "apps/encoder/encoder_setup.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

/// A folder of configuration files for one test.
class ConfigFolder {
public:
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and not
  // a pointer to a literal. The result points into that local array; the string member copies the
  // name before the array goes out of scope.
  ConfigFolder() {
    char pattern[] = "/tmp/encoder_setup_XXXXXX";
    m_cPath = mkdtemp(pattern);
  }
  // Removes the folder with everything in it, so a path returned by write names an existing file
  // only while this object lives.
  ~ConfigFolder() { std::filesystem::remove_all(m_cPath); }

  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before the path is returned. Binary mode keeps line ends exactly as given. Writing a name
  // again replaces the old content, which lets table tests reuse one file name for each row.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = m_cPath + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  const std::string& path() const { return m_cPath; }

private:
  std::string m_cPath;
};

/// Runs the command line; the option list and the check messages are swallowed.
StatusCode parse(EncoderSetup& setup, std::vector<std::string> arguments, std::string* outputName = nullptr) {
  // The first entry stands for the program name, so the options under test begin at index 1.
  std::vector<const char*> argv = {"Tessoc"};
  for (const std::string& argument : arguments) {
    // These pointers borrow from the by-value parameter, which stays alive and unchanged until the
    // function returns.
    argv.push_back(argument.c_str());
  }
  std::string name;
  // GoogleTest allows one active capture per stream. Both are ended before returning, and a caller
  // must not hold its own capture around this call.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const StatusCode status = setup.parseCommandLine(static_cast<int>(argv.size()), argv.data(), name);
  (void)testing::internal::GetCapturedStdout();
  (void)testing::internal::GetCapturedStderr();
  // The name is handed over whatever the status was, so it means something only after the caller
  // has checked for Ok.
  if (outputName != nullptr) {
    *outputName = name;
  }
  return status;
}

/// A main file of AVC mode that the check accepts.
std::string avcMain(const std::string& extra = "") {
  // The extra keys come last so that a repeated key replaces the value above it: with "SearchMode
  // -1" added, the file holds 4 first and -1 afterwards, and -1 counts. The text must end with a
  // newline if the caller appends more lines.
  return "AVCMode 1\nFrameRate 30\nFramesToBeEncoded 4\nSourceWidth 176\nSourceHeight 144\nInputFile in.yuv\n"
         "ReconFile out.yuv\nSearchMode 4\nSearchRange 16\n" +
         extra;
}

// Spaces and tabs separate words, leading ones are skipped, and # ends the line even in the middle
// of a word. Four words fit; any separator beyond what the fourth word needs makes the line fail.
TEST(EncoderSetupTest, SplitsALineIntoAtMostFourWords) {
  struct Row {
    const char* text;
    bool accepted;
    const char* key;
    const char* value;
  };
  // A carriage return is not a separator and stays in the value, as "8\r" shows. A line holding
  // only a remark is accepted with an empty key, and "GOPSize#8" gives a key with an empty value.
  const Row rows[] = {
      {"GOPSize 8 # remark", true, "GOPSize", "8"},
      {"GOPSize\t8", true, "GOPSize", "8"},
      {"  GOPSize   8", true, "GOPSize", "8"},
      {"GOPSize 8 a b", true, "GOPSize", "8"},
      {"GOPSize 8 a  b", false, "", ""},   // two separators after the third word
      {"GOPSize 8 a b c", false, "", ""},  // a separator after the fourth
      {"GOPSize 8\r", true, "GOPSize", "8\r"},
      {"# GOPSize 8", true, "", ""},
      {"GOPSize#8", true, "GOPSize", ""},
  };
  for (const Row& row : rows) {
    // No row ends in a newline, so the end of the file must also finish a line. The rewind is
    // required between writing and reading the same stream.
    std::FILE* file = std::tmpfile();
    std::fputs(row.text, file);
    std::rewind(file);
    std::array<std::string, 4> tokens;
    bool endOfFile = false;
    const StatusCode status = EncoderSetup::readConfigLine(file, tokens, endOfFile);
    std::fclose(file);
    EXPECT_EQ(!failed(status), row.accepted) << row.text;
    // For a refused line only the status is checked; the tokens are left open.
    if (row.accepted) {
      EXPECT_EQ(tokens[0], row.key) << row.text;
      EXPECT_EQ(tokens[1], row.value) << row.text;
    }
  }
}

// Reading a file first gives each key its file default, which can differ from the value the
// constructor set. TLNestingFlag shows it: 1 after construction, 0 after reading a file that never
// mentions it. The unknown key is passed over without an error.
TEST(EncoderSetupTest, EveryKeyOfAFileReadTakesItsDefault) {
  ConfigFolder folder;
  // An empty layer file is valid and leaves each layer key at its default.
  const std::string layer = folder.write("layer.cfg", "");
  const std::string main = folder.write("main.cfg", "NumLayers 1\nLayerCfg " + layer + "\nUnknownKey 5\n");
  EncoderSetup setup;
  EXPECT_EQ(setup.TLNestingFlag, 1u);
  std::string output;
  ASSERT_EQ(setup.readMainConfigFile(main, output), StatusCode::Ok) << failureReason();

  EXPECT_EQ(output, "test.264");
  EXPECT_EQ(setup.FrameRate, 60.0);
  EXPECT_EQ(setup.IntraPeriod, EncodingConfig::kNone);
  EXPECT_EQ(setup.BaseLayerMode, 3u);
  EXPECT_EQ(setup.TLNestingFlag, 0u);
  EXPECT_EQ(setup.SearchRange, 96u);
  EXPECT_EQ(setup.SequenceFormatString, "A0*n{P0}");
  // The same difference holds for layers: the record that was read has a QP of 32, while the
  // untouched record below still has the constructed 26.
  const LayerConfig& read = setup.layers[0];
  EXPECT_EQ(read.SourceWidth, 176u);
  EXPECT_EQ(read.SourceHeight, 352u);
  EXPECT_EQ(read.FrameRateIn, 30.0);
  EXPECT_EQ(read.QP, 32.0);
  EXPECT_EQ(read.MeQPLP, -1.0);
  EXPECT_EQ(read.resize.m_iOutWidth, 176);
  EXPECT_EQ(read.resize.m_iBaseChromaPhaseX, -1);
  // A record that no file filled keeps its constructed values.
  EXPECT_EQ(setup.layers[1].SourceWidth, 352u);
  EXPECT_EQ(setup.layers[1].SourceHeight, 288u);
  EXPECT_EQ(setup.layers[1].FrameRateIn, 7.5);
  EXPECT_EQ(setup.layers[1].QP, 26.0);
}

// In AVC mode the layer keys have no effect: NumLayers ends as 0 although the file says 3, and the
// layer file that does not exist causes no failure because it is not opened. Picture size and file
// names go from the main file into record 0.
TEST(EncoderSetupTest, AvcModeTakesLayerZeroFromTheMainFile) {
  ConfigFolder folder;
  const std::string main =
      folder.write("main.cfg", avcMain("NumLayers 3\nLayerCfg missing.cfg\n") + "OutputFile x.264\n");
  EncoderSetup setup;
  std::string output;
  ASSERT_EQ(setup.readMainConfigFile(main, output), StatusCode::Ok) << failureReason();
  EXPECT_EQ(output, "x.264");
  EXPECT_EQ(setup.NumLayers, 0u);
  EXPECT_EQ(setup.layers[0].InputFile, "in.yuv");
  EXPECT_EQ(setup.layers[0].ReconFile, "out.yuv");
  EXPECT_EQ(setup.layers[0].SourceWidth, 176u);
  EXPECT_EQ(setup.layers[0].SourceHeight, 144u);
}

// Three layers of equal size become quality levels 0, 1 and 2 of dependency 0 when refinement is
// on. When it is off they become dependencies 0, 1 and 2, each with quality level 0. In both cases
// a layer's base is the one before it, and layer 0 has none.
TEST(EncoderSetupTest, GroupsEqualLayersIntoQualityLevels) {
  for (const bool refinement : {false, true}) {
    ConfigFolder folder;
    const std::string layer = folder.write("layer.cfg", "SourceWidth 176\nSourceHeight 144\n");
    const std::string main =
        folder.write("main.cfg", "NumLayers 3\nCgsSnrRefinement " + std::to_string(refinement) + "\nLayerCfg " + layer +
                                     "\nLayerCfg " + layer + "\nLayerCfg " + layer + "\n");
    EncoderSetup setup;
    std::string output;
    ASSERT_EQ(setup.readMainConfigFile(main, output), StatusCode::Ok);
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(setup.layers[i].layerId, i);
      EXPECT_EQ(setup.layers[i].dependencyId, refinement ? 0 : i);
      EXPECT_EQ(setup.layers[i].qualityLevel, refinement ? i : 0);
      EXPECT_EQ(setup.layers[i].BaseLayerId, i == 0 ? LayerConfig::kNone : i - 1);
    }
    // The lowest layer's base dependency also depends on the switch: -1 with refinement, 0
    // without.
    EXPECT_EQ(setup.layers[0].baseDependencyId, refinement ? -1 : 0);
  }
}

// The size ratio to the base decides the type: 352/176 = 2 in both directions gives 1, 264/176 =
// 1.5 gives 3 and also turns on extended scalability, and equal sizes give 0.
TEST(EncoderSetupTest, DerivesTheSpatialRelationToTheBaseLayer) {
  struct Row {
    const char* enhancement;
    int type;
    int extended;
  };
  const Row rows[] = {
      {"SourceWidth 352\nSourceHeight 288\n", 1, 0},
      {"SourceWidth 264\nSourceHeight 216\n", 3, 1},
      {"SourceWidth 176\nSourceHeight 144\n", 0, 0},
      {"SourceWidth 176\nSourceHeight 144\nMbAff 1\n", 0, 0},
  };
  for (const Row& row : rows) {
    ConfigFolder folder;
    const std::string base = folder.write("base.cfg", "SourceWidth 176\nSourceHeight 144\n");
    const std::string enhancement = folder.write("enhancement.cfg", row.enhancement);
    const std::string main =
        folder.write("main.cfg", "NumLayers 2\nLayerCfg " + base + "\nLayerCfg " + enhancement + "\n");
    EncoderSetup setup;
    std::string output;
    ASSERT_EQ(setup.readMainConfigFile(main, output), StatusCode::Ok);
    const ResizeParameters& resize = setup.layers[1].resize;
    EXPECT_EQ(resize.m_iInWidth, 176) << row.enhancement;
    EXPECT_EQ(resize.m_iSpatialScalabilityType, row.type) << row.enhancement;
    EXPECT_EQ(resize.m_iExtendedSpatialScalability, row.extended) << row.enhancement;
    // MbAff is set in the enhancement file alone, yet both layers' resize records must be marked
    // interlaced.
    const bool interlaced = std::string(row.enhancement).find("MbAff") != std::string::npos;
    EXPECT_EQ(setup.layers[0].resize.m_bInterlaced, interlaced);
    EXPECT_EQ(setup.layers[1].resize.m_bInterlaced, interlaced);
  }
}

TEST(EncoderSetupTest, ReadsSliceGroupAndRoiFiles) {
  ConfigFolder folder;
  std::string ids;
  // A 176x144 picture has 11 x 9 = 99 macroblocks, and map type 6 takes one group number for each.
  // The numbers alternate between 0 and 1, so odd index 97 holds 1. Text after the number on a
  // line is ignored.
  for (int m = 0; m < 99; ++m) {
    ids += std::to_string(m % 2) + " remark\n";
  }
  const std::string groups = folder.write("groups.cfg", ids);
  // Each ROI entry takes three numbers, one per line. The first entry gets 1, 2 and 3; the second
  // gets 4 and then meets the end of the file, which is not an error here.
  const std::string roi = folder.write("roi.cfg", "1\n2\n3\n4 x\n");
  const std::string layer = folder.write("layer.cfg",
                                         "SourceWidth 176\nSourceHeight 144\nNumSlicGrpMns1 1\nSlcGrpMapType 6\n"
                                         "SlcGrpCfgFileNm " +
                                             groups + "\nNumROI 2\nROICfgFileNm " + roi + "\n");
  EncoderSetup setup;
  ASSERT_EQ(setup.readLayerConfigFile(layer, setup.layers[0]), StatusCode::Ok);
  const LayerConfig& read = setup.layers[0];
  ASSERT_EQ(read.sliceGroupIds.size(), 99u);
  EXPECT_EQ(read.numSliceGroupMapUnitsMinus1, 98u);
  EXPECT_EQ(read.sliceGroupIds[97], 1u);
  EXPECT_EQ(read.roiFirst[0], 1);
  EXPECT_EQ(read.roiThird[0], 3);
  EXPECT_EQ(read.roiFirst[1], 4);
  EXPECT_EQ(read.roiSecond[1], 0);  // the file ends: unread values stay

  // More slice groups or ROI entries than the records hold are refused.
  for (const char* key : {"NumSlicGrpMns1 8\nSlcGrpMapType 0\n", "NumROI 9\n"}) {
    // The same file is rewritten for each key. The refusal comes from the count alone, since
    // neither text names a file to read.
    const std::string bad = folder.write("bad.cfg", key);
    EXPECT_EQ(setup.readLayerConfigFile(bad, setup.layers[1]), StatusCode::InvalidValue) << key;
  }
}

// The two kinds of file are treated differently: a slice group file that is missing, too short or
// holds a negative number fails the layer, while a missing ROI file only prints a message and
// reading goes on.
TEST(EncoderSetupTest, RefusesASliceGroupFileItCannotReadWholeAndGoesOnWithoutAnRoiFile) {
  ConfigFolder folder;
  const std::string twoValues = folder.write("two.cfg", "3\n4\n");
  struct Case {
    const char* name;
    std::string keys;
    StatusCode expected;
  };
  // Map type 0 needs one number per group, and the key holds the group count minus one. With 1 the
  // two numbers in two.cfg are enough; with 2 a third is missing. Map type 1 needs no file, so the
  // name "none" does no harm.
  const Case cases[] = {
      {"Missing", "NumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm " + folder.path() + "/none.cfg\n",
       StatusCode::InvalidValue},
      {"Short", "NumSlicGrpMns1 2\nSlcGrpMapType 0\nSlcGrpCfgFileNm " + twoValues + "\n", StatusCode::InvalidValue},
      {"Negative", "NumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm " + folder.write("neg.cfg", "3\n-2\n") + "\n",
       StatusCode::InvalidValue},
      {"Whole", "NumSlicGrpMns1 1\nSlcGrpMapType 0\nSlcGrpCfgFileNm " + twoValues + "\n", StatusCode::Ok},
      {"NoFileForDispersedGroups", "NumSlicGrpMns1 3\nSlcGrpMapType 1\nSlcGrpCfgFileNm none\n", StatusCode::Ok},
  };
  for (const Case& row : cases) {
    EncoderSetup setup;
    const std::string layer = folder.write("layer.cfg", "SourceWidth 176\nSourceHeight 144\n" + row.keys);
    testing::internal::CaptureStdout();
    EXPECT_EQ(setup.readLayerConfigFile(layer, setup.layers[0]), row.expected) << row.name;
    (void)testing::internal::GetCapturedStdout();
  }

  // Without its file every ROI entry is zero.
  EncoderSetup setup;
  // A nonzero fill beforehand proves that the entries are cleared during reading and were not
  // merely zero from construction.
  setup.layers[0].roiFirst.fill(5);
  const std::string layer = folder.write(
      "roi-layer.cfg", "SourceWidth 176\nSourceHeight 144\nNumROI 2\nROICfgFileNm " + folder.path() + "/none.cfg\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(setup.readLayerConfigFile(layer, setup.layers[0]), StatusCode::Ok);
  // Position 0 means that the message is the first thing printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Error open file"), 0u);
  EXPECT_EQ(setup.layers[0].roiFirst[0], 0);
  EXPECT_EQ(setup.layers[0].roiFirst[1], 0);
}

// Goes through the whole command line, so the slice group keys of the main file must reach layer 0
// and also pass the final check.
TEST(EncoderSetupTest, TakesTheSliceGroupsOfAvcModeFromTheMainFile) {
  ConfigFolder folder;
  std::string ids;
  // The numbers cycle through the three groups, so the last unit gets 11 % 3 = 2. The size lines
  // at the end of the main file replace the 176x144 of avcMain; with the old size twelve numbers
  // would not suffice.
  for (int unit = 0; unit < 6 * 2; ++unit) {
    ids += std::to_string(unit % 3) + "\n";
  }
  // An interlaced 96x64 picture has 6x2 map units of macroblock pairs.
  const std::string main =
      folder.write("main.cfg", avcMain("MbAff 1\nNumSlicGrpMns1 2\nSlcGrpMapType 6\nSlcGrpChgDrFlag 1\n"
                                       "SlcGrpCfgFileNm " +
                                       folder.write("ids.cfg", ids) + "\n") +
                                   "SourceWidth 96\nSourceHeight 64\n");
  EncoderSetup setup;
  ASSERT_EQ(parse(setup, {"-pf", main}), StatusCode::Ok) << failureReason();
  const LayerConfig& layer = setup.layers[0];
  EXPECT_EQ(layer.NumSlicGrpMns1, 2u);
  EXPECT_TRUE(layer.SlcGrpChgDrFlag);
  ASSERT_EQ(layer.sliceGroupIds.size(), 12u);
  EXPECT_EQ(layer.numSliceGroupMapUnitsMinus1, 11u);
  EXPECT_EQ(layer.sliceGroupIds[11], 2u);
}

// Arguments are applied from left to right, and -pf reads its file at its own place in the list.
// That reading resets what earlier options had set.
TEST(EncoderSetupTest, OptionsAfterTheParameterFileWin) {
  ConfigFolder folder;
  const std::string layer = folder.write("layer.cfg", "SourceWidth 176\nSourceHeight 144\nQP 28\n");
  const std::string main = folder.write("main.cfg", "NumLayers 2\nLayerCfg " + layer + "\nLayerCfg " + layer +
                                                        "\nFrameRate 30\nGOPSize 4\n"
                                                        "BaseLayerMode 2\nSearchMode 4\nSearchRange 16\n");

  EncoderSetup after;
  std::string output;
  ASSERT_EQ(parse(after, {"-pf", main, "-rqp", "1", "30", "-bf", "out.264", "-ar", "1", "20"}, &output), StatusCode::Ok)
      << failureReason();
  EXPECT_EQ(after.layers[1].QP, 30.0);
  EXPECT_EQ(output, "out.264");
  EXPECT_EQ(after.zeroBlockWeightOption, 0u);
  EXPECT_EQ(after.zeroCoeffWeightOption, 20u);

  // With -pf last, the QP of 28 from the layer file replaces the 30 of the option, and the output
  // name returns to its default because the main file sets none.
  EncoderSetup before;
  ASSERT_EQ(parse(before, {"-rqp", "1", "30", "-bf", "out.264", "-pf", main}, &output), StatusCode::Ok);
  EXPECT_EQ(before.layers[1].QP, 28.0);
  EXPECT_EQ(output, "test.264");

  EncoderSetup cascading;
  ASSERT_EQ(parse(cascading, {"-pf", main, "-xdqp", "1", "2", "0.5"}), StatusCode::Ok);
  // The first level takes the first number, 1; the next adds the second, 1 + 2 = 3; each later one
  // adds 0.5. Multiples of one half are exact in binary, so comparing for equality is fine. Record
  // 7 is filled although only two layers are in use.
  const double expected[] = {1, 3, 3.5, 4, 4.5, 5, 5.5};
  for (unsigned k = 0; k < 7; ++k) {
    EXPECT_EQ(cascading.layers[7].DQP4TLevel[k], expected[k]) << k;
  }
  EXPECT_EQ(cascading.layers[0].ExplicitQPCascading, 1u);
}

// The first two rows show that both base files are accepted as they stand, so a refusal in the
// rows built on them comes from the added option.
TEST(EncoderSetupTest, RefusesWhatWouldBreakTheEncoder) {
  ConfigFolder folder;
  const std::string layer = folder.write("layer.cfg", "SourceWidth 176\nSourceHeight 144\n");
  const std::string scalable = folder.write(
      "scalable.cfg", "NumLayers 1\nLayerCfg " + layer + "\nFrameRate 30\nBaseLayerMode 2\nSearchRange 16\n");
  const std::string avc = folder.write("avc.cfg", avcMain());
  struct Row {
    std::vector<std::string> arguments;
    StatusCode status;
  };
  // Layer records run from 0 to 7, so 8 and -1 are the nearest indices outside. Other rows leave
  // out an option's value, name a folder or a missing file, or ask for a layer count that does not
  // match the file. The expected status is part of the check: Failure and InvalidValue are not
  // interchangeable.
  const Row rows[] = {
      {{"-pf", avc}, StatusCode::Ok},
      {{"-pf", scalable}, StatusCode::Ok},
      {{}, StatusCode::Failure},
      {{"-pf", avc, "-frms"}, StatusCode::Failure},
      {{"-pf", avc, "-unknown"}, StatusCode::Failure},
      {{"-pf", folder.path()}, StatusCode::Failure},  // a folder is no file
      {{"-pf", folder.path() + "/missing.cfg"}, StatusCode::Failure},
      {{"-pf", folder.write("none.cfg", "NumLayers 0\n")}, StatusCode::InvalidValue},
      {{"-pf", folder.write("nine.cfg", "NumLayers 9\n")}, StatusCode::InvalidValue},
      {{"-pf", scalable, "-numl", "2"}, StatusCode::InvalidValue},
      {{"-pf", avc, "-numl", "1"}, StatusCode::InvalidValue},
      {{"-pf", avc, "-org", "8", "x.yuv"}, StatusCode::Failure},
      {{"-pf", avc, "-rqp", "8", "30"}, StatusCode::Failure},
      {{"-pf", avc, "-rqp", "-1", "30"}, StatusCode::Failure},
      {{"-pf", avc, "-mqp", "0", "6", "30"}, StatusCode::Failure},
      {{"-pf", avc, "-dqp", "0", "8", "1"}, StatusCode::Failure},
      {{"-pf", avc, "-adqp", "8", "1"}, StatusCode::Failure},
      {{"-pf", avc, "-anafgs", "0", "1", "a", "-encfgs", "0", "100", "b"}, StatusCode::Failure},
      {{"-pf", avc, "-frms", "-1"}, StatusCode::InvalidValue},
      {{"-pf", folder.write("a.cfg", avcMain("SearchMode -1\n"))}, StatusCode::Failure},
      {{"-pf", folder.write("c.cfg", avcMain("SearchRange -16\n"))}, StatusCode::Failure},
      {{"-pf", folder.write("d.cfg", avcMain("SourceWidth 32768\n"))}, StatusCode::InvalidValue},
      {{"-pf", scalable, "-iper", "-2"}, StatusCode::InvalidValue},
  };
  for (const Row& row : rows) {
    EncoderSetup setup;
    const StatusCode status = parse(setup, row.arguments);
    // The arguments are joined only to identify the row in a failure message.
    std::string line;
    for (const std::string& argument : row.arguments) {
      line += argument + " ";
    }
    EXPECT_EQ(status, row.status) << line << ": " << failureReason();
  }
}

// Each fragment follows a valid size, so "SourceWidth 0" replaces 176 while the other two
// fragments keep 176x144 and fail through their own negative value.
TEST(EncoderSetupTest, RefusesLayersThatNoEncoderCouldCode) {
  for (const char* keys : {"SourceWidth 0\nSourceHeight 144\n", "IDRPeriod -4\n", "NumFGSLayers -1\n"}) {
    ConfigFolder folder;
    const std::string layer = folder.write("layer.cfg", std::string("SourceWidth 176\nSourceHeight 144\n") + keys);
    const std::string main =
        folder.write("main.cfg", "NumLayers 1\nLayerCfg " + layer + "\nFrameRate 30\nBaseLayerMode 2\n");
    EncoderSetup setup;
    EXPECT_EQ(parse(setup, {"-pf", main}), StatusCode::InvalidValue) << keys;
  }
}

// The unknown option after the help option would fail if it were reached, so Ok proves that
// parsing stops at once. The caller learns from helpRequested that there is nothing to encode.
TEST(EncoderSetupTest, HelpStopsTheCommandLine) {
  for (const char* option : {"-h", "-help"}) {
    EncoderSetup setup;
    std::vector<const char*> argv = {"Tessoc", option, "-unknown"};
    // Calls parseCommandLine directly because parse discards the printed text, which is needed
    // here.
    std::string output;
    testing::internal::CaptureStdout();
    EXPECT_EQ(setup.parseCommandLine(3, argv.data(), output), StatusCode::Ok);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(setup.helpRequested());
    EXPECT_NE(printed.find("  -pf     Parameter File Name\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace h264
