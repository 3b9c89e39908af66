/*
 * Input pictures wait here until the encoder asks for them by arrival number: insert stamps a
 * running index, and take finds that index and hands the item over. Insertion needs init first,
 * and both init and uninit refuse while items remain.
 */
#include "encoder/control/pending_picture_queue.h"

namespace h264 {

StatusCode PendingPictureQueue::init() {
  if (!m_cItems.empty()) {
    return fail(StatusCode::Failure, "picture queue: initialised while pictures wait");
  }
  m_iNextIndex = 0;
  m_bInitialised = true;
  return StatusCode::Ok;
}

StatusCode PendingPictureQueue::uninit() {
  if (!m_cItems.empty()) {
    return fail(StatusCode::Failure, "picture queue: %zu pictures still wait", m_cItems.size());
  }
  m_bInitialised = false;
  return StatusCode::Ok;
}

StatusCode PendingPictureQueue::insert(PicBufferEntry* picture) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "picture queue: not initialised");
  }
  auto item = std::make_unique<PendingPictureItem>();
  item->m_iIndex = m_iNextIndex++;
  item->m_pPicture = picture;
  m_cItems.push_back(std::move(item));
  return StatusCode::Ok;
}

std::unique_ptr<PendingPictureItem> PendingPictureQueue::take(int index) {
  for (auto it = m_cItems.begin(); it != m_cItems.end(); ++it) {
    if ((*it)->m_iIndex == index) {
      // Ownership leaves the list before the node is erased; erasing first would destroy the item.
      std::unique_ptr<PendingPictureItem> item = std::move(*it);
      m_cItems.erase(it);
      return item;
    }
  }
  return nullptr;
}

}  // namespace h264
