#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace h264 {

/// What a made-up clip looks like. Its pictures have texture everywhere, a background that pans by a fraction of a
/// sample per frame, an object that moves against it, and samples that reach 0 and 255, so that an encoder and a
/// decoder that drift apart, or clip differently, show it in the first frames.
struct ClipSpec {
  int width = 64;
  int height = 64;
  int frames = 9;
  /// Luma falls towards black and chroma towards grey by this fraction of the first frame per frame (a fade, for
  /// weighted prediction); 0 keeps the brightness.
  double fadePerFrame = 0.0;
  uint32_t seed = 1;
  /// Interlaced: the bottom field (odd rows) is taken half a frame after the top one, so the two fields show
  /// different motion and moving edges comb.
  bool interlaced = false;
  /// The background stands still and only the object moves: blocks of zero motion, as a fixed camera gives.
  bool stillBackground = false;
};

/// The clip as raw YUV 4:2:0, 8 bits, frame after frame.
std::vector<uint8_t> makeClip(const ClipSpec& settings);
/// Writes the clip to `path`; false when the file cannot be written.
bool writeClip(const ClipSpec& settings, const std::string& path);

}  // namespace h264
