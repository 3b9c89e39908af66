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

static_assert(kPhaseStride == kCandidateStride && kPhaseStride == DistortionParams::kSourceStride,
              "the candidates' SADs read phases and target at one stride");

/// Where sample (k, l) steps of the 2x plane from the search centre (-2..2 each) sits in the phase planes: a step
/// splits into a phase and a full-sample step, rounding down.
constexpr int phaseOffset(int k, int l) {
  return static_cast<int>(((k & 1) + 2 * (l & 1)) * kPhaseSize + ((l >> 1) + 1) * kPhaseStride + (k >> 1) + 1);
}

/// The phase-plane offset of each half-sample candidate.
constexpr std::array<int, 9> kHalfPhase = [] {
  std::array<int, 9> offsets{};
  for (int i = 0; i < 9; ++i) {
    offsets[i] = phaseOffset(kHalfOffsets[i][0] / 2, kHalfOffsets[i][1] / 2);
  }
  return offsets;
}();

/// The phase-plane offsets of the half-grid neighbourhood of each half-sample candidate, as the quarter-sample SADs
/// take it: block 3 (b + 1) + a + 1 lies a columns and b rows of the 2x plane away.
constexpr std::array<std::array<int, 9>, 9> kNeighbourhoods = [] {
  std::array<std::array<int, 9>, 9> offsets{};
  for (int h = 0; h < 9; ++h) {
    for (int k = 0; k < 9; ++k) {
      offsets[h][k] = phaseOffset(kHalfOffsets[h][0] / 2 + k % 3 - 1, kHalfOffsets[h][1] / 2 + k / 3 - 1);
    }
  }
  return offsets;
}();

/// The rate tables' entries (columns, then rows, 3 at the centre) of the eight half-sample candidates past the
/// centre, and of the eight quarter-sample candidates around each half-sample one, as the choice kernel takes them.
struct ChoiceIndices {
  std::array<int8_t, 8> columns;
  std::array<int8_t, 8> rows;
};
constexpr ChoiceIndices kHalfChoice = [] {
  ChoiceIndices indices{};
  for (int c = 0; c < 8; ++c) {
    indices.columns[c] = static_cast<int8_t>(3 + kHalfOffsets[c + 1][0]);
    indices.rows[c] = static_cast<int8_t>(3 + kHalfOffsets[c + 1][1]);
  }
  return indices;
}();
constexpr std::array<ChoiceIndices, 9> kQuarterChoice = [] {
  std::array<ChoiceIndices, 9> indices{};
  for (int h = 0; h < 9; ++h) {
    for (int c = 0; c < 8; ++c) {
      indices[h].columns[c] = static_cast<int8_t>(3 + kHalfOffsets[h][0] + kQuarterSteps[c][0]);
      indices[h].rows[c] = static_cast<int8_t>(3 + kHalfOffsets[h][1] + kQuarterSteps[c][1]);
    }
  }
  return indices;
}();

/// The slot of a block shape in the per-shape kernel table: widths and heights of 4, 8 and 16 give 0, 1 and 2.
constexpr int shapeSlot(int width, int height) {
  return 3 * (width >> 3) + (height >> 3);
}

/// Around a full-sample or centre half-sample position a diagonal quarter sample averages the two half-grid samples
/// beside it (see quarterPair).
constexpr bool averagesSides(int half) {
  return kHalfTypes[half] == 0 || kHalfTypes[half] == 3;
}

/// The rounded average (a + b + 1) >> 1 of two samples with no wider sum: a + b is 2 (a & b) + (a ^ b), so the average
/// is (a | b) - ((a ^ b) >> 1), and each step stays in 16 bits, which lets the rows vectorise on 16-bit lanes.
inline int16_t roundedAverage(int16_t a, int16_t b) {
  return static_cast<int16_t>((a | b) - ((a ^ b) >> 1));
}

