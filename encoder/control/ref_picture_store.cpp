#include "encoder/control/ref_picture_store.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/reference_picture_entry.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

RefPictureStoreEntry::RefPictureStoreEntry(YuvBufferLayout& fullLayout, YuvBufferLayout& halfLayout)
    : m_pFrame(std::make_unique<Frame>(fullLayout, halfLayout, PictureStructure::Frame)),
      m_pIdentity(std::make_unique<DpbEntry>(fullLayout, halfLayout, false)) {
  for (PictureStructure structure : kStructures) {
    m_pIdentity->getPicture(structure).setOwner(m_pIdentity.get());
  }
  m_pFrame->setMacroblockData(&m_pIdentity->getPictureMbData());
}

RefPictureStoreEntry::~RefPictureStoreEntry() = default;

StatusCode RefPictureStoreEntry::allocate(const SequenceParameterSet& sps) {
  RETURN_IF_FAILED(m_pFrame->init());
  return getMbData().init(sps);
}

void RefPictureStoreEntry::clear() {
  m_iPoc = INT_MIN;
  m_iFrameNum = -1;
  m_bValid = false;
  m_bOutputDone = false;
  m_pPicture = nullptr;
  setReference(false);
}

PictureMacroblockData& RefPictureStoreEntry::getMbData() {
  return m_pIdentity->getPictureMbData();
}

DpbPicture& RefPictureStoreEntry::getView() {
  return m_pIdentity->getPicture(PictureStructure::Frame);
}

void RefPictureStoreEntry::setReference(bool reference) {
  m_bIsReference = reference;
  if (reference) {
    m_pIdentity->markShortTerm(PictureStructure::Frame);
  } else {
    // Moves the views on to a new generation, so that lists made before see them as stale.
    m_pIdentity->unmarkReference(PictureStructure::Frame);
    // A picture that no longer serves as a reference needs no interpolated planes; a new picture in the slot gets
    // them anew.
    m_pFrame->releaseHalfSampleBuffer();
    m_pFrame->setPadded(false);
  }
}

namespace {

/// The picture's counts: the frame's is the smaller field count; the fields keep their own, as direct prediction
/// and implicit weights see them.
void setPictureOrderCount(RefPictureStoreEntry& entry, int top, int bottom) {
  const int poc = std::min(top, bottom);
  entry.m_iPoc = poc;
  entry.m_pFrame->setPoc(poc);
  entry.m_pIdentity->getPicture(PictureStructure::Frame).setPoc(poc);
  entry.m_pIdentity->getPicture(PictureStructure::TopField).setPoc(top);
  entry.m_pIdentity->getPicture(PictureStructure::BottomField).setPoc(bottom);
}

}  // namespace

RefPictureStore::~RefPictureStore() = default;

StatusCode RefPictureStore::init(YuvBufferLayout* fullLayout, YuvBufferLayout* halfLayout) {
  if (m_bInitialised) {
    return fail(StatusCode::Failure, "reference store: initialised twice");
  }
  if (fullLayout == nullptr || halfLayout == nullptr) {
    return fail(StatusCode::Failure, "reference store: a picture layout is missing");
  }
  m_pFullLayout = fullLayout;
  m_pHalfLayout = halfLayout;
  m_uiMaxRefFrames = 0;
  m_uiMaxFrameNum = 0;
  m_iLastRefFrameNum = -1;
  m_pCurrent = nullptr;
  m_bInitialised = true;
  return StatusCode::Ok;
}

void RefPictureStore::releaseAll() {
  m_usedEntries.clear();
  m_freeEntries.clear();
  m_pCurrent = nullptr;
  m_pool.clear();
  m_uiPoolSize = 0;
}

StatusCode RefPictureStore::setupFromSps(const SequenceParameterSet& sps) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "reference store: not initialised");
  }
  releaseAll();
  const unsigned dpbFrames = sps.getMaxDpbFrames();
  if (dpbFrames == 0) {
    return fail(StatusCode::Failure, "reference store: level %d holds no picture of %ux%u macroblocks", sps.level_idc,
                sps.PicWidthInMbs, sps.FrameHeightInMbs);
  }
  for (unsigned i = 0; i <= dpbFrames; ++i) {
    auto entry = std::make_unique<RefPictureStoreEntry>(*m_pFullLayout, *m_pHalfLayout);
    RETURN_IF_FAILED(entry->allocate(sps));
    entry->clear();
    if (i == 0) {
      m_pCurrent = entry.get();
    } else {
      m_freeEntries.push_back(entry.get());
    }
    m_pool.push_back(std::move(entry));
  }
  m_uiPoolSize = dpbFrames;
  m_uiMaxRefFrames = sps.num_ref_frames;
  m_uiMaxFrameNum = 1u << sps.log2_max_frame_num;
  m_bGapsAllowed = sps.gaps_in_frame_num_value_allowed_flag;
  m_iLastRefFrameNum = -1;
  return StatusCode::Ok;
}

