#include "common/macroblock/transform/transform_quantizer.h"

#include "common/kernels/inverse_transform.h"
#include "common/macroblock/transform/transform_tables.h"

namespace h264 {

void TransformQuantizer::dequantise4x4(int16_t* coefficients, int qp, const uint8_t* weights, int first) {
  const int per = qp / 6;
  const auto& norm = kNormAdjust4x4[qp % 6];
  if (weights == nullptr) {
    // Flat weights 16: (c * 16 * v << per) >> 4 is exact.
    for (int i = first; i < 16; ++i) {
      if (coefficients[i] != 0) {
        coefficients[i] = static_cast<int16_t>((int64_t{coefficients[i]} * norm[i]) * (int64_t{1} << per));
      }
    }
    return;
  }
  for (int i = first; i < 16; ++i) {
    if (coefficients[i] != 0) {
      const int64_t product = int64_t{coefficients[i]} * weights[i] * norm[i];
      coefficients[i] = static_cast<int16_t>(per >= 4 ? product * (int64_t{1} << (per - 4))
                                                      : (product + (int64_t{1} << (3 - per))) >> (4 - per));
    }
  }
}

void TransformQuantizer::dequantise8x8(int16_t* coefficients, int qp, const uint8_t* weights) {
  const int per = qp / 6;
  const auto& norm = kNormAdjust8x8[qp % 6];
  for (int i = 0; i < 64; ++i) {
    if (coefficients[i] != 0) {
      const int64_t product = int64_t{coefficients[i]} * (weights != nullptr ? weights[i] : 16) * norm[i];
      coefficients[i] = static_cast<int16_t>(per >= 6 ? product * (int64_t{1} << (per - 6))
                                                      : (product + (int64_t{1} << (5 - per))) >> (6 - per));
    }
  }
}

void TransformQuantizer::dequantiseLumaDc(int16_t* group, int qp, int dcWeight) {
  h264::invLumaDcDequant(group, dcWeight * kNormAdjust4x4[qp % 6][0], qp / 6);
}

void TransformQuantizer::dequantiseChromaDc(int16_t* group, int qpc, int dcWeight) {
  h264::invChromaDcDequant(group, dcWeight * chromaDcLevelScale(qpc));
}

int TransformQuantizer::chromaDcLevelScale(int qpc) {
  return kNormAdjust4x4[qpc % 6][0] << (qpc / 6);
}

void TransformQuantizer::forward4x4(const int16_t* residual, int stride, int16_t* out) {
  h264::forward4x4(residual, stride, out);
}

void TransformQuantizer::forward4x4Difference(const int16_t* source, const int16_t* prediction, int stride,
                                              int16_t* out) {
  int16_t difference[16];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      difference[4 * y + x] = static_cast<int16_t>(source[y * stride + x] - prediction[y * stride + x]);
    }
  }
  h264::forward4x4(difference, 4, out);
}

void TransformQuantizer::forward8x8(const int16_t* residual, int stride, int16_t* out) {
  h264::forward8x8(residual, stride, out);
}

void TransformQuantizer::forward8x8Difference(const int16_t* source, const int16_t* prediction, int stride,
                                              int16_t* out) {
  int16_t difference[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      difference[8 * y + x] = static_cast<int16_t>(source[y * stride + x] - prediction[y * stride + x]);
    }
  }
  h264::forward8x8(difference, 8, out);
}

void TransformQuantizer::forwardLumaDcHadamard(int16_t* group) {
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