/// One row of the winner's samples: those of `first`, or the rounded average of `first` and `second`, then averaged
/// with `held` where given. The output is a macroblock buffer's, which no input overlaps (restrict spares the loop a
/// run-time overlap test).
template <int Width, bool Averaged, bool Held>
[[gnu::always_inline]] inline void writeWinnerRow(int16_t* __restrict out, const int16_t* __restrict first,
                                                  const int16_t* __restrict second, const int16_t* __restrict held) {
  for (int x = 0; x < Width; ++x) {
    int16_t sample = first[x];
    if constexpr (Averaged) {
      sample = roundedAverage(sample, second[x]);
    }
    if constexpr (Held) {
      sample = roundedAverage(sample, held[x]);
    }
    out[x] = sample;
  }
}

/// The winner's rows, `held` those of a macroblock buffer. One branch-free loop of a constant width per case, so
/// that each vectorises.
template <int Width, bool Averaged, bool Held>
void writeWinnerRows(Plane<int16_t> out, const int16_t* first, const int16_t* second, std::ptrdiff_t stride,
                     const int16_t* held, int height) {
  for (int y = 0; y < height; ++y) {
    writeWinnerRow<Width, Averaged, Held>(out.row(y), first + y * stride, Averaged ? second + y * stride : nullptr,
                                          Held ? held + y * MbBuffer16::kStride : nullptr);
  }
}

template <int Width>
void writeWinner(Plane<int16_t> out, const int16_t* first, const int16_t* second, std::ptrdiff_t stride,
                 const int16_t* held, int height) {
  if (held == nullptr) {
    second == nullptr ? writeWinnerRows<Width, false, false>(out, first, second, stride, held, height)
                      : writeWinnerRows<Width, true, false>(out, first, second, stride, held, height);
  } else {
    second == nullptr ? writeWinnerRows<Width, false, true>(out, first, second, stride, held, height)
                      : writeWinnerRows<Width, true, true>(out, first, second, stride, held, height);
  }
}

}  // namespace

QuarterPelMotionSearch::QuarterPelMotionSearch()
    : m_pCandidateSads(candidateSadsKernel()),
      m_pQuarterSads(quarterSadsKernel()),
      m_pByteCandidateSads(byteCandidateSadsKernel()),
      m_pByteQuarterSads(byteQuarterSadsKernel()),
      m_pChooseCandidate(candidateChoiceKernel()) {
  for (const int width : {4, 8, 16}) {
    for (const int height : {4, 8, 16}) {
      m_apSplitPhases[shapeSlot(width, height)] = phaseSplitKernel(width, height);
    }
  }
  for (int slot = 0; slot < kSplitSlots; ++slot) {
    for (int i = 0; i < 9; ++i) {
      m_aapSlotHalves[slot][i] = m_aPhasePlanes.data() + slot * 4 * kPhaseSize + kHalfPhase[i];
    }
  }
  for (int i = 1; i < 9; ++i) {
    const int slot = (kQuarterSteps[i - 1][1] + 1) * 3 + kQuarterSteps[i - 1][0] + 1;
    m_apQuarterPos[i] = m_aQuarterPlanes.data() + slot * kQuarterPelPlaneSize;
  }
}

