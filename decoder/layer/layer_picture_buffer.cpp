/*
 * Manages the pool of picture units for one layer and prepares the unit that the next picture is
 * decoded into. A unit is current, on the used list (stored) or on the free list, while m_cUnits
 * owns them all and the lists hold plain pointers. init comes first, then initFromSps sizes the
 * pool, and after that startPicture can run for the slices of a picture. startPicture joins a
 * second field to its first, fills frame_num gaps and fills in the current unit. The current unit,
 * the last started unit and the second-field flag carry state from one call to the next.
 */
#include "decoder/layer/layer_picture_buffer.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

#include "common/picture/frame.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

constexpr int kFramesWithoutLevel = 16;

// Starts from 1, so 0 gives 1 as well; 13 goes 1, 2, 4, 8 and stops, because 16 would be above it.
unsigned largestPowerOfTwoNotAbove(unsigned value) {
  unsigned power = 1;
  while (power * 2 <= value) {
    power *= 2;
  }
  return power;
}

}  // namespace

LayerPictureBuffer::LayerPictureBuffer() = default;

LayerPictureBuffer::~LayerPictureBuffer() {
  // Members are destroyed in reverse order of declaration, which would free the level arrays
  // before the units that were handed a pointer into them. Releasing here ends the units first.
  if (m_bInit) {
    (void)releaseAll();
  }
}

