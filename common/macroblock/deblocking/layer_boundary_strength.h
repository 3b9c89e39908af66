#pragma once

#include <array>

#include "common/macroblock/deblocking/boundary_strength.h"

namespace h264 {

class ReferenceFrameArray;

/// What decides the strengths of a scalable layer's macroblock besides the macroblocks themselves.
struct LayerStrengthRules {
  unsigned disableDeblockingFilterIdc = 0;
  /// The filter's control word is non-zero: no filtering between an intra and an inter macroblock.
  bool intraOnly = false;
  /// The call's intra-base flag: intra-base macroblocks follow their own, weaker rules.
  bool intraBase = false;
  /// The reference lists of the macroblock's structure; they name the pictures that motion is compared by.
  std::array<const ReferenceFrameArray*, 2> lists{};
};

/// The motion comparison of the layer rules: reference pictures are entry refIdx of the caller's list (none outside
/// it). `singleList` compares list 0 alone.
bool layerMotionDiffers(const MacroblockData& p, int blockP, const MacroblockData& q, int blockQ, int verticalLimit,
                        const std::array<const ReferenceFrameArray*, 2>& lists, bool singleList);

/// All strengths of a layer macroblock (H.264 clause 8.7.2.1 with the scalable extension's rules for intra-base
/// macroblocks and residual-only blocks). `data` holds the coded and residual blocks, `motion` the modes and motion
/// that decide intra tests, motion comparisons and availability (the same neighbourhood when the layer has no
/// separate motion data).
void deriveLayerStrengths(const MacroblockNeighbourhood& data, const MacroblockNeighbourhood& motion,
                          const LayerStrengthRules& rules, MbBoundaryStrengths& out);

}  // namespace h264
