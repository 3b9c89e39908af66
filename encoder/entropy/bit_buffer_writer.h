#pragma once

#include <cstdint>

#include "encoder/entropy/bit_writer_if.h"

namespace h264 {

/// Writes bits into a byte buffer that its user provides and owns. Bits gather in a 32-bit accumulator that is
/// stored one word at a time, most significant byte first, so the buffer holds the bitstream in transmission order.
/// The NAL unit writer starts it on its work buffer for every NAL unit.
class BitBufferWriter final : public BitWriterIf {
public:
  BitBufferWriter() = default;
  BitBufferWriter(const BitBufferWriter&) = delete;
  BitBufferWriter& operator=(const BitBufferWriter&) = delete;

  /// Empty: every later store fails until `init`.
  StatusCode reset();
  /// Starts on `buffer`, which must hold `length` bytes rounded up to whole 32-bit words; fails for null or fewer
  /// than 4 bytes and leaves the writer empty.
  StatusCode init(uint8_t* buffer, uint32_t length);

  StatusCode write(uint32_t value, int numBits) override;
  uint32_t getWrittenBitCount() const override { return m_uiWrittenBits; }
  StatusCode alignWithZeros() override;
  StatusCode alignWithOnes() override;
  StatusCode flush() override;
  StatusCode writeBytes(const uint8_t* data, uint32_t count) override;
  StatusCode getPendingByte(uint8_t& byte, int& numBits) const override;

private:
  StatusCode writeWord(uint32_t value, int numBits);
  void storeAccumulator();

  uint32_t m_uiWordsLeft = 0;
  uint32_t m_uiWrittenBits = 0;
  int m_iFreeBits = 0;
  uint32_t m_uiAccumulator = 0;
  uint8_t* m_pucNextWord = nullptr;
};

}  // namespace h264
