// The lists of P and B slices: the initial lists (H.264 8.2.4.2), with field lists made from frame lists, their
// reordering (8.2.4.3), the lists a quality level takes over from the level below, and finding a picture by POC.

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/syntax/slice_header.h"
#include "decoder/layer/layer_picture_buffer.h"

namespace h264 {

namespace {

StatusCode missingPicture() {
  std::fprintf(stderr, "\nERROR: MISSING PICTURE !!!!\n\n");
  return failReported(StatusCode::Failure);
}

/// A working copy of a reference list that may grow to 64 entries while it is reordered.
struct WorkList {
  std::array<Frame*, ReferenceFrameArray::kCapacity> entries{};
  int count = 0;

  // List positions count from 1 and the working entries from 0, hence the i + 1.
  void load(const ReferenceFrameArray& list) {
    count = list.size();
    for (int i = 0; i < count; i++) {
      entries[static_cast<size_t>(i)] = list.getFrame(i + 1);
    }
  }
  // Keeps at most `active` entries. A shorter list stays short and is not padded.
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
  // `same` and `other` walk the same frames separately, one for each parity. For a bottom field
  // with frames [current, A] and the skip on, the result is A bottom, current top, A top.
  const PictureStructure opposite = oppositeField(parity);
  list.clear();
  int same = 0;
  int other = 0;
  bool takeSame = true;
  while (same < count || other < count) {
    if (takeSame) {
      // The current frame's field of this parity is the one being decoded, so it can't be a
      // reference. Skipping may use up the frames, which is why the count is tested again before
      // the push.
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
    // Each frame can give two fields, so the frames may hold more fields than the list has room
    // for; the rest are left out without an error.
    if (list.size() >= ReferenceFrameArray::kCapacity) {
      break;
    }
    // When one kind is exhausted the other continues.
    const bool sameLeft = same < count;
    const bool otherLeft = other < count;
    // Alternates while both kinds are left, stays with the same parity once the other has run out,
    // and otherwise turns to the other.
    takeSame = sameLeft && (!otherLeft || !takeSame);
  }
  return StatusCode::Ok;
}

}  // namespace

// Orders references from the nearest preceding frame_num backwards. With a maximum of 16 and
// current 2, stored frames 14, 15, 0 and 1 have wrapped values -2, -1, 0 and 1 and are listed as
// 1, 0, 15, 14.
StatusCode LayerPictureBuffer::buildInitialPList(LayerPictureBufferUnit& unit, ReferenceFrameArray& list) {
  const int current = unit.m_iFrameNum;
  std::array<Frame*, 64> frames{};
  int count = 0;
  // startPicture took this unit off the used list when it paired the fields, so the loop below
  // can't find it. It goes first, as the nearest reference, to let the second field predict from
  // the first.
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
    // The strict limit ends the loop and keeps the other unit with the same number from being
    // listed too.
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

// Orders references by POC distance on each side of the current picture. With current 4 and
// references 0, 2, 6 and 8, list 0 is 2, 0, 6, 8 and list 1 is 6, 8, 2, 0.
StatusCode LayerPictureBuffer::buildInitialBLists(LayerPictureBufferUnit& unit, ReferenceFrameArray& list0,
                                                  ReferenceFrameArray& list1) {
  const int current = unit.getPoc();
  std::array<LayerPictureBufferUnit*, 64> candidates{};
  int count = 0;
  for (LayerPictureBufferUnit* candidate : m_cUsedList) {
    // Stricter than the P list: a unit of the other kind is left out even when it has no
    // counterpart.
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
  // The candidates are sorted by rising POC, so walking backwards gives the past pictures nearest
  // first.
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
  // When all references lie on one side, both lists come out the same, and swapping the first two
  // entries of list 1 gives index 0 a different picture in each list. References 2 and 0 for
  // current 4 leave list 0 as 2, 0 and make list 1 0, 2. A single entry has nothing to swap with.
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

// Applies the slice's reordering commands to the initial list, then cuts it to the active size.
// The cut is needed even without commands, since the initial lists hold every usable reference.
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
    // For fields each frame_num n covers two picture numbers: 2n + 1 for the field of the current
    // parity and 2n for the opposite one. The range therefore doubles.
    const int maxPicNum = static_cast<int>(field ? 2 * m_uiMaxFrameNum : m_uiMaxFrameNum);
    const int currPicNum = field ? 2 * unit.m_iFrameNum + 1 : unit.m_iFrameNum;
    // Each command counts from the picture number of the one before it; only the first counts from
    // the current picture.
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
      // The command carries the difference minus one, so a picture can't be named by a distance of
      // zero.
      const int difference = static_cast<int>(command.value) + 1;
      int picNumNoWrap;
      if (command.reordering_of_pic_nums_idc == 0) {
        picNumNoWrap = picNumPred - difference;
        // Wraps the number into 0 to maxPicNum - 1. With a maximum of 16, prediction 2 and
        // difference 4, -2 becomes 14.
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
      // The number has the same range as a stored frame_num, so it is compared with m_iFrameNum
      // directly and needs no frameNumWrap. For fields, 13 means frame 6, and its odd low bit
      // selects the current parity.
      const int frameNum = field ? picNumNoWrap >> 1 : picNumNoWrap;
      LayerPictureBufferUnit* match = nullptr;
      if (m_bSecondField && unit.m_bReference && unit.m_iFrameNum == frameNum) {
        // The first field of the current frame is the decoded one, as in the initial list, also when the frame
        // is a key picture whose first field stored a base representation.
        match = &unit;
      } else {
        // Takes the first reference with this frame_num, then lets one of the kind that the slice
        // predicts from replace it. The other kind is used only when the wanted one is not stored.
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
      // Looks only from `index` on, so pictures placed by earlier commands stay put, and naming a
      // picture twice gives it two entries.
      int previous = -1;
      for (int i = index; i < work.count; i++) {
        if (work.entries[static_cast<size_t>(i)] == picture) {
          previous = i;
          break;
        }
      }
      // A picture found further on is moved: only the entries before its old place shift, so C in
      // A B C D gives C A B D. A new one is inserted and the list grows by one, X A B C D, or
      // loses its last entry when it is full.
      int end = previous;
      if (previous < 0) {
        end = std::min(work.count, ReferenceFrameArray::kCapacity - 1);
        work.count = end + 1;
      }
      // Runs from the back so that no entry is overwritten before it has been copied.
      for (int i = end; i > index; i--) {
        work.entries[static_cast<size_t>(i)] = work.entries[static_cast<size_t>(i - 1)];
      }
      work.entries[static_cast<size_t>(index)] = picture;
      index++;
    }
  }
  // Drops what insertion pushed past the active size: with 4 active, X A B C D is stored as X A B
  // C.
  return work.store(list, static_cast<int>(active));
}

// Works on the current unit only, and its slice header must be set, as the slice type and the
// reordering commands come from it. Each initial list has to be complete before it is reordered.
StatusCode LayerPictureBuffer::buildReferenceLists(LayerPictureBufferUnit& unit) {
  if (&unit != m_pcCurrUnit || unit.getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "layer buffer: reference lists for a picture that is not the current one");
  }
  SliceHeader& sliceHeader = *unit.getSliceHeader();
  ReferenceFrameArray& list0 = unit.m_cControlData.getRefFrameList(0);
  ReferenceFrameArray& list1 = unit.m_cControlData.getRefFrameList(1);
  // Cleared for every slice type, so a slice that is neither P nor B doesn't keep the lists of the
  // slice before it.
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

// Rebuilds the lists from another picture's, taken from `baseUnit` if given and otherwise from the
// slice header. Entries are matched by POC and replaced by this buffer's own stored frames. With
// neither source both lists end up empty, which is no error.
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
        // An empty entry is passed over, whereas a picture with no counterpart of the same POC
        // here fails the call.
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

// Searches stored pictures only, so the current unit is not found until it is on the used list.
// The frame's own count is tried on all units before any field's: a pair with counts 8 and 9 whose
// frame counts as 8 is found for 9 only in the second pass. The result is the whole unit, even
// when a field matched.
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

}  // namespace h264
