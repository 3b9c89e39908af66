/*
 * Turns transformed residuals into refinement levels in place. Each function scales the
 * dequantised base value to the forward-transform domain, subtracts it, quantises the magnitude of
 * the difference with 64-bit products, and lets signedLevel restore the sign and apply the limits.
 * The returned sum is zero exactly when no level is left.
 */
#include "common/refinement/refinement_quantiser.h"

#include <array>
#include <cstdlib>

#include "common/macroblock/transform/quant_multipliers.h"

namespace h264 {

namespace refinement_quantiser {

namespace {

/// The gains from the dequantised domain to the forward-transform domain, per raster column (and row).
constexpr int kNorm4[4] = {4, 5, 4, 5};
constexpr int kNorm8[8] = {8, 9, 5, 9, 8, 9, 5, 9};

int16_t signedLevel(int difference, int64_t level, bool baseSignificant) {
  // A coefficient that is already significant can move by one step only, which matches the three
  // refinement symbols 0, 1 and 2 of the walk.
  if (level != 0 && baseSignificant) {
    level = 1;
  }
  if (level > 32767) {
    level = 32767;
  }
  return static_cast<int16_t>(difference < 0 ? -level : level);
}

int64_t scaled(int magnitude, int mf, const uint8_t* weights, int i) {
  int64_t m = int64_t{magnitude} * mf;
  // Weight 16 is neutral, and a zero weight counts as flat, which avoids a division by zero.
  if (weights != nullptr && weights[i] != 0) {
    m = (m * 16) / weights[i];
  }
  return m;
}

}  // namespace

int quantise4x4(int16_t* coefficients, const int16_t* base, const uint8_t* significant, bool skipDc,
                const QuantParams& params, const uint8_t* weights) {
  int sum = 0;
  for (int pos = skipDc ? 1 : 0; pos < 16; ++pos) {
    // For a base value of 64, position 0 gives (4 * 4 * 64 + 32) >> 6 = 16 and position 5 gives
    // 25.
    const int prediction = (kNorm4[pos & 3] * kNorm4[pos >> 2] * base[pos] + 32) >> 6;
    const int d = coefficients[pos] - prediction;
    const int64_t level =
        (scaled(std::abs(d), kQuantMultipliers.mf4[params.m_iRem][pos], weights, pos) + params.m_iOffset) >>
        params.m_iBits;
    coefficients[pos] = signedLevel(d, level, significant[pos] != 0);
    sum += std::abs(coefficients[pos]);
  }
  return sum;
}

int quantise8x8(int16_t* coefficients, const int16_t* base, const uint8_t* significant, const QuantParams& params,
                const uint8_t* weights) {
  int sum = 0;
  for (int pos = 0; pos < 64; ++pos) {
    const int prediction = (kNorm8[pos & 7] * kNorm8[pos >> 3] * base[pos] + 32) >> 6;
    const int d = coefficients[pos] - prediction;
    // The shift is one bit longer than for 4x4, so the offset is doubled to keep the same rounding
    // fraction.
    const int64_t level = (scaled(std::abs(d), kQuantMultipliers.mf8[params.m_iRem][pos], weights, pos) +
                           2 * int64_t{params.m_iOffset}) >>
                          (params.m_iBits + 1);
    coefficients[pos] = signedLevel(d, level, significant[pos] != 0);
    sum += std::abs(coefficients[pos]);
  }
  return sum;
}

int quantiseDc(int16_t& coefficient, int prediction, bool significant, const QuantParams& params, int weight) {
  const int d = coefficient - prediction;
  int64_t m = int64_t{std::abs(d)} * kQuantMultipliers.mf4[params.m_iRem][0];
  if (weight != 16 && weight != 0) {
    m = (m * 16) / weight;
  }
  const int64_t level = (m + 2 * int64_t{params.m_iOffset}) >> (params.m_iBits + 1);
  coefficient = signedLevel(d, level, significant);
  return std::abs(coefficient);
}

}  // namespace refinement_quantiser

}  // namespace h264
