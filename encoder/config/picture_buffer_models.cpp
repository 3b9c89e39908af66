/*
 * Simulates how pictures leave the encoder's store and a decoder's buffer, to find out whether a
 * frame sequence would be output in the wrong order. Each model takes pictures in coding order
 * through add, applies the marking, and pushes pictures out under its own rule when it is full;
 * finish empties it at the end. All output goes through OutputOrder, which remembers the last
 * count and refuses a lower one. An IDR picture drains the model and restarts that memory.
 */
#include "encoder/config/picture_buffer_models.h"

#include <algorithm>
#include <cstdint>

#include "encoder/config/config_check_support.h"

namespace h264::config_checks {
namespace {

// Clears only the reference mark; a picture still waiting for output keeps its place. Frame
// numbers that are no longer stored are ignored.
void unmark(std::vector<BufferedPicture>& pictures, const std::vector<int>& unmarked) {
  for (BufferedPicture& picture : pictures) {
    if (std::find(unmarked.begin(), unmarked.end(), picture.frameNumber) != unmarked.end()) {
      picture.reference = false;
    }
  }
}

void removeIdle(std::vector<BufferedPicture>& pictures) {
  std::erase_if(pictures, [](const BufferedPicture& picture) { return !picture.reference && !picture.waiting; });
}

/// Every waiting picture in picture-order-count order.
StatusCode outputAll(std::vector<BufferedPicture>& pictures, OutputOrder& order, unsigned dpbSize) {
  // The pointers lead into the caller's vector, so that output can clear the waiting flag there.
  // The vector must not change size while they are in use.
  std::vector<BufferedPicture*> waiting;
  for (BufferedPicture& picture : pictures) {
    if (picture.waiting) {
      waiting.push_back(&picture);
    }
  }
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const BufferedPicture* a, const BufferedPicture* b) { return a->poc < b->poc; });
  for (BufferedPicture* picture : waiting) {
    RETURN_IF_FAILED(order.output(*picture, dpbSize));
  }
  return StatusCode::Ok;
}

}  // namespace

StatusCode OutputOrder::output(BufferedPicture& picture, unsigned dpbSize) {
  // Equal counts pass. After a picture with count 8, one with count 4 is refused, and the message
  // names the earlier picture as the one that left too soon.
  if (picture.poc < m_iLastPoc) {
    return refuse("DPBSize %u is too small for SequenceFormatString: frame %d leaves the %s before frame %d", dpbSize,
                  m_iLastFrame, m_pBufferName, picture.frameNumber);
  }
  m_iLastPoc = picture.poc;
  m_iLastFrame = picture.frameNumber;
  picture.waiting = false;
  return StatusCode::Ok;
}

StatusCode EncoderStoreModel::add(const BufferedPicture& current, bool idr, const std::vector<int>& unmarked) {
  if (idr) {
    // The old pictures must go out before the restart: counts begin again at an IDR picture, and
    // its 0 would otherwise be refused after, say, 16.
    RETURN_IF_FAILED(outputAll(m_acPictures, m_cOrder, m_uiDpbSize));
    m_acPictures.clear();
    m_cOrder.restart();
    m_acPictures.push_back(current);
    return StatusCode::Ok;
  }
  unmark(m_acPictures, unmarked);
  // The current picture is counted too, which is why the pool size is the slots plus one.
  m_acPictures.push_back(current);
  removeIdle(m_acPictures);
  if (m_acPictures.size() < m_uiPoolSize) {
    return StatusCode::Ok;
  }
  // The maximum serves as the mark for no candidate: if it survives the loop, no output could free
  // a slot.
  int64_t limit = INT64_MAX;
  for (const BufferedPicture& picture : m_acPictures) {
    if (picture.waiting && !picture.reference) {
      limit = std::min(limit, picture.poc);
    }
  }
  if (limit == INT64_MAX) {
    return refuse(
        "DPBSize %u is too small for SequenceFormatString: at frame %d every picture slot holds a "
        "reference picture",
        m_uiDpbSize, current.frameNumber);
  }
  // These are copies, so outputAll clears the flags of the copies and the loop after it repeats
  // that in the store. With waiting counts 4 (reference), 6 and 8 (both non-reference) the limit
  // is 6: 4 and 6 are output, 6 is removed, 4 stays as a reference and 8 goes on waiting.
  std::vector<BufferedPicture> leaving;
  for (const BufferedPicture& picture : m_acPictures) {
    if (picture.waiting && picture.poc <= limit) {
      leaving.push_back(picture);
    }
  }
  RETURN_IF_FAILED(outputAll(leaving, m_cOrder, m_uiDpbSize));
  for (BufferedPicture& picture : m_acPictures) {
    picture.waiting = picture.waiting && picture.poc > limit;
  }
  removeIdle(m_acPictures);
  return StatusCode::Ok;
}

StatusCode EncoderStoreModel::finish() {
  return outputAll(m_acPictures, m_cOrder, m_uiDpbSize);
}

StatusCode DecoderBufferModel::add(const BufferedPicture& current, bool idr, const std::vector<int>& unmarked) {
  if (idr) {
    RETURN_IF_FAILED(outputAll(m_acPictures, m_cOrder, m_uiDpbSize));
    m_acPictures.clear();
    m_cOrder.restart();
  }
  unmark(m_acPictures, unmarked);
  removeIdle(m_acPictures);
  // Outputting a reference picture frees no slot, so several pictures may have to go. Each pass
  // either returns or ends one picture's wait, so the loop comes to an end.
  while (m_acPictures.size() >= m_uiFrames) {
    BufferedPicture* first = firstWaiting();
    if (!current.reference && (first == nullptr || current.poc < first->poc)) {
      // A non-reference picture that would leave first is output without being stored (clause C.4.5.2).
      BufferedPicture copy = current;
      // output clears the waiting flag of its argument, which the const current picture does not
      // allow.
      return m_cOrder.output(copy, m_uiDpbSize);
    }
    if (first == nullptr) {
      return refuse(
          "DPBSize %u is too small for SequenceFormatString: at frame %d the decoded picture buffer holds "
          "only reference pictures",
          m_uiDpbSize, current.frameNumber);
    }
    RETURN_IF_FAILED(m_cOrder.output(*first, m_uiDpbSize));
    removeIdle(m_acPictures);
  }
  m_acPictures.push_back(current);
  return StatusCode::Ok;
}

StatusCode DecoderBufferModel::finish() {
  return outputAll(m_acPictures, m_cOrder, m_uiDpbSize);
}

// Gives null when nothing waits; among equal counts the one stored first wins. The pointer is good
// until the vector next changes.
BufferedPicture* DecoderBufferModel::firstWaiting() {
  BufferedPicture* first = nullptr;
  for (BufferedPicture& picture : m_acPictures) {
    if (picture.waiting && (first == nullptr || picture.poc < first->poc)) {
      first = &picture;
    }
  }
  return first;
}

}  // namespace h264::config_checks
