// The reference picture lists of a slice: initial lists (clause 8.2.4.2), their reordering (clause 8.2.4.3) and the
// field lists of MBAFF frames (clause 8.2.4.2.5 via 8.4.2.1).

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

constexpr int kMaxListLength = ReferencePictureList::kMaxLength;

constexpr unsigned kSliceP = 0;
// The order of these two values matters: prepareSliceReferenceLists tests slice_type <= kSliceB to
// cover both P and B slices.
constexpr unsigned kSliceB = 1;

// Entries sit at positions 1 to m_iLength, so the length goes up before the write; a full list
// drops further views silently. The view's generation is stored beside it, so that a later reader
// can tell whether the view has moved on since, as it does in DpbEntry::unmarkReference.
void append(ReferencePictureList& list, DpbPicture& view) {
  if (list.m_iLength < kMaxListLength) {
    list[++list.m_iLength] = {&view, view.getGeneration()};
  }
}

/// Both fields of a frame or a complementary field pair are short-term references.
bool isReferenceFrame(const DpbEntry& entry) {
  return (entry.getMarking() & (DpbEntry::kShortTermTop | DpbEntry::kShortTermBottom)) ==
         (DpbEntry::kShortTermTop | DpbEntry::kShortTermBottom);
}

/// The POC of an entry among the references of a field: that of its fields that are references.
int referenceFieldsPoc(DpbEntry& entry) {
  // With top POC 8 and bottom POC 9 the result is 8 when both fields are marked and 9 when just
  // the bottom one is, so a field that is no longer a reference has no influence on the order.
  const bool top = (entry.getMarking() & DpbEntry::kShortTermTop) != 0;
  const bool bottom = (entry.getMarking() & DpbEntry::kShortTermBottom) != 0;
  const int topPoc = entry.getPicture(PictureStructure::TopField).getPoc();
  const int bottomPoc = entry.getPicture(PictureStructure::BottomField).getPoc();
  return top && bottom ? std::min(topPoc, bottomPoc) : top ? topPoc : bottomPoc;
}

}  // namespace

// Picks the second picture when the entry has one and the slice does not ask for base prediction,
// else the primary picture. initialiseLists and reorderList both go through this choice, so a
// picture that is moved by reordering is found under the same view address.
DpbPicture& DecodedPictureBuffer::sliceView(const SliceHeader& sliceHeader, DpbEntry& entry,
                                            PictureStructure structure) {
  if (!sliceHeader.use_base_prediction_flag && entry.getSecondBuffer() != nullptr) {
    return entry.getSecondPicture(structure);
  }
  return entry.getPicture(structure);
}

