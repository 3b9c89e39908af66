// Residual coding of the candidates: transform, quantisation and reconstruction block by block, the bits of each
// coded block counted by writing it, and the coefficient-cost rule that drops blocks whose few small levels are not
// worth their bits.

#include <cstring>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/motion_search.h"

namespace h264 {
namespace {

// Scaling lists in the order of H.264 Table 7-2.
constexpr int kIntraY4x4 = 0;
// The Cr list directly follows the Cb list, so the chroma code adds the component number: 1 + 1 =
// 2 is intra Cr, 4 + 1 = 5 is inter Cr.
constexpr int kIntraCb = 1;
constexpr int kInterY4x4 = 3;
constexpr int kInterCb = 4;
constexpr int kIntraY8x8 = 6;
constexpr int kInterY8x8 = 7;

/// A group of levels is kept only when its coefficient cost exceeds this.
constexpr uint32_t kGroupCostLimit = 4;
/// All luma is dropped when the kept groups together cost no more than this.
constexpr uint32_t kMacroblockCostLimit = 5;

/// The refinement significance map: one byte per scan position, luma from byte 384 (16 bytes per 4x4 block in
/// 8x8-major order, or 64 per 8x8 block), chroma from byte 640 (16 bytes per block, Cb 0..3 then Cr 4..7).
constexpr int kSignificanceChroma = 640;

/// The 8x8-major position of a raster 4x4 block (the layout of the refinement significance map).
constexpr int kPositionIn8x8Major[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

}  // namespace

// Packs the working mask into the stored word. Bits 0..15 stay as one flag per raster 4x4 block,
// bits 24..27 get one flag per 8x8 quadrant with any coded block, and the chroma value moves from
// bits 16..17 to bits 28..29. A mask of 0x10001 (block 0 coded, chroma DC) gives 0x11000001.
uint32_t MacroblockEncoder::buildCbpWord(uint32_t mask) {
  uint32_t luma8x8 = 0;
  for (int k = 0; k < 4; ++k) {
    if (mask & kQuadrantMask[k]) {
      luma8x8 |= 1u << k;
    }
  }
  return (mask & 0xFFFFu) | (luma8x8 << 24) | (((mask >> 16) & 3u) << 28);
}

// Codes one raster 4x4 block, leaving its levels in the candidate's record and its reconstruction
// in the candidate's samples. bits and codedMask are added to, never reset, so a caller can sum a
// group. The coefficient cost also builds up in m_cVlcWriter across the blocks of a group, so it
// must not be reset here.
StatusCode MacroblockEncoder::codeLumaBlock4x4(MbTrialData& candidate, int blk, uint32_t& bits, uint32_t& codedMask,
                                               uint8_t* significance) {
  // The transform call receives no block number, so the source and the candidate must both be
  // moved to the same block first.
  candidate.setBlockPosition(blk);
  m_pSourceMb->setBlockPosition(blk);
  // Relies on the order of the mode numbers: the intra modes start at kMbIntraNxN.
  const bool intra = candidate.mb().m_iMbMode >= kMbIntraNxN;
  // The marks are stored in 8x8-major order while blk is raster: block 4 has position 2, so its
  // marks start at byte 384 + 32 = 416. Without a map no marks are requested.
  uint8_t* marks = significance != nullptr ? significance + 384 + 16 * kPositionIn8x8Major[blk] : nullptr;
  int sum = 0;
  RETURN_IF_FAILED(m_pTransformQuantizer->codeLuma4x4(*m_pSourceMb, candidate, candidate.m_cCoeffs.lumaBlock(blk),
                                                      scalingList(intra ? kIntraY4x4 : kInterY4x4), sum, marks));
  // A block without levels is charged a flat bit and is not written. codeLumaWithCostRules
  // discards these bits again when no block of the group is coded.
  if (sum == 0) {
    bits += 1;
    return StatusCode::Ok;
  }
  // The counter is shared by everything that is measured by writing, so it has to be cleared to
  // obtain this block's bits alone.
  m_cBitCounter.resetCount();
  RETURN_IF_FAILED(m_cSyntaxCoder.writeLumaBlock4x4(candidate.neighbourhood(), blk));
  bits += static_cast<uint32_t>(m_cBitCounter.getCount());
  codedMask |= 1u << blk;
  return StatusCode::Ok;
}

// The 8x8 counterpart of codeLumaBlock4x4: blk8x8 selects the levels and marks, while blk, the
// quadrant's first raster block, sets the sample position and is passed to the writer. Quadrant 2
// has its marks from byte 384 + 128 = 512.
StatusCode MacroblockEncoder::codeLumaBlock8x8(MbTrialData& candidate, int blk8x8, int blk, uint32_t& bits,
                                               uint32_t& codedMask, uint8_t* significance) {
  candidate.setBlockPosition(blk);
  m_pSourceMb->setBlockPosition(blk);
  const bool intra = candidate.mb().m_iMbMode >= kMbIntraNxN;
  uint8_t* marks = significance != nullptr ? significance + 384 + 64 * blk8x8 : nullptr;
  int sum = 0;
  RETURN_IF_FAILED(m_pTransformQuantizer->codeLuma8x8(*m_pSourceMb, candidate, candidate.m_cCoeffs.luma8x8Block(blk8x8),
                                                      scalingList(intra ? kIntraY8x8 : kInterY8x8), sum, marks));
  if (sum == 0) {
    bits += 1;
    return StatusCode::Ok;
  }
  m_cBitCounter.resetCount();
  RETURN_IF_FAILED(
      m_cVlcWriter.writeLumaBlock8x8(candidate.neighbourhood(), blk, 4 * blk8x8, MbSyntaxWriterIf::kLuma4x4));
  bits += static_cast<uint32_t>(m_cBitCounter.getCount());
  // One transform covers the whole quadrant, so its four 4x4 flags are set together.
  codedMask |= kQuadrantMask[blk8x8];
  return StatusCode::Ok;
}

// Codes one quadrant as a single 8x8 block or as four 4x4 blocks. It leaves the source and
// candidate positioned on the last block coded, so a caller that measures the quadrant afterwards
// must set the position again.
StatusCode MacroblockEncoder::codeLumaGroup(MbTrialData& candidate, int blk8x8, bool transform8x8, uint32_t& bits,
                                            uint32_t& codedMask, uint8_t* significance) {
  if (transform8x8) {
    return codeLumaBlock8x8(candidate, blk8x8, kFirstBlockOf8x8[blk8x8], bits, codedMask, significance);
  }
  for (int i = 0; i < 4; ++i) {
    RETURN_IF_FAILED(codeLumaBlock4x4(candidate, kBlockIn8x8MajorOrder[4 * blk8x8 + i], bits, codedMask, significance));
  }
  return StatusCode::Ok;
}

// Undoes the coding of one quadrant. The samples already hold the reconstruction with its
// residual, so they are restored from the saved prediction, and the levels are cleared with them;
// doing just one of the two would leave samples and levels in disagreement. prediction() must
// therefore hold this quadrant's prediction.
void MacroblockEncoder::dropLumaGroup(MbTrialData& candidate, int blk8x8, bool transform8x8, uint8_t* significance) {
  const int first = kFirstBlockOf8x8[blk8x8];
  candidate.samples().copyBlock8x8(candidate.prediction(), first);
  if (transform8x8) {
    candidate.m_cCoeffs.clearLuma8x8(blk8x8, significance);
  } else {
    candidate.m_cCoeffs.clearLumaQuadrant(first, significance);
  }
}

// Codes all luma and applies the two cost limits. mask, bits and keptCost are accumulated and must
// be zero on entry for the macroblock rule to work as intended. A rejected group adds nothing to
// them: it is reset to the prediction, or, when keepLevelsOf is given, thinned to the positions
// where that macroblock has levels. keepEverything switches both limits off, though the cost is
// still summed.
StatusCode MacroblockEncoder::codeLumaWithCostRules(MbTrialData& candidate, bool transform8x8, bool keepEverything,
                                                    uint8_t* significance, const MacroblockData* keepLevelsOf,
                                                    uint32_t& mask, uint32_t& bits, uint32_t& keptCost) {
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    // Reset once per group, because the limit applies to the sum over the quadrant's blocks and
    // not to each block.
    m_cVlcWriter.resetCoeffCost();
    uint32_t groupBits = 0;
    uint32_t groupMask = 0;
    RETURN_IF_FAILED(codeLumaGroup(candidate, blk8x8, transform8x8, groupBits, groupMask, significance));
    // Nothing to drop here: the group has no levels, and its flat bits for empty blocks are left
    // out of the total.
    if (groupMask == 0) {
      continue;
    }
    const uint32_t groupCost = m_cVlcWriter.getCoeffCost();
    // The limit itself is still rejected: a group costing 4 is dropped and one costing 5 is kept.
    if (keepEverything || groupCost > kGroupCostLimit) {
      mask |= groupMask;
      bits += groupBits;
      keptCost += groupCost;
    } else if (keepLevelsOf != nullptr) {
      RETURN_IF_FAILED(keepBaseSignificantLevels(candidate, *keepLevelsOf, blk8x8, transform8x8));
    } else {
      dropLumaGroup(candidate, blk8x8, transform8x8, significance);
    }
  }
  // Each group kept by the rule above costs at least 5, so two of them reach 10 or more. This
  // second limit thus catches a macroblock with a single kept group costing exactly 5.
  if (!keepEverything && mask != 0 && keptCost <= kMacroblockCostLimit) {
    if (keepLevelsOf != nullptr) {
      // A group number of -1 selects all four quadrants, including the group that had passed its
      // own limit.
      RETURN_IF_FAILED(keepBaseSignificantLevels(candidate, *keepLevelsOf, -1, transform8x8));
    } else {
      candidate.samples().copyLuma(candidate.prediction());
      candidate.m_cCoeffs.clearLuma(significance);
    }
    mask = 0;
    bits = 0;
    keptCost = 0;
  }
  return StatusCode::Ok;
}

// Codes both chroma components together and settles one shared value: 0 for no residual, 1 for DC
// alone, 2 for DC and AC. On entry the candidate's chroma samples must hold the prediction,
// because the inverse transform adds the residual to them in place. m_asChromaWork holds 64 values
// per component, 16 per block with the DC first, and must be kept in step with the levels whenever
// AC is dropped.
StatusCode MacroblockEncoder::codeChromaResidual(MbTrialData& candidate, uint32_t& codedMask, uint32_t& bits,
                                                 uint8_t* significance) {
  const bool intra = candidate.mb().m_iMbMode >= kMbIntraNxN;
  const int16_t* source[2] = {m_pSourceMb->cb().data, m_pSourceMb->cr().data};
  int16_t* prediction[2] = {candidate.cb().data, candidate.cr().data};
  bool dcNonZero[2] = {};
  bool acNonZero[2] = {};
  for (int component = 0; component < 2; ++component) {
    int dcSum = 0;
    int acSum = 0;
    RETURN_IF_FAILED(m_pTransformQuantizer->codeChroma(
        source[component], prediction[component], significance, 4 * component, MbBuffer16::kStride,
        candidate.m_cCoeffs.chromaBlock(component + 1, 0), m_asChromaWork.data() + 64 * component,
        scalingList((intra ? kIntraCb : kInterCb) + component), dcSum, acSum));
    dcNonZero[component] = dcSum != 0;
    acNonZero[component] = acSum != 0;
  }

  uint32_t dcValue = 0;
  uint32_t dcBits = 0;
  // The DC levels of both components are written by one call, so a level in either makes the DC
  // count for both.
  if (dcNonZero[0] || dcNonZero[1]) {
    m_cBitCounter.resetCount();
    RETURN_IF_FAILED(m_cSyntaxCoder.writeChromaDc(candidate.neighbourhood()));
    dcBits = static_cast<uint32_t>(m_cBitCounter.getCount());
    dcValue = 1;
  }
  uint32_t planeValue[2] = {dcValue, dcValue};
  uint32_t acBits[2] = {};
  for (const int component : {1, 0}) {
    if (!acNonZero[component]) {
      continue;
    }
    // Both counters restart per component, so each one is judged on its own AC cost and bits.
    m_cVlcWriter.resetCoeffCost();
    m_cBitCounter.resetCount();
    RETURN_IF_FAILED(component == 1 ? m_cSyntaxCoder.writeChromaAcCr(candidate.neighbourhood())
                                    : m_cSyntaxCoder.writeChromaAcCb(candidate.neighbourhood()));
    acBits[component] = static_cast<uint32_t>(m_cBitCounter.getCount());
    planeValue[component] = 2;
    // AC of low cost is given up for this component. The levels and the work values are cleared
    // from position 1 on, so the DC survives, and the bits fall to 4, one for each of the four
    // empty blocks. The component then asks for no more than the DC value.
    if (m_cVlcWriter.getCoeffCost() < 4) {
      if (acBits[component] > 4) {
        int16_t* work = m_asChromaWork.data() + 64 * component;
        for (int blk = 0; blk < 4; ++blk) {
          candidate.m_cCoeffs.clearChromaAc(4 * component + blk, significance);
          std::memset(work + 16 * blk + 1, 0, 15 * sizeof(int16_t));
        }
        acBits[component] = 4;
      }
      planeValue[component] = dcValue;
    }
  }

  uint32_t chromaValue = dcValue;
  // Two components that were both given up count 4 + 4 = 8 and stay below the limit, so no AC is
  // sent; one given up and one with 5 bits reach 9. A component without AC counts 0, so the other
  // must reach 9 alone. At 9 or more at least one component exceeds 4 bits and has kept its value
  // of 2, so the maximum is 2.
  if (acBits[0] + acBits[1] >= 9) {
    bits += acBits[0] + acBits[1];
    chromaValue = planeValue[0] > planeValue[1] ? planeValue[0] : planeValue[1];
  }
  if (chromaValue >= 1) {
    bits += dcBits;
  }
  if (chromaValue < 2) {
    // No AC is sent: the levels and their dequantised values must not reach the reconstruction either.
    for (int component = 0; component < 2; ++component) {
      int16_t* work = m_asChromaWork.data() + 64 * component;
      for (int blk = 0; blk < 4; ++blk) {
        candidate.m_cCoeffs.clearChromaAc(4 * component + blk, significance);
        std::memset(work + 16 * blk + 1, 0, 15 * sizeof(int16_t));
      }
    }
  }
  // Reconstruction waits until the value is final, so that dropped AC cannot reach the samples.
  // With value 1 the AC positions of the work blocks are zero and the inverse transform spreads
  // the DC alone.
  if (chromaValue >= 1) {
    const PictureParameterSet& pps = m_pSliceHeader->getPps();
    for (int component = 0; component < 2; ++component) {
      int16_t* work = m_asChromaWork.data() + 64 * component;
      const uint8_t* weights = scalingList((intra ? kIntraCb : kInterCb) + component);
      // Worked out per component, since Cb and Cr may have different QP offsets.
      const int qpc = chromaQp(candidate.mb().m_ucQp, pps.getChromaQpIndexOffset(component));
      // The four DC values are dequantised in place before the inverse transforms read them;
      // without a scaling list the flat weight 16 is used.
      TransformQuantizer::dequantiseChromaDc(work, qpc, weights != nullptr ? weights[0] : 16);
      // The blocks at (0,0), (4,0), (0,4), (4,4) of the component.
      for (int blk = 0; blk < 4; ++blk) {
        m_pTransformQuantizer->addInverse4x4(
            prediction[component] + 4 * (blk & 1) + 4 * (blk >> 1) * MbBuffer16::kStride, MbBuffer16::kStride,
            work + 16 * blk);
      }
    }
  } else {
    // Value 0 leaves the samples equal to the prediction. The AC was cleared above, so clearing
    // the DC levels and their marks leaves the chroma record empty.
    for (int component = 0; component < 2; ++component) {
      for (int blk = 0; blk < 4; ++blk) {
        candidate.m_cCoeffs.chromaBlock(component + 1, blk)[0] = 0;
        if (significance != nullptr) {
          significance[kSignificanceChroma + 16 * (4 * component + blk)] = 0;
        }
      }
    }
  }
  // Measured here because the chroma samples have just become final, with the residual added or
  // left as the prediction.
  candidate.setChromaDistortions(
      static_cast<uint32_t>(m_pDistortion->getCbDistortion(candidate.cb().data, MbBuffer16::kStride, kSse)),
      static_cast<uint32_t>(m_pDistortion->getCrDistortion(candidate.cr().data, MbBuffer16::kStride, kSse)));
  // Bits 16 and 17 are where buildCbpWord expects the chroma value. The value is merged with OR,
  // so these bits must be clear on entry.
  codedMask |= chromaValue << 16;
  return StatusCode::Ok;
}

// Fills the candidate's samples with the inter prediction of its motion, through the quadrant memo
// when that is open and the mode is no higher than kMb8x8Ref0. The 8x8 modes look up each quadrant
// separately, so one changed quadrant does not force the other three to be rebuilt; the remaining
// modes take all four from the memo or rebuild the whole macroblock.
StatusCode MacroblockEncoder::buildCandidatePrediction(MbTrialData& candidate, const ReferenceFrameArray& list0,
                                                       const ReferenceFrameArray& list1, Frame* baseIntraFrame) {
  MacroblockNeighbourhood& neighbourhood = candidate.neighbourhood();
  const int mode = candidate.mb().m_iMbMode;
  if (!m_bQuadrantMemoOpen || mode > kMb8x8Ref0) {
    RETURN_IF_FAILED(
        m_pMotionSearch->buildMbInterPrediction(neighbourhood, &list0, &list1, candidate.samples(), false));
  } else if (mode == kMb8x8 || mode == kMb8x8Ref0) {
    // The quadrants one by one, as the whole-macroblock prediction of these modes does.
    for (const int blk : kFirstBlockOf8x8) {
      RETURN_IF_FAILED(compensateQuadrant(candidate, blk, list0, list1));
    }
  } else {
    const SliceHeader& sliceHeader = neighbourhood.sliceHeader();
    const bool bSlice = sliceHeader.slice_type == static_cast<unsigned>(SliceType::B);
    const bool inference = sliceHeader.getSps().direct_8x8_inference_flag;
    if (!m_cQuadrantMemo.fetchAll(candidate.mb(), mode, bSlice, inference, candidate.samples())) {
      RETURN_IF_FAILED(
          m_pMotionSearch->buildMbInterPrediction(neighbourhood, &list0, &list1, candidate.samples(), false));
      // A miss rebuilds the macroblock as a whole, and the result is then stored by quadrant for
      // later lookups.
      for (int q = 0; q < 4; ++q) {
        m_cQuadrantMemo.store(candidate.mb(), mode, q, bSlice, inference, candidate.samples());
      }
    }
  }
  // The intra regions of the base are filled in after the memo has been read and written. Done
  // earlier, they would be stored as if they were motion-compensated samples and returned for a
  // candidate without a base intra frame.
  if (baseIntraFrame != nullptr) {
    RETURN_IF_FAILED(m_pMotionSearch->fillIntraBaseRegions(neighbourhood, candidate.samples(), baseIntraFrame));
  }
  return StatusCode::Ok;
}

// Predicts the 8x8 quadrant containing blk into the candidate's samples, reusing the memo when it
// is open. Both the lookup and the store use kMb8x8 as the mode whatever the candidate's own mode,
// so kMb8x8Ref0 shares entries with kMb8x8. A failed compensation returns before the store and
// leaves no entry.
StatusCode MacroblockEncoder::compensateQuadrant(MbTrialData& candidate, int blk, const ReferenceFrameArray& list0,
                                                 const ReferenceFrameArray& list1) {
  const int q = kBlock8x8Of[blk];
  const SliceHeader& sliceHeader = candidate.neighbourhood().sliceHeader();
  const bool bSlice = sliceHeader.slice_type == static_cast<unsigned>(SliceType::B);
  const bool inference = sliceHeader.getSps().direct_8x8_inference_flag;
  if (m_bQuadrantMemoOpen && m_cQuadrantMemo.fetch(candidate.mb(), kMb8x8, q, bSlice, inference, candidate.samples())) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(m_pMotionSearch->compensate8x8Block(blk, 4 * q, candidate.neighbourhood(), &list0, &list1,
                                                       candidate.samples(), false, false));
  if (m_bQuadrantMemoOpen) {
    m_cQuadrantMemo.store(candidate.mb(), kMb8x8, q, bSlice, inference, candidate.samples());
  }
  return StatusCode::Ok;
}

// The 4x4 transform variant; codeInterResidual clears the macroblock's 8x8 flag once the residual
// is coded.
StatusCode MacroblockEncoder::encodeInterResidual(MbTrialData& candidate, MacroblockNeighbourhood* base,
                                                  const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                  bool motionCountedByCaller, uint32_t extraBits, bool predictionReady,
                                                  Frame* baseIntraFrame) {
  return codeInterResidual(candidate, base, list0, list1, motionCountedByCaller, extraBits, predictionReady,
                           baseIntraFrame, false);
}

// The 8x8 transform variant. The mode must permit that transform, otherwise codeInterResidual
// fails; retryTransform8x8 tests this before calling.
StatusCode MacroblockEncoder::encodeInterResidual8x8(MbTrialData& candidate, MacroblockNeighbourhood* base,
                                                     const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                     bool motionCountedByCaller, uint32_t extraBits,
                                                     bool predictionReady, Frame* baseIntraFrame) {
  return codeInterResidual(candidate, base, list0, list1, motionCountedByCaller, extraBits, predictionReady,
                           baseIntraFrame, true);
}

// Runs a full trial of an inter candidate: prediction, residual, coded block pattern, distortion,
// bits and cost. With predictionReady the candidate's samples must already hold the prediction.
// With motionCountedByCaller the type and motion syntax is not counted here, and extraBits lets
// the caller add bits that enter the cost but not the stored bit count.
StatusCode MacroblockEncoder::codeInterResidual(MbTrialData& candidate, MacroblockNeighbourhood* base,
                                                const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                bool motionCountedByCaller, uint32_t extraBits, bool predictionReady,
                                                Frame* baseIntraFrame, bool transform8x8) {
  MacroblockData& mb = candidate.mb();
  const SliceHeader& sliceHeader = *m_pSliceHeader;
  const SliceType sliceType = candidate.neighbourhood().slice().sliceType;
  const bool qualityLayer = sliceHeader.quality_level != 0;
  const bool residualPrediction = (mb.m_usResidualPredictionMask & 1) != 0;
  // Withdrawn at the start, so an early return or a failure cannot leave the candidate claiming a
  // prediction that it no longer holds.
  candidate.setInterPredictionHeld(false, nullptr);

  if (qualityLayer && residualPrediction && base != nullptr) {
    const MacroblockData& baseMb = base->current();
    const bool baseHasResidual = (baseMb.m_uiCbp & (0xFu << 24)) != 0 || baseMb.getResidualPredictionFlag();
    // When the residual is predicted from a base that has one, both must use the same transform
    // size. A mismatch is not an error: the candidate gets kNoCost and returns without being
    // coded.
    if (baseHasResidual && (baseMb.m_bTransform8x8 != 0) != transform8x8) {
      candidate.setCost(RdCostRecord::kNoCost);
      return StatusCode::Ok;
    }
  }
  if (transform8x8) {
    if (mb.m_iMbMode == kMbSkip && sliceType != SliceType::B) {
      return fail(StatusCode::Failure, "the 8x8 transform for P_Skip");
    }
    // An 8x8 transform may not span several motion partitions, so each quadrant must be direct or
    // a single 8x8 partition.
    if (mb.is8x8Partitioned()) {
      for (const int subMode : mb.m_aiSubMbMode) {
        if (subMode != kSubMbDirect && subMode != kSubMb8x8) {
          return fail(StatusCode::Failure, "the 8x8 transform for sub-macroblock mode %d", subMode);
        }
      }
    }
    // Set ahead of the luma coding, because keepBaseSignificantLevels dequantises through
    // dequantizeMbLevels, which chooses the transform by this flag.
    mb.m_bTransform8x8 = 1;
  }

  mb.m_usBlockDirections = 0;
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    // A list counts as used only when its reference index is above 0. In a B slice, index 2 in
    // list 0 and 0 in list 1 gives kDirectionL0 alone.
    int direction = candidate.m_acMotion[0].m_acRefIdx[blk8x8] > 0 ? kDirectionL0 : 0;
    if (sliceType == SliceType::B && candidate.m_acMotion[1].m_acRefIdx[blk8x8] > 0) {
      direction |= kDirectionL1;
    }
    mb.addDirection(blk8x8, direction);
  }

