#pragma once

#include <array>
#include <cstdint>

namespace h264 {

// 4x4 luma blocks are numbered 0..15 in raster order (column n & 3, row n >> 2), 8x8 blocks 0..3 in raster order. An
// 8x8 partition is named by its first 4x4 block: 0, 2, 8 or 10.

/// The 8x8 block that holds 4x4 block n.
inline constexpr std::array<uint8_t, 16> kBlock8x8Of = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

/// The first 4x4 block of 8x8 block k.
inline constexpr std::array<uint8_t, 4> kFirstBlockOf8x8 = {0, 2, 8, 10};

/// 4x4 blocks in coding order: the four of 8x8 block 0, then those of block 1, and so on.
inline constexpr std::array<uint8_t, 16> kBlockIn8x8MajorOrder = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

/// The 16 bits of the four 4x4 blocks of each 8x8 block, in a raster map of 4x4 blocks.
inline constexpr std::array<uint32_t, 4> kQuadrantMask = {0x0033, 0x00CC, 0x3300, 0xCC00};

constexpr int blockColumn(int blk) {
  return blk & 3;
}
constexpr int blockRow(int blk) {
  return blk >> 2;
}

}  // namespace h264
