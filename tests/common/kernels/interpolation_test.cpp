/*
 * Checks luma and chroma sample interpolation against references computed one sample at a time, so
 * that the kernels may be rewritten freely as long as every output sample stays equal. RandomPlane
 * supplies a padded reference from a fixed seed, and referenceLuma gives the expected luma sample
 * for a position and a quarter-sample fraction. The fused averaging tests instead run the ordinary
 * prediction first and take the rounded mean of it with an earlier prediction. The remaining tests
 * pin rounding and clipping with signed samples, which differ from what 8-bit pictures need, and
 * the layout of the half-sample plane.
 */
#include "common/kernels/interpolation.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

/// A padded plane of random samples with room for every tap of a 16x16 block.
template <typename Sample>
struct RandomPlane {
  static constexpr int kSize = 48;
  // The margin leaves 16 samples before the block and 48 - 16 - 16 = 16 after it. The six-tap
  // filter reads from 2 before to 3 after each position, so a 16x16 block reaches only columns and
  // rows 14 to 34 of the 48.
  static constexpr int kMargin = 16;
  std::vector<Sample> samples;

  explicit RandomPlane(unsigned seed, int low = 0, int high = 255) : samples(kSize * kSize) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(low, high);
    for (Sample& s : samples) {
      s = static_cast<Sample>(value(random));
    }
  }
  // The returned plane points into `samples`, so the RandomPlane must outlive it. Negative
  // coordinates down to -16 are valid from this origin.
  Plane<const Sample> origin() const { return {samples.data() + kMargin * kSize + kMargin, kSize}; }
};

int clip(int v) {
  return std::clamp(v, 0, 255);
}

/// H.264 8.4.2.2.1 sample by sample, from the named positions of Figure 8-4.
template <typename Sample>
int referenceLuma(Plane<const Sample> ref, int x, int y, int xFrac, int yFrac) {
  const auto g = [&](int dx, int dy) { return static_cast<int>(ref.at(x + dx, y + dy)); };
  // Returns the horizontal half-sample sum before rounding and clipping. The taps add up to 32, so
  // callers shift by 5, while the centre position needs the raw sums of six rows.
  const auto b1 = [&](int dy) {
    return g(-2, dy) - 5 * g(-1, dy) + 20 * g(0, dy) + 20 * g(1, dy) - 5 * g(2, dy) + g(3, dy);
  };
  const auto h1 = [&](int dx) {
    return g(dx, -2) - 5 * g(dx, -1) + 20 * g(dx, 0) + 20 * g(dx, 1) - 5 * g(dx, 2) + g(dx, 3);
  };
  const int b = clip((b1(0) + 16) >> 5);
  const int h = clip((h1(0) + 16) >> 5);
  const int s = clip((b1(1) + 16) >> 5);  // b of the row below
  const int m = clip((h1(1) + 16) >> 5);  // h of the next column
  // The vertical filter runs over unrounded horizontal sums. Its gain is 32 * 32 = 1024, hence the
  // single rounding by 512 and the shift by 10. Rounding or clipping the inner sums first would
  // give other samples.
  const int j1 = b1(-2) - 5 * b1(-1) + 20 * b1(0) + 20 * b1(1) - 5 * b1(2) + b1(3);
  const int j = clip((j1 + 512) >> 10);
  const auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
  // The index counts along x first: xFrac 3 with yFrac 1 gives 1 * 4 + 3 = 7, the mean of b and m.
  // Quarter positions average two neighbours that are already rounded and clipped.
  switch (yFrac * 4 + xFrac) {
    case 0:
      return g(0, 0);
    case 1:
      return avg(g(0, 0), b);
    case 2:
      return b;
    case 3:
      return avg(b, g(1, 0));
    case 4:
      return avg(g(0, 0), h);
    case 5:
      return avg(b, h);  // e
    case 6:
      return avg(b, j);  // f
    case 7:
      return avg(b, m);  // g
    case 8:
      return h;
    case 9:
      return avg(h, j);  // i
    case 10:
      return j;
    case 11:
      return avg(j, m);  // k
    case 12:
      return avg(g(0, 1), h);
    case 13:
      return avg(h, s);  // p
    case 14:
      return avg(j, s);  // q
    default:
      return avg(m, s);  // r
  }
}