  if (!predictionReady) {
    RETURN_IF_FAILED(buildCandidatePrediction(candidate, list0, list1, baseIntraFrame));
  }
  // The residual is added to the samples in place, so a separate copy of the prediction is taken
  // first. The cost rules restore dropped blocks from it, and retryTransform8x8 starts a second
  // trial from it.
  candidate.prediction().copyLuma(candidate.samples());
  candidate.prediction().copyChroma(candidate.samples());
  if (!predictionReady) {
    // Recorded together with the base intra frame that was used, so that holdsInterPrediction can
    // be asked about that same frame before the copy is reused.
    candidate.setInterPredictionHeld(true, baseIntraFrame);
  }

  const bool pSkip = mb.m_iMbMode == kMbSkip && sliceType == SliceType::P;
  const bool baseInter = base != nullptr && base->current().isInter();
  uint32_t mask = 0;
  uint32_t residualBits = 0;
  if (!pSkip) {
    // A quality layer applies the rules only above temporal level 0 over an inter base macroblock, and in base mode
    // keeps there the levels where the base has levels instead of dropping them.
    const bool costRules = !qualityLayer || (sliceHeader.temporal_level != 0 && baseInter);
    const MacroblockData* keepLevelsOf = qualityLayer && costRules && mb.m_bBaseModeFlag ? &base->current() : nullptr;
    uint32_t keptCost = 0;
    RETURN_IF_FAILED(codeLumaWithCostRules(candidate, transform8x8, !costRules, nullptr, keepLevelsOf, mask,
                                           residualBits, keptCost));
    // P_Skip carries no residual at all, chroma included.
    RETURN_IF_FAILED(codeChromaResidual(candidate, mask, residualBits, nullptr));
  }
  // Needed before the bits are counted, since both the skip test and writeCbp depend on the final
  // pattern.
  mb.m_uiCbp = buildCbpWord(mask);
  if (!transform8x8) {
    mb.m_bTransform8x8 = 0;
  }

