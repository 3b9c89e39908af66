#include "decoder/entropy/cavlc_tables.h"

#include <cstdlib>
#include <string>

namespace h264 {
namespace {

using Code = VlcLookupTable::Code;

std::string bitsOf(const char* text) {
  std::string bits;
  for (; *text != 0; ++text) {
    if (*text == '0' || *text == '1') {
      bits += *text;
    }
  }
  return bits;
}

constexpr uint8_t token(int totalCoeff, int trailingOnes) {
  return static_cast<uint8_t>(totalCoeff * 4 + trailingOnes);
}

// Table 9-5, column 0 <= nC < 2: rows TotalCoeff 0..16, TrailingOnes 0..3.
constexpr std::array<Code, 62> kCoeffToken0 = {{
    {"1", token(0, 0)},
    {"0001 01", token(1, 0)},
    {"01", token(1, 1)},
    {"0000 0111", token(2, 0)},
    {"0001 00", token(2, 1)},
    {"001", token(2, 2)},
    {"0000 0011 1", token(3, 0)},
    {"0000 0110", token(3, 1)},
    {"0000 101", token(3, 2)},
    {"0001 1", token(3, 3)},
    {"0000 0001 11", token(4, 0)},
    {"0000 0011 0", token(4, 1)},
    {"0000 0101", token(4, 2)},
    {"0000 11", token(4, 3)},
    {"0000 0000 111", token(5, 0)},
    {"0000 0001 10", token(5, 1)},
    {"0000 0010 1", token(5, 2)},
    {"0000 100", token(5, 3)},
    {"0000 0000 0111 1", token(6, 0)},
    {"0000 0000 110", token(6, 1)},
    {"0000 0001 01", token(6, 2)},
    {"0000 0100", token(6, 3)},
    {"0000 0000 0101 1", token(7, 0)},
    {"0000 0000 0111 0", token(7, 1)},
    {"0000 0000 101", token(7, 2)},
    {"0000 0010 0", token(7, 3)},
    {"0000 0000 0100 0", token(8, 0)},
    {"0000 0000 0101 0", token(8, 1)},
    {"0000 0000 0110 1", token(8, 2)},
    {"0000 0001 00", token(8, 3)},
    {"0000 0000 0011 11", token(9, 0)},
    {"0000 0000 0011 10", token(9, 1)},
    {"0000 0000 0100 1", token(9, 2)},
    {"0000 0000 100", token(9, 3)},
    {"0000 0000 0010 11", token(10, 0)},
    {"0000 0000 0010 10", token(10, 1)},
    {"0000 0000 0011 01", token(10, 2)},
    {"0000 0000 0110 0", token(10, 3)},
    {"0000 0000 0001 111", token(11, 0)},
    {"0000 0000 0001 110", token(11, 1)},
    {"0000 0000 0010 01", token(11, 2)},
    {"0000 0000 0011 00", token(11, 3)},
    {"0000 0000 0001 011", token(12, 0)},
    {"0000 0000 0001 010", token(12, 1)},
    {"0000 0000 0001 101", token(12, 2)},
    {"0000 0000 0010 00", token(12, 3)},
    {"0000 0000 0000 1111", token(13, 0)},
    {"0000 0000 0000 001", token(13, 1)},
    {"0000 0000 0001 001", token(13, 2)},
    {"0000 0000 0001 100", token(13, 3)},
    {"0000 0000 0000 1011", token(14, 0)},
    {"0000 0000 0000 1110", token(14, 1)},
    {"0000 0000 0000 1101", token(14, 2)},
    {"0000 0000 0001 000", token(14, 3)},
    {"0000 0000 0000 0111", token(15, 0)},
    {"0000 0000 0000 1010", token(15, 1)},
    {"0000 0000 0000 1001", token(15, 2)},
    {"0000 0000 0000 1100", token(15, 3)},
    {"0000 0000 0000 0100", token(16, 0)},
    {"0000 0000 0000 0110", token(16, 1)},
    {"0000 0000 0000 0101", token(16, 2)},
    {"0000 0000 0000 1000", token(16, 3)},
}};

// Table 9-5, column 2 <= nC < 4.
constexpr std::array<Code, 62> kCoeffToken1 = {{
    {"11", token(0, 0)},
    {"0010 11", token(1, 0)},
    {"10", token(1, 1)},
    {"0001 11", token(2, 0)},
    {"0011 1", token(2, 1)},
    {"011", token(2, 2)},
    {"0000 111", token(3, 0)},
    {"0010 10", token(3, 1)},
    {"0010 01", token(3, 2)},
    {"0101", token(3, 3)},
    {"0000 0111", token(4, 0)},
    {"0001 10", token(4, 1)},
    {"0001 01", token(4, 2)},
    {"0100", token(4, 3)},
    {"0000 0100", token(5, 0)},
    {"0000 110", token(5, 1)},
    {"0000 101", token(5, 2)},
    {"0011 0", token(5, 3)},
    {"0000 0011 1", token(6, 0)},
    {"0000 0110", token(6, 1)},
    {"0000 0101", token(6, 2)},
    {"0010 00", token(6, 3)},
    {"0000 0001 111", token(7, 0)},
    {"0000 0011 0", token(7, 1)},
    {"0000 0010 1", token(7, 2)},
    {"0001 00", token(7, 3)},
    {"0000 0001 011", token(8, 0)},
    {"0000 0001 110", token(8, 1)},
    {"0000 0001 101", token(8, 2)},
    {"0000 100", token(8, 3)},
    {"0000 0000 1111", token(9, 0)},
    {"0000 0001 010", token(9, 1)},
    {"0000 0001 001", token(9, 2)},
    {"0000 0010 0", token(9, 3)},
    {"0000 0000 1011", token(10, 0)},
    {"0000 0000 1110", token(10, 1)},
    {"0000 0000 1101", token(10, 2)},
    {"0000 0001 100", token(10, 3)},
    {"0000 0000 1000", token(11, 0)},
    {"0000 0000 1010", token(11, 1)},
    {"0000 0000 1001", token(11, 2)},
    {"0000 0001 000", token(11, 3)},
    {"0000 0000 0111 1", token(12, 0)},
    {"0000 0000 0111 0", token(12, 1)},
    {"0000 0000 0110 1", token(12, 2)},
    {"0000 0000 1100", token(12, 3)},
    {"0000 0000 0101 1", token(13, 0)},
    {"0000 0000 0101 0", token(13, 1)},
    {"0000 0000 0100 1", token(13, 2)},
    {"0000 0000 0110 0", token(13, 3)},
    {"0000 0000 0011 1", token(14, 0)},
    {"0000 0000 0010 11", token(14, 1)},
    {"0000 0000 0011 0", token(14, 2)},
    {"0000 0000 0100 0", token(14, 3)},
    {"0000 0000 0010 01", token(15, 0)},
    {"0000 0000 0010 00", token(15, 1)},
    {"0000 0000 0010 10", token(15, 2)},
    {"0000 0000 0000 1", token(15, 3)},
    {"0000 0000 0001 11", token(16, 0)},
    {"0000 0000 0001 10", token(16, 1)},
    {"0000 0000 0001 01", token(16, 2)},
    {"0000 0000 0001 00", token(16, 3)},
}};

// Table 9-5, column 4 <= nC < 8.
constexpr std::array<Code, 62> kCoeffToken2 = {{
    {"1111", token(0, 0)},          {"0011 11", token(1, 0)},       {"1110", token(1, 1)},
    {"0010 11", token(2, 0)},       {"0111 1", token(2, 1)},        {"1101", token(2, 2)},
    {"0010 00", token(3, 0)},       {"0110 0", token(3, 1)},        {"0111 0", token(3, 2)},
    {"1100", token(3, 3)},          {"0001 111", token(4, 0)},      {"0101 0", token(4, 1)},
    {"0101 1", token(4, 2)},        {"1011", token(4, 3)},          {"0001 011", token(5, 0)},
    {"0100 0", token(5, 1)},        {"0100 1", token(5, 2)},        {"1010", token(5, 3)},
    {"0001 001", token(6, 0)},      {"0011 10", token(6, 1)},       {"0011 01", token(6, 2)},
    {"1001", token(6, 3)},          {"0001 000", token(7, 0)},      {"0010 10", token(7, 1)},
    {"0010 01", token(7, 2)},       {"1000", token(7, 3)},          {"0000 1111", token(8, 0)},
    {"0001 110", token(8, 1)},      {"0001 101", token(8, 2)},      {"0110 1", token(8, 3)},
    {"0000 1011", token(9, 0)},     {"0000 1110", token(9, 1)},     {"0001 010", token(9, 2)},
    {"0011 00", token(9, 3)},       {"0000 0111 1", token(10, 0)},  {"0000 1010", token(10, 1)},
    {"0000 1101", token(10, 2)},    {"0001 100", token(10, 3)},     {"0000 0101 1", token(11, 0)},
    {"0000 0111 0", token(11, 1)},  {"0000 1001", token(11, 2)},    {"0000 1100", token(11, 3)},
    {"0000 0100 0", token(12, 0)},  {"0000 0101 0", token(12, 1)},  {"0000 0110 1", token(12, 2)},
    {"0000 1000", token(12, 3)},    {"0000 0011 01", token(13, 0)}, {"0000 0011 1", token(13, 1)},
    {"0000 0100 1", token(13, 2)},  {"0000 0110 0", token(13, 3)},  {"0000 0010 01", token(14, 0)},
    {"0000 0011 00", token(14, 1)}, {"0000 0010 11", token(14, 2)}, {"0000 0010 10", token(14, 3)},
    {"0000 0001 01", token(15, 0)}, {"0000 0010 00", token(15, 1)}, {"0000 0001 11", token(15, 2)},
    {"0000 0001 10", token(15, 3)}, {"0000 0000 01", token(16, 0)}, {"0000 0001 00", token(16, 1)},
    {"0000 0000 11", token(16, 2)}, {"0000 0000 10", token(16, 3)},
}};

// Table 9-5, column nC = -1.
constexpr std::array<Code, 14> kCoeffTokenChromaDc = {{
    {"01", token(0, 0)},
    {"0001 11", token(1, 0)},
    {"1", token(1, 1)},
    {"0001 00", token(2, 0)},
    {"0001 10", token(2, 1)},
    {"001", token(2, 2)},
    {"0000 11", token(3, 0)},
    {"0000 011", token(3, 1)},
    {"0000 010", token(3, 2)},
    {"0001 01", token(3, 3)},
    {"0000 10", token(4, 0)},
    {"0000 0011", token(4, 1)},
    {"0000 0010", token(4, 2)},
    {"0000 000", token(4, 3)},
}};

// Tables 9-7 and 9-8: total_zeros 0.. by tzVlcIndex 1..15.
constexpr const char* kTotalZeros[15][16] = {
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
constexpr const char* kTotalZerosChromaDc[3][4] = {
    {"1", "01", "001", "000"},
    {"1", "01", "00"},
    {"1", "0"},
};

// Table 9-10: run_before by zerosLeft 1..6 and above 6.
constexpr const char* kRunBefore[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001", "00000001", "000000001",
     "0000000001", "00000000001"},
};

template <std::size_t Rows, std::size_t Columns>
std::array<VlcLookupTable*, Rows> buildRows(const char* const (&table)[Rows][Columns]) {
  std::array<VlcLookupTable*, Rows> tables{};
  for (std::size_t r = 0; r < Rows; ++r) {
    std::array<Code, Columns> codes{};
    int count = 0;
    for (std::size_t c = 0; c < Columns; ++c) {
      if (table[r][c] != nullptr) {
        codes[count++] = Code{table[r][c], static_cast<uint8_t>(c)};
      }
    }
    tables[r] = new VlcLookupTable(codes.data(), count);
  }
  return tables;
}

}  // namespace

VlcLookupTable::VlcLookupTable(const Code* codes, int count) {
  // Each row holds the entries of the code words with that many leading zeros, indexed by the bits after the one.
  std::array<std::string, 64> words;
  for (int i = 0; i < count; ++i) {
    words[i] = bitsOf(codes[i].bits);
    const std::string& word = words[i];
    const int zeros = static_cast<int>(word.find('1') == std::string::npos ? word.size() : word.find('1'));
    if (zeros >= kMaxLength) {
      std::abort();
    }
    const int suffix = static_cast<int>(word.size()) - zeros - 1;
    if (suffix > m_aRows[zeros].suffixBits) {
      m_aRows[zeros].suffixBits = static_cast<uint8_t>(suffix);
    }
  }
  // A code word of zeros only (the last of some total_zeros rows) has no one bit: it gets the row of its length with
  // no suffix, which lookup() reaches because the bit after it is the next element's.
  int next = 0;
  for (Row& row : m_aRows) {
    row.first = static_cast<uint16_t>(next);
    next += 1 << row.suffixBits;
  }
  if (next > static_cast<int>(m_aEntries.size())) {
    std::abort();
  }
  for (int i = 0; i < count; ++i) {
    const std::string& word = words[i];
    const auto one = word.find('1');
    if (one == std::string::npos) {
      // All zeros: every continuation of `zeros` zero bits matches, i.e. the rows of more leading zeros.
      const int zeros = static_cast<int>(word.size());
      for (int z = zeros; z < kMaxLength; ++z) {
        for (int e = 0; e < (1 << m_aRows[z].suffixBits); ++e) {
          m_aEntries[m_aRows[z].first + e] = Entry{static_cast<uint8_t>(zeros), codes[i].value};
        }
      }
      m_bAllZeroCode = true;
      m_uiAllZeroEntry = Entry{static_cast<uint8_t>(zeros), codes[i].value};
      continue;
    }
    const int zeros = static_cast<int>(one);
    const int suffix = static_cast<int>(word.size()) - zeros - 1;
    const Row& row = m_aRows[zeros];
    const uint32_t bits = suffix == 0 ? 0 : static_cast<uint32_t>(std::stoul(word.substr(one + 1), nullptr, 2));
    const int spare = row.suffixBits - suffix;
    for (uint32_t e = 0; e < (1u << spare); ++e) {
      m_aEntries[row.first + ((bits << spare) | e)] = Entry{static_cast<uint8_t>(word.size()), codes[i].value};
    }
  }
}

const VlcLookupTable& coeffTokenTable(int tableIndex) {
  static const VlcLookupTable tables[4] = {VlcLookupTable(kCoeffToken0), VlcLookupTable(kCoeffToken1),
                                           VlcLookupTable(kCoeffToken2), VlcLookupTable(kCoeffTokenChromaDc)};
  return tables[tableIndex];
}

const VlcLookupTable& totalZerosTable(int tzVlcIndex) {
  static const auto tables = buildRows(kTotalZeros);
  return *tables[tzVlcIndex - 1];
}

const VlcLookupTable& totalZerosChromaDcTable(int tzVlcIndex) {
  static const auto tables = buildRows(kTotalZerosChromaDc);
  return *tables[tzVlcIndex - 1];
}

const VlcLookupTable& runBeforeTable(int zerosLeft) {
  static const auto tables = buildRows(kRunBefore);
  return *tables[zerosLeft - 1];
}

const std::array<std::array<uint8_t, 48>, 2> kCodedBlockPatternOfCode = {{
    {47, 31, 15, 0,  23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46, 16, 3,  5,  10, 12, 19, 21, 26,
     28, 35, 37, 42, 44, 1,  2,  4,  8, 17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41},
    {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13, 14, 6,  9,  31, 35, 37, 42, 44,
     33, 34, 36, 40, 39, 43, 45, 46, 17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41},
}};

}  // namespace h264
