#pragma once

#include <array>
#include <list>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"

namespace h264 {

class PictureBuffer8;
class SliceHeader;
class SubPelInterpolator;
struct PicBufferEntry;
struct ReferencePictureEntry;

/// The decoded pictures of the base layer when it is plain H.264: reference marking (clause 8.2.5), output in POC
/// order by bumping (clause C.4) and the reference lists of each slice (clause 8.2.4). Pictures live in the program's
/// picture buffers, which it borrows and hands back in two lists: pictures to output, in output order, and buffers it
/// no longer needs. Long-term references are refused.
///
/// Per picture: startPicture at its first slice, setCurrentPoc and prepareSliceReferenceLists per slice,
/// finishPicture when it is complete, moveOutputTo after each access unit, flush at the end of the stream.
class DecodedPictureBuffer {
public:
  static constexpr int kWorkFrames = 4;
  static constexpr int kMaxSize = 64;

  DecodedPictureBuffer();
  virtual ~DecodedPictureBuffer();
  DecodedPictureBuffer(const DecodedPictureBuffer&) = delete;
  DecodedPictureBuffer& operator=(const DecodedPictureBuffer&) = delete;

  /// The layouts (the half-sample one may be null) must outlive the buffer. The interpolator, when given, builds
  /// the half-sample picture of every reference picture; the decoder needs none, as its prediction reads the full
  /// samples.
  StatusCode init(YuvBufferLayout* layout, YuvBufferLayout* halfLayout, SubPelInterpolator* interpolator);
  /// At the activation of an SPS: MaxFrameNum, num_ref_frames and the size. Failure when the SPS's picture size
  /// differs from the layout's.
  StatusCode initFromSliceHeader(const SliceHeader& sliceHeader);
  StatusCode uninit();
  bool isInitialised() const { return m_bInitialised; }

  /// Starts the picture of `sliceHeader` in a pool entry on `buffer`, after the frames of a frame_num gap.
  StatusCode startPicture(SliceHeader& sliceHeader, PicBufferEntry* buffer);
  /// Links the header to the current entry and sets the entry's POCs from it.
  StatusCode setCurrentPoc(SliceHeader& sliceHeader);
  StatusCode getCurrentPicture(PictureBuffer8*& picture, PictureStructure structure);
  DpbEntry* getCurrentEntry() const { return m_pCurrent; }
  /// The reference lists of the slice: initial lists, then (unless `noReordering`) the reordering of both, then
  /// for an MBAFF frame the field lists. NotAvailable for a reordering that names a missing picture.
  StatusCode prepareSliceReferenceLists(SliceHeader& sliceHeader, bool noReordering);
  /// Marks the complete picture, stores it and outputs what bumping asks for.
  StatusCode finishPicture(SliceHeader& sliceHeader);

  StatusCode storeCurrentAsSecondPicture(PicBufferEntry*& buffer);
  StatusCode storeSecondPictureFromFrame(Frame* frame, PictureStructure structure, bool frameMbsOnly);
  StatusCode executeBaseMarking(const SliceHeader& sliceHeader);
  StatusCode applyBaseSlidingWindow(unsigned frameNum);

  /// The first entry waiting for output whose output POC, or either field's POC, is `poc`.
  DpbEntry* findEntryByPoc(int poc) const;
  void replaceEntryWithCurrent();

  /// Appends the released buffers and then the pictures to output (in output order) to the caller's lists.
  void moveOutputTo(std::list<PicBufferEntry*>& outputList, std::list<PicBufferEntry*>& releasedList);
  /// Outputs every waiting picture and releases every entry.
  StatusCode flush();

  /// The work frames of the decoder's reconstruction and filtering (frame structure, full-sample layout).
  Frame* getWorkFrame(int index) const {
    return index >= 0 && index < kWorkFrames ? m_apWorkFrames[index].get() : nullptr;
  }
  /// Whether entries give memory to their 16-bit working frames; only the layers above the base layer and its
  /// refinement read them. Off by default: a plain H.264 stream needs none.
  void setSidePictures(bool sidePictures) { m_bSidePictures = sidePictures; }