  measureDistortion(candidate);
  const uint32_t distortion = candidate.getDistortion();
  const bool baseLayer = !sliceHeader.layer_base_flag && sliceHeader.m_iBaseLayerDependencyId != -1;
  uint32_t bits = 0;
  // A B-slice skip with nothing coded is charged without writing any syntax. An empty pattern
  // means residualBits is 0, so the total is 1 bit, or 0 when baseLayer is set.
  if (!transform8x8 && sliceType == SliceType::B && !qualityLayer && mb.m_iMbMode == kMbSkip && mb.m_uiCbp == 0 &&
      !residualPrediction) {
    bits = residualBits + (baseLayer ? 0 : 1);
  } else if (!transform8x8 && pSkip) {
    bits = residualBits;
  } else {
    MacroblockNeighbourhood& neighbourhood = candidate.neighbourhood();
    const bool pCodes = transform8x8 && (list0.size() == 0 || list1.size() == 0);
    // Block coding used this same counter, and its result is already in residualBits, so the count
    // can restart for the macroblock syntax.
    m_cBitCounter.resetCount();
    if (!motionCountedByCaller) {
      useSliceCodes(candidate, !pCodes);
      // The status is held back until the slice codes are restored; returning at once on a failure
      // would leave the changed codes in force for later candidates.
      const StatusCode status = countMbType(candidate);
      restoreSliceCodes(candidate);
      RETURN_IF_FAILED(status);
    }
    // Counted even when the caller has counted the motion, because the pattern is known only after
    // the residual has been coded.
    RETURN_IF_FAILED(m_cVlcWriter.writeCbp(neighbourhood));
    if (!motionCountedByCaller) {
      for (int list = 0; list < 2; ++list) {
        // A list without reference frames has no motion syntax to count.
        if ((list == 0 ? list0 : list1).size() == 0) {
          continue;
        }
        RETURN_IF_FAILED(m_cSyntaxCoder.writeMotionPredFlags(neighbourhood, mb.m_iMbMode, list));
        RETURN_IF_FAILED(m_cSyntaxCoder.writeRefIndices(neighbourhood, mb.m_iMbMode, list));
        RETURN_IF_FAILED(m_cSyntaxCoder.writeMvds(neighbourhood, mb.m_iMbMode, list));
      }
    }
    bits = residualBits + static_cast<uint32_t>(m_cBitCounter.getCount());
  }
  candidate.setBits(bits);
  candidate.setCost(m_pRdCostModel->getCost(extraBits + bits, distortion));
  return StatusCode::Ok;
}

