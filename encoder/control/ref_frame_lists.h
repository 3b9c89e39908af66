#pragma once

#include <list>

#include "common/base/status.h"

namespace h264 {

class Frame;
class ReferenceFrameArray;
class SliceHeader;
struct RefPictureStoreEntry;

/// The reference lists of a frame of the single-layer encoder: the initial lists of P and B slices (H.264 clause
/// 8.2.4.2) with their reordering (clause 8.2.4.3), cut to the slice's active counts, and the same pictures as the
/// slice header's identity views.
class RefFrameLists {
public:
  /// `usedEntries` are the stored pictures in storage order; `current` is the picture being coded.
  RefFrameLists(const std::list<RefPictureStoreEntry*>& usedEntries, const RefPictureStoreEntry& current,
                unsigned maxFrameNum);

  /// The lists of the slice; the active counts may set num_ref_idx_active_override_flag, and the frame lists are bound
  /// to the header.
  StatusCode build(ReferenceFrameArray& list0, ReferenceFrameArray& list1, SliceHeader& sliceHeader) const;

private:
  StatusCode initPList(ReferenceFrameArray& list) const;
  StatusCode initBLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1) const;
  StatusCode reorderList(ReferenceFrameArray& list, int listIndex, const SliceHeader& sliceHeader) const;
  StatusCode writeIdentityViews(ReferenceFrameArray* const lists[2], SliceHeader& sliceHeader) const;
  RefPictureStoreEntry* findEntry(const Frame* frame) const;

  const std::list<RefPictureStoreEntry*>& m_rUsedEntries;
  const RefPictureStoreEntry& m_rCurrent;
  const unsigned m_uiMaxFrameNum;
};

/// Cuts `list` to the slice's active count of list `listIndex` and lowers that count to the list's length; a count
/// other than the picture parameter set's sets num_ref_idx_active_override_flag.
void cutToActiveCount(ReferenceFrameArray& list, int listIndex, SliceHeader& sliceHeader);

}  // namespace h264