TEST(InterpolationTest, LumaMatchesTheStandardAtEveryPositionAndSize) {
  const RandomPlane<uint8_t> source8(7);
  RandomPlane<int16_t> source16(7);
  // Both sample types must hold the same 0..255 values, because one expected value, computed from
  // the 8-bit plane, is compared with both outputs below.
  std::copy(source8.samples.begin(), source8.samples.end(), source16.samples.begin());
  const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  for (int fraction = 0; fraction < 16; ++fraction) {
    for (const auto& size : sizes) {
      uint8_t out8[16 * 16];
      int16_t out16[16 * 16];
      // The low two bits of `fraction` are the x quarter and the upper two the y quarter, so 6
      // means xFrac 2 and yFrac 1.
      interpolateLuma<uint8_t>({out8, 16}, source8.origin(), fraction & 3, fraction >> 2, size[0], size[1]);
      interpolateLuma<int16_t>({out16, 16}, source16.origin(), fraction & 3, fraction >> 2, size[0], size[1]);
      for (int y = 0; y < size[1]; ++y) {
        for (int x = 0; x < size[0]; ++x) {
          const int expected = referenceLuma(source8.origin(), x, y, fraction & 3, fraction >> 2);
          ASSERT_EQ(out8[16 * y + x], expected) << "fraction " << (fraction & 3) << "," << (fraction >> 2) << " at "
                                                << x << "," << y << " of " << size[0] << "x" << size[1];
          ASSERT_EQ(out16[16 * y + x], expected);
        }
      }
    }
  }
}

// The fused second list of a default bi-prediction: where it answers true, each sample is the rounded mean of the
// list-0 sample there (any 16-bit value) and the plain prediction; where false, nothing is touched. Full-sample blocks
// always fuse. The 16-bit reference with a sample above 255 in every reach exercises the refusal.
TEST(InterpolationTest, FusedAveragingIsTheMeanWithTheListZeroPrediction) {
  const RandomPlane<uint8_t> source8(9);
  RandomPlane<int16_t> source16(9);
  std::copy(source8.samples.begin(), source8.samples.end(), source16.samples.begin());
  RandomPlane<int16_t> outOfRange = source16;
  // The value 300 sits at column 1, row 1 of the block, which even the smallest size here, 4x4,
  // contains.
  outOfRange
      .samples[(RandomPlane<int16_t>::kMargin + 1) * RandomPlane<int16_t>::kSize + RandomPlane<int16_t>::kMargin + 1] =
      300;
  const RandomPlane<int16_t> before(10, -600, 600);
  // The shift is arithmetic, so the mean rounds up for negative sums too: -3 and 0 give (-3 + 0 +
  // 1) >> 1 = -1.
  const auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
  const int sizes[][2] = {{16, 16}, {8, 8}, {4, 8}, {4, 4}};
  for (int fraction = 0; fraction < 16; ++fraction) {
    const int xFrac = fraction & 3;
    const int yFrac = fraction >> 2;
    for (const auto& size : sizes) {
      const int width = size[0];
      const int height = size[1];
      uint8_t out8[16 * 16];
      uint8_t plain8[16 * 16];
      // The first 256 samples of the plane, taken as a 16-wide block, stand in for the list-0
      // prediction. The averaging call works in place, so this content is both its input and the
      // value expected wherever nothing is written.
      std::copy_n(source8.samples.begin(), 16 * 16, out8);
      interpolateLuma<uint8_t>({plain8, 16}, source8.origin(), xFrac, yFrac, width, height);
      const bool fused8 = interpolateLumaAveraged<uint8_t>({out8, 16}, source8.origin(), xFrac, yFrac, width, height);
      for (const RandomPlane<int16_t>* reference : {&source16, &outOfRange}) {
        int16_t out16[16 * 16];
        int16_t plain16[16 * 16];
        std::copy_n(before.samples.begin(), 16 * 16, out16);
        interpolateLuma<int16_t>({plain16, 16}, reference->origin(), xFrac, yFrac, width, height);
        const bool fused16 =
            interpolateLumaAveraged<int16_t>({out16, 16}, reference->origin(), xFrac, yFrac, width, height);
        // At a fractional position either answer is allowed, and the loop below then checks the
        // samples against the answer given. At the full-sample position fusing is required, even
        // with the 300 in the reference.
        ASSERT_TRUE(fraction != 0 || (fused8 && fused16));
        for (int i = 0; i < 16 * 16; ++i) {
          // Outside the block the plain prediction is never written, so it may be read only where
          // `inside` holds. The other samples must still have their earlier values.
          const bool inside = i % 16 < width && i / 16 < height;
          ASSERT_EQ(out16[i], inside && fused16 ? mean(before.samples[i], plain16[i]) : before.samples[i])
              << "fraction " << xFrac << "," << yFrac << " of " << width << "x" << height << ", sample " << i;
          ASSERT_EQ(out8[i], inside && fused8 ? mean(source8.samples[i], plain8[i]) : source8.samples[i]);
        }
      }
    }
  }
  // Chroma, both planes at once.
  for (const int width : {8, 4, 2}) {
    // The low three bits are the x eighth and the rest the y eighth: 3 * 8 + 5 gives xFrac 5 and
    // yFrac 3, and 63 gives 7 and 7.
    for (const int fraction : {0, 3 * 8 + 5, 63}) {
      int16_t cb[8 * 8];
      int16_t cr[8 * 8];
      int16_t plainCb[8 * 8];
      int16_t plainCr[8 * 8];
      std::copy_n(before.samples.begin(), 64, cb);
      // Cr starts from different earlier samples than Cb, and its reference is taken at another
      // place, so exchanging the two planes would change the result.
      std::copy_n(before.samples.begin() + 64, 64, cr);
      const Plane<const int16_t> refCb = source16.origin();
      const Plane<const int16_t> refCr = refCb.offset(1, 2);
      interpolateChroma<int16_t>({plainCb, 8}, refCb, fraction & 7, fraction >> 3, width, width);
      interpolateChroma<int16_t>({plainCr, 8}, refCr, fraction & 7, fraction >> 3, width, width);
      const bool fused = interpolateChromaPairAveraged<int16_t>({cb, 8}, {cr, 8}, refCb, refCr, fraction & 7,
                                                                fraction >> 3, width, width);
      ASSERT_TRUE(fraction != 0 || fused);
      for (int i = 0; i < 64; ++i) {
        const bool inside = fused && i % 8 < width && i / 8 < width;
        ASSERT_EQ(cb[i], inside ? mean(before.samples[i], plainCb[i]) : before.samples[i]) << width << ", " << i;
        ASSERT_EQ(cr[i], inside ? mean(before.samples[64 + i], plainCr[i]) : before.samples[64 + i]);
      }
    }
  }
}

