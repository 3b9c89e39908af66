/*
 * Builds the two reference lists of a P or B field out of the stored reference frames and, for a
 * second field, the first field of the same frame. Candidates are ordered as frames, split into
 * fields of alternating parity, rearranged by the slice's commands and finally cut and written
 * out. Each entry carries both the padded picture for prediction and the identity view for the
 * slice header, so the two outputs stay in step. The order of the stages matters: reordering needs
 * the uncut list 0, and the cut changes the header's counts and commands.
 */
#include "encoder/control/ref_field_lists.h"

#include <algorithm>
#include <cstdio>

#include "common/macroblock/reference_picture_entry.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/slice_header.h"
#include "encoder/control/ref_frame_lists.h"
#include "encoder/control/ref_picture_store_entry.h"
#include "encoder/control/reordered_pic_num.h"

namespace h264 {

// Only references to the entry list and the current entry are kept, so both must outlive this
// object.
RefFieldLists::RefFieldLists(const std::list<RefPictureStoreEntry*>& usedEntries, RefPictureStoreEntry& current,
                             unsigned maxFrameNum)
    : m_rUsedEntries(usedEntries), m_rCurrent(current), m_uiMaxFrameNum(maxFrameNum) {}

StatusCode RefFieldLists::build(ReferenceFrameArray& list0, ReferenceFrameArray& list1, SliceHeader& sliceHeader,
                                Frame* firstField, SubPelInterpolator* interpolator) const {
  list0.clear();
  list1.clear();
  const PictureStructure structure = sliceHeader.getPictureStructure();
  // Both header lists are emptied before the slice type is looked at, so a slice that uses no
  // references does not keep views of an earlier build.
  for (int list = 0; list < 2; ++list) {
    sliceHeader.getRefList(structure, list).clear();
    sliceHeader.getRefList(structure, list).m_iCapacity = ReferencePictureList::kMaxLength;
  }
  const unsigned sliceType = sliceHeader.slice_type;
  // Type 0 is P and 1 is B; any other type ends here with empty lists and no failure.
  if (sliceType > 1) {
    return StatusCode::Ok;
  }
  std::vector<Candidate> candidates;
  RETURN_IF_FAILED(collectCandidates(firstField, interpolator, candidates));
  Fields fields0;
  Fields fields1;
  if (sliceType == 0) {
    orderPFields(candidates, structure, fields0);
  } else {
    orderBFields(candidates, sliceHeader, fields0, fields1);
  }
  RETURN_IF_FAILED(reorderFields(fields0, fields1, sliceHeader));
  RETURN_IF_FAILED(writeLists(fields0, fields1, list0, list1, sliceHeader));
  // Tested after the cut, so an active count of 0 fails just as a store without references does.
  if (list0.size() == 0) {
    return fail(StatusCode::Failure, "reference store: a %s field without reference fields",
                sliceType == 0 ? "P" : "B");
  }
  return StatusCode::Ok;
}

StatusCode RefFieldLists::collectCandidates(Frame* firstField, SubPelInterpolator* interpolator,
                                            std::vector<Candidate>& candidates) const {
  const int currentFrameNum = m_rCurrent.m_iFrameNum;
  for (RefPictureStoreEntry* entry : m_rUsedEntries) {
    // Storage also holds pictures that are no longer references or not valid; neither may be
    // predicted from.
    if (!entry->m_bIsReference || !entry->m_bValid) {
      continue;
    }
    Frame& frame = *entry->m_pFrame;
    if (!frame.isHalfSampleValid()) {
      RETURN_IF_FAILED(frame.allocateHalfSampleBuffer());
    }
    RETURN_IF_FAILED(frame.padAndInterpolate(interpolator, PictureStructure::Frame, false));
    candidates.push_back({entry, &frame, false, entry->frameNumWrap(currentFrameNum, m_uiMaxFrameNum), entry->m_iPoc});
  }
  // The current frame serves when its first field is a reference.
  if (firstField != nullptr && m_rCurrent.m_bIsReference) {
    // Only the top field of this frame is coded so far, hence topOnly and the top field's own
    // order count. Its frame number is the current one, so it takes part in the P ordering like a
    // stored frame.
    candidates.push_back({&m_rCurrent, firstField, true, currentFrameNum,
                          m_rCurrent.m_pIdentity->getPicture(PictureStructure::TopField).getPoc()});
  }
  return StatusCode::Ok;
}

void RefFieldLists::orderPFields(std::vector<Candidate>& candidates, PictureStructure structure, Fields& fields0) {
  // Descending FrameNumWrap puts the most recently coded frame first. Numbers from before a wrap
  // of frame_num count as negative: with a maximum of 16 and current 2, frame_num 15 becomes -1
  // and sorts after 1.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.frameNumWrap > b.frameNumWrap; });
  alternateParity(candidates, structure, fields0);
}

void RefFieldLists::orderBFields(const std::vector<Candidate>& candidates, const SliceHeader& sliceHeader,
                                 Fields& fields0, Fields& fields1) {
  // Clause 8.2.4.2.4: frames up to the current field's count by descending count, then the later ones ascending.
  const int current = sliceHeader.getPictureOrderCount();
  // With a current count of 8 and candidates 4, 8, 12 and 16, list 0 takes the order 8, 4, 12, 16
  // and list 1 the order 12, 16, 8, 4. An equal count belongs to the earlier group, which lets the
  // first field of the same frame lead list 0.
  std::vector<Candidate> before;
  std::vector<Candidate> after;
  for (const Candidate& c : candidates) {
    (c.poc <= current ? before : after).push_back(c);
  }
  std::stable_sort(before.begin(), before.end(), [](const Candidate& a, const Candidate& b) { return a.poc > b.poc; });
  std::stable_sort(after.begin(), after.end(), [](const Candidate& a, const Candidate& b) { return a.poc < b.poc; });
  std::vector<Candidate> order0 = before;
  order0.insert(order0.end(), after.begin(), after.end());
  std::vector<Candidate> order1 = after;
  order1.insert(order1.end(), before.begin(), before.end());
  const PictureStructure structure = sliceHeader.getPictureStructure();
  alternateParity(order0, structure, fields0);
  alternateParity(order1, structure, fields1);
  // A list 1 equal to list 0 swaps its first two entries.
  if (fields1.size() > 1) {
    // The lists come out equal when all candidates lie on one side of the current count, for
    // example with past references only. The swap then gives index 0 of list 1 a different field
    // from index 0 of list 0.
    bool equal = fields0.size() == fields1.size();
    for (std::size_t k = 0; equal && k < fields1.size(); ++k) {
      equal = fields0[k].identity == fields1[k].identity;
    }
    if (equal) {
      std::swap(fields1[0], fields1[1]);
    }
  }
}

void RefFieldLists::alternateParity(const std::vector<Candidate>& ordered, PictureStructure structure, Fields& fields) {
  // Clause 8.2.4.2.5: fields alternate in parity, starting with the current field's; when one parity runs out the
  // other's remaining fields follow in order.
  const bool bottomCurrent = structure == PictureStructure::BottomField;
  Fields same;
  Fields opposite;
  // For a bottom field and the ordered frames C (top only), A and B, the same-parity queue is A
  // bottom, B bottom and the opposite one C top, A top, B top. The result is A bottom, C top, B
  // bottom, A top, B top.
  for (const Candidate& c : ordered) {
    for (PictureStructure parity : kFields) {
      if (c.topOnly && parity != PictureStructure::TopField) {
        continue;
      }
      const bool sameParity = (parity == PictureStructure::BottomField) == bottomCurrent;
      // The parity bit makes field numbers unique within a frame: FrameNumWrap 5 gives 11 for the
      // field of the current parity and 10 for the other one.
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
}

StatusCode RefFieldLists::reorderFields(Fields& fields0, Fields& fields1, const SliceHeader& sliceHeader) const {
  // Clause 8.2.4.3.1 for fields: each command moves the field of its picture number to the next place. The initial
  // list 0 holds every reference field.
  const Fields references = fields0;
  const unsigned sliceType = sliceHeader.slice_type;
  // Field numbering doubles the frame numbers: frame_num 5 with a maximum of 16 gives a current
  // number of 11 and a modulus of 32.
  const int currPicNum = 2 * m_rCurrent.m_iFrameNum + 1;
  const int maxPicNum = 2 * static_cast<int>(m_uiMaxFrameNum);
  for (int list = 0; list < 2; ++list) {
    const RefPicListReordering& reordering = sliceHeader.getReordering(static_cast<unsigned>(list));
    // Commands for list 1 count in B slices only.
    if (!reordering.ref_pic_list_reordering_flag || (list == 1 && sliceType != 1)) {
      continue;
    }
    Fields& fields = list == 0 ? fields0 : fields1;
    int predicted = currPicNum;
    for (unsigned j = 0; j < RefPicListReordering::kMaxCommands; ++j) {
      const ReorderingCommand& command = reordering.get(j);
      if (command.reordering_of_pic_nums_idc == 3) {
        break;
      }
      if (command.reordering_of_pic_nums_idc > 1) {
        return fail(StatusCode::Failure, "reference store: reordering of long-term pictures is not supported");
      }
      const int noWrap = reorderedPicNumNoWrap(command, predicted, maxPicNum);
      // A value above the current number belongs to a field from before the wrap. With current
      // number 11 and modulus 32, 20 becomes -12, the opposite-parity field of FrameNumWrap -6,
      // which is frame_num 10.
      const int picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
      const auto named =
          std::find_if(references.begin(), references.end(), [&](const Field& f) { return f.picNum == picNum; });
      if (named == references.end()) {
        std::fprintf(stderr, "\nERROR: MISSING PICTURE for RPLR\n\n");
        return fail(StatusCode::Failure, "reference store: reordering names field picNum %d, which is no reference",
                    picNum);
      }
      // Inserting is possible at most directly behind the last field; a larger position would lie
      // outside the vector.
      if (j > fields.size()) {
        return fail(StatusCode::Failure, "reference store: reordering command %u beyond the list of %zu", j,
                    fields.size());
      }
      fields.insert(fields.begin() + j, *named);
      // Only places behind the new one are searched. Naming C first in A, B, C gives C, A, B, C
      // and then C, A, B. Naming C again as the second command finds no later copy, so the list
      // grows to C, C, A, B and a field can stand in it twice.
      const auto old = std::find_if(fields.begin() + j + 1, fields.end(),
                                    [&](const Field& f) { return f.identity == named->identity; });
      if (old != fields.end()) {
        fields.erase(old);
      }
      // The next difference starts from the value before the wrap correction, not from picNum,
      // because the differences run modulo maxPicNum.
      predicted = noWrap;
    }
  }
  return StatusCode::Ok;
}

StatusCode RefFieldLists::writeLists(const Fields& fields0, const Fields& fields1, ReferenceFrameArray& list0,
                                     ReferenceFrameArray& list1, SliceHeader& sliceHeader) {
  const PictureStructure structure = sliceHeader.getPictureStructure();
  const unsigned sliceType = sliceHeader.slice_type;
  const Fields* fields[2] = {&fields0, &fields1};
  ReferenceFrameArray* lists[2] = {&list0, &list1};
  for (int list = 0; list < 2; ++list) {
    // This is a reference into the header, so the test after cutToActiveCount sees the lowered
    // count.
    unsigned& active = list == 0 ? sliceHeader.num_ref_idx_l0_active : sliceHeader.num_ref_idx_l1_active;
    // With 3 active entries and 5 fields, 3 are written. In a P slice list 1 has no fields, so it
    // gets length 0 but is still bound.
    const std::size_t count = std::min<std::size_t>(
        {active, fields[list]->size(), static_cast<std::size_t>(ReferencePictureList::kMaxLength)});
    ReferencePictureList& views = sliceHeader.getRefList(structure, list);
    for (std::size_t k = 0; k < count; ++k) {
      RETURN_IF_FAILED(lists[list]->push((*fields[list])[k].frame));
      // The header's lists are indexed from 1, so vector position 0 lands at index 1.
      views[static_cast<int>(k) + 1] = ReferencePictureEntry::of((*fields[list])[k].identity);
    }
    views.m_iLength = static_cast<int>(count);
    if (list == 0 || sliceType == 1) {
      cutToActiveCount(*lists[list], list, sliceHeader);
      // A list has no more commands than places.
      RefPicListReordering& reordering = sliceHeader.getReordering(static_cast<unsigned>(list));
      if (reordering.ref_pic_list_reordering_flag && active < RefPicListReordering::kMaxCommands) {
        // An end command (3) at position `active` drops the later ones. Command j changes only
        // places from j on, so with 2 active entries the commands 2 and up could not have touched
        // the kept places.
        reordering.set(active, 3, 0);
      }
    }
    sliceHeader.bindFrameList(structure, list, lists[list]);
  }
  return StatusCode::Ok;
}

}  // namespace h264
