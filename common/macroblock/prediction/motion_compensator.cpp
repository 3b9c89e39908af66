/*
 * Builds the inter prediction of a macroblock from its motion records and reference pictures, as
 * 8-bit samples or in a 16-bit macroblock buffer. prepareSlice comes first. For a macroblock, the
 * build methods then set the vector window, derive motion if asked, resolve reference indices into
 * planes and weights (referencesOf8 or referencesOf16), and predict through predictPartition.
 * Quadrants with equal motion are merged into one 16x16 prediction where that gives the same
 * samples. The calc methods derive motion without predicting, and fillIntraBaseRegions patches
 * samples of a base frame into an existing prediction.
 */
#include "common/macroblock/prediction/motion_compensator.h"

#include <algorithm>

#include "common/kernels/interpolation.h"
#include "common/kernels/weighting.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/mb_buffer8.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

// The transform quantizer may be null; the other two are required because predictPartition works
// through them. The pointers are only stored, so the objects must outlive their use here.
StatusCode MotionCompensator::init(SubPelInterpolator* interpolator, TransformQuantizer* transformQuantizer,
                                   WeightedPredictor* weightedPredictor) {
  if (interpolator == nullptr || weightedPredictor == nullptr) {
    return fail(StatusCode::Failure, "motion compensation needs an interpolator and a weighted predictor");
  }
  m_pInterpolator = interpolator;
  m_pTransformQuantizer = transformQuantizer;
  m_pWeightedPredictor = weightedPredictor;
  return StatusCode::Ok;
}

int MotionCompensator::uninit() {
  PartitionMotionDeriver::uninit();
  m_pInterpolator = nullptr;
  m_pWeightedPredictor = nullptr;
  return 0;
}

// Keeps a pointer to the slice header, which must therefore stay alive while the slice is
// predicted.
StatusCode MotionCompensator::prepareSlice(const SliceHeader& sliceHeader) {
  const SequenceParameterSet& sps = sliceHeader.getSps();
  m_pSliceHeader = &sliceHeader;
  // The key holds the header's address, and a new slice may reuse the same object with other lists
  // or weights. Without this reset referencesOf8 could keep the previous slice's pictures.
  m_cReferenceKey8 = {};
  m_iWidthInMbs = static_cast<int>(sps.PicWidthInMbs);
  m_iHeightInMbs = static_cast<int>(sps.FrameHeightInMbs) >> (sliceHeader.field_pic_flag ? 1 : 0);
  m_bRcdoChroma = sps.rdco_motion_compensation_c;
  m_iFrameNum = static_cast<int>(sliceHeader.frame_num);
  if (m_pInterpolator != nullptr) {
    m_pInterpolator->m_bRcdoLuma = sps.rdco_motion_compensation_y;
    m_pInterpolator->m_bFourTapLuma = sps.four_tap_motion_compensation_y;
  }
  if (m_pWeightedPredictor != nullptr) {
    RETURN_IF_FAILED(m_pWeightedPredictor->prepareSlice(sliceHeader));
  }
  return PartitionMotionDeriver::prepareSlice(sliceHeader);
}

// Sets the range of vectors for a macroblock in quarter samples, where 64 units are one
// macroblock. A vector may reach 24 samples beyond the left or top edge, and may carry the
// macroblock's start 8 samples beyond the right or bottom one. In a picture 120 macroblocks wide,
// mbX = 2 gives x from -224 to 64 * 118 + 32 = 7584. A field macroblock counts in field rows.
void MotionCompensator::computeMvLimits(int mbY, int mbX, bool fieldMb) {
  const int height = fieldMb ? m_iHeightInMbs / 2 : m_iHeightInMbs;
  const int row = fieldMb ? mbY / 2 : mbY;
  // The limits saturate at the 16-bit range: 511 macroblocks give 32736, while 512 would give
  // 32800 and so yield 32767.
  const auto upper = [](int mbsLeft) { return 64 * mbsLeft < 32705 ? 64 * mbsLeft + 32 : 32767; };
  m_cMvMin = MotionVector(std::max(-64 * mbX - 96, -32768), std::max(-64 * row - 96, -32768));
  m_cMvMax = MotionVector(upper(m_iWidthInMbs - mbX), upper(height - row));
}

// Only a field macroblock of an MBAFF frame halves the rows; for a field picture prepareSlice has
// already halved the height.
StatusCode MotionCompensator::setMvLimits(int mbY, int mbX, const MacroblockNeighbourhood& neighbourhood) {
  computeMvLimits(mbY, mbX, neighbourhood.isMbaff() && neighbourhood.isFieldMb());
  return StatusCode::Ok;
}

