/*
 * Tests EncoderRunner from its static helpers up to whole runs on tiny 16x16 clips. Each test that
 * needs files makes its own temporary folder, writes input and configuration there, and passes
 * them to runEncoder, which drives init, go and destroy in that order and hands back the status
 * with the captured output. The tests then look at that result, at failureReason and at what is
 * left on disk.
 */
#include "apps/encoder/encoder_runner.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

/// A folder of files for one test.
class Folder {
public:
  // The object owns the directory and its destructor deletes it, so pass it by reference:
  // destroying a copy would remove the files under the original.
  Folder() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/encoder_runner_XXXXXX";
    m_cPath = mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(m_cPath); }

  std::string file(const std::string& name) const { return m_cPath + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the path is returned.
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }

private:
  std::string m_cPath;
};

// Gives an empty string for a file that cannot be opened, so compare with non-empty content to
// prove that a file exists.
std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& name) {
  return std::filesystem::exists(name);
}

std::string nalUnit(char type, size_t payload) {
  // The explicit length 4 keeps the leading zeros, at which a plain C string would end. The result
  // is payload + 5 bytes long.
  return std::string("\0\0\0\1", 4) + type + std::string(payload, '\x55');
}

struct EncoderRun {
  StatusCode status = StatusCode::Ok;
  std::string out;
  std::string err;
};

/// init and, when it succeeds and more than the option list was asked for, go.
EncoderRun runEncoder(std::vector<std::string> arguments, bool go) {
  // Holds pointers into the by-value arguments, which live until the function returns.
  std::vector<const char*> argv = {"Tessoc"};
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  EncoderRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    // The inner scope destroys the runner before the captures end, so output from its destructor
    // is caught too.
    EncoderRunner runner;
    run.status = runner.init(static_cast<int>(argv.size()), argv.data());
    if (!failed(run.status) && go && !runner.isHelpOnly()) {
      run.status = runner.go();
    }
    // Runs even after a failed init or go; its status counts only if nothing failed earlier, so
    // the first failure is the one reported.
    const StatusCode released = runner.destroy();
    if (!failed(run.status)) {
      run.status = released;
    }
  }
  run.out = testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

// The numbers follow from luma margins of 32 columns and 64 rows on each side. The stride is 176 +
// 64 = 240 and the luma plane takes 240 * 272 = 65280 bytes, with its first sample at 64 * 240 +
// 32 = 15392. Each chroma plane halves this to 120 * 136 = 16320 bytes, so Cb starts at 65280 + 32
// * 120 + 16 = 69136, Cr lies 16320 further on, and the total is 97920.
TEST(EncoderRunnerTest, LaysOutPictureBuffersWithMargins) {
  const EncoderRunner::PlaneGeometry geometry = EncoderRunner::computeGeometry(176, 144);
  EXPECT_EQ(geometry.bufferSize, 97920u);
  EXPECT_EQ(geometry.stride, 240u);
  EXPECT_EQ(geometry.lumaOffset, 15392u);
  EXPECT_EQ(geometry.cbOffset, 69136u);
  EXPECT_EQ(geometry.crOffset, 85456u);
  EXPECT_EQ(geometry.width, 176u);
  EXPECT_EQ(geometry.height, 144u);
}

TEST(EncoderRunnerTest, MovesTheLastNalUnitToTheFront) {
  // Sizes that put the last start code in the middle of a copy block, at its edge, and after several blocks.
  for (const size_t body : {size_t{10}, size_t{(1 << 20) - 7}, size_t{3 << 20}}) {
    Folder folder;
    // This unit is body + 5 bytes long and the next one 45, so the last start code lies at body +
    // 50. For (1 << 20) - 7 the second unit starts at 1048574, and its start code straddles the 1
    // MiB mark.
    const std::string first = nalUnit('\x67', body);
    const std::string second = nalUnit('\x65', 40);
    // The SEI carries a start-code-like run of zeros that the search must not take for its start.
    const std::string last = nalUnit('\x06', 0) + std::string("\x00\x00\x03\x01\x80", 5);
    const std::string temporary = folder.write("out.264.temp", first + second + last);
    ASSERT_EQ(EncoderRunner::assembleFinalStream(temporary, folder.file("out.264")), StatusCode::Ok) << body;
    EXPECT_TRUE(readAll(folder.file("out.264")) == last + first + second) << body;
    EXPECT_FALSE(exists(temporary));
  }
}

TEST(EncoderRunnerTest, KeepsTheTemporaryStreamWhenTheAssemblyFails) {
  Folder folder;
  const std::string stream = nalUnit('\x67', 100) + nalUnit('\x06', 8);
  const std::string temporary = folder.write("out.264.temp", stream);
  // The struct keyword is required, since stat also names the function called below.
  struct stat device {};
  const bool haveFullDevice = stat("/dev/full", &device) == 0;
  // A full disk, a folder that does not exist.
  std::vector<std::string> outputs = {folder.file("missing/out.264")};
  if (haveFullDevice) {
    outputs.push_back("/dev/full");
  }
  for (const std::string& output : outputs) {
    EXPECT_NE(EncoderRunner::assembleFinalStream(temporary, output), StatusCode::Ok) << output;
    // A failed assembly must leave the temporary file whole, as it holds the only copy of the
    // encoded stream.
    EXPECT_EQ(readAll(temporary), stream) << output;
  }
  if (haveFullDevice) {
    // Removing a failed output by its path would delete the device node itself when the test runs
    // with enough rights.
    EXPECT_TRUE(exists("/dev/full"));
  }
  // No start code at all.
  const std::string garbage = folder.write("garbage.temp", "abcdefgh");
  EXPECT_NE(EncoderRunner::assembleFinalStream(garbage, folder.file("garbage.264")), StatusCode::Ok);
  EXPECT_TRUE(exists(garbage));
}

