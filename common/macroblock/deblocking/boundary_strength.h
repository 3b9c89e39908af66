#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace h264 {

class MacroblockNeighbourhood;
struct MacroblockData;

/// The boundary strengths of one macroblock (H.264 clause 8.7.2.1), laid out as the deblocking filter reads them.
struct MbBoundaryStrengths {
  /// Vertical edge e (x = 4e) and row group k (rows 4k..4k+3) at 4e + k; horizontal edge e (y = 4e) and column group
  /// k at 16 + 4k + e.
  std::array<uint8_t, 32> m_aucBS{};
  /// The second filtering of an MBAFF top edge of a frame macroblock under a field pair (its top-field lines against
  /// the top field macroblock above), by column group.
  std::array<uint8_t, 4> m_aucBSSecondTop{};
  /// The second filtering of an MBAFF left edge between a field and a frame pair, by row group: the odd lines of a
  /// frame macroblock, or lines 4k+2 and 4k+3 of a field macroblock.
  std::array<uint8_t, 4> m_aucBSSecondLeft{};
  /// The current macroblock and its left pair differ in field/frame status.
  uint8_t m_bMixedLeft = 0;
  /// A frame macroblock whose top edge borders a field pair: the edge is filtered field by field.
  uint8_t m_bMixedTop = 0;

  uint8_t vertical(int edge, int group) const { return m_aucBS[4 * edge + group]; }
  uint8_t horizontal(int edge, int group) const { return m_aucBS[16 + 4 * group + edge]; }
  /// Whether no segment of the luma edge is filtered.
  bool verticalEdgeIsOff(int edge) const {
    return (m_aucBS[4 * edge] | m_aucBS[4 * edge + 1] | m_aucBS[4 * edge + 2] | m_aucBS[4 * edge + 3]) == 0;
  }
  bool horizontalEdgeIsOff(int edge) const {
    return (m_aucBS[16 + edge] | m_aucBS[20 + edge] | m_aucBS[24 + edge] | m_aucBS[28 + edge]) == 0;
  }
  /// Bit e: vertical luma edge e has a segment to filter; bit 4 + e: horizontal edge e. Read a word at a time: a
  /// vertical edge's strengths are one word, and the horizontal edges are the bytes of the four column words ORed.
  uint32_t filteredEdges() const {
    std::array<uint32_t, 8> words;
    std::memcpy(words.data(), m_aucBS.data(), sizeof(words));
    std::array<uint8_t, 4> columns;
    const uint32_t ored = words[4] | words[5] | words[6] | words[7];
    std::memcpy(columns.data(), &ored, sizeof(columns));
    uint32_t edges = 0;
    for (int edge = 0; edge < 4; ++edge) {
      edges |= static_cast<uint32_t>(words[edge] != 0) << edge;
      edges |= static_cast<uint32_t>(columns[edge] != 0) << (4 + edge);
    }
    return edges;
  }
};

/// What decides strengths besides the macroblocks themselves.
struct StrengthRules {
  unsigned disableDeblockingFilterIdc = 0;
  /// The filter's control word is non-zero: no filtering between an intra and an inter macroblock.
  bool intraOnly = false;
};

/// The 4x4 luma blocks of a macroblock that count as holding coefficients: bits 0..15 of its CBP word, each 8x8
/// block whole when the macroblock uses the 8x8 transform.
uint32_t codedBlockMap(const MacroblockData& mb);

/// Whether the motion of 4x4 block `blockP` of `p` and 4x4 block `blockQ` of `q` differs as clause 8.7.2.1 asks for
/// strength 1: other reference pictures or another number of vectors, or a vector pair apart by 4 or more quarter
/// samples horizontally or `verticalLimit` or more vertically.
bool motionDiffers(const MacroblockData& p, int blockP, const MacroblockData& q, int blockQ, int verticalLimit);

/// All strengths of the neighbourhood's current macroblock by the decoder rules, for frame, field and MBAFF pictures.
/// Edges on the picture boundary, towards a neighbour that is not there and across a slice boundary with
/// disable_deblocking_filter_idc 2 get 0.
void deriveDecoderStrengths(const MacroblockNeighbourhood& neighbourhood, StrengthRules rules,
                            MbBoundaryStrengths& out);

}  // namespace h264
