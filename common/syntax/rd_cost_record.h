#pragma once

#include <cstdint>

namespace h264 {

/// A rate-distortion cost with the encoder's bookkeeping counters; a cost of kNoCost means none yet.
class RdCostRecord {
public:
  static constexpr double kNoCost = 1.7e308;

  RdCostRecord() = default;
  RdCostRecord(double cost, int32_t bits, int32_t distortion, int32_t count3 = 0, int32_t count4 = 0,
               int32_t count5 = 0)
      : m_dCost(cost), m_aiCounters{bits, distortion, count3, count4, count5, 0} {}
  virtual ~RdCostRecord() = default;

  void reset() {
    m_dCost = kNoCost;
    for (int32_t& counter : m_aiCounters) {
      counter = 0;
    }
  }

  double m_dCost = 0;
  /// Bits, distortion and four more counters of the encoder.
  int32_t m_aiCounters[6] = {};
};

}  // namespace h264
