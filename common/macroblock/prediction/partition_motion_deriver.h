#pragma once

#include "common/base/status.h"

namespace h264 {

struct MacroblockData;
class MacroblockNeighbourhood;
class SliceHeader;

/// Reconstructs the motion vectors of a macroblock's partitions from their predictors and coded differences
/// (H.264 8.4.1), partition by partition in coding order, so that later partitions see earlier ones as neighbours.
/// The predictor is the spatial one (8.4.1.3) or, for a partition whose motion-prediction flag is set, the vector of
/// the same block in the inter-layer predictor `baseMb`.
class PartitionMotionDeriver {
public:
  PartitionMotionDeriver() = default;
  virtual ~PartitionMotionDeriver() = default;

  /// The number of lists of the slice: 2 for B slices, else 1.
  StatusCode prepareSlice(const SliceHeader& sliceHeader);
  void setNumLists(int numLists) { m_iNumLists = numLists; }
  int uninit() { return 0; }

  void deriveMode0Motion(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb) const;
  void derive16x16Motion(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb) const;
  void derive16x8Motion(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb) const;
  void derive8x16Motion(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb) const;
  /// The 8x8 partition at 4x4 block `blk` (0, 2, 8 or 10) by its sub-mode; a direct one takes the predictor alone.
  void derive8x8Motion(MacroblockNeighbourhood& neighbourhood, int blk, const MacroblockData* baseMb) const;
  /// The four 8x8 partitions in order; direct ones by direct prediction. Fails when a temporal direct block finds
  /// no reference picture and `allowRefFallback` is false.
  StatusCode deriveSubMbMotion(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb,
                               bool allowRefFallback = false) const;

  int m_iNumLists = 0;
};

}  // namespace h264
