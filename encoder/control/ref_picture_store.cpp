/*
 * Moves a fixed set of picture slots between three places: the current slot being coded, the used
 * list in storage order, and the free list. A picture enters through initCurrent, gets its
 * reference lists from the used list, and goes through store, which marks references, frees idle
 * slots and, if none is free, outputs pictures in increasing POC. All three places hold plain
 * pointers; the pool alone owns the slots. The calls run init, setupFromSps, then initCurrent,
 * list building and store for each picture, with flush before a new setup or uninit.
 */
#include "encoder/control/ref_picture_store.h"

#include <algorithm>
#include <vector>

#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/control/ref_field_lists.h"
#include "encoder/control/ref_frame_lists.h"

namespace h264 {

RefPictureStore::RefPictureStore() : m_cMarking(m_cUsedEntries) {}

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
  m_uiMaxFrameNum = 0;
  m_cMarking.setSequence(0, 0);
  m_iLastRefFrameNum = -1;
  m_pCurrent = nullptr;
  m_bInitialised = true;
  return StatusCode::Ok;
}

// The lists and m_pCurrent point into the pool, so they are emptied before the slots are
// destroyed. Pictures still waiting for output are dropped without reaching any list, so a caller
// that wants them flushes first.
void RefPictureStore::releaseAll() {
  m_cUsedEntries.clear();
  m_cFreeEntries.clear();
  m_pCurrent = nullptr;
  m_cPool.clear();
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
  // The bound is inclusive: a DPB of 4 frames gives 5 slots, one current and four free, so a
  // picture can be coded while 4 others are stored.
  for (unsigned i = 0; i <= dpbFrames; ++i) {
    auto entry = std::make_unique<RefPictureStoreEntry>(*m_pFullLayout, *m_pHalfLayout);
    RETURN_IF_FAILED(entry->allocate(sps));
    entry->clear();
    if (i == 0) {
      m_pCurrent = entry.get();
    } else {
      m_cFreeEntries.push_back(entry.get());
    }
    m_cPool.push_back(std::move(entry));
  }
  m_uiPoolSize = dpbFrames;
  m_uiMaxFrameNum = 1u << sps.log2_max_frame_num;
  m_cMarking.setSequence(sps.num_ref_frames, m_uiMaxFrameNum);
  m_bGapsAllowed = sps.gaps_in_frame_num_value_allowed_flag;
  m_iLastRefFrameNum = -1;
  return StatusCode::Ok;
}

StatusCode RefPictureStore::initCurrent(RefPictureStoreEntry*& entry, PicBufferEntry* picture, SliceHeader& sliceHeader,
                                        PictureList& outputList, PictureList& releaseList) {
  entry = nullptr;
  if (!m_bInitialised || m_cPool.empty()) {
    return fail(StatusCode::Failure, "reference store: not set up for a sequence");
  }
  if (picture == nullptr) {
    return fail(StatusCode::Failure, "reference store: a picture without its input samples");
  }
  // Gap filling stores placeholders through m_pCurrent and moves it on, so it must run before the
  // slot is checked and bound to the new picture.
  RETURN_IF_FAILED(fillFrameNumGap(sliceHeader, outputList, releaseList));
  if (m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "reference store: no free picture slot");
  }
  m_cMarking.startPicture();
  RefPictureStoreEntry& current = *m_pCurrent;
  current.clear();
  if (sliceHeader.field_pic_flag) {
    // A field pair starts with its top field; the bottom one follows one count later.
    current.setPictureOrderCounts(sliceHeader.m_iTopFieldPoc, sliceHeader.m_iTopFieldPoc + 1);
  } else {
    current.setPictureOrderCounts(sliceHeader.m_iTopFieldPoc, sliceHeader.m_iBottomFieldPoc);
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
  // The start value -1 wraps to 0 when 1 is added in unsigned arithmetic, so a sequence that
  // begins with frame_num 0 has no gap.
  if ((static_cast<unsigned>(m_iLastRefFrameNum) + 1) % m_uiMaxFrameNum == frameNum) {
    return StatusCode::Ok;
  }
  // Counts the frame_num values skipped since the last reference. With a maximum of 16, last 3 and
  // frame_num 6 give 2 (values 4 and 5); last 14 and frame_num 1 give -14, and adding 16 makes 2
  // (values 15 and 0).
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
    // The placeholder borrows the POC of the last stored picture. The duplicate does not trip the
    // output check, because m_bValid stays false after clear() and only valid pictures are
    // collected.
    const int poc = m_cUsedEntries.empty() ? 0 : m_cUsedEntries.back()->m_iPoc;
    placeholder.setPictureOrderCounts(poc, poc);
    placeholder.m_iFrameNum = static_cast<int>((static_cast<unsigned>(m_iLastRefFrameNum + i)) % m_uiMaxFrameNum);
    placeholder.setReference(true);
    // The first placeholder in an empty store takes the IDR path, which skips marking; the others
    // slide the window. storeEntry moves m_pCurrent on, so each turn fills another slot.
    RETURN_IF_FAILED(storeEntry(&placeholder, outputList, releaseList, nullptr, m_cUsedEntries.empty()));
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
  // A non-reference picture may already have been output and its slot cleared; the flag reads
  // false then too, so only a picture kept as a reference moves the base for gap detection.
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
  m_uiMaxFrameNum = 0;
  m_cMarking.setSequence(0, 0);
  m_iLastRefFrameNum = -1;
  m_bInitialised = false;
  return StatusCode::Ok;
}

