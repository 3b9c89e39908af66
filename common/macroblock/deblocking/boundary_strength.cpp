#include "common/macroblock/deblocking/boundary_strength.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/macroblock/block_index.h"
#include "common/macroblock/deblocking/strength_motion_tests.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"

namespace h264 {
namespace {

// The 4x4 blocks along the macroblock's sides, by row or column group.
constexpr std::array<int, 4> kLeftColumn = {0, 4, 8, 12};
constexpr std::array<int, 4> kRightColumn = {3, 7, 11, 15};
constexpr std::array<int, 4> kTopRow = {0, 1, 2, 3};
constexpr std::array<int, 4> kBottomRow = {12, 13, 14, 15};

using BlockMotion = BlockMotionOf<DpbPicture>;

BlockMotion motionOf(const MacroblockData& mb, int blk) {
  BlockMotion motion{};
  const int blk8x8 = kBlock8x8Of[blk];
  for (int list = 0; list < 2; ++list) {
    const MbMotionRecord& record = *mb.m_apMotion[list];
    if (record.m_acRefIdx[blk8x8] > 0) {
      motion.picture[list] = record.m_aRefPic[blk8x8].m_pFrame;
      motion.mv[list] = record.m_aMv[blk];
    }
  }
  return motion;
}

bool isAbsent(const MacroblockData& mb) {
  return mb.m_iSliceId < 0;
}

/// The neighbour is across an edge that is never filtered.
bool edgeIsOff(const MacroblockData& current, const MacroblockData& neighbour, const StrengthRules& rules) {
  return isAbsent(neighbour) || (rules.disableDeblockingFilterIdc == 2 && neighbour.m_iSliceId != current.m_iSliceId);
}

/// The control-word rule: with it, an edge between an intra and an inter macroblock stays unfiltered.
bool intraInterEdge(const MacroblockData& p, const MacroblockData& q, const StrengthRules& rules) {
  return rules.intraOnly && p.isIntra() != q.isIntra();
}

struct MbView {
  const MacroblockData& mb;
  uint32_t coded;
};

/// A macroblock edge between two macroblocks of the same field/frame status: its four segments, current blocks
/// `blocksQ` against the neighbour's `blocksP`, into out[0], out[step], out[2 step], out[3 step]. Groups 0 and 1, and
/// groups 2 and 3, lie in one 8x8 block on each side.
/// `oneMotionAlong`: the blocks along the edge lie in one partition on each side.
void sameKindEdge(const MbView& q, const std::array<int, 4>& blocksQ, const MbView& p,
                  const std::array<int, 4>& blocksP, uint8_t intraStrength, int verticalLimit,
                  const StrengthRules& rules, bool oneMotionAlong, uint8_t* out, int step) {
  if (intraInterEdge(p.mb, q.mb, rules) || q.mb.isIntra() || p.mb.isIntra()) {
    const uint8_t whole = intraInterEdge(p.mb, q.mb, rules) ? 0 : intraStrength;
    for (int group = 0; group < 4; ++group) {
      out[group * step] = whole;
    }
    return;
  }
  if (oneMotionAlong) {
    // One motion on each side of the whole edge: every segment's motion test has the answer of the first.
    int motion = -1;
    for (int group = 0; group < 4; ++group) {
      uint8_t& strength = out[group * step];
      if (((q.coded >> blocksQ[group]) & 1) || ((p.coded >> blocksP[group]) & 1)) {
        strength = 2;
        continue;
      }
      if (motion < 0) {
        motion = motionDiffers(p.mb, blocksP[group], q.mb, blocksQ[group], verticalLimit);
      }
      strength = static_cast<uint8_t>(motion);
    }
    return;
  }
  bool tested = false;  // the previous group of the pair took the motion test
  for (int group = 0; group < 4; ++group) {
    const int blockQ = blocksQ[group];
    const int blockP = blocksP[group];
    uint8_t& strength = out[group * step];
    if (((q.coded >> blockQ) & 1) || ((p.coded >> blockP) & 1)) {
      strength = 2;
      tested = false;
    } else if ((group & 1) && tested && sameVectors(q.mb, blocksQ[group - 1], blockQ) &&
               sameVectors(p.mb, blocksP[group - 1], blockP)) {
      strength = out[(group - 1) * step];
    } else {
      strength = motionDiffers(p.mb, blockP, q.mb, blockQ, verticalLimit);
      tested = true;
    }
  }
}

/// The blocks of `mb` along a macroblock edge (its left or right column for a vertical edge, its top or bottom row
/// for a horizontal one) share one partition, so one reference and one vector per list. A skipped macroblock counts
/// when it lies in a P slice: `pSkip` says so.
bool onePartitionAlong(const MacroblockData& mb, bool verticalEdge, bool pSkip) {
  const int mode = mb.m_iMbMode;
  return mode == kMb16x16 || (mode == kMbSkip && pSkip) || mode == (verticalEdge ? kMb8x16 : kMb16x8);
}

/// An MBAFF edge between a field and a frame macroblock: never below 1, and no motion test.
uint8_t mixedEdge(const MbView& q, int blockQ, const MbView& p, int blockP, uint8_t intraStrength,
                  const StrengthRules& rules) {
  if (intraInterEdge(p.mb, q.mb, rules)) {
    return 0;
  }
  if (q.mb.isIntra() || p.mb.isIntra()) {
    return intraStrength;
  }
  return ((q.coded >> blockQ) & 1) || ((p.coded >> blockP) & 1) ? 2 : 1;
}

/// The internal edges, which only the current macroblock decides.
void deriveInternalStrengths(const MbView& current, int verticalLimit, SliceType sliceType, MbBoundaryStrengths& out) {
  const MacroblockData& mb = current.mb;
  const bool transform8x8 = mb.m_bTransform8x8;
  if (mb.isIntra()) {
    for (int edge = 1; edge < 4; ++edge) {
      const uint8_t value = transform8x8 && (edge & 1) ? 0 : 3;
      for (int group = 0; group < 4; ++group) {
        out.m_aucBS[4 * edge + group] = value;
        out.m_aucBS[16 + 4 * group + edge] = value;
      }
    }
    return;
  }
  // Bit n of the vertical maps stands for the edge between blocks n - 1 and n, bit m of the horizontal ones for the
  // edge between blocks m - 4 and m. The 8x8 transform leaves the edges inside its blocks unfiltered.
  const uint32_t activeV = transform8x8 ? 0x4444u : 0xEEEEu;
  const uint32_t activeH = transform8x8 ? 0x0F00u : 0xFFF0u;
  const uint32_t coded = current.coded;
  const uint32_t codedV = (coded | (coded << 1)) & activeV;
  const uint32_t codedH = (coded | (coded << 4)) & activeH;
  // Partitions whose vectors and references are one throughout need no motion test inside them.
  const int mode = mb.m_iMbMode;
  uint32_t testV = activeV & ~codedV;
  uint32_t testH = activeH & ~codedH;
  if (mode == kMb16x16 || (mode == kMbSkip && sliceType == SliceType::P)) {
    testV = testH = 0;
  } else if (mode == kMb16x8) {
    testV = 0;
    testH &= 0x0F00u;
  } else if (mode == kMb8x16) {
    testV &= 0x4444u;
    testH = 0;
  }
  uint32_t motionV = 0;
  uint32_t motionH = 0;
  // Edges at columns 1 and 3 (rows 1 and 3) lie inside an 8x8 block: without a vector change there, no difference.
  // Across the middle, the second segment of an 8x8 block pair repeats the first when neither block changes vector.
  for (uint32_t bits = testV; bits != 0; bits &= bits - 1) {
    const int n = std::countr_zero(bits);
    bool differs = false;
    if (n & 1) {
      differs = !sameVectors(mb, n - 1, n) && motionDiffers(mb, n - 1, mb, n, verticalLimit);
    } else if ((n & 4) && (testV & (1u << (n - 4))) && sameVectors(mb, n - 5, n - 1) && sameVectors(mb, n - 4, n)) {
      differs = (motionV >> (n - 4)) & 1;
    } else {
      differs = motionDiffers(mb, n - 1, mb, n, verticalLimit);
    }
    motionV |= static_cast<uint32_t>(differs) << n;
  }
  for (uint32_t bits = testH; bits != 0; bits &= bits - 1) {
    const int m = std::countr_zero(bits);
    bool differs = false;
    if (m & 4) {
      differs = !sameVectors(mb, m - 4, m) && motionDiffers(mb, m - 4, mb, m, verticalLimit);
    } else if ((m & 1) && (testH & (1u << (m - 1))) && sameVectors(mb, m - 5, m - 4) && sameVectors(mb, m - 1, m)) {
      differs = (motionH >> (m - 1)) & 1;
    } else {
      differs = motionDiffers(mb, m - 4, mb, m, verticalLimit);
    }
    motionH |= static_cast<uint32_t>(differs) << m;
  }
  // Vertical edge e, row group g is block 4g + e: column e of the maps. Horizontal edge e, column group g is block
  // 4e + g: column g, whose bit e is edge e (edge 0, the top edge, is written after).
  out.setInternalEdges(codedV, motionV, codedH, motionH);
}

}  // namespace

uint32_t codedBlockMap(const MacroblockData& mb) {
  uint32_t map = mb.m_uiCbp & 0xFFFF;
  if (mb.m_bTransform8x8) {
    // Each bit ORed with its neighbour in the same pair of columns, then in the same pair of rows: every block of an
    // 8x8 quadrant gets the OR of the quadrant.
    map |= ((map >> 1) & 0x5555u) | ((map << 1) & 0xAAAAu);
    map |= ((map >> 4) & 0x0F0Fu) | ((map << 4) & 0xF0F0u);
  }
  return map;
}

bool motionDiffers(const MacroblockData& p, int blockP, const MacroblockData& q, int blockQ, int verticalLimit) {
  // The common case first: both blocks predicted from list 0 alone.
  const int blk8x8P = kBlock8x8Of[blockP];
  const int blk8x8Q = kBlock8x8Of[blockQ];
  const MbMotionRecord& p0 = *p.m_apMotion[0];
  const MbMotionRecord& q0 = *q.m_apMotion[0];
  if (p0.m_acRefIdx[blk8x8P] > 0 && q0.m_acRefIdx[blk8x8Q] > 0 && p.m_apMotion[1]->m_acRefIdx[blk8x8P] <= 0 &&
      q.m_apMotion[1]->m_acRefIdx[blk8x8Q] <= 0) {
    return p0.m_aRefPic[blk8x8P].m_pFrame != q0.m_aRefPic[blk8x8Q].m_pFrame ||
           vectorsDiffer(p0.m_aMv[blockP], q0.m_aMv[blockQ], verticalLimit);
  }
  const BlockMotion a = motionOf(p, blockP);
  const BlockMotion b = motionOf(q, blockQ);
  return blockMotionDiffers(a, b, verticalLimit);
}

void deriveDecoderStrengths(const MacroblockNeighbourhood& neighbourhood, StrengthRules rules,
                            MbBoundaryStrengths& out) {
  const MacroblockData& mb = neighbourhood.current();
  const MbView current{mb, codedBlockMap(mb)};
  const bool mbaff = neighbourhood.isMbaff();
  const bool fieldMb = mbaff && mb.m_bFieldMb;
  const bool framePicture = neighbourhood.slice().pictureStructure == PictureStructure::Frame;
  // Quarter samples of frame rows: a field vector counts half as many.
  const int verticalLimit = framePicture && !fieldMb ? 4 : 2;
  out.m_bMixedLeft = 0;
  out.m_bMixedTop = 0;
  // A skipped neighbour is P_Skip when it lies in the current slice of a P slice; in another slice its type is unknown
  // here, so it is taken as B_Skip, whose direct motion may change along the edge.
  const bool pSlice = neighbourhood.slice().sliceType == SliceType::P;
  const auto oneMotionAlong = [&](const MacroblockData& neighbour, bool verticalEdge) {
    return onePartitionAlong(mb, verticalEdge, pSlice) &&
           onePartitionAlong(neighbour, verticalEdge, pSlice && neighbour.m_iSliceId == mb.m_iSliceId);
  };

  deriveInternalStrengths(current, verticalLimit, neighbourhood.slice().sliceType, out);

  // Left macroblock edge.
  const MacroblockData& left = neighbourhood.left();
  if (edgeIsOff(mb, left, rules)) {
    out.m_aucBS[0] = out.m_aucBS[1] = out.m_aucBS[2] = out.m_aucBS[3] = 0;
  } else if (!mbaff || left.m_bFieldMb == mb.m_bFieldMb) {
    const MbView p{left, codedBlockMap(left)};
    sameKindEdge(current, kLeftColumn, p, kRightColumn, 4, verticalLimit, rules, oneMotionAlong(left, true),
                 &out.m_aucBS[0], 1);
  } else {
    out.m_bMixedLeft = 1;
    const bool top = neighbourhood.isTop();
    const MacroblockData& leftTop = top ? neighbourhood.left() : neighbourhood.aboveLeft();
    const MacroblockData& leftBottom = top ? neighbourhood.belowLeft() : neighbourhood.left();
    const MbView pTop{leftTop, codedBlockMap(leftTop)};
    const MbView pBottom{leftBottom, codedBlockMap(leftBottom)};
    for (int group = 0; group < 4; ++group) {
      const int n = 4 * group;
      if (!fieldMb) {
        // Even lines lie in the top field macroblock of the left pair, odd lines in the bottom one.
        const int m = (top ? 0 : 8) + (n < 8 ? 3 : 7);
        out.m_aucBS[group] = mixedEdge(current, n, pTop, m, 4, rules);
        out.m_aucBSSecondLeft[group] = mixedEdge(current, n, pBottom, m, 4, rules);
      } else {
        // Lines 0..7 lie in the top frame macroblock of the left pair, lines 8..15 in the bottom one; each field line
        // is two frame lines, so a row group spans two block rows there.
        const MbView& p = n < 8 ? pTop : pBottom;
        out.m_aucBS[group] = mixedEdge(current, n, p, 2 * (n & 7) + 3, 4, rules);
        out.m_aucBSSecondLeft[group] = mixedEdge(current, n, p, 2 * (n & 7) + 7, 4, rules);
      }
    }
  }

  // Top macroblock edge.
  const bool topRowOfPicture = neighbourhood.mbY() == 0 || (fieldMb && neighbourhood.mbY() == 1);
  if (!mbaff) {
    const MacroblockData& above = neighbourhood.above();
    if (topRowOfPicture || edgeIsOff(mb, above, rules)) {
      out.m_aucBS[16] = out.m_aucBS[20] = out.m_aucBS[24] = out.m_aucBS[28] = 0;
      return;
    }
    const MbView p{above, codedBlockMap(above)};
    const uint8_t intraStrength = framePicture ? 4 : 3;
    sameKindEdge(current, kTopRow, p, kBottomRow, intraStrength, verticalLimit, rules, oneMotionAlong(above, false),
                 &out.m_aucBS[16], 4);
    return;
  }
  const bool top = neighbourhood.isTop();
  if (!fieldMb) {
    const MacroblockData& above = neighbourhood.above();
    if (topRowOfPicture || edgeIsOff(mb, above, rules)) {
      out.m_aucBS[16] = out.m_aucBS[20] = out.m_aucBS[24] = out.m_aucBS[28] = 0;
      return;
    }
    if (top && above.m_bFieldMb) {
      // The bottom field macroblock above meets the odd lines, the top one the even lines.
      out.m_bMixedTop = 1;
      const MacroblockData& aboveTop = neighbourhood.above2();
      const MbView pBottom{above, codedBlockMap(above)};
      const MbView pTop{aboveTop, codedBlockMap(aboveTop)};
      for (int group = 0; group < 4; ++group) {
        out.m_aucBS[16 + 4 * group] = mixedEdge(current, group, pBottom, group + 12, 3, rules);
        out.m_aucBSSecondTop[group] = mixedEdge(current, group, pTop, group + 12, 3, rules);
      }
      return;
    }
    const MbView p{above, codedBlockMap(above)};
    sameKindEdge(current, kTopRow, p, kBottomRow, 4, verticalLimit, rules, oneMotionAlong(above, false),
                 &out.m_aucBS[16], 4);
    return;
  }
  // A field macroblock meets the lines of its own parity above the pair: in the bottom macroblock of a frame pair
  // above for the top field macroblock, else in the same-parity macroblock of the pair above.
  const bool aboveIsFrame = !neighbourhood.above2().m_bFieldMb;
  const MacroblockData& above = top && aboveIsFrame ? neighbourhood.above() : neighbourhood.above2();
  if (topRowOfPicture || edgeIsOff(mb, above, rules)) {
    out.m_aucBS[16] = out.m_aucBS[20] = out.m_aucBS[24] = out.m_aucBS[28] = 0;
    return;
  }
  const MbView p{above, codedBlockMap(above)};
  if (!aboveIsFrame) {
    sameKindEdge(current, kTopRow, p, kBottomRow, 3, verticalLimit, rules, oneMotionAlong(above, false),
                 &out.m_aucBS[16], 4);
    return;
  }
  for (int group = 0; group < 4; ++group) {
    out.m_aucBS[16 + 4 * group] = mixedEdge(current, group, p, group + 12, 3, rules);
  }
}

}  // namespace h264
