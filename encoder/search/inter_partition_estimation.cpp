// The inter candidates whose partitions carry their own motion: 16x16, 16x8 and 8x16, and the sub-macroblock
// partitions of one 8x8 block. For every partition the cheapest of list-0, list-1 and bi-prediction over every
// reference index is chosen by motion cost; bi-prediction is found by searching one list against the other list's
// prediction, alternately.

#include <algorithm>
#include <array>

#include "common/base/arithmetic.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/macroblock/sub_block_motion_memo.h"
#include "encoder/search/motion_search.h"

namespace h264 {
namespace {

constexpr int kMaxReferences = 32;
constexpr uint32_t kNoMotionCost = UINT32_MAX;

enum Direction : int { kList0 = 0, kList1 = 1, kBi = 2 };

/// One searched block of a group: its first 4x4 block, its shape, the predictor's direction rule and the block whose
/// above-right neighbour is C.
struct SubPartition {
  int blk = 0;
  int shape = kShape16x16;
  int rule = kPredictFromMedian;
  int blockC = 3;
};

/// What shares one reference index per list and one direction: a macroblock partition, or an 8x8 block with its
/// sub-partitions.
struct Group {
  std::array<SubPartition, 4> parts{};
  int count = 1;
  int shape = kShape16x16;  ///< the area the reference index covers
  int firstBlock = 0;
  std::array<uint32_t, 3> modeBits{};  ///< list 0, list 1, bi
  /// Sub-partitions are predicted from the vectors found for the ones before (8x8 blocks).
  bool chained = false;
};

/// Vectors of the sub-partitions of a group.
using GroupVectors = std::array<MotionVector, 4>;

uint32_t referenceIndexBits(int refIdx, int count) {
  if (count == 1) {
    return 0;
  }
  if (count == 2) {
    return 1;
  }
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

int widthOf(int shape) {
  return shape == kShape16x16 || shape == kShape16x8 ? 16 : shape == kShape4x8 || shape == kShape4x4 ? 4 : 8;
}

int heightOf(int shape) {
  return shape == kShape16x16 || shape == kShape8x16 ? 16 : shape == kShape8x4 || shape == kShape4x4 ? 4 : 8;
}

/// Copies the luma of a partition between two macroblock buffers.
void copyArea(MbBuffer16& dst, const MbBuffer16& source, int blk, int shape) {
  const int x = 4 * (blk & 3);
  const int y = 4 * (blk >> 2);
  const Plane<int16_t> out = dst.luma().offset(x, y);
  const Plane<const int16_t> in = source.luma().offset(x, y);
  for (int row = 0; row < heightOf(shape); ++row) {
    std::copy(in.row(row), in.row(row) + widthOf(shape), out.row(row));
  }
}

/// The best single-list choice of a list.
struct ListChoice {
  uint32_t cost = kNoMotionCost;
  int refIdx = 0;
  GroupVectors mv{};
  uint32_t bits = 0;
  bool motionPred = false;
};

/// The estimation of one group: the searches and the decision. Its state lives on the stack of one estimator call.
class GroupEstimator {
public:
  GroupEstimator(MotionSearch& search, MbTrialData& candidate, const ReferenceFrameArray& list0,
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
        if (refIdx >= 1 && refIdx <= m_aiCounts[list]) {
          m_aiBaseRef[list] = refIdx;
          for (int k = 0; k < group.count; ++k) {
            m_aBaseMv[list][k] = baseMotion.getMv(group.parts[k].blk);
          }
        }
      }
    }
  }

  StatusCode run(int biPredIter, int iterSearchRange) {
    RETURN_IF_FAILED(searchSingle(kList0));
    RETURN_IF_FAILED(searchSingle(kList1));
    if (m_aiCounts[0] > 0 && m_aiCounts[1] > 0) {
      RETURN_IF_FAILED(searchBi(biPredIter, iterSearchRange));
    }
    decide();
    return StatusCode::Ok;
  }

  Direction direction() const { return m_eDirection; }
  uint32_t cost() const { return m_uiCost; }
  uint32_t bits() const { return m_uiBits; }

private:
  const PredictionWeightEntry& weightOf(int list, int refIdx) const {
    static const PredictionWeightEntry kPlain;
    const PredictionWeightTable& table = m_rNeighbourhood.sliceHeader().getPredWeightTable(static_cast<unsigned>(list));
    const unsigned index = static_cast<unsigned>(m_bHalveWeightIndex ? (refIdx - 1) / 2 : refIdx - 1);
    return index < table.getCount() ? table[index] : kPlain;
  }

