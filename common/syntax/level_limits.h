#pragma once

namespace h264 {

/// One row of the level table (after H.264 Table A-1). The DPB capacity is MaxDPB x 2048, twice the size in bytes.
struct LevelLimits {
  bool valid = false;
  unsigned MaxMBPS = 0;
  unsigned MaxFS = 0;
  unsigned DpbCapacity = 0;
  unsigned MaxBR = 0;
  unsigned MaxCPB = 0;
  unsigned MaxVmvR = 0;  ///< Vertical motion-vector range in quarter luma samples.
  unsigned MinCR = 0;
  int MaxMvsPer2Mb = -1;  ///< -1: no limit.
};

inline constexpr int kLevelCount = 52;

/// The row of `level_idc` 0..51; rows without a level (level 1b among them) are not valid.
const LevelLimits& levelLimitsRow(unsigned level_idc);

/// The largest frame size of any level, in macroblocks, and the longest side it allows.
inline constexpr unsigned kLargestLevelFrameSize = 36864;
inline constexpr unsigned kLargestLevelSideInMbs = 543;  // floor(sqrt(8 x 36864))

}  // namespace h264
