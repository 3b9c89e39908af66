#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/base/status.h"
#include "common/macroblock/record_fill.h"

namespace h264 {

/// The 384 transform coefficients of a macroblock with the number of non-zero ones per 4x4 block.
///
/// Luma 4x4 block n is at 16n (an 8x8 transform block k at 64k); Cb block b (2x2 raster) at 256 + 16b, Cr block b at
/// 320 + 16b. Coefficients are in raster order inside each block; the DC of an Intra16x16 luma block and of a chroma
/// block is its coefficient 0.
///
/// The encoder's clearing operations take an optional significance map: the second per-coefficient array of the
/// refinement state, one byte per scan position (luma 4x4 block at 8x8-major position p at 384 + 16p, luma 8x8 block
/// k at 384 + 64k, chroma block b at 640 + 16b). Where given, the matching bytes are cleared too.
struct MbCoefficientRecord {
  static constexpr int kCbOffset = 256;
  static constexpr int kCrOffset = 320;
  static constexpr int kCountCb = 16;  ///< Index of Cb block 0 in `m_aucTotalCoeff`.
  static constexpr int kCountCr = 20;

  std::array<int16_t, 384> m_asCoeff{};
  /// Luma 4x4 blocks 0..15, Cb 0..3, Cr 0..3.
  std::array<uint8_t, 24> m_aucTotalCoeff{};

  int16_t* lumaBlock(int blk) { return &m_asCoeff[16 * blk]; }
  const int16_t* lumaBlock(int blk) const { return &m_asCoeff[16 * blk]; }
  int16_t* luma8x8Block(int blk8x8) { return &m_asCoeff[64 * blk8x8]; }
  /// component 1 Cb, 2 Cr; block 0..3.
  int16_t* chromaBlock(int component, int blk) {
    return &m_asCoeff[(component == 1 ? kCbOffset : kCrOffset) + 16 * blk];
  }
  const int16_t* chromaBlock(int component, int blk) const {
    return &m_asCoeff[(component == 1 ? kCbOffset : kCrOffset) + 16 * blk];
  }

  /// Levels and counts zero, filled in place.
  void clear() { zeroRecord(*this); }
  void setAllCoeffCounts(int count) { m_aucTotalCoeff.fill(static_cast<uint8_t>(count)); }
  void copyFrom(const MbCoefficientRecord& source) { *this = source; }
  void copyTotalCoeffFrom(const MbCoefficientRecord& source) { m_aucTotalCoeff = source.m_aucTotalCoeff; }

  /// The 15 AC values of chroma block `blk` (0..3 Cb, 4..7 Cr).
  void clearChromaAc(int blk, uint8_t* significance = nullptr);
  void clearLuma8x8(int blk8x8, uint8_t* significance = nullptr);
  void clearLuma(uint8_t* significance = nullptr);
  /// The four 4x4 blocks blk, blk + 1, blk + 4, blk + 5 of a quadrant.
  void clearLumaQuadrant(int blk, uint8_t* significance = nullptr);
  /// The same, but only where `reference` (a coefficient array laid out like `m_asCoeff`) is zero.
  void clearChromaAcWhereZero(int blk, const int16_t* reference, uint8_t* significance = nullptr);
  void clearLuma8x8WhereZero(int blk8x8, const int16_t* reference, uint8_t* significance = nullptr);
  /// The four 4x4 blocks of 8x8 block `blk8x8`, in 8x8-major order.
  void clearLumaQuadrantWhereZero(int blk8x8, const int16_t* reference, uint8_t* significance = nullptr);
  void clearLumaWhereZero(bool transform8x8, const int16_t* reference, uint8_t* significance = nullptr);

  /// 792 bytes: the coefficients, then the counts.
  StatusCode write(FILE* file) const;
  StatusCode read(FILE* file);
  /// The 384 values as 24 lines of 16.
  void print(FILE* file) const;
};

}  // namespace h264
