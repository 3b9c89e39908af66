#pragma once

#include "common/macroblock/block_index.h"

namespace h264 {

/// Walks the 4x4 luma blocks in 8x8-major (coding) order: position 0..15, and 16 at the end.
struct BlockIter {
  int m_iBlk = 0;  ///< Raster index of the current 4x4 block; 16 at the end.
  int m_iPos = 0;

  static constexpr int kEnd = 16;

  constexpr BlockIter() = default;
  static constexpr BlockIter fromPosition(int position) { return BlockIter(position, 0); }
  /// Position 4k: the first block of 8x8 block k.
  static constexpr BlockIter from8x8(int blk8x8) { return fromPosition(4 * blk8x8); }
  /// Position 4 * the 8x8 index of raster block n.
  static constexpr BlockIter fromRaster4x4(int blk) { return fromPosition(4 * kBlock8x8Of[blk]); }

  constexpr bool atEnd() const { return m_iPos >= kEnd; }
  constexpr BlockIter& operator++() {
    *this = fromPosition(m_iPos + 1);
    return *this;
  }
  constexpr int blk() const { return m_iBlk; }
  constexpr int position() const { return m_iPos; }
  /// The raster block `offset` positions on.
  constexpr int blockAt(int offset) const { return rasterOf(m_iPos + offset); }
  /// The raster block of the same place in 8x8 block k.
  constexpr int blockIn8x8(int blk8x8) const { return rasterOf(m_iPos + 4 * blk8x8); }
  constexpr int blk8x8() const { return m_iPos >> 2; }
  constexpr bool operator==(const BlockIter&) const = default;

private:
  constexpr BlockIter(int position, int) : m_iBlk(rasterOf(position)), m_iPos(position) {}
  static constexpr int rasterOf(int position) { return position >= kEnd ? kEnd : kBlockIn8x8MajorOrder[position]; }
};

}  // namespace h264
