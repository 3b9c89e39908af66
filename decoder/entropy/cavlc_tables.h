#pragma once

#include <array>
#include <cstdint>

#include "common/macroblock/cavlc_code_tables.h"

namespace h264 {

/// A prefix code decoded by one look-up: the leading zeros of the next bits select a row, the bits after the first
/// one bit an entry of that row. Built once from the code words of the H.264 tables.
class VlcLookupTable {
public:
  struct Entry {
    uint8_t length = 0;  ///< 0: no code word starts with these bits
    uint8_t value = 0;
  };
  using Code = CavlcCode;

  static constexpr int kMaxLength = 16;

  template <std::size_t N>
  explicit VlcLookupTable(const std::array<Code, N>& codes) : VlcLookupTable(codes.data(), static_cast<int>(N)) {}
  VlcLookupTable(const Code* codes, int count);

  /// The entry of the code word at the start of `bits` (left-aligned, at least 16 valid bits).
  Entry lookup(uint32_t bits) const {
    const int zeros = bits == 0 ? 32 : __builtin_clz(bits);
    if (zeros >= kMaxLength) {
      return m_bAllZeroCode ? m_uiAllZeroEntry : Entry{};
    }
    const Row& row = m_aRows[zeros];
    const uint32_t suffix = row.suffixBits == 0 ? 0 : (bits << (zeros + 1)) >> (32 - row.suffixBits);
    return m_aEntries[row.first + suffix];
  }

private:
  struct Row {
    uint16_t first = 0;
    uint8_t suffixBits = 0;
  };
  std::array<Row, kMaxLength> m_aRows{};
  std::array<Entry, 512> m_aEntries{};
  /// Some total_zeros and run_before tables end in a code word of zeros only.
  bool m_bAllZeroCode = false;
  Entry m_uiAllZeroEntry{};
};

/// coeff_token of H.264 Table 9-5, value = TotalCoeff * 4 + TrailingOnes: the tables for 0 <= nC < 2, 2 <= nC < 4,
/// 4 <= nC < 8 and nC = -1 (chroma DC of 4:2:0). nC >= 8 is a 6-bit fixed-length code.
const VlcLookupTable& coeffTokenTable(int tableIndex);
/// total_zeros of Tables 9-7 and 9-8 for tzVlcIndex 1..15 (4x4 blocks).
const VlcLookupTable& totalZerosTable(int tzVlcIndex);
/// total_zeros of Table 9-9 (a) for tzVlcIndex 1..3 (chroma DC of 4:2:0).
const VlcLookupTable& totalZerosChromaDcTable(int tzVlcIndex);
/// run_before of Table 9-10 for zerosLeft 1..7 (7 stands for more than 6).
const VlcLookupTable& runBeforeTable(int zerosLeft);

}  // namespace h264
