/*
 * Decides which stored pictures stop being references, either through the slice's explicit
 * operations or through a sliding window that drops the oldest. Frames are handled once stored, by
 * markStoredPicture; a field pair is handled between its fields, by markFirstField and
 * slideWindowBeforeSecondField. A flag shared by these three records that the first field's
 * operations ran, which suppresses the window before the second field. setSequence must supply the
 * limits first. Entries are only unmarked here, not taken out of the list.
 */
#include "encoder/control/ref_picture_marking.h"

#include <algorithm>
#include <vector>

#include "common/syntax/slice_header.h"
#include "encoder/control/ref_picture_store_entry.h"

namespace h264 {

RefPictureMarking::RefPictureMarking(const std::list<RefPictureStoreEntry*>& usedEntries)
    : m_rUsedEntries(usedEntries) {}

void RefPictureMarking::setSequence(unsigned maxRefFrames, unsigned maxFrameNum) {
  m_uiMaxRefFrames = maxRefFrames;
  m_uiMaxFrameNum = maxFrameNum;
}

unsigned RefPictureMarking::countReferences() const {
  return static_cast<unsigned>(
      std::count_if(m_rUsedEntries.begin(), m_rUsedEntries.end(), [](const auto* e) { return e->m_bIsReference; }));
}

StatusCode RefPictureMarking::markStoredPicture(const SliceHeader* sliceHeader) {
  // A picture that is not a reference itself leaves the marking alone. A null header passes all
  // three tests and leads to the sliding window.
  if (sliceHeader != nullptr && sliceHeader->nal_ref_idc == 0) {
    return StatusCode::Ok;
  }
  if (sliceHeader != nullptr && sliceHeader->adaptive_ref_pic_buffering_mode_flag && sliceHeader->field_pic_flag) {
    // A field pair's operations ran before its second field (markFirstField).
    m_bFirstFieldMarked = false;
    return StatusCode::Ok;
  }
  if (sliceHeader != nullptr && sliceHeader->adaptive_ref_pic_buffering_mode_flag) {
    return runFrameOperations(*sliceHeader);
  }
  slideWindow();
  return StatusCode::Ok;
}

StatusCode RefPictureMarking::runFrameOperations(const SliceHeader& sliceHeader) {
  const int current = static_cast<int>(sliceHeader.frame_num);
  const MemoryManagementOps& ops = sliceHeader.m_cMmcoOps;
  // The operations end at the first 0 or at the array's capacity. Those carried out before a
  // failing one stay in effect.
  for (unsigned i = 0; i < MemoryManagementOps::kCapacity && ops.get(i).memory_management_control_operation != 0; ++i) {
    const MemoryManagementOp& op = ops.get(i);
    if (op.memory_management_control_operation != 1) {
      return fail(StatusCode::Failure, "reference store: memory management operation %u is not supported",
                  op.memory_management_control_operation);
    }
    // The operand is the distance minus 1: at frame_num 6 an operand of 1 names 4. At frame_num 1
    // an operand of 2 names -2, which is frame_num 14 when the maximum is 16.
    const int picNum = current - static_cast<int>(op.param1 + 1);
    RefPictureStoreEntry* found = nullptr;
    for (RefPictureStoreEntry* entry : m_rUsedEntries) {
      // The last entry in storage order cannot be named by the operations.
      if (entry->m_bIsReference && entry != m_rUsedEntries.back() &&
          entry->frameNumWrap(current, m_uiMaxFrameNum) == picNum) {
        found = entry;
        break;
      }
    }
    if (found == nullptr) {
      return fail(StatusCode::Failure, "reference store: memory management names picNum %d, which is no reference",
                  picNum);
    }
    found->setReference(false);
  }
  return StatusCode::Ok;
}

void RefPictureMarking::slideWindow() {
  // The oldest references go first.
  unsigned references = countReferences();
  // Age is the storage order here, not the frame number. With five references and a limit of 4,
  // the one stored first is unmarked.
  for (RefPictureStoreEntry* entry : m_rUsedEntries) {
    if (references <= m_uiMaxRefFrames) {
      break;
    }
    if (entry->m_bIsReference) {
      entry->setReference(false);
      --references;
    }
  }
}

StatusCode RefPictureMarking::markFirstField(const SliceHeader& firstField, const RefPictureStoreEntry& current) {
  if (firstField.nal_ref_idc == 0 || !firstField.adaptive_ref_pic_buffering_mode_flag) {
    return StatusCode::Ok;
  }
  const int frameNum = static_cast<int>(firstField.frame_num);
  const int currPicNum = 2 * frameNum + 1;
  const MemoryManagementOps& ops = firstField.m_cMmcoOps;
  std::vector<RefPictureStoreEntry*> unmarked;
  for (unsigned i = 0; i < MemoryManagementOps::kCapacity && ops.get(i).memory_management_control_operation != 0; ++i) {
    const MemoryManagementOp& op = ops.get(i);
    if (op.memory_management_control_operation != 1) {
      return fail(StatusCode::Failure, "reference store: memory management operation %u is not supported",
                  op.memory_management_control_operation);
    }
    // The field's frame: picture numbers 2 FrameNumWrap + 1 (same parity) and 2 FrameNumWrap (opposite).
    const int picNum = currPicNum - static_cast<int>(op.param1 + 1);
    // Both fields of a frame lead to the same number: at frame_num 6 the current number is 13, and
    // operands 1 and 2 give 11 and 10, both frame 5. The shift rounds down, which negative numbers
    // need: -3 gives -2, where a division by 2 would give -1.
    const int frameNumWrap = picNum >> 1;
    // A non-reference picture waiting for output shares its frame_num with the next reference: only references
    // count, and the frames this field's earlier operations unmarked (their other field is named too).
    RefPictureStoreEntry* found = nullptr;
    for (RefPictureStoreEntry* entry : m_rUsedEntries) {
      const bool candidate =
          entry->m_bIsReference || std::find(unmarked.begin(), unmarked.end(), entry) != unmarked.end();
      if (entry != &current && entry->m_bValid && candidate &&
          entry->frameNumWrap(frameNum, m_uiMaxFrameNum) == frameNumWrap) {
        found = entry;
        break;
      }
    }
    if (found == nullptr) {
      return fail(StatusCode::Failure,
                  "reference store: memory management names field picNum %d, which is no "
                  "reference",
                  picNum);
    }
    // Frames are marked whole: the operation for the frame's other field finds it unmarked already.
    found->setReference(false);
    unmarked.push_back(found);
  }
  // Set only when every operation succeeded; it makes slideWindowBeforeSecondField step aside for
  // this frame.
  m_bFirstFieldMarked = true;
  return StatusCode::Ok;
}

// Makes room for the current frame before its second field is coded. The result tells whether the
// window applied, so true does not mean that a reference was dropped.
bool RefPictureMarking::slideWindowBeforeSecondField(const SliceHeader& secondField,
                                                     const RefPictureStoreEntry& current) {
  if (!current.m_bIsReference || secondField.isIdrNalUnit() || m_bFirstFieldMarked) {
    return false;
  }
  const int frameNum = current.m_iFrameNum;
  for (;;) {
    std::vector<RefPictureStoreEntry*> references;
    for (RefPictureStoreEntry* entry : m_rUsedEntries) {
      if (entry->m_bIsReference) {
        references.push_back(entry);
      }
    }
    // The added 1 stands for the current frame. With a limit of 4, four references lose one and
    // three stay; a limit of 0 is treated as 1, which leaves no other reference.
    if (references.empty() || references.size() + 1 <= std::max(m_uiMaxRefFrames, 1u)) {
      break;
    }
    // Unlike slideWindow, age goes by FrameNumWrap: with a maximum of 16 and current 2, frame_num
    // 15 counts as -1 and leaves before 1.
    RefPictureStoreEntry* oldest = *std::min_element(
        references.begin(), references.end(), [&](const RefPictureStoreEntry* a, const RefPictureStoreEntry* b) {
          return a->frameNumWrap(frameNum, m_uiMaxFrameNum) < b->frameNumWrap(frameNum, m_uiMaxFrameNum);
        });
    oldest->setReference(false);
  }
  return true;
}

}  // namespace h264
