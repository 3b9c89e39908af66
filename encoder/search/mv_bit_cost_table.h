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
  /// The fewest bits whose weighed rate reaches `limit` (a candidate of that many bits or more cannot cost less than
  /// `limit`): weigh is non-decreasing in the bits, and floor(b f / 2^16) >= L holds from b = ceil(L 2^16 / f) on.
  /// UINT32_MAX where no count reaches it (a zero factor).
  uint32_t bitsReaching(uint32_t limit) const { return bitsReachingOf(limit, m_uiCostFactor); }
  static uint32_t bitsReachingOf(uint32_t limit, uint32_t factor) {
    if (limit == 0) {
      return 0;
    }
    if (factor == 0) {
      return UINT32_MAX;
    }
    const uint64_t bits = ((uint64_t{limit} << 16) + factor - 1) / factor;
    return bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
  }

  /// The bits of full-sample candidates (shift 2) as getBits counts them, from copies of the table's fields that a
  /// search loop keeps in registers; valid while the table, the predictor and the shift stay.
  struct FullSampleBits {
    const int32_t* centre;
    int predX;
    int predY;
    int half;
    uint32_t extent;
    uint32_t component(int difference) const {
      return static_cast<uint32_t>(static_cast<uint32_t>(difference + half) < extent ? centre[difference]
                                                                                     : codeLength(difference));
    }
    uint32_t column(int x) const { return component(4 * x - predX); }
    uint32_t row(int y) const { return component(4 * y - predY); }
    /// Whether the table holds every candidate of columns minX..maxX and rows minY..maxY.
    bool holds(int minX, int maxX, int minY, int maxY) const {
      const auto inside = [this](int difference) { return static_cast<uint32_t>(difference + half) < extent; };
      return inside(4 * minX - predX) && inside(4 * maxX - predX) && inside(4 * minY - predY) &&
             inside(4 * maxY - predY);
    }
    /// column(x) + row(y) for a candidate that the table holds.
    uint32_t held(int x, int y) const { return static_cast<uint32_t>(centre[4 * x - predX] + centre[4 * y - predY]); }
  };
  FullSampleBits fullSampleBits() const {
    return {m_piCentre, m_iPredX, m_iPredY, 2 * static_cast<int>(m_uiBuiltSize), 4 * m_uiBuiltSize};
  }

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
