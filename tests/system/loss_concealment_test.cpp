// Streams with lost pictures: Tessid with "-ec" finds every missing picture, conceals it and writes the full number
// of frames; a stream without losses decodes the same with and without "-ec".

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/clip_maker.h"
#include "tests/support/nal_dropper.h"

namespace h264 {
namespace {

// Codes a one-layer and a two-layer stream with Tessoc, decodes them with Tessid and judges the
// output against the reconstruction files the encoder wrote. The fixture's static setup fills a
// temporary folder, s_folder, in which the later steps keep their damaged streams, decodes and
// logs. One test decodes the undamaged streams; the parameterized one first removes chosen
// pictures from one layer, then demands exact frames outside the range a loss can reach and merely
// plausible ones inside it. Tests only read the coded streams and write under names of their own,
// so their order does not matter.
constexpr int kFrames = 17;
constexpr int kBaseWidth = 96;
constexpr int kBaseHeight = 80;

// The size is that of the top layer, which is the one Tessid writes out. Any layer count other
// than 1 counts as two layers, and name() is the stem of the configuration, stream and log files.
struct Stream {
  int layers;
  int width() const { return layers == 1 ? kBaseWidth : 2 * kBaseWidth; }
  int height() const { return layers == 1 ? kBaseHeight : 2 * kBaseHeight; }
  std::string name() const { return layers == 1 ? "one" : "two"; }
};

// The line goes through the shell, which the callers need for "cd", "&&" and the redirections. On
// POSIX the result is a wait status rather than a plain exit code, so compare it with 0 only.
int run(const std::string& line) {
  return std::system(line.c_str());
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A failed open makes the result false. The file is closed on return, so a program started
// afterwards reads the whole text.
bool writeText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file);
}

/// The luma PSNR of every frame of two decodes of one size; 99 for equal frames.
std::vector<double> framePsnrs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
  // Frames are 4:2:0 with 8-bit samples: 96x80 takes 7680 luma and 3840 chroma bytes, 11520 in
  // all.
  const std::size_t frameSize = static_cast<std::size_t>(width) * height * 3 / 2;
  std::vector<double> psnrs;
  // Only frames that are complete in both inputs are compared, so a short decode gives fewer
  // values instead of a failure; callers must check the size themselves.
  for (std::size_t f = 0; (f + 1) * frameSize <= std::min(a.size(), b.size()); ++f) {
    double squares = 0;
    // The inner loop stops after the luma plane, while the offset f * frameSize steps over the
    // chroma as well.
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
      const double d = static_cast<double>(a[f * frameSize + i]) - b[f * frameSize + i];
      squares += d * d;
    }
    // The fixed 99 avoids a division by zero and stays distinct from a near miss: one luma sample
    // off by 1 gives about 87 dB at 96x80 and about 93 dB at 192x160.
    psnrs.push_back(squares > 0 ? 10 * std::log10(255.0 * 255.0 * width * height / squares) : 99.0);
  }
  return psnrs;
}

