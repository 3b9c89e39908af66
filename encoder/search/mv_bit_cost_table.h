#pragma once

#include <cstdint>
#include <vector>

#include "common/base/status.h"
#include "common/macroblock/motion_vector.h"

namespace h264 {

class RdCostModelIf;

/// The rate term of the motion search: the se(v) length of each vector-difference component and the lambda-weighted
/// cost of a candidate relative to its predictor, in integer arithmetic. The predictor is folded into two base
/// offsets, so that a candidate's rate is two loads, an add, a multiply and a shift.
class MvBitCostTable {
public:
  MvBitCostTable() = default;
  virtual ~MvBitCostTable() = default;

  /// Builds the table for differences of -2S .. 2S-1 quarter samples, S = 8 maxMv + 32; an existing table of the same
  /// size is kept. Failure without a model.
  StatusCode init(int maxMv, RdCostModelIf* model);
  StatusCode uninit();

  /// The predictor is in quarter samples.
  void setPredictor(MotionVector pred) {
    m_iPredX = pred.x;
    m_iPredY = pred.y;
  }
  /// 2 while candidates are full-sample vectors, 0 while they are quarter-sample vectors.
  MotionVector getPredictor() const { return MotionVector(m_iPredX, m_iPredY); }
  void setShift(int shift) { m_iShift = shift; }
  void setCostFactor(uint32_t factor) { m_uiCostFactor = factor; }
  uint32_t getCostFactor() const { return m_uiCostFactor; }

  /// The bits of both difference components of candidate (x, y); outside the table the code length is computed.
  uint32_t getBits(int x, int y) const {
    const int vx = x * (1 << m_iShift);
    const int vy = y * (1 << m_iShift);
    const uint32_t extent = 4 * m_uiBuiltSize;
    const uint32_t ix = static_cast<uint32_t>(vx - m_iPredX + 2 * static_cast<int>(m_uiBuiltSize));
    const uint32_t iy = static_cast<uint32_t>(vy - m_iPredY + 2 * static_cast<int>(m_uiBuiltSize));
    if (ix < extent && iy < extent) [[likely]] {
      return static_cast<uint32_t>(m_piCentre[vx - m_iPredX] + m_piCentre[vy - m_iPredY]);
    }
    return static_cast<uint32_t>(codeLength(vx - m_iPredX) + codeLength(vy - m_iPredY));
  }
  /// The bits of one difference component: getBits(x, y) is getColumnBits(x) + getRowBits(y).
  uint32_t getColumnBits(int x) const { return componentBits(x * (1 << m_iShift) - m_iPredX); }
  uint32_t getRowBits(int y) const { return componentBits(y * (1 << m_iShift) - m_iPredY); }
  uint32_t componentBits(int difference) const {
    const uint32_t index = static_cast<uint32_t>(difference + 2 * static_cast<int>(m_uiBuiltSize));
    return static_cast<uint32_t>(index < 4 * m_uiBuiltSize ? m_piCentre[difference] : codeLength(difference));
  }
  /// (bits x factor) >> 16, with a 64-bit product: the factor of the squared-error measure is lambda x 2^16.
  static uint32_t weigh(uint32_t bits, uint32_t factor) {
    return static_cast<uint32_t>((uint64_t{bits} * factor) >> 16);
  }
  uint32_t getCost(int x, int y) const { return weigh(getBits(x, y), m_uiCostFactor); }

  /// The se(v) length of v.
  static int codeLength(int v);

  RdCostModelIf* m_pRdCostModel = nullptr;
  std::vector<int32_t> m_piTable;
  const int32_t* m_piCentre = nullptr;
  uint32_t m_uiCostFactor = 0;
  int32_t m_iShift = 0;
  /// The size parameter S of the built table; 0 while none is built.
  uint32_t m_uiBuiltSize = 0;

private:
  int m_iPredX = 0;
  int m_iPredY = 0;
};

}  // namespace h264
