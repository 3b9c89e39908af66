#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

/// The sink of every bit the encoder writes or only measures: most significant bit first, as transmitted.
class BitWriterIf {
public:
  virtual ~BitWriterIf() = default;

  /// The low `numBits` bits of `value` (0..32 bits; higher bits of `value` are ignored).
  virtual StatusCode write(uint32_t value, int numBits) = 0;
  virtual uint32_t getWrittenBitCount() const = 0;
  /// Zero bits up to the next byte boundary; nothing at a boundary.
  virtual StatusCode alignWithZeros() = 0;
  /// One bits up to the next byte boundary; nothing at a boundary.
  virtual StatusCode alignWithOnes() = 0;
  /// Ends the content: the partly filled word is stored and the count rounded up to whole bytes.
  virtual StatusCode flush() = 0;
  virtual StatusCode writeBytes(const uint8_t* data, uint32_t count) = 0;
  /// The bits of the byte being filled, right-aligned, and their number (0 at a byte boundary).
  virtual StatusCode getPendingByte(uint8_t& byte, int& numBits) const = 0;
};

}  // namespace h264
