#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace h264::test {

/// The MD5 digest of RFC 1321, fed in pieces; checksums of decoded files are compared with it.
class Md5 {
public:
  Md5();

  void update(std::span<const uint8_t> bytes);
  /// The digest as 32 lower-case hexadecimal digits. The object is spent afterwards.
  std::string finishHex();

private:
  void compressBlock(const uint8_t* block);

  std::array<uint32_t, 4> m_auiState;
  std::array<uint8_t, 64> m_aucPending{};
  size_t m_uiPendingBytes = 0;
  uint64_t m_uiTotalBytes = 0;
};

/// The MD5 of a whole file, or an empty text when it cannot be read.
std::string md5OfFile(const std::string& path);

}  // namespace h264::test
