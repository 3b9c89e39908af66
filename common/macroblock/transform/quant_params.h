#pragma once

#include <cstdint>

namespace h264 {

/// The QP-dependent quantities of one colour component of a macroblock.
struct QuantParams {
  int32_t m_iPer = 0;     ///< QP / 6
  int32_t m_iRem = 0;     ///< QP % 6
  int32_t m_iBits = 0;    ///< 15 + QP / 6, the quantisation shift of the 4x4 transform
  int32_t m_iOffset = 0;  ///< 2^bits / 3 for intra, 2^bits / 6 for inter macroblocks

  void set(int qp, bool intra) {
    m_iPer = qp / 6;
    m_iRem = qp % 6;
    m_iBits = 15 + m_iPer;
    m_iOffset = (1 << m_iBits) / (intra ? 3 : 6);
  }
  bool operator==(const QuantParams&) const = default;
};

}  // namespace h264
