#include "encoder/search/quarter_pel_motion_search.h"

#include <array>

#include "common/macroblock/prediction/quarter_pel_planes.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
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
  for (int i = 0; i < 9; ++i) {
    const int slot = (kQuarterOffsets[i][1] + 1) * 3 + kQuarterOffsets[i][0] + 1;
    m_apQuarterPos[i] = m_aQuarterPlanes.data() + slot * kQuarterPelPlaneSize;
  }
}

const int16_t* QuarterPelMotionSearch::phaseAt(int k, int l) const {
  // Steps of the 2x plane split into a phase and a full-sample step, rounding down.
  const int16_t* plane = m_aPhasePlanes.data() + ((k & 1) + 2 * (l & 1)) * kPhaseSize;
  return plane + ((l >> 1) + 1) * kPhaseStride + (k >> 1) + 1;
}

StatusCode QuarterPelMotionSearch::refineSubPel(SourcePlane<int16_t> halfPlane, MotionVector& mv, uint32_t& cost,
                                                int /*blk*/, int mode) {
  const int width = m_pDistortion->width(mode);
  const int height = m_pDistortion->height(mode);
  const MotionVector centre = mv;

  // The phases, each as far as a candidate reads: two steps of the 2x plane before the block and two past it. A row
  // of the 2x plane gives the two phases of its parity, pair by pair.
  const int16_t* origin = halfPlane.row(centre.y >> 1) + (centre.x >> 1);
  const std::ptrdiff_t stride = halfPlane.stride;
  for (int v = 0; v < 2; ++v) {
    int16_t* even = m_aPhasePlanes.data() + 2 * v * kPhaseSize;
    int16_t* odd = even + kPhaseSize;
    for (int r = 0; r < height + 2 - v; ++r) {
      const int16_t* line = origin + (2 * (r - 1) + v) * stride - 2;
      int16_t* evenRow = even + r * kPhaseStride;
      int16_t* oddRow = odd + r * kPhaseStride;
      for (int c = 0; c < width + 1; ++c) {
        evenRow[c] = line[2 * c];
        oddRow[c] = line[2 * c + 1];
      }
      evenRow[width + 1] = line[2 * width + 2];
    }
  }

  uint32_t best = UINT32_MAX;
  int bestIndex = 0;
  m_tDistParams.predictionStride = kPhaseStride;
  for (int i = 0; i < 9; ++i) {
    const int x = centre.x + kHalfOffsets[i][0];
    const int y = centre.y + kHalfOffsets[i][1];
    m_tDistParams.prediction = phaseAt(kHalfOffsets[i][0] / 2, kHalfOffsets[i][1] / 2);
    const uint32_t candidate = m_tDistParams() + getCost(x, y);
    if (candidate < best) {
      best = candidate;
      bestIndex = i;
    }
  }
  m_iBestPosition = bestIndex;
  const MotionVector halfBest(centre.x + kHalfOffsets[bestIndex][0], centre.y + kHalfOffsets[bestIndex][1]);

  DistortionParams quarter = m_tDistParams;
  m_bBuiltQuarterPlanes = m_pInterpolator->m_bFourTapLuma || m_pInterpolator->m_bRcdoLuma;
  if (m_bBuiltQuarterPlanes) {
    buildQuarterPelPlanes16(*m_pInterpolator, m_aQuarterPlanes.data(),
                            halfPlane.row(halfBest.y >> 1) + (halfBest.x >> 1), stride, width, height,
                            kHalfTypes[bestIndex]);
    quarter.predictionStride = kQuarterPelPlaneStride;
  } else {
    // The quarter rule of H.264 8.4.2.2.1: the rounded average of the two nearest half-grid samples, which for a
    // diagonal offset from a full or centre-half position are the half positions beside it.
    const int hk = kHalfOffsets[bestIndex][0] / 2;
    const int hl = kHalfOffsets[bestIndex][1] / 2;
    const bool fullOrCentre = kHalfTypes[bestIndex] == 0 || kHalfTypes[bestIndex] == 3;
    for (int i = 1; i < 9; ++i) {
      const int dx = kQuarterOffsets[i][0];
      const int dy = kQuarterOffsets[i][1];
      m_apQuarterPairs[i] = fullOrCentre && dx != 0 && dy != 0 ? std::array{phaseAt(hk + dx, hl), phaseAt(hk, hl + dy)}
                                                               : std::array{phaseAt(hk, hl), phaseAt(hk + dx, hl + dy)};
    }
    quarter.kernel = m_pDistortion->kernel(m_cSettings.searchFuncSubPel + kBiPredicted, mode);
  }

  MotionVector winner = halfBest;
  for (int i = 1; i < 9; ++i) {
    const int x = halfBest.x + kQuarterOffsets[i][0];
    const int y = halfBest.y + kQuarterOffsets[i][1];
    if (m_bBuiltQuarterPlanes) {
      quarter.prediction = m_apQuarterPos[i];
    } else {
      quarter.prediction = m_apQuarterPairs[i][0];
      quarter.secondPrediction = m_apQuarterPairs[i][1];
    }
    const uint32_t candidate = quarter() + getCost(x, y);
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
  const int x0 = 4 * (blk & 3);
  const int y0 = 4 * (blk >> 2);
  const Plane<int16_t> out = dst.luma().offset(x0, y0);
  // The winner's samples: one plane, or the rounded average of two.
  const int16_t* first = nullptr;
  const int16_t* second = nullptr;
  std::ptrdiff_t stride = kPhaseStride;
  if (m_iBestPosition < 16) {
    first = phaseAt(kHalfOffsets[m_iBestPosition][0] / 2, kHalfOffsets[m_iBestPosition][1] / 2);
  } else if (m_bBuiltQuarterPlanes) {
    first = m_apQuarterPos[m_iBestPosition / 16];
    stride = kQuarterPelPlaneStride;
  } else {
    first = m_apQuarterPairs[m_iBestPosition / 16][0];
    second = m_apQuarterPairs[m_iBestPosition / 16][1];
  }
  const Plane<const int16_t> held = other != nullptr ? other->luma().offset(x0, y0) : Plane<const int16_t>{};
  for (int y = 0; y < height; ++y) {
    const int16_t* s = first + y * stride;
    const int16_t* t = second != nullptr ? second + y * stride : nullptr;
    int16_t* o = out.row(y);
    for (int x = 0; x < width; ++x) {
      int sample = t != nullptr ? (s[x] + t[x] + 1) >> 1 : s[x];
      if (other != nullptr) {
        sample = (sample + held.row(y)[x] + 1) >> 1;
      }
      o[x] = static_cast<int16_t>(sample);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
