/*
 * Checks that the AVX2 distortion kernels return exactly the sums of the plain kernels, which
 * serve as the reference. Buffers from samples fill one DistortionParams per trial, and that same
 * read-only set goes to both kernels for every shape in kShapes. Unbounded kernels are compared
 * first, then the bounded ones over a range of bounds. On a processor without AVX2 the test skips
 * before any kernel is called.
 */
#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/search/block_distortion.h"
#include "encoder/search/x86/distortion_kernels_avx2.h"

namespace h264 {
namespace {

struct Shape {
  int width;
  int height;
};
constexpr Shape kShapes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};

/// Random samples and the extremes of every range the encoder feeds the search: 8-bit samples, residuals of
/// either sign and out-of-range targets.
std::vector<int16_t> samples(std::mt19937& random, int kind, size_t count) {
  std::vector<int16_t> out(count);
  std::uniform_int_distribution<int> any(-4096, 4095);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case 0:
        out[i] = static_cast<int16_t>(byte(random));
        break;
      case 1:
        out[i] = static_cast<int16_t>(any(random));
        break;
      case 2:
        out[i] = static_cast<int16_t>((random() & 1) ? 255 : 0);
        break;
      default:
        out[i] = static_cast<int16_t>((random() & 1) ? 4095 : -4096);
        break;
    }
  }
  return out;
}

TEST(DistortionKernelsAvx2Test, EveryTwinGivesThePlainSumsOnRandomAndExtremeSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  // The fixed seed repeats the same data on every run with one standard library; the distributions
  // in samples may draw differently under another.
  std::mt19937 random(11);
  constexpr std::ptrdiff_t kStride = 40;
  for (int kind = 0; kind < 4; ++kind) {
    for (int trial = 0; trial < 20; ++trial) {
      // The source and the prediction take opposite extremes in half of the trials.
      const std::vector<int16_t> source = samples(random, kind, 16 * 24);
      std::vector<int16_t> prediction = samples(random, kind, 16 * kStride);
      const std::vector<int16_t> second = samples(random, kind, 16 * 24);
      if (kind >= 2 && trial % 2) {
        for (size_t i = 0; i < prediction.size(); ++i) {
          // The complement stays within the kind's two extremes: 0 and 255 swap, and -1 - 4095
          // gives -4096. The index wraps because the prediction holds 640 samples and the source
          // 384.
          prediction[i] =
              static_cast<int16_t>(kind == 2 ? 255 - source[i % source.size()] : -1 - source[i % source.size()]);
        }
      }
      DistortionParams params;
      params.source = source.data();
      // The odd offset puts rows off vector alignment. A 16x16 block still ends inside the buffer:
      // 15 * 40 + 3 + 16 = 619 of 640.
      params.prediction = prediction.data() + 3;
      params.predictionStride = kStride;
      params.secondPrediction = second.data();
      // Chroma reuses the rows from the eighth on, Cb and Cr side by side, eight samples apart.
      params.sourceCb = source.data() + 8 * 24;
      params.sourceCr = source.data() + 8 * 24 + 8;
      params.predictionCb = prediction.data() + 8 * kStride + 1;
      params.predictionCr = prediction.data() + 8 * kStride + 17;
      params.secondPredictionCb = second.data() + 8 * 24;
      params.secondPredictionCr = second.data() + 8 * 24 + 8;
      params.predictionChromaStride = kStride;
      for (const Shape& shape : kShapes) {
        for (const int measure : {0, 1, 3, 4, 5, 7}) {
          const DistortionKernel twin = avx2DistortionKernel(measure, shape.width, shape.height);
          // Must stop the test here, as the next statement calls through the pointer.
          ASSERT_NE(twin, nullptr);
          EXPECT_EQ(twin(params), plainDistortionKernel(measure, shape.width, shape.height)(params))
              << "measure " << measure << ", " << shape.width << "x" << shape.height << ", kind " << kind;
        }
        // This measure has no AVX2 kernel, and the lookup reports that with null.
        EXPECT_EQ(avx2DistortionKernel(kHadamard, shape.width, shape.height), nullptr);
        for (const int measure : {kSad, kSse}) {
          const BoundedDistortionKernel plain = plainBoundedDistortionKernel(measure, shape.width, shape.height);
          const BoundedDistortionKernel twin = avx2BoundedDistortionKernel(measure, shape.width, shape.height);
          ASSERT_NE(twin, nullptr);
          // Both stop after the same rows, so every bound from none to beyond the sum gives the same result.
          const uint32_t full = plain(params, ~0u);
          // A full sum of 300 gives bounds 0, 1, 100, 150, 300, 301 and the maximum. The pair at
          // and just above the sum tells a strict comparison from an inclusive one.
          for (const uint32_t bound : {0u, 1u, full / 3, full / 2, full, full + 1, ~0u}) {
            EXPECT_EQ(twin(params, bound), plain(params, bound))
                << "measure " << measure << ", " << shape.width << "x" << shape.height << ", bound " << bound;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace h264
#endif
