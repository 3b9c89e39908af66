#pragma once

#include <cstddef>
#include <cstdint>

#include "common/kernels/flat_quantiser.h"

namespace h264 {

// AVX2 twins of the 4x4 and 8x8 integer transforms (common/kernels/inverse_transform.h), bit for bit: 32-bit lanes
// as the plain passes, and results stored as their low 16 bits as the plain casts do. Call only where hasAvx2() holds.

void forward4x4Avx2(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients);
void forward8x8Avx2(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients);
/// The forward transforms of source minus prediction (the difference kept to 16 bits).
void forward4x4DifferenceAvx2(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride,
                              int16_t* coefficients);
void forward8x8DifferenceAvx2(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride,
                              int16_t* coefficients);

/// dst += residual, clipped to 0..255 when `clip` (16-bit samples) or always (8-bit samples).
void addInverse4x4Avx2(int16_t* dst, std::ptrdiff_t stride, const int16_t* coefficients, bool clip);
void addInverse4x4Avx2(uint8_t* dst, std::ptrdiff_t stride, const int16_t* coefficients);
void addInverse8x8Avx2(int16_t* dst, std::ptrdiff_t stride, const int16_t* coefficients, bool clip);
void addInverse8x8Avx2(uint8_t* dst, std::ptrdiff_t stride, const int16_t* coefficients);

/// The flat 4x4 block coder in one pass: the forward transform of source minus prediction, its levels by
/// quantiseFlatPlain (common/kernels/flat_quantiser.h) with `rule` into `levels`, and, when a level is not 0, the
/// residual of the dequantised values added into `prediction` as addInverse4x4Avx2 does. Returns the sum of the level
/// magnitudes. A block that provablyZero4x4 clears by rule.weightedMf is not transformed.
int codeFlat4x4Avx2(const int16_t* source, int16_t* prediction, std::ptrdiff_t stride, int16_t* levels,
                    const FlatBlockRule& rule, bool clip);

/// The same for an 8x8 block with the 8x8 rule's offset and shift, for per >= 2 (rule.per is then per - 2: the flat
/// 8x8 dequantisation is level normAdjust8x8 << (per - 2)); without a level the prediction is only clipped (when
/// `clip`), as adding a zero residual does. rule.weightedMf is not read.
int codeFlat8x8Avx2(const int16_t* source, int16_t* prediction, std::ptrdiff_t stride, int16_t* levels,
                    const FlatBlockRule& rule, bool clip);

/// blockSads8x8Plain (common/kernels/flat_quantiser.h): the four 4x4 blocks' sums of absolute differences.
void blockSads8x8Avx2(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride, uint32_t sads[4]);

}  // namespace h264
