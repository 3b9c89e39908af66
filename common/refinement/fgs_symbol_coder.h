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
  virtual StatusCode codeDeltaQp(int& delta) = 0;
  virtual StatusCode codeSignificanceRun(const FgsRunRequest& request, int& run, bool& endOfBlock) = 0;
  /// The new coefficient's sign and magnitude (1 or more).
  virtual StatusCode codeLevel(FgsBlockKind kind, bool& negative, int& magnitude) = 0;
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