// Clears the lists, gathers the usable entries, then sorts and appends them. For an MBAFF frame
// just the frame lists are filled here; the field lists get their capacity but stay empty until
// buildMbaffFieldLists.
void DecodedPictureBuffer::initialiseLists(SliceHeader& sliceHeader) {
  for (PictureStructure structure : kStructures) {
    for (int list = 0; list < 2; ++list) {
      ReferencePictureList& target = sliceHeader.getRefList(structure, list);
      // Capacity 0 marks a list as unused, and reorderList and buildMbaffFieldLists skip it. That
      // is how list 1 of a P slice is left alone.
      target.m_iCapacity = 0;
      target.clear();
    }
  }
  const unsigned sliceType = sliceHeader.slice_type;
  if (sliceType != kSliceP && sliceType != kSliceB) {
    return;
  }
  const PictureStructure structure = sliceHeader.getPictureStructure();
  const bool mbaff = sliceHeader.isMbaffFrame();
  const int lists = sliceType == kSliceB ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    sliceHeader.getRefList(structure, list).m_iCapacity = kMaxListLength;
    if (mbaff) {
      sliceHeader.getRefList(PictureStructure::TopField, list).m_iCapacity = kMaxListLength;
      sliceHeader.getRefList(PictureStructure::BottomField, list).m_iCapacity = kMaxListLength;
    }
  }

  // The reference entries: any field a short-term reference, and for base prediction only decoded pictures.
  const bool baseOnly = sliceHeader.use_base_prediction_flag;
  const int frameNum = static_cast<int>(sliceHeader.frame_num);
  const int maxFrameNum = static_cast<int>(m_uiMaxFrameNum);
  // A stored frame_num above the slice's dates from before the last wrap, so MaxFrameNum is taken
  // off. With MaxFrameNum 16 and frame_num 2, a stored 14 becomes -2 and a stored 1 stays 1, so
  // the frame with 1 sorts as the newer.
  auto frameNumWrap = [frameNum, maxFrameNum](const DpbEntry* entry) {
    return entry->getFrameNum() > frameNum ? entry->getFrameNum() - maxFrameNum : entry->getFrameNum();
  };
  const bool field = isField(structure);
  std::vector<DpbEntry*>& entries = m_apWorkEntries;
  entries.clear();
  for (DpbEntry* entry : m_cReferenceList) {
    // A frame slice needs both fields marked, a field slice at least one. A gap frame has no
    // primary buffer, which keeps it out of the lists for base prediction but not out of the
    // others.
    const bool usable = field ? entry->isReference() : isReferenceFrame(*entry);
    if (usable && (!baseOnly || entry->getPrimaryBuffer() != nullptr)) {
      entries.push_back(entry);
    }
  }

  // Field lists alternate between the fields of the current parity and the other, clause 8.2.4.2.5.
  auto alternateFields = [&sliceHeader, structure](const std::vector<DpbEntry*>& sequence,
                                                   ReferencePictureList& target) {
    const PictureStructure other = oppositeField(structure);
    auto hasField = [](const DpbEntry* entry, PictureStructure parity) {
      return (entry->getMarking() & static_cast<int>(parity)) != 0;
    };
    // Two cursors walk the same sequence, one per parity, and each skips entries whose field of
    // that parity is not marked. For a top field with A and C fully marked and B marked in its top
    // field alone, the result is A top, A bottom, B top, C bottom, C top. When one parity runs
    // out, the rest of the other follows in order.
    std::size_t same = 0;
    std::size_t opposite = 0;
    while (same < sequence.size() || opposite < sequence.size()) {
      while (same < sequence.size() && !hasField(sequence[same], structure)) {
        ++same;
      }
      if (same < sequence.size()) {
        append(target, sliceView(sliceHeader, *sequence[same++], structure));
      }
      while (opposite < sequence.size() && !hasField(sequence[opposite], other)) {
        ++opposite;
      }
      if (opposite < sequence.size()) {
        append(target, sliceView(sliceHeader, *sequence[opposite++], other));
      }
    }
  };

  if (sliceType == kSliceP) {
    // Descending PicNum, clauses 8.2.4.2.1 and 8.2.4.2.2.
    std::stable_sort(entries.begin(), entries.end(), [&frameNumWrap](const DpbEntry* a, const DpbEntry* b) {
      return frameNumWrap(a) > frameNumWrap(b);
    });
    ReferencePictureList& list0 = sliceHeader.getRefList(structure, 0);
    if (field) {
      alternateFields(entries, list0);
    } else {
      for (DpbEntry* entry : entries) {
        append(list0, sliceView(sliceHeader, *entry, PictureStructure::Frame));
      }
    }
    return;
  }

  // B slices: the references before the current picture by descending POC, then those after it by ascending POC for
  // list 0, and the other way round for list 1 (clauses 8.2.4.2.3 and 8.2.4.2.4).
  const int currentPoc = sliceHeader.getPictureOrderCount();
  auto pocOf = [field](DpbEntry* entry) {
    return field ? referenceFieldsPoc(*entry) : entry->getPicture(PictureStructure::Frame).getPoc();
  };
  std::stable_sort(entries.begin(), entries.end(), [&pocOf](DpbEntry* a, DpbEntry* b) { return pocOf(a) < pocOf(b); });
  // The entries are in ascending POC by now, so this count is also the index of the first later
  // entry. An equal POC counts as before, which the other field of the same frame can have. With
  // POCs 0, 4, 8, 12 and current POC 6 it is 2: list 0 becomes 4, 0, 8, 12 and list 1 becomes 8,
  // 12, 4, 0.
  const std::size_t before = static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [&](DpbEntry* entry) { return pocOf(entry) <= currentPoc; }));
  std::array<std::vector<DpbEntry*>, 2>& sequences = m_aapWorkSequences;
  for (auto& sequence : sequences) {
    sequence.clear();
  }
  // The test comes before the decrement, so the unsigned index runs from before - 1 down to 0 and
  // the loop is skipped when nothing precedes the picture.
  for (std::size_t i = before; i-- > 0;) {
    sequences[0].push_back(entries[i]);
  }
  for (std::size_t i = before; i < entries.size(); ++i) {
    sequences[0].push_back(entries[i]);
    sequences[1].push_back(entries[i]);
  }
  for (std::size_t i = before; i-- > 0;) {
    sequences[1].push_back(entries[i]);
  }
  for (int list = 0; list < 2; ++list) {
    ReferencePictureList& target = sliceHeader.getRefList(structure, list);
    if (field) {
      alternateFields(sequences[list], target);
    } else {
      for (DpbEntry* entry : sequences[list]) {
        append(target, sliceView(sliceHeader, *entry, PictureStructure::Frame));
      }
    }
  }
  ReferencePictureList& list0 = sliceHeader.getRefList(structure, 0);
  ReferencePictureList& list1 = sliceHeader.getRefList(structure, 1);
  // When all references lie on one side of the current picture both lists come out equal, and list
  // 1 then swaps its first two entries. With POCs 0 and 4 before POC 8, both start as 4, 0 and
  // list 1 becomes 0, 4. A single entry has nothing to swap with.
  if (list1.m_iLength > 1 && list1.m_iLength == list0.m_iLength) {
    bool same = true;
    for (int i = 1; i <= list1.m_iLength && same; ++i) {
      same = list1[i] == list0[i];
    }
    if (same) {
      std::swap(list1[1], list1[2]);
    }
  }
}

