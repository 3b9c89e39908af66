#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/mb_coefficient_record.h"
#include "decoder/control/picture_buffer_list.h"
#include "decoder/layer/layer_picture_buffer_unit.h"

namespace h264 {

class Frame;
class SequenceParameterSet;
class SliceHeader;
class SubPelInterpolator;
class YuvBufferLayout;

/// The decoded pictures of one scalable layer (H.264 clause 8.2 where it applies): frame_num gaps, sliding-window
/// and adaptive marking, the initial lists of P and B slices and their reordering, base representations of key
/// pictures, replacement by a higher quality level, and output in POC order into the application's buffers.
///
/// Its definitions go by job: the pool and the start of a picture (field pairing, frame_num gaps) in
/// layer_picture_buffer.cpp, the reference lists in layer_picture_buffer_lists.cpp, marking in
/// layer_picture_buffer_marking.cpp, storing pictures and base representations in layer_picture_buffer_storing.cpp
/// and output in layer_picture_buffer_output.cpp.
class LayerPictureBuffer {
public:
  using UnitList = std::list<LayerPictureBufferUnit*>;

  LayerPictureBuffer();
  virtual ~LayerPictureBuffer();
  LayerPictureBuffer(const LayerPictureBuffer&) = delete;
  LayerPictureBuffer& operator=(const LayerPictureBuffer&) = delete;

  /// `interpolator` builds the half-sample pictures of stored frames; may be null (tests).
  StatusCode init(YuvBufferLayout* layout, YuvBufferLayout* halfLayout, SubPelInterpolator* interpolator,
                  unsigned layer);
  StatusCode uninit();
  bool isInitialised() const { return m_bInit; }
  /// Sizes the pool for the SPS: the largest power of two not above its decoded picture buffer size, plus five,
  /// and never fewer than num_ref_frames + 3.
  StatusCode initFromSps(const SequenceParameterSet& sps);
  StatusCode allocateUnits(unsigned count, const SequenceParameterSet& sps);
  StatusCode releaseAll();

  StatusCode startPicture(LayerPictureBufferUnit*& out, SliceHeader& sliceHeader, PicBufferList& outputList,
                          PicBufferList& releaseList, bool qualityRefinement);
  StatusCode setPictureBuffer(PicBufferEntry*& pictureBuffer, bool keep);
  StatusCode buildReferenceLists(LayerPictureBufferUnit& unit);
  StatusCode inheritReferenceLists(LayerPictureBufferUnit& unit, const SliceHeader* baseSliceHeader,
                                   LayerPictureBufferUnit* baseUnit);
  StatusCode finishPicture(LayerPictureBufferUnit*& unit, PicBufferList& outputList, PicBufferList& releaseList,
                           Frame* baseRepresentationFrame, bool qualityRefinement);
  StatusCode flush(PicBufferList& outputList, PicBufferList& releaseList, int64_t& lastPoc, bool releaseBuffers);
  StatusCode flushAll(PicBufferList& outputList, PicBufferList& releaseList, int64_t& lastPoc);
  /// The newest stored picture of that POC that is not a base representation, or null.
  LayerPictureBufferUnit* findUnitByPoc(int poc) const;
  /// The base-representation marking of the current picture's slice header (operation 1 only).
  StatusCode markBaseRepresentations(const SliceHeader& sliceHeader);
  StatusCode dropStaleBaseRepresentation(int frameNum);

  LayerPictureBufferUnit* getCurrentUnit() const { return m_pcCurrUnit; }
  LayerPictureBufferUnit* getLastStoredUnit() const { return m_cUsedList.empty() ? nullptr : m_cUsedList.back(); }
  /// Makes `unit` the current one (finishing a refined picture after it was stored); returns the former.
  LayerPictureBufferUnit* swapCurrentUnit(LayerPictureBufferUnit* unit);
  const UnitList& getUsedList() const { return m_cUsedList; }
  size_t getFreeCount() const { return m_cFreeList.size(); }
  size_t getQueuedBufferCount() const { return m_cPictureBufferQueue.size(); }
  unsigned getMaxFrameNum() const { return m_uiMaxFrameNum; }

private:
  StatusCode fillFrameNumGap(const SliceHeader& sliceHeader, PicBufferList& outputList, PicBufferList& releaseList);
  StatusCode storeCurrentPicture(LayerPictureBufferUnit& unit, PicBufferList& outputList, PicBufferList& releaseList,
                                 bool isIdr, bool frameMbsOnly, bool replace, const SliceHeader* markingHeader);
  /// Stores `samples` as the base representation of the stored `picture`, just before it in the used list.
  StatusCode storeBaseRepresentation(const LayerPictureBufferUnit& picture, Frame& samples, bool frameMbsOnly,
                                     PicBufferList& outputList, PicBufferList& releaseList);
  StatusCode markCurrentPicture(const SliceHeader* sliceHeader, int currentFrameNum);
  StatusCode slideWindow();
  StatusCode bumpOutput(PicBufferList& outputList, PicBufferList& releaseList);
  StatusCode outputUpTo(int limitPoc, bool all, PicBufferList& outputList, PicBufferList& releaseList,
                        int64_t* lastPoc);
  void releaseUnneededUnits();
  void moveToFree(LayerPictureBufferUnit* unit);
  int frameNumWrap(const LayerPictureBufferUnit& unit, int currentFrameNum) const;
  StatusCode buildInitialPList(LayerPictureBufferUnit& unit, ReferenceFrameArray& list);
  StatusCode buildInitialBLists(LayerPictureBufferUnit& unit, ReferenceFrameArray& list0, ReferenceFrameArray& list1);
  StatusCode reorderList(LayerPictureBufferUnit& unit, int list);

  bool m_bInit = false;
  YuvBufferLayout* m_pcYuvBufferLayout = nullptr;
  YuvBufferLayout* m_pcHalfLayout = nullptr;
  SubPelInterpolator* m_pcInterpolator = nullptr;
  unsigned m_uiLayer = 0;
  unsigned m_uiNumRefFrames = 0;
  unsigned m_uiMaxFrameNum = 0;
  int m_iPrevRefFrameNum = -1;
  bool m_bGapsAllowed = false;
  bool m_bFrameMbsOnly = true;
  UnitList m_cUsedList;
  UnitList m_cFreeList;
  std::list<std::unique_ptr<LayerPictureBufferUnit>> m_cUnits;
  /// Levels are read only while their picture is decoded, refined, or serves as the base of the layer above in its
  /// own access unit: the current picture and the one stored last, so two level arrays serve every unit.
  std::array<std::unique_ptr<MbCoefficientRecord[]>, 2> m_apLevels;
  LayerPictureBufferUnit* m_pcCurrUnit = nullptr;
  LayerPictureBufferUnit* m_pcLastUnit = nullptr;
  /// The current picture is the second field of the frame of the current unit.
  bool m_bSecondField = false;
  std::list<PicBufferEntry*> m_cPictureBufferQueue;
};

}  // namespace h264
