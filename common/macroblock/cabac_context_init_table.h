#pragma once

#include <cstdint>

namespace h264 {

/// The number of CABAC contexts with (m, n) pairs: ctxIdx 0..459 (frame and field coding, 4:2:0, 8x8 transform).
inline constexpr int kCabacContextCount = 460;

/// The (m, n) pairs of H.264 Tables 9-12 to 9-33 by model and ctxIdx: model 0 for I and SI slices, model 1 + idc for
/// P, SP and B slices with cabac_init_idc idc. Contexts that a model does not use hold (0, 0).
extern const int16_t kCabacContextInit[4][kCabacContextCount][2];

/// The pairs of ctxIdx `first` onwards for `sliceType` (0 P, 1 B, 2 I) and `cabacInitIdc`: a table that
/// `CabacContextArray::init` takes for contexts that are consecutive in ctxIdx.
inline const int16_t* cabacContextInit(int sliceType, int cabacInitIdc, int first) {
  return kCabacContextInit[sliceType == 2 ? 0 : 1 + cabacInitIdc][first];
}

}  // namespace h264
