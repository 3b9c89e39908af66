#include "decoder/layer/layer_picture_buffer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

constexpr int kFramesWithoutLevel = 16;

unsigned largestPowerOfTwoNotAbove(unsigned value) {
  unsigned power = 1;
  while (power * 2 <= value) {
    power *= 2;
  }
  return power;
}

StatusCode missingPicture() {
  std::fprintf(stderr, "\nERROR: MISSING PICTURE !!!!\n\n");
  return failReported(StatusCode::Failure);
}

StatusCode unsupportedMmco() {
  std::fprintf(stderr, "\nERROR: MMCO COMMAND currently not supported in the software\n\n");
  return failReported(StatusCode::Failure);
}

/// A working copy of a reference list that may grow to 64 entries while it is reordered.
struct WorkList {
  std::array<Frame*, ReferenceFrameArray::kCapacity> entries{};
  int count = 0;

  void load(const ReferenceFrameArray& list) {
    count = list.size();
    for (int i = 0; i < count; i++) {
      entries[static_cast<size_t>(i)] = list.getFrame(i + 1);
    }
  }
  StatusCode store(ReferenceFrameArray& list, int active) const {
    list.clear();
    for (int i = 0; i < std::min(count, active); i++) {
      RETURN_IF_FAILED(list.push(entries[static_cast<size_t>(i)]));
    }
    return StatusCode::Ok;
  }
};

