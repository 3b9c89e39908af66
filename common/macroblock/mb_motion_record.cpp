/*
 * Resets, copies and converts one list's motion, keeping the per-4x4 vectors and mask in step with
 * the per-8x8 indices and entries.
 */
#include "common/macroblock/mb_motion_record.h"

namespace h264 {

void MbMotionRecord::reset(int refIdx) {
  MbMvArray::clear();
  m_usMotionPredMask = 0;
  m_bFieldMb = 0;
  setRefIdxAll(refIdx);
}

void MbMotionRecord::copyPartition8x8(const MbMotionRecord& source, int blk) {
  const int blk8x8 = kBlock8x8Of[blk];
  m_acRefIdx[blk8x8] = source.m_acRefIdx[blk8x8];
  m_aRefPic[blk8x8] = source.m_aRefPic[blk8x8];
  setMotionPredFlag8x8(source.getMotionPredFlag(blk), blk);
  MbMvArray::copyPartition8x8(source, blk);
}

// Two fields share a frame: 1 and 2 become 1, 3 and 4 become 2. Negative indices stay.
void MbMotionRecord::fieldToFrameRefIdx() {
  for (int8_t& refIdx : m_acRefIdx) {
    if (refIdx >= 0) {
      refIdx = static_cast<int8_t>(((refIdx - 1) >> 1) + 1);
    }
  }
}

// Frame index 3 becomes field index 5.
void MbMotionRecord::frameToFieldRefIdx() {
  for (int8_t& refIdx : m_acRefIdx) {
    if (refIdx >= 0) {
      refIdx = static_cast<int8_t>(2 * refIdx - 1);
    }
  }
}

}  // namespace h264
