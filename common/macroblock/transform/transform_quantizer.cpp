/*
 * Scales levels back to coefficients, transforms residuals forward, and adds inverse transforms to
 * a prediction. The scaling of whole blocks is done here, while the transforms and the DC group
 * scaling go to the h264 kernels. An ordinary block passes through dequantise4x4() or
 * dequantise8x8() and then an addInverse method. Where the DC is coded apart, the block is
 * dequantised with first = 1, the DC group gets its own inverse transform and scaling, and only
 * then can the blocks be added. Dequantisation overwrites the caller's coefficients, and m_bClip
 * is the only object state read.
 */
#include "common/macroblock/transform/transform_quantizer.h"

#include <array>

#include "common/kernels/cpu.h"
#include "common/kernels/inverse_transform.h"
#include "common/macroblock/transform/transform_tables.h"
#if H264_X86_KERNELS
#include "common/kernels/x86/transform_avx2.h"
#endif

namespace h264 {

namespace {

// Whole blocks without branches, in loops the compiler vectorises. LevelScale = w normAdjust <= 255 x 58 fits 16 bits
// and |c| <= 32768, so c LevelScale fits 32 bits (a widening 16-bit multiply); where it is shifted left only its low
// 16 bits are stored, which a 16-bit multiply gives exactly. A zero coefficient stays zero (the rounding term is below
// the divisor).

template <int kCount>
void dequantiseBlock(int16_t* __restrict coefficients, const int16_t* __restrict levelScale, int shift) {
  // Taken from QP 24 up for 4x4 blocks (shift = per - 4) and from QP 36 up for 8x8 blocks (shift =
  // per - 6); nothing is divided, so no rounding is needed.
  if (shift >= 0) {
    for (int i = 0; i < kCount; ++i) {
      const uint16_t product = static_cast<uint16_t>(coefficients[i] * levelScale[i]);
      coefficients[i] = static_cast<int16_t>(product << shift);
    }
    return;
  }
  const int right = -shift;
  // Half the divisor; right is at least 1 here, so the shift count cannot go negative. With level
  // 3, weight 17 and normAdjust 10 at QP 0, right is 4 and (510 + 8) >> 4 gives 32 for the exact
  // 31.875.
  const int round = 1 << (right - 1);
  for (int i = 0; i < kCount; ++i) {
    coefficients[i] = static_cast<int16_t>((int32_t{coefficients[i]} * levelScale[i] + round) >> right);
  }
}

/// LevelScale of a list: w normAdjust.
template <int kCount>
void levelScaleOf(const uint8_t* __restrict weights, const uint8_t* __restrict norm, int16_t* __restrict levelScale) {
  for (int i = 0; i < kCount; ++i) {
    levelScale[i] = static_cast<int16_t>(weights[i] * norm[i]);
  }
}

/// LevelScale8x8 of the flat list (weights 16) by QP % 6.
constexpr std::array<std::array<int16_t, 64>, 6> kFlatLevelScale8x8 = [] {
  std::array<std::array<int16_t, 64>, 6> scale{};
  for (int m = 0; m < 6; ++m) {
    for (int i = 0; i < 64; ++i) {
      scale[m][i] = static_cast<int16_t>(16 * kNormAdjust8x8[m][i]);
    }
  }
  return scale;
}();

/// The flat 4x4 rule c normAdjust << per, kept to 16 bits.
void dequantiseFlat4x4(int16_t* __restrict coefficients, const uint8_t* __restrict norm, int per) {
  for (int i = 0; i < 16; ++i) {
    const uint16_t product = static_cast<uint16_t>(coefficients[i] * norm[i]);
    coefficients[i] = static_cast<int16_t>(product << per);
  }
}

#if H264_X86_KERNELS
// Set once during static initialisation, so the block functions test only a flag.
const bool kTransformAvx2 = hasAvx2();
#endif

}  // namespace

// The QP must not be negative, because qp % 6 indexes the table directly.
void TransformQuantizer::dequantise4x4(int16_t* coefficients, int qp, const uint8_t* weights, int first) {
  // Position 0 (a DC coded apart) is kept aside so that the loops always run over the whole block.
  const int16_t dc = coefficients[0];
  const int per = qp / 6;
  if (weights == nullptr) {
    // Flat weights 16: (c * 16 * v << per) >> 4 is exact.
    dequantiseFlat4x4(coefficients, kNormAdjust4x4[qp % 6].data(), per);
  } else {
    int16_t levelScale[16];
    levelScaleOf<16>(weights, kNormAdjust4x4[qp % 6].data(), levelScale);
    dequantiseBlock<16>(coefficients, levelScale, per - 4);
  }
  // Any non-zero first spares position 0 alone, so 0 and 1 are the useful values.
  if (first != 0) {
    coefficients[0] = dc;
  }
}

void TransformQuantizer::dequantise8x8(int16_t* coefficients, int qp, const uint8_t* weights) {
  // Unlike the flat 4x4 case this one still needs rounding: weight 16 cancels only 4 of the 6 bits
  // shifted out, which leaves a fraction while QP is below 12. At QP 0 a level of 1 with
  // normAdjust 18 gives (288 + 32) >> 6 = 5.
  if (weights == nullptr) {
    dequantiseBlock<64>(coefficients, kFlatLevelScale8x8[qp % 6].data(), qp / 6 - 6);
    return;
  }
  int16_t levelScale[64];
  levelScaleOf<64>(weights, kNormAdjust8x8[qp % 6].data(), levelScale);
  dequantiseBlock<64>(coefficients, levelScale, qp / 6 - 6);
}

void TransformQuantizer::dequantiseLumaDc(int16_t* group, int qp, int dcWeight) {
  // The QP period is passed apart from the scale here, whereas the chroma version folds it into
  // the scale.
  h264::invLumaDcDequant(group, dcWeight * kNormAdjust4x4[qp % 6][0], qp / 6);
}

void TransformQuantizer::dequantiseChromaDc(int16_t* group, int qpc, int dcWeight) {
  h264::invChromaDcDequant(group, dcWeight * chromaDcLevelScale(qpc));
}

int TransformQuantizer::chromaDcLevelScale(int qpc) {
  // QPc 27 gives 14 << 4 = 224, which a flat dcWeight of 16 turns into 3584.
  return kNormAdjust4x4[qpc % 6][0] << (qpc / 6);
}

void TransformQuantizer::forward4x4(const int16_t* residual, int stride, int16_t* out) {
  // The h264:: qualifier selects the free kernel; the bare name would find this member first and
  // recurse. The same holds for the other wrappers that share a kernel's name.
  h264::forward4x4(residual, stride, out);
}

void TransformQuantizer::forward4x4Difference(const int16_t* source, const int16_t* prediction, int stride,
                                              int16_t* out) {
#if H264_X86_KERNELS
  // Takes both blocks directly, so the temporary difference is built only on the plain path. One
  // stride serves source and prediction alike.
  if (kTransformAvx2) {
    forward4x4DifferenceAvx2(source, prediction, stride, out);
    return;
  }
#endif
  int16_t difference[16];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      difference[4 * y + x] = static_cast<int16_t>(source[y * stride + x] - prediction[y * stride + x]);
    }
  }
  // The difference is packed, hence stride 4 instead of the caller's.
  h264::forward4x4(difference, 4, out);
}