[[gnu::always_inline]] inline bool QuarterPelMotionSearch::findSplit(const int16_t* origin, std::ptrdiff_t stride,
                                                                     int width, int height) {
  // Within one macroblock generation the reference pictures' samples stand still (the integer search's remembered
  // areas rest on the same rule), so a split is known by where it was taken from and the block's shape. A slot of
  // another generation or key is simply split over.
  const int shape = shapeSlot(width, height);
  const uint64_t hash =
      ((reinterpret_cast<uintptr_t>(origin) >> 1) + static_cast<uint64_t>(shape)) * 0x9e3779b97f4a7c15ULL;
  const auto slot = static_cast<int>(hash >> (64 - kSplitSlotBits));
  SplitKey& key = m_aSplitKeys[slot];
  int16_t* phases = m_aPhasePlanes.data() + slot * 4 * kPhaseSize;
  m_pPhases = phases;
  m_pHalves = m_aapSlotHalves[slot].data();
  if (key.generation == m_uiMacroblockGeneration && key.origin == origin && key.stride == stride &&
      key.shape == shape) {
    return key.inBytes;
  }
  // The phases, each as far as a candidate reads: two steps of the 2x plane before the block and two past it.
  const bool inBytes = m_apSplitPhases[shape](origin - 2 * stride - 2, stride, width, height, phases);
  key = {
      .generation = m_uiMacroblockGeneration, .origin = origin, .stride = stride, .shape = shape, .inBytes = inBytes};
  return inBytes;
}

