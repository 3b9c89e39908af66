#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/mb_coefficient_record.h"
#include "common/macroblock/mb_motion_record.h"
#include "common/macroblock/mb_mv_array.h"
#include "common/syntax/rd_cost_record.h"

namespace h264 {

class Frame;

/// One candidate coding of the current macroblock: its cost, its samples (the prediction, turned into the
/// reconstruction as residual blocks are coded), its own macroblock record with levels, motion and vector
/// differences, a copy of the neighbourhood whose current macroblock is that record (so that the syntax writer
/// measures the candidate against the real neighbours) and a copy of the prediction it was built on.
///
/// The cost record's counters hold the bits and the luma, Cb and Cr distortions.
class MbTrialData : public RdCostRecord, public MbBuffer16 {
public:
  MbTrialData();
  ~MbTrialData() override = default;
  MbTrialData(const MbTrialData&) = delete;
  MbTrialData& operator=(const MbTrialData&) = delete;

  /// Mode data reset, samples and levels cleared, no cost.
  void clear();
  /// The same with the samples left as they are: for the sub-macroblock trials, which predict their quadrant before
  /// they read it and read no other.
  void clearKeepingSamples();
  /// No cost; mode and samples stay.
  void resetCost();
  /// Takes the neighbourhood (with this candidate's record as the current macroblock), the current macroblock's mode
  /// record and the field flags of its motion, then clears.
  void loadFrom(const MacroblockNeighbourhood& neighbourhood);
  /// Mode record and levels into the neighbourhood's current macroblock, with list-0 motion and differences (and
  /// list 1's in B slices).
  void copyBack(MacroblockNeighbourhood& neighbourhood) const;
  /// Only the residual: coded-block flags, coded block pattern, QP, levels, transform size, residual prediction.
  void copyResidualBack(MacroblockNeighbourhood& neighbourhood) const;
  /// Chroma levels (not their counts: those stay as the candidate's own trials left them), intra_chroma_pred_mode, the
  /// chroma samples and prediction, the chroma distortions.
  void copyChromaFrom(const MbTrialData& other);

  MacroblockNeighbourhood& neighbourhood() { return *m_pNeighbourhood; }
  MacroblockData& mb() { return m_cMbData; }
  const MacroblockData& mb() const { return m_cMbData; }
  MbBuffer16& samples() { return *this; }
  MbBuffer16& prediction() { return m_cPrediction; }

  /// Whether `prediction()` holds the whole inter prediction of the current motion, as the residual coder built it
  /// over `baseIntraFrame`: a retry of the same motion with the other transform then copies it instead of
  /// compensating again.
  bool holdsInterPrediction(const Frame* baseIntraFrame) const {
    return m_bInterPredictionHeld && m_pHeldPredictionBase == baseIntraFrame;
  }
  void setInterPredictionHeld(bool held, const Frame* baseIntraFrame) {
    m_bInterPredictionHeld = held;
    m_pHeldPredictionBase = baseIntraFrame;
  }

  double getCost() const { return m_dCost; }
  void setCost(double cost) { m_dCost = cost; }
  uint32_t getBits() const { return static_cast<uint32_t>(m_aiCounters[0]); }
  void setBits(uint32_t bits) { m_aiCounters[0] = static_cast<int32_t>(bits); }
  uint32_t getLumaDistortion() const { return static_cast<uint32_t>(m_aiCounters[1]); }
  uint32_t getCbDistortion() const { return static_cast<uint32_t>(m_aiCounters[2]); }
  uint32_t getCrDistortion() const { return static_cast<uint32_t>(m_aiCounters[3]); }
  void setDistortions(uint32_t luma, uint32_t cb, uint32_t cr) {
    m_aiCounters[1] = static_cast<int32_t>(luma);
    m_aiCounters[2] = static_cast<int32_t>(cb);
    m_aiCounters[3] = static_cast<int32_t>(cr);
  }
  void setChromaDistortions(uint32_t cb, uint32_t cr) {
    m_aiCounters[2] = static_cast<int32_t>(cb);
    m_aiCounters[3] = static_cast<int32_t>(cr);
  }
  uint32_t getDistortion() const { return getLumaDistortion() + getCbDistortion() + getCrDistortion(); }

  /// Coefficient cost of the luma residual, kept by the residual QP search.
  int32_t m_iCoeffCost = 0;
  MacroblockData m_cMbData;
  MbCoefficientRecord m_cCoeffs;
  std::unique_ptr<MacroblockNeighbourhood> m_pNeighbourhood;
  std::array<MbMvArray, 2> m_acMvd{};
  std::array<MbMotionRecord, 2> m_acMotion{};
  MbBuffer16 m_cPrediction;

private:
  bool m_bInterPredictionHeld = false;
  const Frame* m_pHeldPredictionBase = nullptr;
};

}  // namespace h264
