// Reference marking after a picture is stored: sliding window or memory_management_control_operation 1 (H.264
// 8.2.5), the marking of base representations, and the release of units no longer needed.

#include <algorithm>
#include <cstdio>

#include "common/syntax/slice_header.h"
#include "decoder/layer/layer_picture_buffer.h"

namespace h264 {

namespace {

StatusCode unsupportedMmco() {
  std::fprintf(stderr, "\nERROR: MMCO COMMAND currently not supported in the software\n\n");
  return failReported(StatusCode::Failure);
}

/// Calls `unmark` with the frame number of each picture that an operation 1 of `ops` names: picNumX counted back
/// from the current picture (H.264 8.2.5.4.1), halved for a field. Operations other than 1 are refused.
template <typename Unmark>
StatusCode forEachUnmarkedFrame(const MemoryManagementOps& ops, int currentFrameNum, bool field, Unmark&& unmark) {
  // A field counts in field numbers, 2 * frame_num + 1 for its own parity. With currentFrameNum 5
  // and param1 1 that gives 11 - 1 - 1 = 9, halved to frame 4; as a frame, 5 - 1 - 1 = 3.
  const int currPicNum = field ? 2 * currentFrameNum + 1 : currentFrameNum;
  for (unsigned i = 0; i < ops.getCount(); i++) {
    const MemoryManagementOp& op = ops.get(i);
    if (op.memory_management_control_operation == 0) {
      // Operation 0 ends the list, so entries after it are not read.
      break;
    }
    if (op.memory_management_control_operation != 1) {
      // Operations ahead of the refused one have already been applied by now.
      return unsupportedMmco();
    }
    const int picNumX = currPicNum - static_cast<int>(op.param1) - 1;
    unmark(field ? (picNumX >> 1) : picNumX);
  }
  return StatusCode::Ok;
}

}  // namespace

// Runs after the picture has joined m_cUsedList but while m_pcCurrUnit still points to it, which
// is how operation 1 spares it. A null header means sliding window; a picture with nal_ref_idc 0
// changes no marking and releases nothing.
StatusCode LayerPictureBuffer::markCurrentPicture(const SliceHeader* sliceHeader, int currentFrameNum) {
  if (sliceHeader != nullptr && sliceHeader->nal_ref_idc == 0) {
    return StatusCode::Ok;
  }
  if (sliceHeader != nullptr && sliceHeader->adaptive_ref_pic_buffering_mode_flag) {
    // The picture and its base representation share the frame_num: both stop being references.
    RETURN_IF_FAILED(
        forEachUnmarkedFrame(sliceHeader->m_cMmcoOps, currentFrameNum, sliceHeader->field_pic_flag, [&](int target) {
          for (LayerPictureBufferUnit* unit : m_cUsedList) {
            if (unit->m_bReference && unit != m_pcCurrUnit && frameNumWrap(*unit, currentFrameNum) == target) {
              unit->m_bReference = false;
            }
          }
        }));
  } else {
    RETURN_IF_FAILED(slideWindow());
  }
  releaseUnneededUnits();
  return StatusCode::Ok;
}

// Counts only pictures against the limit, not base representations, then unmarks from the front of
// the list, where the earliest stored units are. Three reference pictures with m_uiNumRefFrames 2
// give an excess of 1.
StatusCode LayerPictureBuffer::slideWindow() {
  int references = 0;
  for (const LayerPictureBufferUnit* unit : m_cUsedList) {
    references += unit->m_bReference && !unit->m_bBaseRepresentation ? 1 : 0;
  }
  // At least one reference is kept, even when m_uiNumRefFrames is 0.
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
    // A base representation passed on the way loses its marking too, but does not count towards
    // the excess.
    if (!unit->m_bBaseRepresentation) {
      excess--;
    }
  }
  return StatusCode::Ok;
}

StatusCode LayerPictureBuffer::markBaseRepresentations(const SliceHeader& sliceHeader) {
  // Works from the separate list m_cBaseMmcoOps and frees the matching base representation at
  // once; the picture of the same frame_num stays.
  return forEachUnmarkedFrame(
      sliceHeader.m_cBaseMmcoOps, static_cast<int>(sliceHeader.frame_num), sliceHeader.field_pic_flag,
      [&](int frameNum) {
        for (LayerPictureBufferUnit* unit : m_cUsedList) {
          if (unit->m_bBaseRepresentation && unit->m_bReference && unit->m_iFrameNum == frameNum) {
            moveToFree(unit);
            // The loop must end here, because moveToFree takes the unit out of the list being
            // walked.
            break;
          }
        }
      });
}

// Frees at most one base representation per call: the first reference one of another frame number
// whose own picture is also in the list. One without its picture stays, as it is the only copy to
// predict from.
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
    // Step on before the unit may leave the list, which would invalidate an iterator still
    // pointing to it.
    ++it;
    // A non-reference picture stays only while it still waits for output; a base representation is
    // not output, so losing its marking is enough.
    if (!unit->m_bReference && (!unit->m_bNeededForOutput || unit->m_bBaseRepresentation || unit->m_bOutput)) {
      moveToFree(unit);
    }
  }
}

}  // namespace h264
