#pragma once

#include <array>

#include "common/base/status.h"

namespace h264 {

class Frame;

/// A reference list of up to 64 frames, counted from 1.
class ReferenceFrameArray {
public:
  static constexpr int kCapacity = 64;

  StatusCode push(Frame* frame);
  /// Entry `index` (1-based); null outside 1..size.
  Frame* getFrame(int index) const { return index >= 1 && index <= m_iSize ? m_apFrames[index - 1] : nullptr; }
  int size() const { return m_iSize; }
  void clear() { m_iSize = 0; }

private:
  int m_iSize = 0;
  std::array<Frame*, kCapacity> m_apFrames{};
};

/// Both field lists of a frame list: for every frame (top, bottom) into the top list and (bottom, top) into the
/// bottom list. The field children must exist; nothing happens for a null frame list.
void buildFieldReferenceLists(ReferenceFrameArray& topList, ReferenceFrameArray& bottomList,
                              const ReferenceFrameArray* frameList);

}  // namespace h264
