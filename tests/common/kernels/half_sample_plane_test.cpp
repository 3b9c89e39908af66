#include "common/kernels/half_sample_plane.h"

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

/// The four phases of full-sample position (x, y), each filter written out sample by sample (the 4-tap and reduced
/// filters as the encoder defines them; the standard one as H.264 8.4.2.2.1).
template <typename Sample>
std::array<int, 4> directPhases(Plane<const Sample> p, int x, int y, HalfSampleFilter filter) {
  const auto g = [&](int dx, int dy) { return static_cast<int>(p.at(x + dx, y + dy)); };
  const auto clip = [](int v) { return std::clamp(v, 0, 255); };
  const auto h6 = [&](int dy) {
    return g(-2, dy) - 5 * g(-1, dy) + 20 * g(0, dy) + 20 * g(1, dy) - 5 * g(2, dy) + g(3, dy);
  };
  const auto v6 = [&](int dx) {
    return g(dx, -2) - 5 * g(dx, -1) + 20 * g(dx, 0) + 20 * g(dx, 1) - 5 * g(dx, 2) + g(dx, 3);
  };
  const auto h4 = [&](int dy) { return 9 * (g(0, dy) + g(1, dy)) - g(-1, dy) - g(2, dy); };
  switch (filter) {
    case HalfSampleFilter::Standard:
      return {g(0, 0), clip((h6(0) + 16) >> 5), clip((v6(0) + 16) >> 5),
              clip((h6(-2) - 5 * h6(-1) + 20 * h6(0) + 20 * h6(1) - 5 * h6(2) + h6(3) + 512) >> 10)};
    case HalfSampleFilter::FourTap:
      return {g(0, 0), clip((16 * h4(0) + 128) >> 8),
              clip((16 * (9 * (g(0, 0) + g(0, 1)) - g(0, -1) - g(0, 2)) + 128) >> 8),
              clip((9 * (h4(0) + h4(1)) - h4(-1) - h4(2) + 128) >> 8)};
    default:
      return {g(0, 0), clip((h6(0) + 6) >> 5), clip((5 * (g(0, 0) + g(0, 1)) - g(0, -1) - g(0, 2) + 1) >> 3),
              (g(1, 0) + g(0, 1)) >> 1};
  }
}

// Every filter over random samples and over the extremes (0 beside 255 in a checkerboard, which drives each filter
// to both ends of its clip), in both sample types, the picture extended past each edge.
TEST(HalfSamplePlaneTest, EveryPhaseHoldsTheFilterOfItsPosition) {
  constexpr int kWidth = 12;
  constexpr int kHeight = 6;
  constexpr int kExtend = 3;
  constexpr int kMargin = kExtend + 3;
  constexpr int kStride = kWidth + 2 * kMargin;
  constexpr int kHalfStride = 2 * (kWidth + 2 * kExtend);
  const auto check = [&]<typename Sample>(Sample) {
    std::mt19937 random(3);
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<Sample> full(kStride * (kHeight + 2 * kMargin));
      for (size_t i = 0; i < full.size(); ++i) {
        full[i] = static_cast<Sample>(kind == 0 ? random() % 256 : ((i + i / kStride) % 2) * 255);
      }
      const Plane<const Sample> source{full.data() + kMargin * kStride + kMargin, kStride};
      for (const HalfSampleFilter filter :
           {HalfSampleFilter::Standard, HalfSampleFilter::FourTap, HalfSampleFilter::Reduced}) {
        std::vector<Sample> half(kHalfStride * 2 * (kHeight + 2 * kExtend));
        const Plane<Sample> out{half.data() + 2 * kExtend * kHalfStride + 2 * kExtend, kHalfStride};
        buildHalfSamplePlane<Sample>(out, source, kWidth, kHeight, kExtend, filter);
        for (int y = -kExtend; y < kHeight + kExtend; ++y) {
          for (int x = -kExtend; x < kWidth + kExtend; ++x) {
            const std::array<int, 4> expected = directPhases<Sample>(source, x, y, filter);
            const std::array<int, 4> phases = {out.at(2 * x, 2 * y), out.at(2 * x + 1, 2 * y), out.at(2 * x, 2 * y + 1),
                                               out.at(2 * x + 1, 2 * y + 1)};
            ASSERT_EQ(phases, expected) << sizeof(Sample) << " " << kind << " " << static_cast<int>(filter) << " at "
                                        << x << "," << y;
          }
        }
      }
    }
  };
  check(uint8_t{});
  check(int16_t{});
}

}  // namespace
}  // namespace h264
