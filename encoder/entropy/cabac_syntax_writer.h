#pragma once

#include <array>
#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/cabac_context_init_table.h"
#include "common/macroblock/cabac_context_state.h"
#include "encoder/entropy/cabac_encoding_engine.h"
#include "encoder/entropy/mb_syntax_writer_if.h"

namespace h264 {

/// The CABAC macroblock-layer writer (H.264 clause 9.3): binarisations, context selection from the neighbourhood
/// and context initialisation for every element of the macroblock layer, with contexts of its own for the scalable
/// elements (base_mode_flag, motion_prediction_flag, residual_prediction_flag) and the bilinear-prediction flag.
///
/// The contexts are one array indexed by the ctxIdx of H.264, followed by those of its own, laid out as the decoder's
/// CABAC reader lays them out.
class CabacSyntaxWriter : public MbSyntaxWriterIf, public CabacEncodingEngine {
public:
  static constexpr int kCtxBaseMode = kCabacContextCount;
  static constexpr int kCtxMotionPrediction = kCtxBaseMode + 4;  ///< 4 per list; the first of each is used
  static constexpr int kCtxResidualPrediction = kCtxMotionPrediction + 8;
  static constexpr int kCtxBilinear = kCtxResidualPrediction + 4;
  static constexpr int kContextCount = kCtxBilinear + 1;

  CabacSyntaxWriter() = default;
  ~CabacSyntaxWriter() override = default;
  CabacSyntaxWriter(const CabacSyntaxWriter&) = delete;
  CabacSyntaxWriter& operator=(const CabacSyntaxWriter&) = delete;

  StatusCode init(BitWriterIf* bitWriter) { return CabacEncodingEngine::init(bitWriter); }
  StatusCode uninit() { return CabacEncodingEngine::uninit(); }
  /// Every context by clause 9.3.1.1 for the slice's type, cabac_init_idc and SliceQPY.
  StatusCode initContexts(const SliceHeader& sliceHeader);
  /// The same with another cabac_init_idc and QP, for motion refinement coded inside a progressive-refinement
  /// slice's code word: the slice type and cabac_init_idc of the quality below at the refinement QP. Also binds the
  /// slice, without starting the engine (the refinement coder runs it).
  StatusCode initEmbeddedContexts(const SliceHeader& sliceHeader, unsigned cabacInitIdc, int qp);
  const CabacContextState& getContext(int ctxIdx) const { return m_aContexts[ctxIdx]; }

  // MbSyntaxWriterIf
  StatusCode writeBlockModes(MacroblockNeighbourhood& mb) override;
  StatusCode writeMbMode(MacroblockNeighbourhood& mb) override;
  StatusCode writeResidualPredictionFlag(MacroblockNeighbourhood& mb) override;
  StatusCode writeResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool baseHasResidual) override;
  StatusCode writeAuxMbFlag(MacroblockNeighbourhood& mb) override;
  StatusCode writeMvd(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeMotionPredFlag(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeCbp(MacroblockNeighbourhood& mb) override;
  StatusCode writeRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeRefIdx16x16(MacroblockNeighbourhood& mb, int list) override;
  StatusCode writeChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) override;
  StatusCode writeLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) override;
  StatusCode writeTransform8x8Flag(MacroblockNeighbourhood& mb) override;
  StatusCode writeLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int orderIndex, ResidualType type) override;
  StatusCode writeDeltaQp(MacroblockNeighbourhood& mb) override;
  StatusCode writeIntraPredModeLuma(MacroblockNeighbourhood& mb, int block) override;
  StatusCode writeIntraPredModeChroma(MacroblockNeighbourhood& mb) override;
  StatusCode writePcmSamples(MacroblockNeighbourhood& mb) override;
  StatusCode writeSkipFlag(MacroblockNeighbourhood& mb, bool forceNotSkipped) override;
  StatusCode writeBaseModeFlag(MacroblockNeighbourhood& mb) override;
  StatusCode writeTerminatingBit(bool lastMacroblock) override;
  StatusCode writeFieldFlag(MacroblockNeighbourhood& mb) override;
  BitWriterIf* getBitWriter() const override { return m_pBitWriter; }
  StatusCode openSlice(const SliceHeader& sliceHeader) override;
  StatusCode alignWithOnes() override;
  StatusCode getPendingByte(uint8_t& byte, int& numBits) const override;
  StatusCode writeRaw(uint32_t value, int numBits) override;
  StatusCode closeSlice() override;

  uint32_t getWrittenBitCount() const override { return CabacEncodingEngine::getWrittenBitCount(); }

private:
  StatusCode initContexts(unsigned sliceType, unsigned cabacInitIdc, int sliceQp);
  StatusCode bin(int value, int ctxIdx) { return encodeBin(value, m_aContexts[ctxIdx]); }
  StatusCode writeIntraMbType(int code, int ctxOffset, bool prefixOfI, MacroblockNeighbourhood& mb);
  StatusCode writeRefIdx(MacroblockNeighbourhood& mb, int list, int block);
  StatusCode writeMvdComponent(int ctxBase, int sum, int value);
  /// The significance map and levels of one coded block of `category` (Table 9-42), `levels` in scan order.
  StatusCode writeResidualLevels(int category, int maxCoeff, bool field, const int16_t* levels);

  std::array<CabacContextState, kContextCount> m_aContexts{};
  const SliceHeader* m_pSliceHeader = nullptr;
  SliceType m_eSliceType = SliceType::I;
  bool m_bPrevDeltaQpNonZero = false;
  /// Slice data is open: closeSlice flushes the arithmetic coder only once.
  bool m_bSliceOpen = false;
};

}  // namespace h264
