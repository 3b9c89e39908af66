#pragma once

#include <array>
#include <cstdint>

#include "encoder/search/motion_search.h"

namespace h264 {

/// The motion search of the encoder: its refinement tests the nine half-sample positions around the integer result
/// (from the reference's 2x plane), then the eight quarter-sample positions around the best of them (from planes
/// the interpolator builds per search), and keeps the winner's samples for compensateSubPel.
class QuarterPelMotionSearch final : public MotionSearch {
public:
  QuarterPelMotionSearch();
  ~QuarterPelMotionSearch() override = default;
  QuarterPelMotionSearch(const QuarterPelMotionSearch&) = delete;
  QuarterPelMotionSearch& operator=(const QuarterPelMotionSearch&) = delete;

  StatusCode refineSubPel(SourcePlane<int16_t> halfPlane, MotionVector& mv, uint32_t& cost, int blk, int mode) override;
  StatusCode compensateSubPel(MbBuffer16& dst, int blk, int mode, const MbBuffer16* other) override;

  /// The last refinement's winner: 0..8 a half-sample index, 16 i a quarter-sample index i (1..8).
  int getBestPosition() const { return m_iBestPosition; }

  static constexpr int kPhaseStride = 24;
  static constexpr int kPhaseRows = 17;

private:
  int m_iBestPosition = 0;
  alignas(16) std::array<int16_t, 4 * kPhaseRows * kPhaseStride> m_aPhasePlanes{};
  alignas(16) std::array<int16_t, 9 * 256> m_aQuarterPlanes{};
  std::array<const int16_t*, 9> m_apHalfPos{};
  std::array<const int16_t*, 9> m_apQuarterPos{};
};

}  // namespace h264
