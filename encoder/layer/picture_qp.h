#pragma once

#include <array>
#include <span>

#include "common/base/status.h"

namespace h264 {

/// The QP and Lagrangian multiplier of each picture of a group. By default the QP follows a per-picture weight that
/// says how far the picture's coding error spreads through the temporal prediction: pictures that many others
/// predict from get a lower QP. With explicit cascading the QP is the layer QP plus an offset per temporal level.
class PictureQp {
public:
  struct Settings {
    std::array<double, 6> meQp{};  ///< Motion-estimation QP per decomposition level.
    double meQpKey = 0.0;
    double qp = 26.0;
    bool explicitQpCascading = false;
    std::array<double, 8> dqpLevel{};  ///< By temporal level.
    unsigned layerId = 0;
    unsigned widthInMbs = 0;
  };

  /// A picture's QP and lambda.
  struct Choice {
    int qp = 0;
    double lambda = 0.0;
  };

  PictureQp() = default;
  explicit PictureQp(const Settings& settings) : m_cSettings(settings) {}
  const Settings& getSettings() const { return m_cSettings; }
  void setWidthInMbs(unsigned widthInMbs) { m_cSettings.widthInMbs = widthInMbs; }

  /// One level of the weight computation over `weights` (one per position, 1.0 at group start); the group start
  /// calls it for d = 0, 1, ... S - 1 in this order.
  void computeLevelWeights(unsigned level, unsigned gopPictures, std::span<double> weights) const;

  /// QP and lambda from a lambda base and a QP base value, for a picture of weight `weight` at temporal level t.
  Choice choose(double lambdaBase, double qpBase, double weight, unsigned temporalLevel) const;
  Choice forMotionEstimation(unsigned level, double weight, unsigned temporalLevel) const {
    return choose(m_cSettings.meQp[level], m_cSettings.meQp[level], weight, temporalLevel);
  }
  Choice forKeyPicture(double weight) const { return choose(m_cSettings.meQpKey, m_cSettings.qp, weight, 0); }
  Choice forHighPassPicture(double weight, unsigned temporalLevel) const {
    return choose(m_cSettings.qp, m_cSettings.qp, weight, temporalLevel);
  }

private:
  Settings m_cSettings;
};

}  // namespace h264
