/*
 * Implements the scalar distortion kernels as templates on measure and block size, so that the
 * loops have constant bounds and the measure is resolved at compile time. blockDistortion splits
 * the measure number into a base measure and a bi-prediction flag, then hands over to the Hadamard
 * or the difference sums. boundedBlockDistortion reuses the same difference sums in strips of rows
 * and stops once a bound is reached. The explicit instantiations at the end are what other source
 * files link against.
 */
#include "encoder/search/distortion_kernels.h"

#include <cstdlib>

namespace h264 {
namespace {

// The source and the second prediction are both read at this fixed stride; only the first
// prediction brings its own.
constexpr std::ptrdiff_t kStride = DistortionParams::kSourceStride;

/// The block's prediction: the candidate, or its rounded average with the second prediction.
template <bool BiPredicted>
[[gnu::always_inline]] inline int predicted(const int16_t* prediction, const int16_t* second, int x) {
  if constexpr (BiPredicted) {
    return (prediction[x] + second[x] + 1) >> 1;
  } else {
    return prediction[x];
  }
}

template <int Width, int Height, bool BiPredicted, bool Squared>
uint32_t sumOfDifferences(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride,
                          const int16_t* second) {
  uint32_t sum = 0;
  for (int y = 0; y < Height; ++y) {
    const int16_t* s = source + y * kStride;
    const int16_t* p = prediction + y * stride;
    // The null pointer is never read: without bi-prediction, predicted() compiles to the branch
    // that ignores it.
    const int16_t* q = BiPredicted ? second + y * kStride : nullptr;
    for (int x = 0; x < Width; ++x) {
      const int d = s[x] - predicted<BiPredicted>(p, q, x);
      if constexpr (Squared) {
        // With 8-bit samples the largest 16x16 total is 256 * 255 * 255 = 16646400, well within 32
        // bits.
        sum += static_cast<uint32_t>(d * d);
      } else {
        sum += static_cast<uint32_t>(std::abs(d));
      }
    }
  }
  return sum;
}

/// The 4x4 Hadamard sum of absolute coefficients of a difference block, halved.
[[gnu::always_inline]] inline uint32_t hadamard4x4(const int (&d)[4][4]) {
  // The first pass transforms the rows into m, the second the columns of m. The order of the
  // coefficients does not matter, since only their magnitudes are added.
  int m[4][4];
  for (int i = 0; i < 4; ++i) {
    const int a = d[i][0] + d[i][3];
    const int b = d[i][1] + d[i][2];
    const int c = d[i][1] - d[i][2];
    const int e = d[i][0] - d[i][3];
    m[i][0] = a + b;
    m[i][1] = e + c;
    m[i][2] = a - b;
    m[i][3] = e - c;
  }
  uint32_t sum = 0;
  for (int j = 0; j < 4; ++j) {
    const int a = m[0][j] + m[3][j];
    const int b = m[1][j] + m[2][j];
    const int c = m[1][j] - m[2][j];
    const int e = m[0][j] - m[3][j];
    sum += static_cast<uint32_t>(std::abs(a + b) + std::abs(e + c) + std::abs(a - b) + std::abs(e - c));
  }
  // All 16 coefficients share the parity of the sum of the differences, so their total is even and
  // halving loses nothing. A block of differences all equal to 1 has the single coefficient 16 and
  // returns 8; a lone difference of 1 gives sixteen coefficients of magnitude 1 and also returns
  // 8.
  return sum >> 1;
}

template <int Width, int Height, bool BiPredicted>
uint32_t hadamard(const DistortionParams& params) {
  uint32_t sum = 0;
  // Larger blocks are tiled with 4x4 transforms and the halved sums added, so 16x8 takes eight of
  // them. Width and Height must be multiples of 4.
  for (int by = 0; by < Height; by += 4) {
    for (int bx = 0; bx < Width; bx += 4) {
      int d[4][4];
      for (int y = 0; y < 4; ++y) {
        const int16_t* s = params.source + (by + y) * kStride + bx;
        const int16_t* p = params.prediction + (by + y) * params.predictionStride + bx;
        const int16_t* q = BiPredicted ? params.secondPrediction + (by + y) * kStride + bx : nullptr;
        for (int x = 0; x < 4; ++x) {
          d[y][x] = s[x] - predicted<BiPredicted>(p, q, x);
        }
      }
      sum += hadamard4x4(d);
    }
  }
  return sum;
}

}  // namespace

template <int Measure, int Width, int Height>
uint32_t blockDistortion(const DistortionParams& params) {
  // Measures from kBiPredicted upwards repeat the base measures with an averaged prediction:
  // kBiPredicted + kSse gives kBi true and kBase equal to kSse. This works only while the base
  // measures are numbered below kBiPredicted.
  constexpr bool kBi = Measure >= kBiPredicted;
  constexpr int kBase = Measure % kBiPredicted;
  if constexpr (kBase == kHadamard) {
    return hadamard<Width, Height, kBi>(params);
  } else {
    uint32_t sum = sumOfDifferences<Width, Height, kBi, kBase == kSse>(
        params.source, params.prediction, params.predictionStride, params.secondPrediction);
    // Chroma is half as wide and half as high as luma, so a 4x4 block adds 2x2 samples of Cb and
    // of Cr. Both planes use one prediction stride, and these pointers must be set for this
    // measure alone.
    if constexpr (kBase == kSadYuv) {
      sum += sumOfDifferences<Width / 2, Height / 2, kBi, false>(
          params.sourceCb, params.predictionCb, params.predictionChromaStride, params.secondPredictionCb);
      sum += sumOfDifferences<Width / 2, Height / 2, kBi, false>(
          params.sourceCr, params.predictionCr, params.predictionChromaStride, params.secondPredictionCr);
    }
    return sum;
  }
}

template <int Measure, int Width, int Height>
uint32_t boundedBlockDistortion(const DistortionParams& params, uint32_t bound) {
  static_assert(Measure == kSad || Measure == kSse);
  // Four rows at a time between the checks, so that the rows stay plain loops.
  constexpr int kRows = Height < 4 ? Height : 4;
  uint32_t sum = 0;
  for (int y = 0; y < Height; y += kRows) {
    sum += sumOfDifferences<Width, kRows, false, Measure == kSse>(
        params.source + y * kStride, params.prediction + y * params.predictionStride, params.predictionStride, nullptr);
    // The terms are never negative, so the sum can only grow and a block at the bound cannot fall
    // below it again. A result under the bound is therefore the exact distortion, while one at or
    // over it may be partial: with 600 per strip and a bound of 1000, a 16x16 block returns 1200
    // after eight rows.
    if (sum >= bound) {
      return sum;
    }
  }
  return sum;
}

// The template bodies are visible only in this source file, so a shape missing here would fail to
// link where a kernel table takes its address. A new partition size has to be added to both
// macros.
#define H264_INSTANTIATE_SHAPE(M)                                        \
  template uint32_t blockDistortion<M, 16, 16>(const DistortionParams&); \
  template uint32_t blockDistortion<M, 16, 8>(const DistortionParams&);  \
  template uint32_t blockDistortion<M, 8, 16>(const DistortionParams&);  \
  template uint32_t blockDistortion<M, 8, 8>(const DistortionParams&);   \
  template uint32_t blockDistortion<M, 8, 4>(const DistortionParams&);   \
  template uint32_t blockDistortion<M, 4, 8>(const DistortionParams&);   \
  template uint32_t blockDistortion<M, 4, 4>(const DistortionParams&);
// One line for each measure number, the bi-predicted ones included; the bounded kernels below
// exist for the two measures their static_assert admits.
H264_INSTANTIATE_SHAPE(0)
H264_INSTANTIATE_SHAPE(1)
H264_INSTANTIATE_SHAPE(2)
H264_INSTANTIATE_SHAPE(3)
H264_INSTANTIATE_SHAPE(4)
H264_INSTANTIATE_SHAPE(5)
H264_INSTANTIATE_SHAPE(6)
H264_INSTANTIATE_SHAPE(7)
#undef H264_INSTANTIATE_SHAPE

#define H264_INSTANTIATE_BOUNDED(M)                                                       \
  template uint32_t boundedBlockDistortion<M, 16, 16>(const DistortionParams&, uint32_t); \
  template uint32_t boundedBlockDistortion<M, 16, 8>(const DistortionParams&, uint32_t);  \
  template uint32_t boundedBlockDistortion<M, 8, 16>(const DistortionParams&, uint32_t);  \
  template uint32_t boundedBlockDistortion<M, 8, 8>(const DistortionParams&, uint32_t);   \
  template uint32_t boundedBlockDistortion<M, 8, 4>(const DistortionParams&, uint32_t);   \
  template uint32_t boundedBlockDistortion<M, 4, 8>(const DistortionParams&, uint32_t);   \
  template uint32_t boundedBlockDistortion<M, 4, 4>(const DistortionParams&, uint32_t);
H264_INSTANTIATE_BOUNDED(0)
H264_INSTANTIATE_BOUNDED(1)
#undef H264_INSTANTIATE_BOUNDED

}  // namespace h264