StatusCode QuarterPelMotionSearch::refineSubPel(SourcePlane<int16_t> halfPlane, MotionVector& mv, uint32_t& cost,
                                                int /*blk*/, int mode) {
  const int width = m_pDistortion->width(mode);
  const int height = m_pDistortion->height(mode);
  const MotionVector centre = mv;

  const int16_t* origin = halfPlane.row(centre.y >> 1) + (centre.x >> 1);
  const std::ptrdiff_t stride = halfPlane.stride;
  // Every candidate reads only samples the split copies, so where all of them lie in 0..255 the candidates' SADs
  // need not test theirs.
  const bool phasesInBytes = findSplit(origin, stride, width, height);

  // A candidate's rate bits are the sum of its two components' code lengths: those of the columns and rows -3..3
  // from the centre cover both steps (rate takes the candidate's offset from the centre). With quarter-sample vectors
  // (shift 0) they lie side by side in the table, read in place where it holds them all; otherwise they are looked up
  // one by one.
  const MotionVector pred = getPredictor();
  const int firstColumn = centre.x - 3 - pred.x;
  const int firstRow = centre.y - 3 - pred.y;
  const auto inside = [this](int difference) {
    return static_cast<uint32_t>(difference + 2 * static_cast<int>(m_uiBuiltSize)) < 4 * m_uiBuiltSize;
  };
  std::array<int32_t, 14> lookedUp;
  const int32_t* columnBits = lookedUp.data();
  const int32_t* rowBits = lookedUp.data() + 7;
  if (m_iShift == 0 && inside(firstColumn) && inside(firstColumn + 6) && inside(firstRow) && inside(firstRow + 6)) {
    columnBits = m_piCentre + firstColumn;
    rowBits = m_piCentre + firstRow;
  } else {
    for (int d = 0; d < 7; ++d) {
      lookedUp[d] = static_cast<int32_t>(getColumnBits(centre.x - 3 + d));
      lookedUp[7 + d] = static_cast<int32_t>(getRowBits(centre.y - 3 + d));
    }
  }
  const uint32_t factor = getCostFactor();
  const auto rate = [&](int dx, int dy) {
    return weigh(static_cast<uint32_t>(columnBits[3 + dx] + rowBits[3 + dy]), factor);
  };

  // With SAD each step's candidates are measured in one pass over the target; the other measures go one by one.
  const bool onePass = m_cSettings.searchFuncSubPel == kSad;
  // The byte lanes pack the target once, in the half-sample step, for both steps; a target outside 0..255 leaves
  // both to the 16-bit forms, whose sums are the same.
  bool inBytes = false;
  const int16_t* phases = m_pPhases;
  std::array<uint32_t, 9> distortion;
  m_tDistParams.predictionStride = kPhaseStride;
  if (onePass) {
    inBytes = phasesInBytes &&
              m_pByteCandidateSads(m_tDistParams.source, m_tPackedTarget, m_pHalves, width, height, distortion.data());
    if (!inBytes) {
      m_pCandidateSads(m_tDistParams.source, m_pHalves, nullptr, 9, width, height, distortion.data());
    }
  } else {
    for (int i = 0; i < 9; ++i) {
      m_tDistParams.prediction = phases + kHalfPhase[i];
      distortion[i] = m_tDistParams();
    }
  }
  // The centre first, then the others in order, each moving on only at a strictly lower cost: where even the
  // centre's cost is UINT32_MAX the centre stays, as a scan from UINT32_MAX would leave it (no winner gives -1).
  uint32_t best = distortion[0] + rate(0, 0);
  const int bestIndex = 1 + m_pChooseCandidate(distortion.data() + 1, columnBits, rowBits, kHalfChoice.columns.data(),
                                               kHalfChoice.rows.data(), factor, best);
  m_iBestPosition = bestIndex;
  const MotionVector halfBest(centre.x + kHalfOffsets[bestIndex][0], centre.y + kHalfOffsets[bestIndex][1]);

  // The quarter-sample candidates, in distortion[1..8].
  m_iHalfIndex = bestIndex;
  m_bBuiltQuarterPlanes = m_pInterpolator->m_bFourTapLuma || m_pInterpolator->m_bRcdoLuma;
  if (m_bBuiltQuarterPlanes) {
    buildQuarterPelPlanes16(*m_pInterpolator, m_aQuarterPlanes.data(),
                            halfPlane.row(halfBest.y >> 1) + (halfBest.x >> 1), stride, width, height,
                            kHalfTypes[bestIndex]);
    DistortionParams quarter = m_tDistParams;
    quarter.predictionStride = kQuarterPelPlaneStride;
    for (int i = 1; i < 9; ++i) {
      quarter.prediction = m_apQuarterPos[i];
      distortion[i] = quarter();
    }
  } else if (onePass) {
    if (inBytes) {
      m_pByteQuarterSads(m_tPackedTarget, phases, kNeighbourhoods[bestIndex].data(), averagesSides(bestIndex), width,
                         height, distortion.data() + 1);
    } else {
      m_pQuarterSads(m_tDistParams.source, phases, kNeighbourhoods[bestIndex].data(), averagesSides(bestIndex), width,
                     height, distortion.data() + 1);
    }
  } else {
    DistortionParams quarter = m_tDistParams;
    quarter.kernel = m_pDistortion->kernel(m_cSettings.searchFuncSubPel + kBiPredicted, mode);
    for (int i = 1; i < 9; ++i) {
      const std::array<int, 2> pair = quarterPair(i - 1, averagesSides(bestIndex));
      quarter.prediction = phases + kNeighbourhoods[bestIndex][pair[0]];
      quarter.secondPrediction = phases + kNeighbourhoods[bestIndex][pair[1]];
      distortion[i] = quarter();
    }
  }

  // As in the half-sample step only a strictly lower cost moves on, so equal costs keep the earlier candidate.
  const int bestQuarter =
      1 + m_pChooseCandidate(distortion.data() + 1, columnBits, rowBits, kQuarterChoice[bestIndex].columns.data(),
                             kQuarterChoice[bestIndex].rows.data(), factor, best);
  MotionVector winner = halfBest;
  if (bestQuarter != 0) {
    winner =
        MotionVector(halfBest.x + kQuarterSteps[bestQuarter - 1][0], halfBest.y + kQuarterSteps[bestQuarter - 1][1]);
    m_iBestPosition = 16 * bestQuarter;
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
    first = m_pPhases + kHalfPhase[m_iBestPosition];
  } else if (m_bBuiltQuarterPlanes) {
    first = m_apQuarterPos[m_iBestPosition / 16];
    stride = kQuarterPelPlaneStride;
  } else {
    const std::array<int, 2> pair = quarterPair(m_iBestPosition / 16 - 1, averagesSides(m_iHalfIndex));
    first = m_pPhases + kNeighbourhoods[m_iHalfIndex][pair[0]];
    second = m_pPhases + kNeighbourhoods[m_iHalfIndex][pair[1]];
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