// Applies the commands in place to the list that initialiseLists made. Each command names a
// picture by its distance from the previous one and puts it at the next position from the front.
// On failure the moves of earlier commands remain in the list.
StatusCode DecodedPictureBuffer::reorderList(SliceHeader& sliceHeader, int list) {
  const PictureStructure structure = sliceHeader.getPictureStructure();
  ReferencePictureList& target = sliceHeader.getRefList(structure, list);
  const RefPicListReordering& reordering = sliceHeader.getReordering(static_cast<unsigned>(list));
  if (target.m_iCapacity == 0 || !reordering.ref_pic_list_reordering_flag) {
    return StatusCode::Ok;
  }
  const bool field = isField(structure);
  // In field decoding a field of the current parity has the odd number 2 * frame_num + 1 and one
  // of the other parity the even 2 * frame_num, so frame_num 5 gives 11.
  const int64_t currPicNum = field ? 2 * int64_t{sliceHeader.frame_num} + 1 : int64_t{sliceHeader.frame_num};
  const int64_t maxPicNum = field ? 2 * int64_t{m_uiMaxFrameNum} : int64_t{m_uiMaxFrameNum};
  int64_t picNumPred = currPicNum;
  int index = 0;
  for (unsigned command = 0; command < RefPicListReordering::kMaxCommands; ++command) {
    const ReorderingCommand& step = reordering.get(command);
    if (step.reordering_of_pic_nums_idc == 3) {
      break;
    }
    if (step.reordering_of_pic_nums_idc == 2) {
      return fail(StatusCode::NotAvailable,
                  "RPLR: long_term_pic_num %u names a long-term reference picture, which are not supported",
                  step.value);
    }
    if (step.reordering_of_pic_nums_idc > 3) {
      return fail(StatusCode::InvalidValue, "RPLR: reordering_of_pic_nums_idc is %u; at most 3",
                  step.reordering_of_pic_nums_idc);
    }
    // Widened before the addition, as the largest 32-bit value plus 1 would wrap to 0 and pass the
    // range check. The check also ensures that one correction by maxPicNum is enough below.
    const int64_t difference = int64_t{step.value} + 1;
    if (difference > maxPicNum) {
      return fail(StatusCode::InvalidValue, "RPLR: abs_diff_pic_num_minus1 is %u; at most %lld", step.value,
                  static_cast<long long>(maxPicNum - 1));
    }
    int64_t picNumNoWrap = 0;
    // The prediction stays within 0 to maxPicNum - 1. With maxPicNum 16, going back 5 from 2 gives
    // 13, and going forward 5 from 14 gives 3.
    if (step.reordering_of_pic_nums_idc == 0) {
      picNumNoWrap = picNumPred - difference + (picNumPred < difference ? maxPicNum : 0);
    } else {
      picNumNoWrap = picNumPred + difference - (picNumPred + difference >= maxPicNum ? maxPicNum : 0);
    }
    picNumPred = picNumNoWrap;

    // Entries hold the plain frame_num, so the unwrapped number is compared directly, without the
    // step to a negative PicNum. For fields, 13 means frame_num 6 in the current parity and 12
    // means frame_num 6 in the other.
    const int64_t frameNum = field ? picNumNoWrap >> 1 : picNumNoWrap;
    const PictureStructure wanted = !field                    ? PictureStructure::Frame
                                    : (picNumNoWrap & 1) != 0 ? structure
                                                              : oppositeField(structure);
    DpbEntry* found = nullptr;
    for (DpbEntry* entry : m_cReferenceList) {
      if (entry->getFrameNum() == frameNum) {
        found = entry;
        break;
      }
    }
    const int wantedBits = static_cast<int>(wanted);
    // The structure's value doubles as the marking mask: a frame needs both short-term bits, a
    // field its own.
    if (found == nullptr || (found->getMarking() & wantedBits) != wantedBits) {
      std::printf("RPLR : Short Term Picture Not Available\n");
      return failReported(StatusCode::NotAvailable);
    }
    DpbPicture& view = sliceView(sliceHeader, *found, wanted);
    const ReferencePictureEntry element = {&view, view.getGeneration()};

    // Clause 8.2.4.3.1: the picture goes to position `index`; a copy of it further on leaves the list.
    int at = 0;
    // The search starts at the insertion position, so pictures placed by earlier commands are not
    // moved again.
    for (int k = index + 1; k <= target.m_iLength; ++k) {
      if (target[k].m_pFrame == &view) {
        at = k;
        break;
      }
    }
    // A picture that is not further on is inserted, and the list grows by one; in a full list the
    // last entry falls off instead. Asking for C first in A, B, C, D gives C, A, B, D, and asking
    // for E gives E, A, B, C, D.
    if (at == 0) {
      if (target.m_iLength < kMaxListLength) {
        ++target.m_iLength;
      }
      at = target.m_iLength;
    }
    for (int k = at; k > index + 1; --k) {
      target[k] = target[k - 1];
    }
    target[index + 1] = element;
    ++index;
  }
  return StatusCode::Ok;
}

