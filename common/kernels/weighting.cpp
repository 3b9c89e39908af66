/*
 * Averages two prediction blocks, or applies weights and offsets to one or two of them. dst holds
 * the first prediction on entry and the result on return; other supplies the second. With AVX2,
 * blocks whose width is a multiple of 4 can take a vector routine, the weighted ones for 8-bit
 * samples only. The remaining cases run the plain loops.
 */
#include "common/kernels/weighting.h"

#include "common/base/arithmetic.h"
#include "common/kernels/cpu.h"
#if H264_X86_KERNELS
#include "common/kernels/x86/weighting_avx2.h"
#endif

namespace h264 {

#if H264_X86_KERNELS
namespace {
// Chosen once at start-up: the vector twin gives the same samples.
const bool kWeightingAvx2 = hasAvx2();

// Values outside 16 bits keep a block off the weighted vector routines; the plain loops compute in
// int instead.
bool fitsInt16(int value) {
  return value >= -32768 && value <= 32767;
}
}  // namespace
#endif

template <typename Sample>
void averageBlock(Plane<Sample> dst, SourcePlane<Sample> other, int width, int height) {
#if H264_X86_KERNELS
  if (width % 4 == 0 && kWeightingAvx2) {
    if constexpr (sizeof(Sample) == 1) {
      return averageBlock8Avx2(dst.data, dst.stride, other.data, other.stride, width, height);
    } else {
      return averageBlock16Avx2(dst.data, dst.stride, other.data, other.stride, width, height);
    }
  }
#endif
  averageBlockPlain(dst, other, width, height);
}

// Both branches round halves up: 5 and 8 give (5 + 8 + 1) >> 1 = 7, and 2 + 4 + 1 = 7 in the
// 16-bit form.
template <typename Sample>
void averageBlockPlain(Plane<Sample> dst, SourcePlane<Sample> other, int width, int height) {
  for (int y = 0; y < height; ++y) {
    Sample* out = dst.row(y);
    const Sample* in = other.row(y);
    for (int x = 0; x < width; ++x) {
      if constexpr (sizeof(Sample) == 1) {
        out[x] = static_cast<Sample>((out[x] + in[x] + 1) >> 1);
      } else {
        // (a + b + 1) >> 1 without leaving 16 bits, so that the loop runs on 16-bit lanes.
        out[x] = static_cast<Sample>((out[x] >> 1) + (in[x] >> 1) + ((out[x] | in[x]) & 1));
      }
    }
  }
}

template <typename Sample>
void weightBlock(Plane<Sample> dst, int width, int height, SampleWeight weight, int log2Denom) {
#if H264_X86_KERNELS
  if constexpr (sizeof(Sample) == 1) {
    // The offset is folded in here, so rounding can leave 16 bits even when the weight fits:
    // offset 256 with log2Denom 7 gives 32832, and the plain loop takes over.
    const int rounding = ((2 * weight.offset + 1) << log2Denom) >> 1;
    if (width % 4 == 0 && kWeightingAvx2 && fitsInt16(weight.weight) && fitsInt16(rounding)) {
      return weightBlock8Avx2(dst.data, dst.stride, width, height, weight.weight, rounding, log2Denom);
    }
  }
#endif
  weightBlockPlain(dst, width, height, weight, log2Denom);
}

template <typename Sample>
void weightBlockPlain(Plane<Sample> dst, int width, int height, SampleWeight weight, int log2Denom) {
  // ((x * w + 2^(d-1)) >> d) + o == (x * w + ((2o + 1) << d >> 1)) >> d, and x * w + o for d = 0.
  const int rounding = ((2 * weight.offset + 1) << log2Denom) >> 1;
  // For log2Denom 5, offset 3 and weight 40, rounding is (7 << 5) >> 1 = 112. A sample of 100
  // gives (4000 + 112) >> 5 = 128, equal to (4016 >> 5) + 3. 16-bit samples are clipped as well.
  for (int y = 0; y < height; ++y) {
    Sample* out = dst.row(y);
    for (int x = 0; x < width; ++x) {
      out[x] = static_cast<Sample>(clipSample((out[x] * weight.weight + rounding) >> log2Denom));
    }
  }
}

template <typename Sample>
void weightBlockBi(Plane<Sample> dst, SourcePlane<Sample> other, int width, int height, SampleWeight weight0,
                   SampleWeight weight1, int log2Denom) {
  // Half the divisor of the later shift by log2Denom + 1, which normalises and halves in one step.
  // Weights of 2^log2Denom with zero offsets reduce to the plain average: for log2Denom 5, samples
  // 10 and 13 give (320 + 416 + 32) >> 6 = 12.
  const int rounding = 1 << log2Denom;
  // The offsets are averaged with halves rounded up, so 3 and 4 give 4. The plain loop adds the
  // result after the shift and before the clip.
  const int offset = (weight0.offset + weight1.offset + 1) >> 1;
#if H264_X86_KERNELS
  if constexpr (sizeof(Sample) == 1) {
    if (width % 4 == 0 && kWeightingAvx2 && fitsInt16(weight0.weight) && fitsInt16(weight1.weight)) {
      return weightBlockBi8Avx2(dst.data, dst.stride, other.data, other.stride, width, height, weight0.weight,
                                weight1.weight, log2Denom, offset);
    }
  }
#endif
  for (int y = 0; y < height; ++y) {
    Sample* out = dst.row(y);
    const Sample* in = other.row(y);
    for (int x = 0; x < width; ++x) {
      out[x] = static_cast<Sample>(
          clipSample(((out[x] * weight0.weight + in[x] * weight1.weight + rounding) >> (log2Denom + 1)) + offset));
    }
  }
}

#define H264_INSTANTIATE(Sample)                                                         \
  template void averageBlock<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int);      \
  template void averageBlockPlain<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int); \
  template void weightBlock<Sample>(Plane<Sample>, int, int, SampleWeight, int);         \
  template void weightBlockPlain<Sample>(Plane<Sample>, int, int, SampleWeight, int);    \
  template void weightBlockBi<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int, SampleWeight, SampleWeight, int);
H264_INSTANTIATE(uint8_t)
H264_INSTANTIATE(int16_t)
#undef H264_INSTANTIATE

}  // namespace h264
