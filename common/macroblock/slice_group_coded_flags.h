#pragma once

#include <array>

#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"

namespace h264 {

/// Which slice groups of the current picture have received a slice. The slice reader marks the group of every slice it
/// reads; a slice with another pic_order_cnt_lsb starts a new picture and clears the marks first. Deblocking and the
/// base-layer prediction pass visit only marked groups unless told to take all.
class SliceGroupCodedFlags {
public:
  static constexpr int kMaxSliceGroups = 8;

  void clear() { m_abCoded.fill(false); }
  void mark(int sliceGroup) { m_abCoded[sliceGroup & (kMaxSliceGroups - 1)] = true; }
  bool isMarked(int sliceGroup) const { return m_abCoded[sliceGroup & (kMaxSliceGroups - 1)]; }

  /// Marks the group of the slice that starts at `mbAddress`.
  void markSlice(const SliceHeader& sliceHeader, unsigned mbAddress) {
    if (sliceHeader.pic_order_cnt_lsb != m_uiPicOrderCntLsb) {
      clear();
      m_uiPicOrderCntLsb = sliceHeader.pic_order_cnt_lsb;
    }
    const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
    mark(map != nullptr ? map->getSliceGroup(static_cast<int>(mbAddress)) : 0);
  }

private:
  std::array<bool, kMaxSliceGroups> m_abCoded{};
  unsigned m_uiPicOrderCntLsb = 0;
};

}  // namespace h264
