/*
 * Holds the CAVLC code words as readable bit strings, together with the coded_block_pattern
 * mapping. The coeff_token tables pair a code with a packed value and are chosen by nC; in the
 * standard, nC of 8 or more uses a fixed six-bit code and so needs no table. In the total_zeros
 * and run_before tables the column itself is the decoded value, and the row is the table index
 * less one. Rows shorter than the array end in null pointers, so a reader must stop there:
 * total_zeros row 15 has two codes and 14 nulls. The coded_block_pattern table holds no code
 * words: it is indexed by an already decoded codeNum, so codeNum 0 gives 47 for intra and 0 for
 * inter.
 */
#pragma once

#include <array>
#include <cstdint>

namespace h264 {

// The code words of the CAVLC tables of H.264 clause 9.2, written as in the standard. The decoder builds look-up
// tables from them and the encoder tables of codes and lengths, so that both read the same words.

/// One code word as '0' and '1' (blanks ignored) and the value it stands for.
struct CavlcCode {
  // Leftmost digit is the first bit in the stream, and leading zeros are part of the code. The
  // length is the count of digits, not strlen: "0001 1" is a 5-bit code with numeric value 3,
  // though the string has six characters. Codes within one table are prefix-free, so changing a
  // single digit can make another entry unreachable or ambiguous. The longest ones, in
  // kCoeffToken0, have 16 digits, which bounds the look-ahead a decoder needs. The pointer refers
  // to a string literal, so nothing owns or frees it.
  const char* bits;
  // In the tables here this is a cavlcToken result, so it has to be unpacked before use and is not
  // a coefficient count.
  uint8_t value;
};

/// The value of a coeff_token code word: TotalCoeff * 4 + TrailingOnes.
inline constexpr uint8_t cavlcToken(int totalCoeff, int trailingOnes) {
  // TrailingOnes is at most 3 and so fits the low two bits: value >> 2 gives TotalCoeff back and
  // value & 3 gives TrailingOnes. For example, (5, 2) packs to 22, and 22 >> 2 = 5, 22 & 3 = 2.
  // The largest pair, (16, 3), gives 67, so the cast to uint8_t loses nothing. Arguments are not
  // checked: a trailingOnes of 4 would spill into the count. TrailingOnes cannot exceed TotalCoeff
  // either, which rules out six of the 17 * 4 pairs and leaves the 62 entries of the larger
  // tables; for chroma DC, 5 * 4 - 6 = 14.
  return static_cast<uint8_t>(totalCoeff * 4 + trailingOnes);
}

// Table 9-5, column 0 <= nC < 2: rows TotalCoeff 0..16, TrailingOnes 0..3.
inline constexpr std::array<CavlcCode, 62> kCoeffToken0 = {{
    {"1", cavlcToken(0, 0)},
    {"0001 01", cavlcToken(1, 0)},
    {"01", cavlcToken(1, 1)},
    {"0000 0111", cavlcToken(2, 0)},
    {"0001 00", cavlcToken(2, 1)},
    {"001", cavlcToken(2, 2)},
    {"0000 0011 1", cavlcToken(3, 0)},
    {"0000 0110", cavlcToken(3, 1)},
    {"0000 101", cavlcToken(3, 2)},
    {"0001 1", cavlcToken(3, 3)},
    {"0000 0001 11", cavlcToken(4, 0)},
    {"0000 0011 0", cavlcToken(4, 1)},
    {"0000 0101", cavlcToken(4, 2)},
    {"0000 11", cavlcToken(4, 3)},
    {"0000 0000 111", cavlcToken(5, 0)},
    {"0000 0001 10", cavlcToken(5, 1)},
    {"0000 0010 1", cavlcToken(5, 2)},
    {"0000 100", cavlcToken(5, 3)},
    {"0000 0000 0111 1", cavlcToken(6, 0)},
    {"0000 0000 110", cavlcToken(6, 1)},
    {"0000 0001 01", cavlcToken(6, 2)},
    {"0000 0100", cavlcToken(6, 3)},
    {"0000 0000 0101 1", cavlcToken(7, 0)},
    {"0000 0000 0111 0", cavlcToken(7, 1)},
    {"0000 0000 101", cavlcToken(7, 2)},
    {"0000 0010 0", cavlcToken(7, 3)},
    {"0000 0000 0100 0", cavlcToken(8, 0)},
    {"0000 0000 0101 0", cavlcToken(8, 1)},
    {"0000 0000 0110 1", cavlcToken(8, 2)},
    {"0000 0001 00", cavlcToken(8, 3)},
    {"0000 0000 0011 11", cavlcToken(9, 0)},
    {"0000 0000 0011 10", cavlcToken(9, 1)},
    {"0000 0000 0100 1", cavlcToken(9, 2)},
    {"0000 0000 100", cavlcToken(9, 3)},
    {"0000 0000 0010 11", cavlcToken(10, 0)},
    {"0000 0000 0010 10", cavlcToken(10, 1)},
    {"0000 0000 0011 01", cavlcToken(10, 2)},
    {"0000 0000 0110 0", cavlcToken(10, 3)},
    {"0000 0000 0001 111", cavlcToken(11, 0)},
    {"0000 0000 0001 110", cavlcToken(11, 1)},
    {"0000 0000 0010 01", cavlcToken(11, 2)},
    {"0000 0000 0011 00", cavlcToken(11, 3)},
    {"0000 0000 0001 011", cavlcToken(12, 0)},
    {"0000 0000 0001 010", cavlcToken(12, 1)},
    {"0000 0000 0001 101", cavlcToken(12, 2)},
    {"0000 0000 0010 00", cavlcToken(12, 3)},
    {"0000 0000 0000 1111", cavlcToken(13, 0)},
    {"0000 0000 0000 001", cavlcToken(13, 1)},
    {"0000 0000 0001 001", cavlcToken(13, 2)},
    {"0000 0000 0001 100", cavlcToken(13, 3)},
    {"0000 0000 0000 1011", cavlcToken(14, 0)},
    {"0000 0000 0000 1110", cavlcToken(14, 1)},
    {"0000 0000 0000 1101", cavlcToken(14, 2)},
    {"0000 0000 0001 000", cavlcToken(14, 3)},
    {"0000 0000 0000 0111", cavlcToken(15, 0)},
    {"0000 0000 0000 1010", cavlcToken(15, 1)},
    {"0000 0000 0000 1001", cavlcToken(15, 2)},
    {"0000 0000 0000 1100", cavlcToken(15, 3)},
    {"0000 0000 0000 0100", cavlcToken(16, 0)},
    {"0000 0000 0000 0110", cavlcToken(16, 1)},
    {"0000 0000 0000 0101", cavlcToken(16, 2)},
    {"0000 0000 0000 1000", cavlcToken(16, 3)},
}};

// Table 9-5, column 2 <= nC < 4.
inline constexpr std::array<CavlcCode, 62> kCoeffToken1 = {{
    {"11", cavlcToken(0, 0)},
    {"0010 11", cavlcToken(1, 0)},
    {"10", cavlcToken(1, 1)},
    {"0001 11", cavlcToken(2, 0)},
    {"0011 1", cavlcToken(2, 1)},
    {"011", cavlcToken(2, 2)},
    {"0000 111", cavlcToken(3, 0)},
    {"0010 10", cavlcToken(3, 1)},
    {"0010 01", cavlcToken(3, 2)},
    {"0101", cavlcToken(3, 3)},
    {"0000 0111", cavlcToken(4, 0)},
    {"0001 10", cavlcToken(4, 1)},
    {"0001 01", cavlcToken(4, 2)},
    {"0100", cavlcToken(4, 3)},
    {"0000 0100", cavlcToken(5, 0)},
    {"0000 110", cavlcToken(5, 1)},
    {"0000 101", cavlcToken(5, 2)},
    {"0011 0", cavlcToken(5, 3)},
    {"0000 0011 1", cavlcToken(6, 0)},
    {"0000 0110", cavlcToken(6, 1)},
    {"0000 0101", cavlcToken(6, 2)},
    {"0010 00", cavlcToken(6, 3)},
    {"0000 0001 111", cavlcToken(7, 0)},
    {"0000 0011 0", cavlcToken(7, 1)},
    {"0000 0010 1", cavlcToken(7, 2)},
    {"0001 00", cavlcToken(7, 3)},
    {"0000 0001 011", cavlcToken(8, 0)},
    {"0000 0001 110", cavlcToken(8, 1)},
    {"0000 0001 101", cavlcToken(8, 2)},
    {"0000 100", cavlcToken(8, 3)},
    {"0000 0000 1111", cavlcToken(9, 0)},
    {"0000 0001 010", cavlcToken(9, 1)},
    {"0000 0001 001", cavlcToken(9, 2)},
    {"0000 0010 0", cavlcToken(9, 3)},
    {"0000 0000 1011", cavlcToken(10, 0)},
    {"0000 0000 1110", cavlcToken(10, 1)},
    {"0000 0000 1101", cavlcToken(10, 2)},
    {"0000 0001 100", cavlcToken(10, 3)},
    {"0000 0000 1000", cavlcToken(11, 0)},
    {"0000 0000 1010", cavlcToken(11, 1)},
    {"0000 0000 1001", cavlcToken(11, 2)},
    {"0000 0001 000", cavlcToken(11, 3)},
    {"0000 0000 0111 1", cavlcToken(12, 0)},
    {"0000 0000 0111 0", cavlcToken(12, 1)},
    {"0000 0000 0110 1", cavlcToken(12, 2)},
    {"0000 0000 1100", cavlcToken(12, 3)},
    {"0000 0000 0101 1", cavlcToken(13, 0)},
    {"0000 0000 0101 0", cavlcToken(13, 1)},
    {"0000 0000 0100 1", cavlcToken(13, 2)},
    {"0000 0000 0110 0", cavlcToken(13, 3)},
    {"0000 0000 0011 1", cavlcToken(14, 0)},
    {"0000 0000 0010 11", cavlcToken(14, 1)},
    {"0000 0000 0011 0", cavlcToken(14, 2)},
    {"0000 0000 0100 0", cavlcToken(14, 3)},
    {"0000 0000 0010 01", cavlcToken(15, 0)},
    {"0000 0000 0010 00", cavlcToken(15, 1)},
    {"0000 0000 0010 10", cavlcToken(15, 2)},
    {"0000 0000 0000 1", cavlcToken(15, 3)},
    {"0000 0000 0001 11", cavlcToken(16, 0)},
    {"0000 0000 0001 10", cavlcToken(16, 1)},
    {"0000 0000 0001 01", cavlcToken(16, 2)},
    {"0000 0000 0001 00", cavlcToken(16, 3)},
}};

// Table 9-5, column 4 <= nC < 8.
inline constexpr std::array<CavlcCode, 62> kCoeffToken2 = {{
    {"1111", cavlcToken(0, 0)},          {"0011 11", cavlcToken(1, 0)},       {"1110", cavlcToken(1, 1)},
    {"0010 11", cavlcToken(2, 0)},       {"0111 1", cavlcToken(2, 1)},        {"1101", cavlcToken(2, 2)},
    {"0010 00", cavlcToken(3, 0)},       {"0110 0", cavlcToken(3, 1)},        {"0111 0", cavlcToken(3, 2)},
    {"1100", cavlcToken(3, 3)},          {"0001 111", cavlcToken(4, 0)},      {"0101 0", cavlcToken(4, 1)},
    {"0101 1", cavlcToken(4, 2)},        {"1011", cavlcToken(4, 3)},          {"0001 011", cavlcToken(5, 0)},
    {"0100 0", cavlcToken(5, 1)},        {"0100 1", cavlcToken(5, 2)},        {"1010", cavlcToken(5, 3)},
    {"0001 001", cavlcToken(6, 0)},      {"0011 10", cavlcToken(6, 1)},       {"0011 01", cavlcToken(6, 2)},
    {"1001", cavlcToken(6, 3)},          {"0001 000", cavlcToken(7, 0)},      {"0010 10", cavlcToken(7, 1)},
    {"0010 01", cavlcToken(7, 2)},       {"1000", cavlcToken(7, 3)},          {"0000 1111", cavlcToken(8, 0)},
    {"0001 110", cavlcToken(8, 1)},      {"0001 101", cavlcToken(8, 2)},      {"0110 1", cavlcToken(8, 3)},
    {"0000 1011", cavlcToken(9, 0)},     {"0000 1110", cavlcToken(9, 1)},     {"0001 010", cavlcToken(9, 2)},
    {"0011 00", cavlcToken(9, 3)},       {"0000 0111 1", cavlcToken(10, 0)},  {"0000 1010", cavlcToken(10, 1)},
    {"0000 1101", cavlcToken(10, 2)},    {"0001 100", cavlcToken(10, 3)},     {"0000 0101 1", cavlcToken(11, 0)},
    {"0000 0111 0", cavlcToken(11, 1)},  {"0000 1001", cavlcToken(11, 2)},    {"0000 1100", cavlcToken(11, 3)},
    {"0000 0100 0", cavlcToken(12, 0)},  {"0000 0101 0", cavlcToken(12, 1)},  {"0000 0110 1", cavlcToken(12, 2)},
    {"0000 1000", cavlcToken(12, 3)},    {"0000 0011 01", cavlcToken(13, 0)}, {"0000 0011 1", cavlcToken(13, 1)},
    {"0000 0100 1", cavlcToken(13, 2)},  {"0000 0110 0", cavlcToken(13, 3)},  {"0000 0010 01", cavlcToken(14, 0)},
    {"0000 0011 00", cavlcToken(14, 1)}, {"0000 0010 11", cavlcToken(14, 2)}, {"0000 0010 10", cavlcToken(14, 3)},
    {"0000 0001 01", cavlcToken(15, 0)}, {"0000 0010 00", cavlcToken(15, 1)}, {"0000 0001 11", cavlcToken(15, 2)},
    {"0000 0001 10", cavlcToken(15, 3)}, {"0000 0000 01", cavlcToken(16, 0)}, {"0000 0001 00", cavlcToken(16, 1)},
    {"0000 0000 11", cavlcToken(16, 2)}, {"0000 0000 10", cavlcToken(16, 3)},
}};

// Table 9-5, column nC = -1.
inline constexpr std::array<CavlcCode, 14> kCoeffTokenChromaDc = {{
    {"01", cavlcToken(0, 0)},
    {"0001 11", cavlcToken(1, 0)},
    {"1", cavlcToken(1, 1)},
    {"0001 00", cavlcToken(2, 0)},
    {"0001 10", cavlcToken(2, 1)},
    {"001", cavlcToken(2, 2)},
    {"0000 11", cavlcToken(3, 0)},
    {"0000 011", cavlcToken(3, 1)},
    {"0000 010", cavlcToken(3, 2)},
    {"0001 01", cavlcToken(3, 3)},
    {"0000 10", cavlcToken(4, 0)},
    {"0000 0011", cavlcToken(4, 1)},
    {"0000 0010", cavlcToken(4, 2)},
    {"0000 000", cavlcToken(4, 3)},
}};

// Tables 9-7 and 9-8: total_zeros 0.. by tzVlcIndex 1..15.
inline constexpr const char* kTotalZeros[15][16] = {
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010", "00000011",
     "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011", "000010", "000001",
     "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001", "00001", "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001", "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};

// Table 9-9 (a): total_zeros of chroma DC 2x2 blocks by tzVlcIndex 1..3.
inline constexpr const char* kTotalZerosChromaDc[3][4] = {
    {"1", "01", "001", "000"},
    {"1", "01", "00"},
    {"1", "0"},
};

// Table 9-10: run_before by zerosLeft 1..6 and above 6.
inline constexpr const char* kRunBefore[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001", "00000001", "000000001",
     "0000000001", "00000000001"},
};

/// coded_block_pattern of Table 9-4 (chroma format 4:2:0) by codeNum 0..47: [0] Intra_4x4 and Intra_8x8, [1] Inter.
inline constexpr std::array<std::array<uint8_t, 48>, 2> kCodedBlockPatternOfCode = {{
    {47, 31, 15, 0,  23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46, 16, 3,  5,  10, 12, 19, 21, 26,
     28, 35, 37, 42, 44, 1,  2,  4,  8, 17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41},
    {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13, 14, 6,  9,  31, 35, 37, 42, 44,
     33, 34, 36, 40, 39, 43, 45, 46, 17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41},
}};

}  // namespace h264
