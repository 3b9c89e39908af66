/*
 * Turns the place of a picture in the temporal decomposition into a weight, and the weight into a
 * QP and a Lagrangian multiplier. The weights are refined in place level by level, each level
 * starting from the result of the one before, and the choice then lowers the QP by 6 for each
 * doubling of the weight.
 */
#include "encoder/layer/picture_qp.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace h264 {

namespace {

constexpr double kK1 = 0.22474487139158894;  // sqrt(1.5) - 1
constexpr double kK2 = 0.41421356237309515;  // sqrt(2) - 1
constexpr double kF1 = 0.8477912478906585;
constexpr double kF2 = 0.7071067811865476;  // 1 / sqrt(2)

/// Shares of the left reference, the right reference and the picture itself in every high-pass picture.
constexpr double kLeftShare = 0.2;
constexpr double kRightShare = 0.2;
constexpr double kOwnShare = 0.6;

}  // namespace

void PictureQp::computeLevelWeights(unsigned level, unsigned gopPictures, std::span<double> weights) const {
  const unsigned n = gopPictures >> level;
  // Read before the loop, which overwrites weights[0] at j = 0.
  const double w0 = weights[0];
  std::vector<double> a(n + 2, 0.0);
  std::vector<double> b(n + 2, 0.0);
  std::vector<double> c(n + 2, 0.0);
  for (unsigned j = 1; j <= n; j += 2) {
    a[j] = kLeftShare;
    b[j] = kRightShare;
    c[j] = kOwnShare;
  }
  std::vector<double> v(n + 1, 0.0);
  double sum = 0.0;
  for (unsigned j = 0; j <= n; j += 2) {
    // The first and last even positions have a single high-pass neighbour, inner ones average two.
    // With n = 4 the values are about 1.150, 1.218 and 1.150.
    if (j == 0) {
      v[j] = n > 0 ? 1 + kK1 * c[1] / 2 + kK2 * a[1] : 1.0;
    } else if (j + 1 < n) {
      v[j] = 1 + kK1 * (c[j - 1] + c[j + 1]) / 2 + kK2 * (b[j - 1] + a[j + 1]) / 2;
    } else {
      v[j] = 1 + kK1 * c[j - 1] / 2 + kK2 * b[j - 1];
    }
    sum += v[j];
  }
  const double average = sum / (n / 2 + 1);
  const bool smallBase = m_cSettings.layerId == 0 && m_cSettings.widthInMbs <= 11;
  const double f1 = smallBase ? 1.0 : kF1;
  const double f2 = smallBase ? 1.0 : kF2;
  for (unsigned j = 0; j <= n; ++j) {
    double& weight = weights[static_cast<std::size_t>(j) << level];
    // Odd positions get about 0.79 times w0, or w0 itself for a small base; even ones share the
    // average, 1.173 for n = 4.
    weight = j % 2 == 1 ? w0 * ((a[j] + b[j]) * (f2 - 1) + c[j] * (f1 - 1) + 1) : w0 * average;
  }
}

PictureQp::Choice PictureQp::choose(double lambdaBase, double qpBase, double weight, unsigned temporalLevel) const {
  const auto value = [&](double base) {
    return m_cSettings.explicitQpCascading ? base + m_cSettings.dqpLevel[std::min(temporalLevel, 7u)]
                                           : base - 6.0 * (std::log10(weight) / std::log10(2.0));
  };
  const double lambdaValue = value(lambdaBase);
  const double qpValue = value(qpBase);
  Choice choice;
  // Uses the unrounded value: 24 gives 0.85 * 2^4 = 13.6.
  choice.lambda = 0.85 * std::pow(2.0, std::min(lambdaValue, 52.0) / 3.0 - 4.0);
  choice.qp = std::clamp(static_cast<int>(std::floor(qpValue + 0.5)), 0, 51);
  return choice;
}

}  // namespace h264
