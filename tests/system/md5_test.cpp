// The checksum that the stream tests rely on, against the digests of RFC 1321.

#include "tests/support/md5.h"

#include <string>

#include <gtest/gtest.h>
namespace h264::test {
// Hashes each text twice, in one update and byte by byte, and expects the same known digest both
// ways, so the result must not depend on how the input is split.
TEST(Md5, MatchesTheReferenceDigests) {
  struct Row {
    std::string text;
    const char* md5;
  };
  const Row rows[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const Row& row : rows) {
    Md5 whole;
    whole.update({reinterpret_cast<const uint8_t*>(row.text.data()), row.text.size()});
    EXPECT_EQ(whole.finishHex(), row.md5) << row.text;
    Md5 pieces;
    // The 80-character text is longer than one 64-byte MD5 block, so these single-byte updates
    // cross a block boundary.
    for (char c : row.text) {
      const uint8_t b = static_cast<uint8_t>(c);
      pieces.update({&b, 1});
    }
    EXPECT_EQ(pieces.finishHex(), row.md5) << row.text;
  }
}
}  // namespace h264::test
