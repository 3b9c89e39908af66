/*
 * Holds the lambda that setMbQpLambda takes, which later costs read, while the QP lives in the
 * macroblock's own record.
 */
#include "encoder/macroblock/rd_cost_model.h"

#include <cmath>

#include "common/macroblock/macroblock_neighbourhood.h"

namespace h264 {

// Lambda must stay below 32768 for its 16.16 form to fit int32_t.
StatusCode RdCostModel::setMbQpLambda(MacroblockNeighbourhood& neighbourhood, int qp, double lambda) {
  neighbourhood.current().m_ucQp = static_cast<uint8_t>(qp);
  m_dLambda = lambda;
  m_dSqrtLambda = std::sqrt(lambda);
  m_iFixSqrtLambda = static_cast<int32_t>(std::floor(m_dSqrtLambda * 65536.0));
  m_iFixLambda = static_cast<int32_t>(std::floor(lambda * 65536.0));
  return StatusCode::Ok;
}

double RdCostModel::cost(uint32_t bits, uint32_t distortion) const {
  // Halves round up: 3 bits at lambda 2.5 with distortion 10 give 18.
  const double value = std::floor(static_cast<double>(bits) * m_dLambda + static_cast<double>(distortion) + 0.5);
  // The design's conversion to an unsigned 32-bit integer; a cost that large never matters.
  return value >= 4294967295.0 ? 4294967295.0 : static_cast<double>(static_cast<uint32_t>(value));
}

// Without mb_qp_delta the decoder uses the predicted QP, so the record must hold it too;
// Intra16x16 always sends the delta.
StatusCode RdCostModel::fixMbQp(MacroblockNeighbourhood& neighbourhood) const {
  MacroblockData& mb = neighbourhood.current();
  if ((mb.m_uiCbp >> 24) == 0 && !mb.isIntra16x16()) {
    mb.m_ucQp = neighbourhood.getQpPred();
  }
  return StatusCode::Ok;
}

}  // namespace h264
