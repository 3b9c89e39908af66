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
static_assert(QuarterPelMotionSearch::kPhaseStride == kCandidateStride, "the one-pass SADs read the phase planes");

/// Where sample (k, l) steps of the 2x plane from the search centre (-2..2 each) sits in the phase planes: a step
/// splits into a phase and a full-sample step, rounding down.
constexpr int phaseOffset(int k, int l) {
  return ((k & 1) + 2 * (l & 1)) * kPhaseSize + ((l >> 1) + 1) * QuarterPelMotionSearch::kPhaseStride + (k >> 1) + 1;
}

/// The phase-plane offset of each half-sample candidate.
constexpr std::array<int, 9> kHalfPhase = [] {
  std::array<int, 9> offsets{};
  for (int i = 0; i < 9; ++i) {
    offsets[i] = phaseOffset(kHalfOffsets[i][0] / 2, kHalfOffsets[i][1] / 2);
  }
  return offsets;
}();

/// The two phase-plane samples whose rounded average is quarter candidate i around half candidate h: the quarter rule
/// of H.264 8.4.2.2.1 takes the two nearest half-grid samples, which for a diagonal offset from a full or centre-half
/// position are the half positions beside it.
constexpr std::array<std::array<std::array<int, 2>, 9>, 9> kQuarterPairs = [] {
  std::array<std::array<std::array<int, 2>, 9>, 9> pairs{};
  for (int h = 0; h < 9; ++h) {
    const int hk = kHalfOffsets[h][0] / 2;
    const int hl = kHalfOffsets[h][1] / 2;
    const bool fullOrCentre = kHalfTypes[h] == 0 || kHalfTypes[h] == 3;
    for (int i = 1; i < 9; ++i) {
      const int dx = kQuarterOffsets[i][0];
      const int dy = kQuarterOffsets[i][1];
      pairs[h][i] = fullOrCentre && dx != 0 && dy != 0 ? std::array{phaseOffset(hk + dx, hl), phaseOffset(hk, hl + dy)}
                                                       : std::array{phaseOffset(hk, hl), phaseOffset(hk + dx, hl + dy)};
    }
  }
  return pairs;
}();

/// The winner's samples into `out`: those of `first`, or the rounded average of `first` and `second`, then averaged
/// with `held` (a macroblock buffer's rows) where given. One branch-free loop of a constant width per case, so that
/// each vectorises.
template <int Width>
void writeWinner(Plane<int16_t> out, const int16_t* first, const int16_t* second, std::ptrdiff_t stride,
                 const int16_t* held, int height) {
  const auto rows = [&](auto sample) {
    for (int y = 0; y < height; ++y) {
      int16_t* o = out.row(y);
      for (int x = 0; x < Width; ++x) {
        o[x] = static_cast<int16_t>(sample(y * stride + x, y * MbBuffer16::kStride + x));
      }
    }
  };
  if (held == nullptr) {
    if (second == nullptr) {
      rows([&](std::ptrdiff_t i, std::ptrdiff_t) { return first[i]; });
    } else {
      rows([&](std::ptrdiff_t i, std::ptrdiff_t) { return (first[i] + second[i] + 1) >> 1; });
    }
  } else if (second == nullptr) {
    rows([&](std::ptrdiff_t i, std::ptrdiff_t j) { return (first[i] + held[j] + 1) >> 1; });
  } else {
    rows([&](std::ptrdiff_t i, std::ptrdiff_t j) { return (((first[i] + second[i] + 1) >> 1) + held[j] + 1) >> 1; });
  }
}

}  // namespace

