// The inter candidates whose partitions carry their own motion: 16x16, 16x8 and 8x16, and the sub-macroblock
// partitions of one 8x8 block. For every partition the cheapest of list-0, list-1 and bi-prediction over every
// reference index is chosen by motion cost; bi-prediction is found by searching one list against the other list's
// prediction, alternately.

#include <algorithm>
#include <array>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/macroblock/sub_block_motion_memo.h"
#include "encoder/search/group_estimator.h"
#include "encoder/search/motion_search.h"

namespace h264 {
namespace {

StatusCode checkListSizes(const ReferenceFrameArray& list0, const ReferenceFrameArray& list1) {
  if (list0.size() == 0 || list0.size() > kMaxReferences || list1.size() > kMaxReferences) {
    return fail(StatusCode::Failure, "inter estimation: %d and %d active references; list 0 needs 1..%d", list0.size(),
                list1.size(), kMaxReferences);
  }
  return StatusCode::Ok;
}

/// The partitions of the macroblock partition estimators, and their mode bits by slice type and by the direction of
/// the partition before.
Group partitionGroup(int mode, int index, bool bSlice, Direction previous) {
  Group group;
  group.count = 1;
  SubPartition& part = group.parts[0];
  switch (mode) {
    case kMb16x16:
      part = {0, kShape16x16, kPredictFromMedian, 3};
      group.modeBits = {bSlice ? 3u : 1u, 3, 5};
      break;
    case kMb16x8: {
      part =
          index == 0 ? SubPartition{0, kShape16x8, kPredictFromB, 3} : SubPartition{8, kShape16x8, kPredictFromA, 11};
      static constexpr uint32_t kLower[3][3] = {{5, 7, 7}, {7, 5, 7}, {6, 6, 6}};
      group.modeBits = !bSlice ? std::array<uint32_t, 3>{3, 3, 3}
                       : index == 0
                           ? std::array<uint32_t, 3>{0, 0, 3}
                           : std::array<uint32_t, 3>{kLower[previous][0], kLower[previous][1], kLower[previous][2]};
      break;
    }
    default: {
      part = index == 0 ? SubPartition{0, kShape8x16, kPredictFromA, 1} : SubPartition{2, kShape8x16, kPredictFromC, 3};
      static constexpr uint32_t kRight[3][3] = {{5, 7, 7}, {5, 5, 7}, {6, 6, 6}};
      group.modeBits = !bSlice ? std::array<uint32_t, 3>{3, 3, 3}
                       : index == 0
                           ? std::array<uint32_t, 3>{0, 2, 3}
                           : std::array<uint32_t, 3>{kRight[previous][0], kRight[previous][1], kRight[previous][2]};
      break;
    }
  }
  group.shape = part.shape;
  group.firstBlock = part.blk;
  return group;
}

/// The sub-partitions of the 8x8 block whose first 4x4 block is `b`, with the mode bits of the sub-macroblock types
/// (ue(v) lengths) and the caller's share of the macroblock type.
Group subBlockGroup(int subMode, int b, bool bSlice, int extraBits) {
  Group group;
  group.chained = true;
  group.shape = kShape8x8;
  group.firstBlock = b;
  std::array<uint32_t, 3> bits{};
  switch (subMode) {
    case kSubMb8x8:
      group.count = 1;
      group.parts[0] = {b, kShape8x8, kPredictFromMedian, b + 1};
      bits = {bSlice ? 3u : 1u, 3, 5};
      break;
    case kSubMb8x4:
      group.count = 2;
      group.parts[0] = {b, kShape8x4, kPredictFromMedian, b + 1};
      group.parts[1] = {b + 4, kShape8x4, kPredictFromMedian, b + 5};
      bits = {bSlice ? 5u : 3u, 5, 7};
      break;
    case kSubMb4x8:
      group.count = 2;
      group.parts[0] = {b, kShape4x8, kPredictFromMedian, b};
      group.parts[1] = {b + 1, kShape4x8, kPredictFromMedian, b + 1};
      bits = {bSlice ? 5u : 3u, 7, 7};
      break;
    default:
      group.count = 4;
      group.parts[0] = {b, kShape4x4, kPredictFromMedian, b};
      group.parts[1] = {b + 1, kShape4x4, kPredictFromMedian, b + 1};
      group.parts[2] = {b + 4, kShape4x4, kPredictFromMedian, b + 4};
      group.parts[3] = {b + 5, kShape4x4, kPredictFromMedian, b + 5};
      bits = {bSlice ? 7u : 5u, 7, 7};
      break;
  }
  for (int i = 0; i < 3; ++i) {
    group.modeBits[i] = bits[i] + static_cast<uint32_t>(extraBits);
  }
  return group;
}

bool isBSlice(MbTrialData& candidate) {
  return candidate.neighbourhood().sliceHeader().slice_type == static_cast<unsigned>(SliceType::B);
}

StatusCode estimateInterPartitions(MacroblockEncoder& encoder, int mode, MbTrialData*& working, MbTrialData*& best,
                                   const ReferenceFrameArray& list0, const ReferenceFrameArray& list1, int biPredIter,
                                   int iterSearchRange, MacroblockNeighbourhood* base, bool residualPrediction) {
  RETURN_IF_FAILED(checkListSizes(list0, list1));
  // The coded candidate charges at least its mb_type (ue(v) of 1 or more in P-slice codes, 4 or more in B-slice
  // codes: 3 bits), coded_block_pattern (a bit) and a vector difference (two bits) per partition: where that alone,
  // at no distortion, costs the best so far, the candidate cannot win (the swap needs a smaller cost), neither can
  // its 8x8-transform retry, and it is not tried. 16x16 is always tried.
  if (mode != kMb16x16 && !encoder.isLardo() && best->getCost() <= encoder.m_pRdCostModel->getCost(3 + 1 + 4, 0)) {
    return StatusCode::Ok;
  }
  MbTrialData& candidate = *working;
  candidate.clear();
  candidate.mb().m_iMbMode = mode;
  candidate.mb().m_bBaseModeFlag = 0;
  candidate.mb().setResidualPredictionFlag(residualPrediction);
  const bool bSlice = isBSlice(candidate);
  const int partitions = mode == kMb16x16 ? 1 : 2;
  uint32_t motionCost = 0;
  Direction previous = kList0;
  for (int index = 0; index < partitions; ++index) {
    const Group group = partitionGroup(mode, index, bSlice, previous);
    GroupEstimator estimator(*encoder.m_pMotionSearch, candidate, list0, list1, base, group);
    RETURN_IF_FAILED(estimator.run(biPredIter, iterSearchRange));
    motionCost += estimator.cost();
    previous = estimator.direction();
  }
  candidate.setCost(motionCost);
  RETURN_IF_FAILED(encoder.encodeInterResidual(candidate, base, list0, list1, false, 0, false, nullptr));
  if (encoder.isLardo()) {
    // Each partition inherits the expected distortion under its displaced area.
    const int width4 = mode == kMb8x16 ? 2 : 4;
    const int height4 = mode == kMb16x8 ? 2 : 4;
    int32_t penalty = 0;
    for (int index = 0; index < partitions; ++index) {
      const int first = mode == kMb16x8 ? 8 * index : mode == kMb8x16 ? 2 * index : 0;
      penalty += encoder.lardoPartitionTerm(candidate, list0, list1, first, width4, height4);
    }
    encoder.addLardoPenalty(candidate, penalty, true);
  }
  MbTrialData* const coded = working;
  MacroblockEncoder::compareAndSwap(working, best);
  return encoder.retryTransform8x8(working, best, coded, list0, list1, base, nullptr);
}

/// The expected distortion that the sub-partitions of 8x8 block `b` inherit, each with its first vector of each list.
int32_t subBlockLardoTerm(const MacroblockEncoder& encoder, MbTrialData& candidate, const ReferenceFrameArray& list0,
                          const ReferenceFrameArray& list1, int subMode, int b) {
  switch (subMode) {
    case kSubMb8x4:
      return encoder.lardoPartitionTerm(candidate, list0, list1, b, 2, 1) +
             encoder.lardoPartitionTerm(candidate, list0, list1, b + 4, 2, 1);
    case kSubMb4x8:
      return encoder.lardoPartitionTerm(candidate, list0, list1, b, 1, 2) +
             encoder.lardoPartitionTerm(candidate, list0, list1, b + 1, 1, 2);
    case kSubMb4x4: {
      int32_t sum = 0;
      for (const int offset : {0, 1, 4, 5}) {
        sum += encoder.lardoPartitionTerm(candidate, list0, list1, b + offset, 1, 1);
      }
      return sum;
    }
    default:
      return encoder.lardoPartitionTerm(candidate, list0, list1, b, 2, 2);
  }
}

/// The fewest bits that the motion of `group` is charged: the cheapest direction's mode bits and, without a base
/// layer, at least one bit per component of one vector difference for each sub-partition (with a base layer, a
/// bi-predicted group may charge its mode bits alone).
uint32_t fewestMotionBits(const Group& group, bool base) {
  const uint32_t modeBits = std::min({group.modeBits[kList0], group.modeBits[kList1], group.modeBits[kBi]});
  return modeBits + (base ? 0u : 2u * static_cast<uint32_t>(group.count));
}

StatusCode estimateSubPartitions(MacroblockEncoder& encoder, int subMode, int row, MbTrialData*& working,
                                 MbTrialData*& best, const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                 bool transform8x8, int biPredIter, int iterSearchRange, int extraBits,
                                 MacroblockNeighbourhood* base) {
  RETURN_IF_FAILED(checkListSizes(list0, list1));
  const int b = kFirstBlockOf8x8[row];
  const Group group = subBlockGroup(subMode, b, isBSlice(*working), extraBits);
  // The trial's cost is at least that of its fewest motion bits at no distortion (the cost grows with both). Where
  // that already reaches the best sub-block coding, the trial cannot win (the swap needs a smaller cost), so it is
  // not run: a losing trial leaves nothing that the later ones read (each clears its levels and writes all the
  // motion of its quadrant before reading it).
  const auto cannotWin = [&](uint32_t bits) {
    return !encoder.isLardo() && best->getCost() <= encoder.m_pRdCostModel->getCost(bits, 0);
  };
  if (cannotWin(fewestMotionBits(group, base != nullptr))) {
    return StatusCode::Ok;
  }
  MbTrialData& candidate = *working;
  candidate.clearKeepingSamples();
  candidate.mb().m_aiSubMbMode[row] = subMode;
  // The 8x8-transform assembly repeats the 8x8 search of the 4x4 one; it is taken over where the quadrants before
  // hold the same motion (see SubBlockMotionMemo), which makes the search's inputs the same.
  SubBlockMotionMemo* const memo = subMode == kSubMb8x8 ? encoder.subBlockMotionMemo() : nullptr;
  uint32_t bits = 0;
  if (memo == nullptr || !transform8x8 || !memo->fetch(row, candidate.mb(), bits)) {
    GroupEstimator estimator(*encoder.m_pMotionSearch, candidate, list0, list1, base, group);
    RETURN_IF_FAILED(estimator.run(biPredIter, iterSearchRange));
    bits = estimator.bits();
    if (memo != nullptr && !transform8x8) {
      memo->store(row, candidate.mb(), bits);
    }
  }
  // The same holds for the motion bits found: with them alone the residual need not be coded.
  if (cannotWin(bits)) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(encoder.encodeSubBlockResidual(candidate, list0, list1, b, 4 * row, transform8x8, bits));
  if (encoder.isLardo()) {
    encoder.addLardoPenalty(candidate, subBlockLardoTerm(encoder, candidate, list0, list1, subMode, b), false);
  }
  MacroblockEncoder::compareAndSwap(working, best);
  return StatusCode::Ok;
}

}  // namespace

StatusCode MacroblockEncoder::estimateInterCandidates(const ReferenceFrameArray& list0,
                                                      const ReferenceFrameArray& list1, int biPredIter,
                                                      int iterSearchRange, MacroblockNeighbourhood* base,
                                                      bool residualPrediction) {
  // The quadrant memo lives for this decision only: its macroblock, lists and slice stay fixed meanwhile.
  const QuadrantMemoScope memoScope(*this);
  // So is the memo of the 8x8 sub-macroblock searches, which the 8x8-transform assembly takes from the 4x4 one.
  m_cSubBlockMemo.clear();
  m_bSubBlockMemoOpen = true;
  struct CloseMemo {
    bool& open;
    ~CloseMemo() { open = false; }
  } const closeMemo{m_bSubBlockMemoOpen};
  RETURN_IF_FAILED(
      estimateInter16x16(m_pWork, m_pBest, list0, list1, biPredIter, iterSearchRange, base, residualPrediction));
  RETURN_IF_FAILED(
      estimateInter16x8(m_pWork, m_pBest, list0, list1, biPredIter, iterSearchRange, base, residualPrediction));
  RETURN_IF_FAILED(
      estimateInter8x16(m_pWork, m_pBest, list0, list1, biPredIter, iterSearchRange, base, residualPrediction));
  RETURN_IF_FAILED(
      estimateInter8x8(m_pWork, m_pBest, list0, list1, biPredIter, iterSearchRange, base, residualPrediction));
  return estimateInter8x8Transform8x8(m_pWork, m_pBest, list0, list1, biPredIter, iterSearchRange, base,
                                      residualPrediction);
}

StatusCode MacroblockEncoder::estimateInter16x16(MbTrialData*& working, MbTrialData*& best,
                                                 const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                 int biPredIter, int iterSearchRange, MacroblockNeighbourhood* base,
                                                 bool residualPrediction) {
  return estimateInterPartitions(*this, kMb16x16, working, best, list0, list1, biPredIter, iterSearchRange, base,
                                 residualPrediction);
}

StatusCode MacroblockEncoder::estimateInter16x8(MbTrialData*& working, MbTrialData*& best,
                                                const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                int biPredIter, int iterSearchRange, MacroblockNeighbourhood* base,
                                                bool residualPrediction) {
  return estimateInterPartitions(*this, kMb16x8, working, best, list0, list1, biPredIter, iterSearchRange, base,
                                 residualPrediction);
}

StatusCode MacroblockEncoder::estimateInter8x16(MbTrialData*& working, MbTrialData*& best,
                                                const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                int biPredIter, int iterSearchRange, MacroblockNeighbourhood* base,
                                                bool residualPrediction) {
  return estimateInterPartitions(*this, kMb8x16, working, best, list0, list1, biPredIter, iterSearchRange, base,
                                 residualPrediction);
}

StatusCode MacroblockEncoder::estimateSubDirect8x8(int row, MbTrialData*& working, MbTrialData*& best,
                                                   const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                                   bool transform8x8, int extraBits, MacroblockNeighbourhood* base) {
  (void)base;  // the base layer's link is not part of the neighbourhood here: the direct derivation never sees it
  if (list0.size() == 0 || list1.size() == 0) {
    return StatusCode::Ok;
  }
  MbTrialData& candidate = *working;
  candidate.clearKeepingSamples();
  const int b = kFirstBlockOf8x8[row];
  candidate.mb().m_aiSubMbMode[row] = kSubMbDirect;
  MacroblockNeighbourhood& neighbourhood = candidate.neighbourhood();
  std::array<MotionVector, 2> predictors;
  for (int list = 0; list < 2; ++list) {
    neighbourhood.predictMv(predictors[list], 1, list, kPredictFromMedian, b, b + 1);
  }
  for (int list = 0; list < 2; ++list) {
    MbMotionRecord& motion = candidate.mb().motion(list);
    motion.setRefIdx8x8(1, b);
    motion.set8x8(predictors[list], b);
    motion.setMotionPredFlag8x8(false, b);
    candidate.mb().mvd(list).set8x8(MotionVector(), b);
  }
  if (!neighbourhood.sliceHeader().isScalableNalUnit()) {
    bool inference = false;
    if (!neighbourhood.predictDirect(b, inference, false, nullptr, nullptr)) {
      return StatusCode::Ok;
    }
  }
  RETURN_IF_FAILED(
      encodeSubBlockResidual(candidate, list0, list1, b, 4 * row, transform8x8, static_cast<uint32_t>(extraBits) + 1));
  if (m_bLardo) {
    addLardoPenalty(candidate, subBlockLardoTerm(*this, candidate, list0, list1, kSubMbDirect, b), false);
  }
  compareAndSwap(working, best);
  return StatusCode::Ok;
}

StatusCode MacroblockEncoder::estimateSub8x8(int row, MbTrialData*& working, MbTrialData*& best,
                                             const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                             bool transform8x8, int biPredIter, int iterSearchRange, int extraBits,
                                             MacroblockNeighbourhood* base) {
  return estimateSubPartitions(*this, kSubMb8x8, row, working, best, list0, list1, transform8x8, biPredIter,
                               iterSearchRange, extraBits, base);
}

StatusCode MacroblockEncoder::estimateSub8x4(int row, MbTrialData*& working, MbTrialData*& best,
                                             const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                             int biPredIter, int iterSearchRange, int extraBits,
                                             MacroblockNeighbourhood* base) {
  return estimateSubPartitions(*this, kSubMb8x4, row, working, best, list0, list1, false, biPredIter, iterSearchRange,
                               extraBits, base);
}

StatusCode MacroblockEncoder::estimateSub4x8(int row, MbTrialData*& working, MbTrialData*& best,
                                             const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                             int biPredIter, int iterSearchRange, int extraBits,
                                             MacroblockNeighbourhood* base) {
  return estimateSubPartitions(*this, kSubMb4x8, row, working, best, list0, list1, false, biPredIter, iterSearchRange,
                               extraBits, base);
}

StatusCode MacroblockEncoder::estimateSub4x4(int row, MbTrialData*& working, MbTrialData*& best,
                                             const ReferenceFrameArray& list0, const ReferenceFrameArray& list1,
                                             int biPredIter, int iterSearchRange, int extraBits,
                                             MacroblockNeighbourhood* base) {
  return estimateSubPartitions(*this, kSubMb4x4, row, working, best, list0, list1, false, biPredIter, iterSearchRange,
                               extraBits, base);
}

}  // namespace h264
