#pragma once

#include <list>
#include <memory>

#include "common/base/status.h"
#include "encoder/control/encoder_lists.h"
#include "encoder/control/ref_picture_marking.h"
#include "encoder/control/ref_picture_store_entry.h"

namespace h264 {

class Frame;
class ReferenceFrameArray;
class SequenceParameterSet;
class SliceHeader;
class SubPelInterpolator;
class YuvBufferLayout;
struct PicBufferEntry;

/// The single-layer encoder's decoded picture buffer: a fixed pool of picture slots with frame_num gap handling,
/// reference marking (`RefPictureMarking`), the reference lists of frames (`RefFrameLists`) and of fields
/// (`RefFieldLists`), and output in picture order.
///
/// Output of a picture copies its reconstruction into its input picture buffer (clipped to 8 bits) and appends that
/// buffer to the output list and to the release list.
class RefPictureStore {
public:
  RefPictureStore();
  virtual ~RefPictureStore();
  RefPictureStore(const RefPictureStore&) = delete;
  RefPictureStore& operator=(const RefPictureStore&) = delete;

  /// Failure when initialised already or a layout is missing.
  StatusCode init(YuvBufferLayout* fullLayout, YuvBufferLayout* halfLayout);
  /// Rebuilds the pool for the sequence: the SPS's maximum DPB size in frames plus the current entry.
  StatusCode setupFromSps(const SequenceParameterSet& sps);
  /// Fills frame_num gaps, then makes the current entry hold `picture` for the picture of `sliceHeader` (its POC,
  /// frame_num and reference flag, the input samples loaded into its frame). The header is linked to the entry's
  /// identity (`SliceHeader::m_pCurrentDpbEntry`).
  StatusCode initCurrent(RefPictureStoreEntry*& entry, PicBufferEntry* picture, SliceHeader& sliceHeader,
                         PictureList& outputList, PictureList& releaseList);
  /// The reference lists of a frame slice (see `RefFrameLists`).
  StatusCode buildReferenceLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, SliceHeader& sliceHeader);
  /// The reference lists of a field slice (see `RefFieldLists`); before the second field of a reference frame the
  /// sliding window makes room for the current frame.
  StatusCode buildFieldReferenceLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, SliceHeader& sliceHeader,
                                      Frame* firstField, SubPelInterpolator* interpolator);
  /// The memory management operations of the first field of the current frame (see
  /// `RefPictureMarking::markFirstField`).
  StatusCode markFirstField(const SliceHeader& firstField);
  /// Marks and stores the coded current picture; outputs what must leave to make room.
  StatusCode store(RefPictureStoreEntry* entry, const SliceHeader& sliceHeader, PictureList& outputList,
                   PictureList& releaseList);
  /// Outputs every stored picture in picture order.
  StatusCode flush(PictureList& outputList, PictureList& releaseList);
  StatusCode uninit();

  bool isInitialised() const { return m_bInitialised; }
  unsigned getPoolSize() const { return m_uiPoolSize; }
  const std::list<RefPictureStoreEntry*>& getUsedEntries() const { return m_cUsedEntries; }

private:
  StatusCode fillFrameNumGap(const SliceHeader& sliceHeader, PictureList& outputList, PictureList& releaseList);
  StatusCode storeEntry(RefPictureStoreEntry* entry, PictureList& outputList, PictureList& releaseList,
                        const SliceHeader* sliceHeader, bool isIdr);
  void releaseIdleEntries();
  StatusCode outputNext(PictureList& outputList, PictureList& releaseList);
  StatusCode outputAll(PictureList& outputList, PictureList& releaseList);
  StatusCode outputEntry(RefPictureStoreEntry& entry, PictureList& outputList, PictureList& releaseList);
  void releaseAll();

  bool m_bInitialised = false;
  YuvBufferLayout* m_pFullLayout = nullptr;
  YuvBufferLayout* m_pHalfLayout = nullptr;
  unsigned m_uiMaxFrameNum = 0;
  int m_iLastRefFrameNum = -1;
  bool m_bGapsAllowed = false;
  unsigned m_uiPoolSize = 0;
  std::list<RefPictureStoreEntry*> m_cUsedEntries;  ///< In storage order.
  std::list<RefPictureStoreEntry*> m_cFreeEntries;
  RefPictureStoreEntry* m_pCurrent = nullptr;
  /// Every entry of the pool, which owns them.
  std::list<std::unique_ptr<RefPictureStoreEntry>> m_cPool;
  RefPictureMarking m_cMarking;
};

}  // namespace h264
