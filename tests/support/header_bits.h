#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/syntax/header_syntax_writer_if.h"
#include "common/syntax/rbsp_syntax_reader.h"

namespace h264 {

/// A header syntax writer into memory, Exp-Golomb codes as in H.264 clause 9.1, for round trips in tests.
class HeaderBitWriter final : public HeaderSyntaxWriterIf {
public:
  StatusCode writeUe(unsigned value, const char* label) override;
  StatusCode writeSe(int value, const char* label) override;
  StatusCode writeBits(unsigned value, unsigned length, const char* label) override;
  StatusCode writeSignedBits(int value, unsigned length, const char* label) override;
  StatusCode writeFlag(bool flag, const char* label) override;
  unsigned getWrittenBitCount() const override { return m_uiBitCount; }

  /// Adds the RBSP stop bit and zeros up to the byte boundary.
  void finishRbsp();
  const std::vector<uint8_t>& bytes() const { return m_aBytes; }
  /// The bits written so far as a string of '0' and '1'.
  std::string bitString() const;
  /// The labels of the elements written, in order.
  const std::vector<std::string>& labels() const { return m_aLabels; }

private:
  void putBit(unsigned bit);

  std::vector<uint8_t> m_aBytes;
  unsigned m_uiBitCount = 0;
  std::vector<std::string> m_aLabels;
};

/// A writer that only counts, as the encoder's counting writer does.
class CountingHeaderWriter final : public HeaderSyntaxWriterIf {
public:
  StatusCode writeUe(unsigned value, const char*) override;
  StatusCode writeSe(int value, const char* label) override;
  StatusCode writeBits(unsigned, unsigned length, const char*) override;
  StatusCode writeSignedBits(int, unsigned length, const char*) override;
  StatusCode writeFlag(bool, const char*) override;
  unsigned getWrittenBitCount() const override { return m_uiBitCount; }

private:
  unsigned m_uiBitCount = 0;
};

/// Bytes of a bit string such as "1 010 011", blanks ignored, padded with zeros.
std::vector<uint8_t> bitsToBytes(const std::string& bits);

/// A reader that owns the bytes it reads.
class HeaderBitReader {
public:
  explicit HeaderBitReader(std::vector<uint8_t> bytes)
      : m_aBytes(std::move(bytes)), m_cReader(m_aBytes.data(), m_aBytes.size()) {}
  RbspSyntaxReader& reader() { return m_cReader; }

private:
  std::vector<uint8_t> m_aBytes;
  RbspSyntaxReader m_cReader;
};

}  // namespace h264
