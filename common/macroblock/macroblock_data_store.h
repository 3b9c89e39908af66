#pragma once

#include <array>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/mb_coefficient_record.h"
#include "common/macroblock/mb_motion_record.h"
#include "common/macroblock/mb_mv_array.h"

namespace h264 {

/// A macroblock's complete data held apart from the picture: the field trial of an MBAFF pair waits here while the
/// frame trial runs.
struct MbDataStore {
  MbDataStore() {
    data.bindSubRecords(&coefficients, &mvd[0], &mvd[1], &motion[0], &motion[1], &altMotion[0], &altMotion[1]);
  }
  MbDataStore(const MbDataStore&) = delete;
  MbDataStore& operator=(const MbDataStore&) = delete;

  MacroblockData data;
  MbCoefficientRecord coefficients;
  std::array<MbMvArray, 2> mvd;
  std::array<MbMotionRecord, 2> motion;
  std::array<MbMotionRecord, 2> altMotion;
};

}  // namespace h264
