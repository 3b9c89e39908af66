#include "decoder/entropy/cavlc_tables.h"

#include <cstdlib>
#include <string>
#include <vector>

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

template <std::size_t Rows, std::size_t Columns>
std::vector<VlcLookupTable> buildRows(const char* const (&table)[Rows][Columns]) {
  std::vector<VlcLookupTable> tables;
  tables.reserve(Rows);
  for (std::size_t r = 0; r < Rows; ++r) {
    std::array<Code, Columns> codes{};
    int count = 0;
    for (std::size_t c = 0; c < Columns; ++c) {
      if (table[r][c] != nullptr) {
        codes[count++] = Code{table[r][c], static_cast<uint8_t>(c)};
      }
    }
    tables.emplace_back(codes.data(), count);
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
  return tables[tzVlcIndex - 1];
}

const VlcLookupTable& totalZerosChromaDcTable(int tzVlcIndex) {
  static const auto tables = buildRows(kTotalZerosChromaDc);
  return tables[tzVlcIndex - 1];
}

const VlcLookupTable& runBeforeTable(int zerosLeft) {
  static const auto tables = buildRows(kRunBefore);
  return tables[zerosLeft - 1];
}

}  // namespace h264