// Trial of a single quadrant, for choosing its sub-macroblock mode. blk must be the quadrant's
// first raster block. The group limit applies as in codeLumaWithCostRules, but the macroblock
// limit cannot, as the other quadrants are not part of the trial. The cost covers luma alone, and
// extraBits enters it without being stored in the candidate's bits.
StatusCode MacroblockEncoder::encodeSubBlockResidual(MbTrialData& candidate, const ReferenceFrameArray& list0,
                                                     const ReferenceFrameArray& list1, int blk, int position,
                                                     bool transform8x8, uint32_t extraBits) {
  const int blk8x8 = kBlock8x8Of[blk];
  (void)position;  // always 4 * blk8x8, which compensateQuadrant derives itself
  RETURN_IF_FAILED(compensateQuadrant(candidate, blk, list0, list1));
  candidate.prediction().copyBlock8x8(candidate.samples(), blk);
  // Just one quadrant of the saved prediction is renewed, so it can no longer stand for the whole
  // macroblock.
  candidate.setInterPredictionHeld(false, nullptr);
  m_cVlcWriter.resetCoeffCost();
  uint32_t blockBits = 0;
  uint32_t blockMask = 0;
  RETURN_IF_FAILED(codeLumaGroup(candidate, blk8x8, transform8x8, blockBits, blockMask, nullptr));
  uint32_t residualBits = 0;
  if (blockMask != 0) {
    if (m_cVlcWriter.getCoeffCost() > kGroupCostLimit) {
      residualBits = blockBits;
    } else {
      dropLumaGroup(candidate, blk8x8, transform8x8, nullptr);
    }
  }
  // Coding four 4x4 blocks leaves the position on the last of them, for instance block 5 in
  // quadrant 0, while the 8x8 distortion must start from the quadrant's first block.
  candidate.setBlockPosition(blk);
  m_pSourceMb->setBlockPosition(blk);
  const uint32_t distortion =
      static_cast<uint32_t>(m_pDistortion->getLumaDistortion8x8(candidate.m_pLumaPos, MbBuffer16::kStride, kSse));
  candidate.setBits(residualBits);
  candidate.setCost(m_pRdCostModel->getCost(residualBits + extraBits, distortion));
  return StatusCode::Ok;
}

