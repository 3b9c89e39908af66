/*
 * Computes block distortion between a source block and its prediction with AVX2, as a sum of
 * absolute or squared differences, optionally against the average of two predictions and
 * optionally with chroma added. The two functions at the end turn a run-time measure and shape
 * into a pointer to a template instance whose loop bounds are fixed at compile time. Each instance
 * widens samples to 32-bit lanes, accumulates eight differences at a time and folds the lanes into
 * one number at the end. The bounded kernels do this in groups of rows, so that they can stop
 * early. No state is kept between calls.
 */
#include "encoder/search/x86/distortion_kernels_avx2.h"

#include <immintrin.h>

#include "encoder/search/partition_shapes.h"

namespace h264 {
namespace {

// The source and the second prediction share this fixed stride, in chroma too; the first
// prediction brings its own.
constexpr std::ptrdiff_t kStride = DistortionParams::kSourceStride;

/// Eight samples of a row as 32-bit lanes; four-sample rows take two rows at once.
template <int Width>
[[gnu::always_inline]] inline __m256i loadEight(const int16_t* row, std::ptrdiff_t stride) {
  if constexpr (Width == 4) {
    // Each load takes exactly four samples, so nothing beside the block is read; lanes 0-3 hold
    // this row and lanes 4-7 the next.
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + stride));
    return _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(first, second));
  } else {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
  }
}

/// The lanes of the prediction: the candidate, or its rounded average with the second prediction.
template <int Width, bool BiPredicted>
[[gnu::always_inline]] inline __m256i predictedEight(const int16_t* prediction, std::ptrdiff_t stride,
                                                     const int16_t* second) {
  const __m256i p = loadEight<Width>(prediction, stride);
  if constexpr (BiPredicted) {
    const __m256i q = loadEight<Width>(second, kStride);
    // In 32-bit lanes p + q + 1 cannot overflow. Halves round up: 10 and 13 give 24 >> 1 = 12.
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(p, q), _mm256_set1_epi32(1)), 1);
  } else {
    return p;
  }
}

/// The sum of |d| or d * d over a block, in 32-bit lanes that wrap as the plain kernel's unsigned sum does.
template <int Width, int Height, bool BiPredicted, bool Squared>
[[gnu::target("avx2")]] inline __m256i laneSums(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride,
                                                const int16_t* second) {
  // Width 4 consumes two rows a step, so its Height must be even or the last step would read a row
  // below the block.
  constexpr int kRowsPerStep = Width == 4 ? 2 : 1;
  __m256i sum = _mm256_setzero_si256();
  for (int y = 0; y < Height; y += kRowsPerStep) {
    for (int x = 0; x < Width; x += 8) {
      const __m256i s = loadEight<Width>(source + y * kStride + x, kStride);
      // The second pointer is advanced only when bi-predicting, since it may be null otherwise.
      const __m256i p = predictedEight<Width, BiPredicted>(prediction + y * stride + x, stride,
                                                           BiPredicted ? second + y * kStride + x : nullptr);
      const __m256i d = _mm256_sub_epi32(s, p);
      sum = _mm256_add_epi32(sum, Squared ? _mm256_mullo_epi32(d, d) : _mm256_abs_epi32(d));
    }
  }
  return sum;
}

// Folds eight lanes to four, two and one: lanes 1 to 8 become 6 8 10 12, then 16 and 20, then 36.
[[gnu::target("avx2")]] inline uint32_t total(__m256i lanes) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

/// The SAD of a chroma block; blocks of two columns are too narrow for the lanes.
template <int Width, int Height, bool BiPredicted>
[[gnu::target("avx2")]] inline uint32_t chromaSad(const int16_t* source, const int16_t* prediction,
                                                  std::ptrdiff_t stride, const int16_t* second) {
  if constexpr (Width >= 4) {
    return total(laneSums<Width, Height, BiPredicted, false>(source, prediction, stride, second));
  } else {
    uint32_t sum = 0;
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        // The same rounding as predictedEight, so narrow and wide blocks agree.
        const int p =
            BiPredicted ? (prediction[y * stride + x] + second[y * kStride + x] + 1) >> 1 : prediction[y * stride + x];
        const int d = source[y * kStride + x] - p;
        sum += static_cast<uint32_t>(d < 0 ? -d : d);
      }
    }
    return sum;
  }
}

