#pragma once

#include <array>
#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/cabac_context_init_table.h"
#include "common/macroblock/cabac_context_state.h"
#include "decoder/entropy/cabac_decoder.h"
#include "decoder/entropy/mb_syntax_reader_if.h"

namespace h264 {

/// The CABAC macroblock-layer reader (H.264 clause 9.3): binarisations, context index increments and context
/// initialisation for every element of the macroblock layer, with contexts of its own for the scalable elements
/// (base_mode_flag, motion_prediction_flag, residual_prediction_flag) and the bilinear-prediction flag.
///
/// The contexts are one flat array indexed by the ctxIdx of H.264 (0..459 for 4:2:0 with field coding and the 8x8
/// transform), followed by the contexts of its own; the B-slice mb_skip_flag and mb_type take the twelve contexts
/// 24..35.
class CabacSyntaxReader : public MbSyntaxReaderIf, public CabacDecodingEngine {
public:
  // Contexts of its own, after those of H.264.
  static constexpr int kCtxBaseMode = kCabacContextCount;
  static constexpr int kCtxMotionPrediction = kCtxBaseMode + 4;  ///< 4 per list
  static constexpr int kCtxResidualPrediction = kCtxMotionPrediction + 8;
  static constexpr int kCtxBilinear = kCtxResidualPrediction + 4;
  static constexpr int kContextCount = kCtxBilinear + 1;

  CabacSyntaxReader() = default;
  ~CabacSyntaxReader() override = default;
  CabacSyntaxReader(const CabacSyntaxReader&) = delete;
  CabacSyntaxReader& operator=(const CabacSyntaxReader&) = delete;

  StatusCode init(BitReadBuffer* bitReader) { return setBitReader(bitReader); }
  StatusCode uninit() { return StatusCode::Ok; }

  /// Every context by clause 9.3.1.1 for the slice's type, cabac_init_idc and SliceQPY.
  StatusCode initContexts(const SliceHeader& sliceHeader);
  /// The same with another cabac_init_idc and QP, for motion refinement coded inside a progressive-refinement
  /// slice's code word: the slice type and cabac_init_idc of the quality below at the refinement QP. Also binds the
  /// slice, without starting the engine (the refinement coder runs it).
  StatusCode initEmbeddedContexts(const SliceHeader& sliceHeader, unsigned cabacInitIdc, int qp);

  StatusCode readSkipFlag(MacroblockNeighbourhood& mb, bool& skipped) override;
  StatusCode readBaseModeFlag(MacroblockNeighbourhood& mb, bool& flag) override;
  StatusCode isEndOfSlice(bool& endOfSlice) override;
  StatusCode readBlockModes(MacroblockNeighbourhood& mb) override;
  StatusCode readMbMode(MacroblockNeighbourhood& mb) override;
  StatusCode readResidualPredictionFlag(MacroblockNeighbourhood& mb) override;
  StatusCode readResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool baseHasResidual) override;
  StatusCode readBilinearPredictionFlag(MacroblockNeighbourhood& mb) override;
  StatusCode readMvd4x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) override;
  StatusCode readMvd4x8(MacroblockNeighbourhood& mb, int list, int block, int subOffset) override;
  StatusCode readMvd8x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) override;
  StatusCode readMvd8x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMvd8x16(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMvd16x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMvd16x16(MacroblockNeighbourhood& mb, int list) override;
  StatusCode readCbp(MacroblockNeighbourhood& mb) override;
  StatusCode readRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readRefIdx16x16(MacroblockNeighbourhood& mb, int list) override;
  StatusCode readMotionPredFlag8x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMotionPredFlag8x16(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMotionPredFlag16x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMotionPredFlag16x16(MacroblockNeighbourhood& mb, int list) override;
  StatusCode readChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) override;
  StatusCode readLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type, uint32_t& cbpMap) override;
  StatusCode readDeltaQp(MacroblockNeighbourhood& mb) override;
  StatusCode readIntra4x4PredMode(MacroblockNeighbourhood& mb, int block) override;
  StatusCode readIntraChromaPredMode(MacroblockNeighbourhood& mb) override;
  StatusCode readMbFieldDecodingFlag(MacroblockNeighbourhood& mb) override;
  StatusCode readPcmSamples(MacroblockNeighbourhood& mb) override;
  StatusCode startSlice(const SliceHeader& sliceHeader) override;
  StatusCode finishSlice() override { return StatusCode::Ok; }
  StatusCode readTransformSize8x8Flag(MacroblockNeighbourhood& mb) override;
  StatusCode readLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int orderIndex) override;
  StatusCode readIntra8x8PredMode(MacroblockNeighbourhood& mb, int block) override;

private:
  StatusCode initContexts(unsigned sliceType, unsigned cabacInitIdc, int sliceQp);
  int bin(int ctxIdx) { return decodeBin(m_aContexts[ctxIdx].m_ucState); }
  int bin(Window& window, int ctxIdx) { return decodeBin(window, m_aContexts[ctxIdx].m_ucState); }
  StatusCode checkOverrun(const char* element) const;
  int readIntraMbType(int ctxOffset, bool prefixOfI, MacroblockNeighbourhood& mb);
  StatusCode readMvd(MacroblockNeighbourhood& mb, int list, int block, uint32_t blockMask);
  StatusCode readMvdComponent(int ctxBase, int sum, int& value);
  StatusCode readRefIdx(MacroblockNeighbourhood& mb, int list, int block, int& refIdx);
  /// One residual block of category `category` (Table 9-42) of `maxCoeff` levels: level k in scan order goes to
  /// block[scan[k]], which must hold zero beforehand (only non-zero levels are written); `count` of them.
  template <typename Offset>
  StatusCode readResidualLevels(int category, int maxCoeff, bool field, const Offset* scan, int16_t* block,
                                int& levelCount);
  StatusCode readMotionPredFlag(int list, bool& flag);

  std::array<CabacContextState, kContextCount> m_aContexts{};
  bool m_bPrevDeltaQpNonZero = false;
  bool m_bIsMainReader = true;
  SliceType m_eSliceType = SliceType::I;
};

}  // namespace h264