/// One folder for the whole suite: the clips are coded once into a one-layer and a two-layer stream (an H.264/AVC
/// base of 96x80 and a layer twice its size with adaptive inter-layer prediction), groups of 4 pictures.
class LossConcealmentTest : public testing::Test {
protected:
  // GoogleTest runs this once for each test suite, so the derived parameterized suite codes its
  // own streams into a new folder. A failed ASSERT leaves the function at once, and the remaining
  // files are not made.
  static void SetUpTestSuite() {
    s_folder = testing::TempDir() + "loss-concealment-XXXXXX";
    // mkdtemp replaces the X characters in place, so s_folder holds the real folder name only from
    // here on.
    ASSERT_NE(mkdtemp(s_folder.data()), nullptr);
    for (const Stream stream : {Stream{1}, Stream{2}}) {
      std::string layerLines;
      // Layer 0 is 96x80 in both streams; only the two-layer stream adds a layer of 192x160. The
      // names follow the pattern "two-l1", and the tests build the names of the reconstruction
      // files from the same pattern.
      for (int d = 0; d < stream.layers; ++d) {
        const int width = d == 0 ? kBaseWidth : 2 * kBaseWidth;
        const int height = d == 0 ? kBaseHeight : 2 * kBaseHeight;
        const std::string name = stream.name() + "-l" + std::to_string(d);
        ASSERT_TRUE(writeClip({.width = width, .height = height, .frames = kFrames}, s_folder + "/" + name + ".yuv"));
        // File names in the configuration are relative, which is why the encoder must be started
        // from inside the folder. Only the upper layer names a base layer and switches inter-layer
        // prediction on.
        ASSERT_TRUE(writeText(s_folder + "/" + name + ".cfg",
                              "SourceWidth " + std::to_string(width) + "\nSourceHeight " + std::to_string(height) +
                                  "\nFrameRateIn 30\nFrameRateOut 30\nInputFile " + name + ".yuv\nReconFile " + name +
                                  "-rec.yuv\nSymbolMode 1\nQP 30\nInterLayerPred " + (d == 0 ? "0" : "2") +
                                  (d == 0 ? "\n" : "\nBaseLayerId 0\n")));
        layerLines += "LayerCfg " + name + ".cfg\n";
      }
      // The 17 frames are the IDR picture and four whole groups of 4, with key pictures at POC 4,
      // 8, 12 and 16. The expected ranges in the rows below depend on this layout, so changing the
      // frame count or GOPSize means working them out again.
      ASSERT_TRUE(writeText(s_folder + "/" + stream.name() + ".cfg",
                            "AVCMode 0\nOutputFile " + stream.name() + ".264\nFrameRate 30.0\nFramesToBeEncoded " +
                                std::to_string(kFrames) + "\nGOPSize 4\nIntraPeriod -1\nNumLayers " +
                                std::to_string(stream.layers) + "\n" + layerLines +
                                "SearchMode 4\nSearchRange 16\nBaseLayerMode 2\n"));
      ASSERT_EQ(run("cd " + s_folder + " && " + PROGRAM_FOLDER + "/Tessoc -pf " + stream.name() + ".cfg > " +
                    stream.name() + "-encode.log 2>&1"),
                0)
          << "Tessoc failed; see " << s_folder;
    }
  }

  // After a failure the folder stays, because the failure messages point to the logs and decodes
  // in it.
  static void TearDownTestSuite() {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && !suite->Failed()) {
      std::filesystem::remove_all(s_folder);
    }
  }

  /// Decodes `stream` with "-ec mode" (0: without the option) into `output`; the exit code.
  static int decode(const std::string& stream, const std::string& output, int mode) {
    const std::string option = mode == 0 ? "" : " -ec " + std::to_string(mode);
    // Both names are relative to s_folder because of the "cd"; to read the result, callers must
    // put the folder in front again. The log lands beside the output, as in "one-plain.yuv.log".
    return run("cd " + s_folder + " && " + PROGRAM_FOLDER + "/Tessid " + stream + " " + output + option + " > " +
               output + ".log 2>&1");
  }

  static std::string s_folder;
};

std::string LossConcealmentTest::s_folder;

TEST_F(LossConcealmentTest, AStreamWithoutLossesDecodesAlikeInEveryMode) {
  for (const Stream stream : {Stream{1}, Stream{2}}) {
    const std::string plain = stream.name() + "-plain.yuv";
    ASSERT_EQ(decode(stream.name() + ".264", plain, 0), 0);
    const std::vector<uint8_t> expected = readFile(s_folder + "/" + plain);
    // The plain decode must first match the encoder's reconstruction of the top layer
    // ("one-l0-rec.yuv" or "two-l1-rec.yuv"). Otherwise the comparisons below would only show that
    // the modes agree on a wrong picture.
    ASSERT_EQ(expected,
              readFile(s_folder + "/" + stream.name() + "-l" + std::to_string(stream.layers - 1) + "-rec.yuv"));
    for (int mode = 1; mode <= 3; ++mode) {
      const std::string concealed = stream.name() + "-ec" + std::to_string(mode) + ".yuv";
      ASSERT_EQ(decode(stream.name() + ".264", concealed, mode), 0) << stream.name() << " -ec " << mode;
      EXPECT_TRUE(readFile(s_folder + "/" + concealed) == expected) << stream.name() << " -ec " << mode;
    }
  }
}

