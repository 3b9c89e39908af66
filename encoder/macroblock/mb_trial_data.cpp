#include "encoder/macroblock/mb_trial_data.h"

#include "common/syntax/slice_header.h"

namespace h264 {

MbTrialData::MbTrialData() {
  m_cMbData.bindSubRecords(&m_cCoeffs, &m_acMvd[0], &m_acMvd[1], &m_acMotion[0], &m_acMotion[1], nullptr, nullptr);
  clear();
}

void MbTrialData::clear() {
  clearAll();
  clearKeepingSamples();
}

void MbTrialData::clearKeepingSamples() {
  m_cMbData.clearModeData();
  resetCost();
  m_iCoeffCost = 0;
  m_cCoeffs.clear();
  setInterPredictionHeld(false, nullptr);
}

void MbTrialData::resetCost() {
  m_dCost = kNoCost;
  for (int32_t& counter : m_aiCounters) {
    counter = 0;
  }
}

void MbTrialData::loadFrom(const MacroblockNeighbourhood& neighbourhood) {
  if (!m_pNeighbourhood) {
    m_pNeighbourhood = std::make_unique<MacroblockNeighbourhood>();
  }
  *m_pNeighbourhood = neighbourhood;
  m_pNeighbourhood->rebindCurrent(m_cMbData);
  const MacroblockData& current = neighbourhood.current();
  m_cMbData.copyAllFrom(current);
  m_cMbData.m_apBaseMb = current.m_apBaseMb;
  for (int list = 0; list < 2; ++list) {
    m_acMotion[list].m_bFieldMb = current.motion(list).m_bFieldMb;
    m_acMvd[list].m_bFieldMb = current.mvd(list).m_bFieldMb;
  }
  clear();
}

void MbTrialData::copyBack(MacroblockNeighbourhood& neighbourhood) const {
  MacroblockData& current = neighbourhood.current();
  current.copyFrom(m_cMbData);
  current.coeffs().copyFrom(m_cCoeffs);
  current.mvd(0).copyFrom(m_acMvd[0]);
  current.motion(0).copyFrom(m_acMotion[0]);
  if (neighbourhood.slice().sliceType == SliceType::B) {
    current.mvd(1).copyFrom(m_acMvd[1]);
    current.motion(1).copyFrom(m_acMotion[1]);
  }
}

void MbTrialData::copyResidualBack(MacroblockNeighbourhood& neighbourhood) const {
  MacroblockData& current = neighbourhood.current();
  current.m_uiCodedBlockFlags = m_cMbData.m_uiCodedBlockFlags;
  current.m_uiCbp = m_cMbData.m_uiCbp;
  current.m_ucQp = m_cMbData.m_ucQp;
  current.coeffs().copyFrom(m_cCoeffs);
  current.m_bTransform8x8 = m_cMbData.m_bTransform8x8;
  current.m_usResidualPredictionMask = m_cMbData.m_usResidualPredictionMask;
}

void MbTrialData::copyChromaFrom(const MbTrialData& other) {
  for (int i = MbCoefficientRecord::kCbOffset; i < 384; ++i) {
    m_cCoeffs.m_asCoeff[i] = other.m_cCoeffs.m_asCoeff[i];
  }
  m_cMbData.m_ucIntraChromaPredMode = other.m_cMbData.m_ucIntraChromaPredMode;
  copyChroma(other);
  m_cPrediction.copyChroma(other.m_cPrediction);
  setChromaDistortions(other.getCbDistortion(), other.getCrDistortion());
}

}  // namespace h264