namespace {

MotionVector clampToWindow(MotionVector mv, MotionVector low, MotionVector high) {
  return {std::clamp<int>(mv.x, low.x, high.x), std::clamp<int>(mv.y, low.y, high.y)};
}

// The vertical chroma shift between fields of opposite parity, in eighths of a chroma sample, so 2
// is a quarter sample. Frames and fields of equal parity need none.
int chromaParityOffset(PictureStructure current, PictureStructure reference) {
  if (current == PictureStructure::BottomField && reference == PictureStructure::TopField) {
    return 2;
  }
  if (current == PictureStructure::TopField && reference == PictureStructure::BottomField) {
    return -2;
  }
  return 0;
}

/// True when the four 8x8 quadrants of the macroblock have the same reference index in each list the slice uses and,
/// where used, the same vector (the vector of a quadrant's first 4x4 block is the one its 8x8 prediction takes). One
/// 16x16 prediction then equals the four 8x8 ones: every sample depends only on its picture, vector and weights.
bool hasUniformQuadrantMotion(const MacroblockData& mb, int numLists) {
  for (int list = 0; list < numLists; ++list) {
    const MbMotionRecord& motion = mb.motion(list);
    const int refIdx = motion.getRefIdx(0);
    if (motion.getRefIdx(2) != refIdx || motion.getRefIdx(8) != refIdx || motion.getRefIdx(10) != refIdx) {
      return false;
    }
    const MotionVector mv = motion.m_aMv[0];
    // Indices count from 1, and 0 or less means that the list is unused. Its vectors are then
    // ignored, so that leftover values do not prevent merging.
    if (refIdx > 0 && (motion.m_aMv[2] != mv || motion.m_aMv[8] != mv || motion.m_aMv[10] != mv)) {
      return false;
    }
  }
  return true;
}

/// True for 8-bit implicit weights 32 and 32 (references equally far, or too far apart): Clip1((32 a + 32 b + 32) >> 6)
/// is (a + b + 1) >> 1, the default average, for any a and b in 0..255. Implicit weights have no offsets.
template <typename Sample, typename Partition>
bool averagesImplicitly(const Partition& partition, const WeightedPredictor& weighting) {
  return sizeof(Sample) == 1 && !weighting.m_bExplicit && partition.weights[0].luma.weight == 32 &&
         partition.weights[1].luma.weight == 32;
}

// x and y are in luma samples and must be even for the halved 4:2:0 chroma offset to be exact.
template <typename Sample>
YuvPlanes<Sample> offsetPlanes(YuvPlanes<Sample> planes, int x, int y) {
  return {planes.luma.offset(x, y), planes.cb.offset(x / 2, y / 2), planes.cr.offset(x / 2, y / 2)};
}

}  // namespace

// Predicts the partition whose first 4x4 block is blk into the same place of dst. One vector and
// one reference per list, those of that first block, serve the whole width and height.
// computeMvLimits must have run for this macroblock and one of the referencesOf methods for this
// block, as the window, planes and weights are taken as they stand.
template <typename Sample>
StatusCode MotionCompensator::predictPartition(const Partition<Sample>& partition, int blk, int width, int height,
                                               YuvPlanes<Sample> dst) {
  const int x = 4 * blockColumn(blk);
  const int y = 4 * blockRow(blk);
  const bool bi = partition.lists[0].used && partition.lists[1].used;
  if (!partition.lists[0].used && !partition.lists[1].used) {
    return fail(StatusCode::InvalidValue, "an inter partition at 4x4 block %d uses no reference list", blk);
  }
  YuvPlanes<Sample> list1;
  if constexpr (sizeof(Sample) == 1) {
    // With two lists, list 1 is built in the weighted predictor's own buffer so that it does not
    // overwrite list 0. With one list it goes straight to dst.
    list1 = bi ? m_pWeightedPredictor->m_cList1Buffer8.planes() : dst;
  } else {
    list1 = bi ? m_pWeightedPredictor->m_cList1Buffer16.planes() : dst;
  }
  // A default bi-prediction averages list 1 into the list-0 prediction as it is made, wherever a fused kernel serves
  // the block; the rest goes through the list-1 buffer and is averaged after.
  const bool average =
      bi && (m_pWeightedPredictor->m_bDefaultBiAverage || averagesImplicitly<Sample>(partition, *m_pWeightedPredictor));
  const YuvPlanes<Sample> block = offsetPlanes(dst, x, y);
  bool lumaAveraged = false;
  bool chromaAveraged = false;
  // List 0 has to come first: a fused kernel for list 1 averages into the list-0 samples already
  // in block.
  for (int list = 0; list < 2; ++list) {
    const Reference<Sample>& ref = partition.lists[list];
    if (!ref.used) {
      continue;
    }
    const bool fuse = average && list == 1;
    const YuvPlanes<Sample> out = list == 0 ? block : offsetPlanes(list1, x, y);
    const MotionVector mv = clampToWindow(partition.motion[list]->m_aMv[blk], m_cMvMin, m_cMvMax);
    const SourcePlane<Sample> lumaRef = ref.planes.luma.offset(partition.lumaX + x, partition.lumaY + y);
    if (partition.bilinear) {
      if constexpr (sizeof(Sample) == 2) {  // never set on 8-bit partitions
        // Shift and mask also split negative vectors correctly: -5 gives whole sample -2 and
        // fraction 3, which is -1.25.
        predictLumaBilinear(out.luma, lumaRef.offset(mv.x >> 2, mv.y >> 2), mv.x & 3, mv.y & 3, width, height);
      }
    } else if (fuse && m_pInterpolator->predictLumaAveraged(block.luma, lumaRef, mv, width, height)) {
      lumaAveraged = true;
    } else {
      m_pInterpolator->predictLuma(out.luma, lumaRef, mv, width, height);
    }

    // The parity shift is added to the clamped luma vector and the sum clamped again, because 2
    // more units could pass the edge of the window.
    const MotionVector mvC = clampToWindow(MotionVector(mv.x, mv.y + ref.chromaOffset), m_cMvMin, m_cMvMax);
    const int chromaX = (partition.lumaX + x) / 2;
    const int chromaY = (partition.lumaY + y) / 2;
    if (m_bRcdoChroma) {
      // Chroma fractions are cut to quarters, and adding the parity of frame_num first alternates
      // the rounding: a component of 5 gives fraction 2 in even frames and 3 in odd ones. No fused
      // kernel is tried on this path, so a default bi-prediction is averaged after the loop.
      const int t = m_iFrameNum & 1;
      const int mx = mvC.x + t;
      const int my = mvC.y + t;
      for (int c = kCb; c <= kCr; ++c) {
        interpolateChromaReduced<Sample>(out[c], ref.planes[c].offset(chromaX + (mx >> 3), chromaY + (my >> 3)),
                                         (mx >> 1) & 3, (my >> 1) & 3, width / 2, height / 2);
      }
    } else {
      // In 4:2:0 a quarter luma sample is an eighth of a chroma sample, hence the shift by 3 and
      // the mask 7: a component of 13 moves one sample and 5/8.
      const int cx = chromaX + (mvC.x >> 3);
      const int cy = chromaY + (mvC.y >> 3);
      const SourcePlane<Sample> cb = ref.planes.cb.offset(cx, cy);
      const SourcePlane<Sample> cr = ref.planes.cr.offset(cx, cy);
      if (fuse && interpolateChromaPairAveraged<Sample>(block.cb, block.cr, cb, cr, mvC.x & 7, mvC.y & 7, width / 2,
                                                        height / 2)) {
        chromaAveraged = true;
      } else {
        interpolateChromaPair<Sample>(out.cb, out.cr, cb, cr, mvC.x & 7, mvC.y & 7, width / 2, height / 2);
      }
    }
  }
  if (!bi) {
    // One list without explicit weights, or whose entry sets neither flag: the prediction stands as interpolated.
    const PredictionWeights* only = partition.lists[0].used ? partition.lists[0].weights : partition.lists[1].weights;
    if (m_pWeightedPredictor->m_bNoUniWeighting || !(only->lumaFlag || only->chromaFlag)) {
      return StatusCode::Ok;
    }
  }
  const YuvPlanes<Sample> block1 = offsetPlanes(list1, x, y);
  if (average) {
    // What the weighted predictor would do for a default bi-prediction, for the parts not yet averaged.
    if (!lumaAveraged) {
      averageBlock<Sample>(block.luma, block1.luma, width, height);
    }
    if (!chromaAveraged) {
      averageBlock<Sample>(block.cb, block1.cb, width / 2, height / 2);
      averageBlock<Sample>(block.cr, block1.cr, width / 2, height / 2);
    }
    return StatusCode::Ok;
  }
  // block enters with the list-0 prediction and leaves with the result. With a single list block1
  // names the same samples as block, and null weights mark the list that is not used.
  m_pWeightedPredictor->weightPartition<Sample>(block, block1, width, height,
                                                partition.lists[0].used ? partition.lists[0].weights : nullptr,
                                                partition.lists[1].used ? partition.lists[1].weights : nullptr);
  return StatusCode::Ok;
}