  Frame& pictureOf(int list, int refIdx) const { return *m_apLists[list]->getFrame(refIdx); }

  /// Before a sub-partition's predictor is formed in a chained group, the list's vectors found so far are in the
  /// candidate, with the reference index being searched.
  void prepareChain(int list, int refIdx) {
    if (m_rGroup.chained) {
      setReferenceIndex(m_rCandidate.mb().motion(list), refIdx, m_rGroup.firstBlock, m_rGroup.shape);
    }
  }
  void chain(int list, int k, const MotionVector& mv) {
    if (m_rGroup.chained) {
      setVectors(m_rCandidate.mb().motion(list), mv, m_rGroup.parts[k].blk, m_rGroup.parts[k].shape);
    }
  }
  MotionVector predictorOf(int list, int refIdx, int k) {
    const SubPartition& part = m_rGroup.parts[k];
    MotionVector pred;
    m_rNeighbourhood.predictMv(pred, refIdx, list, part.rule, part.blk, part.blockC);
    return pred;
  }

  /// The searches of one reference index over all sub-partitions, from `starts` (the latest results, written back).
  /// `base` searches around the base layer's vectors, else the predictors are the single-list ones (recomputed in
  /// a chained group). `firstBits` are the bits charged to the first sub-partition; the sums come out.
  StatusCode searchGroup(int list, int refIdx, bool base, uint32_t firstBits, int range, const BiPredSearchRecord* bi,
                         GroupVectors& starts, GroupVectors* predictors, uint32_t& costSum, uint32_t& bitsSum) {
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
      uint32_t bits = k == 0 ? firstBits : 0;
      uint32_t cost = 0;
      RETURN_IF_FAILED(m_rSearch.estimateBlock(m_rNeighbourhood, reference, starts[k], pred, bits, cost, part.blk,
                                               part.shape, range, &weight, bi));
      chain(list, k, starts[k]);
      if (list == kList1 || bi != nullptr) {
        RETURN_IF_FAILED(m_rSearch.compensateSubPel(m_cLocal, part.blk, part.shape, nullptr));
      }
      costSum += cost;
      bitsSum += bits;
    }
    return StatusCode::Ok;
  }

