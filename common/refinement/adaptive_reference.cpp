/*
 * Builds the prediction of a refined key picture by adding a weakened, motion-compensated
 * reference difference to base samples. `buildReferenceDifference` prepares the references;
 * `compensateDifferencePicture` then treats a whole picture and `addMbDifference` a single
 * macroblock. Both exchange the quality below's residual fields and significance in through
 * `QualityBelowScope`, predict from the differences, and let `attenuateMbDifference` pick a
 * spatial or transform-domain weakening per block. The interpolation mode is a global, set just
 * around each prediction and put back to 0.
 */
#include "common/refinement/adaptive_reference.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/refinement/fgs_coder_base.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264::adaptive_reference {

namespace {

/// The gain of the unnormalised forward transforms undone (with the inverse transforms' own scaling): 4x4 in
/// sevenths of a shift, 8x8 in ninths.
constexpr std::array<int, 16> kNorm4x4 = {512, 410, 512, 410, 410, 328, 410, 328,
                                          512, 410, 512, 410, 410, 328, 410, 328};

// Rows and columns fall into three classes: positions 0 and 4, the odd ones, and 2 and 6. An entry
// depends only on its two classes: y = 2, x = 6 is class 2 twice and gives 1311.
constexpr std::array<int, 64> norm8x8() {
  std::array<int, 64> table{};
  constexpr int kRows[3][3] = {{512, 454, 819}, {454, 402, 726}, {819, 726, 1311}};
  constexpr int kRowClass[8] = {0, 1, 2, 1, 0, 1, 2, 1};
  for (int y = 0; y < 8; ++y) {
    const int* c = kRows[kRowClass[y]];
    const int row[8] = {c[0], c[1], c[2], c[1], c[0], c[1], c[2], c[1]};
    for (int x = 0; x < 8; ++x) {
      table[static_cast<std::size_t>(8 * y + x)] = row[x];
    }
  }
  return table;
}
constexpr std::array<int, 64> kNorm8x8 = norm8x8();

// Weights are in thirty-seconds. Halves round upwards, unlike in `attenuateSpatial`: at weight 16,
// 3 gives 64 >> 5 = 2 but -3 gives -32 >> 5 = -1.
int scaled(int coefficient, int weight) {
  return (coefficient * weight + 16) >> 5;
}

/// While it lives, a refinement header reads as its P picture's header (the prediction set-up goes by slice type).
class PictureTypeScope {
public:
  explicit PictureTypeScope(SliceHeader& header) : m_rHeader(header), m_uiType(header.slice_type) {
    // Only type 3 is rewritten. The destructor restores the saved type on every way out, so early
    // returns cannot leave the caller's header changed.
    if (m_uiType == 3) {
      m_rHeader.slice_type = 0;
    }
  }
  ~PictureTypeScope() { m_rHeader.slice_type = m_uiType; }
  PictureTypeScope(const PictureTypeScope&) = delete;
  PictureTypeScope& operator=(const PictureTypeScope&) = delete;

private:
  SliceHeader& m_rHeader;
  unsigned m_uiType;
};

/// The exchange of the quality below's residual fields and significance, and the clipping switched off for
/// difference signals; everything is given back when it ends.
class QualityBelowScope {
public:
  /// Over the whole picture, or, with `macroblocks`, over those only (a macroblock's attenuation reads its own
  /// fields and the coded-block flags of its left and upper neighbours).
  QualityBelowScope(PictureMacroblockData& mbData, FgsCoderBase& coder, SubPelInterpolator* interpolator,
                    TransformQuantizer& transform, std::span<const uint32_t> macroblocks = {}, bool all = true)
      : m_rMbData(mbData),
        m_rCoder(coder),
        m_pInterpolator(interpolator),
        m_rTransform(transform),
        m_aMacroblocks(macroblocks),
        m_bAll(all) {
    // This is the one step that can fail, and it comes first: on failure nothing else has been
    // changed and the destructor undoes nothing. Callers must check `status()` before relying on
    // the exchanged data.
    m_eStatus = all ? mbData.swapResidualFields() : mbData.swapResidualFields(macroblocks);
    if (failed(m_eStatus)) {
      return;
    }
    coder.swapStores();
    if (interpolator != nullptr) {
      m_bInterpolatorClip = interpolator->m_bClip;
      // Differences may be negative, and a clip to the sample range would lose them.
      interpolator->m_bClip = false;
    }
    m_bTransformClip = transform.getClipping();
    transform.setClipping(false);
  }
  // A second swap undoes the first, so it must cover the same macroblocks. The span does not own
  // its list; the caller's array has to outlive this object.
  ~QualityBelowScope() {
    if (failed(m_eStatus)) {
      return;
    }
    m_rTransform.setClipping(m_bTransformClip);
    if (m_pInterpolator != nullptr) {
      m_pInterpolator->m_bClip = m_bInterpolatorClip;
    }
    m_rCoder.swapStores();
    static_cast<void>(m_bAll ? m_rMbData.swapResidualFields() : m_rMbData.swapResidualFields(m_aMacroblocks));
    g_iInterpolationMode = 0;
  }
  QualityBelowScope(const QualityBelowScope&) = delete;
  QualityBelowScope& operator=(const QualityBelowScope&) = delete;
  StatusCode status() const { return m_eStatus; }

private:
  PictureMacroblockData& m_rMbData;
  FgsCoderBase& m_rCoder;
  SubPelInterpolator* m_pInterpolator;
  TransformQuantizer& m_rTransform;
  std::span<const uint32_t> m_aMacroblocks;
  bool m_bAll;
  StatusCode m_eStatus = StatusCode::Ok;
  bool m_bInterpolatorClip = true;
  bool m_bTransformClip = true;
};

}  // namespace