/// Field list from a frame list (H.264 8.2.4.2.5): same parity and opposite parity alternate, each in list order.
StatusCode buildFieldList(ReferenceFrameArray& list, const std::array<Frame*, 64>& frames, int count,
                          PictureStructure parity, const Frame* currentFrame, bool skipCurrentSameParity) {
  const PictureStructure opposite = oppositeField(parity);
  list.clear();
  int same = 0;
  int other = 0;
  bool takeSame = true;
  while (same < count || other < count) {
    if (takeSame) {
      while (same < count && skipCurrentSameParity && frames[static_cast<size_t>(same)] == currentFrame) {
        same++;
      }
      if (same < count) {
        Frame* field = frames[static_cast<size_t>(same++)]->getPictureOfStructure(parity);
        if (field == nullptr) {
          return fail(StatusCode::Failure, "layer buffer: a reference frame without its fields");
        }
        RETURN_IF_FAILED(list.push(field));
      }
    } else if (other < count) {
      Frame* field = frames[static_cast<size_t>(other++)]->getPictureOfStructure(opposite);
      if (field == nullptr) {
        return fail(StatusCode::Failure, "layer buffer: a reference frame without its fields");
      }
      RETURN_IF_FAILED(list.push(field));
    }
    if (list.size() >= ReferenceFrameArray::kCapacity) {
      break;
    }
    // When one kind is exhausted the other continues.
    const bool sameLeft = same < count;
    const bool otherLeft = other < count;
    takeSame = sameLeft && (!otherLeft || !takeSame);
  }
  return StatusCode::Ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

LayerPictureBufferUnit::~LayerPictureBufferUnit() = default;

StatusCode LayerPictureBufferUnit::create(std::unique_ptr<LayerPictureBufferUnit>& out, YuvBufferLayout& layout,
                                          YuvBufferLayout& halfLayout, const SequenceParameterSet& sps) {
  auto unit = std::make_unique<LayerPictureBufferUnit>();
  unit->m_pcFrame = std::make_unique<Frame>(layout, halfLayout, PictureStructure::Frame);
  RETURN_IF_FAILED(unit->m_pcFrame->init());
  unit->m_pcMbData = std::make_unique<PictureMacroblockData>();
  RETURN_IF_FAILED(unit->m_pcMbData->init(sps));
  unit->m_cControlData.m_pMbData = unit->m_pcMbData.get();
  // Direct prediction of later pictures finds its co-located macroblocks through the reference frame.
  unit->m_pcFrame->setMacroblockData(unit->m_pcMbData.get());
  unit->reset();
  out = std::move(unit);
  return StatusCode::Ok;
}

std::array<std::array<int, 33>, 2> LayerPictureBufferUnit::noListPocs() {
  std::array<std::array<int, 33>, 2> pocs{};
  for (auto& list : pocs) {
    list.fill(-1);
  }
  return pocs;
}

void LayerPictureBufferUnit::noteListPocs() {
  m_aaiListPocs = noListPocs();
  for (int list = 0; list < 2; list++) {
    const ReferenceFrameArray& frames = m_cControlData.getRefFrameList(list);
    auto& pocs = m_aaiListPocs[static_cast<std::size_t>(list)];
    for (int index = 1; index <= frames.size() && static_cast<std::size_t>(index) < pocs.size(); index++) {
      if (const Frame* frame = frames.getFrame(index); frame != nullptr) {
        pocs[static_cast<std::size_t>(index)] = frame->getPoc();
      }
    }
  }
}

void LayerPictureBufferUnit::reset() {
  m_aaiListPocs = noListPocs();
  m_iFrameNum = -1;
  m_iTemporalLevel = -1;
  m_bUseBasePrediction = false;
  m_bNeededForOutput = false;
  m_bReference = false;
  m_bOutput = false;
  m_bBaseRepresentation = false;
  m_bConstrainedIntraPred = false;
  m_bSingleField = false;
}

void LayerPictureBufferUnit::adoptSliceHeader(std::unique_ptr<SliceHeader> sliceHeader) {
  if (sliceHeader.get() == m_pcSliceHeader.get()) {
    (void)sliceHeader.release();
    return;
  }
  m_pcSliceHeader = std::move(sliceHeader);
  m_cControlData.m_pSliceHeader = m_pcSliceHeader.get();
}

void LayerPictureBufferUnit::deleteSliceHeader() {
  m_cControlData.m_pSliceHeader = nullptr;
  m_pcSliceHeader.reset();
}

int LayerPictureBufferUnit::getPoc() const {
  return m_pcFrame->getPoc();
}

// ---------------------------------------------------------------------------------------------------------------

LayerPictureBuffer::LayerPictureBuffer() = default;

LayerPictureBuffer::~LayerPictureBuffer() {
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
  m_iPrevRefFrameNum = -1;
  m_bInit = true;
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::uninit() {
  if (!m_bInit) {
    return fail(StatusCode::Failure, "layer buffer: not initialised");
  }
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
  const unsigned poolSize = std::max(largestPowerOfTwoNotAbove(std::max(maxDpbFrames, 1u)) + 5, sps.num_ref_frames + 3);
  RETURN_IF_FAILED(allocateUnits(poolSize, sps));
  m_uiNumRefFrames = sps.num_ref_frames;
  m_uiMaxFrameNum = 1u << sps.log2_max_frame_num;
  m_bGapsAllowed = sps.gaps_in_frame_num_value_allowed_flag;
  m_bFrameMbsOnly = sps.frame_mbs_only_flag;
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::allocateUnits(unsigned count, const SequenceParameterSet& sps) {
  RETURN_IF_FAILED(releaseAll());
  for (unsigned i = 0; i <= count; i++) {
    std::unique_ptr<LayerPictureBufferUnit> unit;
    RETURN_IF_FAILED(LayerPictureBufferUnit::create(unit, *m_pcYuvBufferLayout, *m_pcHalfLayout, sps));
    if (i < count) {
      m_cFreeList.push_back(unit.get());
    } else {
      m_pcCurrUnit = unit.get();
    }
    m_cUnits.push_back(std::move(unit));
  }
  return StatusCode::Ok;
}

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

LayerPictureBufferUnit* LayerPictureBuffer::swapCurrentUnit(LayerPictureBufferUnit* unit) {
  LayerPictureBufferUnit* former = m_pcCurrUnit;
  m_pcCurrUnit = unit;
  return former;
}

int LayerPictureBuffer::frameNumWrap(const LayerPictureBufferUnit& unit, int currentFrameNum) const {
  return unit.m_iFrameNum > currentFrameNum ? unit.m_iFrameNum - static_cast<int>(m_uiMaxFrameNum) : unit.m_iFrameNum;
}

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
    for (auto it = m_cUsedList.rbegin(); it != m_cUsedList.rend(); ++it) {
      if ((*it)->m_bSingleField && !(*it)->m_bBaseRepresentation &&
          (*it)->m_iQualityLevel == static_cast<int>(sliceHeader.quality_level)) {
        pairUnit = *it;
        break;
      }
    }
  }
  if (pairUnit != nullptr && pairUnit != m_pcCurrUnit && pairUnit->m_iFrameNum >= 0 &&
      sliceHeader.isSecondFieldOf(static_cast<unsigned>(pairUnit->m_iFrameNum), pairUnit->getStructure(),
                                  pairUnit->m_iNalRefIdc > 0)) {
    const auto position = std::find(m_cUsedList.begin(), m_cUsedList.end(), pairUnit);
    if (position != m_cUsedList.end()) {
      m_cFreeList.push_back(m_pcCurrUnit);
      m_cUsedList.erase(position);
      m_pcCurrUnit = pairUnit;
      m_bSecondField = true;
    }
  }
  if (!qualityRefinement && !m_bSecondField) {
    RETURN_IF_FAILED(fillFrameNumGap(sliceHeader, outputList, releaseList));
  }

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
  unit.m_bSingleField = sliceHeader.field_pic_flag && !m_bSecondField;
  // The fields are views of the frame's memory; they take their POCs from the frame, which must be this picture's
  // (a second field keeps its first field's).
  Frame& frame = *unit.m_pcFrame;
  if (m_bSecondField) {
    const PictureStructure first = oppositeField(sliceHeader.getPictureStructure());
    const Frame* firstField = frame.getPictureOfStructure(first);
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
  unit.m_cControlData.m_pSliceHeader = &sliceHeader;
  unit.m_iPictureStructure = static_cast<int>(sliceHeader.getPictureStructure());
  unit.m_iNalRefIdc = static_cast<int>(sliceHeader.nal_ref_idc);
  if (!qualityRefinement && sliceHeader.isIdrNalUnit() && !m_bSecondField) {
    int64_t lastPoc = std::numeric_limits<int64_t>::min();
    RETURN_IF_FAILED(flush(outputList, releaseList, lastPoc, false));
  }
  out = m_pcCurrUnit;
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
  if ((previous + 1) % maxFrameNum == frameNum || previous == frameNum) {
    return StatusCode::Ok;
  }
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
  m_iPrevRefFrameNum = (previous + gap) % maxFrameNum;
  return StatusCode::Ok;
}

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

// ---------------------------------------------------------------------------------------------------------------
// Reference lists.

StatusCode LayerPictureBuffer::buildInitialPList(LayerPictureBufferUnit& unit, ReferenceFrameArray& list) {
  const int current = unit.m_iFrameNum;
  std::array<Frame*, 64> frames{};
  int count = 0;
  if (m_bSecondField && unit.m_bReference) {
    frames[static_cast<size_t>(count++)] = unit.m_pcFrame.get();
  }
  // Descending FrameNumWrap, each pick strictly below the one before.
  int last = current;
  for (;;) {
    LayerPictureBufferUnit* pick = nullptr;
    int pickValue = std::numeric_limits<int>::min();
    for (LayerPictureBufferUnit* candidate : m_cUsedList) {
      if (!candidate->m_bReference) {
        continue;
      }
      const int value = frameNumWrap(*candidate, current);
      if (value >= last) {
        continue;
      }
      if (pick == nullptr || value > pickValue) {
        pick = candidate;
        pickValue = value;
      } else if (value == pickValue && candidate->m_bBaseRepresentation == unit.m_bUseBasePrediction) {
        pick = candidate;
      }
    }
    if (pick == nullptr) {
      break;
    }
    if (count >= 64) {
      return fail(StatusCode::Failure, "layer buffer: more than 64 reference pictures");
    }
    frames[static_cast<size_t>(count++)] = pick->m_pcFrame.get();
    last = pickValue;
  }
  const PictureStructure structure = unit.getStructure();
  if (structure == PictureStructure::Frame) {
    list.clear();
    for (int i = 0; i < count; i++) {
      RETURN_IF_FAILED(list.push(frames[static_cast<size_t>(i)]));
    }
    return StatusCode::Ok;
  }
  return buildFieldList(list, frames, count, structure, unit.m_pcFrame.get(), true);
}

StatusCode LayerPictureBuffer::buildInitialBLists(LayerPictureBufferUnit& unit, ReferenceFrameArray& list0,
                                                  ReferenceFrameArray& list1) {
  const int current = unit.getPoc();
  std::array<LayerPictureBufferUnit*, 64> candidates{};
  int count = 0;
  for (LayerPictureBufferUnit* candidate : m_cUsedList) {
    if (candidate->m_bReference && candidate->m_bBaseRepresentation == unit.m_bUseBasePrediction &&
        candidate->getPoc() != current) {
      if (count >= 64) {
        return fail(StatusCode::Failure, "layer buffer: more than 64 reference pictures");
      }
      candidates[static_cast<size_t>(count++)] = candidate;
    }
  }
  std::sort(candidates.begin(), candidates.begin() + count,
            [](const LayerPictureBufferUnit* a, const LayerPictureBufferUnit* b) { return a->getPoc() < b->getPoc(); });
  std::array<Frame*, 64> frames0{};
  std::array<Frame*, 64> frames1{};
  int n0 = 0;
  int n1 = 0;
  for (int i = count - 1; i >= 0; i--) {
    if (candidates[static_cast<size_t>(i)]->getPoc() < current) {
      frames0[static_cast<size_t>(n0++)] = candidates[static_cast<size_t>(i)]->m_pcFrame.get();
    }
  }
  for (int i = 0; i < count; i++) {
    if (candidates[static_cast<size_t>(i)]->getPoc() > current) {
      frames0[static_cast<size_t>(n0++)] = candidates[static_cast<size_t>(i)]->m_pcFrame.get();
      frames1[static_cast<size_t>(n1++)] = candidates[static_cast<size_t>(i)]->m_pcFrame.get();
    }
  }
  for (int i = count - 1; i >= 0; i--) {
    if (candidates[static_cast<size_t>(i)]->getPoc() < current) {
      frames1[static_cast<size_t>(n1++)] = candidates[static_cast<size_t>(i)]->m_pcFrame.get();
    }
  }
  const PictureStructure structure = unit.getStructure();
  if (structure == PictureStructure::Frame) {
    list0.clear();
    list1.clear();
    for (int i = 0; i < n0; i++) {
      RETURN_IF_FAILED(list0.push(frames0[static_cast<size_t>(i)]));
    }
    for (int i = 0; i < n1; i++) {
      RETURN_IF_FAILED(list1.push(frames1[static_cast<size_t>(i)]));
    }
  } else {
    RETURN_IF_FAILED(buildFieldList(list0, frames0, n0, structure, unit.m_pcFrame.get(), false));
    RETURN_IF_FAILED(buildFieldList(list1, frames1, n1, structure, unit.m_pcFrame.get(), false));
  }
  if (list1.size() > 1 && list1.size() == list0.size()) {
    bool equal = true;
    for (int i = 1; i <= list0.size() && equal; i++) {
      equal = list0.getFrame(i) == list1.getFrame(i);
    }
    if (equal) {
      WorkList work;
      work.load(list1);
      std::swap(work.entries[0], work.entries[1]);
      RETURN_IF_FAILED(work.store(list1, work.count));
    }
  }
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::reorderList(LayerPictureBufferUnit& unit, int listIndex) {
  SliceHeader& sliceHeader = *unit.getSliceHeader();
  ReferenceFrameArray& list = unit.m_cControlData.getRefFrameList(listIndex);
  const RefPicListReordering& reordering = sliceHeader.getReordering(static_cast<unsigned>(listIndex));
  const unsigned active = sliceHeader.getNumRefIdxActive(static_cast<unsigned>(listIndex));
  WorkList work;
  work.load(list);
  if (reordering.ref_pic_list_reordering_flag) {
    const bool field = sliceHeader.field_pic_flag;
    const PictureStructure structure = unit.getStructure();
    const int maxPicNum = static_cast<int>(field ? 2 * m_uiMaxFrameNum : m_uiMaxFrameNum);
    const int currPicNum = field ? 2 * unit.m_iFrameNum + 1 : unit.m_iFrameNum;
    int picNumPred = currPicNum;
    int index = 0;
    for (unsigned c = 0; c < reordering.getCommandCount(); c++) {
      const ReorderingCommand& command = reordering.get(c);
      if (command.reordering_of_pic_nums_idc == 3) {
        break;
      }
      if (command.reordering_of_pic_nums_idc == 2) {
        return fail(StatusCode::NotAvailable, "layer %u: long-term reference pictures are not used in layers",
                    m_uiLayer);
      }
      if (command.reordering_of_pic_nums_idc > 3) {
        return fail(StatusCode::InvalidValue, "reordering_of_pic_nums_idc %u", command.reordering_of_pic_nums_idc);
      }
      const int difference = static_cast<int>(command.value) + 1;
      int picNumNoWrap;
      if (command.reordering_of_pic_nums_idc == 0) {
        picNumNoWrap = picNumPred - difference;
        if (picNumNoWrap < 0) {
          picNumNoWrap += maxPicNum;
        }
      } else {
        picNumNoWrap = picNumPred + difference;
        if (picNumNoWrap >= maxPicNum) {
          picNumNoWrap -= maxPicNum;
        }
      }
      picNumPred = picNumNoWrap;
      const int frameNum = field ? picNumNoWrap >> 1 : picNumNoWrap;
      LayerPictureBufferUnit* match = nullptr;
      if (m_bSecondField && unit.m_bReference && unit.m_iFrameNum == frameNum) {
        // The first field of the current frame is the decoded one, as in the initial list, also when the frame
        // is a key picture whose first field stored a base representation.
        match = &unit;
      } else {
        for (LayerPictureBufferUnit* candidate : m_cUsedList) {
          if (candidate->m_bReference && candidate->m_iFrameNum == frameNum &&
              (match == nullptr || candidate->m_bBaseRepresentation == sliceHeader.use_base_prediction_flag)) {
            match = candidate;
          }
        }
      }
      if (match == nullptr) {
        return missingPicture();
      }
      Frame* picture = match->m_pcFrame.get();
      if (field) {
        const PictureStructure parity = (picNumNoWrap & 1) ? structure : oppositeField(structure);
        picture = picture->getPictureOfStructure(parity);
        if (picture == nullptr) {
          return missingPicture();
        }
      }
      int previous = -1;
      for (int i = index; i < work.count; i++) {
        if (work.entries[static_cast<size_t>(i)] == picture) {
          previous = i;
          break;
        }
      }
      int end = previous;
      if (previous < 0) {
        end = std::min(work.count, ReferenceFrameArray::kCapacity - 1);
        work.count = end + 1;
      }
      for (int i = end; i > index; i--) {
        work.entries[static_cast<size_t>(i)] = work.entries[static_cast<size_t>(i - 1)];
      }
      work.entries[static_cast<size_t>(index)] = picture;
      index++;
    }
  }
  return work.store(list, static_cast<int>(active));
}

StatusCode LayerPictureBuffer::buildReferenceLists(LayerPictureBufferUnit& unit) {
  if (&unit != m_pcCurrUnit || unit.getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "layer buffer: reference lists for a picture that is not the current one");
  }
  SliceHeader& sliceHeader = *unit.getSliceHeader();
  ReferenceFrameArray& list0 = unit.m_cControlData.getRefFrameList(0);
  ReferenceFrameArray& list1 = unit.m_cControlData.getRefFrameList(1);
  list0.clear();
  list1.clear();
  switch (static_cast<SliceType>(sliceHeader.slice_type)) {
    case SliceType::P:
      RETURN_IF_FAILED(buildInitialPList(unit, list0));
      RETURN_IF_FAILED(reorderList(unit, 0));
      break;
    case SliceType::B:
      RETURN_IF_FAILED(buildInitialBLists(unit, list0, list1));
      RETURN_IF_FAILED(reorderList(unit, 0));
      RETURN_IF_FAILED(reorderList(unit, 1));
      break;
    default:
      break;
  }
  unit.noteListPocs();
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::inheritReferenceLists(LayerPictureBufferUnit& unit, const SliceHeader* baseSliceHeader,
                                                     LayerPictureBufferUnit* baseUnit) {
  if (&unit != m_pcCurrUnit || unit.getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "layer buffer: reference lists for a picture that is not the current one");
  }
  for (int list = 0; list < 2; list++) {
    ReferenceFrameArray& target = unit.m_cControlData.getRefFrameList(list);
    target.clear();
    if (baseUnit != nullptr) {
      const ReferenceFrameArray& source = baseUnit->m_cControlData.getRefFrameList(list);
      for (int i = 1; i <= source.size(); i++) {
        LayerPictureBufferUnit* own = findUnitByPoc(source.getFrame(i)->getPoc());
        if (own == nullptr) {
          return missingPicture();
        }
        RETURN_IF_FAILED(target.push(own->m_pcFrame.get()));
      }
    } else if (baseSliceHeader != nullptr) {
      const ReferencePictureList& source = baseSliceHeader->getRefList(baseSliceHeader->getPictureStructure(), list);
      for (int i = 1; i <= source.m_iLength; i++) {
        const DpbPicture* picture = source.getPicture(i);
        if (picture == nullptr) {
          continue;
        }
        LayerPictureBufferUnit* own = findUnitByPoc(picture->getPoc());
        if (own == nullptr) {
          return missingPicture();
        }
        RETURN_IF_FAILED(target.push(own->m_pcFrame.get()));
      }
    }
  }
  unit.noteListPocs();
  return StatusCode::Ok;
}

LayerPictureBufferUnit* LayerPictureBuffer::findUnitByPoc(int poc) const {
  // The newest first, so that a picture of an earlier period with the same count is never taken.
  for (auto it = m_cUsedList.rbegin(); it != m_cUsedList.rend(); ++it) {
    if ((*it)->m_pcFrame->getPoc() == poc && !(*it)->m_bBaseRepresentation) {
      return *it;
    }
  }
  // A field pair's frame counts as its first field: the second field (a bottom field after its top field) is
  // found by its own count, as a field of the layer above names it.
  for (auto it = m_cUsedList.rbegin(); it != m_cUsedList.rend(); ++it) {
    LayerPictureBufferUnit& unit = **it;
    if (unit.m_bBaseRepresentation || unit.getStructure() == PictureStructure::Frame) {
      continue;
    }
    const Frame* field = unit.m_pcFrame->getPictureOfStructure(unit.getStructure());
    if (field != nullptr && field->isPocValid() && field->getPoc() == poc) {
      return &unit;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Marking.

StatusCode LayerPictureBuffer::markCurrentPicture(const SliceHeader* sliceHeader, int currentFrameNum) {
  if (sliceHeader != nullptr && sliceHeader->nal_ref_idc == 0) {
    return StatusCode::Ok;
  }
  if (sliceHeader != nullptr && sliceHeader->adaptive_ref_pic_buffering_mode_flag) {
    const bool field = sliceHeader->field_pic_flag;
    const int currPicNum = field ? 2 * currentFrameNum + 1 : currentFrameNum;
    const MemoryManagementOps& ops = sliceHeader->m_cMmcoOps;
    for (unsigned i = 0; i < ops.getCount(); i++) {
      const MemoryManagementOp& op = ops.get(i);
      if (op.memory_management_control_operation == 0) {
        break;
      }
      if (op.memory_management_control_operation != 1) {
        return unsupportedMmco();
      }
      const int picNumX = currPicNum - (static_cast<int>(op.param1) + 1);
      const int target = field ? (picNumX >> 1) : picNumX;
      // The picture and its base representation share the frame_num: both stop being references.
      for (LayerPictureBufferUnit* unit : m_cUsedList) {
        if (unit->m_bReference && unit != m_pcCurrUnit && frameNumWrap(*unit, currentFrameNum) == target) {
          unit->m_bReference = false;
        }
      }
    }
  } else {
    RETURN_IF_FAILED(slideWindow());
  }
  releaseUnneededUnits();
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::slideWindow() {
  int references = 0;
  for (const LayerPictureBufferUnit* unit : m_cUsedList) {
    references += unit->m_bReference && !unit->m_bBaseRepresentation ? 1 : 0;
  }
  const int limit = std::max(1, static_cast<int>(m_uiNumRefFrames));
  int excess = references - limit;
  for (auto it = m_cUsedList.begin(); excess > 0; ++it) {
    if (it == m_cUsedList.end()) {
      return fail(StatusCode::Failure, "layer buffer %u: the sliding window finds too few pictures", m_uiLayer);
    }
    LayerPictureBufferUnit* unit = *it;
    if (!unit->m_bReference) {
      continue;
    }
    unit->m_bReference = false;
    if (!unit->m_bBaseRepresentation) {
      excess--;
    }
  }
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::markBaseRepresentations(const SliceHeader& sliceHeader) {
  const bool field = sliceHeader.field_pic_flag;
  const int currPicNum =
      field ? 2 * static_cast<int>(sliceHeader.frame_num) + 1 : static_cast<int>(sliceHeader.frame_num);
  const MemoryManagementOps& ops = sliceHeader.m_cBaseMmcoOps;
  for (unsigned i = 0; i < ops.getCount(); i++) {
    const MemoryManagementOp& op = ops.get(i);
    if (op.memory_management_control_operation == 0) {
      break;
    }
    if (op.memory_management_control_operation != 1) {
      return unsupportedMmco();
    }
    int frameNum = currPicNum - static_cast<int>(op.param1) - 1;
    if (field) {
      frameNum >>= 1;
    }
    for (LayerPictureBufferUnit* unit : m_cUsedList) {
      if (unit->m_bBaseRepresentation && unit->m_bReference && unit->m_iFrameNum == frameNum) {
        moveToFree(unit);
        break;
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::dropStaleBaseRepresentation(int frameNum) {
  for (LayerPictureBufferUnit* unit : m_cUsedList) {
    if (!unit->m_bBaseRepresentation || !unit->m_bReference || unit->m_iFrameNum == frameNum) {
      continue;
    }
    const bool hasPicture = std::any_of(m_cUsedList.begin(), m_cUsedList.end(), [&](const LayerPictureBufferUnit* u) {
      return !u->m_bBaseRepresentation && u->m_iFrameNum == unit->m_iFrameNum;
    });
    if (hasPicture) {
      moveToFree(unit);
      return StatusCode::Ok;
    }
  }
  return StatusCode::Ok;
}

void LayerPictureBuffer::releaseUnneededUnits() {
  for (auto it = m_cUsedList.begin(); it != m_cUsedList.end();) {
    LayerPictureBufferUnit* unit = *it;
    ++it;
    if (!unit->m_bReference && (!unit->m_bNeededForOutput || unit->m_bBaseRepresentation || unit->m_bOutput)) {
      moveToFree(unit);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Storing and output.

StatusCode LayerPictureBuffer::storeCurrentPicture(LayerPictureBufferUnit& unit, PicBufferList& outputList,
                                                   PicBufferList& releaseList, bool isIdr, bool frameMbsOnly,
                                                   bool replace, const SliceHeader* markingHeader) {
  if (&unit != m_pcCurrUnit) {
    return fail(StatusCode::Failure, "layer buffer: storing a picture that is not the current one");
  }
  m_pcYuvBufferLayout->resetToOrigin();
  if (replace && unit.m_bSingleField) {
    // The first field of a higher quality level waits beside the lower level's unit, whose second field is still
    // to come and predicts from that level's first field. It is no reference of its own until its pair is complete.
    RETURN_IF_FAILED(unit.m_pcFrame->padAndInterpolate(m_pcInterpolator, unit.getStructure(), frameMbsOnly));
    unit.m_bReference = false;
    m_cUsedList.push_back(&unit);
    if (m_cFreeList.empty()) {
      return fail(StatusCode::Failure, "layer buffer %u: no free picture after storing", m_uiLayer);
    }
    m_pcCurrUnit = m_cFreeList.back();
    m_cFreeList.pop_back();
  } else if (replace) {
    // The higher quality level takes the picture's place as a reference.
    RETURN_IF_FAILED(unit.m_pcFrame->padAndInterpolate(m_pcInterpolator, unit.getStructure(), frameMbsOnly));
    for (LayerPictureBufferUnit* stored : m_cUsedList) {
      if (stored->getPoc() == unit.getPoc() && !stored->m_bBaseRepresentation &&
          stored->m_iQualityLevel + 1 == unit.m_iQualityLevel) {
        moveToFree(stored);
        break;
      }
    }
    m_cUsedList.push_back(&unit);
    RETURN_IF_FAILED(markCurrentPicture(markingHeader, unit.m_iFrameNum));
    if (m_cFreeList.empty()) {
      RETURN_IF_FAILED(bumpOutput(outputList, releaseList));
    }
    m_pcCurrUnit = m_cFreeList.back();
    m_cFreeList.pop_back();
  } else {
    RETURN_IF_FAILED(unit.m_pcFrame->padAndInterpolate(m_pcInterpolator, unit.getStructure(), frameMbsOnly));
    m_cUsedList.push_back(&unit);
    if (!isIdr) {
      RETURN_IF_FAILED(markCurrentPicture(markingHeader, unit.m_iFrameNum));
      if (m_cFreeList.empty()) {
        RETURN_IF_FAILED(bumpOutput(outputList, releaseList));
      }
    }
    if (m_cFreeList.empty()) {
      return fail(StatusCode::Failure, "layer buffer %u: no free picture after storing", m_uiLayer);
    }
    m_pcCurrUnit = m_cFreeList.front();
    m_cFreeList.pop_front();
  }
  m_pcCurrUnit->m_cControlData.m_pSliceHeader = nullptr;
  m_pcCurrUnit->deleteSliceHeader();
  return m_pcCurrUnit->getMbData().reset();
}

StatusCode LayerPictureBuffer::outputUpTo(int limitPoc, bool all, PicBufferList& outputList, PicBufferList& releaseList,
                                          int64_t* lastPoc) {
  std::array<LayerPictureBufferUnit*, 128> due{};
  size_t count = 0;
  for (LayerPictureBufferUnit* unit : m_cUsedList) {
    if (unit->m_bOutput || (!all && unit->getPoc() > limitPoc)) {
      continue;
    }
    if (unit->m_bNeededForOutput && !unit->m_bBaseRepresentation) {
      if (count == due.size()) {
        return fail(StatusCode::Failure, "layer buffer: too many pictures due for output");
      }
      due[count++] = unit;
    }
  }
  std::stable_sort(
      due.begin(), due.begin() + static_cast<std::ptrdiff_t>(count),
      [](const LayerPictureBufferUnit* a, const LayerPictureBufferUnit* b) { return a->getPoc() < b->getPoc(); });
  for (size_t i = 1; i < count; i++) {
    if (due[i]->getPoc() == due[i - 1]->getPoc()) {
      return fail(StatusCode::Failure, "layer buffer %u: two pictures of POC %d", m_uiLayer, due[i]->getPoc());
    }
  }
  for (size_t i = 0; i < count; i++) {
    if (m_cPictureBufferQueue.empty()) {
      return fail(StatusCode::Failure, "layer buffer %u: no picture buffer for the picture of POC %d", m_uiLayer,
                  due[i]->getPoc());
    }
    PicBufferEntry* buffer = m_cPictureBufferQueue.front();
    m_cPictureBufferQueue.pop_front();
    if (buffer->m_iReferenceCount > 0) {
      buffer->m_iReferenceCount--;
    }
    RETURN_IF_FAILED(due[i]->m_pcFrame->storeTo8Bit(buffer));
    buffer->m_llPoc = due[i]->getPoc();
    outputList.push_back(buffer);
    releaseList.push_back(buffer);
    if (lastPoc != nullptr && due[i]->getPoc() > *lastPoc) {
      *lastPoc = due[i]->getPoc();
    }
  }
  for (LayerPictureBufferUnit* unit : m_cUsedList) {
    if (!unit->m_bOutput && (all || unit->getPoc() <= limitPoc)) {
      unit->m_bOutput = true;
    }
  }
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::bumpOutput(PicBufferList& outputList, PicBufferList& releaseList) {
  bool found = false;
  int limit = std::numeric_limits<int>::max();
  for (const LayerPictureBufferUnit* unit : m_cUsedList) {
    if (!unit->m_bOutput && unit->m_bNeededForOutput && !unit->m_bBaseRepresentation && !unit->m_bReference &&
        unit->getPoc() <= limit) {
      limit = unit->getPoc();
      found = true;
    }
  }
  if (!found) {
    return fail(StatusCode::Failure, "layer buffer %u: full of reference pictures", m_uiLayer);
  }
  RETURN_IF_FAILED(outputUpTo(limit, false, outputList, releaseList, nullptr));
  releaseUnneededUnits();
  if (m_cFreeList.empty()) {
    return fail(StatusCode::Failure, "layer buffer %u: no picture could be freed", m_uiLayer);
  }
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::flush(PicBufferList& outputList, PicBufferList& releaseList, int64_t& lastPoc,
                                     bool releaseBuffers) {
  if (!m_bInit) {
    return fail(StatusCode::Failure, "layer buffer: not initialised");
  }
  RETURN_IF_FAILED(outputUpTo(0, true, outputList, releaseList, &lastPoc));
  while (!m_cUsedList.empty()) {
    LayerPictureBufferUnit* unit = m_cUsedList.front();
    unit->deleteSliceHeader();
    moveToFree(unit);
  }
  if (releaseBuffers) {
    for (PicBufferEntry* buffer : m_cPictureBufferQueue) {
      releaseList.push_back(buffer);
    }
    m_cPictureBufferQueue.clear();
  }
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::flushAll(PicBufferList& outputList, PicBufferList& releaseList, int64_t& lastPoc) {
  RETURN_IF_FAILED(flush(outputList, releaseList, lastPoc, true));
  if (!m_cPictureBufferQueue.empty()) {
    return fail(StatusCode::Failure, "layer buffer %u: picture buffers are still queued", m_uiLayer);
  }
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::finishPicture(LayerPictureBufferUnit*& unit, PicBufferList& outputList,
                                             PicBufferList& releaseList, Frame* baseRepresentationFrame,
                                             bool qualityRefinement) {
  if (unit == nullptr || unit->getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "layer buffer: finishing a picture without a slice header");
  }
  const SliceHeader& sliceHeader = *unit->getSliceHeader();
  LayerPictureBufferUnit* picture = unit;
  RETURN_IF_FAILED(storeCurrentPicture(*picture, outputList, releaseList, sliceHeader.isIdrNalUnit(),
                                       sliceHeader.getSps().frame_mbs_only_flag, qualityRefinement, &sliceHeader));
  if (picture->m_bReference) {
    m_iPrevRefFrameNum = picture->m_iFrameNum;
  }
  if (baseRepresentationFrame != nullptr && !qualityRefinement && sliceHeader.store_base_rep_flag) {
    LayerPictureBufferUnit* base = nullptr;
    for (LayerPictureBufferUnit* stored : m_cUsedList) {
      if (stored->m_bBaseRepresentation && stored->m_iFrameNum == picture->m_iFrameNum) {
        base = stored;
        break;
      }
    }
    if (base != nullptr) {
      m_cUsedList.remove(base);
    } else {
      if (m_cFreeList.empty()) {
        RETURN_IF_FAILED(bumpOutput(outputList, releaseList));
      }
      base = m_cFreeList.front();
      m_cFreeList.pop_front();
    }
    base->m_iFrameNum = picture->m_iFrameNum;
    base->m_iTemporalLevel = picture->m_iTemporalLevel;
    base->m_bUseBasePrediction = picture->m_bUseBasePrediction;
    base->m_bNeededForOutput = picture->m_bNeededForOutput;
    base->m_bReference = picture->m_bReference;
    base->m_bOutput = picture->m_bOutput;
    base->m_bConstrainedIntraPred = picture->m_bConstrainedIntraPred;
    base->m_iQualityLevel = picture->m_iQualityLevel;
    base->m_iNalRefIdc = picture->m_iNalRefIdc;
    base->m_iPictureStructure = picture->m_iPictureStructure;
    base->m_bBaseRepresentation = true;
    RETURN_IF_FAILED(base->m_pcFrame->createFieldChildren());
    base->m_pcFrame->setPoc(picture->getPoc());
    RETURN_IF_FAILED(base->m_pcFrame->copySamplesFrom(*baseRepresentationFrame, picture->getStructure()));
    base->m_pcFrame->setPoc(picture->getPoc());
    m_pcYuvBufferLayout->resetToOrigin();
    RETURN_IF_FAILED(base->m_pcFrame->padAndInterpolate(m_pcInterpolator, picture->getStructure(),
                                                        sliceHeader.getSps().frame_mbs_only_flag));
    const auto position = std::find(m_cUsedList.begin(), m_cUsedList.end(), picture);
    if (position == m_cUsedList.end()) {
      return fail(StatusCode::Failure, "layer buffer %u: the picture of the base representation is not stored",
                  m_uiLayer);
    }
    m_cUsedList.insert(position, base);
  }
  unit = nullptr;
  return StatusCode::Ok;
}

}  // namespace h264