// Each frame yields two entries per field list, its own parity first: frames F and G give F top, F
// bottom, G top, G bottom for the top list, and the parities change places for the bottom list.
void DecodedPictureBuffer::buildMbaffFieldLists(SliceHeader& sliceHeader) {
  for (int list = 0; list < 2; ++list) {
    const ReferencePictureList& frames = sliceHeader.getRefList(PictureStructure::Frame, list);
    if (frames.m_iCapacity == 0) {
      continue;
    }
    ReferencePictureList& top = sliceHeader.getRefList(PictureStructure::TopField, list);
    ReferencePictureList& bottom = sliceHeader.getRefList(PictureStructure::BottomField, list);
    top.clear();
    bottom.clear();
    for (int i = 1; i <= frames.m_iLength; ++i) {
      DpbPicture* view = frames[i].m_pFrame;
      DpbEntry* entry = view != nullptr ? view->getOwner() : nullptr;
      if (entry == nullptr) {
        continue;
      }
      // The fields must come from the same set as the frame view, else frame and field macroblocks
      // of one slice would predict from different versions of a picture.
      const bool primary = view == &entry->getPicture(PictureStructure::Frame);
      DpbPicture& t =
          primary ? entry->getPicture(PictureStructure::TopField) : entry->getSecondPicture(PictureStructure::TopField);
      DpbPicture& b = primary ? entry->getPicture(PictureStructure::BottomField)
                              : entry->getSecondPicture(PictureStructure::BottomField);
      append(top, t);
      append(top, b);
      append(bottom, b);
      append(bottom, t);
    }
  }
}

StatusCode DecodedPictureBuffer::prepareSliceReferenceLists(SliceHeader& sliceHeader, bool noReordering) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "reference lists from a decoded picture buffer that is not set up");
  }
  // The order is fixed: reordering edits the initial lists, and the field lists are derived from
  // the frame lists in their final order. A failed reordering returns before the field lists are
  // built.
  initialiseLists(sliceHeader);
  if (!noReordering) {
    RETURN_IF_FAILED(reorderList(sliceHeader, 0));
    RETURN_IF_FAILED(reorderList(sliceHeader, 1));
  }
  if (sliceHeader.isMbaffFrame() && sliceHeader.slice_type <= kSliceB) {
    buildMbaffFieldLists(sliceHeader);
  }
  return StatusCode::Ok;
}

}  // namespace h264
