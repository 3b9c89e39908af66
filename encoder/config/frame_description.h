#pragma once

#include "common/syntax/memory_management_ops.h"
#include "common/syntax/ref_pic_list_reordering.h"

namespace h264 {

/// One frame of the AVC-mode frame sequence, in coding order: what to code and how to mark and reorder. The
/// command lists belong to the sequence's token and live as long as the sequence; null when the token has none.
class FrameSpec {
public:
  bool isValid() const { return m_bValid; }
  /// Display order over the whole sequence; also the arrival index of the input picture.
  int getFrameNumber() const { return m_iFrameNumber; }
  /// 0 P, 1 B, 2 I (the values of SliceType); -1 for the letters the check refuses.
  int getSliceType() const { return m_iSliceType; }
  /// 5 IDR, 1 non-IDR; -1 for the letters the check refuses.
  int getNalUnitType() const { return m_iNalUnitType; }
  int getNalRefIdc() const { return m_iNalRefIdc; }
  bool isKeyPicture() const { return m_bKeyPicture; }
  /// The temporal level ("L" of the token); 0 when absent.
  int getLevel() const { return m_iLevel; }
  /// The token letter; 0 for an empty descriptor.
  char getLetter() const { return m_cLetter; }
  const MemoryManagementOps* getMmcoList() const { return m_pMmcoList; }
  /// List 0 or 1.
  const RefPicListReordering* getReorderingList(unsigned list) const { return m_apReordering[list]; }

  void clear() { m_bValid = false; }
  /// Makes the descriptor empty (letter 0, no lists) as before the first frame.
  void reset() { *this = FrameSpec(); }

  bool m_bValid = false;
  char m_cLetter = 0;
  int m_iFrameNumber = 0;
  int m_iSliceType = 0;
  int m_iNalUnitType = 0;
  int m_iNalRefIdc = 0;
  bool m_bKeyPicture = false;
  int m_iLevel = 0;
  const MemoryManagementOps* m_pMmcoList = nullptr;
  const RefPicListReordering* m_apReordering[2] = {nullptr, nullptr};
};

}  // namespace h264