// Splits the quadrant that starts at 4x4 block b by its sub-macroblock type; b + 1 is the block to
// the right and b + 4 the one below.
template <typename Sample>
StatusCode MotionCompensator::predict8x8(const Partition<Sample>& partition, int b, int subMode,
                                         bool direct8x8Inference, YuvPlanes<Sample> dst) {
  switch (subMode) {
    case kSubMb8x8:
      return predictPartition(partition, b, 8, 8, dst);
    case kSubMb8x4:
      RETURN_IF_FAILED(predictPartition(partition, b, 8, 4, dst));
      return predictPartition(partition, b + 4, 8, 4, dst);
    case kSubMb4x8:
      RETURN_IF_FAILED(predictPartition(partition, b, 4, 8, dst));
      return predictPartition(partition, b + 1, 4, 8, dst);
    case kSubMb4x4:
    default:
      // With 8x8 inference a direct quadrant has one vector, so one 8x8 prediction does; otherwise
      // each 4x4 block may have its own.
      if (subMode == kSubMbDirect && direct8x8Inference) {
        return predictPartition(partition, b, 8, 8, dst);
      }
      for (const int s : {b, b + 1, b + 4, b + 5}) {
        RETURN_IF_FAILED(predictPartition(partition, s, 4, 4, dst));
      }
      return StatusCode::Ok;
  }
}