void attenuateSpatial(int16_t* block, int width, int height, int stride, int weight) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int16_t& v = block[y * stride + x];
      const int product = weight * v;
      // Negative products are rounded by magnitude, so the sign makes no difference: at weight 16,
      // 3 becomes 2 and -3 becomes -2. A plain shift would pull the result towards the negative
      // side.
      v = static_cast<int16_t>(product >= 0 ? (product + 16) >> 5 : -((16 - product) >> 5));
    }
  }
}

void attenuateTransformed4x4(int16_t* block, int stride, const uint8_t significance[16], int weight) {
  const int count = static_cast<int>(std::count_if(significance, significance + 16, [](uint8_t s) { return s != 0; }));
  // A block flagged as coded but without significant coefficients counts as e = 1 and keeps the
  // full weight. From five on the block is zeroed without a transform.
  const int e = std::clamp(count, 1, 5);
  if (e == 5) {
    for (int y = 0; y < 4; ++y) {
      std::fill(block + y * stride, block + y * stride + 4, int16_t{0});
    }
    return;
  }
  int16_t coefficients[16];
  TransformQuantizer::forward4x4(block, stride, coefficients);
  // For weight 32, e = 1, 2, 3, 4 leaves 32, 24, 16 and 8.
  const int reduced = std::max(weight - (weight * (e - 1) + 2) / 4, 0);
  for (int k = 0; k < 16; ++k) {
    const int v = significance[k] != 0 ? 0 : scaled(coefficients[k], reduced);
    // A flat block of ones has a forward DC of 16; at full weight it becomes (512 * 16 + 64) >> 7
    // = 64, which an inverse ending in a rounded shift by 6 brings back to 1.
    coefficients[k] = static_cast<int16_t>((kNorm4x4[static_cast<std::size_t>(k)] * v + 64) >> 7);
  }
  TransformQuantizer::inverse4x4(block, stride, coefficients);
}

// Unlike the 4x4 case, the number of significant coefficients does not lower the weight or drop
// the block.
void attenuateTransformed8x8(TransformQuantizer& transform, int16_t* block, int stride, const uint8_t significance[64],
                             int weight) {
  int16_t coefficients[64];
  TransformQuantizer::forward8x8(block, stride, coefficients);
  for (int k = 0; k < 64; ++k) {
    const int v = significance[k] != 0 ? 0 : scaled(coefficients[k], weight);
    coefficients[k] = static_cast<int16_t>((kNorm8x8[static_cast<std::size_t>(k)] * v + 256) >> 9);
  }
  // The inverse adds to what the block holds, so the old difference must go first, but only after
  // the forward transform has read it. The transform's clipping has to be off here, as
  // `QualityBelowScope` leaves it.
  for (int y = 0; y < 8; ++y) {
    std::fill(block + y * stride, block + y * stride + 8, int16_t{0});
  }
  transform.addInverse8x8(block, stride, coefficients);
}

