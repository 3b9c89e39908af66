/*
 * Turns the temporal structure of a group into the commands a slice header carries: list
 * reordering and reference marking. setReferenceManagement is the entry point. It sends temporal
 * level 0 to the key-picture methods and other levels through setListCommands, which gathers
 * candidate numbers and hands them to deriveRplrCommands. The shared state is the deque of key
 * frame_nums, newest first, so key pictures must arrive in coding order, and a top field before
 * its bottom field. setBaseRepMarking stands apart: it relies on the frame_num its caller passes
 * and leaves the deque alone.
 */
#include "encoder/layer/reference_marking.h"

#include <algorithm>

#include "common/syntax/ref_pic_list_reordering.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

bool isFieldStructure(PictureStructure structure) {
  return structure != PictureStructure::Frame;
}

unsigned maxFrameNum(const SliceHeader& header) {
  // The SPS field holds the exponent itself: a value of 4 gives 16.
  return 1u << header.getSps().log2_max_frame_num;
}

/// Frames coded between two frame_nums, modulo MaxFrameNum.
unsigned frameNumDistance(unsigned maxFrameNum, unsigned later, unsigned earlier) {
  // With MaxFrameNum 16, frame_num 2 coded after frame_num 14 gives (16 + 2 - 14) % 16 = 4.
  return (maxFrameNum + later - earlier) % maxFrameNum;
}

// Operation 1 marks a short-term picture as unused. `difference` is the coded value, already one
// less than the distance in picture numbers, and `count` advances only when the entry was stored.
StatusCode addOperation(MemoryManagementOps& ops, unsigned& count, unsigned difference) {
  RETURN_IF_FAILED(ops.set(count, 1, difference));
  ++count;
  return StatusCode::Ok;
}

}  // namespace

// Only strictly coarser levels qualify, so pictures of the same level never reference each other.
// In a group of 8 with levels 0 3 2 3 1 3 2 3 0, position 6 finds positions 4, 0, 8 for list 0 and
// 8, 4, 0 for list 1.
void ReferenceMarking::collectCandidates(const SliceHeader& header, unsigned list, unsigned position,
                                         std::span<const PositionView> positions,
                                         std::vector<unsigned>& frameNums) const {
  frameNums.clear();
  const auto take = [&](unsigned q) {
    const PositionView& view = positions[q];
    if (view.temporalLevel < header.temporal_level && !view.fenced) {
      frameNums.push_back(view.frameNum);
    }
  };
  const auto backward = [&] {
    // Testing before decrementing lets the unsigned index visit position 0 and then stop.
    for (unsigned q = position; q-- > 0;) {
      take(q);
    }
  };
  const auto forward = [&] {
    for (unsigned q = position + 1; q < positions.size(); ++q) {
      take(q);
    }
  };
  if (list == 0) {
    backward();
    forward();
  } else {
    forward();
    backward();
  }
}

StatusCode ReferenceMarking::collectFramePicNums(const SliceHeader& header, unsigned list, unsigned position,
                                                 std::span<const PositionView> positions,
                                                 std::vector<unsigned>& numbers) const {
  const unsigned count = header.getNumRefIdxActive(list);
  if (count == 0) {
    return fail(StatusCode::Failure, "list %u of the picture at position %u has no active references", list, position);
  }
  collectCandidates(header, list, position, positions, numbers);
  // Too few candidates is an error, not a shorter list: the header already announces `count`
  // active entries.
  if (numbers.size() < count) {
    return fail(StatusCode::Failure, "list %u of the picture at position %u: %zu candidates for %u references", list,
                position, numbers.size(), count);
  }
  numbers.resize(count);
  return StatusCode::Ok;
}

// Each frame expands into two field numbers. Frames 5 and 3 give 11, 10, 7, 6, and an active count
// of 3 cuts that to 11, 10, 7, so the last frame may contribute one field only.
StatusCode ReferenceMarking::collectFieldPicNums(const SliceHeader& header, unsigned list, unsigned position,
                                                 std::span<const PositionView> positions,
                                                 std::vector<unsigned>& numbers) const {
  const unsigned count = header.getNumRefIdxActive(list);
  if (count == 0) {
    return fail(StatusCode::Failure, "list %u of the field at position %u has no active references", list, position);
  }
  std::vector<unsigned> frameNums;
  collectCandidates(header, list, position, positions, frameNums);
  numbers.clear();
  for (unsigned frameNum : frameNums) {
    for (unsigned number : {2 * frameNum + 1, 2 * frameNum}) {
      if (numbers.size() < count) {
        numbers.push_back(number);
      }
    }
  }
  if (numbers.size() < count) {
    return fail(StatusCode::Failure, "list %u of the field at position %u: %zu candidates for %u references", list,
                position, numbers.size(), count);
  }
  return StatusCode::Ok;
}

