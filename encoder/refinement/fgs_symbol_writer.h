#pragma once

#include <cstdint>

#include "common/refinement/fgs_cabac_contexts.h"
#include "common/refinement/fgs_symbol_coder.h"
#include "encoder/entropy/cabac_syntax_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/macroblock/rd_cost_model.h"

namespace h264 {

class BitWriterIf;

/// What both refinement symbol writers share: the bit writer, the slice's first bit, the bit limit, the starts of
/// the cycles of a cycle-aligned slice, and the check of every symbol against the cut.
class FgsSymbolWriterBase : public FgsSymbolCoder {
public:
  StatusCode codeCycleParameter(int& value) final;
  StatusCode codeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block, bool& value) final;
  StatusCode codeDeltaQp(int& delta) final;
  StatusCode codeSignificanceRun(const FgsRunRequest& request, int& run, bool& endOfBlock) final;
  StatusCode codeLevel(FgsBlockKind kind, bool& negative, int& magnitude) final;
  StatusCode codeRefinement(FgsBlockKind kind, int contextIndex, int& symbol) final;

  /// Binds the slice data's bit writer; `bitLimit` 0 means none.
  void bind(BitWriterIf& writer, uint32_t bitLimit);
  /// The slice's bits so far.
  uint32_t getSliceBits() const;
  bool isExhausted() const override;
  /// A reader of the slice cut after bit `limitBits` (the writer's count; 0: no cut) gets every symbol whose last
  /// bit, plus `lookahead` bits the reader holds ahead, lies within the cut: a later symbol fails with
  /// EndOfBitstream, so that the walk keeps exactly what that reader would keep.
  void setCutoff(uint32_t limitBits, uint32_t lookahead) {
    m_uiCutoffBits = limitBits;
    m_uiLookahead = lookahead;
  }
  /// Bit positions, relative to the slice start, of the cycles that opened a fragment.
  const uint32_t* getFragmentStarts() const { return m_auiFragmentStarts; }
  int getFragmentCount() const { return m_iFragmentCount; }

protected:
  /// The bits of one symbol, as each writer codes it.
  virtual StatusCode writeCycleParameter(int value) = 0;
  virtual StatusCode writeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block, bool value) = 0;
  virtual StatusCode writeDeltaQp(int delta) = 0;
  virtual StatusCode writeSignificanceRun(const FgsRunRequest& request, int run, bool endOfBlock) = 0;
  virtual StatusCode writeLevel(FgsBlockKind kind, bool negative, int magnitude) = 0;
  virtual StatusCode writeRefinement(FgsBlockKind kind, int contextIndex, int symbol) = 0;
  virtual uint32_t getBitCount() const;
  /// Refined motion through the ordinary macroblock syntax, on `writer` (bound to the slice at its start).
  StatusCode codeMotion(MbSyntaxWriterIf& writer, MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base);
  /// The one bit and the zero alignment that close a fragment; the next fragment's start is recorded.
  StatusCode closeFragment();
  /// EndOfBitstream once the symbol just written reaches beyond the cut.
  StatusCode checkCutoff() const;

  BitWriterIf* m_pBitWriter = nullptr;
  uint32_t m_uiStartBits = 0;
  uint32_t m_uiBitLimit = 0;
  uint32_t m_auiFragmentStarts[17] = {};
  int m_iFragmentCount = 1;
  uint32_t m_uiCutoffBits = 0;
  uint32_t m_uiLookahead = 0;
  MbSyntaxCoder m_cMotionCoder;
  RdCostModel m_cMotionCosts;
};

/// Refinement symbols with CABAC.
class FgsCabacSymbolWriter final : public FgsSymbolWriterBase {
public:
  StatusCode startSlice(const SliceHeader& refinement, const SliceHeader& base) override;
  StatusCode codeMotionRefinement(MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base) override;
  StatusCode endCycle(bool fragmentEnd) override;
  StatusCode finishSlice() override;

private:
  StatusCode writeCycleParameter(int value) override;
  StatusCode writeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block, bool value) override;
  StatusCode writeDeltaQp(int delta) override;
  StatusCode writeSignificanceRun(const FgsRunRequest& request, int run, bool endOfBlock) override;
  StatusCode writeLevel(FgsBlockKind kind, bool negative, int magnitude) override;
  StatusCode writeRefinement(FgsBlockKind kind, int contextIndex, int symbol) override;
  uint32_t getBitCount() const override;

  /// The arithmetic coder of the slice; its macroblock-syntax face codes refined motion in the same code word.
  CabacSyntaxWriter m_cEngine;
  FgsCabacContexts m_cContexts;
};

/// Refinement symbols with variable-length codes.
class FgsVlcSymbolWriter final : public FgsSymbolWriterBase {
public:
  StatusCode startSlice(const SliceHeader& refinement, const SliceHeader& base) override;
  bool codesLumaPatterns() const override { return true; }
  StatusCode codeLumaCodedBlockPattern(int& pattern) override;
  bool groupsRefinements() const override { return true; }
  StatusCode beginMacroblockPass(const int* symbols, int count) override;
  StatusCode endMacroblockPass() override;
  StatusCode codeMotionRefinement(MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base) override;
  StatusCode endCycle(bool fragmentEnd) override;
  StatusCode finishSlice() override;

private:
  StatusCode writeCycleParameter(int value) override;
  StatusCode writeHeaderFlag(Flag flag, const MacroblockNeighbourhood& refinement, int block, bool value) override;
  StatusCode writeDeltaQp(int delta) override;
  StatusCode writeSignificanceRun(const FgsRunRequest& request, int run, bool endOfBlock) override;
  StatusCode writeLevel(FgsBlockKind kind, bool negative, int magnitude) override;
  StatusCode writeRefinement(FgsBlockKind kind, int contextIndex, int symbol) override;
  StatusCode writeUe(uint32_t value);

  FgsGroupStatistics m_cGroups;
  const int* m_piSymbols = nullptr;
  int m_iSymbolCount = 0;
  int m_iPosition = 0;
  FgsPatternStatistics m_cPatterns;
  VlcSyntaxWriter m_cMotionWriter;
};

}  // namespace h264
