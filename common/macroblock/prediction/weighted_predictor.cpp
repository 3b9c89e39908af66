/*
 * Combines motion-compensated predictions by the weighting rules of H.264, and inverts those rules
 * for the encoder's search. prepareSlice must run first for a slice: it sets the mode flags and
 * denominators that the later calls read. For a bi-predicted partition, getPredictionBuffers16 or
 * getPredictionBuffers8 hands out a separate list-1 buffer, and weightPartition then merges it
 * into the destination. A null weight pointer marks an unused list throughout. The invert
 * functions compute the samples a single-list prediction should have for the weighted result to
 * reach the target.
 */
#include "common/macroblock/prediction/weighted_predictor.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "common/base/arithmetic.h"
#include "common/kernels/cpu.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/slice_header.h"
#if H264_X86_KERNELS
#include "common/kernels/x86/weighting_avx2.h"
#endif

namespace h264 {

// The weights are copied even when their flag is clear. Chroma index 0 is Cb and 1 is Cr.
PredictionWeights PredictionWeights::of(const PredictionWeightEntry& entry) {
  PredictionWeights weights;
  weights.lumaFlag = entry.luma_weight_flag;
  weights.chromaFlag = entry.chroma_weight_flag;
  weights.luma = {entry.luma_weight, entry.luma_offset};
  weights.cb = {entry.chroma_weight[0], entry.chroma_offset[0]};
  weights.cr = {entry.chroma_weight[1], entry.chroma_offset[1]};
  return weights;
}

// The flags are set so that componentWeight takes this weight and not the default. The weight is
// relative to the denominator 5 that prepareSlice sets for implicit slices, where 32 stands for
// one.
PredictionWeights PredictionWeights::implicit(int weight) {
  PredictionWeights weights;
  weights.lumaFlag = weights.chromaFlag = true;
  weights.luma = weights.cb = weights.cr = {weight, 0};
  return weights;
}

ImplicitWeights implicitWeights(int currentPoc, int poc0, int poc1) {
  // H.264 8.4.2.3.1 with the DistScaleFactor of 8.4.1.2.3 between the current picture (or field) and the references.
  if (poc1 == poc0) {
    // Equal POCs would make td zero and the division below undefined; the empty initialiser yields
    // the default 32/32.
    return {};
  }
  const int tb = std::clamp(currentPoc - poc0, -128, 127);
  const int td = std::clamp(poc1 - poc0, -128, 127);
  // Fixed-point ratio tb / td, where 256 stands for one. With current 2, poc0 0 and poc1 8: tx =
  // 16388 / 8 = 2048, scale = (2 * 2048 + 32) >> 6 = 64, so w1 = 16 and w0 = 48, and the nearer
  // reference counts more.
  const int tx = (16384 + std::abs(td / 2)) / td;
  const int scale = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
  // Strong extrapolation falls back to equal weights. Current 16, poc0 0 and poc1 4 give a scale
  // clamped to 1023, and 1023 >> 2 = 255 exceeds 128.
  if ((scale >> 2) < -64 || (scale >> 2) > 128) {
    return {};
  }
  return {64 - (scale >> 2), scale >> 2};
}

StatusCode WeightedPredictor::prepareSlice(const SliceHeader& sliceHeader) {
  const PictureParameterSet& pps = sliceHeader.getPps();
  prepareSlice(static_cast<int>(sliceHeader.slice_type), pps.weighted_pred_flag,
               static_cast<int>(pps.weighted_bipred_idc), static_cast<int>(sliceHeader.luma_log_weight_denom),
               static_cast<int>(sliceHeader.chroma_log_weight_denom));
  return StatusCode::Ok;
}

// State persists between slices: an unlisted slice type or weighted_bipred_idc leaves the previous
// settings in force.
void WeightedPredictor::prepareSlice(int sliceType, bool weightedPredFlag, int weightedBipredIdc, int lumaLog2Denom,
                                     int chromaLog2Denom) {
  switch (sliceType) {
    case 2:  // I
      m_bNoUniWeighting = true;
      m_bDefaultBiAverage = true;
      m_bExplicit = false;
      break;
    case 0:  // P
      m_bExplicit = weightedPredFlag;
      // Without weighting the old denominators may remain, because weightPlane returns before it
      // uses them.
      m_bNoUniWeighting = !weightedPredFlag;
      m_bDefaultBiAverage = true;
      if (weightedPredFlag) {
        m_iLumaLog2Denom = lumaLog2Denom;
        m_iChromaLog2Denom = chromaLog2Denom;
      }
      break;
    case 1:  // B
      if (weightedBipredIdc == 0) {
        m_bDefaultBiAverage = true;
        m_bNoUniWeighting = true;
        m_bExplicit = false;
        m_iLumaLog2Denom = m_iChromaLog2Denom = 0;
      } else if (weightedBipredIdc == 1) {
        m_bExplicit = true;
        m_bNoUniWeighting = false;
        m_bDefaultBiAverage = false;
        m_iLumaLog2Denom = lumaLog2Denom;
        m_iChromaLog2Denom = chromaLog2Denom;
      } else if (weightedBipredIdc == 2) {
        // Implicit weighting applies to bi-prediction only, so single-list partitions stay
        // unweighted. Denominator 5 fits weight pairs that add up to 64, the sum implicitWeights
        // returns.
        m_bDefaultBiAverage = false;
        m_bNoUniWeighting = true;
        m_bExplicit = false;
        m_iLumaLog2Denom = m_iChromaLog2Denom = 5;
      }
      break;
    default:
      break;
  }
}

void WeightedPredictor::getPredictionBuffers16(MbBuffer16* out[2], MbBuffer16& dst, const PredictionWeights* weights0,
                                               const PredictionWeights* weights1) {
  out[0] = &dst;
  // Both predictions must exist side by side before they can be merged, hence the second buffer.
  // It is a member that the next bi-predicted partition reuses, so one object can work on only one
  // such partition at a time.
  out[1] = weights0 != nullptr && weights1 != nullptr ? &m_cList1Buffer16 : &dst;
}

void WeightedPredictor::getPredictionBuffers8(MbBuffer8* out[2], MbBuffer8& dst, const PredictionWeights* weights0,
                                              const PredictionWeights* weights1) {
  out[0] = &dst;
  out[1] = weights0 != nullptr && weights1 != nullptr ? &m_cList1Buffer8 : &dst;
}

namespace {

/// The weight a component uses: its own with the flag set, else the default 2^denominator with offset 0.
SampleWeight componentWeight(const SampleWeight& weight, bool flag, int log2Denom) {
  // In a bi-predicted block one reference may carry weights and the other not. Both share the
  // denominator, so the one without takes the value of one at that scale, 32 for a log2
  // denominator of 5.
  return flag ? weight : SampleWeight{1 << log2Denom, 0};
}

// The member pointers select luma, Cb or Cr, so that one body serves all three components. `dst`
// is both an input and the result.
template <typename Sample>
void weightPlane(Plane<Sample> dst, SourcePlane<Sample> list1, int width, int height, const PredictionWeights* w0,
                 const PredictionWeights* w1, const SampleWeight PredictionWeights::*component,
                 bool PredictionWeights::*flag, int log2Denom, bool defaultBiAverage, bool noUniWeighting) {
  if (w0 != nullptr && w1 != nullptr) {
    if (defaultBiAverage) {
      averageBlock<Sample>(dst, list1, width, height);
    } else {
      weightBlockBi<Sample>(dst, list1, width, height, componentWeight(w0->*component, w0->*flag, log2Denom),
                            componentWeight(w1->*component, w1->*flag, log2Denom), log2Denom);
    }
    return;
  }
  // A list-1-only prediction is already in `dst`, because getPredictionBuffers returned `dst` for
  // both lists, so `list1` is not read from here on.
  const PredictionWeights* only = w0 != nullptr ? w0 : w1;
  // Default weighting of a single list changes nothing, so the block can stay as predicted.
  if (only == nullptr || noUniWeighting || !(only->*flag)) {
    return;
  }
  weightBlock<Sample>(dst, width, height, only->*component, log2Denom);
}

}  // namespace

template <typename Sample>
void WeightedPredictor::weightLuma(Plane<Sample> dst, SourcePlane<Sample> list1, int width, int height,
                                   const PredictionWeights* weights0, const PredictionWeights* weights1) const {
  weightPlane<Sample>(dst, list1, width, height, weights0, weights1, &PredictionWeights::luma,
                      &PredictionWeights::lumaFlag, m_iLumaLog2Denom, m_bDefaultBiAverage, m_bNoUniWeighting);
}

template <typename Sample>
void WeightedPredictor::weightChroma(Plane<Sample> cb, Plane<Sample> cr, SourcePlane<Sample> cb1,
                                     SourcePlane<Sample> cr1, int width, int height, const PredictionWeights* weights0,
                                     const PredictionWeights* weights1) const {
  // Cb and Cr have their own weights but share one flag and one denominator. The size is given in
  // chroma samples, already halved by weightPartition.
  weightPlane<Sample>(cb, cb1, width, height, weights0, weights1, &PredictionWeights::cb,
                      &PredictionWeights::chromaFlag, m_iChromaLog2Denom, m_bDefaultBiAverage, m_bNoUniWeighting);
  weightPlane<Sample>(cr, cr1, width, height, weights0, weights1, &PredictionWeights::cr,
                      &PredictionWeights::chromaFlag, m_iChromaLog2Denom, m_bDefaultBiAverage, m_bNoUniWeighting);
}

template <typename Sample>
void WeightedPredictor::weightPartition(YuvPlanes<Sample> dst, SourcePlanes<Sample> list1, int width, int height,
                                        const PredictionWeights* weights0, const PredictionWeights* weights1) const {
  weightLuma<Sample>(dst.luma, list1.luma, width, height, weights0, weights1);
  weightChroma<Sample>(dst.cb, dst.cr, list1.cb, list1.cr, width / 2, height / 2, weights0, weights1);
}

// Emits the member templates for both sample types, since their bodies are visible only in this
// translation unit.
#define H264_INSTANTIATE(Sample)                                                                                      \
  template void WeightedPredictor::weightPartition<Sample>(YuvPlanes<Sample>, SourcePlanes<Sample>, int, int,         \
                                                           const PredictionWeights*, const PredictionWeights*) const; \
  template void WeightedPredictor::weightLuma<Sample>(Plane<Sample>, SourcePlane<Sample>, int, int,                   \
                                                      const PredictionWeights*, const PredictionWeights*) const;      \
  template void WeightedPredictor::weightChroma<Sample>(Plane<Sample>, Plane<Sample>, SourcePlane<Sample>,            \
                                                        SourcePlane<Sample>, int, int, const PredictionWeights*,      \
                                                        const PredictionWeights*) const;
H264_INSTANTIATE(uint8_t)
H264_INSTANTIATE(int16_t)
#undef H264_INSTANTIATE

namespace {

// Destination, target and other prediction in the inversions all use this row stride.
constexpr int kStride = MbBuffer16::kStride;

// Used for weight 0, where the reference has no influence on the prediction and no inverse exists;
// a constant mid-grey block stands in.
void fill128(int16_t* dst, int height, int width) {
  for (int y = 0; y < height; ++y) {
    std::fill(dst + y * kStride, dst + y * kStride + width, int16_t{128});
  }
}

// Serves chroma as well as luma. `costScale` receives the factor by which weighting scales a
// difference in the reference, |weight| / 2^log2Denom apart from integer rounding, so that costs
// measured on the inverted target can be converted back.
void invertLumaRule(int16_t* dst, const int16_t* target, const SampleWeight& weight, bool flag, int log2Denom,
                    double& costScale, int height, int width) {
  if (weight.weight == 0) {
    fill128(dst, height, width);
    costScale = 1;
    return;
  }
  if (!flag) {
    for (int y = 0; y < height; ++y) {
      std::copy(target + y * kStride, target + y * kStride + width, dst + y * kStride);
    }
    costScale = 1;
    return;
  }
  // Solves target = ((ref * weight + round) >> log2Denom) + offset for ref, with k as the
  // reciprocal weight in 1/256 units and c as the rounding term. For log2Denom 5, weight 16,
  // offset 4 and target 100: k = 512, c = 256, and (96 * 512 - 256) >> 8 = 191, which weights back
  // to 100. The cost scale is then 256 / 512 = 0.5.
  const int k = (1 << (log2Denom + 8)) / weight.weight;
  const int c = (((1 << log2Denom) >> 1) * 256) / weight.weight;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      dst[y * kStride + x] = static_cast<int16_t>(clipSample(((target[y * kStride + x] - weight.offset) * k - c) >> 8));
    }
  }
  // k is not zero as long as |weight| is at most 2^(log2Denom + 8), which holds for the 8-bit
  // weights of H.264.
  costScale = 256.0 / std::abs(k);
}

}  // namespace

