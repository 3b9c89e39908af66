/*
 * Fills in the motion vectors of a macroblock, partition by partition, in its per-list motion
 * records. The methods for the partition shapes differ only in the block lists, neighbour blocks
 * and prediction direction they pass to one helper, which reads the reference index, forms the
 * predictor and writes the result. Reference indices and coded differences must already be in the
 * macroblock, and prepareSlice must have set the list count. Blocks are numbered 0 to 15 row by
 * row, so b + 4 lies directly below b.
 */
#include "common/macroblock/prediction/partition_motion_deriver.h"

#include <initializer_list>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/syntax/slice_header.h"

namespace h264 {
namespace {

/// One partition's vector: its predictor (spatial, or the base layer's vector when its motion-prediction flag is
/// set) plus its coded difference, written to the listed 4x4 blocks.
void derivePartition(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb, int list, int dir, int blk,
                     int blkC, int flagBlk, std::initializer_list<int> blocks, bool addDifference) {
  MacroblockData& mb = neighbourhood.current();
  MbMotionRecord& motion = mb.motion(list);
  const int refIdx = motion.getRefIdx(blk);
  // Only a positive index gets a vector; for zero or a negative one the list's stored vectors stay
  // as they were.
  if (refIdx <= 0) {
    return;
  }
  MotionVector v;
  if (motion.getMotionPredFlag(flagBlk) && baseMb != nullptr) {
    // The base vector is read at the partition's first block only and then spread over the whole
    // partition.
    v = baseMb->motion(list).m_aMv[blk];
  } else {
    neighbourhood.predictMv(v, refIdx, list, dir, blk, blkC);
  }
  if (addDifference) {
    v = v + mb.mvd(list).m_aMv[blk];
  }
  // Written before the next partition is derived, because H.264 lets a later partition use an
  // earlier one as neighbour.
  for (const int b : blocks) {
    motion.m_aMv[b] = v;
  }
}

}  // namespace

StatusCode PartitionMotionDeriver::prepareSlice(const SliceHeader& sliceHeader) {
  // The count bounds the list loops of the derivations with coded differences; at 1, list 1 is
  // left untouched.
  m_iNumLists = sliceHeader.slice_type == 1 ? 2 : 1;
  return StatusCode::Ok;
}

void PartitionMotionDeriver::deriveMode0Motion(MacroblockNeighbourhood& neighbourhood,
                                               const MacroblockData* baseMb) const {
  // Covers both lists whatever the slice's list count, and adds no coded difference.
  for (int list = 0; list < 2; ++list) {
    derivePartition(neighbourhood, baseMb, list, kPredictFromMedian, 0, 3, 0,
                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, false);
  }
}

void PartitionMotionDeriver::derive16x16Motion(MacroblockNeighbourhood& neighbourhood,
                                               const MacroblockData* baseMb) const {
  for (int list = 0; list < m_iNumLists; ++list) {
    derivePartition(neighbourhood, baseMb, list, kPredictFromMedian, 0, 3, 0,
                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true);
  }
}

void PartitionMotionDeriver::derive16x8Motion(MacroblockNeighbourhood& neighbourhood,
                                              const MacroblockData* baseMb) const {
  for (int list = 0; list < m_iNumLists; ++list) {
    // The upper half goes first, since it is neighbour B of the lower half. Each half has its own
    // base-prediction flag, at block 0 or 8.
    derivePartition(neighbourhood, baseMb, list, kPredictFromB, 0, 3, 0, {0, 1, 2, 3, 4, 5, 6, 7}, true);
    derivePartition(neighbourhood, baseMb, list, kPredictFromA, 8, 11, 8, {8, 9, 10, 11, 12, 13, 14, 15}, true);
  }
}

void PartitionMotionDeriver::derive8x16Motion(MacroblockNeighbourhood& neighbourhood,
                                              const MacroblockData* baseMb) const {
  for (int list = 0; list < m_iNumLists; ++list) {
    derivePartition(neighbourhood, baseMb, list, kPredictFromA, 0, 1, 0, {0, 1, 4, 5, 8, 9, 12, 13}, true);
    derivePartition(neighbourhood, baseMb, list, kPredictFromC, 2, 3, 2, {2, 3, 6, 7, 10, 11, 14, 15}, true);
  }
}

void PartitionMotionDeriver::derive8x8Motion(MacroblockNeighbourhood& neighbourhood, int b,
                                             const MacroblockData* baseMb) const {
  // b is the top-left 4x4 block of an 8x8 block: b = 10 covers 10, 11, 14 and 15.
  const int subMode = neighbourhood.current().m_aiSubMbMode[kBlock8x8Of[b]];
  constexpr int d = kPredictFromMedian;
  for (int list = 0; list < m_iNumLists; ++list) {
    switch (subMode) {
      case kSubMb8x8:
        derivePartition(neighbourhood, baseMb, list, d, b, b + 1, b, {b, b + 1, b + 4, b + 5}, true);
        break;
      case kSubMb8x4:
        derivePartition(neighbourhood, baseMb, list, d, b, b + 1, b, {b, b + 1}, true);
        // The lower part still passes b for the flag, as the sub-partitions of an 8x8 block share
        // one base-prediction flag.
        derivePartition(neighbourhood, baseMb, list, d, b + 4, b + 5, b, {b + 4, b + 5}, true);
        break;
      case kSubMb4x8:
        derivePartition(neighbourhood, baseMb, list, d, b, b, b, {b, b + 4}, true);
        derivePartition(neighbourhood, baseMb, list, d, b + 1, b + 1, b, {b + 1, b + 5}, true);
        break;
      case kSubMb4x4:
        for (const int s : {b, b + 1, b + 4, b + 5}) {
          derivePartition(neighbourhood, baseMb, list, d, s, s, b, {s}, true);
        }
        break;
      default:  // direct: the predictor alone
        derivePartition(neighbourhood, baseMb, list, d, b, b + 1, b, {b, b + 1, b + 4, b + 5}, false);
        break;
    }
  }
}

StatusCode PartitionMotionDeriver::deriveSubMbMotion(MacroblockNeighbourhood& neighbourhood,
                                                     const MacroblockData* baseMb, bool allowRefFallback) const {
  for (const int b : kFirstBlockOf8x8) {
    if (neighbourhood.current().m_aiSubMbMode[kBlock8x8Of[b]] == kSubMbDirect) {
      // A failure returns at once, leaving the 8x8 blocks handled before it with their new
      // vectors.
      RETURN_IF_FAILED(neighbourhood.deriveDirectMotion(b, allowRefFallback));
    } else {
      derive8x8Motion(neighbourhood, b, baseMb);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