void TransformQuantizer::forward8x8(const int16_t* residual, int stride, int16_t* out) {
  h264::forward8x8(residual, stride, out);
}

void TransformQuantizer::forward8x8Difference(const int16_t* source, const int16_t* prediction, int stride,
                                              int16_t* out) {
#if H264_X86_KERNELS
  if (kTransformAvx2) {
    forward8x8DifferenceAvx2(source, prediction, stride, out);
    return;
  }
#endif
  int16_t difference[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      difference[8 * y + x] = static_cast<int16_t>(source[y * stride + x] - prediction[y * stride + x]);
    }
  }
  h264::forward8x8(difference, 8, out);
}

void TransformQuantizer::forwardLumaDcHadamard(int16_t* group) {
  // Works in place on 16 consecutive blocks of 16 coefficients, touching the DC at the start of
  // each, so the forward 4x4 transforms must have run first.
  h264::forwardLumaDcHadamard(group);
}
void TransformQuantizer::transformChromaDc(int16_t* group) {
  h264::transformChromaDc(group);
}
void TransformQuantizer::inverse4x4(int16_t* out, int stride, const int16_t* coefficients) {
  h264::inverse4x4({out, stride}, coefficients);
}
void TransformQuantizer::invLumaDcDequant(int16_t* group, int scale, int per) {
  h264::invLumaDcDequant(group, scale, per);
}
void TransformQuantizer::invChromaDcDequant(int16_t* group, int scale) {
  h264::invChromaDcDequant(group, scale);
}
void TransformQuantizer::inverseLumaDcScaled(int16_t* group, int scale) {
  h264::inverseLumaDcScaled(group, scale);
}

void TransformQuantizer::addInverse4x4(int16_t* samples, int stride, const int16_t* coefficients) const {
  h264::addInverse4x4<int16_t>({samples, stride}, coefficients, m_bClip);
}

void TransformQuantizer::addInverse4x4Quad(int16_t* samples, int stride, const int16_t* coefficients) const {
  // The order is left to right, then top to bottom, the same as codeChroma() uses for its work
  // buffer, so a chroma group can be passed whole once its DC is dequantised. The caller must
  // supply 64 coefficients.
  const Plane<int16_t> quadrant{samples, stride};
  h264::addInverse4x4<int16_t>(quadrant, coefficients, m_bClip);
  h264::addInverse4x4<int16_t>(quadrant.offset(4, 0), coefficients + 16, m_bClip);
  h264::addInverse4x4<int16_t>(quadrant.offset(0, 4), coefficients + 32, m_bClip);
  h264::addInverse4x4<int16_t>(quadrant.offset(4, 4), coefficients + 48, m_bClip);
}

void TransformQuantizer::addInverse8x8(int16_t* samples, int stride, const int16_t* coefficients) const {
  h264::addInverse8x8<int16_t>({samples, stride}, coefficients, m_bClip);
}

void TransformQuantizer::addInverse4x4Uchar(uint8_t* samples, int stride, const int16_t* coefficients) {
  // No clip flag is passed, so m_bClip has no influence on 8-bit output and the method can be
  // static.
  h264::addInverse4x4<uint8_t>({samples, stride}, coefficients);
}

void TransformQuantizer::addInverse4x4QuadUchar(uint8_t* samples, int stride, const int16_t* coefficients) {
  const Plane<uint8_t> quadrant{samples, stride};
  h264::addInverse4x4<uint8_t>(quadrant, coefficients);
  h264::addInverse4x4<uint8_t>(quadrant.offset(4, 0), coefficients + 16);
  h264::addInverse4x4<uint8_t>(quadrant.offset(0, 4), coefficients + 32);
  h264::addInverse4x4<uint8_t>(quadrant.offset(4, 4), coefficients + 48);
}

}  // namespace h264