StatusCode RefPictureStore::initCurrent(RefPictureStoreEntry*& entry, PicBufferEntry* picture, SliceHeader& sliceHeader,
                                        PictureList& outputList, PictureList& releaseList) {
  entry = nullptr;
  if (!m_bInitialised || m_pool.empty()) {
    return fail(StatusCode::Failure, "reference store: not set up for a sequence");
  }
  if (picture == nullptr) {
    return fail(StatusCode::Failure, "reference store: a picture without its input samples");
  }
  RETURN_IF_FAILED(fillFrameNumGap(sliceHeader, outputList, releaseList));
  if (m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "reference store: no free picture slot");
  }
  m_bFirstFieldMarked = false;
  RefPictureStoreEntry& current = *m_pCurrent;
  current.clear();
  if (sliceHeader.field_pic_flag) {
    // A field pair starts with its top field; the bottom one follows one count later.
    setPictureOrderCount(current, sliceHeader.m_iTopFieldPoc, sliceHeader.m_iTopFieldPoc + 1);
  } else {
    setPictureOrderCount(current, sliceHeader.m_iTopFieldPoc, sliceHeader.m_iBottomFieldPoc);
  }
  current.m_iFrameNum = static_cast<int>(sliceHeader.frame_num);
  current.m_bValid = true;
  current.setReference(sliceHeader.nal_ref_idc != 0);
  current.m_pPicture = picture;
  RETURN_IF_FAILED(current.m_pFrame->loadFrom8Bit(picture));
  sliceHeader.m_pCurrentDpbEntry = current.m_pIdentity.get();
  entry = &current;
  return StatusCode::Ok;
}

StatusCode RefPictureStore::fillFrameNumGap(const SliceHeader& sliceHeader, PictureList& outputList,
                                            PictureList& releaseList) {
  if (sliceHeader.isIdrNalUnit()) {
    return StatusCode::Ok;
  }
  const unsigned frameNum = sliceHeader.frame_num;
  if ((static_cast<unsigned>(m_iLastRefFrameNum) + 1) % m_uiMaxFrameNum == frameNum) {
    return StatusCode::Ok;
  }
  int gap = static_cast<int>(frameNum) - m_iLastRefFrameNum - 1;
  if (static_cast<int>(frameNum) <= m_iLastRefFrameNum) {
    gap += static_cast<int>(m_uiMaxFrameNum);
  }
  if (!m_bGapsAllowed) {
    return fail(StatusCode::Failure, "reference store: frame_num %u after %d leaves a gap the sequence forbids",
                frameNum, m_iLastRefFrameNum);
  }
  for (int i = 1; i <= gap; ++i) {
    if (m_pCurrent == nullptr) {
      return fail(StatusCode::Failure, "reference store: no free picture slot for a frame_num gap");
    }
    RefPictureStoreEntry& placeholder = *m_pCurrent;
    placeholder.clear();
    const int poc = m_usedEntries.empty() ? 0 : m_usedEntries.back()->m_iPoc;
    setPictureOrderCount(placeholder, poc, poc);
    placeholder.m_iFrameNum = static_cast<int>((static_cast<unsigned>(m_iLastRefFrameNum + i)) % m_uiMaxFrameNum);
    placeholder.setReference(true);
    RETURN_IF_FAILED(storeEntry(&placeholder, outputList, releaseList, nullptr, m_usedEntries.empty()));
  }
  m_iLastRefFrameNum = static_cast<int>(static_cast<unsigned>(m_iLastRefFrameNum + gap) % m_uiMaxFrameNum);
  return StatusCode::Ok;
}

StatusCode RefPictureStore::store(RefPictureStoreEntry* entry, const SliceHeader& sliceHeader, PictureList& outputList,
                                  PictureList& releaseList) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "reference store: not initialised");
  }
  RETURN_IF_FAILED(storeEntry(entry, outputList, releaseList, &sliceHeader, sliceHeader.isIdrNalUnit()));
  if (entry->m_bIsReference) {
    m_iLastRefFrameNum = entry->m_iFrameNum;
  }
  return StatusCode::Ok;
}

StatusCode RefPictureStore::flush(PictureList& outputList, PictureList& releaseList) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "reference store: not initialised");
  }
  return outputAll(outputList, releaseList);
}

StatusCode RefPictureStore::uninit() {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "reference store: not initialised");
  }
  releaseAll();
  m_pFullLayout = m_pHalfLayout = nullptr;
  m_uiMaxRefFrames = m_uiMaxFrameNum = 0;
  m_iLastRefFrameNum = -1;
  m_bInitialised = false;
  return StatusCode::Ok;
}

