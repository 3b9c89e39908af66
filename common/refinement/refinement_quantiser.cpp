#include "common/refinement/refinement_quantiser.h"

#include <array>
#include <cstdlib>

namespace h264 {

namespace refinement_quantiser {

namespace {

constexpr int kMf4Class[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                 {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
constexpr int kMf8Class[6][6] = {{13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
                                 {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
                                 {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

constexpr int class4(int i) {
  const int row = i >> 2, column = i & 3;
  if ((row & 1) == 0 && (column & 1) == 0) {
    return 0;
  }
  return (row & 1) && (column & 1) ? 1 : 2;
}

constexpr int class8(int i) {
  const int row = i >> 3, column = i & 7;
  const bool row4 = row % 4 == 0, column4 = column % 4 == 0;
  const bool rowOdd = row & 1, columnOdd = column & 1;
  if (row4 && column4) {
    return 0;
  }
  if (rowOdd && columnOdd) {
    return 1;
  }
  if (row % 4 == 2 && column % 4 == 2) {
    return 2;
  }
  if ((row4 && columnOdd) || (column4 && rowOdd)) {
    return 3;
  }
  if ((row4 && column % 4 == 2) || (column4 && row % 4 == 2)) {
    return 4;
  }
  return 5;
}

/// The gains from the dequantised domain to the forward-transform domain, per raster column (and row).
constexpr int kNorm4[4] = {4, 5, 4, 5};
constexpr int kNorm8[8] = {8, 9, 5, 9, 8, 9, 5, 9};

int16_t signedLevel(int difference, int64_t level, bool baseSignificant) {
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
  if (weights != nullptr && weights[i] != 0) {
    m = (m * 16) / weights[i];
  }
  return m;
}

}  // namespace

int quantise4x4(int16_t* coefficients, const int16_t* base, bool skipDc, const QuantParams& params,
                const uint8_t* weights) {
  int sum = 0;
  for (int pos = skipDc ? 1 : 0; pos < 16; ++pos) {
    const int prediction = (kNorm4[pos & 3] * kNorm4[pos >> 2] * base[pos] + 32) >> 6;
    const int d = coefficients[pos] - prediction;
    const int64_t level =
        (scaled(std::abs(d), kMf4Class[params.m_iRem][class4(pos)], weights, pos) + params.m_iOffset) >> params.m_iBits;
    coefficients[pos] = signedLevel(d, level, base[pos] != 0);
    sum += std::abs(coefficients[pos]);
  }
  return sum;
}

int quantise8x8(int16_t* coefficients, const int16_t* base, const QuantParams& params, const uint8_t* weights) {
  int sum = 0;
  for (int pos = 0; pos < 64; ++pos) {
    const int prediction = (kNorm8[pos & 7] * kNorm8[pos >> 3] * base[pos] + 32) >> 6;
    const int d = coefficients[pos] - prediction;
    const int64_t level =
        (scaled(std::abs(d), kMf8Class[params.m_iRem][class8(pos)], weights, pos) + 2 * int64_t{params.m_iOffset}) >>
        (params.m_iBits + 1);
    coefficients[pos] = signedLevel(d, level, base[pos] != 0);
    sum += std::abs(coefficients[pos]);
  }
  return sum;
}

int quantiseDc(int16_t& coefficient, int16_t base, const QuantParams& params, int weight, int baseWeight) {
  const int scaledBase = baseWeight == 16 ? base : (base * baseWeight) / 16;
  const int d = coefficient - ((scaledBase + 1) >> 1);
  int64_t m = int64_t{std::abs(d)} * kMf4Class[params.m_iRem][0];
  if (weight != 16 && weight != 0) {
    m = (m * 16) / weight;
  }
  const int64_t level = (m + 2 * int64_t{params.m_iOffset}) >> (params.m_iBits + 1);
  coefficient = signedLevel(d, level, base != 0);
  return std::abs(coefficient);
}

}  // namespace refinement_quantiser

}  // namespace h264
