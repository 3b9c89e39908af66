/*
 * Fills the eight quarter-sample predictions around a half-sample search centre by one of two
 * routes. The standard filter only averages pairs of samples already present in the 2x half-sample
 * plane. The 4-tap and reduced filters ignore the half samples: buildFromFullSamples gathers the
 * full samples into a local buffer and runs the block kernel once per offset.
 * buildQuarterPelPlanes16 picks the route from the interpolator's flags, and planeOf gives both
 * routes the same output layout.
 */
#include "common/macroblock/prediction/quarter_pel_planes.h"

#include "common/base/plane.h"
#include "common/kernels/interpolation.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"

namespace h264 {
namespace {

// Pairs are (dx, dy) in quarter samples. (0, 0) is absent, which is why plane 4 stays untouched.
constexpr int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Maps -1..1 in both directions to 0..8 in raster order: (-1, -1) gives 0, (1, 0) gives 5, (1, 1)
// gives 8.
constexpr int planeOf(int dx, int dy) {
  return (dy + 1) * 3 + dx + 1;
}

/// avg(N(ax, ay), N(bx, by)) over the block, N in half-plane steps from the centre.
template <typename Sample>
void averagePlane(int16_t* dst, const Sample* centre, std::ptrdiff_t stride, int width, int height, int ax, int ay,
                  int bx, int by) {
  // Neighbouring output samples are a full sample apart, so the 2x plane is stepped by two in both
  // directions. With offsets of -1..1 the reads stay within one half-sample row and column around
  // the block.
  for (int y = 0; y < height; ++y) {
    const Sample* a = centre + (2 * y + ay) * stride + ax;
    const Sample* b = centre + (2 * y + by) * stride + bx;
    int16_t* out = dst + y * kQuarterPelPlaneStride;
    for (int x = 0; x < width; ++x) {
      out[x] = static_cast<int16_t>((a[2 * x] + b[2 * x] + 1) >> 1);
    }
  }
}

/// The full samples around the block, taken from the even positions of the 2x plane: enough for a 6-tap filter at
/// any vector within one quarter sample of the centre.
constexpr int kReach = 4;
// Room for a 16-sample block plus its surroundings, 25 samples a side; a wider or higher block
// would overrun the buffer.
constexpr int kFullStride = 16 + 2 * kReach + 1;

using Predictor = void (*)(Plane<int16_t>, SourcePlane<int16_t>, int, int, int, int, bool);

// The source must be readable from 8 half-plane samples before the origin to 2 * (size + kReach)
// after it, in both directions.
void buildFromFullSamples(int16_t* dst, const int16_t* centre, std::ptrdiff_t stride, int width, int height, int type,
                          bool clip, Predictor predict) {
  const int u = type & 1;
  const int v = type >> 1;
  const int16_t* origin = centre - u - v * stride;  // full sample (X, Y) at 2x position (2X, 2Y)
  int16_t full[kFullStride * kFullStride];
  for (int y = 0; y < height + 2 * kReach + 1; ++y) {
    const int16_t* line = origin + 2 * (y - kReach) * stride;
    for (int x = 0; x < width + 2 * kReach + 1; ++x) {
      full[y * kFullStride + x] = line[2 * (x - kReach)];
    }
  }
  const SourcePlane<int16_t> plane{full + kReach * kFullStride + kReach, kFullStride};
  for (const auto& offset : kOffsets) {
    // The centre lies 2u, 2v quarter samples from the full sample. The shift rounds down and the
    // mask gives the matching fraction: for type 0 and offset -1, qx >> 2 is -1 and qx & 3 is 3,
    // that is -4 + 3.
    const int qx = 2 * u + offset[0];
    const int qy = 2 * v + offset[1];
    predict({dst + planeOf(offset[0], offset[1]) * kQuarterPelPlaneSize, kQuarterPelPlaneStride},
            plane.offset(qx >> 2, qy >> 2), qx & 3, qy & 3, width, height, clip);
  }
}

void fourTap(Plane<int16_t> dst, SourcePlane<int16_t> ref, int xFrac, int yFrac, int width, int height, bool clip) {
  interpolateLuma4Tap<int16_t>(dst, ref, xFrac, yFrac, width, height, clip);
}

void reduced(Plane<int16_t> dst, SourcePlane<int16_t> ref, int xFrac, int yFrac, int width, int height, bool clip) {
  interpolateLumaReduced<int16_t>(dst, ref, xFrac, yFrac, width, height, clip);
}

}  // namespace

template <typename Sample>
void buildQuarterPelPlanes(int16_t* dst, const Sample* centre, std::ptrdiff_t stride, int width, int height, int type) {
  const bool fullOrCentre = type == 0 || type == 3;
  for (const auto& offset : kOffsets) {
    const int dx = offset[0];
    const int dy = offset[1];
    int16_t* plane = dst + planeOf(dx, dy) * kQuarterPelPlaneSize;
    // With a centre of type 1 or 2, the centre is itself one of the two half samples of a diagonal
    // position, so the other branch pairs it with its diagonal neighbour. From (1, 0), offset (-1,
    // 1) averages the half samples at (1, 0) and (0, 1).
    if (fullOrCentre && dx != 0 && dy != 0) {
      // A diagonal quarter position lies between the two half positions beside it.
      averagePlane(plane, centre, stride, width, height, dx, 0, 0, dy);
    } else {
      averagePlane(plane, centre, stride, width, height, 0, 0, dx, dy);
    }
  }
}

void buildQuarterPelPlanes4Tap16(int16_t* dst, const int16_t* centre, std::ptrdiff_t stride, int width, int height,
                                 int type, bool clip) {
  buildFromFullSamples(dst, centre, stride, width, height, type, clip, fourTap);
}

void buildQuarterPelPlanesRcdo16(int16_t* dst, const int16_t* centre, std::ptrdiff_t stride, int width, int height,
                                 int type, bool clip) {
  buildFromFullSamples(dst, centre, stride, width, height, type, clip, reduced);
}

void buildQuarterPelPlanes16(const SubPelInterpolator& interpolator, int16_t* dst, const int16_t* centre,
                             std::ptrdiff_t stride, int width, int height, int type) {
  // The flags are tested in the same order as in predictLuma, so that a refined vector is judged
  // on the samples its final prediction will have.
  if (interpolator.m_bFourTapLuma) {
    buildQuarterPelPlanes4Tap16(dst, centre, stride, width, height, type, interpolator.m_bClip);
  } else if (interpolator.m_bRcdoLuma) {
    buildQuarterPelPlanesRcdo16(dst, centre, stride, width, height, type, interpolator.m_bClip);
  } else {
    buildQuarterPelPlanes<int16_t>(dst, centre, stride, width, height, type);
  }
}

// The template body is visible only here, so callers can link against these two sample types
// alone.
template void buildQuarterPelPlanes<uint8_t>(int16_t*, const uint8_t*, std::ptrdiff_t, int, int, int);
template void buildQuarterPelPlanes<int16_t>(int16_t*, const int16_t*, std::ptrdiff_t, int, int, int);

}  // namespace h264
