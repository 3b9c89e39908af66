/*
 * Checks which quadrants of a macroblock the padder overwrites for a given mask of intra
 * neighbours, and with which samples. Each scope loads a fresh CentreMacroblock, because padMb
 * changes the buffer in place, and compares the result with the source planes, which keep the
 * samples from before the call.
 */
#include "common/macroblock/intra_border_padder.h"

#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/mb_buffer16.h"

namespace h264 {
namespace {

/// The centre macroblock of a 3 x 3 macroblock picture, every sample distinct, loaded with its margin ring.
struct CentreMacroblock {
  std::vector<int16_t> luma = std::vector<int16_t>(48 * 48);
  std::vector<int16_t> cb = std::vector<int16_t>(24 * 24);
  std::vector<int16_t> cr = std::vector<int16_t>(24 * 24);
  MbBuffer16 mb;

  CentreMacroblock() {
    for (int i = 0; i < 48 * 48; ++i) {
      // The modulus 251 is no divisor of the 48-sample stride, so a sample differs from those
      // directly beside and above it, and a fill from the wrong row or column shows up.
      luma[i] = static_cast<int16_t>(i % 251);
    }
    for (int i = 0; i < 24 * 24; ++i) {
      cb[i] = static_cast<int16_t>(i % 241);
      // The offset of 1000 keeps Cr values (1000 to 1238) apart from Cb values (0 to 240), so
      // swapped planes cannot match.
      cr[i] = static_cast<int16_t>(1000 + i % 239);
    }
    const YuvPlanes<int16_t> planes{{luma.data(), 48}, {cb.data(), 24}, {cr.data(), 24}};
    // The offset is given in luma samples. In the 24 x 24 chroma planes the centre macroblock
    // starts at (8, 8).
    mb.loadWithMargin(planes.offset(16, 16));
  }
  int lumaAt(int x, int y) const { return mb.luma().at(x, y); }
  /// The picture's luma sample at macroblock position (x, y), margin included.
  int original(int x, int y) const { return luma[(16 + y) * 48 + 16 + x]; }
};

/// Whether every luma sample of quadrant (qx, qy) (0 or 1 each) equals `expected` (x, y).
template <typename Expected>
::testing::AssertionResult quadrantIs(const CentreMacroblock& m, int qx, int qy, Expected expected) {
  // Stops at the first differing sample, so a failure names one position with both values.
  for (int y = 8 * qy; y < 8 * qy + 8; ++y) {
    for (int x = 8 * qx; x < 8 * qx + 8; ++x) {
      if (m.lumaAt(x, y) != expected(x, y)) {
        return ::testing::AssertionFailure()
               << "at " << x << ", " << y << ": " << m.lumaAt(x, y) << " not " << expected(x, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(IntraBorderPadder, QuadrantsFollowTheirIntraNeighbours) {
  const IntraBorderPadder padder;
  {
    CentreMacroblock m;
    ASSERT_EQ(padder.padMb(m.mb, 0), StatusCode::Ok);
    for (int q = 0; q < 4; ++q) {
      EXPECT_TRUE(quadrantIs(m, q & 1, q >> 1, [&](int x, int y) { return m.original(x, y); })) << "mask 0";
    }
  }
  {
    CentreMacroblock m;
    ASSERT_EQ(padder.padMb(m.mb, IntraBorderPadder::kAbove), StatusCode::Ok);
    // The row just above the macroblock is repeated downwards through the upper two quadrants. The
    // lower two do not touch that neighbour and keep their samples.
    const auto above = [&](int x, int) { return m.original(x, -1); };
    const auto unchanged = [&](int x, int y) { return m.original(x, y); };
    EXPECT_TRUE(quadrantIs(m, 0, 0, above));
    EXPECT_TRUE(quadrantIs(m, 1, 0, above));
    EXPECT_TRUE(quadrantIs(m, 0, 1, unchanged));
    EXPECT_TRUE(quadrantIs(m, 1, 1, unchanged));
  }
  {
    // Above and left without the corner: the diagonal fill top-left, replication elsewhere.
    CentreMacroblock m;
    ASSERT_EQ(padder.padMb(m.mb, IntraBorderPadder::kAbove | IntraBorderPadder::kLeft), StatusCode::Ok);
    EXPECT_TRUE(quadrantIs(m, 1, 0, [&](int x, int) { return m.original(x, -1); }));
    EXPECT_TRUE(quadrantIs(m, 0, 1, [&](int, int y) { return m.original(-1, y); }));
    EXPECT_TRUE(quadrantIs(m, 1, 1, [&](int x, int y) { return m.original(x, y); }));
    // This shows that the diagonal fill changed the quadrant, without pinning down the filled
    // values.
    EXPECT_FALSE(quadrantIs(m, 0, 0, [&](int x, int y) { return m.original(x, y); }));
  }
  {
    CentreMacroblock m;
    ASSERT_EQ(padder.padMb(m.mb, IntraBorderPadder::kBelowRight), StatusCode::Ok);
    // The whole quadrant takes the one sample diagonally below the macroblock's last one.
    EXPECT_TRUE(quadrantIs(m, 1, 1, [&](int, int) { return m.original(16, 16); }));
    EXPECT_TRUE(quadrantIs(m, 0, 0, [&](int x, int y) { return m.original(x, y); }));
    // Chroma (16, 16) in the plane is that same corner, as the centre block covers 8 to 15.
    EXPECT_EQ(m.mb.cb().at(7, 7), m.cb[16 * 24 + 16]);
    EXPECT_EQ(m.mb.cr().at(4, 4), m.cr[16 * 24 + 16]);
    // (3, 3) is the last sample of the upper left chroma quadrant, next to the filled one, and
    // must keep its value from plane position 8 + 3 = 11.
    EXPECT_EQ(m.mb.cr().at(3, 3), m.cr[11 * 24 + 11]);
  }
}

}  // namespace
}  // namespace h264
