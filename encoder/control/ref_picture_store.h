#pragma once

#include <climits>
#include <list>
#include <memory>

#include "common/base/status.h"
#include "encoder/control/encoder_lists.h"

namespace h264 {

class DpbEntry;
class DpbPicture;
class Frame;
class PictureMacroblockData;
class ReferenceFrameArray;
class SequenceParameterSet;
class SliceHeader;
class SubPelInterpolator;
class YuvBufferLayout;
struct PicBufferEntry;

/// One picture slot of the single-layer encoder's reference store: a reconstructed frame and its macroblock data.
///
/// The slot's `DpbEntry` gives the picture an identity that the common library understands: its frame view stands
/// for the picture in the slice header's reference lists and in the motion records (deblocking compares reference
/// pictures by it, direct prediction finds the co-located data through it), and it holds the macroblock data. The
/// frame points at that data as well, so that a reference list of frames leads to it.
struct RefPictureStoreEntry {
  RefPictureStoreEntry(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout);
  virtual ~RefPictureStoreEntry();
  RefPictureStoreEntry(const RefPictureStoreEntry&) = delete;
  RefPictureStoreEntry& operator=(const RefPictureStoreEntry&) = delete;

  /// Allocates the frame and sizes the macroblock data for the sequence.
  StatusCode allocate(const SequenceParameterSet& sps);
  /// Back to empty: no picture, no marks; the frame's view moves on to a new generation.
  void clear();

  PictureMacroblockData& getMbData();
  /// The frame view that reference lists and motion records hold.
  DpbPicture& getView();
  /// Marks or unmarks the picture as a short-term reference, in the flag and in the identity entry. Unmarking
  /// releases the frame's half-sample picture, which the encoder builds once for a reference and keeps while it
  /// serves.
  void setReference(bool reference);

  int m_iPoc = INT_MIN;
  int m_iFrameNum = -1;
  /// Holds a coded picture; false for an empty slot and for a frame_num gap placeholder.
  bool m_bValid = false;
  bool m_bIsReference = false;
  bool m_bOutputDone = false;
  std::unique_ptr<Frame> m_pFrame;
  std::unique_ptr<DpbEntry> m_pIdentity;
  /// The program's input picture of this picture, borrowed until output.
  PicBufferEntry* m_pPicture = nullptr;
};

/// The single-layer encoder's decoded picture buffer: a fixed pool of picture slots with frame_num gap handling,
/// reference marking (sliding window and memory management operation 1, H.264 clause 8.2.5), the initial reference
/// lists of P and B slices (clause 8.2.4.2) with their reordering (clause 8.2.4.3), and output in picture order.
///
/// Output of a picture copies its reconstruction into its input picture buffer (clipped to 8 bits) and appends that
/// buffer to the output list and to the release list.
class RefPictureStore {
public:
  RefPictureStore() = default;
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
  /// The initial lists of the slice, reordered and cut to the slice's active counts (which may set
  /// num_ref_idx_active_override_flag); the slice header's frame reference lists get the same pictures as identity
  /// views, and the frame lists are bound to it.
  StatusCode buildReferenceLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, SliceHeader& sliceHeader);
  /// The initial lists of a field picture (clause 8.2.4.2.5: fields of the ordered frames, alternating parity from
  /// the current one's), cut to the slice's active counts; each listed frame gets fields with padding of their own and
  /// half-sample pictures. For the second field of a reference frame, `firstField` is a padded copy of the current
  /// frame whose top field is the coded first field. The slice header's field lists get the same pictures as
  /// identity views. Reordering commands name fields by their picture numbers (clause 8.2.4.3.1; commands beyond the
  /// cut list are dropped from the header); long-term pictures are not supported.
  StatusCode buildFieldReferenceLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, SliceHeader& sliceHeader,
                                      Frame* firstField, SubPelInterpolator* interpolator);
  /// The memory management operations of the first field of the current frame, run before its second field (clause
  /// 8.2.5.4 with field picture numbers); they take the place of that field's sliding window, and the frame's marking
  /// at store time does not run them again.
  StatusCode markFirstField(const SliceHeader& firstField);
  /// Marks and stores the coded current picture; outputs what must leave to make room.
  StatusCode store(RefPictureStoreEntry* entry, const SliceHeader& sliceHeader, PictureList& outputList,
                   PictureList& releaseList);
  /// Outputs every stored picture in picture order.
  StatusCode flush(PictureList& outputList, PictureList& releaseList);
  StatusCode uninit();

  bool isInitialised() const { return m_bInitialised; }
  unsigned getPoolSize() const { return m_uiPoolSize; }
  unsigned getReferenceCount() const;
  const std::list<RefPictureStoreEntry*>& getUsedEntries() const { return m_usedEntries; }

private:
  StatusCode fillFrameNumGap(const SliceHeader& sliceHeader, PictureList& outputList, PictureList& releaseList);
  StatusCode storeEntry(RefPictureStoreEntry* entry, PictureList& outputList, PictureList& releaseList,
                        const SliceHeader* sliceHeader, bool isIdr);
  StatusCode applyMarking(const SliceHeader* sliceHeader);
  void releaseIdleEntries();
  StatusCode outputNext(PictureList& outputList, PictureList& releaseList);
  StatusCode outputAll(PictureList& outputList, PictureList& releaseList);
  StatusCode outputEntry(RefPictureStoreEntry& entry, PictureList& outputList, PictureList& releaseList);
  StatusCode initPList(ReferenceFrameArray& list);
  StatusCode initBLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1);
  StatusCode reorderList(ReferenceFrameArray& list, int listIndex, const SliceHeader& sliceHeader);
  void clampListSize(ReferenceFrameArray& list, int listIndex, SliceHeader& sliceHeader);
  RefPictureStoreEntry* findEntry(const Frame* frame) const;
  void releaseAll();

  bool m_bInitialised = false;
  YuvBufferLayout* m_pFullLayout = nullptr;
  YuvBufferLayout* m_pHalfLayout = nullptr;
  unsigned m_uiMaxRefFrames = 0;
  unsigned m_uiMaxFrameNum = 0;
  int m_iLastRefFrameNum = -1;
  bool m_bGapsAllowed = false;
  /// The first field of the current frame was marked by its own operations.
  bool m_bFirstFieldMarked = false;
  unsigned m_uiPoolSize = 0;
  std::list<RefPictureStoreEntry*> m_usedEntries;  ///< In storage order.
  std::list<RefPictureStoreEntry*> m_freeEntries;
  RefPictureStoreEntry* m_pCurrent = nullptr;
  /// Every entry of the pool, which owns them.
  std::list<std::unique_ptr<RefPictureStoreEntry>> m_pool;
};

}  // namespace h264
