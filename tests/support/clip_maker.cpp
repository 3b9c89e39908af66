#include "tests/support/clip_maker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace h264 {
namespace {

/// A pseudo-random sample 0..255 for a grid point.
double latticeValue(int64_t x, int64_t y, uint32_t seed) {
  uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
               (uint64_t{seed} << 32);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<double>(h & 0xFF);
}

/// Value noise: the lattice of `cell` samples, bilinearly interpolated, so that it moves smoothly under sub-sample
/// offsets.
double noise(double x, double y, double cell, uint32_t seed) {
  const double gx = x / cell;
  const double gy = y / cell;
  const auto x0 = static_cast<int64_t>(std::floor(gx));
  const auto y0 = static_cast<int64_t>(std::floor(gy));
  const double fx = gx - static_cast<double>(x0);
  const double fy = gy - static_cast<double>(y0);
  const double top = latticeValue(x0, y0, seed) * (1 - fx) + latticeValue(x0 + 1, y0, seed) * fx;
  const double bottom = latticeValue(x0, y0 + 1, seed) * (1 - fx) + latticeValue(x0 + 1, y0 + 1, seed) * fx;
  return top * (1 - fy) + bottom * fy;
}

/// Waves and noise whose swing passes both ends of the sample range.
double backgroundLuma(double x, double y, uint32_t seed) {
  return 128 + 110 * std::sin(0.19 * x + 2.0 * std::sin(0.045 * y)) * std::cos(0.13 * y - 0.07 * x) +
         0.6 * (noise(x, y, 5.0, seed) - 128) + 0.25 * (noise(x, y, 2.0, seed + 1) - 128);
}

double backgroundChroma(double x, double y, uint32_t seed, int plane) {
  const double phase = plane == 0 ? 0.0 : 1.7;
  return 128 + 90 * std::sin(0.11 * x + 0.07 * y + phase) + 0.4 * (noise(x, y, 6.0, seed + 2 + plane) - 128);
}

/// A chequered disc with noise on it, in its own coordinates.
double objectLuma(double u, double v, uint32_t seed) {
  const bool light = (static_cast<int64_t>(std::floor(u / 3)) + static_cast<int64_t>(std::floor(v / 3))) % 2 == 0;
  return (light ? 235.0 : 16.0) + 0.3 * (noise(u, v, 2.0, seed + 5) - 128);
}

uint8_t clip8(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0l, 255l));
}

}  // namespace

std::vector<uint8_t> makeClip(const ClipSpec& settings) {
  const int width = settings.width;
  const int height = settings.height;
  const size_t lumaSize = static_cast<size_t>(width) * height;
  const size_t frameSize = lumaSize * 3 / 2;
  std::vector<uint8_t> clip(frameSize * static_cast<size_t>(settings.frames));
  const double radius = std::max(4.0, std::min(width, height) / 4.0);

  // The scene at time `time` (in frames): pan, object centre and gain.
  struct Scene {
    double panX, panY, centreX, centreY, gain;
    bool inObject(double x, double y, double r) const {
      return (x - centreX) * (x - centreX) + (y - centreY) * (y - centreY) < r * r;
    }
  };
  auto sceneAt = [&](double time) {
    // The background pans by fractions of a sample; the object crosses it on a path of its own.
    const double pan = settings.stillBackground ? 0.0 : time;
    return Scene{1.25 * pan, 0.5 * pan, width * 0.5 + width * 0.3 * std::sin(0.35 * time),
                 height * 0.5 + height * 0.25 * std::cos(0.27 * time) - 1.75 * std::sin(0.5 * time),
                 std::max(0.0, 1.0 - settings.fadePerFrame * time)};
  };
  // An interlaced camera takes the bottom field half a frame after the top one; its rows (luma and chroma alike)
  // show the scene of that moment, so moving edges comb.
  auto sceneOfRow = [&](int t, int row) { return sceneAt(settings.interlaced && (row & 1) ? t + 0.5 : t); };

  for (int t = 0; t < settings.frames; ++t) {
    uint8_t* luma = clip.data() + frameSize * static_cast<size_t>(t);
    for (int y = 0; y < height; ++y) {
      const Scene scene = sceneOfRow(t, y);
      for (int x = 0; x < width; ++x) {
        const double value = scene.inObject(x, y, radius)
                                 ? objectLuma(x - scene.centreX, y - scene.centreY, settings.seed)
                                 : backgroundLuma(x + scene.panX, y + scene.panY, settings.seed);
        luma[static_cast<size_t>(y) * width + x] = clip8(value * scene.gain);
      }
    }
    for (int plane = 0; plane < 2; ++plane) {
      uint8_t* chroma = luma + lumaSize + static_cast<size_t>(plane) * (lumaSize / 4);
      for (int y = 0; y < height / 2; ++y) {
        const Scene scene = sceneOfRow(t, y);
        for (int x = 0; x < width / 2; ++x) {
          const double lumaX = 2.0 * x + 0.5;
          const double lumaY = 2.0 * y + 0.5;
          const double value = scene.inObject(lumaX, lumaY, radius)
                                   ? (plane == 0 ? 60.0 : 200.0)
                                   : backgroundChroma(lumaX + scene.panX, lumaY + scene.panY, settings.seed, plane);
          chroma[static_cast<size_t>(y) * (width / 2) + x] = clip8(128 + (value - 128) * scene.gain);
        }
      }
    }
  }
  return clip;
}

bool writeClip(const ClipSpec& settings, const std::string& path) {
  const std::vector<uint8_t> clip = makeClip(settings);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fwrite(clip.data(), 1, clip.size(), file.get()) == clip.size();
  return std::fclose(file.release()) == 0 && written;
}

}  // namespace h264
