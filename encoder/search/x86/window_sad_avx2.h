/*
 * Declares AVX2 counterparts of the plain window search routines, with strides, sizes and limits
 * all passed as arguments. Samples come in as 16-bit values, and the copy and clip routines write
 * them as bytes, the element type the search takes for target and reference. The processor check
 * must come first, because AVX2 instructions fault on a processor without them.
 */
#pragma once

#include "encoder/search/window_sad.h"

namespace h264 {

/// The AVX2 twins of windowBestPlain, copyWindowBytesPlain and clipTargetPlain. Call only where hasAvx2() holds.
WindowBest windowBestAvx2(const uint8_t* target, int width, int height, const uint8_t* reference,
                          std::ptrdiff_t referenceStride, int columns, int rows, const uint32_t* columnBits,
                          const uint32_t* rowBits, uint32_t factor, uint32_t limit);
bool copyWindowBytesAvx2(const int16_t* samples, std::ptrdiff_t stride, int columns, int rows, uint8_t* out,
                         std::ptrdiff_t outStride);
uint32_t clipTargetAvx2(const int16_t* samples, std::ptrdiff_t stride, int width, int height, uint8_t* out,
                        std::ptrdiff_t outStride);
void rowRatesAvx2(const uint32_t* columnBits, uint32_t rowBits, uint32_t factor, int columns, uint32_t* rates);
void prefixRowAvx2(const int16_t* samples, int columns, const int32_t* above, int32_t* out);
// Reads sums and rates in the element types that prefixRowAvx2 and rowRatesAvx2 write; only lower
// and open are written through.
void rowBoundsAvx2(const int32_t* top, const int32_t* middle, const int32_t* bottom, int halfWidth,
                   const int32_t* targetSums, const uint32_t* rates, int columns, uint32_t limit, uint32_t* lower,
                   uint64_t* open);
/// The twin of plainByteSadKernel.
ByteSadKernel avx2ByteSadKernel(int width, int height);

}  // namespace h264
