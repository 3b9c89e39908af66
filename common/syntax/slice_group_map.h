#pragma once

#include <vector>

#include "common/base/status.h"

namespace h264 {

class SequenceParameterSet;
class PictureParameterSet;

/// The map-unit and macroblock to slice-group maps of H.264 clause 8.2.2 (flexible macroblock ordering), and the walk
/// of a slice group's macroblocks. A map depends only on its parameter sets, the field flag and, for map types 3 to 5,
/// slice_group_change_cycle, so slices share it (PictureParameterSet::getSliceGroupMap). With one slice group it holds
/// no arrays.
class SliceGroupMap {
public:
  SliceGroupMap() = default;

  /// Builds the maps for pictures of `sps` with the slice-group syntax of `pps`. Refuses (InvalidValue) parameters that
  /// do not fit the picture: rectangles, a change rate or explicit ids outside it, or a type-6 unit count that differs.
  StatusCode build(const SequenceParameterSet& sps, const PictureParameterSet& pps, bool fieldPicFlag,
                   unsigned sliceGroupChangeCycle);

  /// Whether a map built for these values would equal this one.
  bool isBuiltFor(const SequenceParameterSet& sps, bool fieldPicFlag, unsigned sliceGroupChangeCycle) const;

  int getSliceGroup(int mbAddress) const { return m_iNumSliceGroups == 1 ? 0 : m_aiMbToSliceGroupMap[mbAddress]; }
  /// The next address of the same group, -1 when none is left.
  int getNextMb(int mbAddress) const {
    if (m_iNumSliceGroups == 1) {
      return mbAddress + 1 < m_iPicSizeInMbs ? mbAddress + 1 : -1;
    }
    return nextMbOfGroup(mbAddress);
  }
  int getFirstMb(int sliceGroup) const { return m_aiFirstMb[sliceGroup]; }
  bool isSliceGroupEmpty(int sliceGroup) const { return m_aiFirstMb[sliceGroup] < 0; }
  /// The highest address of the group, -1 when none.
  int getLastMb(int sliceGroup) const { return m_aiLastMb[sliceGroup]; }
  int getSliceGroupMbCount(int sliceGroup) const { return m_aiMbCount[sliceGroup]; }
  /// Macroblocks of first's group from `first` to `last` inclusive (`last` -1: to the group's end); 0 when first >
  /// last.
  int countMbsInRange(int first, int last) const;
  /// The `count`-th macroblock of the address's group, counting the address as the first; the address itself for a
  /// count of 0 or 1; stops at the group's last macroblock.
  int getLastMbOfRun(int mbAddress, int count) const;

  int getNumSliceGroups() const { return m_iNumSliceGroups; }
  int getPicSizeInMbs() const { return m_iPicSizeInMbs; }
  int getPicSizeInMapUnits() const { return m_iPicSizeInMapUnits; }
  int getPicWidthInMbs() const { return m_iPicWidthInMbs; }
  int getPicHeightInMapUnits() const { return m_iPicHeightInMapUnits; }
  const std::vector<int>& getMapUnitToSliceGroupMap() const { return m_aiMapUnitToSliceGroupMap; }

private:
  int nextMbOfGroup(int mbAddress) const { return m_aiNextMb[mbAddress]; }
  StatusCode buildMapUnits(const PictureParameterSet& pps, unsigned sliceGroupChangeCycle);

  int m_iNumSliceGroups = 1;
  std::vector<int> m_aiMbToSliceGroupMap;
  std::vector<int> m_aiMapUnitToSliceGroupMap;
  int m_iPicSizeInMapUnits = 0;
  std::vector<int> m_aiMbCount{0};
  std::vector<int> m_aiFirstMb{-1};
  std::vector<int> m_aiLastMb{-1};
  int m_iPicSizeInMbs = 0;
  bool m_bFieldPicFlag = false;
  int m_iPicWidthInMbs = 0;
  int m_iPicHeightInMapUnits = 0;
  unsigned m_uiSliceGroupChangeCycle = 0;
  bool m_bFrameMbsOnlyFlag = true;
  bool m_bMbAdaptiveFrameFieldFlag = false;
  unsigned m_uiFrameHeightInMbs = 0;
  unsigned m_uiSliceGroupMapType = 0;
  /// The next macroblock of the same group, -1 after the last.
  std::vector<int> m_aiNextMb;
};

}  // namespace h264