QuarterPelMotionSearch::QuarterPelMotionSearch()
    : m_pSplitPhases(phaseSplitKernel()),
      m_pCandidateSads(candidateSadsKernel()),
      m_pByteCandidateSads(byteCandidateSadsKernel()) {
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

  const int16_t* origin = halfPlane.row(centre.y >> 1) + (centre.x >> 1);
  const std::ptrdiff_t stride = halfPlane.stride;
  // The phases, each as far as a candidate reads: two steps of the 2x plane before the block and two past it. The
  // rows of the 2x plane of one parity give the two phases of that parity.
  // Every candidate reads only samples the split copies, so where all of them lie in 0..255 the candidates' SADs
  // need not test theirs.
  bool inBytes = true;
  for (int v = 0; v < 2; ++v) {
    int16_t* even = m_aPhasePlanes.data() + 2 * v * kPhaseSize;
    inBytes &= m_pSplitPhases(origin + (v - 2) * stride - 2, 2 * stride, height + 2 - v, width, even, even + kPhaseSize,
                              kPhaseStride);
  }
  const CandidateSadsKernel candidateSads = inBytes ? m_pByteCandidateSads : m_pCandidateSads;

  // A candidate's rate bits are the sum of its two components' code lengths, each looked up once: columns and rows
  // -2, 0 and 2 from the centre for the half-sample step, and the two beside the best of them for the quarter step.
  std::array<uint32_t, 7> columnBits;
  std::array<uint32_t, 7> rowBits;
  const auto lookUp = [&](int dx, int dy) {
    columnBits[dx + 3] = getColumnBits(centre.x + dx);
    rowBits[dy + 3] = getRowBits(centre.y + dy);
  };
  for (int d = -2; d <= 2; d += 2) {
    lookUp(d, d);
  }
  const uint32_t factor = getCostFactor();
  const auto rate = [&](int x, int y) {
    return weigh(columnBits[x - centre.x + 3] + rowBits[y - centre.y + 3], factor);
  };

  // With SAD each step's candidates are measured in one pass over the target; the other measures go one by one.
  const bool onePass = m_cSettings.searchFuncSubPel == kSad;
  const int16_t* phases = m_aPhasePlanes.data();
  std::array<uint32_t, 9> distortion;
  m_tDistParams.predictionStride = kPhaseStride;
  if (onePass) {
    std::array<const int16_t*, 9> halves;
    for (int i = 0; i < 9; ++i) {
      halves[i] = phases + kHalfPhase[i];
    }
    candidateSads(m_tDistParams.source, halves.data(), nullptr, 9, width, height, distortion.data());
  } else {
    for (int i = 0; i < 9; ++i) {
      m_tDistParams.prediction = phases + kHalfPhase[i];
      distortion[i] = m_tDistParams();
    }
  }
  uint32_t best = UINT32_MAX;
  int bestIndex = 0;
  for (int i = 0; i < 9; ++i) {
    const uint32_t candidate = distortion[i] + rate(centre.x + kHalfOffsets[i][0], centre.y + kHalfOffsets[i][1]);
    if (candidate < best) {
      best = candidate;
      bestIndex = i;
    }
  }
  m_iBestPosition = bestIndex;
  const MotionVector halfBest(centre.x + kHalfOffsets[bestIndex][0], centre.y + kHalfOffsets[bestIndex][1]);
  lookUp(kHalfOffsets[bestIndex][0] - 1, kHalfOffsets[bestIndex][1] - 1);
  lookUp(kHalfOffsets[bestIndex][0] + 1, kHalfOffsets[bestIndex][1] + 1);

  // The quarter-sample candidates, in distortion[1..8].
  DistortionParams quarter = m_tDistParams;
  m_bBuiltQuarterPlanes = m_pInterpolator->m_bFourTapLuma || m_pInterpolator->m_bRcdoLuma;
  if (m_bBuiltQuarterPlanes) {
    buildQuarterPelPlanes16(*m_pInterpolator, m_aQuarterPlanes.data(),
                            halfPlane.row(halfBest.y >> 1) + (halfBest.x >> 1), stride, width, height,
                            kHalfTypes[bestIndex]);
    quarter.predictionStride = kQuarterPelPlaneStride;
    for (int i = 1; i < 9; ++i) {
      quarter.prediction = m_apQuarterPos[i];
      distortion[i] = quarter();
    }
  } else {
    std::array<const int16_t*, 8> firsts;
    std::array<const int16_t*, 8> seconds;
    for (int i = 1; i < 9; ++i) {
      m_apQuarterPairs[i] = {phases + kQuarterPairs[bestIndex][i][0], phases + kQuarterPairs[bestIndex][i][1]};
      firsts[i - 1] = m_apQuarterPairs[i][0];
      seconds[i - 1] = m_apQuarterPairs[i][1];
    }
    if (onePass) {
      candidateSads(m_tDistParams.source, firsts.data(), seconds.data(), 8, width, height, distortion.data() + 1);
    } else {
      quarter.kernel = m_pDistortion->kernel(m_cSettings.searchFuncSubPel + kBiPredicted, mode);
      for (int i = 1; i < 9; ++i) {
        quarter.prediction = firsts[i - 1];
        quarter.secondPrediction = seconds[i - 1];
        distortion[i] = quarter();
      }
    }
  }

  MotionVector winner = halfBest;
  for (int i = 1; i < 9; ++i) {
    const int x = halfBest.x + kQuarterOffsets[i][0];
    const int y = halfBest.y + kQuarterOffsets[i][1];
    const uint32_t candidate = distortion[i] + rate(x, y);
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
    first = m_aPhasePlanes.data() + kHalfPhase[m_iBestPosition];
  } else if (m_bBuiltQuarterPlanes) {
    first = m_apQuarterPos[m_iBestPosition / 16];
    stride = kQuarterPelPlaneStride;
  } else {
    first = m_apQuarterPairs[m_iBestPosition / 16][0];
    second = m_apQuarterPairs[m_iBestPosition / 16][1];
  }
  const int16_t* held = other != nullptr ? other->luma().offset(x0, y0).data : nullptr;
  switch (width) {
    case 4:
      writeWinner<4>(out, first, second, stride, held, height);
      break;
    case 8:
      writeWinner<8>(out, first, second, stride, held, height);
      break;
    default:
      writeWinner<16>(out, first, second, stride, held, height);
      break;
  }
  return StatusCode::Ok;
}

}  // namespace h264
