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
/// It reads the slice data bytes directly, several at a time: `Window::value` holds codIOffset shifted left by
/// `Window::bits` together with the next `bits` bits of the stream, so a bin is a compare and a subtraction and a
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

  /// The state of the arithmetic decoder: range, offset window, bits ahead, next byte. Hot loops work on a local copy
  /// (`window`, then `setWindow`): a store of a context state byte may alias any member, so members would be
  /// reloaded after every bin, while a local whose address never escapes stays in registers.
  struct Window {
    uint32_t range = 510;
    uint32_t value = 0;
    int bits = 0;
    const uint8_t* next = nullptr;
  };
  Window window() const { return m_cWindow; }
  void setWindow(const Window& window) { m_cWindow = window; }

  /// DecodeDecision (9.3.3.2.1).
  int decodeBin(uint8_t& state) { return decodeBin(m_cWindow, state); }
  int decodeBin(Window& w, uint8_t& state) {
    // The state byte is stored before the window, so that the window need not be read again after it.
    const uint8_t current = state;
    uint32_t range = w.range;
    uint32_t value = w.value;
    int bits = w.bits;
    int bin = current & 1;
    const uint32_t rangeLps = kCabacRangeLps[current >> 1][(range >> 6) & 3];
    range -= rangeLps;
    const uint32_t scaled = range << bits;
    uint8_t next;
    if (value < scaled) {
      next = kCabacStateAfterMps[current];
      if (range < 256) {
        range <<= 1;
        --bits;
      }
    } else {
      value -= scaled;
      const int shift = std::countl_zero(rangeLps) - 23;
      range = rangeLps << shift;
      bits -= shift;
      next = kCabacStateAfterLps[current];
      bin = 1 - bin;
    }
    state = next;
    w.range = range;
    w.value = value;
    w.bits = bits;
    if (bits < 8) {
      refill(w);
    }
    return bin;
  }

  /// DecodeBypass (9.3.3.2.3).
  int decodeBypass() { return decodeBypass(m_cWindow); }
  int decodeBypass(Window& w) {
    --w.bits;
    const uint32_t scaled = w.range << w.bits;
    int bin = 0;
    if (w.value >= scaled) {
      w.value -= scaled;
      bin = 1;
    }
    if (w.bits < 8) {
      refill(w);
    }
    return bin;
  }

  /// DecodeTerminate (9.3.3.2.2): a 1 leaves range and offset as they are.
  int decodeTerminate() {
    Window& w = m_cWindow;
    w.range -= 2;
    if (w.value >= (w.range << w.bits)) {
      return 1;
    }
    if (w.range < 256) {
      w.range <<= 1;
      --w.bits;
      if (w.bits < 8) {
        refill(w);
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
    return static_cast<uint32_t>(8 * (m_cWindow.next - m_pStart) + 8 * m_uiZeroBytes) -
           static_cast<uint32_t>(m_cWindow.bits);
  }

private:
  void refill(Window& w) {
    uint32_t bytes = 0;
    if (m_pEnd - w.next >= 2) [[likely]] {
      bytes = (static_cast<uint32_t>(w.next[0]) << 8) | w.next[1];
      w.next += 2;
    } else {
      // Past the end the stream reads as zeros; inline too, so that the window's address never escapes.
      for (int i = 0; i < 2; ++i) {
        bytes <<= 8;
        if (w.next < m_pEnd) {
          bytes |= *w.next++;
        } else {
          ++m_uiZeroBytes;
        }
      }
    }
    w.value = (w.value << 16) | bytes;
    w.bits += 16;
  }

  BitReadBuffer* m_pBitReader = nullptr;
  Window m_cWindow;
  const uint8_t* m_pStart = nullptr;
  const uint8_t* m_pEnd = nullptr;
  uint32_t m_uiZeroBytes = 0;  ///< bytes fetched past the end, read as zeros
  uint32_t m_uiAvailableBits = 0;
};

}  // namespace h264
