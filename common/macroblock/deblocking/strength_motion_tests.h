#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"

namespace h264 {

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
