/*
 * Ties the arithmetic decoder to the bit reader: setBitReader() comes first, start() takes over at
 * a byte boundary, and finish() hands the position back. Between the two the engine fetches bytes
 * by itself and the bit reader stands still.
 */
#include "decoder/entropy/cabac_decoder.h"

namespace h264 {

StatusCode CabacDecodingEngine::setBitReader(BitReadBuffer* reader) {
  if (reader == nullptr) {
    return fail(StatusCode::Failure, "CABAC decoder without a bit reader");
  }
  m_pBitReader = reader;
  return StatusCode::Ok;
}

StatusCode CabacDecodingEngine::start() {
  BitReadBuffer& reader = *m_pBitReader;
  RETURN_IF_FAILED(reader.skipBits(static_cast<uint32_t>(reader.getBitsToByteBoundary())));
  m_pStart = reader.getBuffer() + reader.getBitsRead() / 8;
  m_uiAvailableBits = reader.getBitsLeft();
  m_pEnd = m_pStart + (m_uiAvailableBits + 7) / 8;
  m_uiZeroBytes = 0;
  // Minus 9 accounts for the offset register: the 16 bits of the first refill leave 16 - 9 = 7
  // ahead.
  m_cWindow = {.range = 510, .value = 0, .bits = -9, .next = m_pStart};
  refill(m_cWindow);  // codIOffset = the first 9 bits, 7 bits ahead
  if (m_uiAvailableBits < 9) {
    return fail(StatusCode::EndOfBitstream, "slice data of %u bits; CABAC needs 9 to start", m_uiAvailableBits);
  }
  return StatusCode::Ok;
}

StatusCode CabacDecodingEngine::finish() {
  const uint32_t position = getBitPosition();
  if (position > m_uiAvailableBits) {
    return fail(StatusCode::EndOfBitstream, "CABAC decoding ran %u bits past the end of the slice data",
                position - m_uiAvailableBits);
  }
  // The bit reader stood at m_pStart when start() ran; move it on by what the arithmetic decoder used.
  BitReadBuffer& reader = *m_pBitReader;
  const uint32_t readerPosition = static_cast<uint32_t>(8 * (m_pStart - reader.getBuffer()));
  const uint32_t target = readerPosition + position;
  // A repeated call finds the target already reached and skips nothing.
  if (target > reader.getBitsRead()) {
    RETURN_IF_FAILED(reader.skipBits(target - reader.getBitsRead()));
  }
  return StatusCode::Ok;
}

StatusCode CabacDecodingEngine::decodeExpGolombBypass(uint32_t& value, int k) {
  uint32_t result = 0;
  while (decodeBypass() != 0) {
    // Each leading 1 adds the current step and doubles the next. Example with k = 0: bins 1 1 0
    // add 1 + 2, then the two bins 0 1 add 1, giving 4.
    result += 1u << k;
    ++k;
    // Bounding k keeps the shifts and the sum within 32 bits.
    if (k >= 31 || hasOverrun()) {
      return fail(hasOverrun() ? StatusCode::EndOfBitstream : StatusCode::InvalidValue,
                  "Exp-Golomb bypass code with more than 31 leading ones");
    }
  }
  while (k-- > 0) {
    result += static_cast<uint32_t>(decodeBypass()) << k;
  }
  value = result;
  return StatusCode::Ok;
}

}  // namespace h264
