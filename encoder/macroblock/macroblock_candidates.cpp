// The candidates without a motion search of their own: P_Skip, B_Direct_16x16, the base-layer mode, the
// inter-layer intra mode, and the 8x8 partitions assembled from the sub-block decisions.

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/rd_cost_model.h"

namespace h264 {

StatusCode MacroblockEncoder::estimatePSkip(MbTrialData*& working, MbTrialData*& best, const ReferenceFrameArray& list0,
                                            const ReferenceFrameArray& list1) {
  const SliceType sliceType = working->neighbourhood().slice().sliceType;
  if (sliceType != SliceType::P) {
    return StatusCode::Ok;
  }
  if (list0.size() == 0) {
    return fail(StatusCode::Failure, "P_Skip candidate without a list-0 picture");
  }
  MbTrialData& candidate = *working;
  candidate.clear();
  MacroblockData& mb = candidate.mb();
  mb.m_iMbMode = kMbSkip;
  mb.m_bBaseModeFlag = 0;
  MotionVector mv;
  candidate.neighbourhood().getPSkipMv(mv);
  candidate.m_acMotion[0].setAll(mv);
  candidate.m_acMotion[0].setRefIdxAll(1);
  candidate.m_acMotion[0].m_usMotionPredMask = 0;
  candidate.m_acMvd[0].clear();
  candidate.m_acMotion[1].clear();
  candidate.m_acMotion[1].setRefIdxAll(-1);
  candidate.m_acMvd[1].clear();
  RETURN_IF_FAILED(encodeInterResidual(candidate, nullptr, list0, list1, false, 0, false, nullptr));
  if (m_bLardo) {
    addLardoPenalty(candidate, lardoPartitionTerm(candidate, list0, list1, 0, 4, 4), true);
  }
  compareAndSwap(working, best);
  return StatusCode::Ok;
}

StatusCode MacroblockEncoder::estimateBDirect(MbTrialData*& working, MbTrialData*& best,
                                              const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                              MacroblockNeighbourhood* base, bool residualPrediction, bool evaluate) {
  if (list0.size() == 0 || list1.size() == 0) {
    return StatusCode::Ok;
  }
  MbTrialData* const candidate = working;
  MacroblockNeighbourhood& neighbourhood = candidate->neighbourhood();
  MotionVector prediction[2];
  for (int list = 0; list < 2; ++list) {
    neighbourhood.predictMv(prediction[list], 1, list, kPredictFromMedian, 0, 3);
  }
  candidate->clear();
  MacroblockData& mb = candidate->mb();
  mb.m_iMbMode = kMbSkip;
  mb.m_bBaseModeFlag = 0;
  for (int list = 0; list < 2; ++list) {
    candidate->m_acMotion[list].setRefIdxAll(1);
    candidate->m_acMotion[list].setAll(prediction[list]);
    candidate->m_acMotion[list].m_usMotionPredMask = 0;
    candidate->m_acMvd[list].clear();
  }
  mb.setResidualPredictionFlag(residualPrediction);

  const unsigned nalUnitType = m_pSliceHeader->nal_unit_type;
  if (nalUnitType == 1 || nalUnitType == 5) {
    // The decoder's derivation exactly: no reference fall-back, and the level's vector range respected.
    for (const int blk : kFirstBlockOf8x8) {
      bool inference = false;
      if (!neighbourhood.predictDirect(blk, inference, false, nullptr, nullptr)) {
        return StatusCode::Ok;
      }
    }
  }
  if (!evaluate) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(encodeInterResidual(*candidate, base, list0, list1, false, 0, false, nullptr));
  if (m_bLardo) {
    addLardoPenalty(*candidate, lardoPartitionTerm(*candidate, list0, list1, 0, 4, 4), true);
  }
  compareAndSwap(working, best);
  return retryTransform8x8(working, best, candidate, list0, list1, base, nullptr);
}

StatusCode MacroblockEncoder::estimateBaseModeCandidate(MbTrialData*& working, MbTrialData*& best,
                                                        const ReferenceFrameArray& list0,
                                                        const ReferenceFrameArray& list1, Frame* baseReconstruction,
                                                        bool bSliceCodes, MacroblockNeighbourhood* base,
                                                        MacroblockNeighbourhood& current, bool residualPrediction) {
  if (base == nullptr) {
    return fail(StatusCode::Failure, "base-mode candidate without a base-layer macroblock");
  }
  const MacroblockData& baseMb = base->current();
  // An MBAFF frame's field macroblocks inherit from the field-organised up-sampling of the base, its frame
  // macroblocks from the frame-organised one (the slice loops hand over the matching base data).
  if (current.isMbaff() && baseMb.m_bBaseLayerAvailable && current.isFieldMb() != (baseMb.m_bFieldMb != 0)) {
    return fail(StatusCode::Failure, "base-mode candidate over base data of the other organisation (%s macroblock)",
                current.isFieldMb() ? "field" : "frame");
  }
  if (baseMb.isInter()) {
    // The inherited reference indices must name pictures of this slice's lists: over an interlaced base a field
    // may inherit the other parity's field, which a shorter field list of this layer does not hold.
    for (int q = 0; q < 4; ++q) {
      if (baseMb.m_apMotion[0]->m_acRefIdx[q] > list0.size() || baseMb.m_apMotion[1]->m_acRefIdx[q] > list1.size()) {
        return StatusCode::Ok;
      }
    }
    if (!residualPrediction && !m_pSliceHeader->adaptive_prediction_flag) {
      return fail(StatusCode::Failure, "base-mode candidate without residual prediction in a non-adaptive slice");
    }
    MbTrialData* const candidate = working;
    candidate->clear();
    MacroblockData& mb = candidate->mb();
    RETURN_IF_FAILED(mb.copyModeAndMotion(baseMb));
    mb.m_bBaseModeFlag = 1;
    candidate->m_acMvd[0].clear();
    candidate->m_acMvd[1].clear();
    mb.setResidualPredictionFlag(residualPrediction);
    mb.m_ucBaseMbPresent = baseMb.m_ucBaseMbPresent;
    mb.m_ucBaseMbIntra = baseMb.m_ucBaseMbIntra;
    // Base mode carries no type and no motion: only the coded block pattern and the residual are counted.
    RETURN_IF_FAILED(encodeInterResidual(*candidate, base, list0, list1, true, 0, false, baseReconstruction));
    if (m_bLardo) {
      addLardoPenalty(*candidate, lardoBlockSum(*candidate, list0, list1), true);
    }
    compareAndSwap(working, best);
    return retryTransform8x8(working, best, candidate, list0, list1, base, baseReconstruction);
  }
  if (baseMb.m_bBaseLayerAvailable) {
    return estimateIntraFromBase(working, best, baseReconstruction, bSliceCodes, base);
  }
  return StatusCode::Ok;
}

// estimateIntraFromBase (mode 36) is defined in macroblock_qp_search.cpp with the other inter-layer residual coding.

StatusCode MacroblockEncoder::estimateInter8x8(MbTrialData*& working, MbTrialData*& best,
                                               const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                               int biPredIter, int iterSearchRange, MacroblockNeighbourhood* base,
                                               bool residualPrediction) {
  return assembleInter8x8(working, best, list0, list1, biPredIter, iterSearchRange, base, residualPrediction, false);
}

StatusCode MacroblockEncoder::estimateInter8x8Transform8x8(MbTrialData*& working, MbTrialData*& best,
                                                           const ReferenceFrameArray& list0,
                                                           const ReferenceFrameArray& list1, int biPredIter,
                                                           int iterSearchRange, MacroblockNeighbourhood* base,
                                                           bool residualPrediction) {
  if (!m_pSliceHeader->getPps().transform_8x8_mode_flag) {
    return StatusCode::Ok;
  }
  return assembleInter8x8(working, best, list0, list1, biPredIter, iterSearchRange, base, residualPrediction, true);
}

StatusCode MacroblockEncoder::assembleInter8x8(MbTrialData*& working, MbTrialData*& best,
                                               const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                               int biPredIter, int iterSearchRange, MacroblockNeighbourhood* base,
                                               bool residualPrediction, bool transform8x8) {
  // The assembled candidate charges at least its mb_type (ue(3) or more: 5 bits in P- and B-slice codes), four
  // sub_mb_types and coded_block_pattern (a bit each) and, in P slices, a vector difference (two bits) for each 8x8
  // block. Where that alone, at no distortion, costs the best so far, it cannot win (the swap needs a smaller cost)
  // with either transform, and its sub-block trials are not run.
  const bool pSlice = working->neighbourhood().slice().sliceType == SliceType::P;
  if (!m_bLardo && best->getCost() <= m_pRdCostModel->getCost(5 + 4 + 1 + (pSlice ? 8 : 0), 0)) {
    return StatusCode::Ok;
  }
  MbTrialData& candidate = *working;
  candidate.clear();
  MacroblockData& mb = candidate.mb();
  mb.m_iMbMode = kMb8x8;
  mb.m_bBaseModeFlag = 0;
  mb.setResidualPredictionFlag(residualPrediction);
  candidate.setCost(0);
  const bool bSlice = candidate.neighbourhood().slice().sliceType == SliceType::B;
  const bool smallBlocks = !m_pSliceHeader->getSps().rdco_block_sizes;

  double total = 0;
  for (int row = 0; row < 4; ++row) {
    const int blk = kFirstBlockOf8x8[row];
    const int extraBits = row == 0 ? (bSlice ? 9 : 5) : 0;
    m_pSubBest->clearKeepingSamples();
    if (m_bDirectAllowed) {
      RETURN_IF_FAILED(estimateSubDirect8x8(row, m_pSubWork, m_pSubBest, list0, list1, transform8x8, extraBits, base));
    }
    RETURN_IF_FAILED(estimateSub8x8(row, m_pSubWork, m_pSubBest, list0, list1, transform8x8, biPredIter,
                                    iterSearchRange, extraBits, base));
    if (!transform8x8 && smallBlocks) {
      RETURN_IF_FAILED(
          estimateSub8x4(row, m_pSubWork, m_pSubBest, list0, list1, biPredIter, iterSearchRange, extraBits, base));
      RETURN_IF_FAILED(
          estimateSub4x8(row, m_pSubWork, m_pSubBest, list0, list1, biPredIter, iterSearchRange, extraBits, base));
      RETURN_IF_FAILED(
          estimateSub4x4(row, m_pSubWork, m_pSubBest, list0, list1, biPredIter, iterSearchRange, extraBits, base));
    }
    if (m_pSubBest->getCost() >= RdCostRecord::kNoCost) {
      return StatusCode::Ok;  // no sub-block coding found: no 8x8 candidate
    }
    total += m_pSubBest->getCost();
    mb.m_aiSubMbMode[row] = m_pSubBest->mb().m_aiSubMbMode[row];
    for (int list = 0; list < 2; ++list) {
      candidate.m_acMotion[list].copyPartition8x8(m_pSubBest->m_acMotion[list], blk);
      candidate.m_acMvd[list].copyPartition8x8(m_pSubBest->m_acMvd[list], blk);
      for (MbTrialData* sub : {m_pSubWork, m_pSubBest}) {
        sub->m_acMotion[list].copyPartition8x8(candidate.m_acMotion[list], blk);
        sub->m_acMvd[list].copyPartition8x8(candidate.m_acMvd[list], blk);
        sub->mb().m_aiSubMbMode[row] = mb.m_aiSubMbMode[row];
      }
    }
  }
  candidate.setCost(total);

  if (!transform8x8) {
    RETURN_IF_FAILED(encodeInterResidual(candidate, base, list0, list1, false, 0, false, nullptr));
    if (m_bLardo) {
      addLardoPenalty(candidate, lardoBlockSum(candidate, list0, list1), false);
    }
    compareAndSwap(working, best);
    return StatusCode::Ok;
  }
  if (m_bLardo) {
    // The retry codes the candidate with the 8x8 transform and adds the kept term.
    m_iLardoPenalty = lardoBlockSum(candidate, list0, list1);
  }
  return retryTransform8x8(working, best, working, list0, list1, base, nullptr);
}

}  // namespace h264
