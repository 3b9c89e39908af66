/*
 * Writes header syntax elements for tests, either as real bits in memory or as a bare count. Each
 * element of the memory writer ends in putBit, which keeps the buffer and the bit count in step.
 * The counting writer adds up the same code lengths, so equal calls give equal counts until
 * finishRbsp adds its bits.
 */
#include "tests/support/header_bits.h"

#include <bit>

namespace h264 {

void HeaderBitWriter::putBit(unsigned bit) {
  if (m_uiBitCount % 8 == 0) {
    m_aBytes.push_back(0);
  }
  if (bit) {
    m_aBytes.back() |= static_cast<uint8_t>(0x80u >> (m_uiBitCount % 8));
  }
  ++m_uiBitCount;
}

StatusCode HeaderBitWriter::writeBits(unsigned value, unsigned length, const char* label) {
  m_aLabels.emplace_back(label);
  for (unsigned i = length; i-- > 0;) {
    putBit((value >> i) & 1);
  }
  return StatusCode::Ok;
}

StatusCode HeaderBitWriter::writeUe(unsigned value, const char* label) {
  // Widened to 64 bits so that 0xffffffff plus one does not wrap to 0. The value 3 gives code 4,
  // three bits long, written as two zeros and then 100.
  const uint64_t code = uint64_t{value} + 1;
  const unsigned length = static_cast<unsigned>(std::bit_width(code));
  m_aLabels.emplace_back(label);
  for (unsigned i = 1; i < length; ++i) {
    putBit(0);
  }
  for (unsigned i = length; i-- > 0;) {
    putBit(static_cast<unsigned>((code >> i) & 1));
  }
  return StatusCode::Ok;
}

StatusCode HeaderBitWriter::writeSe(int value, const char* label) {
  // Positive n becomes 2n - 1 and the rest -2n, by unsigned wrap-around: 2 gives 3, -2 gives 4.
  const uint32_t code = value > 0 ? 2 * static_cast<uint32_t>(value) - 1 : 0u - 2 * static_cast<uint32_t>(value);
  return writeUe(code, label);
}

StatusCode HeaderBitWriter::writeSignedBits(int value, unsigned length, const char* label) {
  // A shift by 32 would be undefined, hence the separate full mask; -3 in 5 bits is 11101.
  const unsigned mask = length >= 32 ? ~0u : (1u << length) - 1;
  return writeBits(static_cast<unsigned>(value) & mask, length, label);
}

StatusCode HeaderBitWriter::writeFlag(bool flag, const char* label) {
  return writeBits(flag ? 1 : 0, 1, label);
}

void HeaderBitWriter::finishRbsp() {
  // On a byte boundary this adds a whole byte, 0x80.
  putBit(1);
  while (m_uiBitCount % 8 != 0) {
    putBit(0);
  }
}

std::string HeaderBitWriter::bitString() const {
  std::string bits;
  for (unsigned i = 0; i < m_uiBitCount; ++i) {
    bits += (m_aBytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  }
  return bits;
}

StatusCode CountingHeaderWriter::writeUe(unsigned value, const char*) {
  m_uiBitCount += 2 * static_cast<unsigned>(std::bit_width(uint64_t{value} + 1)) - 1;
  return StatusCode::Ok;
}

StatusCode CountingHeaderWriter::writeSe(int value, const char* label) {
  const uint32_t code = value > 0 ? 2 * static_cast<uint32_t>(value) - 1 : 0u - 2 * static_cast<uint32_t>(value);
  return writeUe(code, label);
}

StatusCode CountingHeaderWriter::writeBits(unsigned, unsigned length, const char*) {
  m_uiBitCount += length;
  return StatusCode::Ok;
}

StatusCode CountingHeaderWriter::writeSignedBits(int, unsigned length, const char*) {
  m_uiBitCount += length;
  return StatusCode::Ok;
}

StatusCode CountingHeaderWriter::writeFlag(bool, const char*) {
  ++m_uiBitCount;
  return StatusCode::Ok;
}

// The first bit lands in the top of the first byte: "1 010 011" gives 0xa6.
std::vector<uint8_t> bitsToBytes(const std::string& bits) {
  std::vector<uint8_t> bytes;
  unsigned count = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') {
      continue;
    }
    if (count % 8 == 0) {
      bytes.push_back(0);
    }
    if (c == '1') {
      bytes.back() |= static_cast<uint8_t>(0x80u >> (count % 8));
    }
    ++count;
  }
  return bytes;
}

}  // namespace h264
