#pragma once

#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

// Inverse transforms of H.264 8.5.10 to 8.5.13 and the forward transforms that mirror them. Coefficient blocks are
// int16 in raster order (index 4 * row + column, row = vertical frequency); intermediates are 32-bit.

/// Residual of a 4x4 block, (x + 32) >> 6 after the row and column passes of 8.5.12.2, stored unclipped.
void inverse4x4(Plane<int16_t> dst, const int16_t* coefficients);

/// dst += residual of a 4x4 block. 8-bit samples are always clipped to 0..255; 16-bit ones only when `clip`.
template <typename Sample>
void addInverse4x4(Plane<Sample> dst, const int16_t* coefficients, bool clip = true);

/// dst += residual of an 8x8 block (8.5.13.2), clipped as addInverse4x4.
template <typename Sample>
void addInverse8x8(Plane<Sample> dst, const int16_t* coefficients, bool clip = true);

/// The plain versions of the transforms above and below that have AVX2 twins (the twins' oracle in the tests).
template <typename Sample>
void addInverse4x4Plain(Plane<Sample> dst, const int16_t* coefficients, bool clip = true);
template <typename Sample>
void addInverse8x8Plain(Plane<Sample> dst, const int16_t* coefficients, bool clip = true);
void forward4x4Plain(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients);
void forward8x8Plain(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients);

/// Residual of an 8x8 block, stored unclipped.
void inverse8x8(Plane<int16_t> dst, const int16_t* coefficients);

/// dst += a 4x4 block whose only coefficient is the DC value `dc` (already dequantised): every residual sample is
/// (dc + 32) >> 6. Equal to addInverse4x4 of that block.
template <typename Sample>
void addDcOnly4x4(Plane<Sample> dst, int dc, bool clip = true);

/// The core 4x4 forward transform C X C^T, unscaled.
void forward4x4(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients);
/// The forward 8x8 transform, unscaled.
void forward8x8(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients);

// DC groups: 4x4 coefficient blocks stored one after another (block k at offset 16 k), whose coefficients 0 form the
// DC matrix: 16 blocks for the Intra16x16 luma DC (4x4 blocks in raster order), 4 for one chroma component.

/// Intra16x16 luma DC of 8.5.10: the 4x4 Hadamard of the 16 levels, then (f * scale) << (per - 6) for per >= 6, else
/// (f * scale + 2^(5 - per)) >> (6 - per). scale = LevelScale4x4(qP % 6, 0, 0): the weight of position 0 of the
/// intra luma scaling list (16 when flat) times normAdjust4x4(qP % 6, 0); per = qP / 6.
void invLumaDcDequant(int16_t* group, int scale, int per);

/// 4:2:0 chroma DC of 8.5.11: the 2x2 Hadamard of the 4 values, then (f * scale) >> 5 in 32 bits or more, so that
/// small scaling-list weights do not wrap. The caller folds the QP in: scale = LevelScale4x4(qPc % 6, 0, 0) << qPc / 6.
void invChromaDcDequant(int16_t* group, int scale);

/// The 2x2 Hadamard of a chroma DC group in place, unscaled (it is its own inverse up to a factor 4).
void transformChromaDc(int16_t* group);

/// The encoder's forward 4x4 Hadamard of a luma DC group, each value halved toward zero.
void forwardLumaDcHadamard(int16_t* group);

/// The encoder's reconstruction of the Intra16x16 DC: (scale * f + 2) >> 2.
void inverseLumaDcScaled(int16_t* group, int scale);

}  // namespace h264
