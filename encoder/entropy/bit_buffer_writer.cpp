/*
 * Packs bit fields into big-endian 32-bit words: `write` fills the accumulator from the top down
 * and stores it once it is full, and `flush` stores the unfinished rest. `init` must succeed
 * before anything can be stored. `flush` comes last, as it moves neither the word pointer nor the
 * free-bit count.
 */
#include "encoder/entropy/bit_buffer_writer.h"

namespace h264 {

StatusCode BitBufferWriter::reset() {
  m_uiWordsLeft = 0;
  m_uiWrittenBits = 0;
  // With no free bits, even a 1-bit write takes the store branch, where zero words left makes it
  // fail.
  m_iFreeBits = 0;
  m_uiAccumulator = 0;
  m_pucNextWord = nullptr;
  return StatusCode::Ok;
}

StatusCode BitBufferWriter::init(uint8_t* buffer, uint32_t length) {
  (void)reset();
  if (buffer == nullptr || length < 4) {
    return fail(StatusCode::Failure, "bit writer on a buffer of %u bytes; at least 4 needed", buffer ? length : 0);
  }
  m_uiWordsLeft = (length + 3) / 4;
  m_pucNextWord = buffer;
  m_iFreeBits = 32;
  return StatusCode::Ok;
}

void BitBufferWriter::storeAccumulator() {
  m_pucNextWord[0] = static_cast<uint8_t>(m_uiAccumulator >> 24);
  m_pucNextWord[1] = static_cast<uint8_t>(m_uiAccumulator >> 16);
  m_pucNextWord[2] = static_cast<uint8_t>(m_uiAccumulator >> 8);
  m_pucNextWord[3] = static_cast<uint8_t>(m_uiAccumulator);
}

StatusCode BitBufferWriter::write(uint32_t value, int numBits) {
  if (numBits <= 0 || numBits > 32) [[unlikely]] {
    if (numBits == 0) {
      return StatusCode::Ok;
    }
    return fail(StatusCode::Failure, "a write of %d bits; 0 to 32 at a time", numBits);
  }
  // A shift by 32 would be undefined, so a full word goes through unmasked.
  if (numBits < 32) {
    value &= (1u << numBits) - 1;
  }
  m_uiWrittenBits += static_cast<uint32_t>(numBits);
  if (numBits < m_iFreeBits) {
    m_iFreeBits -= numBits;
    m_uiAccumulator |= value << m_iFreeBits;
    return StatusCode::Ok;
  }
  if (m_uiWordsLeft == 0) [[unlikely]] {
    return fail(StatusCode::Failure, "the NAL unit does not fit its buffer");
  }
  --m_uiWordsLeft;
  // The field fills this word and its low `rest` bits open the next: 5 bits with 3 free store the
  // top 3 and carry 2 over, which leaves 30 free.
  const int rest = numBits - m_iFreeBits;
  m_uiAccumulator |= static_cast<uint32_t>(uint64_t{value} >> rest);
  storeAccumulator();
  m_pucNextWord += 4;
  m_uiAccumulator = rest == 0 ? 0 : static_cast<uint32_t>(uint64_t{value} << (32 - rest));
  m_iFreeBits = 32 - rest;
  return StatusCode::Ok;
}

StatusCode BitBufferWriter::alignWithZeros() {
  // Words are whole bytes, so the free bits modulo 8 are those missing to the boundary: 13 bits
  // written leave 19 free, and 19 & 7 = 3.
  return write(0, m_iFreeBits & 7);
}

StatusCode BitBufferWriter::alignWithOnes() {
  const int bits = m_iFreeBits & 7;
  return write((1u << bits) - 1, bits);
}

StatusCode BitBufferWriter::flush() {
  if (m_iFreeBits == 32) {
    return StatusCode::Ok;  // nothing pending
  }
  if (m_uiWordsLeft == 0) {
    return fail(StatusCode::Failure, "the NAL unit does not fit its buffer");
  }
  storeAccumulator();
  m_uiWrittenBits = (m_uiWrittenBits + 7) & ~7u;
  return StatusCode::Ok;
}

StatusCode BitBufferWriter::writeBytes(const uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    RETURN_IF_FAILED(write(data[i], 8));
  }
  return StatusCode::Ok;
}

StatusCode BitBufferWriter::getPendingByte(uint8_t& byte, int& numBits) const {
  const int partial = m_iFreeBits & 7;
  if (partial == 0) {
    byte = 0;
    numBits = 0;
    return StatusCode::Ok;
  }
  numBits = 8 - partial;
  // After 13 bits, 19 are free and `partial` is 3, so the 5 pending bits lie at the top of bits 16
  // to 23.
  const int byteShift = m_iFreeBits - partial;  // lowest bit of the byte being filled
  byte = static_cast<uint8_t>(((m_uiAccumulator >> byteShift) & 0xFF) >> partial);
  return StatusCode::Ok;
}

}  // namespace h264