/// An AVC-mode main file over the folder's files.
std::string avcConfig(const Folder& folder, const std::string& input, const std::string& recon,
                      const std::string& output, unsigned frames = 2) {
  // One 4:2:0 picture of 16x16 takes 256 + 2 * 64 = 384 bytes, the unit in which the tests size
  // their input files.
  return folder.write("main.cfg", "AVCMode 1\nFrameRate 30\nFramesToBeEncoded " + std::to_string(frames) +
                                      "\nSourceWidth 16\nSourceHeight 16\nSearchMode 4\nSearchRange 16\n"
                                      "InputFile " +
                                      input + "\nReconFile " + recon + "\nOutputFile " + output + "\n");
}

TEST(EncoderRunnerTest, RefusesAnOutputThatIsAnInput) {
  Folder folder;
  const std::string picture(384, '\x80');
  const std::string input = folder.write("in.yuv", picture + picture);
  // A hard link has another path but the same file behind it, so comparing names alone would miss
  // it.
  std::filesystem::create_hard_link(input, folder.file("link.yuv"));
  struct Row {
    std::string recon;
    std::string output;
  };
  const Row rows[] = {
      {input, folder.file("out.264")},
      {folder.file("link.yuv"), folder.file("out.264")},
      {folder.file("rec.yuv"), input},
      {folder.file("rec.yuv"), folder.file("rec.yuv")},
  };
  for (const Row& row : rows) {
    // With go false the refusal has to come from init.
    const EncoderRun run = runEncoder({"-pf", avcConfig(folder, input, row.recon, row.output)}, false);
    EXPECT_EQ(run.status, StatusCode::InvalidValue) << row.recon << " " << row.output;
    EXPECT_NE(failureReason().find(" is the "), std::string::npos) << failureReason();
    // Opening the input for writing would have truncated it, so unchanged bytes show that the
    // check comes before any output is opened.
    EXPECT_EQ(readAll(input), picture + picture) << row.recon << " " << row.output;
  }
}

TEST(EncoderRunnerTest, HelpCreatesNoFile) {
  Folder folder;
  const std::string input = folder.write("in.yuv", std::string(384, 0));
  // The configuration names both output files and go is requested, yet help must win, even with an
  // unknown option after it.
  const EncoderRun run = runEncoder(
      {"-pf", avcConfig(folder, input, folder.file("rec.yuv"), folder.file("out.264")), "-h", "-unknown"}, true);
  EXPECT_EQ(run.status, StatusCode::Ok);
  EXPECT_NE(run.out.find("-pf     Parameter File Name"), std::string::npos);
  EXPECT_FALSE(exists(folder.file("rec.yuv")));
  EXPECT_FALSE(exists(folder.file("out.264")));
}

TEST(EncoderRunnerTest, ABadCommandLineEndsWithTheOptionListAfterItsReason) {
  const EncoderRun run = runEncoder({"-frms"}, true);
  EXPECT_EQ(run.status, StatusCode::EndOfFile);
  EXPECT_NE(run.err.find("Tessoc: option -frms needs 1 parameter"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("supported options"), std::string::npos);
}

TEST(EncoderRunnerTest, OnlyTheHighestLayerWritesASharedReconstructionFile) {
  Folder folder;
  const std::string input = folder.write("in.yuv", std::string(384 * 4, 0));
  const std::string layer = folder.write(
      "layer.cfg", "SourceWidth 16\nSourceHeight 16\nInputFile " + input + "\nReconFile " + folder.file("rec.yuv"));
  // Both layers load the same layer.cfg and therefore name the same rec.yuv. This is accepted with
  // a message on stderr, not refused.
  const std::string main = folder.write("main.cfg", "NumLayers 2\nLayerCfg " + layer + "\nLayerCfg " + layer +
                                                        "\nFrameRate 30\nBaseLayerMode 2\nSearchRange 16\nOutputFile " +
                                                        folder.file("out.264") + "\n");
  const EncoderRun run = runEncoder({"-pf", main}, false);
  EXPECT_EQ(run.status, StatusCode::Ok) << run.err;
  EXPECT_NE(run.err.find("layers 0 and 1 share the reconstruction file"), std::string::npos) << run.err;
}

TEST(EncoderRunnerTest, AShortInputNamesTheFileAndTheFrame) {
  Folder folder;
  // Two pictures for three requested frames: frames 0 and 1 can be read, and frame 2, counted from
  // zero, is the one that fails.
  const std::string input = folder.write("short.yuv", std::string(384 * 2, '\x40'));
  const EncoderRun run =
      runEncoder({"-pf", avcConfig(folder, input, folder.file("rec.yuv"), folder.file("out.264"), 3)}, true);
  EXPECT_EQ(run.status, StatusCode::EndOfFile) << run.err;
  // runEncoder has already called destroy and ended the runner's life here, so the failure reason
  // must outlast both.
  EXPECT_NE(failureReason().find("short.yuv has 2 pictures of 16x16; layer 0 needs one more for frame 2 of 3"),
            std::string::npos)
      << failureReason();
}

}  // namespace
}  // namespace h264
