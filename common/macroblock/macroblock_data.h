#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/base/status.h"
#include "common/macroblock/macroblock_mode_record.h"
#include "common/macroblock/mb_coefficient_record.h"
#include "common/macroblock/mb_motion_record.h"
#include "common/macroblock/mb_mv_array.h"
#include "common/macroblock/motion_vector.h"

namespace h264 {

/// Everything known about one macroblock outside its samples: the mode record, the coefficients, the motion and the
/// coded vector differences of both lists, an alternative mode and motion set, and the work area of inter-layer motion
/// up-sampling. The sub-records belong to whoever binds them (the picture's arrays, or an encoder candidate).
struct MacroblockData : MacroblockModeRecord {
  MbCoefficientRecord* m_pCoeff = nullptr;
  std::array<MbMvArray*, 2> m_apMvd{};
  std::array<MbMotionRecord*, 2> m_apMotion{};

  int32_t m_iAltMbMode = 0;
  std::array<int32_t, 4> m_aiAltSubMbMode{};
  std::array<MbMotionRecord*, 2> m_apAltMotion{};
  /// The alternative set is saved. Also the slice reader's skip-run flag. Only its users clear it.
  uint8_t m_bAltValid = 0;

  std::array<MacroblockData*, 4> m_apBaseMb{};
  /// Up-sampling keeps what it learnt of the base macroblocks covering the quadrants (bit 2 * row + column) as
  /// flags, because the base records it read may be freed before the layer uses them.
  uint8_t m_ucBaseMbPresent = 0;
  uint8_t m_ucBaseMbIntra = 0;
  std::array<std::array<int8_t, 16>, 2> m_acUpRefIdx{};
  std::array<std::array<MotionVector, 16>, 2> m_aUpMv{};

  void bindSubRecords(MbCoefficientRecord* coeff, MbMvArray* mvd0, MbMvArray* mvd1, MbMotionRecord* motion0,
                      MbMotionRecord* motion1, MbMotionRecord* altMotion0, MbMotionRecord* altMotion1) {
    m_pCoeff = coeff;
    m_apMvd = {mvd0, mvd1};
    m_apMotion = {motion0, motion1};
    m_apAltMotion = {altMotion0, altMotion1};
  }

  MacroblockModeRecord& mode() { return *this; }
  const MacroblockModeRecord& mode() const { return *this; }
  MbCoefficientRecord& coeffs() { return *m_pCoeff; }
  const MbCoefficientRecord& coeffs() const { return *m_pCoeff; }
  MbMotionRecord& motion(int list) { return *m_apMotion[list]; }
  const MbMotionRecord& motion(int list) const { return *m_apMotion[list]; }
  MbMvArray& mvd(int list) { return *m_apMvd[list]; }
  const MbMvArray& mvd(int list) const { return *m_apMvd[list]; }

  /// Mode record (with skip and base-layer flags), coefficients, both motion records, both difference arrays.
  void copyAll(const MacroblockData& source);
  /// Slice id (kept for -1), base-mode flag, mode, sub-modes, directions, field flag, motion and differences.
  StatusCode copyModeAndMotion(const MacroblockData& source, int sliceId = -1);
  void saveAlternative();
  /// Exchanges mode, sub-modes and motion with the alternative set, when that is saved.
  void swapAlternative();
  /// The alternative motion when it is saved, else the current one: the view of a co-located macroblock.
  const MbMotionRecord& getMotion(int list) const { return m_bAltValid ? *m_apAltMotion[list] : *m_apMotion[list]; }
  int getMbModeForColocated() const { return m_bAltValid ? m_iAltMbMode : m_iMbMode; }

  /// The 1132-byte entry of the motion-information file. Reading fails for a short entry and for values that no
  /// coded macroblock holds (modes, intra modes, QP, flags, counts, reference indices and vectors out of range).
  StatusCode write(FILE* file) const;
  StatusCode read(FILE* file);
};

}  // namespace h264
