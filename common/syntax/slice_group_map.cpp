/*
 * Turns the slice-group syntax of a picture parameter set into tables that tell which slice group
 * a macroblock belongs to and which macroblock follows it in that group. A build records the
 * picture geometry, assigns a group to each map unit, spreads that over the macroblocks, and then
 * links each group's macroblocks in ascending address order. The counting and run methods at the
 * end follow those links, so they need a successful build first. With one slice group the
 * per-macroblock tables stay empty and the walk is plain address order.
 */
#include "common/syntax/slice_group_map.h"

#include <algorithm>

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"

namespace h264 {

// The picture parameter set is not an argument, so the caller must ask this of a map that was
// built from the same one.
bool SliceGroupMap::isBuiltFor(const SequenceParameterSet& sps, bool fieldPicFlag,
                               unsigned sliceGroupChangeCycle) const {
  // The change cycle shapes only the evolving types 3 to 5. For other types, or a single group, a
  // different cycle still matches, so the map can be reused.
  const bool cycleMatters = m_iNumSliceGroups > 1 && m_uiSliceGroupMapType >= 3 && m_uiSliceGroupMapType <= 5;
  return m_iPicWidthInMbs == static_cast<int>(sps.PicWidthInMbs) && m_uiFrameHeightInMbs == sps.FrameHeightInMbs &&
         m_bFrameMbsOnlyFlag == sps.frame_mbs_only_flag &&
         m_bMbAdaptiveFrameFieldFlag == sps.mb_adaptive_frame_field_flag && m_bFieldPicFlag == fieldPicFlag &&
         (!cycleMatters || m_uiSliceGroupChangeCycle == sliceGroupChangeCycle);
}

StatusCode SliceGroupMap::build(const SequenceParameterSet& sps, const PictureParameterSet& pps, bool fieldPicFlag,
                                unsigned sliceGroupChangeCycle) {
  m_bFrameMbsOnlyFlag = sps.frame_mbs_only_flag;
  m_bMbAdaptiveFrameFieldFlag = sps.mb_adaptive_frame_field_flag;
  m_bFieldPicFlag = fieldPicFlag;
  m_uiFrameHeightInMbs = sps.FrameHeightInMbs;
  m_iPicWidthInMbs = static_cast<int>(sps.PicWidthInMbs);
  // When frame_mbs_only_flag is 0, a map unit covers two macroblocks of a frame or one of a field,
  // so the map has half the frame height in rows. A frame 36 macroblocks high then has 18 rows of
  // map units.
  m_iPicHeightInMapUnits = static_cast<int>(sps.frame_mbs_only_flag ? sps.FrameHeightInMbs : sps.FrameHeightInMbs / 2);
  m_iPicSizeInMapUnits = m_iPicWidthInMbs * m_iPicHeightInMapUnits;
  m_iPicSizeInMbs = static_cast<int>(sps.FrameHeightInMbs >> (fieldPicFlag ? 1 : 0)) * m_iPicWidthInMbs;
  m_uiSliceGroupChangeCycle = sliceGroupChangeCycle;
  m_uiSliceGroupMapType = pps.slice_group_map_type;
  m_iNumSliceGroups = static_cast<int>(pps.num_slice_groups_minus1) + 1;

  // The object may be built again for other parameters, so tables of an earlier build are dropped
  // before the single-group return below, which fills only the per-group entries.
  m_aiMbToSliceGroupMap.clear();
  m_aiMapUnitToSliceGroupMap.clear();
  m_aiNextMb.clear();
  m_aiMbCount.assign(m_iNumSliceGroups, 0);
  m_aiFirstMb.assign(m_iNumSliceGroups, -1);
  m_aiLastMb.assign(m_iNumSliceGroups, -1);
  if (m_iNumSliceGroups == 1) {
    m_aiMbCount[0] = m_iPicSizeInMbs;
    m_aiFirstMb[0] = m_iPicSizeInMbs > 0 ? 0 : -1;
    m_aiLastMb[0] = m_iPicSizeInMbs - 1;
    return StatusCode::Ok;
  }

  RETURN_IF_FAILED(buildMapUnits(pps, sliceGroupChangeCycle));

  // Clause 8.2.2.8.
  m_aiMbToSliceGroupMap.resize(m_iPicSizeInMbs);
  const int w = m_iPicWidthInMbs;
  for (int i = 0; i < m_iPicSizeInMbs; ++i) {
    // Field pictures and frame-only streams have one macroblock per map unit, so the address is
    // used unchanged.
    int unit = i;
    if (!m_bFrameMbsOnlyFlag && !m_bFieldPicFlag) {
      // An MBAFF frame numbers macroblocks in vertical pairs, so addresses 8 and 9 share unit 4.
      // In another frame, two macroblock rows share one row of units: with w = 4, addresses 9 and
      // 13 (rows 2 and 3, column 1) both give 4 * 1 + 1 = 5.
      unit = m_bMbAdaptiveFrameFieldFlag ? i / 2 : w * (i / (2 * w)) + i % w;
    }
    m_aiMbToSliceGroupMap[i] = m_aiMapUnitToSliceGroupMap[unit];
  }

  m_aiNextMb.assign(m_iPicSizeInMbs, -1);
  // Holds the last address seen in each group, so one ascending pass can link it to the next. For
  // the map 0 1 0 1 the links become 2, 3, -1, -1, the first addresses 0 and 1, and the counts 2
  // and 2.
  std::vector<int> latest(m_iNumSliceGroups, -1);
  for (int i = 0; i < m_iPicSizeInMbs; ++i) {
    const int group = m_aiMbToSliceGroupMap[i];
    if (latest[group] >= 0) {
      m_aiNextMb[latest[group]] = i;
    } else {
      m_aiFirstMb[group] = i;
    }
    latest[group] = i;
    m_aiLastMb[group] = i;
    ++m_aiMbCount[group];
  }
  return StatusCode::Ok;
}

StatusCode SliceGroupMap::buildMapUnits(const PictureParameterSet& pps, unsigned sliceGroupChangeCycle) {
  const int size = m_iPicSizeInMapUnits;
  const int w = m_iPicWidthInMbs;
  const int h = m_iPicHeightInMapUnits;
  const int n = m_iNumSliceGroups;
  std::vector<int>& map = m_aiMapUnitToSliceGroupMap;
  map.assign(size, 0);

  const int changeRate = static_cast<int>(pps.slice_group_change_rate_minus1) + 1;
  // The product is formed in 64 bits and capped at the picture size, which keeps the fills below
  // in bounds and lets the box-out loop end.
  const int unitsInGroup0 = static_cast<int>(std::min<int64_t>(int64_t{sliceGroupChangeCycle} * changeRate, size));
  const int direction = pps.slice_group_change_direction_flag ? 1 : 0;

  switch (pps.slice_group_map_type) {
    case 0: {  // Interleaved, clause 8.2.2.1.
      int i = 0;
      do {
        // The step adds the run of the group just filled and only then moves to the next group.
        // With runs of 2 and 3 units and a size of 8, the map becomes 0 0 1 1 1 0 0 1; the last
        // run is cut at the picture's end.
        for (int group = 0; group < n && i < size; i += static_cast<int>(pps.run_length_minus1[group++]) + 1) {
          for (int j = 0; j <= static_cast<int>(pps.run_length_minus1[group]) && i + j < size; ++j) {
            map[i + j] = group;
          }
        }
      } while (i < size);
      break;
    }
    case 1:  // Dispersed, clause 8.2.2.2.
      for (int i = 0; i < size; ++i) {
        // Each row is shifted by half the group count against the one above. With four groups and
        // w = 4, row 0 is 0 1 2 3 and row 1 is 2 3 0 1.
        map[i] = ((i % w) + (((i / w) * n) / 2)) % n;
      }
      break;
    case 2:  // Foreground with left-over, clause 8.2.2.3.
      std::fill(map.begin(), map.end(), n - 1);
      // Painting runs from the highest group down, so where rectangles overlap the lowest group
      // number wins. Units outside all rectangles keep the left-over group n - 1.
      for (int group = n - 2; group >= 0; --group) {
        const int topLeft = static_cast<int>(pps.top_left[group]);
        const int bottomRight = static_cast<int>(pps.bottom_right[group]);
        // The unsigned range checks come first: they reject values too large for int, and for an
        // empty picture they stop the evaluation before % w could divide by zero.
        if (pps.top_left[group] >= static_cast<unsigned>(size) ||
            pps.bottom_right[group] >= static_cast<unsigned>(size) || topLeft % w > bottomRight % w) {
          return fail(StatusCode::Failure,
                      "PPS: slice group %d's rectangle from %u to %u does not lie in a picture of %dx%d map units",
                      group, pps.top_left[group], pps.bottom_right[group], w, h);
        }
        for (int y = topLeft / w; y <= bottomRight / w; ++y) {
          for (int x = topLeft % w; x <= bottomRight % w; ++x) {
            map[y * w + x] = group;
          }
        }
      }
      break;
    case 3: {  // Box-out, clause 8.2.2.4.
      std::fill(map.begin(), map.end(), 1);
      // The box grows from the centre in a spiral, clockwise for direction 0 and counter-clockwise
      // for 1. In a 4x4 map with direction 0 the units (x, y) are taken in the order (2,2), (1,2),
      // (1,1), (2,1), (3,1).
      int x = (w - direction) / 2;
      int y = (h - direction) / 2;
      int leftBound = x, topBound = y, rightBound = x, bottomBound = y;
      int xDir = direction - 1;
      int yDir = direction;
      for (int k = 0; k < unitsInGroup0;) {
        const bool vacant = map[y * w + x] == 1;
        if (vacant) {
          map[y * w + x] = 0;
        }
        // On reaching the edge of the box in the current direction, that edge moves out by one,
        // clamped to the picture, and the walk turns.
        if (xDir == -1 && x == leftBound) {
          leftBound = std::max(leftBound - 1, 0);
          x = leftBound;
          xDir = 0;
          yDir = 2 * direction - 1;
        } else if (xDir == 1 && x == rightBound) {
          rightBound = std::min(rightBound + 1, w - 1);
          x = rightBound;
          xDir = 0;
          yDir = 1 - 2 * direction;
        } else if (yDir == -1 && y == topBound) {
          topBound = std::max(topBound - 1, 0);
          y = topBound;
          xDir = 1 - 2 * direction;
          yDir = 0;
        } else if (yDir == 1 && y == bottomBound) {
          bottomBound = std::min(bottomBound + 1, h - 1);
          y = bottomBound;
          xDir = 2 * direction - 1;
          yDir = 0;
        } else {
          x += xDir;
          y += yDir;
        }
        // Clamped edges can lead the walk over units already taken, so only newly taken ones count
        // towards group 0.
        k += vacant ? 1 : 0;
      }
      break;
    }
    case 4: {  // Raster scan, clause 8.2.2.5.
      // Direction 1 puts group 0 at the end: with 10 units and 4 in group 0, units 0 to 5 get
      // group 1 and 6 to 9 get group 0.
      const int upperLeft = direction ? size - unitsInGroup0 : unitsInGroup0;
      for (int k = 0; k < size; ++k) {
        map[k] = k < upperLeft ? direction : 1 - direction;
      }
      break;
    }
    case 5: {  // Wipe: column by column, this system's assignment of the two groups.
      // The boundary may fall inside a column. With w = 3, h = 2, a count of 3 and direction 0,
      // the rows become 1 1 0 and 1 0 0, so here the computed count is the size of group 1.
      const int upperLeft = direction ? size - unitsInGroup0 : unitsInGroup0;
      int k = 0;
      for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
          map[y * w + x] = k++ < upperLeft ? 1 - direction : direction;
        }
      }
      break;
    }
    case 6:  // Explicit.
      // Both the coded count and the stored ids must match the picture, since the copy below reads
      // one id for each map unit.
      if (pps.num_slice_group_map_units_minus1 + 1 != static_cast<unsigned>(size) ||
          pps.slice_group_id.size() != static_cast<std::size_t>(size)) {
        return fail(StatusCode::Failure,
                    "wrong pps_.num_slice_group_map_units_minus1 for used SPS and FMO type 6 (%u for %d map units)",
                    pps.num_slice_group_map_units_minus1, size);
      }
      for (int i = 0; i < size; ++i) {
        map[i] = static_cast<int>(pps.slice_group_id[i]);
      }
      break;
    default:
      return fail(StatusCode::Failure, "Illegal slice_group_map_type %u", pps.slice_group_map_type);
  }
  return StatusCode::Ok;
}

int SliceGroupMap::countMbsInRange(int first, int last) const {
  if (first < 0 || first >= m_iPicSizeInMbs || (last >= 0 && first > last)) {
    return 0;
  }
  int count = 0;
  // The end address need not belong to the group, because the walk stops at the first member
  // beyond it. For the map 0 1 0 1, the range 1 to 2 counts only address 1.
  for (int mb = first; mb >= 0 && (last < 0 || mb <= last); mb = getNextMb(mb)) {
    ++count;
  }
  return count;
}

int SliceGroupMap::getLastMbOfRun(int mbAddress, int count) const {
  int mb = mbAddress;
  for (int i = 1; i < count; ++i) {
    const int next = getNextMb(mb);
    if (next < 0) {
      break;
    }
    mb = next;
  }
  return mb;
}

}  // namespace h264