// Each command codes the step from the previous number, starting at the current picture. For
// current number 5 and numbers 4, 2, 3 the steps -1, -2, +1 become (0, 0), (0, 1), (1, 0),
// followed by the end command 3.
StatusCode ReferenceMarking::deriveRplrCommands(RefPicListReordering& reordering, std::span<const unsigned> numbers,
                                                unsigned currPicNum, PictureStructure structure) const {
  reordering.clear();
  if (numbers.empty()) {
    reordering.ref_pic_list_reordering_flag = false;
    return StatusCode::Ok;
  }
  // One slot stays reserved for the end command, hence >= and the limit of kMaxCommands - 1.
  if (numbers.size() >= RefPicListReordering::kMaxCommands) {
    return fail(StatusCode::Failure, "%zu reordering commands; at most %u", numbers.size(),
                RefPicListReordering::kMaxCommands - 1);
  }
  // Differences are taken on the unwrapped numbers; the decoder wraps them modulo MaxPicNum (clause 8.2.4.3.1).
  int predicted = static_cast<int>(currPicNum);
  bool onlyCountsDown = true;
  for (unsigned i = 0; i < numbers.size(); ++i) {
    const int difference = static_cast<int>(numbers[i]) - predicted;
    if (difference == 0) {
      return fail(StatusCode::Failure, "picture number %u repeats its predecessor in a reordering list", numbers[i]);
    }
    if (difference > 0) {
      reordering.set(i, 1, static_cast<unsigned>(difference - 1));
      onlyCountsDown = false;
    } else {
      reordering.set(i, 0, static_cast<unsigned>(-difference - 1));
      onlyCountsDown = onlyCountsDown && difference == -1;
    }
    predicted = static_cast<int>(numbers[i]);
  }
  reordering.set(static_cast<unsigned>(numbers.size()), 3, 0);
  reordering.ref_pic_list_reordering_flag = true;
  // A frame list that only counts down by one from CurrPicNum is the decoder's default order already.
  if (!isFieldStructure(structure) && onlyCountsDown && !m_cSettings.forceReordering) {
    reordering.clear();
    reordering.ref_pic_list_reordering_flag = false;
  }
  return StatusCode::Ok;
}

// Fields count in field units, so the current number is 2 * frame_num + 1. Frames use frame_num
// directly.
StatusCode ReferenceMarking::setListCommands(SliceHeader& header, unsigned list, unsigned position,
                                             PictureStructure structure, std::span<const PositionView> positions) {
  std::vector<unsigned> numbers;
  if (isFieldStructure(structure)) {
    RETURN_IF_FAILED(collectFieldPicNums(header, list, position, positions, numbers));
    return deriveRplrCommands(header.getReordering(list), numbers, 2 * header.frame_num + 1, structure);
  }
  RETURN_IF_FAILED(collectFramePicNums(header, list, position, positions, numbers));
  if (list == 1) {
    // The frame lists swap the first two entries of a list 1 equal to list 0 (as H.264's default does); the
    // commands follow the list as built.
    std::vector<unsigned> all0;
    std::vector<unsigned> all1;
    collectCandidates(header, 0, position, positions, all0);
    collectCandidates(header, 1, position, positions, all1);
    // The comparison needs the full lists, because `numbers` is already cut to the active count.
    // If both lists are 4, 0 and one entry is active, list 1 becomes 0 rather than 4.
    if (all1.size() > 1 && all1 == all0) {
      std::swap(all1[0], all1[1]);
      std::copy_n(all1.begin(), numbers.size(), numbers.begin());
    }
  }
  return deriveRplrCommands(header.getReordering(list), numbers, header.frame_num, structure);
}

