#pragma once

#include <array>
#include <cstdint>

#include "common/refinement/fgs_cabac_contexts.h"
#include "common/refinement/fgs_symbol_coder.h"
#include "decoder/entropy/cabac_syntax_reader.h"
#include "decoder/entropy/vlc_syntax_reader.h"

namespace h264 {

class BitReadBuffer;
struct MacroblockData;
class MacroblockParser;
class MacroblockReconstructor;

/// Sets the prediction directions of an inter macroblock's 8x8 blocks from the lists its derived motion uses. The
/// writer keeps them so for every macroblock, and its motion refinement codes a partition's motion-prediction flags
/// only where the quality below uses the list: skipped and direct blocks, whose directions the parse leaves
/// unknown, must show the same.
void setDirectionsFromMotion(MacroblockData& mb, bool bSlice);

/// The parser and motion derivation that refined motion is read with (null: slices with motion refinement fail).
struct FgsMotionDecoder {
  MacroblockParser* parser = nullptr;
  MacroblockReconstructor* reconstructor = nullptr;
  /// Reads one macroblock's refined motion through `reader` and derives its vectors.
  StatusCode decode(MbSyntaxReaderIf& reader, MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base);
};

/// What both refinement symbol readers share: the bit reader, the reader of refined motion, the fragment of a
/// cycle-aligned slice being read, and whether the input ran out.
class FgsSymbolReaderBase : public FgsSymbolCoder {
public:
  void bind(BitReadBuffer& reader) { m_pReader = &reader; }
  void setMotionDecoder(const FgsMotionDecoder& motion) { m_cMotion = motion; }
  StatusCode finishSlice() override { return StatusCode::Ok; }
  bool isExhausted() const override { return m_bExhausted; }

protected:
  /// The input ran out (or was found damaged) for `reason`: EndOfBitstream, and the reader is exhausted.
  StatusCode endOfInput(const char* reason);
  /// A cycle-aligned slice reads each cycle from its own fragment, so that one cut short ends the slice there rather
  /// than reading on into the next: the reads start limited to the first.
  StatusCode startFragments(const SliceHeader& refinement);

  BitReadBuffer* m_pReader = nullptr;
  FgsMotionDecoder m_cMotion;
  bool m_bExhausted = false;
  uint32_t m_uiFragment = 0;  ///< the fragment of a cycle-aligned slice being read
};

/// Refinement symbols read with CABAC. A symbol whose bins needed bits beyond the end of the slice data is not
/// delivered: the call returns EndOfBitstream, and the walk keeps what came before.
class FgsCabacSymbolReader final : public FgsSymbolReaderBase {
public:
  StatusCode startSlice(const SliceHeader& refinement, const SliceHeader& base) override;
  StatusCode codeCycleParameter(int& value) override;
  StatusCode codeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block, bool& value) override;
  StatusCode codeMotionRefinement(MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base) override;
  StatusCode codeDeltaQp(int& delta) override;
  StatusCode codeSignificanceRun(const FgsRunRequest& request, int& run, bool& endOfBlock) override;
  StatusCode codeLevel(FgsBlockKind kind, bool& negative, int& magnitude) override;
  StatusCode codeRefinement(FgsBlockKind kind, int contextIndex, int& symbol) override;
  StatusCode endCycle(bool fragmentEnd) override;

private:
  StatusCode checkInput();

  /// The arithmetic decoder of the slice; its macroblock-syntax face reads refined motion in the same code word.
  CabacSyntaxReader m_cEngine;
  FgsCabacContexts m_cContexts;
};

/// Refinement symbols read with variable-length codes.
class FgsVlcSymbolReader final : public FgsSymbolReaderBase {
public:
  StatusCode startSlice(const SliceHeader& refinement, const SliceHeader& base) override;
  StatusCode codeCycleParameter(int& value) override;
  StatusCode codeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block, bool& value) override;
  bool codesLumaPatterns() const override { return true; }
  StatusCode codeLumaCodedBlockPattern(int& pattern) override;
  bool groupsRefinements() const override { return true; }
  StatusCode beginMacroblockPass(const int* symbols, int count) override;
  StatusCode endMacroblockPass() override;
  StatusCode codeMotionRefinement(MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base) override;
  StatusCode codeDeltaQp(int& delta) override;
  StatusCode codeSignificanceRun(const FgsRunRequest& request, int& run, bool& endOfBlock) override;
  StatusCode codeLevel(FgsBlockKind kind, bool& negative, int& magnitude) override;
  StatusCode codeRefinement(FgsBlockKind kind, int contextIndex, int& symbol) override;
  StatusCode endCycle(bool fragmentEnd) override;

private:
  StatusCode readBit(bool& bit);
  StatusCode readUe(uint32_t& value);

  FgsGroupStatistics m_cGroups;
  std::array<int, 3> m_aiGroup{};
  int m_iBuffered = 3;  ///< symbols of the last group handed out; 3 when none is left
  FgsPatternStatistics m_cPatterns;
  VlcSyntaxReader m_cMotionReader;
};

}  // namespace h264
