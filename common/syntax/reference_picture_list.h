#pragma once

#include <array>

#include "common/macroblock/reference_picture_entry.h"

namespace h264 {

/// A reference picture list of a slice, filled by the decoded picture buffer. Entries are addressed from 1.
struct ReferencePictureList {
  /// 64 references, and one more while a reordering command shifts the list.
  static constexpr int kMaxLength = 64;

  int m_iCapacity = 0;
  int m_iLength = 0;
  std::array<ReferencePictureEntry, kMaxLength + 1> m_aEntries{};

  /// Entry `index` counted from 1 (1..kMaxLength + 1).
  ReferencePictureEntry& operator[](int index) { return m_aEntries[index - 1]; }
  const ReferencePictureEntry& operator[](int index) const { return m_aEntries[index - 1]; }
  /// The view of entry `index` counted from 1; null outside 1..length.
  DpbPicture* getPicture(int index) const {
    return index >= 1 && index <= m_iLength ? m_aEntries[index - 1].m_pFrame : nullptr;
  }
  void clear() {
    m_iLength = 0;
    m_aEntries.fill({});
  }
};

}  // namespace h264