// Resolves the reference indices of block blk into planes, chroma offsets and weights, and skips
// that work when the slice header, structure, field mode and indices equal those of the last
// success. The partition passed must therefore be the one that the key describes, m_cPartition8.
StatusCode MotionCompensator::referencesOf8(const MacroblockNeighbourhood& neighbourhood, int blk,
                                            Partition<uint8_t>& partition) {
  const SliceHeader& sh = neighbourhood.sliceHeader();
  const PictureStructure structure = neighbourhood.getPictureStructure();
  const bool mbaffField = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  const MacroblockData& mb = neighbourhood.current();
  const int numLists = sh.slice_type == 1 ? 2 : 1;
  ReferenceKey key{&sh, structure, mbaffField, {0, 0}};
  for (int list = 0; list < 2; ++list) {
    // Refreshed before the early return: a new macroblock can share the references but has its own
    // vectors.
    partition.motion[list] = &mb.motion(list);
    // Only a B slice reads list 1; in other slices its index is taken as 0, unused, whatever the
    // record holds.
    key.refIdx[list] = list < numLists ? mb.motion(list).getRefIdx(blk) : 0;
  }
  if (key == m_cReferenceKey8) {
    return StatusCode::Ok;  // the pictures, planes and weights of the partition before
  }
  // Stays cleared until the end, so that a failure part way through leaves no key that matches a
  // half-filled partition.
  m_cReferenceKey8 = {};
  const PictureParameterSet& pps = sh.getPps();
  const DpbPicture* pictures[2] = {nullptr, nullptr};
  const int* refIdx = key.refIdx.data();
  for (int list = 0; list < 2; ++list) {
    Reference<uint8_t>& ref = partition.lists[list];
    ref = {};
    if (refIdx[list] <= 0) {
      continue;
    }
    const ReferencePictureList& references = sh.getRefList(structure, list);
    const DpbPicture* picture = references.getPicture(refIdx[list]);
    // Here a used index must name a picture with samples; referencesOf16 instead leaves the list
    // unused when the frame is missing.
    if (picture == nullptr || !picture->hasSamples()) {
      return fail(StatusCode::InvalidValue, "ref_idx_l%d is %d; list %d holds %d pictures", list, refIdx[list] - 1,
                  list, references.m_iLength);
    }
    pictures[list] = picture;
    ref.used = true;
    ref.planes = picture->getFullSamplePicture().planes();
    ref.chromaOffset = chromaParityOffset(structure, picture->getStructure());
    const bool explicitWeights = m_pWeightedPredictor->m_bExplicit;
    if (explicitWeights) {
      const PredictionWeightTable& table = sh.getPredWeightTable(static_cast<unsigned>(list));
      // The table has one entry per frame, while a field macroblock's list has two fields for
      // each: ref_idx 4 and 5 both use entry 2.
      const int index = mbaffField ? (refIdx[list] - 1) >> 1 : refIdx[list] - 1;
      if (index < 0 || static_cast<unsigned>(index) >= table.getCount()) {
        return fail(StatusCode::InvalidValue, "ref_idx_l%d is %d; the weight table holds %u entries", list,
                    refIdx[list] - 1, table.getCount());
      }
      partition.weights[list] = PredictionWeights::of(table[static_cast<unsigned>(index)]);
    } else {
      partition.weights[list] = PredictionWeights::implicit(32);
    }
    // Points into the partition itself, so implicit weights written below are seen through it, and
    // the partition has to stay where it is while in use.
    ref.weights = &partition.weights[list];
  }
  if (pictures[0] != nullptr && pictures[1] != nullptr && pps.weighted_bipred_idc == 2 && sh.slice_type == 1) {
    // Implicit weights from the POCs of the current picture or field and of both references. A field macroblock of
    // an MBAFF frame takes its field's POC from the slice header and the fields' POCs from their views.
    const ImplicitWeights weights =
        implicitWeights(sh.getPictureOrderCount(structure), pictures[0]->getPoc(), pictures[1]->getPoc());
    partition.weights[0] = PredictionWeights::implicit(weights.w0);
    partition.weights[1] = PredictionWeights::implicit(weights.w1);
  }
  m_cReferenceKey8 = key;
  return StatusCode::Ok;
}

StatusCode MotionCompensator::buildMbInterPrediction8(MacroblockNeighbourhood& neighbourhood, MbBuffer8& dst,
                                                      bool allowRefFallback, bool deriveMotion) {
  return buildMbInterPrediction8(neighbourhood, dst.planes(), allowRefFallback, deriveMotion);
}

