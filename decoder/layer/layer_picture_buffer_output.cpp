// Output in POC order into the application's picture buffers: bumping when the pool is full, and flushing.

#include <algorithm>
#include <array>
#include <limits>

#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "decoder/layer/layer_picture_buffer.h"

namespace h264 {

// Writes the waiting pictures with a POC up to limitPoc, or all waiting ones when `all` is set, in
// which case limitPoc is ignored. lastPoc may be null; otherwise it is only ever raised.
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
  // The used list follows storing order, so the due pictures have to be sorted by POC first.
  std::stable_sort(
      due.begin(), due.begin() + static_cast<std::ptrdiff_t>(count),
      [](const LayerPictureBufferUnit* a, const LayerPictureBufferUnit* b) { return a->getPoc() < b->getPoc(); });
  // After sorting, equal POCs are neighbours. The check comes before any application buffer is
  // taken from the queue.
  for (size_t i = 1; i < count; i++) {
    if (due[i]->getPoc() == due[i - 1]->getPoc()) {
      return fail(StatusCode::Failure, "layer buffer %u: two pictures of POC %d", m_uiLayer, due[i]->getPoc());
    }
  }
  for (size_t i = 0; i < count; i++) {
    // Each picture uses up one queued buffer, so the application must supply as many as there are
    // pictures due.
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
    // The buffer goes into both lists: one hands over the picture, the other hands back the
    // buffer.
    outputList.push_back(buffer);
    releaseList.push_back(buffer);
    if (lastPoc != nullptr && due[i]->getPoc() > *lastPoc) {
      *lastPoc = due[i]->getPoc();
    }
  }
  // Also marks units that were not written, such as base representations. With limitPoc 8 and POCs
  // 4, 8 and 12, the first two are marked and 12 keeps waiting.
  for (LayerPictureBufferUnit* unit : m_cUsedList) {
    if (!unit->m_bOutput && (all || unit->getPoc() <= limitPoc)) {
      unit->m_bOutput = true;
    }
  }
  return StatusCode::Ok;
}

// Makes room by outputting up to the lowest POC among waiting non-reference pictures, since only
// such a picture can be freed by its output. With a reference at POC 4 and non-references at 6 and
// 10, the limit is 6: pictures 4 and 6 are output, but only 6 is freed, as 4 is still a reference.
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

// Outputs all waiting pictures, then frees every unit, references included, so nothing later can
// predict from them. Output has to come first, because it reads the frames of units in the used
// list.
StatusCode LayerPictureBuffer::flush(PicBufferList& outputList, PicBufferList& releaseList, int64_t& lastPoc,
                                     bool releaseBuffers) {
  if (!m_bInit) {
    return fail(StatusCode::Failure, "layer buffer: not initialised");
  }
  RETURN_IF_FAILED(outputUpTo(0, true, outputList, releaseList, &lastPoc));
  // Ends because moveToFree takes the front unit off the list each time.
  while (!m_cUsedList.empty()) {
    LayerPictureBufferUnit* unit = m_cUsedList.front();
    unit->deleteSliceHeader();
    moveToFree(unit);
  }
  // Buffers left in the queue hold no picture from here, so they go to releaseList only.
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

}  // namespace h264