#if H264_X86_KERNELS
namespace {
// Chosen once at start-up: the vector twin gives the same samples.
const bool kInversionAvx2 = hasAvx2();
}  // namespace
#endif

// Solves (x + other + 1) >> 1 = target as 2 * target - other, clipped to 0..255. Target 100 and
// other 90 give 110, which averages back to 100; target 250 and other 200 give 300, clipped to
// 255.
void WeightedPredictor::invertDefaultBiPred(int16_t* dst, const int16_t* target, const int16_t* otherPrediction,
                                            int height, int width) const {
#if H264_X86_KERNELS
  if ((width == 16 || width == 8 || width == 4) && kInversionAvx2) {
    return invertDefaultBiPred16Avx2(dst, target, otherPrediction, kStride, width, height);
  }
#endif
  // Rows of a constant width (partitions are 4, 8 or 16 wide) unroll and vectorise whole. Target and prediction are
  // 8-bit samples, so 2 t - o (-255..510) fits 16 bits and the rows run in 16-bit lanes, twice as many per vector.
  const auto rows = [&](auto constantWidth) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < constantWidth(); ++x) {
        const int i = y * kStride + x;
        const auto inverse = static_cast<int16_t>(2 * target[i] - otherPrediction[i]);
        dst[i] = std::min<int16_t>(std::max<int16_t>(inverse, 0), 255);
      }
    }
  };
  // Each branch passes a callable that returns the width. For the three partition widths it is a
  // compile-time constant; any other width gives the same arithmetic with a run-time bound.
  if (width == 16) {
    rows(std::integral_constant<int, 16>{});
  } else if (width == 8) {
    rows(std::integral_constant<int, 8>{});
  } else if (width == 4) {
    rows(std::integral_constant<int, 4>{});
  } else {
    rows([width] { return width; });
  }
}

