#pragma once

#include <array>
#include <cstdint>

#include "common/macroblock/block_index.h"
#include "common/macroblock/motion_vector.h"

namespace h264 {

/// One motion vector for each 4x4 block of a macroblock: its motion of one list, or its coded vector differences.
struct MbMvArray {
  std::array<MotionVector, 16> m_aMv{};
  /// 1 when the vectors belong to a field macroblock (vertical components in field rows).
  uint8_t m_bFieldMb = 0;

  const MotionVector& getMv(int blk) const { return m_aMv[blk]; }

  /// The 16 vectors zero; the field flag stays.
  void clear() { m_aMv.fill(MotionVector()); }
  void setAll(const MotionVector& mv) { m_aMv.fill(mv); }
  void setMv(const MotionVector& mv, int blk) { m_aMv[blk] = mv; }
  /// Blocks blk .. blk + 7: a 16x8 partition starting at 0 or 8.
  void set16x8(const MotionVector& mv, int blk) {
    for (int i = 0; i < 8; i++) {
      m_aMv[blk + i] = mv;
    }
  }
  /// Blocks blk, blk + 1 in each of the four rows: an 8x16 partition starting at 0 or 2.
  void set8x16(const MotionVector& mv, int blk) {
    for (int row = 0; row < 16; row += 4) {
      m_aMv[blk + row] = mv;
      m_aMv[blk + row + 1] = mv;
    }
  }
  /// Blocks blk, blk + 1, blk + 4, blk + 5.
  void set8x8(const MotionVector& mv, int blk) { m_aMv[blk] = m_aMv[blk + 1] = m_aMv[blk + 4] = m_aMv[blk + 5] = mv; }
  void set8x4(const MotionVector& mv, int blk) { m_aMv[blk] = m_aMv[blk + 1] = mv; }
  void set4x8(const MotionVector& mv, int blk) { m_aMv[blk] = m_aMv[blk + 4] = mv; }
  /// Vectors blk, blk + 1, blk + 4, blk + 5 of `source`.
  void copyPartition8x8(const MbMvArray& source, int blk) {
    for (const int offset : {0, 1, 4, 5}) {
      m_aMv[blk + offset] = source.m_aMv[blk + offset];
    }
  }
  /// The 16 vectors and the field flag.
  void copyFrom(const MbMvArray& source) { *this = source; }
};

}  // namespace h264
