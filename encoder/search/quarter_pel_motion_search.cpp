#include "encoder/search/quarter_pel_motion_search.h"

#include "common/macroblock/prediction/quarter_pel_planes.h"
#include "encoder/search/block_distortion.h"

namespace h264 {
namespace {

/// Half-sample candidates in quarter samples, and the position type of each (0 full, 1 horizontal, 2 vertical,
/// 3 centre half).
constexpr int kHalfOffsets[9][2] = {{0, 0}, {0, -2}, {0, 2}, {-2, 0}, {2, 0}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
constexpr int kHalfTypes[9] = {0, 2, 2, 1, 1, 3, 3, 3, 3};
constexpr int kQuarterOffsets[9][2] = {{0, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}};

constexpr int kPhaseSize = QuarterPelMotionSearch::kPhaseRows * QuarterPelMotionSearch::kPhaseStride;

}  // namespace

QuarterPelMotionSearch::QuarterPelMotionSearch() {
  const int16_t* p0 = m_aPhasePlanes.data();
  const int16_t* p1 = p0 + kPhaseSize;
  const int16_t* p2 = p1 + kPhaseSize;
  const int16_t* p3 = p2 + kPhaseSize;
  m_apHalfPos = {p0, p1, p1 + kPhaseStride, p2, p2 + 1, p3, p3 + 1, p3 + kPhaseStride, p3 + kPhaseStride + 1};
  for (int i = 0; i < 9; ++i) {
    const int slot = (kQuarterOffsets[i][1] + 1) * 3 + kQuarterOffsets[i][0] + 1;
    m_apQuarterPos[i] = m_aQuarterPlanes.data() + slot * kQuarterPelPlaneSize;
  }
}

StatusCode QuarterPelMotionSearch::refineSubPel(SourcePlane<int16_t> halfPlane, MotionVector& mv, uint32_t& cost,
                                                int /*blk*/, int mode) {
  const int width = m_pDistortion->width(mode);
  const int height = m_pDistortion->height(mode);
  const MotionVector centre = mv;

  // The four phases of the 2x plane around the centre: P0 full, P1 vertical half above, P2 horizontal half to the
  // left, P3 centre half above-left of each full sample.
  const int16_t* origin = halfPlane.row(centre.y >> 1) + (centre.x >> 1);
  const std::ptrdiff_t stride = halfPlane.stride;
  int16_t* p0 = m_aPhasePlanes.data();
  int16_t* p1 = p0 + kPhaseSize;
  int16_t* p2 = p1 + kPhaseSize;
  int16_t* p3 = p2 + kPhaseSize;
  for (int r = 0; r <= height; ++r) {
    const int16_t* even = origin + 2 * r * stride;
    const int16_t* odd = even - stride;
    for (int c = 0; c <= width; ++c) {
      p1[r * kPhaseStride + c] = odd[2 * c];
      p3[r * kPhaseStride + c] = odd[2 * c - 1];
    }
    if (r < height) {
      for (int c = 0; c <= width; ++c) {
        p0[r * kPhaseStride + c] = even[2 * c];
        p2[r * kPhaseStride + c] = even[2 * c - 1];
      }
    }
  }

  uint32_t best = UINT32_MAX;
  int bestIndex = 0;
  m_tDistParams.predictionStride = kPhaseStride;
  for (int i = 0; i < 9; ++i) {
    const int x = centre.x + kHalfOffsets[i][0];
    const int y = centre.y + kHalfOffsets[i][1];
    m_tDistParams.prediction = m_apHalfPos[i];
    const uint32_t candidate = m_tDistParams() + getCost(x, y);
    if (candidate < best) {
      best = candidate;
      bestIndex = i;
    }
  }
  m_iBestPosition = bestIndex;
  const MotionVector halfBest(centre.x + kHalfOffsets[bestIndex][0], centre.y + kHalfOffsets[bestIndex][1]);

  buildQuarterPelPlanes16(*m_pInterpolator, m_aQuarterPlanes.data(), halfPlane.row(halfBest.y >> 1) + (halfBest.x >> 1),
                          stride, width, height, kHalfTypes[bestIndex]);

  MotionVector winner = halfBest;
  m_tDistParams.predictionStride = kQuarterPelPlaneStride;
  for (int i = 1; i < 9; ++i) {
    const int x = halfBest.x + kQuarterOffsets[i][0];
    const int y = halfBest.y + kQuarterOffsets[i][1];
    m_tDistParams.prediction = m_apQuarterPos[i];
    const uint32_t candidate = m_tDistParams() + getCost(x, y);
    if (candidate < best) {
      best = candidate;
      winner = MotionVector(x, y);
      m_iBestPosition = 16 * i;
    }
  }
  mv = winner;
  cost = best;
  return StatusCode::Ok;
}

StatusCode QuarterPelMotionSearch::compensateSubPel(MbBuffer16& dst, int blk, int mode, const MbBuffer16* other) {
  const int width = m_pDistortion->width(mode);
  const int height = m_pDistortion->height(mode);
  const bool half = m_iBestPosition < 16;
  const int16_t* source = half ? m_apHalfPos[m_iBestPosition] : m_apQuarterPos[m_iBestPosition / 16];
  const std::ptrdiff_t stride = half ? kPhaseStride : kQuarterPelPlaneStride;
  const int x0 = 4 * (blk & 3);
  const int y0 = 4 * (blk >> 2);
  const Plane<int16_t> out = dst.luma().offset(x0, y0);
  if (other == nullptr) {
    for (int y = 0; y < height; ++y) {
      std::copy(source + y * stride, source + y * stride + width, out.row(y));
    }
  } else {
    const Plane<const int16_t> held = other->luma().offset(x0, y0);
    for (int y = 0; y < height; ++y) {
      const int16_t* s = source + y * stride;
      const int16_t* h = held.row(y);
      int16_t* o = out.row(y);
      for (int x = 0; x < width; ++x) {
        o[x] = static_cast<int16_t>((s[x] + h[x] + 1) >> 1);
      }
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
