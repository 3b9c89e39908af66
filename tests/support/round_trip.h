#pragma once

#include <string>
#include <vector>

#include "tests/support/clip_maker.h"

namespace h264 {

/// Where two raw YUV 4:2:0 files of `width` x `height` pictures first differ, as "frame 2, plane U, row 5, column
/// 3: 120 against 121", or how their lengths differ; empty when they are equal.
std::string firstDifference(const std::string& first, const std::string& second, int width, int height);

/// ffmpeg's decode (`-strict strict`) of the H.264 stream `stream` in `folder` against the raw YUV 4:2:0 file
/// `reconstruction` of `width` x `height` pictures: empty when equal, else the first difference or why ffmpeg failed
/// (its absence is a failure). The decode is left in `folder` as `stream` + ".yuv".
std::string ffmpegDifference(const std::string& folder, const std::string& stream, const std::string& reconstruction,
                             int width, int height);

/// What came of one round trip; every text is empty when that step went right.
struct RoundTripResult {
  std::string encoding;  ///< Why Tessoc failed, with the end of its output.
  std::string tessid;    ///< Tessid's decode against Tessoc's reconstruction.
  std::string ffmpeg;    ///< ffmpeg's decode (`-strict strict`) against the reconstruction.

  bool ok() const { return encoding.empty() && tessid.empty() && ffmpeg.empty(); }
  /// The three texts, one per line, for a failure message.
  std::string describe() const;
};

/// One AVC-mode round trip in `folder` (created when missing): writes the clip as in.yuv and main.cfg with the
/// settings of a small test (AVC mode, 30 frames per second, QP 30, search mode 4 of range 16) followed by `keys`
/// (lines of "Key value", which win over the settings before them), encodes with Tessoc into out.264 and rec.yuv,
/// decodes with Tessid and with ffmpeg, and compares both decodes with the reconstruction. The programs are those of
/// `programFolder`; ffmpeg comes from the path, and its absence is a failure. Without `ffmpegJudges` (streams of a
/// tool that ffmpeg does not decode, such as slice groups) only Tessid's decode is compared.
RoundTripResult runAvcRoundTrip(const std::string& folder, const ClipSpec& clip, const std::string& keys,
                                const std::string& programFolder, bool ffmpegJudges = true);

/// One layer of a layered round trip: its clip (all layers code the same number of frames) and the lines of its
/// layer file beyond the geometry, rates and file names.
struct LayerSetup {
  ClipSpec clip;
  std::string keys;
};

/// One scalable round trip in `folder` (created when missing): writes each layer's clip as l<d>.yuv and its file
/// l<d>.cfg (size, 30 frames per second in and out, l<d>-rec.yuv, then `keys`), and main.cfg (AVCMode 0, the layer
/// files, search mode 4 of range 16, BaseLayerMode 1, then `mainKeys`); encodes with Tessoc and compares Tessid's
/// decode with the top layer's reconstruction. With `ffmpegJudgesBase`, ffmpeg's decode of the plain H.264 part of
/// the stream is compared with layer 0's reconstruction.
RoundTripResult runLayeredRoundTrip(const std::string& folder, const std::vector<LayerSetup>& layers,
                                    const std::string& mainKeys, const std::string& programFolder,
                                    bool ffmpegJudgesBase = true);

}  // namespace h264