StatusCode ReferenceMarking::setReferenceManagement(SliceHeader& header, PictureStructure structure, unsigned position,
                                                    bool frameIsIdr, std::span<const PositionView> positions) {
  if (header.temporal_level == 0) {
    // For a field of an IDR frame the frame_num becomes the only key and the header's commands
    // stay as they are. In setKeyFieldMarking a bottom field with a non-IDR header would push the
    // same frame_num a second time.
    if (isFieldStructure(structure) && frameIsIdr) {
      m_lKeyFrameNums.assign(1, header.frame_num);
      return StatusCode::Ok;
    }
    return isFieldStructure(structure) ? setKeyFieldMarking(header, structure) : setKeyPictureMarking(header);
  }
  // The first test keeps the unsigned subtraction from wrapping. With 4 stages and a shift of 1,
  // level 3 passes and level 4 returns with its header untouched.
  if (header.temporal_level > m_cSettings.stages ||
      m_cSettings.stages - header.temporal_level < m_cSettings.outputLevelShift) {
    return StatusCode::Ok;
  }
  // Pictures above level 0 send no marking of their own. The next key picture removes them from
  // the references.
  header.m_cMmcoOps.clear();
  header.adaptive_ref_pic_buffering_mode_flag = false;
  const bool field = isFieldStructure(structure);
  switch (header.slice_type) {
    case 0:
      return setListCommands(header, 0, position, structure, positions);
    case 1:
      if (field) {
        // For B fields list 1 keeps its default order, and list 0 gets commands only in a
        // reference picture with more than one active entry.
        if (header.nal_ref_idc != 0 && header.num_ref_idx_l0_active > 1) {
          RETURN_IF_FAILED(setListCommands(header, 0, position, structure, positions));
        } else {
          header.getReordering(0).clear();
        }
        header.getReordering(1).clear();
        return StatusCode::Ok;
      }
      if (m_cSettings.forceReordering || header.num_ref_idx_l0_active > 1) {
        RETURN_IF_FAILED(setListCommands(header, 0, position, structure, positions));
      } else {
        header.getReordering(0).clear();
      }
      // List 1 of a B frame gets explicit commands only when reordering is forced.
      if (m_cSettings.forceReordering) {
        return setListCommands(header, 1, position, structure, positions);
      }
      header.getReordering(1).clear();
      return StatusCode::Ok;
    default:
      return fail(StatusCode::Failure, "intra picture at temporal level %u, position %u", header.temporal_level,
                  position);
  }
}

// An IDR picture restarts the key list. Any other key picture predicts from the newest earlier
// keys, marks what is no longer needed, and then joins the list itself.
StatusCode ReferenceMarking::setKeyPictureMarking(SliceHeader& header) {
  header.getReordering(1).clear();
  header.m_cMmcoOps.clear();
  header.adaptive_ref_pic_buffering_mode_flag = false;
  const unsigned frameNum = header.frame_num;
  if (header.isIdrNalUnit()) {
    m_lKeyFrameNums.assign(1, frameNum);
    return StatusCode::Ok;
  }
  if (m_lKeyFrameNums.empty()) {
    return fail(StatusCode::Failure, "key picture with frame_num %u has no earlier key picture", frameNum);
  }
  const unsigned active = header.num_ref_idx_l0_active;
  const std::vector<unsigned> numbers(m_lKeyFrameNums.begin(),
                                      m_lKeyFrameNums.begin() + std::min<std::size_t>(active, m_lKeyFrameNums.size()));
  RETURN_IF_FAILED(deriveRplrCommands(header.getReordering(0), numbers, frameNum, PictureStructure::Frame));

  const unsigned maxNum = maxFrameNum(header);
  MemoryManagementOps& ops = header.m_cMmcoOps;
  unsigned count = 0;
  // The non-key frames coded since the previous key picture stop being references.
  const int between = static_cast<int>(frameNumDistance(maxNum, frameNum, m_lKeyFrameNums.front())) - 1;
  // For frame_num 8 after key 4, `between` is 3 and k runs 2, 1, 0, which addresses frames 5, 6
  // and 7.
  for (int k = between - 1; k >= 0; --k) {
    RETURN_IF_FAILED(addOperation(ops, count, static_cast<unsigned>(k)));
  }
  // The dropped key lies beyond the active entries, so it is not among the numbers just put into
  // list 0. With one active entry and keys 8, 4, frame 12 drops key 4 with the coded difference 7.
  if (m_lKeyFrameNums.size() > std::max(active, 1u)) {
    const unsigned oldest = m_lKeyFrameNums.back();
    m_lKeyFrameNums.pop_back();
    RETURN_IF_FAILED(addOperation(ops, count, frameNumDistance(maxNum, frameNum, oldest) - 1));
  }
  if (count > 0) {
    RETURN_IF_FAILED(ops.set(count, 0, 0));
  }
  // Without operations the flag stays false and the decoder's sliding window applies.
  header.adaptive_ref_pic_buffering_mode_flag = count > 0;
  // Pushed last, because the distance above is measured from the previous key at the front.
  m_lKeyFrameNums.push_front(frameNum);
  return StatusCode::Ok;
}

