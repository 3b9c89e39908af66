#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/base/status.h"

// Models of the places where pictures wait for output. Fed a frame sequence, they refuse it when a picture would
// leave before one that precedes it in output order.

namespace h264::config_checks {

struct BufferedPicture {
  int frameNumber = 0;  ///< Display order; names the picture in messages.
  int64_t poc = 0;
  bool reference = false;
  bool waiting = true;  ///< Not output yet.
};

/// Refuses an output before one of lower picture order count within a coded video sequence.
class OutputOrder {
public:
  explicit OutputOrder(const char* bufferName) : m_pBufferName(bufferName) {}

  void restart() { m_iLastPoc = INT64_MIN; }

  StatusCode output(BufferedPicture& picture, unsigned dpbSize);

private:
  const char* m_pBufferName;
  int64_t m_iLastPoc = INT64_MIN;
  int m_iLastFrame = -1;
};

/// The encoder's reference store: `slots` pictures and the current one. A picture leaves only when no slot is free
/// after a non-IDR picture is stored; then every waiting picture up to the lowest count among the waiting
/// non-reference ones leaves.
class EncoderStoreModel {
public:
  EncoderStoreModel(unsigned slots, unsigned dpbSize) : m_uiPoolSize(slots + 1), m_uiDpbSize(dpbSize) {}

  /// `unmarked` names (by frame number) the pictures that the marking of `current` makes non-reference.
  StatusCode add(const BufferedPicture& current, bool idr, const std::vector<int>& unmarked);
  StatusCode finish();

private:
  std::vector<BufferedPicture> m_acPictures;
  OutputOrder m_cOrder{"encoder's picture store"};
  size_t m_uiPoolSize;
  unsigned m_uiDpbSize;
};

/// A decoder's picture buffer of `frames` frames with the bumping process of H.264 clause C.4.5.3.
class DecoderBufferModel {
public:
  DecoderBufferModel(unsigned frames, unsigned dpbSize) : m_uiFrames(frames), m_uiDpbSize(dpbSize) {}

  /// `unmarked` names (by frame number) the pictures that the marking of `current` makes non-reference.
  StatusCode add(const BufferedPicture& current, bool idr, const std::vector<int>& unmarked);
  StatusCode finish();

private:
  BufferedPicture* firstWaiting();

  std::vector<BufferedPicture> m_acPictures;
  OutputOrder m_cOrder{"decoded picture buffer"};
  unsigned m_uiFrames;
  unsigned m_uiDpbSize;
};

}  // namespace h264::config_checks
