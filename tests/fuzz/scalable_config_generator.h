#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/round_trip.h"

namespace h264::fuzz {

/// One layered configuration of the round-trip search: the layers with their clips and files, the main-file lines,
/// and whether ffmpeg can judge the plain H.264 base.
struct GeneratedLayeredConfig {
  std::vector<LayerSetup> layers;
  std::string mainKeys;
  bool plainBase = true;

  /// The configuration as a failure prints it: enough to run it again by hand.
  std::string describe() const {
    std::string text = "main file:\n" + mainKeys;
    for (size_t d = 0; d < layers.size(); ++d) {
      const ClipSpec& clip = layers[d].clip;
      text += "layer " + std::to_string(d) + ": clip " + std::to_string(clip.width) + "x" +
              std::to_string(clip.height) + ", " + std::to_string(clip.frames) + " frames, fade " +
              std::to_string(clip.fadePerFrame) + ", seed " + std::to_string(clip.seed) +
              (clip.interlaced ? ", interlaced" : "") + "\n" + layers[d].keys;
    }
    return text;
  }
};

/// Draws valid scalable configurations of two or three layers on tiny pictures from a seed: spatial layers (twice
/// the size or half as large again), coarse-grain and medium-grain quality layers, progressive refinement, the three
/// inter-layer prediction modes, group structures with intra and IDR periods, both entropy coders and the transform
/// tools, and interlaced layers. The same seed gives the same configurations on every machine.
class ScalableConfigGenerator {
public:
  explicit ScalableConfigGenerator(uint32_t seed) : m_cRandom(seed) {}

  GeneratedLayeredConfig next() {
    GeneratedLayeredConfig config;
    m_pConfig = &config;
    drawStructure();
    drawLayers();
    m_pConfig = nullptr;
    return config;
  }

private:
  enum class Kind { Spatial, ThreeHalves, Quality };

  uint32_t pick(uint32_t count) { return static_cast<uint32_t>(m_cRandom() % count); }
  int pickRange(int low, int high) { return low + static_cast<int>(pick(static_cast<uint32_t>(high - low + 1))); }
  bool chance(uint32_t percent) { return pick(100) < percent; }
  static void key(std::string& keys, const std::string& name, const std::string& value) {
    keys += name + " " + value + "\n";
  }
  static void key(std::string& keys, const std::string& name, int value) { key(keys, name, std::to_string(value)); }

  /// Group size, periods, frame count, references and the quality-level controls of the main file.
  void drawStructure() {
    std::string& keys = m_pConfig->mainKeys;
    m_iGopSize = 1 << pickRange(0, 3);
    m_iFrames = pickRange(1, 2 * m_iGopSize + 1);
    key(keys, "GOPSize", m_iGopSize);
    key(keys, "IntraPeriod", chance(30) ? m_iGopSize << pickRange(0, 1) : -1);
    key(keys, "NumberReferenceFrames", pickRange(1, 3));
    m_bMgs = chance(30);
    if (m_bMgs) {
      key(keys, "CgsSnrRefinement", 1);
      key(keys, "MGSControl", pickRange(0, 2));
      key(keys, "EncodeKeyPictures", pickRange(0, 2));
      key(keys, "MGSKeyPicMotRef", pickRange(0, 1));
    }
    m_bInterlaced = chance(20);
    // With an interlaced layer anywhere, every layer counts POCs in fields: the period is in those units.
    m_iIdrPeriod = chance(20) ? m_iGopSize * pickRange(1, 2) * (m_bInterlaced ? 2 : 1) : 0;
    m_fFade = chance(20) ? 0.02 * pickRange(1, 4) : 0.0;
    m_uiClipSeed = m_cRandom();
    // Tools that plain H.264 lacks in layer 0: ffmpeg cannot judge the base then.
    if (chance(10)) {
      key(keys, "RCDOBlockSizes", pickRange(1, 2));
      key(keys, "RCDOMotionCompensationY", pickRange(0, 2));
      key(keys, "RCDODeblocking", pickRange(0, 2));
      m_pConfig->plainBase = false;
    }
    m_bLossAware = chance(10);
    if (m_bLossAware) {
      key(keys, "LARDO", 1);
    }
  }

  /// The base layer, then one or two layers above, each of a kind that its size allows.
  void drawLayers() {
    // Interlaced layers have an even number of macroblock rows.
    const int rowUnit = m_bInterlaced ? 32 : 16;
    int width = 16 * pickRange(1, 3);
    int height = rowUnit * pickRange(1, m_bInterlaced ? 2 : 3);
    addLayer(width, height, Kind::Quality, true);
    const int above = pickRange(1, 2);
    for (int k = 0; k < above; ++k) {
      std::vector<Kind> kinds = {Kind::Quality};
      if (2 * width <= 96) {
        kinds.push_back(Kind::Spatial);
      }
      // Half as large again keeps whole macroblocks when the size is a multiple of 32 (64 for interlaced rows).
      if (width % 32 == 0 && height % (2 * rowUnit) == 0 && 3 * width / 2 <= 96) {
        kinds.push_back(Kind::ThreeHalves);
      }
      const Kind kind = kinds[pick(static_cast<uint32_t>(kinds.size()))];
      if (kind == Kind::Spatial) {
        width *= 2;
        height *= 2;
      } else if (kind == Kind::ThreeHalves) {
        width = 3 * width / 2;
        height = 3 * height / 2;
      }
      addLayer(width, height, kind, false);
    }
  }

