#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"

namespace h264 {

/// Two vectors differ for strength 1 by a full sample or more horizontally, or by `verticalLimit` quarter samples
/// or more vertically (the caller's limit for frame or field motion).
inline bool vectorsDiffer(const MotionVector& a, const MotionVector& b, int verticalLimit) {
  return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= verticalLimit;
}

/// A block's reference picture (none: nullptr) and vector in each list.
template <typename Picture>
struct BlockMotionOf {
  const Picture* picture[2];
  MotionVector mv[2];
};

/// The motion test of two blocks: different pictures or numbers of vectors, or vectors that differ however the two
/// pictures are paired.
template <typename Picture>
bool blockMotionDiffers(const BlockMotionOf<Picture>& a, const BlockMotionOf<Picture>& b, int verticalLimit) {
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
  // Two vectors on each side: the same two pictures, paired by picture. Each pairing's vectors are compared only
  // when its pictures match; with one picture twice on both sides, either pairing may match.
  const bool straight = a.picture[0] == b.picture[0] && a.picture[1] == b.picture[1];
  const bool crossed = a.picture[0] == b.picture[1] && a.picture[1] == b.picture[0];
  const auto straightDiffers = [&] {
    return vectorsDiffer(a.mv[0], b.mv[0], verticalLimit) || vectorsDiffer(a.mv[1], b.mv[1], verticalLimit);
  };
  const auto crossedDiffers = [&] {
    return vectorsDiffer(a.mv[0], b.mv[1], verticalLimit) || vectorsDiffer(a.mv[1], b.mv[0], verticalLimit);
  };
  if (straight) {
    return straightDiffers() && (!crossed || crossedDiffers());
  }
  return !crossed || crossedDiffers();
}

/// Blocks `first` and `second` hold the same vector in each list of `mb`. Inside one 8x8 block (one reference index
/// per list) they then have the same motion.
inline bool sameVectors(const MacroblockData& mb, int first, int second) {
  // Each vector compared as one word.
  static_assert(sizeof(MotionVector) == sizeof(uint32_t));
  const auto word = [](const MotionVector& mv) {
    uint32_t value;
    std::memcpy(&value, &mv, sizeof(value));
    return value;
  };
  const MbMvArray& list0 = *mb.m_apMotion[0];
  const MbMvArray& list1 = *mb.m_apMotion[1];
  return ((word(list0.m_aMv[first]) ^ word(list0.m_aMv[second])) |
          (word(list1.m_aMv[first]) ^ word(list1.m_aMv[second]))) == 0;
}

/// The motion tests of strength 1 across one macroblock edge, or inside one macroblock (`p` and `q` the same record).
/// `differs(blockP, blockQ)` is the test of two 4x4 blocks; it depends only on their 8x8 blocks' references and their
/// own vectors. So a block pair whose vectors equal those of a pair already tested in the same two 8x8 blocks has that
/// pair's answer, and two blocks of one 8x8 block with equal vectors do not differ.
template <typename Differs>
class MotionTests {
public:
  MotionTests(const MacroblockData& p, const MacroblockData& q, Differs differs)
      : m_rP(p), m_rQ(q), m_cDiffers(differs) {}

  uint8_t differs(int blockP, int blockQ) {
    const int p8 = kBlock8x8Of[blockP];
    const int q8 = kBlock8x8Of[blockQ];
    if (&m_rP == &m_rQ && p8 == q8) {
      return !sameVectors(m_rP, blockP, blockQ) && m_cDiffers(blockP, blockQ) ? 1 : 0;
    }
    const int pair = 4 * p8 + q8;
    const uint32_t bit = 1u << pair;
    if ((m_uiTested & bit) && sameVectors(m_rP, m_aucTestedP[pair], blockP) &&
        sameVectors(m_rQ, m_aucTestedQ[pair], blockQ)) {
      return (m_uiDiffering & bit) != 0;
    }
    const bool result = m_cDiffers(blockP, blockQ);
    m_uiTested |= bit;
    m_uiDiffering = result ? m_uiDiffering | bit : m_uiDiffering & ~bit;
    m_aucTestedP[pair] = static_cast<uint8_t>(blockP);
    m_aucTestedQ[pair] = static_cast<uint8_t>(blockQ);
    return result ? 1 : 0;
  }

private:
  const MacroblockData& m_rP;
  const MacroblockData& m_rQ;
  Differs m_cDiffers;
  /// Bit 4 p8 + q8: a pair of blocks of 8x8 blocks p8 and q8 was tested (the latest one kept), and differs.
  uint32_t m_uiTested = 0;
  uint32_t m_uiDiffering = 0;
  std::array<uint8_t, 16> m_aucTestedP{};
  std::array<uint8_t, 16> m_aucTestedQ{};
};

}  // namespace h264
