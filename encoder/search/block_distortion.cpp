/*
 * Fills tables of distortion kernels indexed by measure and partition mode, and measures
 * predictions of the loaded source macroblock through them. The constructor runs init(), which
 * writes the plain kernels first and then lays vector ones over them where the processor has AVX2.
 * The get functions all end in measure(), which picks a kernel by mode and runs it on samples of
 * m_cSource, so loadSourceMacroblock() has to come before them. The weight and offset estimates
 * use neither kernels nor macroblock: they compare luma sums over whole pictures.
 */
#include "encoder/search/block_distortion.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/kernels/cpu.h"
#include "common/picture/picture_buffer16.h"
#if H264_X86_KERNELS
#include "encoder/search/partition_shapes.h"
#include "encoder/search/x86/distortion_kernels_avx2.h"
#endif

namespace h264 {
namespace {

struct Shape {
  int mode;
  int width;
  int height;
};
// Modes 4 and 8 are both 8x8 and get the same kernels. Modes 0, 5, 6 and 7 are not listed, so
// their table entries keep the null kernels and zero sizes they start with and must not be
// measured.
constexpr Shape kShapes[] = {{1, 16, 16}, {2, 16, 8}, {3, 8, 16}, {4, 8, 8},
                             {8, 8, 8},   {9, 8, 4},  {10, 4, 8}, {11, 4, 4}};

template <int Measure>
DistortionKernel kernelOf(int width, int height) {
  // The lambda is a template on the size, which lets run-time numbers select a compile-time
  // kernel: 8 by 4 ends as blockDistortion<Measure, 8, 4>.
  return kernelForShape(width, height, []<int Width, int Height>() -> DistortionKernel {
    return blockDistortion<Measure, Width, Height>;
  });
}

template <int Measure>
BoundedDistortionKernel boundedKernelOf(int width, int height) {
  return kernelForShape(width, height, []<int Width, int Height>() -> BoundedDistortionKernel {
    return boundedBlockDistortion<Measure, Width, Height>;
  });
}

template <int... Measures>
void fillKernels(std::array<std::array<DistortionKernel, BlockDistortion::kNumModes>, kNumDistortionMeasures>& table,
                 std::integer_sequence<int, Measures...>) {
  for (const Shape& shape : kShapes) {
    ((table[Measures][shape.mode] = kernelOf<Measures>(shape.width, shape.height)), ...);
  }
}

template <int... Measures>
DistortionKernel plainKernelOf(int measure, int width, int height, std::integer_sequence<int, Measures...>) {
  // Only the operand whose Measures equals the argument replaces the null, so a measure outside
  // 0..kNumDistortionMeasures - 1 yields a null kernel.
  DistortionKernel kernel = nullptr;
  ((kernel = measure == Measures ? kernelOf<Measures>(width, height) : kernel), ...);
  return kernel;
}

}  // namespace

DistortionKernel plainDistortionKernel(int measure, int width, int height) {
  return plainKernelOf(measure, width, height, std::make_integer_sequence<int, kNumDistortionMeasures>());
}

BoundedDistortionKernel plainBoundedDistortionKernel(int measure, int width, int height) {
  // Every measure other than kSse gets the SAD kernel here; there is no null result for an
  // unsupported one.
  return measure == kSse ? boundedKernelOf<kSse>(width, height) : boundedKernelOf<kSad>(width, height);
}

BlockDistortion::BlockDistortion() {
  (void)init();
}

StatusCode BlockDistortion::init() {
  // The plain kernels go in first because the vector pass below replaces entries selectively and
  // relies on the rest being filled.
  fillKernels(m_aapfKernels, std::make_integer_sequence<int, kNumDistortionMeasures>());
  for (const Shape& shape : kShapes) {
    m_aapfBoundedKernels[kSad][shape.mode] = plainBoundedDistortionKernel(kSad, shape.width, shape.height);
    m_aapfBoundedKernels[kSse][shape.mode] = plainBoundedDistortionKernel(kSse, shape.width, shape.height);
    m_aiHeights[shape.mode] = shape.height;
    m_aiWidths[shape.mode] = shape.width;
  }
#if H264_X86_KERNELS
  // The vector twins give the same sums; where this processor has them they replace the plain kernels.
  static const bool avx2 = hasAvx2();
  if (avx2) {
    for (const Shape& shape : kShapes) {
      for (int measure = 0; measure < kNumDistortionMeasures; ++measure) {
        // A null twin means there is no vector form for this measure and shape, and the plain
        // kernel stays in place.
        if (const DistortionKernel twin = avx2DistortionKernel(measure, shape.width, shape.height)) {
          m_aapfKernels[measure][shape.mode] = twin;
        }
      }
      for (int measure = kSad; measure <= kSse; ++measure) {
        // Unlike above, the result is stored unchecked, so avx2BoundedDistortionKernel has to
        // supply a kernel for each listed shape.
        m_aapfBoundedKernels[measure][shape.mode] = avx2BoundedDistortionKernel(measure, shape.width, shape.height);
      }
    }
  }
#endif
  return StatusCode::Ok;
}

StatusCode BlockDistortion::loadSourceMacroblock(const PictureBuffer16& picture, MbBuffer16*& source) {
  m_cSource.loadFromPicture(picture.macroblockPlanes());
  // Back to the first block, since the 8x8 and 4x4 measurements start from wherever the position
  // stands.
  m_cSource.setBlockPosition(0);
  // The caller gets a pointer into this object, not a copy: the next load overwrites what it sees,
  // and it must not outlive this instance.
  source = &m_cSource;
  return StatusCode::Ok;
}

int BlockDistortion::measure(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride, int measure,
                             int mode) {
  // The slots carry no chroma prediction, so the luma-and-chroma measure counts the luma SAD here.
  const int plain = measure == kSadYuv ? kSad : measure;
  // No second prediction is filled in, so this path suits the single-prediction measures. The
  // source needs no stride because the kernels assume the fixed one of the macroblock buffer.
  DistortionParams params;
  params.source = source;
  params.prediction = prediction;
  params.predictionStride = stride;
  params.height = m_aiHeights[mode];
  params.kernel = m_aapfKernels[plain][mode];
  return static_cast<int>(params());
}

int BlockDistortion::getCbDistortion(const int16_t* prediction, std::ptrdiff_t stride, int measure) {
  return this->measure(m_cSource.cb().data, prediction, stride, measure, 8);
}

int BlockDistortion::getCrDistortion(const int16_t* prediction, std::ptrdiff_t stride, int measure) {
  return this->measure(m_cSource.cr().data, prediction, stride, measure, 8);
}

int BlockDistortion::getLumaDistortion16x16(const int16_t* prediction, std::ptrdiff_t stride, int measure) {
  return this->measure(m_cSource.luma().data, prediction, stride, measure, 1);
}

int BlockDistortion::getLumaDistortion8x8(const int16_t* prediction, std::ptrdiff_t stride, int measure) {
  return this->measure(m_cSource.m_pLumaPos, prediction, stride, measure, 8);
}

int BlockDistortion::getLumaDistortion4x4(const int16_t* prediction, std::ptrdiff_t stride, int measure) {
  return this->measure(m_cSource.m_pLumaPos, prediction, stride, measure, 11);
}

void BlockDistortion::sumSamples(const int16_t* first, const int16_t* second, std::ptrdiff_t stride, int rows,
                                 int columns, double& sumOfSecond, double& sumOfFirst) {
  // Each row is summed in integers, then added to the doubles. The totals are accumulated, not
  // reset, so the caller must zero them first.
  for (int y = 0; y < rows; ++y) {
    int64_t a = 0;
    int64_t b = 0;
    for (int x = 0; x < columns; ++x) {
      a += first[y * stride + x];
      b += second[y * stride + x];
    }
    sumOfFirst += static_cast<double>(a);
    sumOfSecond += static_cast<double>(b);
  }
}

namespace {

/// Sums of the two luma planes; both pictures share the layout's geometry.
void lumaSums(const PictureBuffer16& source, const PictureBuffer16& reference, double& sumSource,
              double& sumReference) {
  const Plane<int16_t> s = source.planes().luma;
  const Plane<int16_t> r = reference.planes().luma;
  for (int y = 0; y < source.height(); ++y) {
    // One row per call, which makes the stride of 0 irrelevant. The outputs come in reverse order
    // of the inputs: the reference sum first, then the source sum.
    BlockDistortion::sumSamples(s.row(y), r.row(y), 0, 1, source.width(), sumReference, sumSource);
  }
}

}  // namespace

StatusCode BlockDistortion::estimateWeight(const PictureBuffer16* source, const PictureBuffer16* reference,
                                           double& weight, int log2Denominator) {
  if (source == nullptr || reference == nullptr) {
    return fail(StatusCode::Failure, "weight estimation: a picture is missing");
  }
  double sumSource = 0;
  double sumReference = 0;
  lumaSums(*source, *reference, sumSource, sumReference);
  // An all-zero reference has no ratio to take; weight keeps the value it came in with and the
  // call still succeeds.
  if (sumReference == 0) {
    return StatusCode::Ok;
  }
  // The incoming weight is a factor, so it must be reset to the default before each estimate. With
  // 32 coming in and a source 1.5 times as bright, 48.5 truncates to 48; at 5 times, 160 is out of
  // range and log2Denominator 5 brings back 32.
  weight = std::trunc(sumSource * weight / sumReference + 0.5);
  if (weight < -64 || weight > 127) {
    weight = static_cast<double>(1 << log2Denominator);
  }
  return StatusCode::Ok;
}

StatusCode BlockDistortion::estimateOffset(const PictureBuffer16* source, const PictureBuffer16* reference,
                                           double& offset) {
  if (source == nullptr || reference == nullptr) {
    return fail(StatusCode::Failure, "offset estimation: a picture is missing");
  }
  double sumSource = 0;
  double sumReference = 0;
  lumaSums(*source, *reference, sumSource, sumReference);
  const double samples = static_cast<double>(source->width()) * source->height();
  // A mean difference of 2.6 gives 3.1 and so 3; one of -2.6 gives -2.1 and so -2.
  offset = std::clamp(std::trunc((sumSource - sumReference) / samples + 0.5), -128.0, 127.0);
  return StatusCode::Ok;
}

StatusCode BlockDistortion::setDefaultWeight(const PictureBuffer16* source, const PictureBuffer16* reference,
                                             double& weight, int log2Denominator) {
  if (source == nullptr || reference == nullptr) {
    return fail(StatusCode::Failure, "default weight: a picture is missing");
  }
  // The pictures are only checked for null. This is the unit weight: 5 gives 32, which is also the
  // starting value estimateWeight expects.
  weight = static_cast<double>(1 << log2Denominator);
  return StatusCode::Ok;
}

StatusCode BlockDistortion::setDefaultOffset(const PictureBuffer16* source, const PictureBuffer16* reference,
                                             double& offset) {
  if (source == nullptr || reference == nullptr) {
    return fail(StatusCode::Failure, "default offset: a picture is missing");
  }
  offset = 0;
  return StatusCode::Ok;
}

}  // namespace h264
