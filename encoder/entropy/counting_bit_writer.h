#pragma once

#include <cstdint>

#include "encoder/entropy/bit_writer_if.h"

namespace h264 {

/// A bit writer that stores nothing and only adds up the bits it is given. Code that knows it writes into a counter
/// calls `add` directly, so that measuring a candidate costs no virtual call per code word.
class CountingBitWriter : public BitWriterIf {
public:
  CountingBitWriter() = default;

  void add(int numBits) { m_iCount += numBits; }
  int getCount() const { return m_iCount; }
  void resetCount() { m_iCount = 0; }

  StatusCode write(uint32_t, int numBits) override {
    m_iCount += numBits;
    return StatusCode::Ok;
  }
  uint32_t getWrittenBitCount() const override { return static_cast<uint32_t>(m_iCount); }
  /// Not offered: a counter does not know where its bytes begin.
  StatusCode alignWithZeros() override;
  StatusCode alignWithOnes() override;
  /// Starts a new count.
  StatusCode flush() override {
    m_iCount = 0;
    return StatusCode::Ok;
  }
  StatusCode writeBytes(const uint8_t*, uint32_t count) override {
    m_iCount += 8 * static_cast<int>(count);
    return StatusCode::Ok;
  }
  StatusCode getPendingByte(uint8_t& byte, int& numBits) const override;

protected:
  /// Bits since the last reset; the owner may set and read it directly.
  int m_iCount = 0;
};

}  // namespace h264
