#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

class MacroblockNeighbourhood;
class SliceHeader;

/// Block kinds of a refinement pass.
enum class FgsBlockKind : int { Luma4x4 = 0, Luma8x8 = 1, ChromaDc = 2, ChromaAc = 3 };

/// One significance run: the open positions of a block (neither significant in the quality below nor coded in this
/// pass), from the block's next position on. The run is the number of open positions before the next new
/// coefficient; a block with no further new coefficient ends with end-of-block, which may only be coded once the
/// block has had a new coefficient in this pass (a coded-block flag or coded_block_pattern bit has promised one).
struct FgsRunRequest {
  FgsBlockKind kind = FgsBlockKind::Luma4x4;
  const uint8_t* positions = nullptr;  ///< scan positions of the open candidates, in coding order
  int count = 0;                       ///< number of candidates, at least 1
  bool endOfBlockAllowed = false;
  int lastNewPosition = -1;  ///< scan position of the block's latest new coefficient, -1 when none yet
  int cyclePosition = 0;     ///< the luma cycle position (0..15) that asked, for code selection
};

/// The adaptation of the variable-length luma coded-block patterns: the counts of 0 and 1 flags coded so far in the
/// slice. With 1 flags in the majority the pattern is inverted; when one count is at least twice the other the
/// pattern takes the variable-length code, else four plain bits.
struct FgsPatternStatistics {
  uint32_t zeros = 0;
  uint32_t ones = 0;
  bool invert() const { return zeros < ones; }
  bool variable() const { return zeros >= ones ? zeros >= 2 * ones : ones >= 2 * zeros; }
  void count(int pattern) {
    const int set = __builtin_popcount(static_cast<unsigned>(pattern) & 15u);
    ones += static_cast<uint32_t>(set);
    zeros += static_cast<uint32_t>(4 - set);
    if (zeros + ones > 512) {
      zeros /= 2;
      ones /= 2;
    }
  }
};

/// The variable-length codes of the 16 patterns (value, length).
inline constexpr uint16_t kFgsPatternCode[16] = {0, 4, 5, 28, 12, 29, 60, 252, 13, 61, 124, 253, 125, 254, 510, 511};
inline constexpr uint8_t kFgsPatternLength[16] = {1, 3, 3, 5, 4, 5, 6, 8, 4, 6, 7, 8, 7, 8, 9, 9};

/// The variable-length codes of three refinement symbols a, b, c (index 9a + 3b + c) in two tables, and the
/// adaptation between them: after a macroblock whose groups were coded, table 1 when zeros are less than twice as
/// frequent as changes, or symbols 1 less than twice as frequent as symbols 2; the counts are then halved.
inline constexpr uint8_t kFgsGroupCode[2][27] = {
    {1, 3, 5, 3, 5, 5, 4, 5, 5, 2, 4, 4, 3, 4, 3, 4, 2, 3, 3, 3, 3, 3, 1, 2, 2, 1, 0},
    {1, 7, 6, 7, 9, 8, 6, 7, 9, 5, 6, 5, 8, 7, 6, 7, 5, 4, 4, 4, 6, 5, 3, 2, 5, 1, 0}};
inline constexpr uint8_t kFgsGroupLength[2][27] = {
    {1, 4, 5, 3, 6, 8, 5, 7, 9, 3, 6, 8, 6, 9, 10, 7, 10, 12, 5, 7, 9, 8, 10, 12, 9, 12, 12},
    {1, 5, 5, 4, 7, 7, 4, 7, 6, 4, 7, 7, 6, 8, 8, 6, 8, 8, 4, 7, 6, 6, 8, 8, 5, 8, 8}};

struct FgsGroupStatistics {
  uint32_t counts[3] = {};
  int table = 0;
  bool used = false;
  void count(int a, int b, int c) {
    ++counts[a];
    ++counts[b];
    ++counts[c];
    used = true;
  }
  void adapt() {
    if (!used) {
      return;
    }
    table = counts[0] < 2 * (counts[1] + counts[2]) || counts[1] < 2 * counts[2] ? 1 : 0;
    for (uint32_t& n : counts) {
      n /= 2;
    }
    used = false;
  }
};

