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
  /// The internal edges from maps of 16 block bits: bit n of the vertical maps stands for the edge between blocks
  /// n - 1 and n, bit m of the horizontal ones for the edge between blocks m - 4 and m. Strength 2 where a `coded`
  /// map has its bit, 1 where a `differs` map has it (never both), else 0. Vertical edge e, row group g is block
  /// 4g + e: column e of the maps. Horizontal edge e, column group g is block 4e + g: column g, whose bit e is edge e
  /// (edge 0, the top edge, is written too: the caller sets it after).
  void setInternalEdges(uint32_t codedV, uint32_t differsV, uint32_t codedH, uint32_t differsH) {
    for (int edge = 1; edge < 4; ++edge) {
      storeStrengths(&m_aucBS[4 * edge], blockColumnBits(codedV, edge), blockColumnBits(differsV, edge));
    }
    for (int group = 0; group < 4; ++group) {
      storeStrengths(&m_aucBS[16 + 4 * group], blockColumnBits(codedH, group), blockColumnBits(differsH, group));
    }
  }

  /// Bit e: vertical luma edge e has a segment to filter; bit 4 + e: horizontal edge e. Read a word at a time: a
  /// vertical edge's strengths are one word, and the horizontal edges are the bytes of the four column words ORed.
  uint32_t filteredEdges() const {
    std::array<uint32_t, 8> words;
    std::memcpy(words.data(), m_aucBS.data(), sizeof(words));
    uint32_t edges = 0;
    for (int edge = 0; edge < 4; ++edge) {
      edges |= static_cast<uint32_t>(words[edge] != 0) << edge;
    }
    // Strengths are at most 4, so a byte is non-zero exactly when adding 0x7F carries into its top bit. The
    // multiplier then moves the top bits 8e + 7 (as bits 8e after the shift) to bits 24 + e, with no other product
    // there.
    const uint32_t ored = words[4] | words[5] | words[6] | words[7];
    const uint32_t nonZero = ((ored + 0x7F7F7F7Fu) & 0x80808080u) >> 7;
    return edges | ((nonZero * 0x01020408u) >> 24 & 0xFu) << 4;
  }

private:
  /// Column `column` of a map of 16 block bits (bit 4r + c for block row r, column c) as 4 bits, bit r for row r: the
  /// multiplier moves bit 4r to bit 9 + r, and no other product lands in bits 9..12.
  static uint32_t blockColumnBits(uint32_t map, int column) {
    return (((map >> column) & 0x1111u) * 0x249u >> 9) & 0xFu;
  }

  /// Four strengths at once: 2 where `coded` has its bit, 1 where `differs` has it, in bytes 0..3 of `out`. The bytes
  /// are added as one word; no sum carries out of its byte.
  static void storeStrengths(uint8_t* out, uint32_t coded, uint32_t differs) {
    static constexpr auto kBytes = [] {
      std::array<std::array<uint8_t, 4>, 16> table{};
      for (int bits = 0; bits < 16; ++bits) {
        for (int i = 0; i < 4; ++i) {
          table[bits][i] = static_cast<uint8_t>((bits >> i) & 1);
        }
      }
      return table;
    }();
    uint32_t two;
    uint32_t one;
    std::memcpy(&two, kBytes[coded].data(), 4);
    std::memcpy(&one, kBytes[differs].data(), 4);
    const uint32_t strengths = 2 * two + one;
    std::memcpy(out, &strengths, 4);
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