// Tries the candidate's motion again with the 8x8 transform and lets the result compete with best.
// working and best are references to pointers because compareAndSwap may exchange them. The
// candidate may be working itself or another record. Modes or parameter sets that rule the
// transform out return Ok with nothing changed.
StatusCode MacroblockEncoder::retryTransform8x8(MbTrialData*& working, MbTrialData*& best, MbTrialData* candidate,
                                                const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                MacroblockNeighbourhood* base, Frame* baseIntraFrame) {
  if (!m_pSliceHeader->getPps().transform_8x8_mode_flag ||
      !candidate->mb().isTransform8x8Allowed(m_pSliceHeader->getSps().direct_8x8_inference_flag)) {
    return StatusCode::Ok;
  }
  // A P_Skip mode record (the base mode that a refinement layer's re-decision takes over from a skipped macroblock
  // of the quality below) is tried with the 4x4 transform only.
  if (candidate->mb().m_iMbMode == kMbSkip && candidate->neighbourhood().slice().sliceType != SliceType::B) {
    return StatusCode::Ok;
  }
  // The candidate's trial with the 4x4 transform has just built the prediction of this motion: it is taken over.
  const bool predictionHeld = candidate->holdsInterPrediction(baseIntraFrame);
  // When the candidate is the working record, clearing it would destroy the motion to be retried,
  // so just the cost and levels are reset. Otherwise the mode, flags and motion are copied into a
  // cleared record.
  if (candidate == working) {
    working->resetCost();
    working->m_cCoeffs.clear();
    working->mb().m_bTransform8x8 = 1;
  } else {
    working->clear();
    MacroblockData& target = working->mb();
    const MacroblockData& source = candidate->mb();
    target.m_iMbMode = source.m_iMbMode;
    target.m_bBaseModeFlag = source.m_bBaseModeFlag;
    target.m_ucBaseMbPresent = source.m_ucBaseMbPresent;
    target.m_ucBaseMbIntra = source.m_ucBaseMbIntra;
    target.m_usResidualPredictionMask = source.m_usResidualPredictionMask;
    target.m_aiSubMbMode = source.m_aiSubMbMode;
    target.m_bTransform8x8 = 1;
    for (int list = 0; list < 2; ++list) {
      working->m_acMotion[list].copyFrom(candidate->m_acMotion[list]);
      working->m_acMvd[list].copyFrom(candidate->m_acMvd[list]);
    }
  }
  // The candidate's samples now hold the reconstruction of the 4x4 trial, so the start is taken
  // from its saved prediction. If none is held, predictionReady is false and the trial builds it
  // anew.
  if (predictionHeld) {
    working->samples().copyLuma(candidate->prediction());
    working->samples().copyChroma(candidate->prediction());
  }
  RETURN_IF_FAILED(encodeInterResidual8x8(*working, base, list0, list1, false, 0, predictionHeld, baseIntraFrame));
  if (m_bLardo) {
    // Added before the comparison, because compareAndSwap decides on the cost stored in the
    // record.
    working->setCost(working->getCost() + m_iLardoPenalty);
  }
  compareAndSwap(working, best);
  return StatusCode::Ok;
}