TEST(InterpolationTest, UnclippedDifferencesKeepTheirSign) {
  // A constant difference of -10 stays -10 at every position under symmetric rounding; with clipping the half and
  // centre positions become 0 and the quarters next to a full sample
  // (-10 + 0 + 1) / 2, divided toward zero on 16-bit pictures.
  std::vector<int16_t> samples(48 * 48, -10);
  const Plane<const int16_t> ref{samples.data() + 16 * 48 + 16, 48};
  for (int fraction = 0; fraction < 16; ++fraction) {
    int16_t unclipped[16];
    int16_t clipped[16];
    interpolateLumaUnclipped({unclipped, 4}, ref, fraction & 3, fraction >> 2, 4, 4);
    interpolateLuma<int16_t>({clipped, 4}, ref, fraction & 3, fraction >> 2, 4, 4);
    // Index 5 is column 1, row 1 of the 4x4 block. The input is constant, so the taps' unit gain
    // must return -10 at every fraction.
    EXPECT_EQ(unclipped[5], -10) << fraction;
    const int xFrac = fraction & 3;
    const int yFrac = fraction >> 2;
    // These fractions average a full sample with a half sample on the same row or column. There
    // (-10 + 0 + 1) / 2 = -9 / 2 gives -4, where a shift would give -5. The diagonal quarters
    // average two clipped halves and stay 0.
    const bool nextToFull = (yFrac == 0 && xFrac != 2) || (xFrac == 0 && yFrac != 2);
    EXPECT_EQ(clipped[5], fraction == 0 ? -10 : nextToFull ? -4 : 0) << fraction;
  }
}

