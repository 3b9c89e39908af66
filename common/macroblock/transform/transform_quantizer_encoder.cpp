// The encoder's half of quantisation: forward quantisation of transform blocks and the block coders that turn a
// prediction into the reconstruction the decoder will compute from the levels (H.264 8.5 run backwards).

#include <array>
#include <cstdlib>

#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/transform/quant_multipliers.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/macroblock/transform/transform_tables.h"

namespace h264 {
namespace {

const QuantMultipliers& kQuant = kQuantMultipliers;

/// |c| x MF, divided by the weight where a list is given (64 bits: a weight of 1 makes it 16 times larger).
inline int64_t scaledMagnitude(int c, int32_t mf, const uint8_t* weights, int i) {
  const int64_t m = int64_t{std::abs(c)} * mf;
  return weights != nullptr ? (m * 16) / weights[i] : m;
}

inline int16_t signedLevel(int64_t level, int c) {
  const int64_t limit = 32767;
  const int64_t clipped = level > limit ? limit : level;
  return static_cast<int16_t>(c < 0 ? -clipped : clipped);
}

int qpOf(const QuantParams& params) {
  return 6 * params.m_iPer + params.m_iRem;
}

/// The levels of positions first..15 by the normal rule into `levels` and `coefficients`; returns the magnitudes.
int quantizeAc4x4(int16_t* levels, int16_t* coefficients, uint8_t* marks, const QuantParams& params,
                  const uint8_t* weights, int first) {
  const auto& mf = kQuant.mf4[params.m_iRem];
  int sum = 0;
  for (int i = first; i < 16; ++i) {
    const int c = coefficients[i];
    const int64_t level = (scaledMagnitude(c, mf[i], weights, i) + params.m_iOffset) >> params.m_iBits;
    levels[i] = signedLevel(level, c);
    coefficients[i] = levels[i];
    if (level != 0) {
      sum += static_cast<int>(level > 32767 ? 32767 : level);
      if (marks != nullptr) {
        marks[kZigZag4x4Position[i]] = 1;
      }
    }
  }
  return sum;
}

/// The DC rule of the Intra16x16 and chroma DC coefficients.
int16_t quantizeDc(int c, const QuantParams& params, const uint8_t* weights) {
  const int64_t level =
      (scaledMagnitude(c, kQuant.mf4[params.m_iRem][0], weights, 0) + 2 * int64_t{params.m_iOffset}) >>
      (params.m_iBits + 1);
  return signedLevel(level, c);
}

}  // namespace

void TransformQuantizer::quantize4x4(int16_t* levels, int16_t* coefficients, uint8_t* marks, const QuantParams& params,
                                     const uint8_t* weights, int& sum) {
  sum = quantizeAc4x4(levels, coefficients, marks, params, weights, 0);
  dequantise4x4(coefficients, qpOf(params), weights, 0);
}

void TransformQuantizer::quantizeIntra16x16Block(int16_t* levels, int16_t* coefficients, const QuantParams& params,
                                                 const uint8_t* weights, int& dcSum, int& acSum) {
  levels[0] = quantizeDc(coefficients[0], params, weights);
  dcSum += std::abs(levels[0]);
  const int16_t dc = coefficients[0];
  acSum += quantizeAc4x4(levels, coefficients, nullptr, params, weights, 1);
  dequantise4x4(coefficients, qpOf(params), weights, 1);
  coefficients[0] = dc;
}

void TransformQuantizer::quantizeChromaBlock(int16_t* levels, int16_t* coefficients, uint8_t* marks,
                                             const QuantParams& params, const uint8_t* weights, int& dcSum,
                                             int& acSum) {
  levels[0] = quantizeDc(coefficients[0], params, weights);
  coefficients[0] = levels[0];
  dcSum += std::abs(levels[0]);
  if (marks != nullptr && levels[0] != 0) {
    marks[0] = 1;
  }
  acSum += quantizeAc4x4(levels, coefficients, marks, params, weights, 1);
  const int16_t dc = coefficients[0];
  dequantise4x4(coefficients, qpOf(params), weights, 1);
  coefficients[0] = dc;
}

void TransformQuantizer::quantize8x8(int16_t* levels, int16_t* coefficients, uint8_t* marks, const QuantParams& params,
                                     const uint8_t* weights, int& sum) {
  const auto& mf = kQuant.mf8[params.m_iRem];
  sum = 0;
  // The 8x8 rule: the offset doubled and one more bit of shift.
  const int64_t offset = 2 * int64_t{params.m_iOffset};
  const int shift = params.m_iBits + 1;
  for (int i = 0; i < 64; ++i) {
    const int c = coefficients[i];
    const int64_t level = (scaledMagnitude(c, mf[i], weights, i) + offset) >> shift;
    levels[i] = signedLevel(level, c);
    coefficients[i] = levels[i];
    if (level != 0) {
      sum += std::abs(levels[i]);
      if (marks != nullptr) {
        marks[kZigZag8x8Position[i]] = 1;
      }
    }
  }
  dequantise8x8(coefficients, qpOf(params), weights);
}

StatusCode TransformQuantizer::codeLuma4x4(const MbBuffer16& source, MbBuffer16& prediction, int16_t* levels,
                                           const uint8_t* weights, int& sum, uint8_t* marks) const {
  alignas(16) int16_t coefficients[16];
  forward4x4Difference(source.m_pLumaPos, prediction.m_pLumaPos, MbBuffer16::kStride, coefficients);
  quantize4x4(levels, coefficients, marks, m_cLumaParams, weights, sum);
  if (sum != 0) {
    addInverse4x4(prediction.m_pLumaPos, MbBuffer16::kStride, coefficients);
  }
  return StatusCode::Ok;
}

StatusCode TransformQuantizer::codeLuma8x8(const MbBuffer16& source, MbBuffer16& prediction, int16_t* levels,
                                           const uint8_t* weights, int& sum, uint8_t* marks) const {
  alignas(16) int16_t coefficients[64];
  forward8x8Difference(source.m_pLumaPos, prediction.m_pLumaPos, MbBuffer16::kStride, coefficients);
  quantize8x8(levels, coefficients, marks, m_cLumaParams, weights, sum);
  addInverse8x8(prediction.m_pLumaPos, MbBuffer16::kStride, coefficients);
  return StatusCode::Ok;
}

StatusCode TransformQuantizer::codeIntra16x16Luma(const MbBuffer16& source, MbBuffer16& prediction, int16_t* levels,
                                                  const uint8_t* weights, int& dcSum, int& acSum) const {
  alignas(16) int16_t group[256];
  const Plane<const int16_t> sourceLuma = source.luma();
  const Plane<int16_t> predictionLuma = prediction.luma();
  for (int blk = 0; blk < 16; ++blk) {
    const int x = 4 * (blk & 3), y = 4 * (blk >> 2);
    forward4x4Difference(sourceLuma.offset(x, y).data, predictionLuma.offset(x, y).data, MbBuffer16::kStride,
                         group + 16 * blk);
  }
  forwardLumaDcHadamard(group);
  for (int blk = 0; blk < 16; ++blk) {
    quantizeIntra16x16Block(levels + 16 * blk, group + 16 * blk, m_cLumaParams, weights, dcSum, acSum);
  }
  for (int blk = 0; blk < 16; ++blk) {
    group[16 * blk] = levels[16 * blk];
  }
  // The decoder's scaling of the DC group (8.5.10), with the list's DC weight inside the product.
  dequantiseLumaDc(group, qpOf(m_cLumaParams), weights != nullptr ? weights[0] : 16);
  for (int blk = 0; blk < 16; ++blk) {
    const int x = 4 * (blk & 3), y = 4 * (blk >> 2);
    addInverse4x4(predictionLuma.offset(x, y).data, MbBuffer16::kStride, group + 16 * blk);
  }
  return StatusCode::Ok;
}

StatusCode TransformQuantizer::codeChroma(const int16_t* source, const int16_t* prediction, uint8_t* significance,
                                          int first, int stride, int16_t* levels, int16_t* work, const uint8_t* weights,
                                          int& dcSum, int& acSum) const {
  for (int blk = 0; blk < 4; ++blk) {
    const int offset = 4 * (blk & 1) + 4 * (blk >> 1) * stride;
    forward4x4Difference(source + offset, prediction + offset, stride, work + 16 * blk);
  }
  transformChromaDc(work);
  const QuantParams& params = chromaParams(first);
  for (int blk = 0; blk < 4; ++blk) {
    uint8_t* marks = significance != nullptr ? significance + 16 * (40 + first + blk) : nullptr;
    quantizeChromaBlock(levels + 16 * blk, work + 16 * blk, marks, params, weights, dcSum, acSum);
  }
  return StatusCode::Ok;
}

}  // namespace h264
