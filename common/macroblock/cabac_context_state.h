#pragma once

#include <cstdint>

namespace h264 {

/// One adaptive probability model of CABAC (H.264 9.3.1.1).
struct CabacContextState {
  uint8_t m_ucState = 0;   ///< (pStateIdx << 1) | valMPS.
  uint32_t m_uiCount = 0;  ///< A second word for the coders' own use; zero after init.

  /// pStateIdx and valMPS from the (m, n) pair at slice QP `qp`.
  void init(const int16_t mn[2], int qp) {
    int pre = mn[1] + ((mn[0] * qp) >> 4);
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    m_ucState = static_cast<uint8_t>(pre <= 63 ? (63 - pre) << 1 : ((pre - 64) << 1) | 1);
    m_uiCount = 0;
  }
  int getStateIdx() const { return m_ucState >> 1; }
  int getMps() const { return m_ucState & 1; }
};

}  // namespace h264