/// How one refinement symbol is coded: the only difference between writing and reading a refinement slice. The walk
/// of cycles, macroblocks and blocks (FgsCoderBase::codeSlice) calls these with the value by reference: a writer
/// codes the value it is given, a reader stores the value it decodes. Contexts are derived from the quality already
/// known, which both sides hold alike.
class FgsSymbolCoder {
public:
  /// Flags of a refinement macroblock header; `block` is the 8x8 index (0..3), the raster 4x4 block, the chroma
  /// component (0 Cb, 1 Cr) or the chroma AC block (0..7).
  enum Flag : int {
    kLumaCbp = 0,
    kChromaDcCbp = 1,
    kChromaAcCbp = 2,
    kTransform8x8 = 3,
    kLumaCodedBlock = 4,
    kChromaDcCodedBlock = 5,
    kChromaAcCodedBlock = 6,
  };

  virtual ~FgsSymbolCoder() = default;

  /// Before the first symbol: contexts from the base slice's type and cabac_init_idc at the refinement slice's QP.
  virtual StatusCode startSlice(const SliceHeader& refinement, const SliceHeader& base) = 0;
  /// The slice's cycle parameter 1..3 (the chroma spread of the scan-cycle tables).
  virtual StatusCode codeCycleParameter(int& value) = 0;
  /// `base` is the macroblock in the quality below: its flags (refinement bits ORed in) give the contexts.
  virtual StatusCode codeHeaderFlag(Flag flag, const MacroblockNeighbourhood& base, int block, bool& value) = 0;
  /// Whether the luma coded-block flags of a quadrant are coded together (codeLumaCodedBlockPattern) rather than
  /// one by one (codeHeaderFlag with kLumaCodedBlock).
  virtual bool codesLumaPatterns() const { return false; }
  /// The four flags of a quadrant's 4x4 blocks n, n + 1, n + 4, n + 5 as bits 3..0.
  virtual StatusCode codeLumaCodedBlockPattern(int& pattern) {
    (void)pattern;
    return fail(StatusCode::Failure, "luma coded-block patterns not coded by this coder");
  }
  /// Motion refinement of an inter macroblock (slices with motion_refinement_flag): base_mode_flag, then the
  /// macroblock's new mode, motion and residual_prediction_flag as in an ordinary slice of the base's type.
  /// `refinement` carries the motion (a writer's input, a reader's output), `base` the quality below.
  virtual StatusCode codeMotionRefinement(MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base) {
    (void)refinement;
    (void)base;
    return fail(StatusCode::Failure, "motion refinement not coded by this coder");
  }
  virtual StatusCode codeDeltaQp(int& delta) = 0;
  virtual StatusCode codeSignificanceRun(const FgsRunRequest& request, int& run, bool& endOfBlock) = 0;
  /// The new coefficient's sign and magnitude (1 or more).
  virtual StatusCode codeLevel(FgsBlockKind kind, bool& negative, int& magnitude) = 0;
  /// Whether refinement symbols are coded in groups: the walk then lists a macroblock's symbols of a cycle before
  /// coding them (a writer's `symbols`; a reader gets null) and closes the macroblock's pass.
  virtual bool groupsRefinements() const { return false; }
  virtual StatusCode beginMacroblockPass(const int* symbols, int count) {
    (void)symbols;
    (void)count;
    return StatusCode::Ok;
  }
  virtual StatusCode endMacroblockPass() { return StatusCode::Ok; }
  /// Refinement of a significant coefficient: 0 unchanged, 1 one step with its sign, 2 one step against it.
  virtual StatusCode codeRefinement(FgsBlockKind kind, int contextIndex, int& symbol) = 0;
  /// The end of one cycle; with `fragmentEnd` the cycle closes a fragment and the next one starts afresh.
  virtual StatusCode endCycle(bool fragmentEnd) = 0;
  /// After the last cycle.
  virtual StatusCode finishSlice() = 0;
  /// A reader whose input ran out (or was found damaged): the walk stops and keeps what it has.
  virtual bool isExhausted() const = 0;
};

}  // namespace h264