// Predicts a whole macroblock into 8-bit planes. With deriveMotion false the records must already
// hold the final vectors and indices. For an intra macroblock dst is left untouched.
StatusCode MotionCompensator::buildMbInterPrediction8(MacroblockNeighbourhood& neighbourhood, YuvPlanes<uint8_t> dst,
                                                      bool allowRefFallback, bool deriveMotion) {
  MacroblockData& mb = neighbourhood.current();
  const SliceHeader& sh = neighbourhood.sliceHeader();
  const bool mbaffField = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  computeMvLimits(neighbourhood.mbY(), neighbourhood.mbX(), mbaffField);
  const bool direct8x8Inference = sh.getSps().direct_8x8_inference_flag;
  const bool bSlice = sh.slice_type == 1;

  Partition<uint8_t>& partition = m_cPartition8;
  partition.lumaX = 16 * neighbourhood.mbX();
  // A field macroblock reads from the planes of one field, so both macroblocks of a pair start at
  // the same field row: mbY 4 and 5 give luma row 32.
  partition.lumaY = 16 * (mbaffField ? neighbourhood.mbY() / 2 : neighbourhood.mbY());

  const int numLists = bSlice ? 2 : 1;
  // Takes block 0's motion for all 16x16 samples, so it is called only for modes with a single
  // motion or after hasUniformQuadrantMotion has agreed.
  const auto predictWhole = [&]() -> StatusCode {
    RETURN_IF_FAILED(referencesOf8(neighbourhood, 0, partition));
    return predictPartition(partition, 0, 16, 16, dst);
  };
  switch (mb.m_iMbMode) {
    case kMbSkip: {
      if (!bSlice) {
        if (deriveMotion) {
          neighbourhood.setPSkipMotion();
        }
        return predictWhole();
      }
      // The quadrants' direct motion first, so that equal motion can be predicted as one block. A failed derivation
      // still leaves the quadrants before it predicted, as when each quadrant was derived and predicted in turn.
      int derived = 4;
      StatusCode status = StatusCode::Ok;
      if (deriveMotion) {
        for (derived = 0; derived < 4; ++derived) {
          status = neighbourhood.deriveDirectMotion(kFirstBlockOf8x8[derived], allowRefFallback);
          if (failed(status)) {
            break;
          }
        }
      }
      // Without 8x8 inference the 4x4 blocks of a quadrant may differ, which a check on first
      // blocks would miss. derived is also 4 when the caller supplied the motion.
      if (derived == 4 && direct8x8Inference && hasUniformQuadrantMotion(mb, numLists)) {
        return predictWhole();
      }
      for (int q = 0; q < derived; ++q) {
        const int b = kFirstBlockOf8x8[q];
        RETURN_IF_FAILED(referencesOf8(neighbourhood, b, partition));
        RETURN_IF_FAILED(predict8x8(partition, b, kSubMbDirect, direct8x8Inference, dst));
      }
      return status;
    }
    case kMb16x16:
      if (deriveMotion) {
        derive16x16Motion(neighbourhood, nullptr);
      }
      return predictWhole();
    case kMb16x8:
      if (deriveMotion) {
        derive16x8Motion(neighbourhood, nullptr);
      }
      if (hasUniformQuadrantMotion(mb, numLists)) {
        return predictWhole();
      }
      // Blocks 0 and 8 start the upper and lower halves; the 8x16 case below uses 0 and 2 for left
      // and right.
      for (const int b : {0, 8}) {
        RETURN_IF_FAILED(referencesOf8(neighbourhood, b, partition));
        RETURN_IF_FAILED(predictPartition(partition, b, 16, 8, dst));
      }
      return StatusCode::Ok;
    case kMb8x16:
      if (deriveMotion) {
        derive8x16Motion(neighbourhood, nullptr);
      }
      if (hasUniformQuadrantMotion(mb, numLists)) {
        return predictWhole();
      }
      for (const int b : {0, 2}) {
        RETURN_IF_FAILED(referencesOf8(neighbourhood, b, partition));
        RETURN_IF_FAILED(predictPartition(partition, b, 8, 16, dst));
      }
      return StatusCode::Ok;
    case kMb8x8:
    case kMb8x8Ref0: {
      // All quadrants are derived before any is predicted, since merging has to compare the four.
      if (deriveMotion) {
        RETURN_IF_FAILED(deriveSubMbMotion(neighbourhood, nullptr, allowRefFallback));
      }
      // Quadrants predicted whole: 8x8 sub-macroblocks and direct ones with 8x8 inference.
      bool whole8x8 = true;
      for (const int subMode : mb.m_aiSubMbMode) {
        whole8x8 &= subMode == kSubMb8x8 || (subMode == kSubMbDirect && direct8x8Inference);
      }
      // A quadrant split into 8x4, 4x8 or 4x4 blocks has vectors that the uniformity check does
      // not look at, so a single one rules out merging.
      if (whole8x8 && hasUniformQuadrantMotion(mb, numLists)) {
        return predictWhole();
      }
      for (const int b : kFirstBlockOf8x8) {
        RETURN_IF_FAILED(referencesOf8(neighbourhood, b, partition));
        RETURN_IF_FAILED(predict8x8(partition, b, mb.m_aiSubMbMode[kBlock8x8Of[b]], direct8x8Inference, dst));
      }
      return StatusCode::Ok;
    }
    default:
      return StatusCode::Ok;  // intra: nothing to predict
  }
}