unsigned RefPictureStore::getReferenceCount() const {
  return static_cast<unsigned>(
      std::count_if(m_usedEntries.begin(), m_usedEntries.end(), [](const auto* e) { return e->m_bIsReference; }));
}

StatusCode RefPictureStore::storeEntry(RefPictureStoreEntry* entry, PictureList& outputList, PictureList& releaseList,
                                       const SliceHeader* sliceHeader, bool isIdr) {
  if (entry == nullptr || entry != m_pCurrent) {
    return fail(StatusCode::Failure, "reference store: stores a picture that is not the current one");
  }
  if (isIdr) {
    RETURN_IF_FAILED(outputAll(outputList, releaseList));
    m_usedEntries.push_back(entry);
  } else {
    m_usedEntries.push_back(entry);
    RETURN_IF_FAILED(applyMarking(sliceHeader));
    RETURN_IF_FAILED(outputNext(outputList, releaseList));
  }
  if (m_freeEntries.empty()) {
    m_pCurrent = nullptr;
  } else {
    m_pCurrent = m_freeEntries.front();
    m_freeEntries.pop_front();
  }
  return StatusCode::Ok;
}

StatusCode RefPictureStore::applyMarking(const SliceHeader* sliceHeader) {
  if (sliceHeader != nullptr && sliceHeader->nal_ref_idc == 0) {
    releaseIdleEntries();
    return StatusCode::Ok;
  }
  if (sliceHeader != nullptr && sliceHeader->adaptive_ref_pic_buffering_mode_flag && sliceHeader->field_pic_flag) {
    // A field pair's operations ran before its second field (markFirstField).
    m_bFirstFieldMarked = false;
  } else if (sliceHeader != nullptr && sliceHeader->adaptive_ref_pic_buffering_mode_flag) {
    const int current = static_cast<int>(sliceHeader->frame_num);
    const MemoryManagementOps& ops = sliceHeader->m_cMmcoOps;
    for (unsigned i = 0; i < MemoryManagementOps::kCapacity && ops.get(i).memory_management_control_operation != 0;
         ++i) {
      const MemoryManagementOp& op = ops.get(i);
      if (op.memory_management_control_operation != 1) {
        return fail(StatusCode::Failure, "reference store: memory management operation %u is not supported",
                    op.memory_management_control_operation);
      }
      const int picNum = current - static_cast<int>(op.param1 + 1);
      RefPictureStoreEntry* found = nullptr;
      for (RefPictureStoreEntry* entry : m_usedEntries) {
        const int entryPicNum =
            entry->m_iFrameNum > current ? entry->m_iFrameNum - static_cast<int>(m_uiMaxFrameNum) : entry->m_iFrameNum;
        if (entry->m_bIsReference && entry != m_usedEntries.back() && entryPicNum == picNum) {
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
  } else {
    // The sliding window of clause 8.2.5.3: the oldest references go first.
    unsigned references = getReferenceCount();
    for (RefPictureStoreEntry* entry : m_usedEntries) {
      if (references <= m_uiMaxRefFrames) {
        break;
      }
      if (entry->m_bIsReference) {
        entry->setReference(false);
        --references;
      }
    }
  }
  releaseIdleEntries();
  return StatusCode::Ok;
}

void RefPictureStore::releaseIdleEntries() {
  for (auto it = m_usedEntries.begin(); it != m_usedEntries.end();) {
    RefPictureStoreEntry* entry = *it;
    if (!entry->m_bIsReference && (!entry->m_bValid || entry->m_bOutputDone)) {
      entry->clear();
      m_freeEntries.push_back(entry);
      it = m_usedEntries.erase(it);
    } else {
      ++it;
    }
  }
}

StatusCode RefPictureStore::outputEntry(RefPictureStoreEntry& entry, PictureList& outputList,
                                        PictureList& releaseList) {
  if (entry.m_pPicture == nullptr) {
    return fail(StatusCode::Failure, "reference store: picture of POC %d has no picture buffer to go to", entry.m_iPoc);
  }
  RETURN_IF_FAILED(entry.m_pFrame->storeTo8Bit(entry.m_pPicture));
  outputList.push_back(entry.m_pPicture);
  releaseList.push_back(entry.m_pPicture);
  entry.m_bOutputDone = true;
  entry.m_pPicture = nullptr;
  return StatusCode::Ok;
}

namespace {

/// Outputs `collected` in increasing POC; two pictures of one POC cannot both leave.
template <typename Output>
StatusCode outputInPocOrder(std::vector<RefPictureStoreEntry*>& collected, Output output) {
  std::stable_sort(collected.begin(), collected.end(),
                   [](const RefPictureStoreEntry* a, const RefPictureStoreEntry* b) { return a->m_iPoc < b->m_iPoc; });
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (i > 0 && collected[i]->m_iPoc == collected[i - 1]->m_iPoc) {
      return fail(StatusCode::Failure, "reference store: two pictures of POC %d wait for output", collected[i]->m_iPoc);
    }
    RETURN_IF_FAILED(output(*collected[i]));
  }
  return StatusCode::Ok;
}

}  // namespace

StatusCode RefPictureStore::outputNext(PictureList& outputList, PictureList& releaseList) {
  if (!m_freeEntries.empty()) {
    return StatusCode::Ok;
  }
  bool found = false;
  int limit = INT_MAX;
  for (const RefPictureStoreEntry* entry : m_usedEntries) {
    if (entry->m_bValid && !entry->m_bOutputDone && !entry->m_bIsReference) {
      limit = found ? std::min(limit, entry->m_iPoc) : entry->m_iPoc;
      found = true;
    }
  }
  if (!found) {
    return fail(StatusCode::Failure, "reference store: all %u picture slots hold references", m_uiPoolSize);
  }
  std::vector<RefPictureStoreEntry*> collected;
  for (RefPictureStoreEntry* entry : m_usedEntries) {
    if (entry->m_iPoc <= limit && !entry->m_bOutputDone) {
      if (entry->m_bValid) {
        collected.push_back(entry);
      } else {
        entry->m_bOutputDone = true;
      }
    }
  }
  RETURN_IF_FAILED(outputInPocOrder(
      collected, [&](RefPictureStoreEntry& entry) { return outputEntry(entry, outputList, releaseList); }));
  releaseIdleEntries();
  if (m_freeEntries.empty()) {
    return fail(StatusCode::Failure, "reference store: no picture slot frees up");
  }
  return StatusCode::Ok;
}

StatusCode RefPictureStore::outputAll(PictureList& outputList, PictureList& releaseList) {
  std::vector<RefPictureStoreEntry*> collected;
  for (RefPictureStoreEntry* entry : m_usedEntries) {
    if (entry->m_bValid && !entry->m_bOutputDone) {
      collected.push_back(entry);
    }
  }
  RETURN_IF_FAILED(outputInPocOrder(
      collected, [&](RefPictureStoreEntry& entry) { return outputEntry(entry, outputList, releaseList); }));
  for (RefPictureStoreEntry* entry : m_usedEntries) {
    entry->clear();
    m_freeEntries.push_back(entry);
  }
  m_usedEntries.clear();
  return StatusCode::Ok;
}

RefPictureStoreEntry* RefPictureStore::findEntry(const Frame* frame) const {
  for (RefPictureStoreEntry* entry : m_usedEntries) {
    if (entry->m_pFrame.get() == frame) {
      return entry;
    }
  }
  return nullptr;
}

StatusCode RefPictureStore::buildReferenceLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                SliceHeader& sliceHeader) {
  if (!m_bInitialised || m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "reference store: no current picture");
  }
  list0.clear();
  list1.clear();
  const unsigned sliceType = sliceHeader.slice_type;
  if (sliceType == 0) {
    RETURN_IF_FAILED(initPList(list0));
    RETURN_IF_FAILED(reorderList(list0, 0, sliceHeader));
    clampListSize(list0, 0, sliceHeader);
  } else if (sliceType == 1) {
    RETURN_IF_FAILED(initBLists(list0, list1));
    RETURN_IF_FAILED(reorderList(list0, 0, sliceHeader));
    RETURN_IF_FAILED(reorderList(list1, 1, sliceHeader));
    clampListSize(list0, 0, sliceHeader);
    clampListSize(list1, 1, sliceHeader);
  }
  // The same pictures as identity views, for the common library's direct prediction and deblocking.
  ReferenceFrameArray* lists[2] = {&list0, &list1};
  for (int list = 0; list < 2; ++list) {
    ReferencePictureList& views = sliceHeader.getRefList(PictureStructure::Frame, list);
    views.clear();
    views.m_iCapacity = ReferencePictureList::kMaxLength;
    for (int index = 1; index <= lists[list]->size(); ++index) {
      RefPictureStoreEntry* entry = findEntry(lists[list]->getFrame(index));
      if (entry == nullptr) {
        return fail(StatusCode::Failure, "reference store: a listed frame is not stored");
      }
      views[index] = ReferencePictureEntry::of(&entry->getView());
    }
    views.m_iLength = lists[list]->size();
    sliceHeader.bindFrameList(PictureStructure::Frame, list, lists[list]);
    if (sliceHeader.isMbaffFrame()) {
      // Field macroblocks of an MBAFF frame refer to fields: each frame gives the field of the macroblock's parity,
      // then the other one (clause 8.4.2.1).
      ReferencePictureList& top = sliceHeader.getRefList(PictureStructure::TopField, list);
      ReferencePictureList& bottom = sliceHeader.getRefList(PictureStructure::BottomField, list);
      top.clear();
      bottom.clear();
      top.m_iCapacity = bottom.m_iCapacity = ReferencePictureList::kMaxLength;
      for (int index = 1; index <= views.m_iLength && 2 * index <= ReferencePictureList::kMaxLength; ++index) {
        DpbEntry* owner = views[index].m_pFrame->getOwner();
        DpbPicture& topField = owner->getPicture(PictureStructure::TopField);
        DpbPicture& bottomField = owner->getPicture(PictureStructure::BottomField);
        top[2 * index - 1] = ReferencePictureEntry::of(&topField);
        top[2 * index] = ReferencePictureEntry::of(&bottomField);
        bottom[2 * index - 1] = ReferencePictureEntry::of(&bottomField);
        bottom[2 * index] = ReferencePictureEntry::of(&topField);
        top.m_iLength = bottom.m_iLength = 2 * index;
      }
    }
  }
  if (sliceType <= 1 && list0.size() == 0) {
    return fail(StatusCode::Failure, "reference store: a %s picture without reference pictures",
                sliceType == 0 ? "P" : "B");
  }
  return StatusCode::Ok;
}

