// The encoder's half of quantisation: forward quantisation of transform blocks and the block coders that turn a
// prediction into the reconstruction the decoder will compute from the levels (H.264 8.5 run backwards).

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/base/arithmetic.h"
#include "common/kernels/cpu.h"
#include "common/kernels/flat_quantiser.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/transform/quant_multipliers.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/macroblock/transform/transform_tables.h"
#if H264_X86_KERNELS
#include "common/kernels/x86/quantise_avx2.h"
#include "common/kernels/x86/transform_avx2.h"
#endif

namespace h264 {
namespace {

const QuantMultipliers& kQuant = kQuantMultipliers;

// ---- Any scaling list: 64-bit products, one position at a time.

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

// ---- Flat lists (no scaling matrix), the common case: whole blocks at once (common/kernels/flat_quantiser.h).

template <size_t kCount, typename T>
constexpr std::array<std::array<uint16_t, kCount>, 6> widened(const std::array<std::array<T, kCount>, 6>& in) {
  std::array<std::array<uint16_t, kCount>, 6> out{};
  for (size_t m = 0; m < 6; ++m) {
    for (size_t i = 0; i < kCount; ++i) {
      out[m][i] = static_cast<uint16_t>(in[m][i]);
    }
  }
  return out;
}

// The multipliers and normAdjust as 16-bit lanes (all below 2^15).
constexpr auto kMf4 = widened(kQuantMultipliers.mf4);
constexpr auto kMf8 = widened(kQuantMultipliers.mf8);
constexpr auto kNorm4 = widened(kNormAdjust4x4);
constexpr auto kNorm8 = widened(kNormAdjust8x8);
/// largestWeightedMf4x4 of each QP % 6, for the proofs of zero levels (4x4 coder, chroma components).
constexpr auto kWeightedMf4 = [] {
  std::array<uint32_t, 6> largest{};
  for (size_t m = 0; m < 6; ++m) {
    largest[m] = largestWeightedMf4x4(kMf4[m].data());
  }
  return largest;
}();

#if H264_X86_KERNELS
const bool kQuantiseAvx2 = hasAvx2();
#endif

template <int kCount>
int quantizeFlat(int16_t* levels, int16_t* coefficients, const uint16_t* mf, const uint16_t* norm, uint32_t offset,
                 int shift, int per) {
#if H264_X86_KERNELS
  if (kQuantiseAvx2) {
    return quantiseFlatAvx2(levels, coefficients, mf, norm, offset, shift, per, kCount);
  }
#endif
  return quantiseFlatPlain<kCount>(levels, coefficients, mf, norm, offset, shift, per);
}

/// Whether the 8x8 chroma component of flat lists provably quantises to no level (see provablyZero4x4): each 4x4
/// block by its sum of absolute differences under the AC rule, and the DC group, whose 2x2 transform values are at
/// most the sum over the four blocks (each block's DC at most its own sum), under the DC rule.
bool provablyZeroChroma(const int16_t* source, const int16_t* prediction, int stride, const QuantParams& params) {
  uint32_t sads[4];
#if H264_X86_KERNELS
  if (kQuantiseAvx2) {
    blockSads8x8Avx2(source, prediction, stride, sads);
  } else {
    blockSads8x8Plain(source, prediction, stride, sads);
  }
#else
  blockSads8x8Plain(source, prediction, stride, sads);
#endif
  uint32_t total = 0;
  for (const uint32_t sad : sads) {
    if (!provablyZero4x4(sad, kWeightedMf4[params.m_iRem], static_cast<uint32_t>(params.m_iOffset), params.m_iBits)) {
      return false;
    }
    total += sad;  // at most 4 x 8191: the DC group stays within 16 bits
  }
  return uint64_t{total} * kMf4[params.m_iRem][0] + 2 * static_cast<uint64_t>(params.m_iOffset) <
         (uint64_t{1} << (params.m_iBits + 1));
}

/// A 4x4 block by the AC rule with the luma or chroma record.
int quantizeFlat4x4(int16_t* levels, int16_t* coefficients, const QuantParams& params) {
  return quantizeFlat<16>(levels, coefficients, kMf4[params.m_iRem].data(), kNorm4[params.m_iRem].data(),
                          static_cast<uint32_t>(params.m_iOffset), params.m_iBits, params.m_iPer);
}

/// Flat 8x8 dequantisation (16 c normAdjust8x8 + 2^(5 - per)) >> (6 - per) is c normAdjust8x8 << (per - 2) for
/// per >= 2; below, the rounding needs the true product: redone in 32 bits from the levels.
void dequantiseFlat8x8LowQp(const int16_t* levels, int16_t* coefficients, const uint16_t* scale, int per) {
  const int shift = 2 - per;
  const int round = 1 << (shift - 1);
  for (int i = 0; i < 64; ++i) {
    coefficients[i] = static_cast<int16_t>((levels[i] * scale[i] + round) >> shift);
  }
}

void markLevels(const int16_t* levels, uint8_t* marks, const uint8_t* positions, int first, int count) {
  for (int i = first; i < count; ++i) {
    if (levels[i] != 0) {
      marks[positions[i]] = 1;
    }
  }
}

}  // namespace

void TransformQuantizer::quantize4x4(int16_t* levels, int16_t* coefficients, uint8_t* marks, const QuantParams& params,
                                     const uint8_t* weights, int& sum) {
  if (weights == nullptr) {
    sum = quantizeFlat4x4(levels, coefficients, params);
    if (marks != nullptr && sum != 0) {
      markLevels(levels, marks, kZigZag4x4Position.data(), 0, 16);
    }
    return;
  }
  sum = quantizeAc4x4(levels, coefficients, marks, params, weights, 0);
  dequantise4x4(coefficients, qpOf(params), weights, 0);
}

void TransformQuantizer::quantizeIntra16x16Block(int16_t* levels, int16_t* coefficients, const QuantParams& params,
                                                 const uint8_t* weights, int& dcSum, int& acSum) {
  const int16_t dcLevel = quantizeDc(coefficients[0], params, weights);
  dcSum += std::abs(dcLevel);
  const int16_t dc = coefficients[0];
  if (weights == nullptr) {
    // As the chroma blocks: the whole block by the AC rule, position 0 then given its DC level and the Hadamard DC.
    const int all = quantizeFlat4x4(levels, coefficients, params);
    acSum += all - std::abs(levels[0]);
    levels[0] = dcLevel;
    coefficients[0] = dc;
    return;
  }
  levels[0] = dcLevel;
  acSum += quantizeAc4x4(levels, coefficients, nullptr, params, weights, 1);
  dequantise4x4(coefficients, qpOf(params), weights, 1);
  coefficients[0] = dc;
}

void TransformQuantizer::quantizeChromaBlock(int16_t* levels, int16_t* coefficients, uint8_t* marks,
                                             const QuantParams& params, const uint8_t* weights, int& dcSum,
                                             int& acSum) {
  const int16_t dcLevel = quantizeDc(coefficients[0], params, weights);
  dcSum += std::abs(dcLevel);
  if (marks != nullptr && dcLevel != 0) {
    marks[0] = 1;
  }
  if (weights == nullptr) {
    // The whole block by the AC rule, then position 0 replaced by its DC level (its AC-rule magnitude taken out).
    const int all = quantizeFlat4x4(levels, coefficients, params);
    const int ac = all - std::abs(levels[0]);
    levels[0] = dcLevel;
    coefficients[0] = dcLevel;
    acSum += ac;
    if (marks != nullptr && ac != 0) {
      markLevels(levels, marks, kZigZag4x4Position.data(), 1, 16);
    }
    return;
  }
  levels[0] = dcLevel;
  coefficients[0] = dcLevel;
  acSum += quantizeAc4x4(levels, coefficients, marks, params, weights, 1);
  const int16_t dc = coefficients[0];
  dequantise4x4(coefficients, qpOf(params), weights, 1);
  coefficients[0] = dc;
}

void TransformQuantizer::quantize8x8(int16_t* levels, int16_t* coefficients, uint8_t* marks, const QuantParams& params,
                                     const uint8_t* weights, int& sum) {
  // The 8x8 rule: the offset doubled and one more bit of shift.
  const int64_t offset = 2 * int64_t{params.m_iOffset};
  const int shift = params.m_iBits + 1;
  if (weights == nullptr) {
    const uint16_t* scale = kNorm8[params.m_iRem].data();
    const int per = params.m_iPer;
    sum = quantizeFlat<64>(levels, coefficients, kMf8[params.m_iRem].data(), scale, static_cast<uint32_t>(offset),
                           shift, per >= 2 ? per - 2 : 0);
    if (per < 2) {
      dequantiseFlat8x8LowQp(levels, coefficients, scale, per);
    }
    if (marks != nullptr && sum != 0) {
      markLevels(levels, marks, kZigZag8x8Position.data(), 0, 64);
    }
    return;
  }
  const auto& mf = kQuant.mf8[params.m_iRem];
  sum = 0;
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

void TransformQuantizer::paramsChanged() {
  const QuantParams& params = m_cLumaParams;
  const int m = params.m_iRem;
  const auto offset = static_cast<uint32_t>(params.m_iOffset);
  m_cFlat4x4 = {kMf4[m].data(), kNorm4[m].data(), kWeightedMf4[m], offset, params.m_iBits, params.m_iPer};
  // The 8x8 rule: the offset doubled, one more bit of shift, and the dequantisation shift per - 2 (used for per >= 2).
  m_cFlat8x8 = {kMf8[m].data(), kNorm8[m].data(), 0, 2 * offset, params.m_iBits + 1, params.m_iPer - 2};
}

StatusCode TransformQuantizer::codeLuma4x4(const MbBuffer16& source, MbBuffer16& prediction, int16_t* levels,
                                           const uint8_t* weights, int& sum, uint8_t* marks) const {
#if H264_X86_KERNELS
  if (weights == nullptr && kQuantiseAvx2) {
    // Transform, quantisation and reconstruction without leaving the registers; the rule was set with the QP.
    const int blockSum =
        codeFlat4x4Avx2(source.m_pLumaPos, prediction.m_pLumaPos, MbBuffer16::kStride, levels, m_cFlat4x4, m_bClip);
    sum = blockSum;
    if (marks != nullptr && blockSum != 0) {
      markLevels(levels, marks, kZigZag4x4Position.data(), 0, 16);
    }
    return StatusCode::Ok;
  }
#endif
  return codeLuma4x4General(source, prediction, levels, weights, sum, marks);
}

// Out of line, so that the flat path above saves no registers for it.
[[gnu::noinline]] StatusCode TransformQuantizer::codeLuma4x4General(const MbBuffer16& source, MbBuffer16& prediction,
                                                                    int16_t* levels, const uint8_t* weights, int& sum,
                                                                    uint8_t* marks) const {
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
#if H264_X86_KERNELS
  if (weights == nullptr && kQuantiseAvx2 && m_cLumaParams.m_iPer >= 2) {
    // Transform, quantisation and reconstruction without leaving the registers (per >= 2 for the plain shift of
    // the dequantisation).
    sum = codeFlat8x8Avx2(source.m_pLumaPos, prediction.m_pLumaPos, MbBuffer16::kStride, levels, m_cFlat8x8, m_bClip);
    if (marks != nullptr && sum != 0) {
      markLevels(levels, marks, kZigZag8x8Position.data(), 0, 64);
    }
    return StatusCode::Ok;
  }
#endif
  alignas(16) int16_t coefficients[64];
  forward8x8Difference(source.m_pLumaPos, prediction.m_pLumaPos, MbBuffer16::kStride, coefficients);
  quantize8x8(levels, coefficients, marks, m_cLumaParams, weights, sum);
  if (sum != 0) {
    addInverse8x8(prediction.m_pLumaPos, MbBuffer16::kStride, coefficients);
  } else if (m_bClip) {
    // No level: the residual is 0, and adding it only clips the prediction.
    for (int y = 0; y < 8; ++y) {
      int16_t* row = prediction.m_pLumaPos + y * MbBuffer16::kStride;
      for (int x = 0; x < 8; ++x) {
        row[x] = static_cast<int16_t>(clipSample(row[x]));
      }
    }
  }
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
  const QuantParams& params = chromaParams(first);
  if (weights == nullptr && provablyZeroChroma(source, prediction, stride, params)) {
    // No level, and the work values (dequantised AC, DC levels) are all 0 as the coded path leaves them.
    std::fill_n(levels, 64, int16_t{0});
    std::fill_n(work, 64, int16_t{0});
    return StatusCode::Ok;
  }
  for (int blk = 0; blk < 4; ++blk) {
    const int offset = 4 * (blk & 1) + 4 * (blk >> 1) * stride;
    forward4x4Difference(source + offset, prediction + offset, stride, work + 16 * blk);
  }
  transformChromaDc(work);
  for (int blk = 0; blk < 4; ++blk) {
    uint8_t* marks = significance != nullptr ? significance + 16 * (40 + first + blk) : nullptr;
    quantizeChromaBlock(levels + 16 * blk, work + 16 * blk, marks, params, weights, dcSum, acSum);
  }
  return StatusCode::Ok;
}

}  // namespace h264
