/*
 * Runs the encoder and the decoders as separate programs on a made-up clip and compares their raw
 * output byte by byte. Each round trip writes clips and configuration files into a folder,
 * encodes, and then holds every decode against the encoder's own reconstruction. Programs are
 * started through run, and firstDifference turns two files into a text that is empty when they
 * agree. A step that fails puts its reason into the result, where any text counts as failure.
 */
#include "tests/support/round_trip.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "tests/support/base_layer.h"

namespace h264 {
namespace {

// A missing file and an empty one both give no bytes; `found` tells them apart.
std::vector<uint8_t> readFile(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The last lines of a log, enough to see why a program stopped.
std::string tail(const std::string& path) {
  bool found = false;
  const std::vector<uint8_t> bytes = readFile(path, found);
  // Counted in bytes, so the text may begin in the middle of a line. A missing log gives an empty
  // text.
  const size_t keep = 600;
  const size_t from = bytes.size() > keep ? bytes.size() - keep : 0;
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

// Single quotes make the shell take spaces and dollar signs literally. The text itself must hold
// no single quote, which would end the quoting.
std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

/// Runs `command` in `folder` with its output in `log`; the exit status, or -1 when it did not exit.
int run(const std::string& folder, const std::string& command, const std::string& log) {
  // The folder is entered first, so relative names in the command, the program's own path
  // included, and the log name are resolved from there. If the folder cannot be entered the
  // command does not run and the status is not 0. Input comes from /dev/null so that no program
  // waits for a terminal or swallows the caller's input.
  const std::string line = "cd " + quoted(folder) + " && " + command + " >" + quoted(log) + " 2>&1 </dev/null";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string firstDifference(const std::string& first, const std::string& second, int width, int height) {
  bool firstFound = false;
  bool secondFound = false;
  const std::vector<uint8_t> a = readFile(first, firstFound);
  const std::vector<uint8_t> b = readFile(second, secondFound);
  if (!firstFound || !secondFound) {
    // When both are missing, the first is named.
    return "missing file: " + (firstFound ? second : first);
  }
  const size_t lumaSize = static_cast<size_t>(width) * height;
  // A luma plane and two chroma planes of a quarter its size: 64 x 64 gives 4096 + 1024 + 1024 =
  // 6144 bytes.
  const size_t frameSize = lumaSize * 3 / 2;
  const size_t common = std::min(a.size(), b.size());
  for (size_t at = 0; at < common; ++at) {
    if (a[at] == b[at]) {
      continue;
    }
    // Turns the byte position into picture coordinates. For 64 x 64, byte 11400 is in frame 1 at
    // offset 5256; less the 4096 luma bytes that is 1160, so plane V at 136, and with rows of 32
    // samples row 4, column 8.
    const size_t frame = at / frameSize;
    size_t offset = at % frameSize;
    const char* plane = "Y";
    int planeWidth = width;
    if (offset >= lumaSize) {
      offset -= lumaSize;
      plane = offset < lumaSize / 4 ? "U" : "V";
      offset %= lumaSize / 4;
      planeWidth = width / 2;
    }
    std::ostringstream text;
    text << "frame " << frame << ", plane " << plane << ", row " << offset / planeWidth << ", column "
         << offset % planeWidth << ": " << int{a[at]} << " against " << int{b[at]};
    return text.str();
  }
  // Reached only when the shorter file is a prefix of the longer one. The frame count is rounded
  // down to whole frames.
  if (a.size() != b.size()) {
    std::ostringstream text;
    text << "equal for " << common / frameSize << " frames, then lengths differ: " << a.size() << " bytes against "
         << b.size();
    return text.str();
  }
  // Two empty files count as a difference, so that a test cannot pass without any picture.
  return a.empty() ? "both files are empty" : "";
}

std::string RoundTripResult::describe() const {
  return "encoding: " + (encoding.empty() ? std::string("ok") : encoding) +
         "\nTessid against ReconFile: " + (tessid.empty() ? std::string("equal") : tessid) +
         "\nffmpeg against ReconFile: " + (ffmpeg.empty() ? std::string("equal") : ffmpeg);
}

RoundTripResult runAvcRoundTrip(const std::string& folder, const ClipSpec& clip, const std::string& keys,
                                const std::string& programFolder, bool ffmpegJudges) {
  RoundTripResult result;
  ::mkdir(folder.c_str(), 0755);
  // Results of an earlier run in the same folder must go, or a program that writes nothing would
  // be judged by old files.
  for (const char* name : {"out.264", "rec.yuv", "tessid.yuv", "ffmpeg.yuv"}) {
    std::remove((folder + "/" + name).c_str());
  }
  if (!writeClip(clip, folder + "/in.yuv")) {
    result.encoding = "cannot write " + folder + "/in.yuv";
    // These texts also keep ok() false for the steps that were skipped.
    result.tessid = result.ffmpeg = "not run";
    return result;
  }
  std::ofstream config(folder + "/main.cfg");
  config << "AVCMode 1\nInputFile in.yuv\nReconFile rec.yuv\nOutputFile out.264\n"
         << "SourceWidth " << clip.width << "\nSourceHeight " << clip.height << "\nFrameRate 30\n"
         << "FramesToBeEncoded " << clip.frames << "\nBasisQP 30\nSearchMode 4\nSearchRange 16\n"
         << keys << "\n";
  // Closing flushes the text to disk before Tessoc reads it.
  config.close();

  if (run(folder, quoted(programFolder + "/Tessoc") + " -pf main.cfg", "tessoc.log") != 0) {
    result.encoding = "Tessoc failed:\n" + tail(folder + "/tessoc.log");
    result.tessid = result.ffmpeg = "not run";
    return result;
  }
  const std::string reconstruction = folder + "/rec.yuv";
  bool found = false;
  // The cast comes first so that the whole product is computed in size_t. Nine frames of 64 x 64
  // are 55296 bytes.
  const size_t expected = static_cast<size_t>(clip.width) * clip.height * 3 / 2 * static_cast<size_t>(clip.frames);
  // A wrong size is noted but does not end the run, so the decoders' findings are reported with
  // it. A missing reconstruction shows up as 0 bytes.
  if (const size_t size = readFile(reconstruction, found).size(); size != expected) {
    result.encoding = "ReconFile holds " + std::to_string(size) + " bytes; " + std::to_string(clip.frames) +
                      " frames are " + std::to_string(expected);
  }
  if (run(folder, quoted(programFolder + "/Tessid") + " out.264 tessid.yuv", "tessid.log") != 0) {
    result.tessid = "Tessid failed:\n" + tail(folder + "/tessid.log");
  } else {
    // The decode is passed first, so in "120 against 121" the decoder's sample is 120.
    result.tessid = firstDifference(folder + "/tessid.yuv", reconstruction, clip.width, clip.height);
  }
  if (!ffmpegJudges) {
    return result;
  }
  // Looked up separately so that a missing ffmpeg is not reported as a failed decode.
  if (run(folder, "command -v ffmpeg", "which.log") != 0) {
    result.ffmpeg = "ffmpeg is not installed (make test installs it)";
  } else if (run(folder,
                 "ffmpeg -v error -y -threads 1 -strict strict -f h264 -i out.264 -fps_mode passthrough "
                 "-pix_fmt yuv420p -f rawvideo ffmpeg.yuv",
                 "ffmpeg.log") != 0) {
    result.ffmpeg = "ffmpeg failed:\n" + tail(folder + "/ffmpeg.log");
  } else {
    result.ffmpeg = firstDifference(folder + "/ffmpeg.yuv", reconstruction, clip.width, clip.height);
  }
  return result;
}

std::string ffmpegDifference(const std::string& folder, const std::string& stream, const std::string& reconstruction,
                             int width, int height) {
  if (run(folder, "command -v ffmpeg", "which.log") != 0) {
    return "ffmpeg is not installed (make test installs it)";
  }
  // `stream` is relative to `folder`, where run starts ffmpeg, so the folder is put in front only
  // when this process opens the files. `reconstruction` is opened as given and must already be
  // valid from the caller's directory.
  const std::string decoded = stream + ".yuv";
  const std::string log = stream + ".ffmpeg.log";
  if (run(folder,
          "ffmpeg -v error -y -threads 1 -strict strict -f h264 -i " + quoted(stream) +
              " -fps_mode passthrough -pix_fmt yuv420p -f rawvideo " + quoted(decoded),
          log) != 0) {
    return "ffmpeg failed:\n" + tail(folder + "/" + log);
  }
  return firstDifference(folder + "/" + decoded, reconstruction, width, height);
}

RoundTripResult runLayeredRoundTrip(const std::string& folder, const std::vector<LayerSetup>& layers,
                                    const std::string& mainKeys, const std::string& programFolder,
                                    bool ffmpegJudgesBase) {
  RoundTripResult result;
  ::mkdir(folder.c_str(), 0755);
  std::remove((folder + "/out.264").c_str());
  std::string layerLines;
  // Layers are numbered from 0 in the order given, and their LayerCfg lines keep that order in
  // main.cfg. Each layer file is closed at the end of its pass, before Tessoc starts.
  for (size_t d = 0; d < layers.size(); ++d) {
    const std::string name = "l" + std::to_string(d);
    const ClipSpec& clip = layers[d].clip;
    std::remove((folder + "/" + name + "-rec.yuv").c_str());
    if (!writeClip(clip, folder + "/" + name + ".yuv")) {
      result.encoding = "cannot write " + folder + "/" + name + ".yuv";
      result.tessid = result.ffmpeg = "not run";
      return result;
    }
    std::ofstream file(folder + "/" + name + ".cfg");
    file << "InputFile " << name << ".yuv\nReconFile " << name << "-rec.yuv\nSourceWidth " << clip.width
         << "\nSourceHeight " << clip.height << "\nFrameRateIn 30\nFrameRateOut 30\n"
         << layers[d].keys << "\n";
    layerLines += "LayerCfg " + name + ".cfg\n";
  }
  // Needs at least one layer. The top layer's frame count is used for the whole stream.
  const ClipSpec& top = layers.back().clip;
  std::ofstream config(folder + "/main.cfg");
  config << "AVCMode 0\nOutputFile out.264\nFrameRate 30.0\nFramesToBeEncoded " << top.frames << "\nNumLayers "
         << layers.size() << "\n"
         << layerLines << "SearchMode 4\nSearchRange 16\nBaseLayerMode 1\n"
         << mainKeys << "\n";
  config.close();

  if (run(folder, quoted(programFolder + "/Tessoc") + " -pf main.cfg", "tessoc.log") != 0) {
    result.encoding = "Tessoc failed:\n" + tail(folder + "/tessoc.log");
    result.tessid = result.ffmpeg = "not run";
    return result;
  }
  // The last index names the top layer: with two layers this is l1-rec.yuv.
  const std::string topReconstruction = folder + "/l" + std::to_string(layers.size() - 1) + "-rec.yuv";
  if (run(folder, quoted(programFolder + "/Tessid") + " out.264 tessid.yuv", "tessid.log") != 0) {
    result.tessid = "Tessid failed:\n" + tail(folder + "/tessid.log");
  } else {
    result.tessid = firstDifference(folder + "/tessid.yuv", topReconstruction, top.width, top.height);
  }
  if (!ffmpegJudgesBase) {
    return result;
  }
  if (!writeBaseLayer(folder + "/out.264", folder + "/base.264")) {
    result.ffmpeg = "cannot extract the base layer";
    return result;
  }
  // Layer 0 may be smaller than the top layer, so its own size has to be used to locate a
  // difference.
  const ClipSpec& base = layers.front().clip;
  const std::string difference = ffmpegDifference(folder, "base.264", folder + "/l0-rec.yuv", base.width, base.height);
  // The prefix is added only to a real difference; on its own it would make ok() false.
  result.ffmpeg = difference.empty() ? "" : "base layer: " + difference;
  return result;
}

}  // namespace h264