StatusCode RefPictureStore::buildFieldReferenceLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                     SliceHeader& sliceHeader, Frame* firstField,
                                                     SubPelInterpolator* interpolator) {
  if (!m_bInitialised || m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "reference store: no current picture");
  }
  list0.clear();
  list1.clear();
  const unsigned sliceType = sliceHeader.slice_type;
  const PictureStructure structure = sliceHeader.getPictureStructure();
  for (int list = 0; list < 2; ++list) {
    sliceHeader.getRefList(structure, list).clear();
    sliceHeader.getRefList(structure, list).m_iCapacity = ReferencePictureList::kMaxLength;
  }
  const int currentFrameNum = m_pCurrent->m_iFrameNum;
  const int maxFrameNum = static_cast<int>(m_uiMaxFrameNum);
  auto frameNumWrap = [&](const RefPictureStoreEntry* entry) {
    return entry->m_iFrameNum > currentFrameNum ? entry->m_iFrameNum - maxFrameNum : entry->m_iFrameNum;
  };
  if (firstField != nullptr && m_pCurrent->m_bIsReference && !sliceHeader.isIdrNalUnit() && !m_bFirstFieldMarked) {
    // The first field of a reference frame was marked by the sliding window (clause 8.2.5.3): with it, no more than
    // num_ref_frames frames are references, so the second field no longer sees the oldest ones.
    for (;;) {
      std::vector<RefPictureStoreEntry*> references;
      for (RefPictureStoreEntry* entry : m_usedEntries) {
        if (entry->m_bIsReference) {
          references.push_back(entry);
        }
      }
      if (references.empty() || references.size() + 1 <= std::max(m_uiMaxRefFrames, 1u)) {
        break;
      }
      RefPictureStoreEntry* oldest = *std::min_element(
          references.begin(), references.end(), [&](const RefPictureStoreEntry* a, const RefPictureStoreEntry* b) {
            return frameNumWrap(a) < frameNumWrap(b);
          });
      oldest->setReference(false);
    }
    releaseIdleEntries();
  }
  if (sliceType > 1) {
    return StatusCode::Ok;
  }
  // The reference frames (the current one when its first field is a reference), each with both fields or only the
  // top one.
  struct Candidate {
    RefPictureStoreEntry* entry;
    Frame* frame;
    bool topOnly;
    int frameNumWrap;
    int poc;
  };
  std::vector<Candidate> candidates;
  for (RefPictureStoreEntry* entry : m_usedEntries) {
    if (!entry->m_bIsReference || !entry->m_bValid) {
      continue;
    }
    Frame& frame = *entry->m_pFrame;
    if (!frame.isHalfSampleValid()) {
      RETURN_IF_FAILED(frame.allocateHalfSampleBuffer());
    }
    RETURN_IF_FAILED(frame.padAndInterpolate(interpolator, PictureStructure::Frame, false));
    candidates.push_back({entry, &frame, false, frameNumWrap(entry), entry->m_iPoc});
  }
  if (firstField != nullptr && m_pCurrent->m_bIsReference) {
    candidates.push_back({m_pCurrent, firstField, true, currentFrameNum,
                          m_pCurrent->m_pIdentity->getPicture(PictureStructure::TopField).getPoc()});
  }
  // One field of a listed frame: its padded picture, its identity view and its picture number (clause 8.2.4.1).
  struct Field {
    Frame* frame;
    DpbPicture* identity;
    int picNum;
  };
  const bool bottomCurrent = structure == PictureStructure::BottomField;
  auto alternate = [&](const std::vector<Candidate>& ordered, std::vector<Field>& fields) {
    // Clause 8.2.4.2.5: fields alternate in parity, starting with the current field's; when one parity runs out the
    // other's remaining fields follow in order.
    std::vector<Field> same;
    std::vector<Field> opposite;
    for (const Candidate& c : ordered) {
      for (PictureStructure parity : kFields) {
        if (c.topOnly && parity != PictureStructure::TopField) {
          continue;
        }
        const bool sameParity = (parity == PictureStructure::BottomField) == bottomCurrent;
        Field field{c.frame->getPictureOfStructure(parity), &c.entry->m_pIdentity->getPicture(parity),
                    2 * c.frameNumWrap + (sameParity ? 1 : 0)};
        (sameParity ? same : opposite).push_back(field);
      }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < same.size() || j < opposite.size()) {
      if (i < same.size()) {
        fields.push_back(same[i++]);
      }
      if (j < opposite.size()) {
        fields.push_back(opposite[j++]);
      }
    }
  };
  std::vector<Field> fields0;
  std::vector<Field> fields1;
  if (sliceType == 0) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.frameNumWrap > b.frameNumWrap; });
    alternate(candidates, fields0);
  } else {
    // Clause 8.2.4.2.4: frames up to the current field's count by descending count, then the later ones ascending.
    const int current = sliceHeader.getPictureOrderCount();
    std::vector<Candidate> before;
    std::vector<Candidate> after;
    for (const Candidate& c : candidates) {
      (c.poc <= current ? before : after).push_back(c);
    }
    std::stable_sort(before.begin(), before.end(),
                     [](const Candidate& a, const Candidate& b) { return a.poc > b.poc; });
    std::stable_sort(after.begin(), after.end(), [](const Candidate& a, const Candidate& b) { return a.poc < b.poc; });
    std::vector<Candidate> order0 = before;
    order0.insert(order0.end(), after.begin(), after.end());
    std::vector<Candidate> order1 = after;
    order1.insert(order1.end(), before.begin(), before.end());
    alternate(order0, fields0);
    alternate(order1, fields1);
    if (fields1.size() > 1) {
      bool equal = fields0.size() == fields1.size();
      for (std::size_t k = 0; equal && k < fields1.size(); ++k) {
        equal = fields0[k].identity == fields1[k].identity;
      }
      if (equal) {
        std::swap(fields1[0], fields1[1]);
      }
    }
  }
  // Clause 8.2.4.3.1 for fields: each command moves the field of its picture number to the next place. fields0 holds
  // every reference field.
  const std::vector<Field> references = fields0;
  const int currPicNum = 2 * currentFrameNum + 1;
  const int maxPicNum = 2 * maxFrameNum;
  for (int list = 0; list < 2; ++list) {
    const RefPicListReordering& reordering = sliceHeader.getReordering(static_cast<unsigned>(list));
    if (!reordering.ref_pic_list_reordering_flag || (list == 1 && sliceType != 1)) {
      continue;
    }
    std::vector<Field>& fields = list == 0 ? fields0 : fields1;
    int predicted = currPicNum;
    for (unsigned j = 0; j < RefPicListReordering::kMaxCommands; ++j) {
      const ReorderingCommand& command = reordering.get(j);
      if (command.reordering_of_pic_nums_idc == 3) {
        break;
      }
      if (command.reordering_of_pic_nums_idc > 1) {
        return fail(StatusCode::Failure, "reference store: reordering of long-term pictures is not supported");
      }
      const int difference = static_cast<int>(command.value) + 1;
      int noWrap = command.reordering_of_pic_nums_idc == 0 ? predicted - difference : predicted + difference;
      noWrap += noWrap < 0 ? maxPicNum : (noWrap >= maxPicNum ? -maxPicNum : 0);
      const int picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
      const auto named =
          std::find_if(references.begin(), references.end(), [&](const Field& f) { return f.picNum == picNum; });
      if (named == references.end()) {
        std::fprintf(stderr, "\nERROR: MISSING PICTURE for RPLR\n\n");
        return fail(StatusCode::Failure, "reference store: reordering names field picNum %d, which is no reference",
                    picNum);
      }
      if (j > fields.size()) {
        return fail(StatusCode::Failure, "reference store: reordering command %u beyond the list of %zu", j,
                    fields.size());
      }
      fields.insert(fields.begin() + j, *named);
      const auto old = std::find_if(fields.begin() + j + 1, fields.end(),
                                    [&](const Field& f) { return f.identity == named->identity; });
      if (old != fields.end()) {
        fields.erase(old);
      }
      predicted = noWrap;
    }
  }
  std::vector<Field>* fields[2] = {&fields0, &fields1};
  ReferenceFrameArray* lists[2] = {&list0, &list1};
  for (int list = 0; list < 2; ++list) {
    unsigned& active = list == 0 ? sliceHeader.num_ref_idx_l0_active : sliceHeader.num_ref_idx_l1_active;
    const std::size_t count = std::min<std::size_t>(
        {active, fields[list]->size(), static_cast<std::size_t>(ReferencePictureList::kMaxLength)});
    ReferencePictureList& views = sliceHeader.getRefList(structure, list);
    for (std::size_t k = 0; k < count; ++k) {
      RETURN_IF_FAILED(lists[list]->push((*fields[list])[k].frame));
      views[static_cast<int>(k) + 1] = ReferencePictureEntry::of((*fields[list])[k].identity);
    }
    views.m_iLength = static_cast<int>(count);
    if (list == 0 || sliceType == 1) {
      clampListSize(*lists[list], list, sliceHeader);
      // A list has no more commands than places.
      RefPicListReordering& reordering = sliceHeader.getReordering(static_cast<unsigned>(list));
      if (reordering.ref_pic_list_reordering_flag && active < RefPicListReordering::kMaxCommands) {
        reordering.set(active, 3, 0);
      }
    }
    sliceHeader.bindFrameList(structure, list, lists[list]);
  }
  if (list0.size() == 0) {
    return fail(StatusCode::Failure, "reference store: a %s field without reference fields",
                sliceType == 0 ? "P" : "B");
  }
  return StatusCode::Ok;
}

