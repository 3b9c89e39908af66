#include "common/macroblock/deblocking/layer_boundary_strength.h"

#include <cstdlib>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/picture/reference_frame_array.h"

namespace h264 {
namespace {

bool vectorsDiffer(const MotionVector& a, const MotionVector& b, int verticalLimit) {
  return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= verticalLimit;
}

struct BlockMotion {
  const Frame* picture[2];
  MotionVector mv[2];
};

BlockMotion motionOf(const MacroblockData& mb, int blk, const std::array<const ReferenceFrameArray*, 2>& lists) {
  BlockMotion motion{};
  const int blk8x8 = kBlock8x8Of[blk];
  for (int list = 0; list < 2; ++list) {
    const MbMotionRecord& record = *mb.m_apMotion[list];
    const int refIdx = record.m_acRefIdx[blk8x8];
    if (refIdx > 0 && lists[list] != nullptr) {
      motion.picture[list] = lists[list]->getFrame(refIdx);
    }
    if (motion.picture[list] != nullptr) {
      motion.mv[list] = record.m_aMv[blk];
    }
  }
  return motion;
}

bool isAbsent(const MacroblockData& mb) {
  return mb.m_iSliceId < 0;
}
bool isIntraBase(const MacroblockData& mb) {
  return mb.m_iMbMode == kMbIntraBase;
}
bool listZeroOnly(const MacroblockData& mb) {
  return mb.m_usBlockDirections == 0x1111;
}
bool bit(uint32_t map, int n) {
  return (map >> n) & 1;
}

/// One macroblock with the block maps that the rules read.
struct View {
  const MacroblockData& mb;
  uint32_t coded;
  uint32_t residual;

  explicit View(const MacroblockData& record)
      : mb(record), coded(codedBlockMap(record)), residual(record.m_uiResidualBlockMap) {}
  bool codedOrResidual(int n) const { return bit(coded, n) || bit(residual, n); }
};

class LayerStrengths {
public:
  LayerStrengths(const MacroblockNeighbourhood& data, const MacroblockNeighbourhood& motion,
                 const LayerStrengthRules& rules, MbBoundaryStrengths& out)
      : m_data(data), m_motion(motion), m_rules(rules), m_out(out), m_p(data.current()), m_m(motion.current()) {
    m_mbaff = motion.isMbaff();
    m_fieldM = m_mbaff && m_m.mb.m_bFieldMb;
    m_top = motion.isTop();
    m_verticalLimit = motion.getPictureStructure() == PictureStructure::Frame ? 4 : 2;
  }

  void run() {
    m_out.m_bMixedLeft = 0;
    m_out.m_bMixedTop = 0;
    internalEdges();
    leftEdge();
    topEdge();
    if (m_p.mb.m_bTransform8x8) {
      for (int group = 0; group < 4; ++group) {
        m_out.m_aucBS[4 * 1 + group] = m_out.m_aucBS[4 * 3 + group] = 0;
        m_out.m_aucBS[16 + 4 * group + 1] = m_out.m_aucBS[16 + 4 * group + 3] = 0;
      }
    }
  }

private:
  bool controlWordBars(const MacroblockData& m, const MacroblockData& q) const {
    return m_rules.intraOnly && m.isIntra() != q.isIntra();
  }
  bool motionDiffers(const MacroblockData& p, int blockP, const MacroblockData& q, int blockQ) const {
    return layerMotionDiffers(p, blockP, q, blockQ, m_verticalLimit, m_rules.lists, listZeroOnly(p) && listZeroOnly(q));
  }

  /// Strength of an internal edge between block n and block `pBlock` of the current macroblock.
  uint8_t internalStrength(int n, int pBlock) const {
    if (isIntraBase(m_p.mb)) {
      if (m_rules.intraBase) {
        return bit(m_p.coded, n) || bit(m_p.coded, pBlock) ? 1 : 0;
      }
      return 1;
    }
    if (m_m.mb.isIntra()) {
      return 3;
    }
    if (m_p.codedOrResidual(n) || m_p.codedOrResidual(pBlock)) {
      return 2;
    }
    return motionDiffers(m_m.mb, pBlock, m_m.mb, n);
  }

  void internalEdges() {
    for (int edge = 1; edge < 4; ++edge) {
      for (int group = 0; group < 4; ++group) {
        const int n = 4 * group + edge;  // vertical edge: block n against n - 1
        const int m = 4 * edge + group;  // horizontal edge: block m against m - 4
        m_out.m_aucBS[4 * edge + group] = internalStrength(n, n - 1);
        m_out.m_aucBS[16 + 4 * group + edge] = internalStrength(m, m - 4);
      }
    }
  }

