#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

class MacroblockNeighbourhood;

/// The rate-distortion trade-off of the current macroblock: lambda, and the costs that every mode decision and
/// motion search compares. Shared by the macroblock encoder, the syntax coder and the motion search.
class RdCostModelIf {
public:
  virtual ~RdCostModelIf() = default;

  /// Writes `qp` into the current macroblock's record and takes `lambda` for the macroblock.
  virtual StatusCode setMbQpLambda(MacroblockNeighbourhood& neighbourhood, int qp, double lambda) = 0;
  /// floor(bits x lambda + distortion + 0.5), as an unsigned 32-bit value.
  virtual double getCost(uint32_t bits, uint32_t distortion) const = 0;
  /// bits x lambda + distortion, unrounded.
  virtual double getFCost(uint32_t bits, uint32_t distortion) const = 0;
  /// The 16.16 fixed-point weight of a motion bit: sqrt(lambda) for SAD-like measures, lambda for SSE.
  virtual uint32_t getMotionCostFactor(bool sadMetric) const = 0;
  /// A macroblock without luma 8x8 blocks and chroma (and not Intra16x16) takes the predicted QP, so that it spends
  /// no mb_qp_delta.
  virtual StatusCode fixMbQp(MacroblockNeighbourhood& neighbourhood) const = 0;
};

/// The one cost model of the encoder.
class RdCostModel final : public RdCostModelIf {
public:
  RdCostModel() = default;
  ~RdCostModel() override = default;

  StatusCode setMbQpLambda(MacroblockNeighbourhood& neighbourhood, int qp, double lambda) override;
  double getCost(uint32_t bits, uint32_t distortion) const override { return cost(bits, distortion); }
  double getFCost(uint32_t bits, uint32_t distortion) const override { return fcost(bits, distortion); }
  uint32_t getMotionCostFactor(bool sadMetric) const override {
    return static_cast<uint32_t>(sadMetric ? m_iFixSqrtLambda : m_iFixLambda);
  }
  StatusCode fixMbQp(MacroblockNeighbourhood& neighbourhood) const override;

  /// The same without a virtual call, for callers that know the model.
  double cost(uint32_t bits, uint32_t distortion) const;
  double fcost(uint32_t bits, uint32_t distortion) const {
    return m_dLambda * static_cast<double>(bits) + static_cast<double>(distortion);
  }
  double getLambda() const { return m_dLambda; }

private:
  double m_dLambda = 0;
  double m_dSqrtLambda = 0;
  int32_t m_iFixSqrtLambda = 0;
  int32_t m_iFixLambda = 0;
};

}  // namespace h264
