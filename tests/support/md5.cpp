/*
 * Computes MD5 over data that arrives in pieces of any size. Full 64-byte blocks go straight to
 * compressBlock, which folds them into the four state words, and the rest waits in the pending
 * buffer for the next update. finishHex sends the padding through that same update and then prints
 * the state, so it must come last and only once per object.
 */
#include "tests/support/md5.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace h264::test {
namespace {

// RFC 1321, clause 3.4: the per-step left rotations and the sine-derived constants.
constexpr std::array<int, 64> kShifts = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                         5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                         4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                         6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::array<uint32_t, 64> kConstants = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

Md5::Md5() : m_auiState{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::compressBlock(const uint8_t* block) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    // Words are assembled low byte first whatever the byte order of the machine.
    words[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 | uint32_t{block[4 * i + 2]} << 16 |
               uint32_t{block[4 * i + 3]} << 24;
  }
  uint32_t a = m_auiState[0], b = m_auiState[1], c = m_auiState[2], d = m_auiState[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int word;
    if (i < 16) {
      f = (b & c) | (~b & d);
      word = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each later round visits all 16 words in another order; this one starts 1, 6, 11, 0.
      word = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      word = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      word = (7 * i) % 16;
    }
    const uint32_t rotated = std::rotl(a + f + kConstants[i] + words[word], kShifts[i]);
    // The four assignments must stay in this order: each saves a value before the next overwrites
    // it, and b still holds its old value when the rotated sum is added.
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  m_auiState[0] += a;
  m_auiState[1] += b;
  m_auiState[2] += c;
  m_auiState[3] += d;
}

void Md5::update(std::span<const uint8_t> bytes) {
  m_uiTotalBytes += bytes.size();
  size_t used = 0;
  if (m_uiPendingBytes > 0) {
    // Tops up a block begun by an earlier call. Fewer than 64 bytes are pending between calls, so
    // there is always room for at least one.
    used = std::min(bytes.size(), 64 - m_uiPendingBytes);
    std::memcpy(m_aucPending.data() + m_uiPendingBytes, bytes.data(), used);
    m_uiPendingBytes += used;
    if (m_uiPendingBytes < 64) {
      return;
    }
    compressBlock(m_aucPending.data());
    m_uiPendingBytes = 0;
  }
  for (; used + 64 <= bytes.size(); used += 64) {
    compressBlock(bytes.data() + used);
  }
  m_uiPendingBytes = bytes.size() - used;
  std::memcpy(m_aucPending.data(), bytes.data() + used, m_uiPendingBytes);
}

std::string Md5::finishHex() {
  // Taken before the padding, because update also adds the padding to the total.
  const uint64_t bitCount = m_uiTotalBytes * 8;
  uint8_t padding[72] = {0x80};
  // Fills up to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes pending it is 53, which
  // ends one block; with 60 pending it is 60, which ends a second. The largest case, 64 plus 8,
  // sets the buffer size.
  const size_t padBytes = (m_uiPendingBytes < 56 ? 56 : 120) - m_uiPendingBytes;
  for (int i = 0; i < 8; ++i) {
    padding[padBytes + i] = static_cast<uint8_t>(bitCount >> (8 * i));
  }
  update({padding, padBytes + 8});
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint32_t word : m_auiState) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
  }
  return hex;
}

std::string md5OfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return {};
  }
  Md5 md5;
  std::vector<uint8_t> chunk(1 << 16);
  size_t count;
  while ((count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
    md5.update({chunk.data(), count});
  }
  // fread returns 0 both at the end and on an error, so the error flag decides, and it has to be
  // read before the file is closed.
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  return readFailed ? std::string{} : md5.finishHex();
}

}  // namespace h264::test
