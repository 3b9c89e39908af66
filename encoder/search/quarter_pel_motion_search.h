#pragma once

#include <array>
#include <cstdint>

#include "encoder/search/candidate_sads.h"
#include "encoder/search/motion_search.h"
#include "encoder/search/phase_split.h"

namespace h264 {

/// The motion search of the encoder: its refinement tests the nine half-sample positions around the integer result
/// (from the reference's 2x plane), then the eight quarter-sample positions around the best of them, and keeps the
/// winner's samples for compensateSubPel. The 2x plane around the block is split into its four phases first, so
/// that every half-sample candidate is a plain block. With the standard filter a quarter-sample prediction is the
/// rounded average of two phase blocks, which the averaging kernels read in place; the 4-tap and
/// reduced-complexity filters have their quarter-sample planes built per search. With SAD, each step's candidates
/// are measured in one pass.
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

private:
  int m_iBestPosition = 0;
  std::array<PhaseSplitKernel, 9> m_apSplitPhases{};       ///< chosen once for this processor, one per block shape
  CandidateSadsKernel m_pCandidateSads = nullptr;          ///< chosen once for this processor
  QuarterSadsKernel m_pQuarterSads = nullptr;              ///< chosen once for this processor
  ByteCandidateSadsKernel m_pByteCandidateSads = nullptr;  ///< for phases and target in 0..255
  ByteQuarterSadsKernel m_pByteQuarterSads = nullptr;      ///< for phases and target in 0..255
  CandidateChoiceKernel m_pChooseCandidate = nullptr;      ///< chosen once for this processor
  /// The splits of the 2x plane around recent centres, each in its four phases: phase u + 2v holds sample
  /// (2X + u, 2Y + v) for the full-sample positions X, Y from one before the block's first to one past its last.
  /// The mode decision refines one block at one vector several times within a macroblock (about 40% of the
  /// refinements on the fast search), so the macroblock's splits are kept in slots chosen by a hash of their key.
  struct SplitKey {
    uint64_t generation = 0;          ///< the macroblock generation of the split; 0 for none
    const int16_t* origin = nullptr;  ///< the 2x plane at the centre
    std::ptrdiff_t stride = 0;
    int shape = -1;  ///< shapeSlot of the block
    bool inBytes = false;
  };
  static constexpr int kSplitSlotBits = 4;
  static constexpr int kSplitSlots = 1 << kSplitSlotBits;
  /// Points m_pPhases at the split around `origin` (the 2x plane at the centre), made now unless held; true where
  /// all its samples lie in 0..255.
  bool findSplit(const int16_t* origin, std::ptrdiff_t stride, int width, int height);
  alignas(16) std::array<int16_t, kSplitSlots * 4 * kPhaseSize> m_aPhasePlanes{};
  std::array<SplitKey, kSplitSlots> m_aSplitKeys{};
  /// The nine half-sample candidates of each slot's split, fixed by the layout (see kHalfPhase).
  std::array<std::array<const int16_t*, 9>, kSplitSlots> m_aapSlotHalves{};
  const int16_t* m_pPhases = nullptr;         ///< the phases of the last refinement
  const int16_t* const* m_pHalves = nullptr;  ///< its half-sample candidates
  alignas(16) std::array<int16_t, 9 * 256> m_aQuarterPlanes{};
  PackedTarget m_tPackedTarget{};      ///< the last refinement's target, packed by the half-sample step for both
  bool m_bBuiltQuarterPlanes = false;  ///< the last refinement built the quarter-sample planes
  std::array<const int16_t*, 9> m_apQuarterPos{};
  int m_iHalfIndex = 0;  ///< the best half-sample candidate of the last refinement, whose neighbourhood it searched
};

}  // namespace h264
