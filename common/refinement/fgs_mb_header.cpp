// The first visit of a macroblock in a refinement slice: its refined motion, then its header (coded block pattern,
// transform flag, QP delta and coded-block flags).

#include "common/macroblock/block_index.h"
#include "common/refinement/fgs_coder_base.h"
#include "common/refinement/fgs_coder_internal.h"
#include "common/syntax/slice_header.h"

namespace h264 {

using fgs_internal::BlockGeometry;
using fgs_internal::blockGeometry;
using fgs_internal::isOpen;
using fgs_internal::kHeaderCoded;
using fgs_internal::scan4x4;

StatusCode FgsCoderBase::codeMotionRefinement(FgsSymbolCoder& coder, MacroblockNeighbourhood& baseNeighbourhood,
                                              MacroblockNeighbourhood& refinementNeighbourhood) {
  MacroblockData& base = baseNeighbourhood.current();
  MacroblockData& refinement = refinementNeighbourhood.current();
  const uint16_t residualPrediction = refinement.m_usResidualPredictionMask;
  // A writer whose motion refinement already dropped the residual codes against the pattern the reader still sees.
  const FgsMbState& state = m_pStore[static_cast<uint32_t>(refinementNeighbourhood.mbY()) * m_uiWidthMbs +
                                     static_cast<uint32_t>(refinementNeighbourhood.mbX())];
  const uint32_t cbp = base.m_uiCbp;
  if ((state.uiFlags & FgsMbState::kBaseResidualDropped) != 0 && ((cbp >> 24) & 0xFF) == 0) {
    base.m_uiCbp |= 1u << 24;
  }
  const StatusCode status = coder.codeMotionRefinement(refinementNeighbourhood, baseNeighbourhood);
  base.m_uiCbp = cbp;
  if (status != StatusCode::Ok) {
    // Half-coded motion does not count: the macroblock keeps the quality below's.
    RETURN_IF_FAILED(refinement.copyModeAndMotion(base));
    refinement.m_bBaseModeFlag = 1;
    refinement.m_usResidualPredictionMask = residualPrediction;
    return status;
  }
  if (refinement.m_bBaseModeFlag) {
    // Kept motion carries no vector differences: the contexts of the macroblocks that follow see none, on both sides.
    refinement.mvd(0).clear();
    refinement.mvd(1).clear();
    return StatusCode::Ok;
  }
  if (refinement.m_usResidualPredictionMask == 0) {
    return restartMbAfresh(baseNeighbourhood, refinementNeighbourhood);
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::codeMbHeader(FgsSymbolCoder& coder, WalkState& walk,
                                      MacroblockNeighbourhood& baseNeighbourhood,
                                      MacroblockNeighbourhood& refinementNeighbourhood, FgsMbState& state) {
  MacroblockData& base = baseNeighbourhood.current();
  MacroblockData& refinement = refinementNeighbourhood.current();
  const bool field = baseNeighbourhood.isFieldStructure();
  const int16_t* levels = refinement.m_pCoeff->m_asCoeff.data();
  // The levels' transform decides where a quadrant's coefficients lie; it is the quality below's unless coded here.
  const bool transform8x8 =
      (state.uiFlags & FgsMbState::kTransformFixed) ? base.m_bTransform8x8 != 0 : refinement.m_bTransform8x8 != 0;

  // Luma coded_block_pattern: an 8x8 block that gains a new coefficient.
  uint32_t lumaCbp = 0;
  for (int q = 0; q < 4; ++q) {
    bool bit = false;
    for (int j = 4 * q; j < 4 * q + 4 && !bit; ++j) {
      BlockGeometry g;
      blockGeometry(g, state, FgsBlockKind::Luma4x4, j, field, transform8x8);
      for (int i = 0; i < 16 && !bit; ++i) {
        bit = isOpen(state.aucState[g.stateIndex(i)]) && levels[g.coefficient[i]] != 0;
      }
    }
    RETURN_IF_FAILED(coder.codeHeaderFlag(FgsSymbolCoder::kLumaCbp, refinementNeighbourhood, q, bit));
    lumaCbp |= static_cast<uint32_t>(bit) << q;
    refinement.m_uiCbp = (refinement.m_uiCbp & ~(1u << (24 + q))) | (static_cast<uint32_t>(bit) << (24 + q));
  }
  // Chroma: at least 1 when any chroma coefficient is new, 2 when an AC one is.
  bool anyDc = false;
  bool anyAc = false;
  for (int b = 0; b < 8; ++b) {
    for (int k = 0; k < 16; ++k) {
      if (isOpen(state.aucState[FgsMbState::kChromaOffset + 16 * b + k])) {
        const int coefficient = 256 + 16 * b + (k == 0 ? 0 : scan4x4(field)[k]);
        if (levels[coefficient] != 0) {
          (k == 0 ? anyDc : anyAc) = true;
        }
      }
    }
  }
  bool chromaDc = anyDc || anyAc;
  RETURN_IF_FAILED(coder.codeHeaderFlag(FgsSymbolCoder::kChromaDcCbp, refinementNeighbourhood, 0, chromaDc));
  bool chromaAc = false;
  if (chromaDc) {
    chromaAc = anyAc;
    RETURN_IF_FAILED(coder.codeHeaderFlag(FgsSymbolCoder::kChromaAcCbp, refinementNeighbourhood, 0, chromaAc));
  }
  const uint32_t chromaCbp = chromaAc ? 2 : chromaDc ? 1 : 0;
  refinement.m_uiCbp = (refinement.m_uiCbp & ~(3u << 28)) | (chromaCbp << 28);

  if (lumaCbp != 0 && (state.uiFlags & FgsMbState::kTransformFixed) == 0) {
    bool flag = refinement.m_bTransform8x8 != 0;
    RETURN_IF_FAILED(coder.codeHeaderFlag(FgsSymbolCoder::kTransform8x8, refinementNeighbourhood, 0, flag));
    base.m_bTransform8x8 = flag;
    state.uiFlags |= FgsMbState::kTransformFixed;
  }
  // Both sides hold what the stream says: the transform of the quality below unless coded, and the QP 6 below
  // unless a delta is coded.
  refinement.m_bTransform8x8 = base.m_bTransform8x8;
  if ((state.uiFlags & FgsMbState::kQpFixed) != 0 || (lumaCbp == 0 && chromaCbp == 0)) {
    refinement.m_ucQp = static_cast<uint8_t>(base.m_ucQp >= 6 ? base.m_ucQp - 6 : 0);
  }
  if ((lumaCbp != 0 || chromaCbp != 0) && (state.uiFlags & FgsMbState::kQpFixed) == 0) {
    int delta = refinement.m_ucQp - walk.qpPredictor;
    RETURN_IF_FAILED(coder.codeDeltaQp(delta));
    const int qp = walk.qpPredictor + delta;
    if (qp < 0 || qp > 51) {
      return fail(StatusCode::InvalidValue, "refinement QP %d", qp);
    }
    refinement.m_ucQp = static_cast<uint8_t>(qp);
    walk.qpPredictor = qp;
    state.uiFlags |= FgsMbState::kQpFixed;
  }
  state.uiFlags |= kHeaderCoded;

  // Per 8x8 block: one unit (no new coefficient at all, or the 8x8 block under CABAC) or four coded-block flags.
  const bool eightByEight = base.m_bTransform8x8 != 0;
  for (int q = 0; q < 4; ++q) {
    if ((lumaCbp >> q & 1) == 0) {
      for (int j = 4 * q; j < 4 * q + 4; ++j) {
        RETURN_IF_FAILED(settleBlock(walk, state, FgsBlockKind::Luma4x4, j, field, eightByEight));
      }
      state.auc8x8Flags[q] = FgsMbState::kBlockHandled;
      state.aucLumaStart[4 * q] = eightByEight && walk.cabac ? 64 : 16;
      continue;
    }
    state.auc8x8Flags[q] = FgsMbState::kBlockHandled | FgsMbState::kBlockCoded;
    if (eightByEight && walk.cabac) {
      refinement.m_uiCodedBlockFlags |= kQuadrantMask[q];
      continue;
    }
    // The quadrant's four flags, first block most significant.
    int pattern = 0;
    for (int m = 0; m < 4; ++m) {
      BlockGeometry g;
      blockGeometry(g, state, FgsBlockKind::Luma4x4, 4 * q + m, field, eightByEight);
      bool coded = false;
      for (int i = 0; i < 16 && !coded; ++i) {
        coded = isOpen(state.aucState[g.stateIndex(i)]) && levels[g.coefficient[i]] != 0;
      }
      pattern |= coded ? 8 >> m : 0;
    }
    const bool asPattern = coder.codesLumaPatterns();
    if (asPattern) {
      RETURN_IF_FAILED(coder.codeLumaCodedBlockPattern(pattern));
    }
    for (int j = 4 * q; j < 4 * q + 4; ++j) {
      BlockGeometry g;
      blockGeometry(g, state, FgsBlockKind::Luma4x4, j, field, eightByEight);
      bool coded = (pattern & (8 >> (j - 4 * q))) != 0;
      const int raster = k8x8MajorToRaster[j];
      if (!asPattern) {
        RETURN_IF_FAILED(coder.codeHeaderFlag(FgsSymbolCoder::kLumaCodedBlock, refinementNeighbourhood, raster, coded));
      }
      refinement.setCodedBlockFlagBit(raster, coded, false);
      if (!coded) {
        RETURN_IF_FAILED(settleBlock(walk, state, FgsBlockKind::Luma4x4, j, field, eightByEight));
      } else {
        *g.flags |= FgsMbState::kBlockHandled | FgsMbState::kBlockCoded;
      }
    }
  }
  if (chromaCbp == 0) {
    for (int c = 0; c < 2; ++c) {
      RETURN_IF_FAILED(settleBlock(walk, state, FgsBlockKind::ChromaDc, c, field, false));
    }
  }
  if (chromaCbp < 2) {
    for (int b = 0; b < 8; ++b) {
      RETURN_IF_FAILED(settleBlock(walk, state, FgsBlockKind::ChromaAc, b, field, false));
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