// The 16-bit counterpart of referencesOf8, with the pictures taken from the given frame arrays.
// Its cache is the index pair in the partition, which is enough because the callers start a new
// partition for each macroblock or quadrant.
StatusCode MotionCompensator::referencesOf16(const MacroblockNeighbourhood& neighbourhood, int blk,
                                             const ReferenceFrameArray* list0, const ReferenceFrameArray* list1,
                                             Partition<int16_t>& partition) {
  const SliceHeader& sh = neighbourhood.sliceHeader();
  const PictureStructure structure = neighbourhood.getPictureStructure();
  const bool mbaffField = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  const MacroblockData& mb = neighbourhood.current();
  const std::array<int, 2> indices{0 < m_iNumLists ? mb.motion(0).getRefIdx(blk) : 0,
                                   1 < m_iNumLists ? mb.motion(1).getRefIdx(blk) : 0};
  partition.motion[0] = &mb.motion(0);
  partition.motion[1] = &mb.motion(1);
  if (indices == partition.refIdx) {
    return StatusCode::Ok;  // the pictures and weights of the macroblock's partition before
  }
  // Marks the partition as unfilled until the end, so that a failure on the way is not taken for a
  // finished one.
  partition.refIdx = {-2, -2};
  const ReferenceFrameArray* lists[2] = {list0, list1};
  Frame* frames[2] = {nullptr, nullptr};
  for (int list = 0; list < 2; ++list) {
    Reference<int16_t>& ref = partition.lists[list];
    ref = {};
    const int refIdx = indices[list];
    // An index of 0 or less, or a missing array, leaves the list unused. If that happens to both
    // lists, predictPartition returns InvalidValue.
    if (refIdx <= 0 || lists[list] == nullptr) {
      continue;
    }
    Frame* frame = lists[list]->getFrame(refIdx);
    if (frame == nullptr) {
      // A reference index that names no entry leaves the list unused.
      continue;
    }
    frames[list] = frame;
    ref.used = true;
    ref.planes = frame->getFullSamplePicture().planes();
    ref.chromaOffset = chromaParityOffset(structure, frame->getStructure());
    if (m_pWeightedPredictor->m_bExplicit) {
      const PredictionWeightTable& table = sh.getPredWeightTable(static_cast<unsigned>(list));
      const int index = mbaffField ? (refIdx - 1) >> 1 : refIdx - 1;
      if (static_cast<unsigned>(index) >= table.getCount()) {
        return fail(StatusCode::InvalidValue, "ref_idx_l%d is %d; the weight table holds %u entries", list, refIdx - 1,
                    table.getCount());
      }
      partition.weights[list] = PredictionWeights::of(table[static_cast<unsigned>(index)]);
    } else {
      partition.weights[list] = PredictionWeights::implicit(32);
    }
    ref.weights = &partition.weights[list];
  }
  if (frames[0] != nullptr && frames[1] != nullptr && sh.getPps().weighted_bipred_idc == 2 && sh.slice_type == 1) {
    const ImplicitWeights weights =
        implicitWeights(sh.getPictureOrderCount(structure), frames[0]->getPoc(), frames[1]->getPoc());
    partition.weights[0] = PredictionWeights::implicit(weights.w0);
    partition.weights[1] = PredictionWeights::implicit(weights.w1);
  }
  partition.refIdx = indices;
  return StatusCode::Ok;
}

// Passes deriveMotion as false, so the records must already hold the motion, except for skipped
// macroblocks in concealment mode 103. The 8x8 modes are handled quadrant by quadrant because
// buildMbInterPredictionMode0to3 refuses them.
StatusCode MotionCompensator::buildMbInterPrediction(MacroblockNeighbourhood& neighbourhood,
                                                     const ReferenceFrameArray* list0, const ReferenceFrameArray* list1,
                                                     MbBuffer16& dst, bool useBilinear) {
  const int mode = neighbourhood.current().m_iMbMode;
  if (mode == kMb8x8 || mode == kMb8x8Ref0) {
    for (int k = 0; k < 4; ++k) {
      RETURN_IF_FAILED(
          compensate8x8Block(kFirstBlockOf8x8[k], 4 * k, neighbourhood, list0, list1, dst, false, useBilinear));
    }
    return StatusCode::Ok;
  }
  return buildMbInterPredictionMode0to3(neighbourhood, list0, list1, dst, false, useBilinear);
}

StatusCode MotionCompensator::buildMbInterPredictionMode0to3(MacroblockNeighbourhood& neighbourhood,
                                                             const ReferenceFrameArray* list0,
                                                             const ReferenceFrameArray* list1, MbBuffer16& dst,
                                                             bool deriveMotion, bool useBilinear) {
  MacroblockData& mb = neighbourhood.current();
  const SliceHeader& sh = neighbourhood.sliceHeader();
  const bool mbaffField = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  computeMvLimits(neighbourhood.mbY(), neighbourhood.mbX(), mbaffField);
  Partition<int16_t> partition;
  partition.lumaX = 16 * neighbourhood.mbX();
  partition.lumaY = 16 * (mbaffField ? neighbourhood.mbY() / 2 : neighbourhood.mbY());
  partition.bilinear = useBilinear && mb.m_bBilinearPrediction;
  const YuvPlanes<int16_t> out = dst.planes();
  // The macroblock as one 16x16 partition of the motion of its first block.
  const auto predictWhole = [&]() {
    RETURN_IF_FAILED(referencesOf16(neighbourhood, 0, list0, list1, partition));
    return predictPartition(partition, 0, 16, 16, out);
  };
  switch (mb.m_iMbMode) {
    case kMbSkip:
      if (sh.slice_type != 1) {
        // Concealment mode 103 derives the motion even when the caller did not ask for it. List 1
        // is reset because a P macroblock predicts from list 0 only.
        if (deriveMotion || m_iConcealmentMode == 103) {
          neighbourhood.setPSkipMotion();
          mb.motion(1).reset(0);
        }
        return predictWhole();
      }
      if (deriveMotion) {
        deriveMode0Motion(neighbourhood, nullptr);
      }
      // Equal direct motion in the four quadrants: one 16x16 prediction (concealment derives each quadrant in turn).
      if (m_iConcealmentMode != 103 && sh.getSps().direct_8x8_inference_flag &&
          hasUniformQuadrantMotion(mb, m_iNumLists)) {
        return predictWhole();
      }
      for (const int b : kFirstBlockOf8x8) {
        bool inference = sh.getSps().direct_8x8_inference_flag;
        // Concealment takes temporal direct motion from the co-located picture. A layer picture's records hold
        // indices only: their pictures are found by POC through the co-located picture's lists where the owner gave
        // them, and a reference that list 0 lacks is the first list-0 picture.
        if (m_iConcealmentMode == 103 &&
            !neighbourhood.predictDirectWithLists(b, inference, true, list0, list1, m_pColocatedReferencePocs)) {
          // No direct motion for a concealed block: it is copied from the first list-0 picture, so that every sample
          // is defined.
          mb.motion(0).setRefIdx8x8(1, b);
          mb.motion(0).set8x8(MotionVector(), b);
          // An index of -1 turns list 1 off, so the block is predicted from list 0 alone.
          mb.motion(1).setRefIdx8x8(-1, b);
          mb.motion(1).set8x8(MotionVector(), b);
        }
        RETURN_IF_FAILED(referencesOf16(neighbourhood, b, list0, list1, partition));
        RETURN_IF_FAILED(predict8x8(partition, b, kSubMbDirect, sh.getSps().direct_8x8_inference_flag, out));
      }
      return StatusCode::Ok;
    case kMb16x16:
      if (deriveMotion) {
        derive16x16Motion(neighbourhood, nullptr);
      }
      return predictWhole();
    case kMb16x8:
      if (deriveMotion) {
        derive16x8Motion(neighbourhood, nullptr);
      }
      if (hasUniformQuadrantMotion(mb, m_iNumLists)) {
        return predictWhole();
      }
      for (const int b : {0, 8}) {
        RETURN_IF_FAILED(referencesOf16(neighbourhood, b, list0, list1, partition));
        RETURN_IF_FAILED(predictPartition(partition, b, 16, 8, out));
      }
      return StatusCode::Ok;
    case kMb8x16:
      if (deriveMotion) {
        derive8x16Motion(neighbourhood, nullptr);
      }
      if (hasUniformQuadrantMotion(mb, m_iNumLists)) {
        return predictWhole();
      }
      for (const int b : {0, 2}) {
        RETURN_IF_FAILED(referencesOf16(neighbourhood, b, list0, list1, partition));
        RETURN_IF_FAILED(predictPartition(partition, b, 8, 16, out));
      }
      return StatusCode::Ok;
    case kMb8x8:
    case kMb8x8Ref0:
      // The 8x8 modes go through compensate8x8Block, so arriving here is a caller's error.
      return fail(StatusCode::Failure, "function not defined for the case");
    default:
      return StatusCode::Ok;
  }
}

