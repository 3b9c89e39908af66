/*
 * Builds the reference lists of a P or B frame from the stored references: a default order, then
 * the slice's reordering commands, then the cut to the active count. The finished frame arrays are
 * translated into identity views in the slice header, with derived field lists for MBAFF frames,
 * and bound to it. The views must come last because they copy the final order and length. The cut
 * is a free function that the field lists use as well.
 */
#include "encoder/control/ref_frame_lists.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/macroblock/reference_picture_entry.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/control/ref_picture_store_entry.h"
#include "encoder/control/reordered_pic_num.h"

namespace h264 {

// The entry list and the current entry are held by reference and must outlive this object.
RefFrameLists::RefFrameLists(const std::list<RefPictureStoreEntry*>& usedEntries, const RefPictureStoreEntry& current,
                             unsigned maxFrameNum)
    : m_rUsedEntries(usedEntries), m_rCurrent(current), m_uiMaxFrameNum(maxFrameNum) {}

StatusCode RefFrameLists::build(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                SliceHeader& sliceHeader) const {
  list0.clear();
  list1.clear();
  const unsigned sliceType = sliceHeader.slice_type;
  if (sliceType == 0) {
    RETURN_IF_FAILED(initPList(list0));
    // Reordering comes before the cut, so a command can pull forward a frame that the active count
    // would otherwise drop.
    RETURN_IF_FAILED(reorderList(list0, 0, sliceHeader));
    cutToActiveCount(list0, 0, sliceHeader);
  } else if (sliceType == 1) {
    RETURN_IF_FAILED(initBLists(list0, list1));
    RETURN_IF_FAILED(reorderList(list0, 0, sliceHeader));
    RETURN_IF_FAILED(reorderList(list1, 1, sliceHeader));
    cutToActiveCount(list0, 0, sliceHeader);
    cutToActiveCount(list1, 1, sliceHeader);
  }
  ReferenceFrameArray* const lists[2] = {&list0, &list1};
  // This runs for slices without references too, which empties the header's views and binds the
  // empty arrays.
  RETURN_IF_FAILED(writeIdentityViews(lists, sliceHeader));
  // Both an empty store and an active count of 0 end here. The header has already been changed by
  // then.
  if (sliceType <= 1 && list0.size() == 0) {
    return fail(StatusCode::Failure, "reference store: a %s picture without reference pictures",
                sliceType == 0 ? "P" : "B");
  }
  return StatusCode::Ok;
}

StatusCode RefFrameLists::writeIdentityViews(ReferenceFrameArray* const lists[2], SliceHeader& sliceHeader) const {
  // The same pictures as identity views, for the common library's direct prediction and deblocking.
  for (int list = 0; list < 2; ++list) {
    ReferencePictureList& views = sliceHeader.getRefList(PictureStructure::Frame, list);
    views.clear();
    views.m_iCapacity = ReferencePictureList::kMaxLength;
    for (int index = 1; index <= lists[list]->size(); ++index) {
      // The arrays hold bare frames, while the views belong to store entries, so each frame is
      // traced back by its address. A frame outside the used entries makes the build fail.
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
      // Each frame fills two places, so only half as many frames as the list capacity fit. Frames
      // A and B give A top, A bottom, B top, B bottom in the top list and A bottom, A top, B
      // bottom, B top in the bottom list; frame index i fills 2i-1 and 2i.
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
  return StatusCode::Ok;
}

RefPictureStoreEntry* RefFrameLists::findEntry(const Frame* frame) const {
  for (RefPictureStoreEntry* entry : m_rUsedEntries) {
    if (entry->m_pFrame.get() == frame) {
      return entry;
    }
  }
  return nullptr;
}

StatusCode RefFrameLists::initPList(ReferenceFrameArray& list) const {
  const int current = m_rCurrent.m_iFrameNum;
  std::vector<std::pair<int, RefPictureStoreEntry*>> references;
  for (RefPictureStoreEntry* entry : m_rUsedEntries) {
    if (entry->m_bIsReference) {
      // Sorting uses FrameNumWrap, not the stored number: with a maximum of 16 and current 2,
      // frame_num 15 counts as -1 and follows frame_num 1.
      references.emplace_back(entry->frameNumWrap(current, m_uiMaxFrameNum), entry);
    }
  }
  // The stable sort leaves entries of equal number in storage order, so the one stored first is
  // met first below.
  std::stable_sort(references.begin(), references.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Starting from the current number keeps out a reference that shares it, and the strict
  // comparison admits each number once. With current 5, the sorted numbers 5, 4, 4, 3 yield the
  // first-stored 4 and then 3.
  int previous = current;
  for (const auto& [wrap, entry] : references) {
    if (wrap < previous && list.size() < ReferenceFrameArray::kCapacity) {
      RETURN_IF_FAILED(list.push(entry->m_pFrame.get()));
      previous = wrap;
    }
  }
  return StatusCode::Ok;
}

// References split around the current order count, nearest first on each side. For current 8 and
// stored counts 0, 4, 12 and 16, list 0 becomes 4, 0, 12, 16 and list 1 becomes 12, 16, 4, 0.
StatusCode RefFrameLists::initBLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1) const {
  const int current = m_rCurrent.m_iPoc;
  std::vector<RefPictureStoreEntry*> before;
  std::vector<RefPictureStoreEntry*> after;
  for (RefPictureStoreEntry* entry : m_rUsedEntries) {
    if (entry->m_bIsReference) {
      (entry->m_iPoc < current ? before : after).push_back(entry);
    }
  }
  // The split sends equal counts to the later group; they are neither before nor after the current
  // picture and are removed here.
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
    // Both lists are made of the same two groups, so they have equal length and one index serves
    // both. They match when one group is empty, and the swap then gives list 1 a first entry of
    // its own.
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

// Applies the slice's commands to a copy of the list. The array is rewritten only after the last
// command has succeeded, so a failing command leaves the initial order in place.
StatusCode RefFrameLists::reorderList(ReferenceFrameArray& list, int listIndex, const SliceHeader& sliceHeader) const {
  const RefPicListReordering& reordering = sliceHeader.getReordering(static_cast<unsigned>(listIndex));
  if (!reordering.ref_pic_list_reordering_flag) {
    return StatusCode::Ok;
  }
  std::vector<Frame*> frames;
  for (int index = 1; index <= list.size(); ++index) {
    frames.push_back(list.getFrame(index));
  }
  const int maxFrameNum = static_cast<int>(m_uiMaxFrameNum);
  // The first command counts from the slice's own frame_num, each later one from the number named
  // before it. Subtracting 2 from frame_num 5 names 3, and subtracting 1 next names 2.
  int predicted = static_cast<int>(sliceHeader.frame_num);
  for (unsigned j = 0; j < RefPicListReordering::kMaxCommands; ++j) {
    const ReorderingCommand& command = reordering.get(j);
    if (command.reordering_of_pic_nums_idc == 3) {
      break;
    }
    if (command.reordering_of_pic_nums_idc > 1) {
      return fail(StatusCode::Failure, "reference store: reordering of long-term pictures is not supported");
    }
    const int frameNum = reorderedPicNumNoWrap(command, predicted, maxFrameNum);
    RefPictureStoreEntry* found = nullptr;
    for (RefPictureStoreEntry* entry : m_rUsedEntries) {
      // The number is compared with the stored frame_num directly, without FrameNumWrap, because
      // it is already brought back into the frame_num range: 2 below frame_num 1 is 15 with a
      // maximum of 16. All stored references are searched, so a frame missing from the initial
      // list can be named.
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
    // The first test keeps the insertion within the vector, the second within what the array can
    // hold.
    if (j > frames.size() || j >= static_cast<unsigned>(ReferenceFrameArray::kCapacity)) {
      return fail(StatusCode::Failure, "reference store: reordering command %u beyond the list of %zu", j,
                  frames.size());
    }
    Frame* frame = found->m_pFrame.get();
    frames.insert(frames.begin() + j, frame);
    // The search starts behind the new place, so an earlier command's entry is never removed.
    // Naming C first in A, B, C gives C, A, B, C and then C, A, B.
    const auto old = std::find(frames.begin() + j + 1, frames.end(), frame);
    if (old != frames.end()) {
      frames.erase(old);
    } else if (frames.size() > static_cast<std::size_t>(ReferenceFrameArray::kCapacity)) {
      // A frame new to the list has no old copy to remove, so a full list loses its last entry
      // instead.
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

// With 4 active entries and 2 listed frames the count drops to 2, and the override flag is set if
// the parameter set says 4. With 1 active entry the list itself shrinks to its first frame.
void cutToActiveCount(ReferenceFrameArray& list, int listIndex, SliceHeader& sliceHeader) {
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
    // The flag is only ever set here, never cleared, so a list that matches its default keeps an
    // override needed by the other list.
    sliceHeader.num_ref_idx_active_override_flag = true;
  }
}

}  // namespace h264