TEST(InterpolationTest, ChromaIsTheBilinearWeightOfTheFourNeighbours) {
  const RandomPlane<uint8_t> source(11);
  for (int fraction = 0; fraction < 64; ++fraction) {
    const int xFrac = fraction & 7;
    const int yFrac = fraction >> 3;
    uint8_t out[8 * 8];
    interpolateChroma<uint8_t>({out, 8}, source.origin(), xFrac, yFrac, 8, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        const auto a = [&](int dx, int dy) { return static_cast<int>(source.origin().at(x + dx, y + dy)); };
        // The four weights add up to 64. For xFrac 5 and yFrac 3 they are 15, 25, 9 and 15, so
        // adding 32 and shifting by 6 rounds to the nearest sample.
        const int expected = ((8 - xFrac) * (8 - yFrac) * a(0, 0) + xFrac * (8 - yFrac) * a(1, 0) +
                              (8 - xFrac) * yFrac * a(0, 1) + xFrac * yFrac * a(1, 1) + 32) >>
                             6;
        ASSERT_EQ(out[8 * y + x], expected) << xFrac << "," << yFrac;
      }
    }
  }
}

TEST(InterpolationTest, SignedChromaRoundsHalvesAwayFromZero) {
  // With samples up to 2000 in magnitude the weighted sum reaches 64 * 2000 = 128000, beyond 16
  // bits, so intermediate width is tested along with the rounding.
  const RandomPlane<int16_t> source(12, -2000, 2000);
  for (const int width : {2, 4, 8}) {
    for (int fraction = 1; fraction < 64; ++fraction) {
      const int xFrac = fraction & 7;
      const int yFrac = fraction >> 3;
      int16_t out[8 * 8];
      interpolateChroma<int16_t>({out, 8}, source.origin(), xFrac, yFrac, width, 8);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < width; ++x) {
          const auto a = [&](int dx, int dy) { return static_cast<int>(source.origin().at(x + dx, y + dy)); };
          const int sum = (8 - xFrac) * (8 - yFrac) * a(0, 0) + xFrac * (8 - yFrac) * a(1, 0) +
                          (8 - xFrac) * yFrac * a(0, 1) + xFrac * yFrac * a(1, 1);
          // Negative sums are rounded by magnitude, then negated: -32 gives -((32 + 32) >> 6) =
          // -1, mirroring +32 giving 1, whereas (sum + 32) >> 6 would give 0.
          const int expected = sum >= 0 ? (sum + 32) >> 6 : -((32 - sum) >> 6);
          ASSERT_EQ(out[8 * y + x], expected) << width << " wide at " << xFrac << "," << yFrac;
        }
      }
    }
  }
}

TEST(InterpolationTest, ReducedFilterAveragesTheDiagonalAtTheCentre) {
  // Full samples 10, 11 (right), 12 (below), 13: the centre is (11 + 12) >> 1.
  int16_t samples[8 * 8] = {};
  // Row 3, column 3 leaves room in the 8x8 array for taps from 2 before to 3 after. The sum 11 +
  // 12 = 23 is odd on purpose: truncation gives 11 and rounding up would give 12.
  samples[3 * 8 + 3] = 10;
  samples[3 * 8 + 4] = 11;
  samples[4 * 8 + 3] = 12;
  samples[4 * 8 + 4] = 13;
  int16_t out = 0;
  interpolateLumaReduced<int16_t>({&out, 1}, Plane<const int16_t>{samples + 3 * 8 + 3, 8}, 2, 2, 1, 1, true);
  EXPECT_EQ(out, 11);
}

TEST(InterpolationTest, HalfSamplePlaneHoldsTheStandardHalves) {
  const RandomPlane<uint8_t> source(5);
  std::vector<uint8_t> half(2 * 8 * 2 * 8);
  // An 8x8 picture extended by 0: 16x16 output.
  buildHalfSamplePlane<uint8_t>({half.data(), 16}, source.origin(), 8, 8, 0, HalfSampleFilter::Standard);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Even rows and columns hold full samples and odd ones the halves. For x 1, y 2 the full
      // sample is at 4 * 16 + 2 = 66, the horizontal half at 67, the vertical half at 82 and the
      // centre at 83.
      EXPECT_EQ(half[2 * y * 16 + 2 * x], referenceLuma(source.origin(), x, y, 0, 0));
      EXPECT_EQ(half[2 * y * 16 + 2 * x + 1], referenceLuma(source.origin(), x, y, 2, 0));
      EXPECT_EQ(half[(2 * y + 1) * 16 + 2 * x], referenceLuma(source.origin(), x, y, 0, 2));
      EXPECT_EQ(half[(2 * y + 1) * 16 + 2 * x + 1], referenceLuma(source.origin(), x, y, 2, 2));
    }
  }
}

}  // namespace
}  // namespace h264
