#pragma once

#include <array>
#include <cstdint>

#include "common/base/status.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/motion_vector.h"
#include "encoder/search/motion_search.h"

namespace h264 {

class Frame;
class MbTrialData;
class ReferenceFrameArray;
struct PredictionWeightEntry;

/// The most active references of a list that the estimation holds.
constexpr int kMaxReferences = 32;
constexpr uint32_t kNoMotionCost = UINT32_MAX;

/// The prediction direction of a partition.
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

/// The estimation of one group: the searches and the decision. Its state lives on the stack of one estimator call.
///
/// For each list it searches every reference index from the predictors (and, where the base layer's reference is
/// among them, around the base layer's vectors), then, with both lists present, bi-prediction by searching one list
/// against the other list's prediction, alternately. The cheapest by motion cost is written into the candidate: its
/// reference indices, motion prediction flags, vectors and vector differences. Each list holds at most
/// kMaxReferences pictures (the callers check).
class GroupEstimator {
public:
  /// `base` holds the base layer's motion of the macroblock as its current record, or is null without a base layer.
  GroupEstimator(MotionSearch& search, MbTrialData& candidate, const ReferenceFrameArray& list0,
                 const ReferenceFrameArray& list1, MacroblockNeighbourhood* base, const Group& group);

  /// The searches and the decision; `biPredIter` and `iterSearchRange` are BiPredIter and IterSearchRange.
  StatusCode run(int biPredIter, int iterSearchRange);

  Direction direction() const { return m_eDirection; }
  uint32_t cost() const { return m_uiCost; }
  uint32_t bits() const { return m_uiBits; }  ///< the motion bits of the chosen direction

private:
  /// The best single-list choice of a list.
  struct ListChoice {
    uint32_t cost = kNoMotionCost;
    int refIdx = 0;
    GroupVectors mv{};
    uint32_t bits = 0;
    bool motionPred = false;
  };

  const PredictionWeightEntry& weightOf(int list, int refIdx) const;

  Frame& pictureOf(int list, int refIdx) const;

  /// Before a sub-partition's predictor is formed in a chained group, the list's vectors found so far are in the
  /// candidate, with the reference index being searched.
  void prepareChain(int list, int refIdx);
  void chain(int list, int k, const MotionVector& mv);
  MotionVector predictorOf(int list, int refIdx, int k);

  /// The searches of one reference index over all sub-partitions, from `starts` (the latest results, written back).
  /// `base` searches around the base layer's vectors, else the predictors are the single-list ones (recomputed in
  /// a chained group). `firstBits` are the bits charged to the first sub-partition; the sums come out.
  StatusCode searchGroup(int list, int refIdx, bool base, uint32_t firstBits, int range, const BiPredSearchRecord* bi,
                         GroupVectors& starts, GroupVectors* predictors, uint32_t& costSum, uint32_t& bitsSum);

  StatusCode searchSingle(int list);

  /// A single-list search of one reference index starting at the predictors.
  StatusCode searchFromPredictors(int list, int refIdx, uint32_t firstBits, GroupVectors& result, uint32_t& costSum,
                                  uint32_t& bitsSum);

  StatusCode searchBi(int biPredIter, int iterSearchRange);

  void decide();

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

}  // namespace h264
