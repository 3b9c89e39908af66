#pragma once

#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/kernels/flat_quantiser.h"
#include "common/macroblock/transform/quantizer_base.h"

namespace h264 {

class MbBuffer16;

/// The integer transforms of the codec in both directions, the Intra16x16 and chroma DC transforms, dequantisation
/// with flat or custom scaling lists (H.264 8.5.9 to 8.5.13, 4:2:0) and the reconstruction step.
///
/// Coefficient blocks are int16 in raster order. Dequantisation is exact for every QP: with a scaling list the
/// rounding of 8.5.12.1 applies; without one (null weights) the weights are 16 and the division is exact.
class TransformQuantizer : public QuantizerBase {
public:
  TransformQuantizer() { paramsChanged(); }
  ~TransformQuantizer() override = default;

  // Dequantisation (the levels come from the readers undequantised). `weights` is a raster scaling list of 16 or 64
  // entries, or null for flat.

  /// Coefficients first..15 of a 4x4 block: d = (c * w * normAdjust) << (qP / 6) >> 4, rounded for qP < 24.
  static void dequantise4x4(int16_t* coefficients, int qp, const uint8_t* weights, int first = 0);
  /// All 64 coefficients of an 8x8 block: d = (c * w * normAdjust8x8) << (qP / 6) >> 6, rounded for qP < 36.
  static void dequantise8x8(int16_t* coefficients, int qp, const uint8_t* weights);
  /// The Intra16x16 DC group of 16 luma blocks (levels at coefficient 0 of each): inverse Hadamard and scaling.
  /// `dcWeight` is entry 0 of the intra luma 4x4 list (16 when flat).
  static void dequantiseLumaDc(int16_t* group, int qp, int dcWeight);
  /// The DC group of one chroma component: inverse 2x2 Hadamard and scaling. `dcWeight` is entry 0 of the
  /// component's list (16 when flat).
  static void dequantiseChromaDc(int16_t* group, int qpc, int dcWeight);

  /// The caller's half of the chroma DC scale: normAdjust4x4(qPc % 6, 0) << qPc / 6.
  static int chromaDcLevelScale(int qpc);

  // The operations by the names the layer paths use.

  static void forward4x4(const int16_t* residual, int stride, int16_t* out);
  static void forward4x4Difference(const int16_t* source, const int16_t* prediction, int stride, int16_t* out);
  static void forward8x8(const int16_t* residual, int stride, int16_t* out);
  static void forward8x8Difference(const int16_t* source, const int16_t* prediction, int stride, int16_t* out);
  static void forwardLumaDcHadamard(int16_t* group);
  static void transformChromaDc(int16_t* group);
  static void inverse4x4(int16_t* out, int stride, const int16_t* coefficients);
  /// `scale` = LevelScale4x4(qP % 6, 0, 0), `per` = qP / 6.
  static void invLumaDcDequant(int16_t* group, int scale, int per);
  static void invChromaDcDequant(int16_t* group, int scale);
  static void inverseLumaDcScaled(int16_t* group, int scale);

  /// prediction + residual, clipped to 0..255 while m_bClip is set.
  void addInverse4x4(int16_t* samples, int stride, const int16_t* coefficients) const;
  /// The four 4x4 blocks of an 8x8 quadrant: (0,0), (4,0), (0,4), (4,4) take coefficients 0, 16, 32 and 48 on.
  void addInverse4x4Quad(int16_t* samples, int stride, const int16_t* coefficients) const;
  void addInverse8x8(int16_t* samples, int stride, const int16_t* coefficients) const;
  /// 8-bit reconstructions always clip.
  static void addInverse4x4Uchar(uint8_t* samples, int stride, const int16_t* coefficients);
  static void addInverse4x4QuadUchar(uint8_t* samples, int stride, const int16_t* coefficients);

  // The encoder's quantisers (transform_quantizer_encoder.cpp). Levels go to `levels` in raster order; the
  // coefficients become the dequantised values the decoder computes from those levels (0 where a level is 0).
  // `marks`, when given, receives a 1 at the scan position of every non-zero level. `params` is the record of
  // QuantizerBase for the component; `weights` a raster scaling list or null for flat.

  /// All 16 positions; `sum` = the sum of the level magnitudes.
  static void quantize4x4(int16_t* levels, int16_t* coefficients, uint8_t* marks, const QuantParams& params,
                          const uint8_t* weights, int& sum);
  /// Position 0 (the Hadamard output) by the DC rule, untouched in `coefficients`; 1..15 as quantize4x4. The
  /// magnitudes are added to the two sums.
  static void quantizeIntra16x16Block(int16_t* levels, int16_t* coefficients, const QuantParams& params,
                                      const uint8_t* weights, int& dcSum, int& acSum);
  /// Position 0 by the DC rule, its level also written to coefficient 0 (not dequantised); 1..15 as quantize4x4.
  static void quantizeChromaBlock(int16_t* levels, int16_t* coefficients, uint8_t* marks, const QuantParams& params,
                                  const uint8_t* weights, int& dcSum, int& acSum);
  /// All 64 positions of an 8x8 block.
  static void quantize8x8(int16_t* levels, int16_t* coefficients, uint8_t* marks, const QuantParams& params,
                          const uint8_t* weights, int& sum);

  /// The encoder's block coders: source minus prediction transformed, quantised with the luma record, and the
  /// reconstruction added into `prediction` (at both buffers' current block position; the whole macroblock for
  /// Intra16x16). codeLuma4x4 leaves the prediction alone when every level is 0.
  StatusCode codeLuma4x4(const MbBuffer16& source, MbBuffer16& prediction, int16_t* levels, const uint8_t* weights,
                         int& sum, uint8_t* marks) const;
  StatusCode codeLuma8x8(const MbBuffer16& source, MbBuffer16& prediction, int16_t* levels, const uint8_t* weights,
                         int& sum, uint8_t* marks) const;
  /// `levels`: 256, the 16 blocks in raster block order. `weights`: the intra luma 4x4 list.
  StatusCode codeIntra16x16Luma(const MbBuffer16& source, MbBuffer16& prediction, int16_t* levels,
                                const uint8_t* weights, int& dcSum, int& acSum) const;
  /// One chroma component (`first` 0 Cb, 4 Cr) with the component's record: the four blocks into `levels` (4 x 16)
  /// and `work` (a DC group: DC levels at the DC positions, dequantised AC elsewhere). No reconstruction: the caller
  /// dequantises the DC (dequantiseChromaDc) and adds the blocks (addInverse4x4Quad). `significance`: the
  /// refinement map whose 16-byte row 40 + first + b receives block b's marks, or null.
  StatusCode codeChroma(const int16_t* source, const int16_t* prediction, uint8_t* significance, int first, int stride,
                        int16_t* levels, int16_t* work, const uint8_t* weights, int& dcSum, int& acSum) const;
  /// The chroma record for component `first` (0 Cb, 4 Cr).
  const QuantParams& chromaParams(int first) const { return first == 0 ? m_cChromaParams : m_cCrParams; }

  void setClipping(bool clip) { m_bClip = clip; }
  bool getClipping() const { return m_bClip; }

  bool m_bClip = true;

private:
  /// The luma record's flat 4x4 and 8x8 rules for the one-pass block coders.
  void paramsChanged() override;
  StatusCode codeLuma4x4General(const MbBuffer16& source, MbBuffer16& prediction, int16_t* levels,
                                const uint8_t* weights, int& sum, uint8_t* marks) const;

  FlatBlockRule m_cFlat4x4;
  FlatBlockRule m_cFlat8x8;
};

}  // namespace h264