  StatusCode searchSingle(int list) {
    for (int r = 1; r <= m_aiCounts[list]; ++r) {
      const uint32_t firstBits = referenceIndexBits(r, m_aiCounts[list]) + m_rGroup.modeBits[list];
      GroupVectors& result = m_aLatest[list][r];
      uint32_t cost = 0;
      uint32_t bits = 0;
      RETURN_IF_FAILED(searchFromPredictors(list, r, firstBits, result, cost, bits));
      ListChoice& choice = m_aChoice[list];
      if (cost < choice.cost) {
        choice = {cost, r, result, bits, false};
        if (list == kList1) {
          copyArea(m_acPrediction[kList1], m_cLocal, m_rGroup.firstBlock, m_rGroup.shape);
        }
      }
      if (r == m_aiBaseRef[list]) {
        GroupVectors& baseResult = m_aBaseLatest[list];
        baseResult = m_aBaseMv[list];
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

  /// A single-list search of one reference index starting at the predictors.
  StatusCode searchFromPredictors(int list, int refIdx, uint32_t firstBits, GroupVectors& result, uint32_t& costSum,
                                  uint32_t& bitsSum) {
    prepareChain(list, refIdx);
    costSum = 0;
    bitsSum = 0;
    Frame& reference = pictureOf(list, refIdx);
    const PredictionWeightEntry& weight = weightOf(list, refIdx);
    for (int k = 0; k < m_rGroup.count; ++k) {
      const SubPartition& part = m_rGroup.parts[k];
      const MotionVector pred = predictorOf(list, refIdx, k);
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

  StatusCode searchBi(int biPredIter, int iterSearchRange) {
    for (int list = 0; list < 2; ++list) {
      const ListChoice& choice = m_aChoice[list];
      m_aiBiRef[list] = choice.refIdx;
      m_aBiMv[list] = choice.mv;
      m_abBiMotionPred[list] = choice.motionPred;
      // As the decision has always done: the reference-index share keeps the vector bits of the single search.
      m_auiBiRefBits[list] = choice.bits - m_rGroup.modeBits[list];
    }
    m_uiBiCost = kNoMotionCost;
    const int iterations = std::max(biPredIter, 1);
    const int range = biPredIter > 0 ? iterSearchRange : 0;
    const uint32_t biModeBits = m_rGroup.modeBits[kBi];
    for (int i = 0; i < iterations; ++i) {
      const int x = i % 2;
      const int y = 1 - x;
      const BiPredSearchRecord record{.otherPrediction = &m_acPrediction[y],
                                      .searchedList = x,
                                      .otherReference = &pictureOf(y, m_aiBiRef[y]),
                                      .weight0 = &weightOf(kList0, m_aiBiRef[kList0]),
                                      .weight1 = &weightOf(kList1, m_aiBiRef[kList1])};
      bool improved = false;
      for (int r = 1; r <= m_aiCounts[x]; ++r) {
        const uint32_t firstBits = referenceIndexBits(r, m_aiCounts[x]) + m_auiBiRefBits[y] + biModeBits;
        uint32_t cost = 0;
        uint32_t bits = 0;
        RETURN_IF_FAILED(
            searchGroup(x, r, false, firstBits, range, &record, m_aLatest[x][r], &m_aPredictor[x][r], cost, bits));
        if (cost < m_uiBiCost) {
          m_uiBiCost = cost;
          m_aiBiRef[x] = r;
          m_aBiMv[x] = m_aLatest[x][r];
          m_abBiMotionPred[x] = false;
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
            m_auiBiRefBits[x] = 0;
            copyArea(m_acPrediction[x], m_cLocal, m_rGroup.firstBlock, m_rGroup.shape);
            improved = true;
          }
        }
      }
      if (!improved) {
        break;
      }
    }
    m_bBiSearched = true;
    return StatusCode::Ok;
  }

  void decide() {
    const uint32_t cost0 = m_aChoice[kList0].cost;
    const uint32_t cost1 = m_aChoice[kList1].cost;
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
      setReferenceIndex(motion, refIdx, m_rGroup.firstBlock, m_rGroup.shape);
      setMotionPredFlag(motion, motionPred, m_rGroup.firstBlock, m_rGroup.shape);
      for (int k = 0; k < m_rGroup.count; ++k) {
        MotionVector pred;
        if (motionPred) {
          pred = m_aBaseMv[list][k];
        } else if (m_rGroup.chained) {
          pred = predictorOf(list, refIdx, k);
        } else {
          pred = m_aPredictor[list][refIdx][k];
        }
        setVectors(motion, mv[k], m_rGroup.parts[k].blk, m_rGroup.parts[k].shape);
        setVectors(mvd, mv[k] - pred, m_rGroup.parts[k].blk, m_rGroup.parts[k].shape);
      }
    }
  }

  MotionSearch& m_rSearch;
  MbTrialData& m_rCandidate;
  MacroblockNeighbourhood& m_rNeighbourhood;
  std::array<const ReferenceFrameArray*, 2> m_apLists;
  std::array<int, 2> m_aiCounts;
  const Group& m_rGroup;
  bool m_bHalveWeightIndex = false;

  std::array<int, 2> m_aiBaseRef{};
  std::array<GroupVectors, 2> m_aBaseMv{};
  std::array<GroupVectors, 2> m_aBaseLatest{};
  std::array<std::array<GroupVectors, kMaxReferences + 1>, 2> m_aPredictor{};
  std::array<std::array<GroupVectors, kMaxReferences + 1>, 2> m_aLatest{};
  std::array<ListChoice, 2> m_aChoice{};

  bool m_bBiSearched = false;
  uint32_t m_uiBiCost = kNoMotionCost;
  std::array<int, 2> m_aiBiRef{};
  std::array<GroupVectors, 2> m_aBiMv{};
  std::array<bool, 2> m_abBiMotionPred{};
  std::array<uint32_t, 2> m_auiBiRefBits{};

  Direction m_eDirection = kList0;
  uint32_t m_uiCost = 0;
  uint32_t m_uiBits = 0;

  /// Each list's current prediction of the group, and the samples of the latest searches.
  std::array<MbBuffer16, 2> m_acPrediction;
  MbBuffer16 m_cLocal;
};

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
