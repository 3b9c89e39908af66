#pragma once

// What the definitions of FgsCoderBase share and nothing else sees: the scans that order the state bytes, the
// geometry of a pass block and the walk's per-slice values.

#include <cstdint>
#include <vector>

#include "common/macroblock/transform/transform_tables.h"
#include "common/refinement/fgs_coder_base.h"

namespace h264 {

namespace fgs_internal {

/// Set once the macroblock's header was coded in the current pass.
constexpr uint32_t kHeaderCoded = 0x100;

inline const uint8_t* scan4x4(bool field) {
  return field ? kFieldScan4x4.data() : kZigZag4x4.data();
}
inline const uint8_t* scan8x8(bool field) {
  return field ? kFieldScan8x8.data() : kZigZag8x8.data();
}

/// The levels of one pass block: the state byte and the coefficient of each of its positions.
struct BlockGeometry {
  int stateBase = 0;
  int stateStep = 1;
  int first = 0;
  int count = 16;
  uint8_t* start = nullptr;  ///< the block's next position
  uint8_t* flags = nullptr;  ///< the block's flag byte
  int coefficient[64];       ///< coefficient index of each position (filled for the block's positions only)
  int stateIndex(int position) const { return stateBase + position * stateStep; }
};

/// Fills the geometry of a pass block of the macroblock.
void blockGeometry(BlockGeometry& g, FgsMbState& state, FgsBlockKind kind, int block, bool field, bool parts);

/// A position that is neither significant nor settled: a significance run still passes over it.
inline bool isOpen(uint8_t state) {
  return (state & (FgsMbState::kSignificant | FgsMbState::kSettled)) == 0;
}

}  // namespace fgs_internal

/// The walk's per-slice values.
struct FgsCoderBase::WalkState {
  int64_t* budget = nullptr;
  bool cabac = false;
  int sliceQp = 0;
  int qpPredictor = 0;
  bool stopped = false;
  bool lumaChromaSeparate = false;
  MacroblockNeighbourhood* refinementNeighbourhood = nullptr;
  int cycleParameter = 3;
  bool collecting = false;  ///< listing the refinement symbols of a macroblock's pass, coding nothing
  std::vector<int> symbols;
};

}  // namespace h264
