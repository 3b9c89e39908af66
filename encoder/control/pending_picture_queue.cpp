#include "encoder/control/pending_picture_queue.h"

namespace h264 {

StatusCode PendingPictureQueue::init() {
  if (!m_items.empty()) {
    return fail(StatusCode::Failure, "picture queue: initialised while pictures wait");
  }
  m_iNextIndex = 0;
  m_bInitialised = true;
  return StatusCode::Ok;
}

StatusCode PendingPictureQueue::uninit() {
  if (!m_items.empty()) {
    return fail(StatusCode::Failure, "picture queue: %zu pictures still wait", m_items.size());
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
  m_items.push_back(std::move(item));
  return StatusCode::Ok;
}

std::unique_ptr<PendingPictureItem> PendingPictureQueue::take(int index) {
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    if ((*it)->m_iIndex == index) {
      std::unique_ptr<PendingPictureItem> item = std::move(*it);
      m_items.erase(it);
      return item;
    }
  }
  return nullptr;
}

}  // namespace h264
