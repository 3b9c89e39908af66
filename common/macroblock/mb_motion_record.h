#pragma once

#include <array>
#include <cstdint>

#include "common/macroblock/mb_mv_array.h"
#include "common/macroblock/record_fill.h"
#include "common/macroblock/reference_picture_entry.h"

namespace h264 {

/// The motion of one reference list for a macroblock.
///
/// Reference indices are 1-based: n >= 1 is index n - 1 of the list, 0 means no motion (cleared records and the
/// unavailable record; motion-vector prediction treats it as "not available"), and -1 means the list is not used by
/// that 8x8 block.
struct MbMotionRecord : MbMvArray {
  std::array<int8_t, 4> m_acRefIdx{};
  std::array<ReferencePictureEntry, 4> m_aRefPic{};
  /// Bit n: motion_prediction_flag (vector predicted from the base layer) of 4x4 block n.
  uint16_t m_usMotionPredMask = 0;

  /// The reference index of the 8x8 block that holds 4x4 block `blk`.
  int getRefIdx(int blk) const { return m_acRefIdx[kBlock8x8Of[blk]]; }
  const ReferencePictureEntry& getRefPic(int blk) const { return m_aRefPic[kBlock8x8Of[blk]]; }
  bool getMotionPredFlag(int blk) const { return (m_usMotionPredMask >> blk) & 1; }

  /// Every member zero (reference indices 0).
  void clear() { zeroRecord(*this); }
  /// Vectors, field flag and mask zero; the four reference indices `refIdx`; the entries stay.
  void reset(int refIdx);

  void setRefIdxAll(int refIdx) { m_acRefIdx.fill(static_cast<int8_t>(refIdx)); }
  /// The 8x8 block of `blk` and its right neighbour.
  void setRefIdx16x8(int refIdx, int blk) {
    m_acRefIdx[kBlock8x8Of[blk]] = m_acRefIdx[kBlock8x8Of[blk] + 1] = static_cast<int8_t>(refIdx);
  }
  /// The 8x8 block of `blk` and the one below it.
  void setRefIdx8x16(int refIdx, int blk) {
    m_acRefIdx[kBlock8x8Of[blk]] = m_acRefIdx[kBlock8x8Of[blk] + 2] = static_cast<int8_t>(refIdx);
  }
  void setRefIdx8x8(int refIdx, int blk) { m_acRefIdx[kBlock8x8Of[blk]] = static_cast<int8_t>(refIdx); }

  void setMotionPredFlagAll(bool flag) { m_usMotionPredMask = flag ? 0xFFFF : 0; }
  void setMotionPredFlag16x8(bool flag, int blk) { setMotionPredBits(flag, 0xFFu << blk); }
  void setMotionPredFlag8x16(bool flag, int blk) { setMotionPredBits(flag, 0x3333u << blk); }
  void setMotionPredFlag8x8(bool flag, int blk) { setMotionPredBits(flag, 0x33u << blk); }

  void setRefPicAll(const ReferencePictureEntry& entry) { m_aRefPic.fill(entry); }
  void setRefPic(const ReferencePictureEntry& entry, int blk) { m_aRefPic[kBlock8x8Of[blk]] = entry; }

  /// Vectors, field flag, reference indices, entries and mask.
  void copyFrom(const MbMotionRecord& source) { *this = source; }
  /// For the 8x8 block of `blk`: reference index, entry, its four vectors and its four mask bits (all set to
  /// `source`'s bit `blk`).
  void copyPartition8x8(const MbMotionRecord& source, int blk);

  /// Each index r >= 0 becomes ((r - 1) >> 1) + 1: field indices to the frame index of the same frame.
  void fieldToFrameRefIdx();
  /// Each index r >= 0 becomes 2r - 1: frame indices to the field index of the same parity.
  void frameToFieldRefIdx();

private:
  void setMotionPredBits(bool flag, unsigned bits) {
    m_usMotionPredMask = static_cast<uint16_t>(flag ? m_usMotionPredMask | bits : m_usMotionPredMask & ~bits);
  }
};

}  // namespace h264