  /// The intra-base rules of a macroblock edge towards a usable neighbour: true when they decide `strength`.
  bool intraBaseEdge(const View& q, int n, int m, const MacroblockData& motionQ, uint8_t& strength) const {
    const bool pBase = isIntraBase(m_p.mb);
    const bool qBase = isIntraBase(q.mb);
    if (!pBase && !qBase) {
      return false;
    }
    if (!m_rules.intraBase) {
      if (pBase && qBase) {
        strength = 1;
        return true;
      }
      return false;
    }
    if (controlWordBars(m_m.mb, motionQ)) {
      strength = 0;
    } else if (pBase && qBase) {
      strength = bit(m_p.coded, n) || bit(q.coded, m) ? 1 : 0;
    } else if (pBase) {
      strength = q.mb.isIntra() ? 4 : bit(m_p.coded, n) || q.codedOrResidual(m) ? 2 : 1;
    } else {
      strength = m_p.mb.isIntra() ? 4 : bit(q.coded, m) || m_p.codedOrResidual(n) ? 2 : 1;
    }
    return true;
  }

  bool edgeIsOff(const MacroblockData& motionQ) const {
    return isAbsent(motionQ) || (m_rules.disableDeblockingFilterIdc == 2 && motionQ.m_iSliceId != m_m.mb.m_iSliceId);
  }

  /// A macroblock edge between macroblocks of the same field/frame status.
  uint8_t sameKindEdge(int n, const View& q, int m, const MacroblockData& motionQ, uint8_t intraStrength) const {
    uint8_t strength = 0;
    if (intraBaseEdge(q, n, m, motionQ, strength)) {
      return strength;
    }
    if (controlWordBars(m_m.mb, motionQ)) {
      return 0;
    }
    if (m_m.mb.isIntra() || motionQ.isIntra()) {
      return intraStrength;
    }
    if (m_p.codedOrResidual(n) || q.codedOrResidual(m)) {
      return 2;
    }
    return motionDiffers(m_m.mb, n, motionQ, m);
  }

  /// A mixed MBAFF left edge: no motion comparison, at least 1.
  uint8_t mixedLeftEdge(int n, const View& q, int m, const MacroblockData& motionQ) const {
    uint8_t strength = 0;
    if (intraBaseEdge(q, n, m, motionQ, strength)) {
      return strength;
    }
    if (controlWordBars(m_m.mb, motionQ)) {
      return 0;
    }
    if (m_m.mb.isIntra() || motionQ.isIntra()) {
      return 4;
    }
    return bit(m_p.residual, n) || bit(q.residual, m) || bit(m_p.coded, n) || bit(q.coded, m) ? 2 : 1;
  }

  uint8_t mixedTopEdge(int n, const View& q, int m, const MacroblockData& motionQ) const {
    uint8_t strength = 0;
    if (intraBaseEdge(q, n, m, motionQ, strength)) {
      return strength;
    }
    if (controlWordBars(m_m.mb, motionQ)) {
      return 0;
    }
    if (m_m.mb.isIntra() || motionQ.isIntra()) {
      return 3;
    }
    return m_p.codedOrResidual(n) || q.codedOrResidual(m) ? 2 : 1;
  }

  void leftEdge() {
    for (int group = 0; group < 4; ++group) {
      m_out.m_aucBS[group] = 0;
      m_out.m_aucBSSecondLeft[group] = 0;
    }
    if (m_motion.mbX() == 0) {
      return;
    }
    const MacroblockData& motionLeft = m_motion.left();
    if (!m_mbaff || motionLeft.m_bFieldMb == m_m.mb.m_bFieldMb) {
      if (edgeIsOff(motionLeft)) {
        return;
      }
      const View q(m_data.left());
      for (int group = 0; group < 4; ++group) {
        m_out.m_aucBS[group] = sameKindEdge(4 * group, q, 4 * group + 3, motionLeft, 4);
      }
      return;
    }
    m_out.m_bMixedLeft = 1;
    const MacroblockData& motionTop = m_top ? m_motion.left() : m_motion.aboveLeft();
    const MacroblockData& motionBottom = m_top ? m_motion.belowLeft() : m_motion.left();
    const View qTop(m_top ? m_data.left() : m_data.aboveLeft());
    const View qBottom(m_top ? m_data.belowLeft() : m_data.left());
    for (int group = 0; group < 4; ++group) {
      const int n = 4 * group;
      if (!m_fieldM) {
        const int m = (m_top ? 0 : 8) + (n < 8 ? 3 : 7);
        if (!edgeIsOff(motionTop)) {
          m_out.m_aucBS[group] = mixedLeftEdge(n, qTop, m, motionTop);
        }
        if (!edgeIsOff(motionBottom)) {
          m_out.m_aucBSSecondLeft[group] = mixedLeftEdge(n, qBottom, m, motionBottom);
        }
      } else {
        const View& q = n < 8 ? qTop : qBottom;
        const MacroblockData& motionQ = n < 8 ? motionTop : motionBottom;
        if (!edgeIsOff(motionQ)) {
          m_out.m_aucBS[group] = mixedLeftEdge(n, q, 2 * (n & 7) + 3, motionQ);
          m_out.m_aucBSSecondLeft[group] = mixedLeftEdge(n, q, 2 * (n & 7) + 7, motionQ);
        }
      }
    }
  }