void attenuateChromaPlane(int16_t* plane, int stride, const uint8_t significance[64], int weight) {
  int16_t coefficients[64];
  const auto blockAt = [&](int m) { return plane + 4 * (m >> 1) * stride + 4 * (m & 1); };
  for (int m = 0; m < 4; ++m) {
    TransformQuantizer::forward4x4(blockAt(m), stride, coefficients + 16 * m);
  }
  // Combines the DCs at indices 0, 16, 32 and 48 in place. From here on `significance[16 * m]`
  // speaks of a coefficient of this 2x2 transform, not of the DC of block m.
  TransformQuantizer::transformChromaDc(coefficients);
  for (int m = 0; m < 4; ++m) {
    for (int k = 0; k < 16; ++k) {
      int16_t& c = coefficients[16 * m + k];
      const int v = significance[16 * m + k] != 0 ? 0 : scaled(c, weight);
      // The 2x2 transform is applied twice, a gain of 4, which the DC path takes back in two
      // halvings: the extra shift here and the one after the second transform. A flat plane of
      // ones has DCs of 16, combined 64; that scales to 128, spreads to 128 in each block and
      // halves to 64, the value a lone 4x4 block gets.
      c = static_cast<int16_t>(k > 0 ? (kNorm4x4[static_cast<std::size_t>(k)] * v + 64) >> 7
                                     : (kNorm4x4[0] * v + 128) >> 8);
    }
  }
  TransformQuantizer::transformChromaDc(coefficients);
  for (int m = 0; m < 4; ++m) {
    coefficients[16 * m] = static_cast<int16_t>((coefficients[16 * m] + 1) >> 1);
    TransformQuantizer::inverse4x4(blockAt(m), stride, coefficients + 16 * m);
  }
}

