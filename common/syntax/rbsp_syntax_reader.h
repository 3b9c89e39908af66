#pragma once

#include <cstddef>
#include <cstdint>

#include "common/syntax/header_syntax_reader_if.h"

namespace h264 {

/// A header syntax reader over bytes without emulation prevention, such as an SEI payload, that cannot read beyond
/// them: a read past the end is EndOfBitstream.
class RbspSyntaxReader final : public HeaderSyntaxReaderIf {
public:
  RbspSyntaxReader(const uint8_t* data, std::size_t size) : m_pData(data), m_uiBitCount(size * 8) {}

  StatusCode readSe(int& value, const char* label) override;
  StatusCode readUe(unsigned& value, const char* label) override;
  StatusCode readBits(unsigned& value, unsigned length, const char* label) override;
  StatusCode readFlag(bool& flag, const char* label) override;
  StatusCode readByteAlignWithStopBit() override;
  StatusCode readZeroAlign() override;
  bool moreRbspData() override;

  std::size_t getReadBitCount() const { return m_uiPosition; }
  std::size_t getBitsLeft() const { return m_uiBitCount - m_uiPosition; }

private:
  unsigned bitAt(std::size_t position) const { return (m_pData[position >> 3] >> (7 - (position & 7))) & 1; }

  const uint8_t* m_pData;
  std::size_t m_uiBitCount;
  std::size_t m_uiPosition = 0;
};

}  // namespace h264
