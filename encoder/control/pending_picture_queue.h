#pragma once

#include <list>
#include <memory>

#include "common/base/status.h"

namespace h264 {

struct PicBufferEntry;

/// One input picture waiting for its turn, with its place in arrival order.
struct PendingPictureItem {
  int m_iIndex = 0;
  PicBufferEntry* m_pPicture = nullptr;  ///< The program's input picture, borrowed.
};

/// The input pictures that the frame sequence has not named yet. The single-layer encoder codes pictures in the order
/// its frame sequence gives, so a picture may wait here for its later references to be coded first.
class PendingPictureQueue {
public:
  PendingPictureQueue() = default;
  virtual ~PendingPictureQueue() = default;
  PendingPictureQueue(const PendingPictureQueue&) = delete;
  PendingPictureQueue& operator=(const PendingPictureQueue&) = delete;

  /// Failure unless empty; arrival indices restart at 0.
  StatusCode init();
  /// Failure unless empty.
  StatusCode uninit();
  /// Appends the picture with the next arrival index. Failure before init.
  StatusCode insert(PicBufferEntry* picture);
  /// Removes and hands out the item of arrival index `index`; null when it has not arrived.
  std::unique_ptr<PendingPictureItem> take(int index);
  /// Forgets every waiting picture (they stay the program's).
  void clear() { m_cItems.clear(); }
  bool isEmpty() const { return m_cItems.empty(); }
  std::size_t size() const { return m_cItems.size(); }

private:
  std::list<std::unique_ptr<PendingPictureItem>> m_cItems;
  int m_iNextIndex = 0;
  bool m_bInitialised = false;
};

}  // namespace h264