StatusCode RefPictureStore::markFirstField(const SliceHeader& firstField) {
  if (!m_bInitialised || m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "reference store: no current picture");
  }
  if (firstField.nal_ref_idc == 0 || !firstField.adaptive_ref_pic_buffering_mode_flag) {
    return StatusCode::Ok;
  }
  const int current = static_cast<int>(firstField.frame_num);
  const int currPicNum = 2 * current + 1;
  const MemoryManagementOps& ops = firstField.m_cMmcoOps;
  for (unsigned i = 0; i < MemoryManagementOps::kCapacity && ops.get(i).memory_management_control_operation != 0; ++i) {
    const MemoryManagementOp& op = ops.get(i);
    if (op.memory_management_control_operation != 1) {
      return fail(StatusCode::Failure, "reference store: memory management operation %u is not supported",
                  op.memory_management_control_operation);
    }
    // The field's frame: picture numbers 2 FrameNumWrap + 1 (same parity) and 2 FrameNumWrap (opposite).
    const int picNum = currPicNum - static_cast<int>(op.param1 + 1);
    const int frameNumWrap = picNum >> 1;
    RefPictureStoreEntry* found = nullptr;
    for (RefPictureStoreEntry* entry : m_usedEntries) {
      const int wrap =
          entry->m_iFrameNum > current ? entry->m_iFrameNum - static_cast<int>(m_uiMaxFrameNum) : entry->m_iFrameNum;
      if (entry != m_pCurrent && entry->m_bValid && wrap == frameNumWrap) {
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
  }
  m_bFirstFieldMarked = true;
  return StatusCode::Ok;
}

StatusCode RefPictureStore::initPList(ReferenceFrameArray& list) {
  const int current = m_pCurrent->m_iFrameNum;
  const int maxFrameNum = static_cast<int>(m_uiMaxFrameNum);
  std::vector<std::pair<int, RefPictureStoreEntry*>> references;
  for (RefPictureStoreEntry* entry : m_usedEntries) {
    if (entry->m_bIsReference) {
      const int wrap = entry->m_iFrameNum > current ? entry->m_iFrameNum - maxFrameNum : entry->m_iFrameNum;
      references.emplace_back(wrap, entry);
    }
  }
  std::stable_sort(references.begin(), references.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  int previous = current;
  for (const auto& [wrap, entry] : references) {
    if (wrap < previous && list.size() < ReferenceFrameArray::kCapacity) {
      RETURN_IF_FAILED(list.push(entry->m_pFrame.get()));
      previous = wrap;
    }
  }
  return StatusCode::Ok;
}

StatusCode RefPictureStore::initBLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1) {
  const int current = m_pCurrent->m_iPoc;
  std::vector<RefPictureStoreEntry*> before;
  std::vector<RefPictureStoreEntry*> after;
  for (RefPictureStoreEntry* entry : m_usedEntries) {
    if (entry->m_bIsReference) {
      (entry->m_iPoc < current ? before : after).push_back(entry);
    }
  }
  std::erase_if(after, [current](const RefPictureStoreEntry* e) { return e->m_iPoc == current; });
  std::stable_sort(before.begin(), before.end(),
                   [](const RefPictureStoreEntry* a, const RefPictureStoreEntry* b) { return a->m_iPoc > b->m_iPoc; });
  std::stable_sort(after.begin(), after.end(),
                   [](const RefPictureStoreEntry* a, const RefPictureStoreEntry* b) { return a->m_iPoc < b->m_iPoc; });
  before.resize(std::min<std::size_t>(before.size(), ReferenceFrameArray::kCapacity));
  after.resize(std::min<std::size_t>(after.size(), ReferenceFrameArray::kCapacity));
  for (const auto* part : {&before, &after}) {
    for (RefPictureStoreEntry* entry : *part) {
      RETURN_IF_FAILED(list0.push(entry->m_pFrame.get()));
    }
  }
  for (const auto* part : {&after, &before}) {
    for (RefPictureStoreEntry* entry : *part) {
      RETURN_IF_FAILED(list1.push(entry->m_pFrame.get()));
    }
  }
  if (list1.size() > 1) {
    bool same = true;
    for (int index = 1; index <= list1.size() && same; ++index) {
      same = list1.getFrame(index) == list0.getFrame(index);
    }
    if (same) {
      std::vector<Frame*> frames;
      for (int index = 1; index <= list1.size(); ++index) {
        frames.push_back(list1.getFrame(index));
      }
      std::swap(frames[0], frames[1]);
      list1.clear();
      for (Frame* frame : frames) {
        RETURN_IF_FAILED(list1.push(frame));
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode RefPictureStore::reorderList(ReferenceFrameArray& list, int listIndex, const SliceHeader& sliceHeader) {
  const RefPicListReordering& reordering = sliceHeader.getReordering(static_cast<unsigned>(listIndex));
  if (!reordering.ref_pic_list_reordering_flag) {
    return StatusCode::Ok;
  }
  std::vector<Frame*> frames;
  for (int index = 1; index <= list.size(); ++index) {
    frames.push_back(list.getFrame(index));
  }
  const int maxFrameNum = static_cast<int>(m_uiMaxFrameNum);
  int predicted = static_cast<int>(sliceHeader.frame_num);
  for (unsigned j = 0; j < RefPicListReordering::kMaxCommands; ++j) {
    const ReorderingCommand& command = reordering.get(j);
    if (command.reordering_of_pic_nums_idc == 3) {
      break;
    }
    if (command.reordering_of_pic_nums_idc > 1) {
      return fail(StatusCode::Failure, "reference store: reordering of long-term pictures is not supported");
    }
    const int difference = static_cast<int>(command.value) + 1;
    int frameNum = predicted;
    if (command.reordering_of_pic_nums_idc == 0) {
      frameNum -= difference;
      if (frameNum < 0) {
        frameNum += maxFrameNum;
      }
    } else {
      frameNum += difference;
      if (frameNum > maxFrameNum - 1) {
        frameNum -= maxFrameNum;
      }
    }
    RefPictureStoreEntry* found = nullptr;
    for (RefPictureStoreEntry* entry : m_usedEntries) {
      if (entry->m_bIsReference && entry->m_iFrameNum == frameNum) {
        found = entry;
        break;
      }
    }
    if (found == nullptr) {
      std::fprintf(stderr, "\nERROR: MISSING PICTURE for RPLR\n\n");
      return fail(StatusCode::Failure, "reference store: reordering names frame_num %d, which is no reference",
                  frameNum);
    }
    if (j > frames.size() || j >= static_cast<unsigned>(ReferenceFrameArray::kCapacity)) {
      return fail(StatusCode::Failure, "reference store: reordering command %u beyond the list of %zu", j,
                  frames.size());
    }
    Frame* frame = found->m_pFrame.get();
    frames.insert(frames.begin() + j, frame);
    const auto old = std::find(frames.begin() + j + 1, frames.end(), frame);
    if (old != frames.end()) {
      frames.erase(old);
    } else if (frames.size() > static_cast<std::size_t>(ReferenceFrameArray::kCapacity)) {
      frames.pop_back();
    }
    predicted = frameNum;
  }
  list.clear();
  for (Frame* frame : frames) {
    RETURN_IF_FAILED(list.push(frame));
  }
  return StatusCode::Ok;
}

void RefPictureStore::clampListSize(ReferenceFrameArray& list, int listIndex, SliceHeader& sliceHeader) {
  unsigned& active = listIndex == 0 ? sliceHeader.num_ref_idx_l0_active : sliceHeader.num_ref_idx_l1_active;
  const unsigned count = std::min<unsigned>(active, static_cast<unsigned>(list.size()));
  if (count < static_cast<unsigned>(list.size())) {
    std::vector<Frame*> frames;
    for (int index = 1; index <= static_cast<int>(count); ++index) {
      frames.push_back(list.getFrame(index));
    }
    list.clear();
    for (Frame* frame : frames) {
      (void)list.push(frame);
    }
  }
  active = count;
  const PictureParameterSet& pps = sliceHeader.getPps();
  const unsigned defaultCount = listIndex == 0 ? pps.num_ref_idx_l0_active : pps.num_ref_idx_l1_active;
  if (count != defaultCount) {
    sliceHeader.num_ref_idx_active_override_flag = true;
  }
}

}  // namespace h264