// Predicts the one quadrant whose first 4x4 block is blk and leaves the rest of dst alone. The
// window and the references are worked out anew on each call, so nothing is carried over from the
// partition of another quadrant.
StatusCode MotionCompensator::compensate8x8Block(int blk, int /*scanIdx*/, MacroblockNeighbourhood& neighbourhood,
                                                 const ReferenceFrameArray* list0, const ReferenceFrameArray* list1,
                                                 MbBuffer16& dst, bool deriveMotion, bool useBilinear) {
  MacroblockData& mb = neighbourhood.current();
  if (deriveMotion) {
    derive8x8Motion(neighbourhood, blk, nullptr);
  }
  const bool mbaffField = neighbourhood.isMbaff() && neighbourhood.isFieldMb();
  computeMvLimits(neighbourhood.mbY(), neighbourhood.mbX(), mbaffField);
  Partition<int16_t> partition;
  partition.lumaX = 16 * neighbourhood.mbX();
  partition.lumaY = 16 * (mbaffField ? neighbourhood.mbY() / 2 : neighbourhood.mbY());
  partition.bilinear = useBilinear && mb.m_bBilinearPrediction;
  RETURN_IF_FAILED(referencesOf16(neighbourhood, blk, list0, list1, partition));
  return predict8x8(partition, blk, mb.m_aiSubMbMode[kBlock8x8Of[blk]],
                    neighbourhood.sliceHeader().getSps().direct_8x8_inference_flag, dst.planes());
}

// Derives the macroblock's motion without touching samples, by the same steps that
// buildMbInterPrediction8 takes with deriveMotion set. The result can then be predicted with
// deriveMotion false.
StatusCode MotionCompensator::calcMbMotion(MacroblockNeighbourhood& neighbourhood, bool allowRefFallback) {
  const MacroblockData& mb = neighbourhood.current();
  switch (mb.m_iMbMode) {
    case kMbSkip:
      if (neighbourhood.sliceHeader().slice_type == 1) {
        for (const int b : kFirstBlockOf8x8) {
          RETURN_IF_FAILED(neighbourhood.deriveDirectMotion(b, allowRefFallback));
        }
      } else {
        neighbourhood.setPSkipMotion();
      }
      return StatusCode::Ok;
    case kMb16x16:
      derive16x16Motion(neighbourhood, nullptr);
      return StatusCode::Ok;
    case kMb16x8:
      derive16x8Motion(neighbourhood, nullptr);
      return StatusCode::Ok;
    case kMb8x16:
      derive8x16Motion(neighbourhood, nullptr);
      return StatusCode::Ok;
    case kMb8x8:
    case kMb8x8Ref0:
      return deriveSubMbMotion(neighbourhood, nullptr, allowRefFallback);
    default:
      return StatusCode::Ok;
  }
}