// Zeroes the candidate's levels wherever baseMb has none, then rebuilds the luma of the affected
// quadrants from what is left. A blk8x8 below 0 means all four quadrants. Unlike dropLumaGroup, it
// can leave levels in the record.
StatusCode MacroblockEncoder::keepBaseSignificantLevels(MbTrialData& candidate, const MacroblockData& baseMb,
                                                        int blk8x8, bool transform8x8) {
  const int firstGroup = blk8x8 < 0 ? 0 : blk8x8;
  const int lastGroup = blk8x8 < 0 ? 3 : blk8x8;
  int16_t* const levels = candidate.m_cCoeffs.m_asCoeff.data();
  const int16_t* const baseLevels = baseMb.coeffs().m_asCoeff.data();
  const auto keep = [&](int offset, int count) {
    for (int i = offset; i < offset + count; ++i) {
      if (baseLevels[i] == 0) {
        levels[i] = 0;
      }
    }
  };
  for (int group = firstGroup; group <= lastGroup; ++group) {
    // Back to the prediction first: the samples still contain the residual of the full set of
    // levels, and the inverse transforms below would add the reduced one on top.
    candidate.samples().copyBlock8x8(candidate.prediction(), kFirstBlockOf8x8[group]);
    // The level layout follows the transform: quadrant 1 is levels 64..127 with the 8x8 transform,
    // but raster blocks 2, 3, 6 and 7, that is 32..63 and 96..127, with the 4x4 transform.
    if (transform8x8) {
      keep(64 * group, 64);
    } else {
      for (int i = 0; i < 4; ++i) {
        keep(16 * kBlockIn8x8MajorOrder[4 * group + i], 16);
      }
    }
  }
  // Must come after the levels are thinned out, as it works on a copy of them. The whole
  // macroblock is dequantised, but just the selected quadrants are added back below.
  RETURN_IF_FAILED(dequantizeMbLevels(candidate.neighbourhood(), m_asDequantWork.data()));
  int16_t* const luma = candidate.luma().data;
  constexpr int stride = MbBuffer16::kStride;
  for (int group = firstGroup; group <= lastGroup; ++group) {
    if (transform8x8) {
      m_pTransformQuantizer->addInverse8x8(luma + 8 * (group & 1) + 8 * (group >> 1) * stride, stride,
                                           m_asDequantWork.data() + 64 * group);
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      const int blk = kBlockIn8x8MajorOrder[4 * group + i];
      m_pTransformQuantizer->addInverse4x4(luma + 4 * (blk & 3) + 4 * (blk >> 2) * stride, stride,
                                           m_asDequantWork.data() + 16 * blk);
    }
  }
  return StatusCode::Ok;
}

