#include "common/macroblock/deblocking/layer_boundary_strength.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/macroblock/block_index.h"
#include "common/macroblock/deblocking/strength_motion_tests.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/picture/reference_frame_array.h"

namespace h264 {
namespace {

using BlockMotion = BlockMotionOf<Frame>;

/// The picture and vector of block `blk` in one list: none and a zero vector without a picture in the caller's list.
void listMotionOf(const MacroblockData& mb, int blk, int list, const ReferenceFrameArray* pictures,
                  const Frame*& picture, MotionVector& mv) {
  const MbMotionRecord& record = *mb.m_apMotion[list];
  const int refIdx = record.m_acRefIdx[kBlock8x8Of[blk]];
  picture = refIdx > 0 && pictures != nullptr ? pictures->getFrame(refIdx) : nullptr;
  mv = picture != nullptr ? record.m_aMv[blk] : MotionVector{};
}

BlockMotion motionOf(const MacroblockData& mb, int blk, const std::array<const ReferenceFrameArray*, 2>& lists) {
  BlockMotion motion{};
  for (int list = 0; list < 2; ++list) {
    listMotionOf(mb, blk, list, lists[list], motion.picture[list], motion.mv[list]);
  }
  return motion;
}

/// Each list has one reference index for all four 8x8 blocks and one vector for all sixteen 4x4 blocks.
bool uniformMotion(const MacroblockData& mb) {
  static_assert(sizeof(MotionVector) == sizeof(uint32_t));
  for (int list = 0; list < 2; ++list) {
    const MbMotionRecord& record = *mb.m_apMotion[list];
    const int8_t refIdx = record.m_acRefIdx[0];
    if (record.m_acRefIdx[1] != refIdx || record.m_acRefIdx[2] != refIdx || record.m_acRefIdx[3] != refIdx) {
      return false;
    }
    // Two vectors a word, all sixteen against block 0's vector twice over (block 0 itself adds nothing).
    std::array<uint64_t, 8> words;
    std::memcpy(words.data(), record.m_aMv.data(), sizeof(words));
    const uint64_t first = (words[0] & 0xFFFFFFFFu) * 0x100000001u;
    uint64_t changes = 0;
    for (int pair = 0; pair < 8; ++pair) {
      changes |= words[pair] ^ first;
    }
    if (changes != 0) {
      return false;
    }
  }
  return true;
}

// The 4x4 blocks along the macroblock's sides, by row or column group.
constexpr std::array<int, 4> kLeftColumn = {0, 4, 8, 12};
constexpr std::array<int, 4> kRightColumn = {3, 7, 11, 15};
constexpr std::array<int, 4> kTopRow = {0, 1, 2, 3};
constexpr std::array<int, 4> kBottomRow = {12, 13, 14, 15};

/// The four blocks `blocks` along one side of `mb` have one reference index and one vector per list, so one motion:
/// the layer motion test reads nothing else of a block.
bool oneMotionAlong(const MacroblockData& mb, const std::array<int, 4>& blocks) {
  for (int list = 0; list < 2; ++list) {
    const MbMotionRecord& record = *mb.m_apMotion[list];
    if (record.m_acRefIdx[kBlock8x8Of[blocks[0]]] != record.m_acRefIdx[kBlock8x8Of[blocks[3]]]) {
      return false;
    }
  }
  return sameVectors(mb, blocks[0], blocks[1]) && sameVectors(mb, blocks[0], blocks[2]) &&
         sameVectors(mb, blocks[0], blocks[3]);
}

/// Bits 0..3: blocks `blocks` of a map of 16 block bits.
uint32_t bitsAlong(uint32_t map, const std::array<int, 4>& blocks) {
  return ((map >> blocks[0]) & 1) | ((map >> blocks[1]) & 1) << 1 | ((map >> blocks[2]) & 1) << 2 |
         ((map >> blocks[3]) & 1) << 3;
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

/// The layer rules' motion test between two records; list 0 alone when both predict from list 0 alone.
struct LayerDiffers {
  const MacroblockData* p;
  const MacroblockData* q;
  int verticalLimit;
  const std::array<const ReferenceFrameArray*, 2>* lists;
  bool singleList;

  bool operator()(int blockP, int blockQ) const {
    return layerMotionDiffers(*p, blockP, *q, blockQ, verticalLimit, *lists, singleList);
  }
};
using Tests = MotionTests<LayerDiffers>;

class LayerStrengths {
public:
  LayerStrengths(const MacroblockNeighbourhood& data, const MacroblockNeighbourhood& motion,
                 const LayerStrengthRules& rules, MbBoundaryStrengths& out)
      : m_rData(data), m_rMotion(motion), m_rRules(rules), m_rOut(out), m_cP(data.current()), m_rM(motion.current()) {
    m_bMbaff = motion.isMbaff();
    m_bFieldM = m_bMbaff && m_rM.m_bFieldMb;
    m_bTop = motion.isTop();
    m_iVerticalLimit = motion.getPictureStructure() == PictureStructure::Frame ? 4 : 2;
    m_bUniformM = uniformMotion(m_rM);
  }

  void run() {
    m_rOut.m_bMixedLeft = 0;
    m_rOut.m_bMixedTop = 0;
    internalEdges();
    leftEdge();
    topEdge();
    if (m_cP.mb.m_bTransform8x8) {
      for (int group = 0; group < 4; ++group) {
        m_rOut.m_aucBS[4 * 1 + group] = m_rOut.m_aucBS[4 * 3 + group] = 0;
        m_rOut.m_aucBS[16 + 4 * group + 1] = m_rOut.m_aucBS[16 + 4 * group + 3] = 0;
      }
    }
  }

private:
  bool controlWordBars(const MacroblockData& m, const MacroblockData& q) const {
    return m_rRules.intraOnly && m.isIntra() != q.isIntra();
  }
  /// The motion tests between the current motion record and `q` (itself for the internal edges).
  Tests motionTests(const MacroblockData& q) const {
    const MacroblockData& p = m_rM;
    return Tests(p, q, {&p, &q, m_iVerticalLimit, &m_rRules.lists, listZeroOnly(p) && listZeroOnly(q)});
  }

  void internalEdges() {
    if (isIntraBase(m_cP.mb)) {
      // Intra-base: 1 where a block on either side is coded under the call's intra-base rules, else 1 throughout.
      const uint32_t coded = m_rRules.intraBase ? m_cP.coded : 0xFFFFu;
      m_rOut.setInternalEdges(0, (coded | (coded << 1)) & 0xEEEEu, 0, (coded | (coded << 4)) & 0xFFF0u);
      return;
    }
    if (m_rM.isIntra()) {
      for (int edge = 1; edge < 4; ++edge) {
        for (int group = 0; group < 4; ++group) {
          m_rOut.m_aucBS[4 * edge + group] = 3;
          m_rOut.m_aucBS[16 + 4 * group + edge] = 3;
        }
      }
      return;
    }
    // Inter: 2 where a block on either side is coded or carries residual, else 1 where the motion differs. Bit n of
    // the vertical maps is the edge between blocks n - 1 and n, bit m of the horizontal ones that between m - 4 and
    // m; the 8x8 transform's inner edges are cleared after (run), so they need no test.
    const bool transform8x8 = m_cP.mb.m_bTransform8x8;
    const uint32_t activeV = transform8x8 ? 0x4444u : 0xEEEEu;
    const uint32_t activeH = transform8x8 ? 0x0F00u : 0xFFF0u;
    const uint32_t marked = m_cP.coded | m_cP.residual;
    const uint32_t markedV = (marked | (marked << 1)) & activeV;
    const uint32_t markedH = (marked | (marked << 4)) & activeH;
    uint32_t differsV = 0;
    uint32_t differsH = 0;
    // One reference and one vector per list over the whole macroblock: no internal edge has motion of strength 1.
    if (!m_bUniformM) {
      Tests motion = motionTests(m_rM);
      for (uint32_t bits = activeV & ~markedV; bits != 0; bits &= bits - 1) {
        const int n = std::countr_zero(bits);
        differsV |= static_cast<uint32_t>(motion.differs(n - 1, n)) << n;
      }
      for (uint32_t bits = activeH & ~markedH; bits != 0; bits &= bits - 1) {
        const int m = std::countr_zero(bits);
        differsH |= static_cast<uint32_t>(motion.differs(m - 4, m)) << m;
      }
    }
    m_rOut.setInternalEdges(markedV, differsV, markedH, differsH);
  }

  /// The intra-base rules of a macroblock edge towards a usable neighbour: true when they decide `strength`.
  bool intraBaseEdge(const View& q, int n, int m, const MacroblockData& motionQ, uint8_t& strength) const {
    const bool pBase = isIntraBase(m_cP.mb);
    const bool qBase = isIntraBase(q.mb);
    if (!pBase && !qBase) {
      return false;
    }
    if (!m_rRules.intraBase) {
      if (pBase && qBase) {
        strength = 1;
        return true;
      }
      return false;
    }
    if (controlWordBars(m_rM, motionQ)) {
      strength = 0;
    } else if (pBase && qBase) {
      strength = bit(m_cP.coded, n) || bit(q.coded, m) ? 1 : 0;
    } else if (pBase) {
      strength = q.mb.isIntra() ? 4 : bit(m_cP.coded, n) || q.codedOrResidual(m) ? 2 : 1;
    } else {
      strength = m_cP.mb.isIntra() ? 4 : bit(q.coded, m) || m_cP.codedOrResidual(n) ? 2 : 1;
    }
    return true;
  }

  bool edgeIsOff(const MacroblockData& motionQ) const {
    return isAbsent(motionQ) || (m_rRules.disableDeblockingFilterIdc == 2 && motionQ.m_iSliceId != m_rM.m_iSliceId);
  }

  /// A macroblock edge between macroblocks of the same field/frame status.
  uint8_t sameKindEdge(int n, const View& q, int m, const MacroblockData& motionQ, uint8_t intraStrength,
                       Tests& motion) const {
    uint8_t strength = 0;
    if (intraBaseEdge(q, n, m, motionQ, strength)) {
      return strength;
    }
    if (controlWordBars(m_rM, motionQ)) {
      return 0;
    }
    if (m_rM.isIntra() || motionQ.isIntra()) {
      return intraStrength;
    }
    if (m_cP.codedOrResidual(n) || q.codedOrResidual(m)) {
      return 2;
    }
    return motion.differs(n, m);
  }

  /// All four segments of a macroblock edge between macroblocks of the same field/frame status, current blocks
  /// `blocksN` against the neighbour's `blocksM`, into out[0], out[step], out[2 step], out[3 step].
  void sameKindEdges(const std::array<int, 4>& blocksN, const View& q, const std::array<int, 4>& blocksM,
                     const MacroblockData& motionQ, uint8_t intraStrength, uint8_t* out, int step) const {
    if (isIntraBase(m_cP.mb) || isIntraBase(q.mb)) {
      Tests motion = motionTests(motionQ);
      for (int group = 0; group < 4; ++group) {
        out[group * step] = sameKindEdge(blocksN[group], q, blocksM[group], motionQ, intraStrength, motion);
      }
      return;
    }
    // Without an intra-base side the intra and control-word rules decide the whole edge at once.
    if (controlWordBars(m_rM, motionQ) || m_rM.isIntra() || motionQ.isIntra()) {
      const uint8_t whole = controlWordBars(m_rM, motionQ) ? 0 : intraStrength;
      for (int group = 0; group < 4; ++group) {
        out[group * step] = whole;
      }
      return;
    }
    const uint32_t marked = bitsAlong(m_cP.coded | m_cP.residual, blocksN) | bitsAlong(q.coded | q.residual, blocksM);
    uint8_t strengths[4];
    if (marked != 0xF && (m_bUniformM || oneMotionAlong(m_rM, blocksN)) && oneMotionAlong(motionQ, blocksM)) {
      // One motion on each side of the whole edge: every segment's motion test has the answer of the first.
      const int first = std::countr_zero(~marked);
      const uint8_t differs = layerMotionDiffers(m_rM, blocksN[first], motionQ, blocksM[first], m_iVerticalLimit,
                                                 m_rRules.lists, listZeroOnly(m_rM) && listZeroOnly(motionQ))
                                  ? 1
                                  : 0;
      for (int group = 0; group < 4; ++group) {
        strengths[group] = (marked >> group) & 1 ? 2 : differs;
      }
    } else {
      Tests motion = motionTests(motionQ);
      for (int group = 0; group < 4; ++group) {
        strengths[group] = (marked >> group) & 1 ? 2 : motion.differs(blocksN[group], blocksM[group]);
      }
    }
    for (int group = 0; group < 4; ++group) {
      out[group * step] = strengths[group];
    }
  }

  /// A mixed MBAFF left edge: no motion comparison, at least 1.
  uint8_t mixedLeftEdge(int n, const View& q, int m, const MacroblockData& motionQ) const {
    uint8_t strength = 0;
    if (intraBaseEdge(q, n, m, motionQ, strength)) {
      return strength;
    }
    if (controlWordBars(m_rM, motionQ)) {
      return 0;
    }
    if (m_rM.isIntra() || motionQ.isIntra()) {
      return 4;
    }
    return bit(m_cP.residual, n) || bit(q.residual, m) || bit(m_cP.coded, n) || bit(q.coded, m) ? 2 : 1;
  }

  uint8_t mixedTopEdge(int n, const View& q, int m, const MacroblockData& motionQ) const {
    uint8_t strength = 0;
    if (intraBaseEdge(q, n, m, motionQ, strength)) {
      return strength;
    }
    if (controlWordBars(m_rM, motionQ)) {
      return 0;
    }
    if (m_rM.isIntra() || motionQ.isIntra()) {
      return 3;
    }
    return m_cP.codedOrResidual(n) || q.codedOrResidual(m) ? 2 : 1;
  }

  void leftEdge() {
    for (int group = 0; group < 4; ++group) {
      m_rOut.m_aucBS[group] = 0;
      m_rOut.m_aucBSSecondLeft[group] = 0;
    }
    if (m_rMotion.mbX() == 0) {
      return;
    }
    const MacroblockData& motionLeft = m_rMotion.left();
    if (!m_bMbaff || motionLeft.m_bFieldMb == m_rM.m_bFieldMb) {
      if (edgeIsOff(motionLeft)) {
        return;
      }
      sameKindEdges(kLeftColumn, View(m_rData.left()), kRightColumn, motionLeft, 4, &m_rOut.m_aucBS[0], 1);
      return;
    }
    m_rOut.m_bMixedLeft = 1;
    const MacroblockData& motionTop = m_bTop ? m_rMotion.left() : m_rMotion.aboveLeft();
    const MacroblockData& motionBottom = m_bTop ? m_rMotion.belowLeft() : m_rMotion.left();
    const View qTop(m_bTop ? m_rData.left() : m_rData.aboveLeft());
    const View qBottom(m_bTop ? m_rData.belowLeft() : m_rData.left());
    for (int group = 0; group < 4; ++group) {
      const int n = 4 * group;
      if (!m_bFieldM) {
        const int m = (m_bTop ? 0 : 8) + (n < 8 ? 3 : 7);
        if (!edgeIsOff(motionTop)) {
          m_rOut.m_aucBS[group] = mixedLeftEdge(n, qTop, m, motionTop);
        }
        if (!edgeIsOff(motionBottom)) {
          m_rOut.m_aucBSSecondLeft[group] = mixedLeftEdge(n, qBottom, m, motionBottom);
        }
      } else {
        const View& q = n < 8 ? qTop : qBottom;
        const MacroblockData& motionQ = n < 8 ? motionTop : motionBottom;
        if (!edgeIsOff(motionQ)) {
          m_rOut.m_aucBS[group] = mixedLeftEdge(n, q, 2 * (n & 7) + 3, motionQ);
          m_rOut.m_aucBSSecondLeft[group] = mixedLeftEdge(n, q, 2 * (n & 7) + 7, motionQ);
        }
      }
    }
  }

  void topEdge() {
    for (int group = 0; group < 4; ++group) {
      m_rOut.m_aucBS[16 + 4 * group] = 0;
      m_rOut.m_aucBSSecondTop[group] = 0;
    }
    if (m_rMotion.mbY() == 0 || (m_bFieldM && m_rMotion.mbY() == 1)) {
      return;
    }
    if (!m_bMbaff) {
      const MacroblockData& motionAbove = m_rMotion.above();
      if (edgeIsOff(motionAbove)) {
        return;
      }
      const uint8_t intraStrength = m_rMotion.getPictureStructure() == PictureStructure::Frame ? 4 : 3;
      sameKindEdges(kTopRow, View(m_rData.above()), kBottomRow, motionAbove, intraStrength, &m_rOut.m_aucBS[16], 4);
      return;
    }
    if (!m_bFieldM) {
      const MacroblockData& motionAbove = m_rMotion.above();
      if (edgeIsOff(motionAbove)) {
        return;
      }
      if (m_bTop && motionAbove.m_bFieldMb) {
        m_rOut.m_bMixedTop = 1;
        const View qBottom(m_rData.above());
        const View qTop(m_rData.above2());
        const MacroblockData& motionTop = m_rMotion.above2();
        for (int group = 0; group < 4; ++group) {
          m_rOut.m_aucBS[16 + 4 * group] = mixedTopEdge(group, qBottom, group + 12, motionAbove);
          if (!edgeIsOff(motionTop)) {
            m_rOut.m_aucBSSecondTop[group] = mixedTopEdge(group, qTop, group + 12, motionTop);
          }
        }
        return;
      }
      sameKindEdges(kTopRow, View(m_rData.above()), kBottomRow, motionAbove, 4, &m_rOut.m_aucBS[16], 4);
      return;
    }
    const bool aboveIsFrame = !m_rMotion.above2().m_bFieldMb;
    const MacroblockData& motionAbove = m_bTop && aboveIsFrame ? m_rMotion.above() : m_rMotion.above2();
    if (edgeIsOff(motionAbove)) {
      return;
    }
    const View q(m_bTop && aboveIsFrame ? m_rData.above() : m_rData.above2());
    Tests motion = motionTests(motionAbove);
    for (int group = 0; group < 4; ++group) {
      m_rOut.m_aucBS[16 + 4 * group] = aboveIsFrame ? mixedTopEdge(group, q, group + 12, motionAbove)
                                                    : sameKindEdge(group, q, group + 12, motionAbove, 3, motion);
    }
  }

  const MacroblockNeighbourhood& m_rData;
  const MacroblockNeighbourhood& m_rMotion;
  const LayerStrengthRules& m_rRules;
  MbBoundaryStrengths& m_rOut;
  const View m_cP;
  /// The current macroblock's modes and motion.
  const MacroblockData& m_rM;
  bool m_bMbaff = false;
  bool m_bFieldM = false;
  bool m_bTop = true;
  int m_iVerticalLimit = 4;
  /// The current motion record has one reference and one vector per list throughout.
  bool m_bUniformM = false;
};

}  // namespace

bool layerMotionDiffers(const MacroblockData& p, int blockP, const MacroblockData& q, int blockQ, int verticalLimit,
                        const std::array<const ReferenceFrameArray*, 2>& lists, bool singleList) {
  if (singleList) {
    // List 1 is not read at all.
    const Frame* pictureP = nullptr;
    const Frame* pictureQ = nullptr;
    MotionVector mvP;
    MotionVector mvQ;
    listMotionOf(p, blockP, 0, lists[0], pictureP, mvP);
    listMotionOf(q, blockQ, 0, lists[0], pictureQ, mvQ);
    return pictureP != pictureQ || vectorsDiffer(mvP, mvQ, verticalLimit);
  }
  const BlockMotion a = motionOf(p, blockP, lists);
  const BlockMotion b = motionOf(q, blockQ, lists);
  return blockMotionDiffers(a, b, verticalLimit);
}

void deriveLayerStrengths(const MacroblockNeighbourhood& data, const MacroblockNeighbourhood& motion,
                          const LayerStrengthRules& rules, MbBoundaryStrengths& out) {
  LayerStrengths(data, motion, rules, out).run();
}

}  // namespace h264
