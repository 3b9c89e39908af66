#include "common/macroblock/deblocking/boundary_strength.h"

#include <cstdlib>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"

namespace h264 {
namespace {

struct BlockMotion {
  const DpbPicture* picture[2];
  MotionVector mv[2];
};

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

bool vectorsDiffer(const MotionVector& a, const MotionVector& b, int verticalLimit) {
  return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= verticalLimit;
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

/// A macroblock edge between two macroblocks of the same field/frame status.
uint8_t sameKindEdge(const MbView& q, int blockQ, const MbView& p, int blockP, uint8_t intraStrength, int verticalLimit,
                     const StrengthRules& rules) {
  if (intraInterEdge(p.mb, q.mb, rules)) {
    return 0;
  }
  if (q.mb.isIntra() || p.mb.isIntra()) {
    return intraStrength;
  }
  if (((q.coded >> blockQ) & 1) || ((p.coded >> blockP) & 1)) {
    return 2;
  }
  return motionDiffers(p.mb, blockP, q.mb, blockQ, verticalLimit);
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
  // Partitions whose vectors and references are one throughout need no motion test inside them.
  const int mode = mb.m_iMbMode;
  const bool uniform = mode == kMb16x16 || (mode == kMbSkip && sliceType == SliceType::P);
  for (int edge = 1; edge < 4; ++edge) {
    const bool skipped = transform8x8 && (edge & 1);
    for (int group = 0; group < 4; ++group) {
      // Vertical edge between blocks n - 1 and n, horizontal edge between blocks m - 4 and m.
      const int n = 4 * group + edge;
      const int m = 4 * edge + group;
      uint8_t vertical = 0;
      uint8_t horizontal = 0;
      if (!skipped) {
        if (((current.coded >> n) & 1) || ((current.coded >> (n - 1)) & 1)) {
          vertical = 2;
        } else if (!uniform && !(mode == kMb16x8) && !(mode == kMb8x16 && edge != 2)) {
          vertical = motionDiffers(mb, n - 1, mb, n, verticalLimit);
        }
        if (((current.coded >> m) & 1) || ((current.coded >> (m - 4)) & 1)) {
          horizontal = 2;
        } else if (!uniform && !(mode == kMb8x16) && !(mode == kMb16x8 && edge != 2)) {
          horizontal = motionDiffers(mb, m - 4, mb, m, verticalLimit);
        }
      }
      out.m_aucBS[4 * edge + group] = vertical;
      out.m_aucBS[16 + 4 * group + edge] = horizontal;
    }
  }
}

}  // namespace

uint32_t codedBlockMap(const MacroblockData& mb) {
  uint32_t map = mb.m_uiCbp & 0xFFFF;
  if (mb.m_bTransform8x8 && map != 0) {
    for (uint32_t quadrant : kQuadrantMask) {
      if (map & quadrant) {
        map |= quadrant;
      }
    }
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
  const int countA = (a.picture[0] != nullptr) + (a.picture[1] != nullptr);
  const int countB = (b.picture[0] != nullptr) + (b.picture[1] != nullptr);
  if (countA != countB) {
    return true;
  }
  if (countA == 1) {
    const int listA = a.picture[0] ? 0 : 1;
    const int listB = b.picture[0] ? 0 : 1;
    return a.picture[listA] != b.picture[listB] || vectorsDiffer(a.mv[listA], b.mv[listB], verticalLimit);
  }
  if (countA == 0) {
    return false;
  }
  // Two vectors on each side: the same two pictures, paired by picture.
  const bool straight = a.picture[0] == b.picture[0] && a.picture[1] == b.picture[1];
  const bool crossed = a.picture[0] == b.picture[1] && a.picture[1] == b.picture[0];
  if (!straight && !crossed) {
    return true;
  }
  const bool straightDiffers =
      vectorsDiffer(a.mv[0], b.mv[0], verticalLimit) || vectorsDiffer(a.mv[1], b.mv[1], verticalLimit);
  const bool crossedDiffers =
      vectorsDiffer(a.mv[0], b.mv[1], verticalLimit) || vectorsDiffer(a.mv[1], b.mv[0], verticalLimit);
  if (straight && crossed) {
    // One picture twice on both sides: either pairing may match.
    return straightDiffers && crossedDiffers;
  }
  return straight ? straightDiffers : crossedDiffers;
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

  deriveInternalStrengths(current, verticalLimit, neighbourhood.slice().sliceType, out);

  // Left macroblock edge.
  const MacroblockData& left = neighbourhood.left();
  if (edgeIsOff(mb, left, rules)) {
    out.m_aucBS[0] = out.m_aucBS[1] = out.m_aucBS[2] = out.m_aucBS[3] = 0;
  } else if (!mbaff || left.m_bFieldMb == mb.m_bFieldMb) {
    const MbView p{left, codedBlockMap(left)};
    for (int group = 0; group < 4; ++group) {
      out.m_aucBS[group] = sameKindEdge(current, 4 * group, p, 4 * group + 3, 4, verticalLimit, rules);
    }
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
    for (int group = 0; group < 4; ++group) {
      out.m_aucBS[16 + 4 * group] = sameKindEdge(current, group, p, group + 12, intraStrength, verticalLimit, rules);
    }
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
    for (int group = 0; group < 4; ++group) {
      out.m_aucBS[16 + 4 * group] = sameKindEdge(current, group, p, group + 12, 4, verticalLimit, rules);
    }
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
  for (int group = 0; group < 4; ++group) {
    out.m_aucBS[16 + 4 * group] = aboveIsFrame ? mixedEdge(current, group, p, group + 12, 3, rules)
                                               : sameKindEdge(current, group, p, group + 12, 3, verticalLimit, rules);
  }
}

}  // namespace h264