// Like calcMbMotion, but hands the base macroblock to the derivation methods. The build methods
// pass null to the same methods to derive without one.
StatusCode MotionCompensator::calcMbMotionWithBase(MacroblockNeighbourhood& neighbourhood,
                                                   const MacroblockData* baseMb) {
  MacroblockData& mb = neighbourhood.current();
  switch (mb.m_iMbMode) {
    case kMbSkip:
      if (neighbourhood.sliceHeader().slice_type == 1) {
        deriveMode0Motion(neighbourhood, baseMb);
      } else {
        MotionVector mv;
        neighbourhood.getPSkipMv(mv);
        mb.motion(0).setAll(mv);
      }
      return StatusCode::Ok;
    case kMb16x16:
      derive16x16Motion(neighbourhood, baseMb);
      return StatusCode::Ok;
    case kMb16x8:
      derive16x8Motion(neighbourhood, baseMb);
      return StatusCode::Ok;
    case kMb8x16:
      derive8x16Motion(neighbourhood, baseMb);
      return StatusCode::Ok;
    case kMb8x8:
    case kMb8x8Ref0:
      return deriveSubMbMotion(neighbourhood, baseMb);
    default:
      return StatusCode::Ok;
  }
}

StatusCode MotionCompensator::calc8x8Mvs(int blk, int /*scanIdx*/, MacroblockNeighbourhood& neighbourhood,
                                         const MacroblockData* baseMb) {
  derive8x8Motion(neighbourhood, blk, baseMb);
  return StatusCode::Ok;
}

// Overwrites the parts of an inter prediction that lie over intra base macroblocks with samples of
// baseFrame. dst must already hold the inter prediction, since the remaining samples are kept. It
// acts only when the macroblock has its base mode flag set and covers a mix of intra and other
// base macroblocks.
StatusCode MotionCompensator::fillIntraBaseRegions(MacroblockNeighbourhood& neighbourhood, MbBuffer16& dst,
                                                   Frame* baseFrame) {
  const MacroblockData& mb = neighbourhood.current();
  // Bits 2 * row + column of the base macroblocks that motion up-sampling found over the macroblock.
  const int present = mb.m_ucBaseMbPresent;
  const int intra = mb.m_ucBaseMbIntra & present;
  // Without bits 1 to 3 at most one base macroblock lies under this one, so no mix is possible and
  // nothing is copied.
  if (!mb.m_bBaseModeFlag || baseFrame == nullptr || (present & 0xE) == 0) {
    return StatusCode::Ok;
  }
  const ResizeParameters* resize = m_pResizeParameters;
  if (resize == nullptr) {
    return fail(StatusCode::Failure, "inter-layer intra regions without the layer's up-sampling parameters");
  }
  // There is nothing to patch when no covered base macroblock is intra, and no mix to resolve when
  // all of them are. MBAFF frames in either layer are left out as well.
  if (resize->m_bMbaffFrame || resize->m_bBaseMbaffFrame || intra == 0 || intra == present) {
    return StatusCode::Ok;
  }
  // Where the base macroblock holding sample 13 of the macroblock begins, in layer samples.
  const auto split = [](int mbPosition, int windowPosition, int in, int out) {
    // For a width of 640 scaled to 960, a window at 0 and mbX = 1: f = 29 * 640 = 18560, base = 19
    // rounded down to 16, layer = 24, and the result is 8. Columns 0 to 7 then lie over one base
    // macroblock and 8 to 15 over the next.
    const int f = (16 * mbPosition - windowPosition + 13) * in;
    const int base = ((out / 2 + f) / out) & ~15;
    const int layer = windowPosition + (base * out + in / 2) / in;
    return layer % 16;
  };
  // m is the first column and o the first row that belongs to the next base macroblock; 16 means
  // no split, and the left or upper rectangle then takes the full extent.
  const int m =
      (present & 0x2) ? split(neighbourhood.mbX(), resize->m_iPosX, resize->m_iInWidth, resize->m_iOutWidth) : 16;
  const int o =
      (present & 0x4) ? split(neighbourhood.mbY(), resize->m_iPosY, resize->m_iInHeight, resize->m_iOutHeight) : 16;
  MbBuffer16 work;
  work.loadFromPicture(baseFrame->getFullSamplePicture());
  const YuvPlanes<int16_t> to = dst.planes();
  const YuvPlanes<int16_t> from = work.planes();
  const auto copyRectangle = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        to.luma.at(x, y) = from.luma.at(x, y);
      }
    }
    // Both ends are halved alike, so neighbouring rectangles still meet at an odd split: m = 11
    // gives chroma columns 0 to 4 and 5 to 7.
    for (int y = y0 / 2; y < y1 / 2; ++y) {
      for (int x = x0 / 2; x < x1 / 2; ++x) {
        to.cb.at(x, y) = from.cb.at(x, y);
        to.cr.at(x, y) = from.cr.at(x, y);
      }
    }
  };
  if (intra & 0x1) {
    copyRectangle(0, m, 0, o);
  }
  if ((intra & 0x2) && m < 16) {
    copyRectangle(m, 16, 0, o);
  }
  if ((intra & 0x4) && o < 16) {
    copyRectangle(0, m, o, 16);
  }
  // The bottom-right rectangle exists only with a split in both directions; bit 3 can be set while
  // bit 1 or 2 is not, and nothing is copied for it then.
  if ((intra & 0x8) && m < 16 && o < 16) {
    copyRectangle(m, 16, o, 16);
  }
  return StatusCode::Ok;
}

}  // namespace h264
