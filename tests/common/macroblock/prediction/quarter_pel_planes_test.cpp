/*
 * Checks the builders of the quarter-sample planes against the block predictor and against
 * averages worked out by hand. The fixture makes one random picture and its 2x half-sample plane;
 * the parameterised test walks centres over that plane, builds the planes around each centre and
 * compares them with predictLuma run on the full-sample picture at the same vector. The half plane
 * is made by the filter in Case while the predictor follows its two flags, so a Case must name the
 * same filter in both ways or the two sides differ.
 */
#include "common/macroblock/prediction/quarter_pel_planes.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/kernels/interpolation.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"

namespace h264 {
namespace {

/// A random 32x32 picture with margins and its 2x half-sample plane by one of the filters.
struct HalfPlaneFixture {
  static constexpr int kSize = 32;
  // The margin exceeds kExtend by 6 samples, so filter taps that reach past the extended area
  // still land in allocated memory.
  static constexpr int kMargin = 16;
  static constexpr int kStride = kSize + 2 * kMargin;
  static constexpr int kExtend = 10;
  static constexpr int kHalfStride = 2 * kStride;

  explicit HalfPlaneFixture(HalfSampleFilter filter) : full(kStride * kStride), half(kHalfStride * kHalfStride) {
    // The fixed seed makes a failure repeatable. The loop fills the whole buffer, so the margins
    // hold random samples too and not copies of the picture edge.
    std::mt19937 random(7);
    for (auto& sample : full) {
      sample = static_cast<int16_t>(random() % 256);
    }
    buildHalfSamplePlane<int16_t>(halfPlane(), fullPlane(), kSize, kSize, kExtend, filter);
  }
  Plane<int16_t> fullPlane() { return {full.data() + kMargin * kStride + kMargin, kStride}; }
  // Full sample (x, y) lies at (2x, 2y) here, so the origin skips twice the margin in both
  // directions: 32 rows of 128 samples and then 32 samples.
  Plane<int16_t> halfPlane() { return {half.data() + 2 * kMargin * kHalfStride + 2 * kMargin, kHalfStride}; }

  std::vector<int16_t> full;
  std::vector<int16_t> half;
};

struct Case {
  const char* name;
  HalfSampleFilter filter;
  bool fourTap = false;
  bool reduced = false;
};

class QuarterPelPlanesTest : public testing::TestWithParam<Case> {};

// Every plane must hold what the block predictor gives at the same vector, for every centre type and block shape.
TEST_P(QuarterPelPlanesTest, PlanesEqualTheBlockPrediction) {
  HalfPlaneFixture picture(GetParam().filter);
  SubPelInterpolator interpolator;
  interpolator.m_bFourTapLuma = GetParam().fourTap;
  interpolator.m_bRcdoLuma = GetParam().reduced;
  const int shapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  const int blockX = 8;
  const int blockY = 4;
  std::vector<int16_t> planes(9 * kQuarterPelPlaneSize);
  int16_t expected[16 * 16];
  for (const auto& shape : shapes) {
    const int width = shape[0];
    const int height = shape[1];
    // Centres step by 2 quarter samples and so stay on half-sample positions; the range covers the
    // four centre types with negative and positive vectors.
    for (int cy = -6; cy <= 6; cy += 2) {
      for (int cx = -6; cx <= 6; cx += 2) {
        // Bit 0 is set for a horizontal half position and bit 1 for a vertical one. With cx = -6
        // and cy = 4 the halves are -3 and 2, so the type is 1 and the centre is column 13, row 10
        // of the 2x plane.
        const int type = ((cx >> 1) & 1) + 2 * ((cy >> 1) & 1);
        const int16_t* centre = picture.halfPlane().row(2 * blockY + (cy >> 1)) + 2 * blockX + (cx >> 1);
        buildQuarterPelPlanes16(interpolator, planes.data(), centre, HalfPlaneFixture::kHalfStride, width, height,
                                type);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) {
              continue;
            }
            const MotionVector mv(cx + dx, cy + dy);
            interpolator.predictLuma(Plane<int16_t>{expected, 16}, picture.fullPlane().offset(blockX, blockY), mv,
                                     width, height);
            // The planes run in raster order of the offset: (1, -1) is plane 2 and (1, 1) is plane
            // 8. Plane 4 would be the centre itself, which the loop skips.
            const int16_t* plane = planes.data() + ((dy + 1) * 3 + dx + 1) * kQuarterPelPlaneSize;
            for (int y = 0; y < height; ++y) {
              for (int x = 0; x < width; ++x) {
                ASSERT_EQ(plane[y * kQuarterPelPlaneStride + x], expected[y * 16 + x])
                    << width << "x" << height << " centre (" << cx << "," << cy << ") offset (" << dx << "," << dy
                    << ") sample (" << x << "," << y << ")";
              }
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, QuarterPelPlanesTest,
                         testing::Values(Case{.name = "Standard", .filter = HalfSampleFilter::Standard},
                                         Case{.name = "FourTap", .filter = HalfSampleFilter::FourTap, .fourTap = true},
                                         Case{.name = "Reduced", .filter = HalfSampleFilter::Reduced, .reduced = true}),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

TEST(QuarterPelPlanesTest, FullSampleDiagonalsAverageTheHalvesBesideThem) {
  // A 2x plane whose every sample is distinct: the diagonal (-1, -1) of a full-sample centre is avg(N(-1, 0),
  // N(0, -1)), never a value with N(-1, -1).
  int16_t half[8 * 8];
  for (int i = 0; i < 64; ++i) {
    half[i] = static_cast<int16_t>(i * 3);
  }
  std::vector<int16_t> planes(9 * kQuarterPelPlaneSize);
  const int16_t* centre = half + 2 * 8 + 2;
  buildQuarterPelPlanes<int16_t>(planes.data(), centre, 8, 1, 1, 0);
  // The centre is entry 18 with value 54. Its left and upper neighbours hold 51 and 30, giving (51
  // + 30 + 1) >> 1 = 41.
  EXPECT_EQ(planes[0], (centre[-1] + centre[-8] + 1) >> 1);
  // A horizontal-half centre: (+1, +1) is avg(N(0, 0), N(1, 1)).
  buildQuarterPelPlanes<int16_t>(planes.data(), centre, 8, 1, 1, 1);
  // Entry 27 holds 81, so the expected value is (54 + 81 + 1) >> 1 = 68.
  EXPECT_EQ(planes[8 * kQuarterPelPlaneSize], (centre[0] + centre[9] + 1) >> 1);
}

}  // namespace
}  // namespace h264
