// The estimation of one group: the single-list searches, the alternating bi-predictive search and the decision.

#include "encoder/search/group_estimator.h"

#include <algorithm>

#include "common/base/arithmetic.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/mb_trial_data.h"

namespace h264 {
namespace {

// Picks the reference indices, vectors and prediction direction of one group by comparing motion
// costs, and writes the winner into the candidate macroblock. run() searches list 0 and list 1 on
// their own, then bi-prediction if both lists hold pictures, and ends with the decision. The
// single searches leave behind what the later steps read: the best choice per list, the predictors
// and latest vectors per reference index, and list 1's predicted samples. Reference indices count
// from 1 throughout, so 0 can stand for "no base-layer reference" and -1 for an unused list. The
// small helpers before the class map a block and shape to the matching setter or sample area.
uint32_t referenceIndexBits(int refIdx, int count) {
  if (count == 1) {
    return 0;
  }
  // Two references need a one-bit flag, not an Exp-Golomb code, which would take 3 bits for the
  // second one.
  if (count == 2) {
    return 1;
  }
  // The coded value counts from 0, hence the subtraction: with three references, index 1 codes 0
  // in 1 bit and index 3 codes 2 in 3 bits.
  return static_cast<uint32_t>(expGolombLength(static_cast<uint32_t>(refIdx - 1)));
}

void setVectors(MbMvArray& vectors, const MotionVector& mv, int blk, int shape) {
  switch (shape) {
    case kShape16x16:
      vectors.setAll(mv);
      break;
    case kShape16x8:
      vectors.set16x8(mv, blk);
      break;
    case kShape8x16:
      vectors.set8x16(mv, blk);
      break;
    case kShape8x8:
      vectors.set8x8(mv, blk);
      break;
    case kShape8x4:
      vectors.set8x4(mv, blk);
      break;
    case kShape4x8:
      vectors.set4x8(mv, blk);
      break;
    default:
      vectors.setMv(mv, blk);
      break;
  }
}

// No shape below 8x8 has a case of its own, because a reference index covers at least an 8x8
// block. Callers pass the group's shape here, not that of a sub-partition.
void setReferenceIndex(MbMotionRecord& motion, int refIdx, int blk, int shape) {
  switch (shape) {
    case kShape16x16:
      motion.setRefIdxAll(refIdx);
      break;
    case kShape16x8:
      motion.setRefIdx16x8(refIdx, blk);
      break;
    case kShape8x16:
      motion.setRefIdx8x16(refIdx, blk);
      break;
    default:
      motion.setRefIdx8x8(refIdx, blk);
      break;
  }
}

void setMotionPredFlag(MbMotionRecord& motion, bool flag, int blk, int shape) {
  switch (shape) {
    case kShape16x16:
      motion.setMotionPredFlagAll(flag);
      break;
    case kShape16x8:
      motion.setMotionPredFlag16x8(flag, blk);
      break;
    case kShape8x16:
      motion.setMotionPredFlag8x16(flag, blk);
      break;
    default:
      motion.setMotionPredFlag8x8(flag, blk);
      break;
  }
}

// The last 8 covers 8x16, 8x8 and 8x4; heightOf mirrors this, so 8x4 gives width 8 and height 4.
int widthOf(int shape) {
  return shape == kShape16x16 || shape == kShape16x8 ? 16 : shape == kShape4x8 || shape == kShape4x4 ? 4 : 8;
}

int heightOf(int shape) {
  return shape == kShape16x16 || shape == kShape8x16 ? 16 : shape == kShape8x4 || shape == kShape4x4 ? 4 : 8;
}

/// Copies the luma of a partition between two macroblock buffers.
void copyArea(MbBuffer16& dst, const MbBuffer16& source, int blk, int shape) {
  // Blocks are numbered in raster order, four to a row: block 10 starts at x = 8, y = 8.
  const int x = 4 * (blk & 3);
  const int y = 4 * (blk >> 2);
  const Plane<int16_t> out = dst.luma().offset(x, y);
  const Plane<const int16_t> in = source.luma().offset(x, y);
  for (int row = 0; row < heightOf(shape); ++row) {
    std::copy(in.row(row), in.row(row) + widthOf(shape), out.row(row));
  }
}

}  // namespace

// The group and both reference lists are held by reference or pointer and must outlive the
// estimator.
GroupEstimator::GroupEstimator(MotionSearch& search, MbTrialData& candidate, const ReferenceFrameArray& list0,
                               const ReferenceFrameArray& list1, MacroblockNeighbourhood* base, const Group& group)
    : m_rSearch(search),
      m_rCandidate(candidate),
      m_rNeighbourhood(candidate.neighbourhood()),
      m_apLists{&list0, &list1},
      m_aiCounts{list0.size(), list1.size()},
      m_rGroup(group) {
  const bool fieldMbOfFrame = m_rNeighbourhood.isMbaff() && m_rNeighbourhood.isFieldMb();
  m_bHalveWeightIndex = fieldMbOfFrame;
  // The base layer's reference of the group's 8x8 block, and its vector per sub-partition.
  for (int list = 0; list < 2; ++list) {
    m_aiBaseRef[list] = 0;
    if (base != nullptr) {
      const MbMotionRecord& baseMotion = base->current().motion(list);
      const int refIdx = baseMotion.getRefIdx(group.firstBlock);
      // A base-layer index outside this list's active range leaves m_aiBaseRef at 0. The searches
      // count references from 1, so they then never match it and the base-layer vectors go unused.
      if (refIdx >= 1 && refIdx <= m_aiCounts[list]) {
        m_aiBaseRef[list] = refIdx;
        for (int k = 0; k < group.count; ++k) {
          m_aBaseMv[list][k] = baseMotion.getMv(group.parts[k].blk);
        }
      }
    }
  }
}

// The order matters: searchBi starts from both single-list choices and from the list 1 samples
// kept by the second search. An empty list runs no search and keeps kNoMotionCost, so it cannot
// beat the other in decide().
StatusCode GroupEstimator::run(int biPredIter, int iterSearchRange) {
  RETURN_IF_FAILED(searchSingle(kList0));
  RETURN_IF_FAILED(searchSingle(kList1));
  if (m_aiCounts[0] > 0 && m_aiCounts[1] > 0) {
    RETURN_IF_FAILED(searchBi(biPredIter, iterSearchRange));
  }
  decide();
  return StatusCode::Ok;
}

const PredictionWeightEntry& GroupEstimator::weightOf(int list, int refIdx) const {
  static const PredictionWeightEntry kPlain;
  const PredictionWeightTable& table = m_rNeighbourhood.sliceHeader().getPredWeightTable(static_cast<unsigned>(list));
  // In a field macroblock of an MBAFF frame two successive indices are the fields of one frame and
  // share its weights: 1 and 2 read entry 0, 3 and 4 read entry 1.
  const unsigned index = static_cast<unsigned>(m_bHalveWeightIndex ? (refIdx - 1) / 2 : refIdx - 1);
  // An index past the table gets the default entry. That entry is static, so the pointers searchBi
  // puts in its record stay valid.
  return index < table.getCount() ? table[index] : kPlain;
}

Frame& GroupEstimator::pictureOf(int list, int refIdx) const {
  return *m_apLists[list]->getFrame(refIdx);
}

// An unchained group leaves the candidate untouched until decide(), as its single partition has no
// predecessor inside the group to be predicted from.
void GroupEstimator::prepareChain(int list, int refIdx) {
  if (m_rGroup.chained) {
    setReferenceIndex(m_rCandidate.mb().motion(list), refIdx, m_rGroup.firstBlock, m_rGroup.shape);
  }
}

void GroupEstimator::chain(int list, int k, const MotionVector& mv) {
  if (m_rGroup.chained) {
    setVectors(m_rCandidate.mb().motion(list), mv, m_rGroup.parts[k].blk, m_rGroup.parts[k].shape);
  }
}

// The result depends on the reference indices and vectors now in the candidate, so in a chained
// group prepareChain() and chain() must have run for the earlier sub-partitions.
MotionVector GroupEstimator::predictorOf(int list, int refIdx, int k) {
  const SubPartition& part = m_rGroup.parts[k];
  MotionVector pred;
  m_rNeighbourhood.predictMv(pred, refIdx, list, part.rule, part.blk, part.blockC);
  return pred;
}

// `predictors` is read only for an unchained group without `base`, so the base-layer calls may
// pass null.
StatusCode GroupEstimator::searchGroup(int list, int refIdx, bool base, uint32_t firstBits, int range,
                                       const BiPredSearchRecord* bi, GroupVectors& starts, GroupVectors* predictors,
                                       uint32_t& costSum, uint32_t& bitsSum) {
  prepareChain(list, refIdx);
  costSum = 0;
  bitsSum = 0;
  Frame& reference = pictureOf(list, refIdx);
  const PredictionWeightEntry& weight = weightOf(list, refIdx);
  for (int k = 0; k < m_rGroup.count; ++k) {
    const SubPartition& part = m_rGroup.parts[k];
    MotionVector pred;
    if (base) {
      m_rNeighbourhood.loadMvPredictionNeighbours(m_aBaseMv[list][k], list, part.blk);
      pred = m_aBaseMv[list][k];
    } else if (m_rGroup.chained) {
      // Recomputed before every search: the vectors of the sub-partitions before it may have moved.
      pred = predictorOf(list, refIdx, k);
    } else {
      pred = (*predictors)[k];
    }
    // The shared bits are charged once per group: with firstBits 5 and four sub-partitions the sum
    // contains 5, not 20.
    uint32_t bits = k == 0 ? firstBits : 0;
    uint32_t cost = 0;
    RETURN_IF_FAILED(m_rSearch.estimateBlock(m_rNeighbourhood, reference, starts[k], pred, bits, cost, part.blk,
                                             part.shape, range, &weight, bi));
    chain(list, k, starts[k]);
    // Samples are formed only where a caller may keep them. The single search of list 0 skips
    // this, since bi-prediction begins by searching list 0 anew and needs only list 1's samples.
    // The call names no vector or reference, so it has to follow its own estimateBlock() before
    // the next one runs.
    if (list == kList1 || bi != nullptr) {
      RETURN_IF_FAILED(m_rSearch.compensateSubPel(m_cLocal, part.blk, part.shape, nullptr));
    }
    costSum += cost;
    bitsSum += bits;
  }
  return StatusCode::Ok;
}

StatusCode GroupEstimator::searchSingle(int list) {
  for (int r = 1; r <= m_aiCounts[list]; ++r) {
    const uint32_t firstBits = referenceIndexBits(r, m_aiCounts[list]) + m_rGroup.modeBits[list];
    // Stored per reference even when it loses, since searchBi starts from these vectors.
    GroupVectors& result = m_aLatest[list][r];
    uint32_t cost = 0;
    uint32_t bits = 0;
    RETURN_IF_FAILED(searchFromPredictors(list, r, firstBits, result, cost, bits));
    ListChoice& choice = m_aChoice[list];
    // The strict comparison keeps the lower reference index on a tie, and the ordinary search over
    // the base-layer one of the same reference.
    if (cost < choice.cost) {
      choice = {cost, r, result, bits, false};
      if (list == kList1) {
        // m_cLocal is overwritten by the next search, so the winner's samples are saved at once.
        copyArea(m_acPrediction[kList1], m_cLocal, m_rGroup.firstBlock, m_rGroup.shape);
      }
    }
    if (r == m_aiBaseRef[list]) {
      GroupVectors& baseResult = m_aBaseLatest[list];
      baseResult = m_aBaseMv[list];
      // The base layer implies the reference, so only the mode bits are charged up front, without
      // reference-index bits.
      RETURN_IF_FAILED(
          searchGroup(list, r, true, m_rGroup.modeBits[list], 0, nullptr, baseResult, nullptr, cost, bits));
      if (cost < choice.cost) {
        choice = {cost, r, baseResult, bits, true};
        if (list == kList1) {
          copyArea(m_acPrediction[kList1], m_cLocal, m_rGroup.firstBlock, m_rGroup.shape);
        }
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode GroupEstimator::searchFromPredictors(int list, int refIdx, uint32_t firstBits, GroupVectors& result,
                                                uint32_t& costSum, uint32_t& bitsSum) {
  prepareChain(list, refIdx);
  costSum = 0;
  bitsSum = 0;
  Frame& reference = pictureOf(list, refIdx);
  const PredictionWeightEntry& weight = weightOf(list, refIdx);
  for (int k = 0; k < m_rGroup.count; ++k) {
    const SubPartition& part = m_rGroup.parts[k];
    const MotionVector pred = predictorOf(list, refIdx, k);
    // Kept for unchained groups: searchBi and decide() reuse it in place of a new derivation.
    m_aPredictor[list][refIdx][k] = pred;
    result[k] = pred;
    uint32_t bits = k == 0 ? firstBits : 0;
    uint32_t cost = 0;
    RETURN_IF_FAILED(m_rSearch.estimateBlock(m_rNeighbourhood, reference, result[k], pred, bits, cost, part.blk,
                                             part.shape, 0, &weight, nullptr));
    chain(list, k, result[k]);
    if (list == kList1) {
      RETURN_IF_FAILED(m_rSearch.compensateSubPel(m_cLocal, part.blk, part.shape, nullptr));
    }
    costSum += cost;
    bitsSum += bits;
  }
  return StatusCode::Ok;
}

StatusCode GroupEstimator::searchBi(int biPredIter, int iterSearchRange) {
  for (int list = 0; list < 2; ++list) {
    const ListChoice& choice = m_aChoice[list];
    m_aiBiRef[list] = choice.refIdx;
    m_aBiMv[list] = choice.mv;
    m_abBiMotionPred[list] = choice.motionPred;
    // As the decision has always done: the reference-index share keeps the vector bits of the single search.
    m_auiBiRefBits[list] = choice.bits - m_rGroup.modeBits[list];
  }
  m_uiBiCost = kNoMotionCost;
  // With biPredIter 0 there is still one round, searching list 0 against list 1's best prediction
  // with range 0.
  const int iterations = std::max(biPredIter, 1);
  const int range = biPredIter > 0 ? iterSearchRange : 0;
  const uint32_t biModeBits = m_rGroup.modeBits[kBi];
  for (int i = 0; i < iterations; ++i) {
    // Even rounds search list 0 and odd rounds list 1, each against the other list's current
    // prediction. Round 0 reads the samples searchSingle kept for list 1; round 1 reads those that
    // round 0 stored for list 0.
    const int x = i % 2;
    const int y = 1 - x;
    const BiPredSearchRecord record{.otherPrediction = &m_acPrediction[y],
                                    .searchedList = x,
                                    .otherReference = &pictureOf(y, m_aiBiRef[y]),
                                    .weight0 = &weightOf(kList0, m_aiBiRef[kList0]),
                                    .weight1 = &weightOf(kList1, m_aiBiRef[kList1])};
    bool improved = false;
    for (int r = 1; r <= m_aiCounts[x]; ++r) {
      // The cost covers the whole bi-predicted group, so the fixed list's share is charged along
      // with the mode bits.
      const uint32_t firstBits = referenceIndexBits(r, m_aiCounts[x]) + m_auiBiRefBits[y] + biModeBits;
      uint32_t cost = 0;
      uint32_t bits = 0;
      RETURN_IF_FAILED(
          searchGroup(x, r, false, firstBits, range, &record, m_aLatest[x][r], &m_aPredictor[x][r], cost, bits));
      // The best cost carries over from round to round, so a later round must beat the earlier
      // ones, not just its own candidates.
      if (cost < m_uiBiCost) {
        m_uiBiCost = cost;
        m_aiBiRef[x] = r;
        m_aBiMv[x] = m_aLatest[x][r];
        m_abBiMotionPred[x] = false;
        // Leaves only this list's share, to be charged when the other list is searched: a total of
        // 15 with 4 for the other list and 5 mode bits stores 6.
        m_auiBiRefBits[x] = bits - m_auiBiRefBits[y] - biModeBits;
        copyArea(m_acPrediction[x], m_cLocal, m_rGroup.firstBlock, m_rGroup.shape);
        improved = true;
      }
      if (r == m_aiBaseRef[x]) {
        RETURN_IF_FAILED(searchGroup(x, r, true, m_auiBiRefBits[y] + biModeBits, range, &record, m_aBaseLatest[x],
                                     nullptr, cost, bits));
        if (cost < m_uiBiCost) {
          m_uiBiCost = cost;
          m_aiBiRef[x] = r;
          m_aBiMv[x] = m_aBaseLatest[x];
          m_abBiMotionPred[x] = true;
          // A base-layer result contributes no bits to later rounds or to the total in decide().
          m_auiBiRefBits[x] = 0;
          copyArea(m_acPrediction[x], m_cLocal, m_rGroup.firstBlock, m_rGroup.shape);
          improved = true;
        }
      }
    }
    // Without a gain this list's prediction is unchanged, so the other list would meet the same
    // opponent again. Stopping here also means round 1 never reads a list 0 prediction that round
    // 0 did not fill.
    if (!improved) {
      break;
    }
  }
  m_bBiSearched = true;
  return StatusCode::Ok;
}

void GroupEstimator::decide() {
  const uint32_t cost0 = m_aChoice[kList0].cost;
  const uint32_t cost1 = m_aChoice[kList1].cost;
  // Bi-prediction wins ties with either list, and list 0 wins ties with list 1: costs 120, 110 and
  // 110 for list 0, list 1 and bi choose bi.
  if (m_bBiSearched && m_uiBiCost <= cost0 && m_uiBiCost <= cost1) {
    m_eDirection = kBi;
    m_uiCost = m_uiBiCost;
  } else if (cost1 < cost0) {
    m_eDirection = kList1;
    m_uiCost = cost1;
    m_uiBits = m_aChoice[kList1].bits;
  } else {
    m_eDirection = kList0;
    m_uiCost = cost0;
    m_uiBits = m_aChoice[kList0].bits;
  }
  if (m_eDirection == kBi) {
    m_uiBits = m_auiBiRefBits[kList0] + m_auiBiRefBits[kList1] + m_rGroup.modeBits[kBi];
  }

  // The candidate's motion, list by list; the differences from the final vectors, in order, so that each
  // sub-partition's predictor sees the final vectors of the ones before it.
  for (int list = 0; list < 2; ++list) {
    MbMotionRecord& motion = m_rCandidate.mb().motion(list);
    MbMvArray& mvd = m_rCandidate.mb().mvd(list);
    const bool used = m_eDirection == kBi || m_eDirection == list;
    if (!used) {
      // The unused list is reset explicitly, because the searches of a chained group leave their
      // last trial's index and vectors in the candidate.
      setReferenceIndex(motion, -1, m_rGroup.firstBlock, m_rGroup.shape);
      setMotionPredFlag(motion, false, m_rGroup.firstBlock, m_rGroup.shape);
      for (int k = 0; k < m_rGroup.count; ++k) {
        setVectors(motion, MotionVector(), m_rGroup.parts[k].blk, m_rGroup.parts[k].shape);
        setVectors(mvd, MotionVector(), m_rGroup.parts[k].blk, m_rGroup.parts[k].shape);
      }
      continue;
    }
    const bool bi = m_eDirection == kBi;
    const int refIdx = bi ? m_aiBiRef[list] : m_aChoice[list].refIdx;
    const GroupVectors& mv = bi ? m_aBiMv[list] : m_aChoice[list].mv;
    const bool motionPred = bi ? m_abBiMotionPred[list] : m_aChoice[list].motionPred;
    // Has to precede the loop below, where predictorOf() reads the candidate's reference indices.
    setReferenceIndex(motion, refIdx, m_rGroup.firstBlock, m_rGroup.shape);
    setMotionPredFlag(motion, motionPred, m_rGroup.firstBlock, m_rGroup.shape);
    for (int k = 0; k < m_rGroup.count; ++k) {
      MotionVector pred;
      if (motionPred) {
        // The difference must be taken from the same predictor the winning search used, here the
        // base layer's vector.
        pred = m_aBaseMv[list][k];
      } else if (m_rGroup.chained) {
        pred = predictorOf(list, refIdx, k);
      } else {
        pred = m_aPredictor[list][refIdx][k];
      }
      setVectors(motion, mv[k], m_rGroup.parts[k].blk, m_rGroup.parts[k].shape);
      // With vector (10, -3) and predictor (8, 1) the stored difference is (2, -4).
      setVectors(mvd, mv[k] - pred, m_rGroup.parts[k].blk, m_rGroup.parts[k].shape);
    }
  }
}

}  // namespace h264