  void addLayer(int width, int height, Kind kind, bool base) {
    LayerSetup layer;
    layer.clip = {.width = width,
                  .height = height,
                  .frames = m_iFrames,
                  .fadePerFrame = m_fFade,
                  .seed = m_uiClipSeed,
                  .interlaced = m_bInterlaced};
    std::string& keys = layer.keys;
    key(keys, "SymbolMode", pickRange(0, 1));
    key(keys, "FRExt", pickRange(0, 2));
    // Quality layers are finer than the layer below; MGS levels are at least two QP steps apart.
    m_iQp = base ? pickRange(26, 38) : kind == Kind::Quality ? m_iQp - pickRange(m_bMgs ? 2 : 1, 6) : pickRange(24, 38);
    key(keys, "QP", m_iQp);
    if (m_iIdrPeriod > 0) {
      key(keys, "IDRPeriod", m_iIdrPeriod);
    }
    // The quality levels of one dependency layer share its picture structure and predict from the level below.
    const bool qualityLevel = m_bMgs && !base && kind == Kind::Quality;
    if (m_bInterlaced) {
      const int choice = qualityLevel ? m_iStructure : pickRange(0, 3);
      m_iStructure = choice;
      if (choice == 1) {
        key(keys, "MbAff", 1);
      } else if (choice >= 2) {
        key(keys, "Paff", choice - 1);
      }
    }
    if (m_bLossAware) {
      key(keys, "PLR", pickRange(0, 20));
    }
    drawSlices(keys, width, height, base);
    drawRefinement(keys, base);
    if (base) {
      key(keys, "InterLayerPred", 0);
    } else {
      key(keys, "InterLayerPred", pickRange(qualityLevel ? 1 : 0, 2));
    }
    m_pConfig->layers.push_back(layer);
  }

  /// Progressive refinement of whole layers (fractional ones stop where a budget runs out, which the stream does
  /// not say, so their decode is not exact), with grouping sizes or vectors and motion refinement. Refinement is
  /// of progressive layers outside MGS, and a layer above may predict from any of its quality points.
  void drawRefinement(std::string& keys, bool base) {
    if (m_bMgs || m_bInterlaced || !chance(20)) {
      if (!base && chance(50)) {
        key(keys, "BaseQuality", pickRange(0, 3));
      }
      return;
    }
    key(keys, "NumFGSLayers", pickRange(1, 3));
    // Layer 0's reconstruction is then its refined picture, which a plain H.264 decoder does not make.
    m_pConfig->plainBase = m_pConfig->plainBase && !base;
    key(keys, "FGSMotion", pickRange(0, 2));
    if (chance(30)) {
      key(keys, "FGSGroupingSize", pickRange(1, 4));
    } else if (chance(30)) {
      key(keys, "FGSVectorMode", 1);
      key(keys, "FGSVector0", 3);
      key(keys, "FGSVector1", 8);
      key(keys, "FGSVector2", 15);
    }
    if (chance(30)) {
      key(keys, "WeightZeroBlock", pickRange(0, 32));
      key(keys, "WeightZeroCoeff", pickRange(0, 32));
    }
  }

  /// Slice groups of the map types that need no file, and redundant slices. ffmpeg decodes neither slice groups
  /// nor, as the reconstruction has them, redundant pictures in place of lost ones, so such a base is judged by
  /// Tessid alone.
  void drawSlices(std::string& keys, int width, int height, bool base) {
    if (chance(12)) {
      const int type = std::vector<int>{1, 3, 4, 5}[pick(4)];
      key(keys, "NumSlicGrpMns1", type == 1 ? pickRange(1, 2) : 1);
      key(keys, "SlcGrpMapType", type);
      if (type >= 3) {
        const int mapUnits = (width / 16) * (height / 16) / (m_bInterlaced ? 2 : 1);
        key(keys, "SlcGrpChgDrFlag", pickRange(0, 1));
        key(keys, "SlcGrpChgRtMus1", pickRange(0, std::max(0, mapUnits - 1)));
      }
      m_pConfig->plainBase = m_pConfig->plainBase && !base;
    }
    if (chance(8)) {
      key(keys, "UseRedundantSlc", 1);
      m_pConfig->plainBase = m_pConfig->plainBase && !base;
    }
  }

  std::mt19937 m_cRandom;
  GeneratedLayeredConfig* m_pConfig = nullptr;
  int m_iGopSize = 1;
  int m_iFrames = 1;
  int m_iIdrPeriod = 0;
  int m_iQp = 30;
  int m_iStructure = 0;  ///< 0 progressive, 1 MBAFF, 2 and 3 field pairs always or chosen.
  bool m_bMgs = false;
  bool m_bInterlaced = false;
  bool m_bLossAware = false;
  double m_fFade = 0.0;
  uint32_t m_uiClipSeed = 1;
};

}  // namespace h264::fuzz
