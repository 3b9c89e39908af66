#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "common/base/status.h"
#include "common/macroblock/cabac_tables.h"
#include "decoder/entropy/bit_read_buffer.h"

namespace h264 {

/// The context state byte (pStateIdx << 1) | valMPS after a most probable and after a least probable symbol (the
/// transitions of clause 9.3.3.2.1.1, which also flip valMPS when an LPS meets pStateIdx 0), by state byte: one load
/// per bin instead of the compare and the table look-up.
inline constexpr auto kCabacStateAfterMps = [] {
  std::array<uint8_t, 128> table{};
  for (int state = 0; state < 128; ++state) {
    table[state] = static_cast<uint8_t>((state >> 1) < 62 ? state + 2 : state);
  }
  return table;
}();
inline constexpr auto kCabacStateAfterLps = [] {
  std::array<uint8_t, 128> table{};
  for (int state = 0; state < 128; ++state) {
    const int stateIdx = state >> 1;
    const int mps = state & 1;
    table[state] = static_cast<uint8_t>((kCabacNextStateLps[stateIdx] << 1) | (stateIdx == 0 ? 1 - mps : mps));
  }
  return table;
}();

/// The binary arithmetic decoder of H.264 clauses 9.3.1.2 and 9.3.3.2.
///
/// It reads the slice data bytes directly, several at a time: `m_uiValue` holds codIOffset shifted left by
/// `m_iBits` together with the next `m_iBits` bits of the stream, so a bin is a compare and a subtraction and a
/// renormalisation is one shift found by counting leading zeros. Context states are the byte
/// (pStateIdx << 1) | valMPS of CabacContextState.
class CabacDecodingEngine {
public:
  CabacDecodingEngine() = default;
  virtual ~CabacDecodingEngine() = default;

  StatusCode setBitReader(BitReadBuffer* reader);
  BitReadBuffer* getBitReader() const { return m_pBitReader; }

  /// Initialisation at the next byte boundary of the bit reader (clause 9.3.1.2).
  StatusCode start();
  /// Moves the bit reader to the first bit that the arithmetic decoder has not used: after a terminate bin of 1 that
  /// is the start of pcm_alignment_zero_bit, or the bit after rbsp_stop_one_bit.
  StatusCode finish();

  /// DecodeDecision (9.3.3.2.1).
  int decodeBin(uint8_t& state) {
    int bin = state & 1;
    const uint32_t rangeLps = kCabacRangeLps[state >> 1][(m_uiRange >> 6) & 3];
    m_uiRange -= rangeLps;
    const uint32_t scaled = m_uiRange << m_iBits;
    if (m_uiValue < scaled) {
      state = kCabacStateAfterMps[state];
      if (m_uiRange < 256) {
        m_uiRange <<= 1;
        --m_iBits;
      }
    } else {
      m_uiValue -= scaled;
      const int shift = std::countl_zero(rangeLps) - 23;
      m_uiRange = rangeLps << shift;
      m_iBits -= shift;
      state = kCabacStateAfterLps[state];
      bin = 1 - bin;
    }
    if (m_iBits < 8) {
      refill();
    }
    return bin;
  }

  /// DecodeBypass (9.3.3.2.3).
  int decodeBypass() {
    --m_iBits;
    const uint32_t scaled = m_uiRange << m_iBits;
    int bin = 0;
    if (m_uiValue >= scaled) {
      m_uiValue -= scaled;
      bin = 1;
    }
    if (m_iBits < 8) {
      refill();
    }
    return bin;
  }

  /// DecodeTerminate (9.3.3.2.2): a 1 leaves range and offset as they are.
  int decodeTerminate() {
    m_uiRange -= 2;
    if (m_uiValue >= (m_uiRange << m_iBits)) {
      return 1;
    }
    if (m_uiRange < 256) {
      m_uiRange <<= 1;
      --m_iBits;
      if (m_iBits < 8) {
        refill();
      }
    }
    return 0;
  }

  /// Bypass bins of an Exp-Golomb suffix of order k (UEGk, clause 9.3.2.3); fails beyond 32-bit values.
  StatusCode decodeExpGolombBypass(uint32_t& value, int k);

  /// True when the decoder has used more bits than the slice data holds.
  bool hasOverrun() const { return getBitPosition() > m_uiAvailableBits; }
  /// Bits the arithmetic decoder has used since start().
  uint32_t getBitPosition() const {
    return static_cast<uint32_t>(8 * (m_pNext - m_pStart) + 8 * m_uiZeroBytes) - static_cast<uint32_t>(m_iBits);
  }

private:
  void refill() {
    uint32_t bytes = 0;
    if (m_pEnd - m_pNext >= 2) {
      bytes = (static_cast<uint32_t>(m_pNext[0]) << 8) | m_pNext[1];
      m_pNext += 2;
    } else {
      bytes = refillAtEnd();
    }
    m_uiValue = (m_uiValue << 16) | bytes;
    m_iBits += 16;
  }
  uint32_t refillAtEnd();

  BitReadBuffer* m_pBitReader = nullptr;
  uint32_t m_uiRange = 510;
  uint32_t m_uiValue = 0;
  int m_iBits = 0;
  const uint8_t* m_pStart = nullptr;
  const uint8_t* m_pNext = nullptr;
  const uint8_t* m_pEnd = nullptr;
  uint32_t m_uiZeroBytes = 0;  ///< bytes fetched past the end, read as zeros
  uint32_t m_uiAvailableBits = 0;
};

}  // namespace h264
