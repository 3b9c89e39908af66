/*
 * Reads bits from the most significant end of each byte and advances one shared position. Flags
 * and Exp-Golomb codes are built on readBits, and signed codes on readUe. bitAt has no bounds
 * check of its own, so each caller compares the position with the bit count first. A refused
 * readBits leaves the position alone, but a failed readUe may already have consumed leading zeros.
 */
#include "common/syntax/rbsp_syntax_reader.h"

namespace h264 {

StatusCode RbspSyntaxReader::readBits(unsigned& value, unsigned length, const char* label) {
  if (length > 32) {
    return fail(StatusCode::InvalidValue, "%s: %u bits at once; at most 32", label, length);
  }
  if (length > getBitsLeft()) {
    return fail(StatusCode::EndOfBitstream, "%s: %u bits asked, %zu left", label, length, getBitsLeft());
  }
  uint64_t bits = 0;
  for (unsigned i = 0; i < length; ++i) {
    bits = (bits << 1) | bitAt(m_uiPosition++);
  }
  value = static_cast<unsigned>(bits);
  return StatusCode::Ok;
}

StatusCode RbspSyntaxReader::readFlag(bool& flag, const char* label) {
  unsigned bit = 0;
  RETURN_IF_FAILED(readBits(bit, 1, label));
  flag = bit == 1;
  return StatusCode::Ok;
}

StatusCode RbspSyntaxReader::readUe(unsigned& value, const char* label) {
  unsigned leadingZeros = 0;
  while (true) {
    if (m_uiPosition >= m_uiBitCount) {
      return fail(StatusCode::EndOfBitstream, "%s: the Exp-Golomb code runs past the end", label);
    }
    if (bitAt(m_uiPosition++) == 1) {
      break;
    }
    // At most 31 zeros keeps the largest value at 2^32 - 2, which still fits an unsigned.
    if (++leadingZeros > 31) {
      return fail(StatusCode::InvalidValue, "%s: Exp-Golomb code of more than 31 leading zeros", label);
    }
  }
  unsigned suffix = 0;
  RETURN_IF_FAILED(readBits(suffix, leadingZeros, label));
  // The code 00101 has two leading zeros and the suffix 01, giving 4 - 1 + 1 = 4. Without leading
  // zeros the suffix has no bits and the value is 0.
  value = static_cast<unsigned>((uint64_t{1} << leadingZeros) - 1 + suffix);
  return StatusCode::Ok;
}

StatusCode RbspSyntaxReader::readSe(int& value, const char* label) {
  unsigned code = 0;
  RETURN_IF_FAILED(readUe(code, label));
  // Codes 1, 2, 3, 4 become 1, -1, 2, -2. The 64-bit type keeps the addition from wrapping at
  // large codes.
  const int64_t magnitude = (int64_t{code} + 1) / 2;
  value = static_cast<int>(code & 1 ? magnitude : -magnitude);
  return StatusCode::Ok;
}

StatusCode RbspSyntaxReader::readByteAlignWithStopBit() {
  if ((m_uiPosition & 7) == 0) {
    return StatusCode::Ok;
  }
  // At position 13 three bits remain in the byte, and they must read 100, which is 4.
  const unsigned length = 8 - static_cast<unsigned>(m_uiPosition & 7);
  unsigned bits = 0;
  RETURN_IF_FAILED(readBits(bits, length, "alignment bits"));
  if (bits != 1u << (length - 1)) {
    return fail(StatusCode::Failure, "alignment bits are not a one followed by zeros");
  }
  return StatusCode::Ok;
}

StatusCode RbspSyntaxReader::readZeroAlign() {
  const std::size_t aligned = (m_uiPosition + 7) & ~std::size_t{7};
  if (aligned > m_uiBitCount) {
    return fail(StatusCode::EndOfBitstream, "alignment runs past the end");
  }
  m_uiPosition = aligned;
  return StatusCode::Ok;
}

// Trailing zeros are skipped backwards. With the byte 10000000 ahead, only the stop bit is left
// and the result is false; with 10100000 it is true. All zeros also give false.
bool RbspSyntaxReader::moreRbspData() {
  std::size_t last = m_uiBitCount;
  while (last > m_uiPosition && bitAt(last - 1) == 0) {
    --last;
  }
  // `last` - 1 is the stop bit, when there is one after the read position.
  return last > m_uiPosition + 1;
}

}  // namespace h264