  void topEdge() {
    for (int group = 0; group < 4; ++group) {
      m_out.m_aucBS[16 + 4 * group] = 0;
      m_out.m_aucBSSecondTop[group] = 0;
    }
    if (m_motion.mbY() == 0 || (m_fieldM && m_motion.mbY() == 1)) {
      return;
    }
    if (!m_mbaff) {
      const MacroblockData& motionAbove = m_motion.above();
      if (edgeIsOff(motionAbove)) {
        return;
      }
      const View q(m_data.above());
      const uint8_t intraStrength = m_motion.getPictureStructure() == PictureStructure::Frame ? 4 : 3;
      for (int group = 0; group < 4; ++group) {
        m_out.m_aucBS[16 + 4 * group] = sameKindEdge(group, q, group + 12, motionAbove, intraStrength);
      }
      return;
    }
    if (!m_fieldM) {
      const MacroblockData& motionAbove = m_motion.above();
      if (edgeIsOff(motionAbove)) {
        return;
      }
      if (m_top && motionAbove.m_bFieldMb) {
        m_out.m_bMixedTop = 1;
        const View qBottom(m_data.above());
        const View qTop(m_data.above2());
        const MacroblockData& motionTop = m_motion.above2();
        for (int group = 0; group < 4; ++group) {
          m_out.m_aucBS[16 + 4 * group] = mixedTopEdge(group, qBottom, group + 12, motionAbove);
          if (!edgeIsOff(motionTop)) {
            m_out.m_aucBSSecondTop[group] = mixedTopEdge(group, qTop, group + 12, motionTop);
          }
        }
        return;
      }
      const View q(m_data.above());
      for (int group = 0; group < 4; ++group) {
        m_out.m_aucBS[16 + 4 * group] = sameKindEdge(group, q, group + 12, motionAbove, 4);
      }
      return;
    }
    const bool aboveIsFrame = !m_motion.above2().m_bFieldMb;
    const MacroblockData& motionAbove = m_top && aboveIsFrame ? m_motion.above() : m_motion.above2();
    if (edgeIsOff(motionAbove)) {
      return;
    }
    const View q(m_top && aboveIsFrame ? m_data.above() : m_data.above2());
    for (int group = 0; group < 4; ++group) {
      m_out.m_aucBS[16 + 4 * group] = aboveIsFrame ? mixedTopEdge(group, q, group + 12, motionAbove)
                                                   : sameKindEdge(group, q, group + 12, motionAbove, 3);
    }
  }

  const MacroblockNeighbourhood& m_data;
  const MacroblockNeighbourhood& m_motion;
  const LayerStrengthRules& m_rules;
  MbBoundaryStrengths& m_out;
  const View m_p;
  const View m_m;
  bool m_mbaff = false;
  bool m_fieldM = false;
  bool m_top = true;
  int m_verticalLimit = 4;
};

}  // namespace

bool layerMotionDiffers(const MacroblockData& p, int blockP, const MacroblockData& q, int blockQ, int verticalLimit,
                        const std::array<const ReferenceFrameArray*, 2>& lists, bool singleList) {
  const BlockMotion a = motionOf(p, blockP, lists);
  const BlockMotion b = motionOf(q, blockQ, lists);
  if (singleList) {
    return a.picture[0] != b.picture[0] || vectorsDiffer(a.mv[0], b.mv[0], verticalLimit);
  }
  const int countA = (a.picture[0] != nullptr) + (a.picture[1] != nullptr);
  const int countB = (b.picture[0] != nullptr) + (b.picture[1] != nullptr);
  if (countA != countB) {
    return true;
  }
  if (countA == 0) {
    return false;
  }
  if (countA == 1) {
    const int listA = a.picture[0] ? 0 : 1;
    const int listB = b.picture[0] ? 0 : 1;
    return a.picture[listA] != b.picture[listB] || vectorsDiffer(a.mv[listA], b.mv[listB], verticalLimit);
  }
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
    return straightDiffers && crossedDiffers;
  }
  return straight ? straightDiffers : crossedDiffers;
}

void deriveLayerStrengths(const MacroblockNeighbourhood& data, const MacroblockNeighbourhood& motion,
                          const LayerStrengthRules& rules, MbBoundaryStrengths& out) {
  LayerStrengths(data, motion, rules, out).run();
}

}  // namespace h264
