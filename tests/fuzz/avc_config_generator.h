#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/clip_maker.h"

namespace h264::fuzz {

/// One configuration of the round-trip search: the clip and the main-file lines over the small-test settings.
struct GeneratedConfig {
  ClipSpec clip;
  std::string keys;

  /// The configuration as a failure prints it: enough to run it again by hand.
  std::string describe() const {
    return "clip " + std::to_string(clip.width) + "x" + std::to_string(clip.height) + ", " +
           std::to_string(clip.frames) + " frames, fade " + std::to_string(clip.fadePerFrame) + ", seed " +
           std::to_string(clip.seed) + "\n" + keys;
  }
};

/// Draws valid configurations from a seed: the same seed gives the same configurations on every machine (the draws
/// use the generator's raw numbers, not a distribution of the library). Each kind of setting is a function of its
/// own, so that scalable settings can join as more of them.
class AvcConfigGenerator {
public:
  explicit AvcConfigGenerator(uint32_t seed) : m_cRandom(seed) {}

  GeneratedConfig next() {
    GeneratedConfig config;
    m_pKeys = &config.keys;
    drawClip(config.clip);
    drawStructure();
    drawEntropyAndTransform();
    drawQuantisation();
    drawMotionSearch();
    drawWeights(config.clip);
    drawDeblocking();
    drawSei();
    m_pKeys = nullptr;
    return config;
  }

private:
  /// A coding structure and the buffer sizes it needs.
  struct Structure {
    const char* format;
    int minimumReferences;  ///< NumRefFrames and DPBSize at least this.
    bool hasB;
  };

  uint32_t pick(uint32_t count) { return static_cast<uint32_t>(m_cRandom() % count); }
  int pickRange(int low, int high) { return low + static_cast<int>(pick(static_cast<uint32_t>(high - low + 1))); }
  bool chance(uint32_t percent) { return pick(100) < percent; }
  void key(const std::string& name, const std::string& value) { *m_pKeys += name + " " + value + "\n"; }
  void key(const std::string& name, int value) { key(name, std::to_string(value)); }

  void drawClip(ClipSpec& clip) {
    clip.width = 16 * pickRange(1, 4);
    clip.height = 16 * pickRange(1, 4);
    clip.frames = pickRange(1, 9);
    clip.seed = m_cRandom();
  }

  void drawStructure() {
    static const std::vector<Structure> structures = {
        {"A0*n{P0}", 1, false},    {"A0*n{p0}", 1, false},      {"A0*n{I0}", 1, false},
        {"A0*n{P1b0}", 2, true},   {"A0*n{P1B0}", 2, true},     {"A0*n{P3B1L1b0L2b2L2}", 4, true},
        {"A0*n{P2b0b1}", 2, true}, {"A0*n{P3B1b0b2}", 4, true}, {"A0P4B2b1b3*n{P3R-1MN2B1b0b2}", 4, true},
    };
    const Structure& structure = structures[pick(structures.size())];
    m_bHasB = structure.hasB;
    key("SequenceFormatString", structure.format);
    const int references = pickRange(structure.minimumReferences, 4);
    key("NumRefFrames", references);
    key("DPBSize", references + pickRange(structure.hasB ? 1 : 0, 2));
    key("MaxRefIdxActiveP", pickRange(1, references));
    key("MaxRefIdxActiveBL0", pickRange(1, references));
    key("MaxRefIdxActiveBL1", pickRange(1, references));
    key("Log2MaxFrameNum", pickRange(4, 16));
    key("Log2MaxPocLsb", pickRange(6, 15));
  }

  void drawEntropyAndTransform() {
    key("SymbolMode", pickRange(0, 1));
    key("FRExt", pickRange(0, 2));
  }

  void drawQuantisation() {
    key("BasisQP", chance(10) ? (chance(50) ? 0 : 51) : pickRange(0, 51));
    for (int level = 1; level <= 2; ++level) {
      key("DeltaLayer" + std::to_string(level) + "Quant", std::to_string(pickRange(0, 6) * 0.5));
    }
  }

  void drawMotionSearch() {
    const int mode = pickRange(0, 4);
    key("SearchMode", mode);
    key("SearchRange", pickRange(1, 16));
    // The logarithmic and fast searches have no chroma measure.
    key("SearchFuncFullPel", pickRange(0, mode == 2 || mode == 3 ? 2 : 3));
    key("SearchFuncSubPel", pickRange(0, 2));
    key("BiPredIter", pickRange(0, 4));
    key("IterSearchRange", pickRange(0, 8));
  }

  void drawWeights(ClipSpec& clip) {
    if (chance(30)) {
      clip.fadePerFrame = 0.02 * pickRange(1, 5);
    }
    key("WeightedPrediction", pickRange(0, 1));
    key("WeightedBiprediction", m_bHasB ? pickRange(0, 2) : 0);
  }

  void drawDeblocking() {
    key("LoopFilterDisable", pickRange(0, 2));
    key("LoopFilterAlphaC0Offset", pickRange(-6, 6));
    key("LoopFilterBetaOffset", pickRange(-6, 6));
  }

  void drawSei() {
    if (chance(20)) {
      key("NestingSEI", 1);
      key("SceneInfo", 1);
    }
  }

  std::mt19937 m_cRandom;
  std::string* m_pKeys = nullptr;
  bool m_bHasB = false;
};

}  // namespace h264::fuzz