StatusCode RefPictureStore::storeEntry(RefPictureStoreEntry* entry, PictureList& outputList, PictureList& releaseList,
                                       const SliceHeader* sliceHeader, bool isIdr) {
  if (entry == nullptr || entry != m_pCurrent) {
    return fail(StatusCode::Failure, "reference store: stores a picture that is not the current one");
  }
  if (isIdr) {
    // Earlier pictures leave before the IDR picture joins the list, because POC starts anew there
    // and would otherwise be sorted among theirs.
    RETURN_IF_FAILED(outputAll(outputList, releaseList));
    m_cUsedEntries.push_back(entry);
  } else {
    // Marking takes the last used entry as the stored picture, so the append comes first. Marking
    // frees nothing itself: releaseIdleEntries turns unmarked entries into free slots, and
    // outputNext acts only if that gave none.
    m_cUsedEntries.push_back(entry);
    RETURN_IF_FAILED(m_cMarking.markStoredPicture(sliceHeader));
    releaseIdleEntries();
    RETURN_IF_FAILED(outputNext(outputList, releaseList));
  }
  if (m_cFreeEntries.empty()) {
    m_pCurrent = nullptr;
  } else {
    m_pCurrent = m_cFreeEntries.front();
    m_cFreeEntries.pop_front();
  }
  return StatusCode::Ok;
}

void RefPictureStore::releaseIdleEntries() {
  for (auto it = m_cUsedEntries.begin(); it != m_cUsedEntries.end();) {
    RefPictureStoreEntry* entry = *it;
    // A slot is idle once it is unmarked and owes no output. A gap placeholder owes none, so
    // losing its mark is enough.
    if (!entry->m_bIsReference && (!entry->m_bValid || entry->m_bOutputDone)) {
      entry->clear();
      m_cFreeEntries.push_back(entry);
      it = m_cUsedEntries.erase(it);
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
  // The same buffer goes on both lists, and the slot then gives up its pointer. The slot itself
  // stays in the used list, since the picture may still be a reference.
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
  // Equal POCs are found only on the way: for 0, 4, 4 the pictures 0 and the first 4 have already
  // left when the second 4 fails.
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

// Does nothing while a slot is free. Otherwise it takes the lowest POC among the waiting
// non-references, since only their output can free a slot, and outputs each waiting picture up to
// that POC to keep the order. With references at POC 2 and 8 and a non-reference at 4, the limit
// is 4: 2 and 4 leave, the slot of 4 comes free, and 8 keeps waiting.
StatusCode RefPictureStore::outputNext(PictureList& outputList, PictureList& releaseList) {
  if (!m_cFreeEntries.empty()) {
    return StatusCode::Ok;
  }
  bool found = false;
  int limit = INT_MAX;
  for (const RefPictureStoreEntry* entry : m_cUsedEntries) {
    if (entry->m_bValid && !entry->m_bOutputDone && !entry->m_bIsReference) {
      limit = found ? std::min(limit, entry->m_iPoc) : entry->m_iPoc;
      found = true;
    }
  }
  if (!found) {
    return fail(StatusCode::Failure, "reference store: all %u picture slots hold references", m_uiPoolSize);
  }
  std::vector<RefPictureStoreEntry*> collected;
  for (RefPictureStoreEntry* entry : m_cUsedEntries) {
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
  if (m_cFreeEntries.empty()) {
    return fail(StatusCode::Failure, "reference store: no picture slot frees up");
  }
  return StatusCode::Ok;
}

// Empties the store: once the waiting pictures are out, references lose their marks and slots as
// well. If an output fails, the slots stay in the used list.
StatusCode RefPictureStore::outputAll(PictureList& outputList, PictureList& releaseList) {
  std::vector<RefPictureStoreEntry*> collected;
  for (RefPictureStoreEntry* entry : m_cUsedEntries) {
    if (entry->m_bValid && !entry->m_bOutputDone) {
      collected.push_back(entry);
    }
  }
  RETURN_IF_FAILED(outputInPocOrder(
      collected, [&](RefPictureStoreEntry& entry) { return outputEntry(entry, outputList, releaseList); }));
  for (RefPictureStoreEntry* entry : m_cUsedEntries) {
    entry->clear();
    m_cFreeEntries.push_back(entry);
  }
  m_cUsedEntries.clear();
  return StatusCode::Ok;
}

// The current slot joins the used list only in store, so a picture cannot find itself among its
// references. The list builder lives for this call only and works on the marks as they stand now.
StatusCode RefPictureStore::buildReferenceLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                SliceHeader& sliceHeader) {
  if (!m_bInitialised || m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "reference store: no current picture");
  }
  return RefFrameLists(m_cUsedEntries, *m_pCurrent, m_uiMaxFrameNum).build(list0, list1, sliceHeader);
}

StatusCode RefPictureStore::buildFieldReferenceLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                     SliceHeader& sliceHeader, Frame* firstField,
                                                     SubPelInterpolator* interpolator) {
  if (!m_bInitialised || m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "reference store: no current picture");
  }
  // A non-null firstField means that the second field is about to be coded. The window must slide
  // before the lists are built, or they would still offer the reference it removes. An unmarked
  // picture that waits for output keeps its slot.
  if (firstField != nullptr && m_cMarking.slideWindowBeforeSecondField(sliceHeader, *m_pCurrent)) {
    releaseIdleEntries();
  }
  return RefFieldLists(m_cUsedEntries, *m_pCurrent, m_uiMaxFrameNum)
      .build(list0, list1, sliceHeader, firstField, interpolator);
}

// Belongs between the two fields of the current frame. Slots left idle by it are not freed here
// but at the next releaseIdleEntries.
StatusCode RefPictureStore::markFirstField(const SliceHeader& firstField) {
  if (!m_bInitialised || m_pCurrent == nullptr) {
    return fail(StatusCode::Failure, "reference store: no current picture");
  }
  return m_cMarking.markFirstField(firstField, *m_pCurrent);
}

}  // namespace h264
