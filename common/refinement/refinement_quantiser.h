#pragma once

#include <cstdint>

#include "common/macroblock/transform/quant_params.h"

namespace h264 {

/// Quantisation of a refinement layer: the transformed residual minus the prediction that the coefficients of the
/// quality below give in the transform domain, quantised at the refinement QP. Levels at positions that are already
/// significant are limited to magnitude 1 (one refinement step). Coefficients and base values are raster-ordered
/// blocks as in MbCoefficientRecord; the base holds the dequantised values of the quality below (DC values of
/// Hadamard-transformed groups as level x scale, before their inverse Hadamard). Each returns the sum of the level
/// magnitudes.
namespace refinement_quantiser {

/// A 4x4 block, positions 0..15 (1..15 with `skipDc`).
int quantise4x4(int16_t* coefficients, const int16_t* base, bool skipDc, const QuantParams& params,
                const uint8_t* weights);
/// An 8x8 block.
int quantise8x8(int16_t* coefficients, const int16_t* base, const QuantParams& params, const uint8_t* weights);
/// The DC of a block whose DC went through a Hadamard transform (Intra16x16 luma, chroma); `weight` 16 when flat.
/// `baseWeight` scales the base value into the transform's domain: the chroma DC values are kept without their
/// list weight (it is applied at reconstruction), the Intra16x16 ones with it (16).
int quantiseDc(int16_t& coefficient, int16_t base, const QuantParams& params, int weight, int baseWeight);

}  // namespace refinement_quantiser

}  // namespace h264
