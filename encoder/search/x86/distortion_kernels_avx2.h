#pragma once

#include "encoder/search/distortion_kernels.h"

namespace h264 {

/// The AVX2 twin of blockDistortion for a measure (0..7) and a partition shape, or null where there is none (the
/// Hadamard measures keep their plain kernels). Call only where hasAvx2() holds.
DistortionKernel avx2DistortionKernel(int measure, int width, int height);

/// The AVX2 twin of boundedBlockDistortion (SAD or SSE) for a partition shape.
BoundedDistortionKernel avx2BoundedDistortionKernel(int measure, int width, int height);

}  // namespace h264
