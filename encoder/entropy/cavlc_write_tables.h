#pragma once

#include <array>
#include <cstdint>

#include "common/macroblock/cavlc_code_tables.h"

namespace h264 {

/// A code word of at most 16 bits as the bit writer takes it: the value of its bits and their number.
struct VlcCodeWord {
  uint16_t code = 0;
  uint8_t length = 0;  ///< 0: no such code word
};

namespace cavlc_detail {

constexpr VlcCodeWord parseCodeWord(const char* bits) {
  VlcCodeWord word;
  for (; *bits != 0; ++bits) {
    if (*bits == '0' || *bits == '1') {
      word.code = static_cast<uint16_t>((word.code << 1) | (*bits - '0'));
      ++word.length;
    }
  }
  return word;
}

template <std::size_t N>
constexpr std::array<VlcCodeWord, 68> coeffTokenCodes(const std::array<CavlcCode, N>& codes) {
  std::array<VlcCodeWord, 68> table{};
  for (const CavlcCode& code : codes) {
    table[code.value] = parseCodeWord(code.bits);
  }
  return table;
}

template <std::size_t Rows, std::size_t Columns>
constexpr std::array<std::array<VlcCodeWord, Columns>, Rows> rowCodes(const char* const (&words)[Rows][Columns]) {
  std::array<std::array<VlcCodeWord, Columns>, Rows> table{};
  for (std::size_t r = 0; r < Rows; ++r) {
    for (std::size_t c = 0; c < Columns; ++c) {
      if (words[r][c] != nullptr) {
        table[r][c] = parseCodeWord(words[r][c]);
      }
    }
  }
  return table;
}

constexpr std::array<std::array<uint8_t, 64>, 2> invertCodedBlockPatterns() {
  std::array<std::array<uint8_t, 64>, 2> table{};
  for (int column = 0; column < 2; ++column) {
    for (int code = 0; code < 48; ++code) {
      table[column][kCodedBlockPatternOfCode[column][code]] = static_cast<uint8_t>(code);
    }
  }
  return table;
}

}  // namespace cavlc_detail

/// coeff_token of Table 9-5 by table (0: 0 <= nC < 2, 1: 2 <= nC < 4, 2: 4 <= nC < 8, 3: nC = -1) and by
/// TotalCoeff * 4 + TrailingOnes. nC >= 8 takes a 6-bit fixed-length code instead.
inline constexpr std::array<std::array<VlcCodeWord, 68>, 4> kCoeffTokenCodes = {
    cavlc_detail::coeffTokenCodes(kCoeffToken0), cavlc_detail::coeffTokenCodes(kCoeffToken1),
    cavlc_detail::coeffTokenCodes(kCoeffToken2), cavlc_detail::coeffTokenCodes(kCoeffTokenChromaDc)};
/// total_zeros of Tables 9-7 and 9-8 by tzVlcIndex - 1 and total_zeros.
inline constexpr auto kTotalZerosCodes = cavlc_detail::rowCodes(kTotalZeros);
/// total_zeros of chroma DC (Table 9-9 (a)) by tzVlcIndex - 1 and total_zeros.
inline constexpr auto kTotalZerosChromaDcCodes = cavlc_detail::rowCodes(kTotalZerosChromaDc);
/// run_before of Table 9-10 by min(zerosLeft, 7) - 1 and run_before.
inline constexpr auto kRunBeforeCodes = cavlc_detail::rowCodes(kRunBefore);
/// codeNum of coded_block_pattern (Table 9-4) by the 6-bit pattern: [0] Intra_4x4 and Intra_8x8, [1] Inter.
inline constexpr std::array<std::array<uint8_t, 64>, 2> kCodeOfCodedBlockPattern =
    cavlc_detail::invertCodedBlockPatterns();

}  // namespace h264