void WeightedPredictor::invertExplicitPredLuma(int16_t* dst, const int16_t* target, const PredictionWeights& weights,
                                               double& costScale, int height, int width) const {
  invertLumaRule(dst, target, weights.luma, weights.lumaFlag, m_iLumaLog2Denom, costScale, height, width);
}

// Finds the list-0 block when list 1 is fixed as `otherPrediction`; weights0 therefore belongs to
// the block being searched. The weights are used without consulting lumaFlag, so they must be the
// effective ones.
void WeightedPredictor::invertExplicitBiPredLuma(int16_t* dst, const int16_t* target, const int16_t* otherPrediction,
                                                 const PredictionWeights& weights0, const PredictionWeights& weights1,
                                                 double& costScale, int height, int width) const {
  const int d = m_iLumaLog2Denom;
  const int w0 = weights0.luma.weight;
  // Must precede the divisions by w0 below.
  if (w0 == 0) {
    fill128(dst, height, width);
    costScale = 1;
    return;
  }
  const int w1 = weights1.luma.weight;
  const int offset = (weights0.luma.offset + weights1.luma.offset + 1) >> 1;
  const int s = d + 8;
  // f is 1 / w0 scaled by 2^s, and g is the rounding term 2^d divided by w0 at the same scale. For
  // d = 5, both weights 32, offset 0, target 100 and other 90: f = 256, g = 8192, and (256 * (6400
  // - 2880) - 8192) >> 13 = 109, which combines back to 100.
  const int f = (1 << s) / w0;
  const int g = static_cast<int>((int64_t{1} << (d + s)) / w0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int i = y * kStride + x;
      // The product needs 64 bits: with d = 7 and w0 = 1, f is 32768, and a bracket of 97920
      // (target 255, w1 = -128, other 255) exceeds the 32-bit range.
      const int64_t value = (int64_t{f} * (((target[i] - offset) * (1 << (d + 1))) - w1 * otherPrediction[i]) - g) >> s;
      // Narrowing to -1..256 first makes the cast to int lossless, while values out of range stay
      // on their own side for clipSample.
      dst[i] = static_cast<int16_t>(clipSample(static_cast<int>(std::clamp<int64_t>(value, -1, 256))));
    }
  }
  // The final shift in bi-prediction is one larger than for a single list, hence 128 where
  // invertLumaRule has 256; the example above gives 0.5.
  costScale = 128.0 / std::abs(f);
}

void WeightedPredictor::invertExplicitPredChroma(int16_t* dst, const int16_t* target, const PredictionWeights& weights,
                                                 double costScale[2], int height, int width) const {
  // Takes the luma size and halves it here, unlike weightChroma. costScale[0] is for Cb and
  // costScale[1] for Cr, as their weights can differ.
  invertLumaRule(dst, target, weights.cb, weights.chromaFlag, m_iChromaLog2Denom, costScale[0], height / 2, width / 2);
  invertLumaRule(dst + 12, target + 12, weights.cr, weights.chromaFlag, m_iChromaLog2Denom, costScale[1], height / 2,
                 width / 2);
}

}  // namespace h264
