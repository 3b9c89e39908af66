#pragma once

#include <array>
#include <cstdint>

namespace h264 {

/// The quantisation multipliers of the forward 4x4 and 8x8 transforms by QP % 6 and raster position (the encoder's
/// counterpart of normAdjust, H.264 8.5.9).
struct QuantMultipliers {
  std::array<std::array<int32_t, 16>, 6> mf4{};
  std::array<std::array<int32_t, 64>, 6> mf8{};

  constexpr QuantMultipliers() {
    // By QP % 6 and position class: 4x4 both even, both odd, mixed; 8x8 the classes A..F of normAdjust8x8.
    constexpr int kMf4Class[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                     {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
    constexpr int kMf8Class[6][6] = {
        {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
        {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
        {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};
    for (int rem = 0; rem < 6; ++rem) {
      for (int i = 0; i < 16; ++i) {
        mf4[rem][i] = kMf4Class[rem][class4(i)];
      }
      for (int i = 0; i < 64; ++i) {
        mf8[rem][i] = kMf8Class[rem][class8(i)];
      }
    }
  }

  static constexpr int class4(int i) {
    const int row = i >> 2, column = i & 3;
    if ((row & 1) == 0 && (column & 1) == 0) {
      return 0;
    }
    return (row & 1) && (column & 1) ? 1 : 2;
  }

  static constexpr int class8(int i) {
    const int row = i >> 3, column = i & 7;
    const bool row4 = row % 4 == 0, column4 = column % 4 == 0;
    const bool rowOdd = row & 1, columnOdd = column & 1;
    if (row4 && column4) {
      return 0;  // A
    }
    if (rowOdd && columnOdd) {
      return 1;  // B
    }
    if (row % 4 == 2 && column % 4 == 2) {
      return 2;  // C
    }
    if ((row4 && columnOdd) || (column4 && rowOdd)) {
      return 3;  // D
    }
    if ((row4 && column % 4 == 2) || (column4 && row % 4 == 2)) {
      return 4;  // E
    }
    return 5;  // F
  }
};

inline constexpr QuantMultipliers kQuantMultipliers;

}  // namespace h264