// The two fields share the work: the top field sends the marking for the whole frame, and the
// bottom field enters the frame_num into the key list. Both derive their own list 0.
StatusCode ReferenceMarking::setKeyFieldMarking(SliceHeader& header, PictureStructure structure) {
  header.getReordering(1).clear();
  header.m_cMmcoOps.clear();
  header.adaptive_ref_pic_buffering_mode_flag = false;
  const unsigned frameNum = header.frame_num;
  if (header.isIdrNalUnit()) {
    m_lKeyFrameNums.assign(1, frameNum);
    return StatusCode::Ok;
  }
  if (m_lKeyFrameNums.empty()) {
    return fail(StatusCode::Failure, "key field with frame_num %u has no earlier key picture", frameNum);
  }
  const bool bottom = structure == PictureStructure::BottomField;
  std::vector<unsigned> numbers;
  if (bottom && header.nal_ref_idc != 0) {
    numbers.push_back(2 * frameNum);  // its own top field
  }
  for (unsigned key : m_lKeyFrameNums) {
    numbers.push_back(2 * key + 1);
    numbers.push_back(2 * key);
  }
  // Cut to the active count only after both parities of every key are listed, so an odd count ends
  // on a same-parity field.
  numbers.resize(std::min<std::size_t>(numbers.size(), header.num_ref_idx_l0_active));
  RETURN_IF_FAILED(deriveRplrCommands(header.getReordering(0), numbers, 2 * frameNum + 1, structure));

  if (bottom) {
    m_lKeyFrameNums.push_front(frameNum);
    return StatusCode::Ok;
  }
  const unsigned maxNum = maxFrameNum(header);
  MemoryManagementOps& ops = header.m_cMmcoOps;
  unsigned count = 0;
  const int distance = static_cast<int>(frameNumDistance(maxNum, frameNum, m_lKeyFrameNums.front()));
  // For frame_num 8 after key 4, k = 3 gives the coded differences 5 and 6. From current number 17
  // these reach 11 and 10, the two fields of frame 5. The loop stops at k = 1, frame 7, so the
  // previous key stays a reference.
  for (int k = distance - 1; k >= 1; --k) {
    RETURN_IF_FAILED(addOperation(ops, count, static_cast<unsigned>(2 * k - 1)));
    RETURN_IF_FAILED(addOperation(ops, count, static_cast<unsigned>(2 * k)));
  }
  if (m_lKeyFrameNums.size() > 1) {
    const unsigned oldest = m_lKeyFrameNums.back();
    m_lKeyFrameNums.pop_back();
    const unsigned w = frameNumDistance(maxNum, frameNum, oldest);
    RETURN_IF_FAILED(addOperation(ops, count, 2 * w - 1));
    RETURN_IF_FAILED(addOperation(ops, count, 2 * w));
  }
  // Unlike the frame case, the end command and the flag are set even when no operation precedes
  // them.
  RETURN_IF_FAILED(ops.set(count, 0, 0));
  header.adaptive_ref_pic_buffering_mode_flag = true;
  return StatusCode::Ok;
}

// These commands go into the header's separate base-representation list with its own flag. IDR
// pictures and pictures without base prediction leave that list empty.
StatusCode ReferenceMarking::setBaseRepMarking(SliceHeader& header, unsigned previousKeyFrameNum) const {
  header.m_cBaseMmcoOps.clear();
  header.adaptive_ref_pic_marking_mode_flag = false;
  if (header.isIdrNalUnit() || !header.use_base_prediction_flag) {
    return StatusCode::Ok;
  }
  const unsigned distance = frameNumDistance(maxFrameNum(header), header.frame_num, previousKeyFrameNum);
  MemoryManagementOps& ops = header.m_cBaseMmcoOps;
  unsigned count = 0;
  if (!header.field_pic_flag) {
    // A frame needs a distance of at least 1, since the difference is coded minus one: frame_num 8
    // after key 4 codes 3.
    RETURN_IF_FAILED(addOperation(ops, count, distance - 1));
  } else if (distance > 0) {
    // A field counts pictures in fields (CurrPicNum 2 fn + 1): the previous key picture's base representation is
    // its field of the same parity, 2 distance - 1 back, and the other one, 2 distance back. The second field of a
    // key frame shares its first field's frame_num and finds that done: it marks nothing.
    RETURN_IF_FAILED(addOperation(ops, count, 2 * distance - 1));
    RETURN_IF_FAILED(addOperation(ops, count, 2 * distance));
  }
  RETURN_IF_FAILED(ops.set(count, 0, 0));
  header.adaptive_ref_pic_marking_mode_flag = true;
  return StatusCode::Ok;
}

}  // namespace h264