struct DropRow {
  // Serves as test name and as stem of the damaged stream and its decodes, so it must be unique
  // and consist of letters, digits or underscores.
  const char* name;
  int layers;
  int layer;  ///< The layer whose pictures are lost.
  // After the IDR each group is decoded key picture first: indices 4g+1 to 4g+4 are POC 4g+4,
  // 4g+2, 4g+1 and 4g+3. For g = 1, indices 5 to 8 are therefore POC 8, 6, 5 and 7.
  std::set<int>
      pictures;  ///< By decoding order within the layer: 0 IDR, 1 POC 4, 2 POC 2, 3 POC 1, 4 POC 3, 5 POC 8 ...
  /// The output frames that the losses may touch, in display order; every other frame is decoded exactly. -1: to
  /// the end (a lost key picture drifts into every later group).
  int firstAffected;
  // Inclusive, so equal first and last values mean a single frame.
  int lastAffected;
  /// -ec 3 predicts a lost picture from its references with the motion of its co-located picture, -ec 2 copies a
  /// reference; only a lost key picture above the base is copied in both modes.
  bool copiedInMode3 = false;
};

// GoogleTest finds this overload through the namespace of DropRow and prints the row's name
// instead of its raw bytes.
void PrintTo(const DropRow& row, std::ostream* out) {
  *out << row.name;
}

class LossConcealmentDropTest : public LossConcealmentTest, public testing::WithParamInterface<DropRow> {};

TEST_P(LossConcealmentDropTest, EveryModeWritesEveryFrame) {
  const DropRow& row = GetParam();
  const Stream stream{row.layers};
  const std::string damaged = std::string(row.name) + ".264";
  ASSERT_TRUE(dropPictures(s_folder + "/" + stream.name() + ".264", s_folder + "/" + damaged, row.layer, row.pictures));
  // Always the top layer of the undamaged stream, even if the base layer loses the picture: what
  // counts is how far the loss shows in the output.
  const std::vector<uint8_t> reconstruction =
      readFile(s_folder + "/" + stream.name() + "-l" + std::to_string(row.layers - 1) + "-rec.yuv");
  const std::size_t frameSize = static_cast<std::size_t>(stream.width()) * stream.height() * 3 / 2;
  // Holds the output of mode 2 until mode 3 is compared with it, so the modes must run in
  // ascending order.
  std::vector<uint8_t> pictureCopy;
  for (int mode = 1; mode <= 3; ++mode) {
    const std::string output = std::string(row.name) + "-ec" + std::to_string(mode) + ".yuv";
    ASSERT_EQ(decode(damaged, output, mode), 0) << "-ec " << mode << "; see " << s_folder << "/" << output << ".log";
    const std::vector<uint8_t> decoded = readFile(s_folder + "/" + output);
    // Checked apart from the PSNR values, which cover only the frames that are there.
    EXPECT_EQ(decoded.size(), kFrames * frameSize) << "-ec " << mode;
    const std::vector<double> psnrs = framePsnrs(decoded, reconstruction, stream.width(), stream.height());
    for (int frame = 0; frame < static_cast<int>(psnrs.size()); ++frame) {
      // With the range 1 to 3, frames 0 and 4 to 16 must be exact; with 5 and -1, everything from
      // frame 5 on may differ. An affected frame may differ but need not.
      const bool affected = frame >= row.firstAffected && (row.lastAffected < 0 || frame <= row.lastAffected);
      if (!affected) {
        EXPECT_EQ(psnrs[frame], 99.0) << "-ec " << mode << ", frame " << frame << " is not the one decoded";
      } else {
        // A concealed picture resembles its neighbours; undefined or cleared samples would be near 5 dB here (a grey
        // picture gives 11 dB on this busy clip).
        EXPECT_GT(psnrs[frame], 8.0) << "-ec " << mode << ", frame " << frame;
      }
    }
    if (mode == 2) {
      pictureCopy = decoded;
    } else if (mode == 3) {
      // Works both ways: rows with the flag need identical output from both modes, and all other
      // rows need mode 3 to differ from the plain copy somewhere.
      EXPECT_EQ(decoded == pictureCopy, row.copiedInMode3) << "-ec 3 against -ec 2";
    }
  }
}