// Writes the dequantised levels of the current macroblock to a separate buffer of at least 384
// values, leaving the stored levels as they are. The luma branch depends on the macroblock type
// and transform flag; chroma is handled the same way for all types.
StatusCode MacroblockEncoder::dequantizeMbLevels(MacroblockNeighbourhood& neighbourhood, int16_t* levels) const {
  const MacroblockData& mb = neighbourhood.current();
  const SliceHeader& sliceHeader = neighbourhood.sliceHeader();
  const bool intra = mb.isIntra();
  const int qp = mb.m_ucQp;
  std::memcpy(levels, mb.coeffs().m_asCoeff.data(), 384 * sizeof(int16_t));
  if (mb.isIntra16x16()) {
    const uint8_t* weights = sliceHeader.getScalingList(kIntraY4x4);
    for (int blk = 0; blk < 16; ++blk) {
      // Scaling starts at position 1, which leaves the DC value of each Intra16x16 block as it was
      // stored.
      TransformQuantizer::dequantise4x4(levels + 16 * blk, qp, weights, 1);
    }
  } else if (mb.m_bTransform8x8) {
    const uint8_t* weights = sliceHeader.getScalingList(intra ? kIntraY8x8 : kInterY8x8);
    for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
      TransformQuantizer::dequantise8x8(levels + 64 * blk8x8, qp, weights);
    }
  } else {
    const uint8_t* weights = sliceHeader.getScalingList(intra ? kIntraY4x4 : kInterY4x4);
    for (int blk = 0; blk < 16; ++blk) {
      TransformQuantizer::dequantise4x4(levels + 16 * blk, qp, weights, 0);
    }
  }
  const PictureParameterSet& pps = sliceHeader.getPps();
  for (int component = 0; component < 2; ++component) {
    const int qpc = chromaQp(qp, pps.getChromaQpIndexOffset(component));
    const uint8_t* weights = sliceHeader.getScalingList((intra ? kIntraCb : kInterCb) + component);
    int16_t* group = levels + MbCoefficientRecord::kCbOffset + 64 * component;
    for (int blk = 0; blk < 4; ++blk) {
      // The AC positions use the scaling list; position 0 is skipped here and scaled by the loop
      // that follows.
      TransformQuantizer::dequantise4x4(group + 16 * blk, qpc, weights, 1);
    }
    // The DC levels by the flat level scale of position 0.
    const int scale = TransformQuantizer::chromaDcLevelScale(qpc);
    for (int blk = 0; blk < 4; ++blk) {
      group[16 * blk] = static_cast<int16_t>(group[16 * blk] * scale);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