  int getSize() const { return m_iSize; }
  int getStoredCount() const { return m_iStoredCount; }
  unsigned getMaxFrameNum() const { return m_uiMaxFrameNum; }
  unsigned getPrevRefFrameNum() const { return m_uiPrevRefFrameNum; }
  const std::list<DpbEntry*>& referenceList() const { return m_cReferenceList; }
  const std::list<DpbEntry*>& nonReferenceList() const { return m_cNonReferenceList; }
  const std::list<DpbEntry*>& outputQueue() const { return m_cOutputQueue; }

  /// The size of the buffer in frames for a level and num_ref_frames: the level's limit plus 3 (16 frames for a
  /// level without a limit), never fewer than num_ref_frames + 3, at most 64.
  static int sizeForLevel(int maxDpbFrames, int numRefFrames);

private:
  DpbEntry* takePoolEntry();
  void returnToPool(DpbEntry* entry);
  StatusCode releaseUnstoredCurrent();
  StatusCode fillFrameNumGap(SliceHeader& sliceHeader);
  StatusCode slidingWindow();
  StatusCode markCurrentPicture(SliceHeader& sliceHeader);
  StatusCode applyMemoryManagement(SliceHeader& sliceHeader);
  /// The reference entry that difference_of_pic_nums_minus1 names, and which of its fields.
  StatusCode unmarkByPicNum(SliceHeader& sliceHeader, unsigned differenceOfPicNumsMinus1, bool& found,
                            PictureStructure& fields, DpbEntry*& chosen);
  StatusCode storeCurrentPicture(SliceHeader& sliceHeader);
  StatusCode bump();
  void insertIntoOutputQueue(DpbEntry* entry);
  void outputEntry(DpbEntry* entry);
  StatusCode releaseEntry(DpbEntry* entry);
  StatusCode unmarkEntry(DpbEntry* entry);
  void releaseBuffer(PicBufferEntry* buffer);
  static void removeFrom(std::list<DpbEntry*>& list, DpbEntry* entry);
  static bool contains(const std::list<DpbEntry*>& list, const DpbEntry* entry);

  // The reference-list part.
  void initialiseLists(SliceHeader& sliceHeader);
  StatusCode reorderList(SliceHeader& sliceHeader, int list);
  void buildMbaffFieldLists(SliceHeader& sliceHeader);
  /// The view of an entry that the slice predicts from.
  static DpbPicture& sliceView(const SliceHeader& sliceHeader, DpbEntry& entry, PictureStructure structure);

  bool m_bInitialised = false;
  bool m_bSidePictures = false;
  SubPelInterpolator* m_pInterpolator = nullptr;
  unsigned m_uiPrevRefFrameNum = 0;
  std::list<PicBufferEntry*> m_cOutputList;
  std::list<PicBufferEntry*> m_cReleasedList;
  std::unique_ptr<DpbEntry> m_pSpareEntry;
  DpbEntry* m_pCurrent = nullptr;
  bool m_bCurrentStored = false;  ///< The current entry is in the lists: its first field or frame is finished.
  PictureStructure m_eCurrentStructure = PictureStructure::Frame;
  int m_iStoredCount = 0;
  int m_iSize = 0;
  int m_iNumRefFrames = 0;
  unsigned m_uiMaxFrameNum = 0;
  bool m_bFrameMbsOnly = true;
  std::list<DpbEntry*> m_cReferenceList;               ///< Newest first.
  std::list<DpbEntry*> m_cNonReferenceList;            ///< Oldest first.
  std::list<DpbEntry*> m_cOutputQueue;                 ///< By output POC ascending.
  std::vector<std::unique_ptr<DpbEntry>> m_apEntries;  ///< Every entry made; the pool and the lists point into it.
  std::vector<DpbEntry*> m_apPool;
  YuvBufferLayout* m_pLayout = nullptr;
  YuvBufferLayout* m_pHalfLayout = nullptr;
  std::array<std::unique_ptr<Frame>, kWorkFrames> m_apWorkFrames;
  /// The residual memory that every entry's first working frame attaches at its picture start (see DpbEntry).
  SampleBlock<PictureBuffer16::Sample> m_cResidualBlock;
  std::vector<DpbEntry*> m_apWorkEntries;  ///< Work arrays of the list construction.
  std::array<std::vector<DpbEntry*>, 2> m_aapWorkSequences;
};

}  // namespace h264
