#pragma once

#include <list>

#include "common/base/status.h"

namespace h264 {

class SliceHeader;
struct RefPictureStoreEntry;

/// Reference marking of the single-layer encoder's store (H.264 clause 8.2.5): the sliding window and memory
/// management operation 1, for frames and for field pairs. It only marks; the store frees the slots that no longer
/// serve.
class RefPictureMarking {
public:
  /// `usedEntries` is the store's list of stored pictures, in storage order.
  explicit RefPictureMarking(const std::list<RefPictureStoreEntry*>& usedEntries);

  void setSequence(unsigned maxRefFrames, unsigned maxFrameNum);
  /// A new picture: no field of it has been marked.
  void startPicture() { m_bFirstFieldMarked = false; }
  /// The memory management operations of the first field of `current`, run before its second field (clause 8.2.5.4
  /// with field picture numbers); they take the place of that field's sliding window, and the frame's marking at
  /// store time does not run them again.
  StatusCode markFirstField(const SliceHeader& firstField, const RefPictureStoreEntry& current);
  /// Before the second field of a reference frame whose first field had no operations of its own: the sliding
  /// window (clause 8.2.5.3) counts the current frame, so the second field no longer sees the oldest references.
  /// False when the window does not apply to this field.
  bool slideWindowBeforeSecondField(const SliceHeader& secondField, const RefPictureStoreEntry& current);
  /// Marks what the stored picture's header says (the last of the used entries); a null header is a frame_num gap
  /// placeholder, marked by the sliding window.
  StatusCode markStoredPicture(const SliceHeader* sliceHeader);

private:
  StatusCode runFrameOperations(const SliceHeader& sliceHeader);
  void slideWindow();
  unsigned countReferences() const;

  const std::list<RefPictureStoreEntry*>& m_rUsedEntries;
  unsigned m_uiMaxRefFrames = 0;
  unsigned m_uiMaxFrameNum = 0;
  /// The first field of the current frame was marked by its own operations.
  bool m_bFirstFieldMarked = false;
};

}  // namespace h264