// Works in place on `difference`. The neighbourhood must already show the quality below's fields,
// since flags, transform size and neighbour flags are all read through it; with the current
// layer's fields the wrong blocks would be weakened.
StatusCode attenuateMbDifference(MbBuffer16& difference, MacroblockNeighbourhood& neighbourhood,
                                 const FgsCoderBase& coder, TransformQuantizer& transform,
                                 const SliceHeader& sliceHeader) {
  const MacroblockData& mb = neighbourhood.current();
  const uint32_t flags = mb.m_uiCodedBlockFlags;
  const int wb = static_cast<int>(sliceHeader.m_uiBaseRefWeightZeroBlock);
  const int wc = static_cast<int>(sliceHeader.m_uiBaseRefWeightZeroCoeff);
  // False for field pictures and for field macroblocks of an MBAFF frame. H.264 scans coefficients
  // differently in the two kinds, so the significance look-ups are told which one applies.
  const bool frame = neighbourhood.getPictureStructure() == PictureStructure::Frame &&
                     !(neighbourhood.isMbaff() && neighbourhood.isFieldMb());
  const int x = neighbourhood.mbX();
  const int y = neighbourhood.mbY();
  const Plane<int16_t> luma = difference.luma();
  const int stride = static_cast<int>(luma.stride);
  uint8_t significance[64];
  for (int q = 0; q < 4; ++q) {
    const int first = kFirstBlockOf8x8[q];
    // With the 8x8 transform the coded block pattern decides for the whole quarter, and coded
    // neighbours do not lower the weight of an empty one.
    if (mb.m_bTransform8x8) {
      int16_t* block = luma.offset(4 * blockColumn(first), 4 * blockRow(first)).data;
      if (mb.getCbpLuma8x8(q)) {
        RETURN_IF_FAILED(coder.getSignificance8x8(x, y, first, significance, frame));
        attenuateTransformed8x8(transform, block, stride, significance, wc);
      } else {
        attenuateSpatial(block, 8, 8, stride, wb);
      }
      continue;
    }
    // Blocks are numbered in raster order, four to a row, so + 4 is the block below. The flag bits
    // use the same numbering.
    for (const int blk : {first, first + 1, first + 4, first + 5}) {
      int16_t* block = luma.offset(4 * blockColumn(blk), 4 * blockRow(blk)).data;
      if ((flags >> blk) & 1) {
        RETURN_IF_FAILED(coder.getSignificance4x4(x, y, blk, significance, frame));
        attenuateTransformed4x4(block, stride, significance, wc);
      } else {
        // Beside a coded block the quality below is nearer: less of the difference is taken.
        const bool codedBeside =
            neighbourhood.getLeftCodedBlockFlag(blk) != 0 || neighbourhood.getAboveCodedBlockFlag(blk) != 0;
        // A weight of 16 falls to 12 beside a coded block; weights up to 4 fall to 0. On the
        // macroblock's edge these flags come from the left and upper macroblocks, which therefore
        // need the quality below's fields as well.
        attenuateSpatial(block, 4, 4, stride, codedBeside ? std::max(wb - 4, 0) : wb);
      }
    }
  }
  for (int p = 0; p < 2; ++p) {
    const Plane<int16_t> plane = p == 0 ? difference.cb() : difference.cr();
    const int planeStride = static_cast<int>(plane.stride);
    // A coded DC ties the four blocks together through the 2x2 transform, so the plane is handled
    // as a whole and the AC flags are not consulted.
    if ((flags >> (kCbfCbDc + p)) & 1) {
      RETURN_IF_FAILED(coder.getSignificanceChromaPlane(x, y, p, significance, frame));
      attenuateChromaPlane(plane.data, planeStride, significance, wc);
      continue;
    }
    for (int j = 0; j < 4; ++j) {
      int16_t* block = plane.offset(4 * (j & 1), 4 * (j >> 1)).data;
      // Chroma blocks count 0 to 3 for Cb and 4 to 7 for Cr, in the flags as in the look-up: p =
      // 1, j = 2 is block 6.
      if ((flags >> (kCbfCbAc + 4 * p + j)) & 1) {
        RETURN_IF_FAILED(coder.getSignificanceChroma(x, y, 4 * p + j, significance, frame));
        attenuateTransformed4x4(block, planeStride, significance, wc);
      } else {
        attenuateSpatial(block, 4, 4, planeStride, wb);
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode compensateDifferencePicture(MotionCompensator& compensator, Frame& out, Frame& base,
                                       const ReferenceFrameArray& differences, PictureMacroblockData& mbData,
                                       FgsCoderBase& coder, SliceHeader& sliceHeader) {
  TransformQuantizer* transform = coder.getTransformQuantizer();
  if (transform == nullptr) {
    return fail(StatusCode::Failure, "adaptive reference without the refinement coder's transform");
  }
  if (sliceHeader.getPictureStructure() != PictureStructure::Frame || sliceHeader.isMbaffFrame()) {
    return fail(StatusCode::Failure, "the adaptive reference of field pictures is not supported");
  }
  YuvBufferLayout& layout = out.getFullSamplePicture().layout();
  // The loop selects each macroblock once, on this layout, and then both loads from `base` and
  // stores to `out`; with separate layouts one of them would stay at another position.
  if (&base.getFullSamplePicture().layout() != &layout) {
    return fail(StatusCode::Failure, "adaptive reference over pictures of two layouts");
  }
  const PictureTypeScope pictureType(sliceHeader);
  // Exchanged only after the checks above, and before `prepareSlice` so that the macroblock data
  // is read with the swapped fields. Both guards undo their changes on each return below.
  const QualityBelowScope qualityBelow(mbData, coder, compensator.m_pInterpolator, *transform);
  RETURN_IF_FAILED(qualityBelow.status());
  RETURN_IF_FAILED(mbData.prepareSlice(sliceHeader, MbAccessMode::Read));
  RETURN_IF_FAILED(compensator.prepareSlice(sliceHeader));
  // Copying everything first gives intra macroblocks their base samples; the loop then rewrites
  // inter ones only.
  if (&out != &base) {
    RETURN_IF_FAILED(out.copySamplesFrom(base, PictureStructure::Frame));
  }
  const SequenceParameterSet& sps = sliceHeader.getSps();
  const int width = static_cast<int>(sps.PicWidthInMbs);
  const int height = static_cast<int>(sps.FrameHeightInMbs);
  MbBuffer16 samples;
  MbBuffer16 prediction;
  StatusCode status = StatusCode::Ok;
  // Errors end the loops through `status` instead of returning, so that the layout is reset below
  // whatever happens.
  for (int y = 0; y < height && !failed(status); ++y) {
    for (int x = 0; x < width && !failed(status); ++x) {
      MacroblockNeighbourhood* neighbourhood = nullptr;
      status = mbData.prepareMacroblock(neighbourhood, y, x);
      if (!failed(status)) {
        status = layout.setMacroblock(y, x, false);
      }
      if (!failed(status)) {
        status = compensator.setMvLimits(y, x, *neighbourhood);
      }
      // The failure test must come first: the neighbourhood pointer may still be null then.
      if (failed(status) || neighbourhood->current().isIntra()) {
        continue;
      }
      // Taken before the store, as `out` may be `base`. Prediction reads the difference pictures,
      // not `out`, so finished macroblocks do not influence later ones.
      samples.loadFromPicture(base.getFullSamplePicture());
      g_iInterpolationMode = sliceHeader.m_iRefinementInterpolationMode;
      status = compensator.buildMbInterPrediction(*neighbourhood, &differences, nullptr, prediction, false);
      g_iInterpolationMode = 0;
      if (!failed(status)) {
        status = attenuateMbDifference(prediction, *neighbourhood, coder, *transform, sliceHeader);
      }
      if (!failed(status)) {
        // `prediction` holds only the weakened difference until the base samples are added.
        prediction.add(samples);
        out.getFullSamplePicture().storeMbBuffer(prediction);
      }
    }
  }
  // Whole-picture operations expect the records at the origin, not at the last macroblock.
  layout.resetToOrigin();
  return status;
}

// Motion and attenuation come from two records of the same macroblock, because the refinement has
// changed the motion while the weakening still follows the quality below. `prediction` is changed
// only in the last step, so a failure leaves it as it was.
StatusCode addMbDifference(MotionCompensator& compensator, MacroblockNeighbourhood& motion,
                           MacroblockNeighbourhood& quality, const ReferenceFrameArray& differences,
                           PictureMacroblockData& mbData, FgsCoderBase& coder, const SliceHeader& sliceHeader,
                           MbBuffer16& prediction) {
  TransformQuantizer* transform = coder.getTransformQuantizer();
  if (transform == nullptr) {
    return fail(StatusCode::Failure, "adaptive reference without the refinement coder's transform");
  }
  // Only this macroblock and its left and upper neighbours are read: swapping the whole picture for each
  // macroblock would make a picture's cost grow with the square of its size.
  const uint32_t width = static_cast<uint32_t>(mbData.getWidthInMbs());
  // Raster addresses: in a picture 11 macroblocks wide, (3, 2) is 25, its left neighbour 24 and
  // its upper one 14.
  const uint32_t current = static_cast<uint32_t>(quality.mbY()) * width + static_cast<uint32_t>(quality.mbX());
  std::array<uint32_t, 3> macroblocks{current};
  std::size_t count = 1;
  if (quality.mbX() > 0) {
    macroblocks[count++] = current - 1;
  }
  if (quality.mbY() > 0) {
    macroblocks[count++] = current - width;
  }
  // Only `count` entries are passed: the unused ones are 0 and would swap macroblock 0 by mistake.
  // The list is declared before the scope, so it still exists when the destructor swaps back.
  const QualityBelowScope qualityBelow(mbData, coder, compensator.m_pInterpolator, *transform,
                                       std::span<const uint32_t>(macroblocks.data(), count), false);
  RETURN_IF_FAILED(qualityBelow.status());
  RETURN_IF_FAILED(compensator.setMvLimits(motion.mbY(), motion.mbX(), motion));
  MbBuffer16 difference;
  g_iInterpolationMode = sliceHeader.m_iRefinementInterpolationMode;
  const StatusCode status = compensator.buildMbInterPrediction(motion, &differences, nullptr, difference, false);
  // Reset before the status is checked, so a failed prediction does not leave the mode set.
  g_iInterpolationMode = 0;
  RETURN_IF_FAILED(status);
  RETURN_IF_FAILED(attenuateMbDifference(difference, quality, coder, *transform, sliceHeader));
  prediction.add(difference);
  return StatusCode::Ok;
}

StatusCode buildReferenceDifference(Frame& out, const Frame& refined, const Frame& base) {
  RETURN_IF_FAILED(out.setDifference(refined, base));
  // Motion vectors can reach beyond the picture edge, so the margins must carry the difference
  // too. They are filled from the finished samples, hence after the subtraction, and the frame is
  // marked as padded last.
  out.getFullSamplePicture().pad();
  out.setPadded(true);
  return StatusCode::Ok;
}

}  // namespace h264::adaptive_reference