// Each range follows from the prediction structure. Picture 3 is POC 1, which no other picture
// uses, so only frame 1 changes; picture 2 is POC 2, a reference for POC 1 and 3, so frames 1 to 3
// may change. Picture 5 is the key picture POC 8, on which POC 5 to 7 depend too, so its range
// begins at 5 rather than 8. No row drops picture 0.
INSTANTIATE_TEST_SUITE_P(Drops, LossConcealmentDropTest,
                         testing::Values(DropRow{.name = "OneLayerNonReferenceB",
                                                 .layers = 1,
                                                 .layer = 0,
                                                 .pictures = {3},
                                                 .firstAffected = 1,
                                                 .lastAffected = 1},
                                         DropRow{.name = "OneLayerReferenceB",
                                                 .layers = 1,
                                                 .layer = 0,
                                                 .pictures = {2},
                                                 .firstAffected = 1,
                                                 .lastAffected = 3},
                                         DropRow{.name = "OneLayerKeyPicture",
                                                 .layers = 1,
                                                 .layer = 0,
                                                 .pictures = {5},
                                                 .firstAffected = 5,
                                                 .lastAffected = -1},
                                         DropRow{.name = "OneLayerTwoInARow",
                                                 .layers = 1,
                                                 .layer = 0,
                                                 .pictures = {6, 7},
                                                 .firstAffected = 5,
                                                 .lastAffected = 7},
                                         DropRow{.name = "TwoLayersUpperNonReferenceB",
                                                 .layers = 2,
                                                 .layer = 1,
                                                 .pictures = {3},
                                                 .firstAffected = 1,
                                                 .lastAffected = 1},
                                         DropRow{.name = "TwoLayersUpperKeyPicture",
                                                 .layers = 2,
                                                 .layer = 1,
                                                 .pictures = {5},
                                                 .firstAffected = 5,
                                                 .lastAffected = -1,
                                                 .copiedInMode3 = true},
                                         DropRow{.name = "TwoLayersBaseReferenceB",
                                                 .layers = 2,
                                                 .layer = 0,
                                                 .pictures = {2},
                                                 .firstAffected = 1,
                                                 .lastAffected = 3},
                                         DropRow{.name = "TwoLayersBaseKeyPicture",
                                                 .layers = 2,
                                                 .layer = 0,
                                                 .pictures = {9},
                                                 .firstAffected = 9,
                                                 .lastAffected = -1},
                                         // The stream ends inside a group: 16 is POC 15, 15 is POC 13.
                                         DropRow{.name = "OneLayerLastPicture",
                                                 .layers = 1,
                                                 .layer = 0,
                                                 .pictures = {16},
                                                 .firstAffected = 15,
                                                 .lastAffected = 15},
                                         DropRow{.name = "OneLayerLastTwoPictures",
                                                 .layers = 1,
                                                 .layer = 0,
                                                 .pictures = {15, 16},
                                                 .firstAffected = 13,
                                                 .lastAffected = 15},
                                         DropRow{.name = "TwoLayersUpperLastPicture",
                                                 .layers = 2,
                                                 .layer = 1,
                                                 .pictures = {16},
                                                 .firstAffected = 15,
                                                 .lastAffected = 15},
                                         DropRow{.name = "TwoLayersUpperLastTwoPictures",
                                                 .layers = 2,
                                                 .layer = 1,
                                                 .pictures = {15, 16},
                                                 .firstAffected = 13,
                                                 .lastAffected = 15},
                                         DropRow{.name = "TwoLayersBaseLastPicture",
                                                 .layers = 2,
                                                 .layer = 0,
                                                 .pictures = {16},
                                                 .firstAffected = 15,
                                                 .lastAffected = 15}),
                         [](const testing::TestParamInfo<DropRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace h264
