#pragma once

#include <cstdint>

#include "common/macroblock/transform/quant_params.h"

namespace h264 {

/// Quantisation of a refinement layer: the transformed residual minus the prediction that the coefficients of the
/// quality below give in the transform domain, quantised at the refinement QP. Levels at positions that are already
/// significant (`significant`, non-zero by raster position) are limited to magnitude 1 (one refinement step).
/// Coefficients and base values are raster-ordered blocks as in MbCoefficientRecord; the base holds the dequantised
/// values of the quality below as the inverse transforms take them. Each returns the sum of the level magnitudes.
namespace refinement_quantiser {

/// A 4x4 block, positions 0..15 (1..15 with `skipDc`).
int quantise4x4(int16_t* coefficients, const int16_t* base, const uint8_t* significant, bool skipDc,
                const QuantParams& params, const uint8_t* weights);
/// An 8x8 block.
int quantise8x8(int16_t* coefficients, const int16_t* base, const uint8_t* significant, const QuantParams& params,
                const uint8_t* weights);
/// The DC of a block whose DC went through a Hadamard transform (Intra16x16 luma, chroma), against `prediction` in
/// that transform's domain; `weight` 16 when flat.
int quantiseDc(int16_t& coefficient, int prediction, bool significant, const QuantParams& params, int weight);
/// The forward-transform DC that a dequantised DC value of the quality below stands for.
inline int dcPrediction(int16_t base) {
  return (16 * base + 32) >> 6;
}

}  // namespace refinement_quantiser

}  // namespace h264