StatusCode LayerPictureBuffer::init(YuvBufferLayout* layout, YuvBufferLayout* halfLayout,
                                    SubPelInterpolator* interpolator, unsigned layer) {
  if (m_bInit || layout == nullptr || halfLayout == nullptr) {
    return fail(StatusCode::Failure, "layer buffer %u: initialised twice or without a layout", layer);
  }
  m_pcYuvBufferLayout = layout;
  m_pcHalfLayout = halfLayout;
  m_pcInterpolator = interpolator;
  m_uiLayer = layer;
  // Negative means no reference picture yet, and fillFrameNumGap then looks for no gap.
  m_iPrevRefFrameNum = -1;
  m_bInit = true;
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::uninit() {
  if (!m_bInit) {
    return fail(StatusCode::Failure, "layer buffer: not initialised");
  }
  // The units go before the queue is checked. If buffers are still queued, the object stays
  // initialised but has no units, and uninit can be called again once the queue is empty.
  RETURN_IF_FAILED(releaseAll());
  if (!m_cPictureBufferQueue.empty()) {
    return fail(StatusCode::Failure, "layer buffer %u: picture buffers are still queued", m_uiLayer);
  }
  m_pcYuvBufferLayout = nullptr;
  m_pcHalfLayout = nullptr;
  m_pcInterpolator = nullptr;
  m_uiNumRefFrames = 0;
  m_uiMaxFrameNum = 0;
  m_iPrevRefFrameNum = -1;
  m_bInit = false;
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::initFromSps(const SequenceParameterSet& sps) {
  const LevelLimits* row = nullptr;
  const bool hasLevel = !failed(SequenceParameterSet::getLevelLimits(row, static_cast<unsigned>(sps.level_idc))) &&
                        row != nullptr && row->valid;
  // H.264 never buffers more than 16 frames (A.3.1); small pictures of high levels would otherwise ask for thousands.
  const unsigned maxDpbFrames = hasLevel ? std::min(sps.getMaxDpbFrames(), 16u) : kFramesWithoutLevel;
  // The second term wins when rounding down costs too much: 7 frames with 7 reference frames give
  // max(4 + 5, 7 + 3) = 10, while 13 frames with 4 reference frames give max(8 + 5, 4 + 3) = 13.
  const unsigned poolSize = std::max(largestPowerOfTwoNotAbove(std::max(maxDpbFrames, 1u)) + 5, sps.num_ref_frames + 3);
  RETURN_IF_FAILED(allocateUnits(poolSize, sps));
  m_uiNumRefFrames = sps.num_ref_frames;
  m_uiMaxFrameNum = 1u << sps.log2_max_frame_num;
  m_bGapsAllowed = sps.gaps_in_frame_num_value_allowed_flag;
  m_bFrameMbsOnly = sps.frame_mbs_only_flag;
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::allocateUnits(unsigned count, const SequenceParameterSet& sps) {
  // Old units must go before the level arrays below are replaced, since they were created with a
  // pointer into the first one. This also makes init a precondition, because releaseAll fails
  // without it.
  RETURN_IF_FAILED(releaseAll());
  const size_t mbCount = size_t{sps.PicWidthInMbs} * sps.FrameHeightInMbs;
  for (auto& levels : m_apLevels) {
    levels.reset(new (std::nothrow) MbCoefficientRecord[mbCount]);
    if (levels == nullptr) {
      return fail(StatusCode::Failure, "layer buffer %u: out of memory for the levels", m_uiLayer);
    }
  }
  // Runs count + 1 times: the extra unit becomes the current one and is on neither list, so
  // decoding has a unit without taking one from the free list.
  for (unsigned i = 0; i <= count; i++) {
    std::unique_ptr<LayerPictureBufferUnit> unit;
    RETURN_IF_FAILED(
        LayerPictureBufferUnit::create(unit, *m_pcYuvBufferLayout, *m_pcHalfLayout, sps, m_apLevels[0].get()));
    if (i < count) {
      m_cFreeList.push_back(unit.get());
    } else {
      m_pcCurrUnit = unit.get();
    }
    m_cUnits.push_back(std::move(unit));
  }
  return StatusCode::Ok;
}

// Drops all units, and with them every pointer that names one. Queued picture buffers are left
// alone, which is why uninit checks for them separately.
StatusCode LayerPictureBuffer::releaseAll() {
  if (!m_bInit) {
    return fail(StatusCode::Failure, "layer buffer: not initialised");
  }
  m_cUsedList.clear();
  m_cFreeList.clear();
  m_cUnits.clear();
  m_pcCurrUnit = nullptr;
  m_pcLastUnit = nullptr;
  m_bSecondField = false;
  return StatusCode::Ok;
}

// Touches neither list, so the caller has to keep track of the returned unit: afterwards nothing
// but m_cUnits may refer to it.
LayerPictureBufferUnit* LayerPictureBuffer::swapCurrentUnit(LayerPictureBufferUnit* unit) {
  LayerPictureBufferUnit* former = m_pcCurrUnit;
  m_pcCurrUnit = unit;
  return former;
}

// A frame_num above the current one dates from before the counter wrapped and becomes negative, so
// that older pictures sort lower. With a maximum of 16 and current 2, 14 becomes -2 and 1 stays 1.
int LayerPictureBuffer::frameNumWrap(const LayerPictureBufferUnit& unit, int currentFrameNum) const {
  return unit.m_iFrameNum > currentFrameNum ? unit.m_iFrameNum - static_cast<int>(m_uiMaxFrameNum) : unit.m_iFrameNum;
}

// Erases the unit's node from the used list, so a caller that is walking that list must step its
// iterator on first. Forgetting the unit as the last one keeps startPicture from continuing or
// pairing with a picture that has been reset.
void LayerPictureBuffer::moveToFree(LayerPictureBufferUnit* unit) {
  m_cUsedList.remove(unit);
  unit->reset();
  if (unit == m_pcLastUnit) {
    m_pcLastUnit = nullptr;
  }
  m_cFreeList.push_back(unit);
}

// ---------------------------------------------------------------------------------------------------------------
// Starting a picture.

StatusCode LayerPictureBuffer::startPicture(LayerPictureBufferUnit*& out, SliceHeader& sliceHeader,
                                            PicBufferList& outputList, PicBufferList& releaseList,
                                            bool qualityRefinement) {
  if (!m_bInit || m_pcCurrUnit == nullptr) {
    return fail(StatusCode::Failure, "layer buffer: not initialised");
  }
  // A later slice of the picture continues it (its unit is still the current one): a second field stays one.
  const bool continuing = m_pcLastUnit != nullptr && m_pcLastUnit == m_pcCurrUnit &&
                          m_pcCurrUnit->m_iPictureStructure == static_cast<int>(sliceHeader.getPictureStructure()) &&
                          m_pcCurrUnit->m_iFrameNum == static_cast<int>(sliceHeader.frame_num);
  // A picture that completed a field pair pairs with nothing: non-reference pairs share their frame_num.
  const bool lastCompletedPair = m_bSecondField && !continuing;
  if (!continuing) {
    m_bSecondField = false;
  }
  // Quality levels of a field pair come field by field (top of each level, then bottom of each): a second field
  // pairs with the first field of its own level, which need not be the last picture started.
  LayerPictureBufferUnit* pairUnit = lastCompletedPair ? nullptr : m_pcLastUnit;
  if (sliceHeader.field_pic_flag && m_pcLastUnit != nullptr && !continuing &&
      m_pcLastUnit->m_iQualityLevel != static_cast<int>(sliceHeader.quality_level)) {
    pairUnit = nullptr;
    // Searched from the newest back, so the most recent unpaired field of this quality level is
    // found.
    for (auto it = m_cUsedList.rbegin(); it != m_cUsedList.rend(); ++it) {
      if ((*it)->m_bSingleField && !(*it)->m_bBaseRepresentation &&
          (*it)->m_iQualityLevel == static_cast<int>(sliceHeader.quality_level)) {
        pairUnit = *it;
        break;
      }
    }
  }
  // The frame_num test comes before the cast to unsigned, which would turn a negative number into
  // a huge one.
  if (pairUnit != nullptr && pairUnit != m_pcCurrUnit && pairUnit->m_iFrameNum >= 0 &&
      sliceHeader.isSecondFieldOf(static_cast<unsigned>(pairUnit->m_iFrameNum), pairUnit->getStructure(),
                                  pairUnit->m_iNalRefIdc > 0)) {
    // Pairing needs the first field to be stored still. Its unit leaves the used list and becomes
    // current again, so both fields share one frame, and the idle current unit returns to the free
    // list.
    const auto position = std::find(m_cUsedList.begin(), m_cUsedList.end(), pairUnit);
    if (position != m_cUsedList.end()) {
      m_cFreeList.push_back(m_pcCurrUnit);
      m_cUsedList.erase(position);
      m_pcCurrUnit = pairUnit;
      m_bSecondField = true;
    }
  }
  // A refinement or a second field belongs to a frame whose frame_num has been checked already, so
  // there is no gap to look for.
  if (!qualityRefinement && !m_bSecondField) {
    RETURN_IF_FAILED(fillFrameNumGap(sliceHeader, outputList, releaseList));
  }

  // Bound only after pairing, which may have replaced the current unit; an earlier reference could
  // name the unit just put on the free list.
  LayerPictureBufferUnit& unit = *m_pcCurrUnit;
  unit.m_iFrameNum = static_cast<int>(sliceHeader.frame_num);
  unit.m_iTemporalLevel = static_cast<int>(sliceHeader.temporal_level);
  unit.m_bUseBasePrediction = sliceHeader.use_base_prediction_flag;
  unit.m_bNeededForOutput = true;
  unit.m_bReference = sliceHeader.nal_ref_idc > 0;
  unit.m_bOutput = false;
  unit.m_bBaseRepresentation = false;
  unit.m_bConstrainedIntraPred = sliceHeader.getPps().constrained_intra_pred_flag;
  unit.m_iQualityLevel = static_cast<int>(sliceHeader.quality_level);
  // Cleared by the second field, so the search by quality level above no longer offers a completed
  // pair.
  unit.m_bSingleField = sliceHeader.field_pic_flag && !m_bSecondField;
  // The fields are views of the frame's memory; they take their POCs from the frame, which must be this picture's
  // (a second field keeps its first field's).
  Frame& frame = *unit.m_pcFrame;
  if (m_bSecondField) {
    const PictureStructure first = oppositeField(sliceHeader.getPictureStructure());
    const Frame* firstField = frame.getPictureOfStructure(first);
    // Read before the fields are created anew below, then written back, so the first field's count
    // survives the arrival of the second.
    const int firstPoc = firstField != nullptr && firstField->isPocValid() ? firstField->getPoc() : frame.getPoc();
    // The first field stays the padded copy that storing it made: the second field predicts from it and must not
    // read the frame's unpadded rows below and above it.
    if (firstField != nullptr && firstField->isPadded()) {
      RETURN_IF_FAILED(frame.createFieldChild(sliceHeader.getPictureStructure()));
    } else {
      RETURN_IF_FAILED(frame.createFieldChildren());
    }
    if (first == PictureStructure::TopField) {
      frame.setTopFieldPoc(firstPoc);
    } else {
      frame.setBottomFieldPoc(firstPoc);
    }
  } else {
    frame.setPoc(sliceHeader.getPictureOrderCount());
    RETURN_IF_FAILED(frame.createFieldChildren());
  }
  frame.setPocFromSliceHeader(sliceHeader);
  if (sliceHeader.use_base_prediction_flag && sliceHeader.nal_ref_idc == 0) {
    return fail(StatusCode::InvalidValue, "layer %u: use_base_prediction_flag on a picture that is no reference",
                m_uiLayer);
  }
  // The unit keeps a pointer and no copy, so the header has to outlive the building of the
  // reference lists, which reads it.
  unit.m_cControlData.m_pSliceHeader = &sliceHeader;
  unit.m_iPictureStructure = static_cast<int>(sliceHeader.getPictureStructure());
  unit.m_iNalRefIdc = static_cast<int>(sliceHeader.nal_ref_idc);
  if (!qualityRefinement && sliceHeader.isIdrNalUnit() && !m_bSecondField) {
    int64_t lastPoc = std::numeric_limits<int64_t>::min();
    RETURN_IF_FAILED(flush(outputList, releaseList, lastPoc, false));
  }
  out = m_pcCurrUnit;
  // Set after the gap filling and the flush, because moveToFree clears this pointer when it frees
  // the unit it names.
  m_pcLastUnit = m_pcCurrUnit;
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::fillFrameNumGap(const SliceHeader& sliceHeader, PicBufferList& outputList,
                                               PicBufferList& releaseList) {
  if (sliceHeader.isIdrNalUnit() || m_iPrevRefFrameNum < 0) {
    return StatusCode::Ok;
  }
  const int frameNum = static_cast<int>(sliceHeader.frame_num);
  const int maxFrameNum = static_cast<int>(m_uiMaxFrameNum);
  const int previous = m_iPrevRefFrameNum;
  // No gap if frame_num follows directly, also across the wrap (15 then 0 with a maximum of 16),
  // or repeats the previous reference number.
  if ((previous + 1) % maxFrameNum == frameNum || previous == frameNum) {
    return StatusCode::Ok;
  }
  // Counts the missing numbers between the two. With a maximum of 16, previous 14 and frame_num 2,
  // it is 2 + 16 - 1 - 14 = 3, for 15, 0 and 1.
  const int gap = previous < frameNum ? frameNum - 1 - previous : frameNum + maxFrameNum - 1 - previous;
  if (!m_bGapsAllowed) {
    std::printf("\nLOST PICTURES = %d\n", gap);
    return failReported(StatusCode::Failure);
  }
  for (int i = 1; i <= gap; i++) {
    LayerPictureBufferUnit& unit = *m_pcCurrUnit;
    const int poc = m_cUsedList.empty() ? 0 : m_cUsedList.back()->getPoc();
    unit.reset();
    unit.m_pcFrame->setPoc(poc);
    unit.m_iFrameNum = (previous + i) % maxFrameNum;
    unit.m_bReference = true;
    unit.m_iNalRefIdc = 1;
    unit.m_iPictureStructure = static_cast<int>(PictureStructure::Frame);
    unit.m_cControlData.m_pSliceHeader = nullptr;
    RETURN_IF_FAILED(
        storeCurrentPicture(unit, outputList, releaseList, m_cUsedList.empty(), m_bFrameMbsOnly, false, nullptr));
  }
  // Now one before the picture's own frame_num (14 + 3 gives 1 for frame_num 2), so a further
  // slice of the same picture does not fill the gap again.
  m_iPrevRefFrameNum = (previous + gap) % maxFrameNum;
  return StatusCode::Ok;
}

// Prepares the current unit's macroblock data for a new picture. Unless `keep` is set, the entry
// moves to the queue and the caller's pointer is nulled, so the caller can't hand in the same
// buffer twice by mistake.
StatusCode LayerPictureBuffer::setPictureBuffer(PicBufferEntry*& pictureBuffer, bool keep) {
  if (!m_bInit || m_pcCurrUnit == nullptr) {
    return fail(StatusCode::Failure, "layer buffer: not initialised");
  }
  if (!keep && pictureBuffer != nullptr) {
    m_cPictureBufferQueue.push_back(pictureBuffer);
    pictureBuffer = nullptr;
  }
  m_pcCurrUnit->deleteSliceHeader();
  // A unit is used for picture after picture: its slices count from 0 for each.
  m_pcCurrUnit->getMbData().resetSliceCounters();
  return m_pcCurrUnit->getMbData().reset();
}

}  // namespace h264
