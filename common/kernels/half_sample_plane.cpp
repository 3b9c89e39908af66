#include "common/kernels/half_sample_plane.h"

#include <vector>

#include "common/base/arithmetic.h"

namespace h264 {
namespace {

// Each filter is separable and its centre has no rounding between the passes, so the centre of a row is the
// horizontal filter over the row's vertical sums: one vertical pass per row feeds both the vertical half and the
// centre, and every loop below runs along a row without branches, which the compiler vectorises.

template <typename Sample>
[[gnu::always_inline]] inline int tap6(const Sample* p, std::ptrdiff_t step) {
  return (p[-2 * step] + p[3 * step]) - 5 * (p[-step] + p[2 * step]) + 20 * (p[0] + p[step]);
}

template <typename Sample>
[[gnu::always_inline]] inline int tap4(const Sample* p, std::ptrdiff_t step) {
  return 9 * (p[0] + p[step]) - p[-step] - p[2 * step];
}

/// The four phases of one row of the 2x plane, columns 0..count-1 (the caller's first column at index 0).
template <typename Sample>
void interleaveRow(Sample* even, Sample* odd, const Sample* full, const int* horizontal, const int* vertical,
                   const int* centre, int count) {
  for (int x = 0; x < count; ++x) {
    even[2 * x] = full[x];
    even[2 * x + 1] = static_cast<Sample>(horizontal[x]);
    odd[2 * x] = static_cast<Sample>(vertical[x]);
    odd[2 * x + 1] = static_cast<Sample>(centre[x]);
  }
}

}  // namespace

template <typename Sample>
void buildHalfSamplePlane(Plane<Sample> dst, SourcePlane<Sample> src, int width, int height, int extend,
                          HalfSampleFilter filter) {
  const std::ptrdiff_t s = src.stride;
  const int count = width + 2 * extend;
  // Vertical sums reach two columns before the first output and three past the last.
  std::vector<int> sums(static_cast<size_t>(count) + 5);
  std::vector<int> horizontal(static_cast<size_t>(count));
  std::vector<int> vertical(static_cast<size_t>(count));
  std::vector<int> centre(static_cast<size_t>(count));
  int* v = sums.data() + 2;  // v[x] is the vertical sum of output column x
  int* h = horizontal.data();
  int* m = vertical.data();
  int* c = centre.data();
  for (int y = -extend; y < height + extend; ++y) {
    const Sample* p = src.row(y) - extend;  // output column 0
    switch (filter) {
      case HalfSampleFilter::Standard:
        for (int x = -2; x < count + 3; ++x) {
          v[x] = tap6(p + x, s);
        }
        for (int x = 0; x < count; ++x) {
          h[x] = clipSample((tap6(p + x, 1) + 16) >> 5);
          m[x] = clipSample((v[x] + 16) >> 5);
          c[x] = clipSample((tap6(v + x, 1) + 512) >> 10);
        }
        break;
      case HalfSampleFilter::FourTap:
        for (int x = -1; x < count + 2; ++x) {
          v[x] = tap4(p + x, s);
        }
        for (int x = 0; x < count; ++x) {
          h[x] = clipSample((16 * tap4(p + x, 1) + 128) >> 8);
          m[x] = clipSample((16 * v[x] + 128) >> 8);
          c[x] = clipSample((tap4(v + x, 1) + 128) >> 8);
        }
        break;
      case HalfSampleFilter::Reduced:
        for (int x = 0; x < count; ++x) {
          h[x] = clipSample((tap6(p + x, 1) + 6) >> 5);
          m[x] = clipSample((5 * (p[x] + p[x + s]) - p[x - s] - p[x + 2 * s] + 1) >> 3);
          c[x] = (p[x + 1] + p[x + s]) >> 1;
        }
        break;
    }
    interleaveRow(dst.row(2 * y) - 2 * extend, dst.row(2 * y + 1) - 2 * extend, p, h, m, c, count);
  }
}

template void buildHalfSamplePlane<uint8_t>(Plane<uint8_t>, SourcePlane<uint8_t>, int, int, int, HalfSampleFilter);
template void buildHalfSamplePlane<int16_t>(Plane<int16_t>, SourcePlane<int16_t>, int, int, int, HalfSampleFilter);

}  // namespace h264
