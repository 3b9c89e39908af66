#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

struct DistortionParams;

/// A distortion kernel: the distortion of the block at the record's pointers.
using DistortionKernel = uint32_t (*)(const DistortionParams& params);
/// The same with an early end: once the sum reaches `bound` it may stop and return any value of at least `bound`.
/// A search that keeps only strictly better candidates loses nothing by it.
using BoundedDistortionKernel = uint32_t (*)(const DistortionParams& params, uint32_t bound);

/// The argument record of the distortion kernels. Sources and second predictions have the row stride of a
/// macroblock buffer (24); the candidate prediction has its own strides.
struct DistortionParams {
  static constexpr std::ptrdiff_t kSourceStride = 24;

  const int16_t* source = nullptr;
  const int16_t* secondPrediction = nullptr;  ///< bi-prediction only
  const int16_t* prediction = nullptr;
  std::ptrdiff_t predictionStride = 0;
  const int16_t* sourceCb = nullptr;
  const int16_t* sourceCr = nullptr;
  const int16_t* secondPredictionCb = nullptr;
  const int16_t* secondPredictionCr = nullptr;
  const int16_t* predictionCb = nullptr;
  const int16_t* predictionCr = nullptr;
  std::ptrdiff_t predictionChromaStride = 0;
  int height = 0;  ///< rows of the luma block, for callers; kernels know their shape
  DistortionKernel kernel = nullptr;

  uint32_t operator()() const { return kernel(*this); }
};

/// Distortion measures. The bi-predictive ones (+ kBiPredicted) compare with the rounded average of the prediction
/// and the second prediction.
enum DistortionMeasure : int {
  kSad = 0,
  kSse = 1,
  kHadamard = 2,  ///< each 4x4 Hadamard sum halved
  kSadYuv = 3,    ///< luma SAD plus the SAD of both chroma blocks
  kBiPredicted = 4,
  kNumDistortionMeasures = 8,
};

/// The kernel of a measure (0..7) and a block of Width x Height luma samples (the shapes of H.264 partitions, 16x16
/// down to 4x4). The record's height is not read: the shape is the kernel's own.
template <int Measure, int Width, int Height>
uint32_t blockDistortion(const DistortionParams& params);

/// SAD (measure 0) or SSE (measure 1) of one prediction, ending early at `bound`.
template <int Measure, int Width, int Height>
uint32_t boundedBlockDistortion(const DistortionParams& params, uint32_t bound);

}  // namespace h264