template <int Measure, int Width, int Height>
[[gnu::target("avx2")]] uint32_t distortion(const DistortionParams& params) {
  // The measure splits into a flag and a base: kBiPredicted + kSse gives true and kSse.
  constexpr bool kBi = Measure >= kBiPredicted;
  constexpr int kBase = Measure % kBiPredicted;
  static_assert(kBase != kHadamard);
  // Every base but kSse takes absolute differences here, so kSadYuv gets its luma SAD from this
  // call.
  __m256i sum = laneSums<Width, Height, kBi, kBase == kSse>(params.source, params.prediction, params.predictionStride,
                                                            params.secondPrediction);
  uint32_t chroma = 0;
  if constexpr (kBase == kSadYuv) {
    // Chroma has half the luma size each way: 16x8 luma adds two 8x4 blocks, while 4x8 luma gives
    // 2x4 blocks, which take the scalar path.
    chroma = chromaSad<Width / 2, Height / 2, kBi>(params.sourceCb, params.predictionCb, params.predictionChromaStride,
                                                   params.secondPredictionCb) +
             chromaSad<Width / 2, Height / 2, kBi>(params.sourceCr, params.predictionCr, params.predictionChromaStride,
                                                   params.secondPredictionCr);
  }
  return total(sum) + chroma;
}

template <int Measure, int Width, int Height>
[[gnu::target("avx2")]] uint32_t boundedDistortion(const DistortionParams& params, uint32_t bound) {
  // Four rows between the checks, as in the plain kernel: both return the same sum at the same row.
  constexpr int kRows = Height < 4 ? Height : 4;
  uint32_t sum = 0;
  for (int y = 0; y < Height; y += kRows) {
    sum += total(laneSums<Width, kRows, false, Measure == kSse>(params.source + y * kStride,
                                                                params.prediction + y * params.predictionStride,
                                                                params.predictionStride, nullptr));
    // A result at or above the bound may be partial and only tells that the block failed. With
    // bound 1000 and groups of 400, 350 and 300, it returns 1050 after twelve rows.
    if (sum >= bound) {
      return sum;
    }
  }
  return sum;
}

template <int Measure>
DistortionKernel kernelOf(int width, int height) {
  // The lambda receives the shape as template arguments, which is how run-time sizes reach
  // fixed-size kernels.
  return kernelForShape(width, height,
                        []<int Width, int Height>() -> DistortionKernel { return distortion<Measure, Width, Height>; });
}

template <int Measure>
BoundedDistortionKernel boundedKernelOf(int width, int height) {
  return kernelForShape(width, height, []<int Width, int Height>() -> BoundedDistortionKernel {
    return boundedDistortion<Measure, Width, Height>;
  });
}

}  // namespace

DistortionKernel avx2DistortionKernel(int measure, int width, int height) {
  switch (measure) {
    case kSad:
      return kernelOf<kSad>(width, height);
    case kSse:
      return kernelOf<kSse>(width, height);
    case kSadYuv:
      return kernelOf<kSadYuv>(width, height);
    case kBiPredicted + kSad:
      return kernelOf<kBiPredicted + kSad>(width, height);
    case kBiPredicted + kSse:
      return kernelOf<kBiPredicted + kSse>(width, height);
    case kBiPredicted + kSadYuv:
      return kernelOf<kBiPredicted + kSadYuv>(width, height);
    // Callers must test for null before calling the result. A Hadamard case cannot simply be added
    // above, as the assertion in distortion would reject it.
    default:
      return nullptr;
  }
}

BoundedDistortionKernel avx2BoundedDistortionKernel(int measure, int width, int height) {
  switch (measure) {
    case kSad:
      return boundedKernelOf<kSad>(width, height);
    case kSse:
      return boundedKernelOf<kSse>(width, height);
    // Bi-predicted and chroma measures end here too: the bounded kernel passes no second
    // prediction and sums luma only.
    default:
      return nullptr;
  }
}

}  // namespace h264
