// The refinement state of each macroblock from the quality below: at the start of a picture, of each refinement
// layer, and of a macroblock whose refined motion no longer predicts from the quality below.

#include "common/macroblock/block_index.h"
#include "common/refinement/fgs_coder_base.h"
#include "common/refinement/fgs_coder_internal.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

using fgs_internal::scan4x4;
using fgs_internal::scan8x8;

StatusCode FgsCoderBase::initMbFromBase(MacroblockNeighbourhood& baseNeighbourhood, FgsMbState& state,
                                        bool transform8x8Allowed) {
  MacroblockData& base = baseNeighbourhood.current();
  state.clear();
  if (base.isPcm()) {
    state.uiFlags = FgsMbState::kQpFixed | FgsMbState::kTransformFixed;
    return StatusCode::Ok;
  }
  const bool intra16 = base.isIntra16x16();
  const int lumaCbp = intra16 ? (base.getIntra16x16LumaCbp() ? 15 : 0) : base.getCbpLuma();
  const int chromaCbp = intra16 ? base.getIntra16x16ChromaCbp() : base.getCbpChroma();
  if (intra16 || base.isIntraNxN() || lumaCbp != 0 || !transform8x8Allowed || base.m_iMbMode == kMbIntraBase) {
    state.uiFlags |= FgsMbState::kTransformFixed;
  }
  if (intra16 || lumaCbp != 0 || chromaCbp != 0) {
    state.uiFlags |= FgsMbState::kQpFixed;
  }
  restartPass(base, state, true);
  return StatusCode::Ok;
}

namespace {

/// The states of the coefficients the levels of the quality below hold, before they are dequantised.
void setStatesFromLevels(const MacroblockData& base, FgsMbState& state, bool field) {
  const int16_t* c = base.m_pCoeff->m_asCoeff.data();
  const auto stateOf = [](int16_t value) -> uint8_t {
    return value == 0 ? 0 : static_cast<uint8_t>(FgsMbState::kSignificant | (value < 0 ? FgsMbState::kNegative : 0));
  };
  state.aucState.fill(0);
  if (base.isPcm()) {
    return;
  }
  if (base.m_bTransform8x8) {
    const uint8_t* scan = scan8x8(field);
    for (int q = 0; q < 4; ++q) {
      for (int k = 0; k < 64; ++k) {
        state.aucState[64 * q + k] = stateOf(c[64 * q + scan[k]]);
      }
    }
  } else {
    const uint8_t* scan = scan4x4(field);
    for (int j = 0; j < 16; ++j) {
      const int blk = k8x8MajorToRaster[j];
      for (int k = 0; k < 16; ++k) {
        state.aucState[16 * j + k] = stateOf(c[16 * blk + scan[k]]);
      }
    }
  }
  const uint8_t* scan = scan4x4(field);
  for (int b = 0; b < 8; ++b) {
    for (int k = 0; k < 16; ++k) {
      state.aucState[FgsMbState::kChromaOffset + 16 * b + k] = stateOf(c[256 + 16 * b + (k == 0 ? 0 : scan[k])]);
    }
  }
}

}  // namespace

void FgsCoderBase::restartPass(MacroblockData& base, FgsMbState& state, bool fromLevels) {
  if (fromLevels) {
    setStatesFromLevels(base, state,
                        base.m_bFieldMb != 0 || (m_pSliceHeader != nullptr && m_pSliceHeader->field_pic_flag));
  } else {
    // What the last pass made significant stays so with its coded sign (the coefficients of a DC group hold their
    // inverse transform, which does not show it).
    for (uint8_t& s : state.aucState) {
      if (s & FgsMbState::kNewInPass) {
        s |= FgsMbState::kSignificant;
      }
      s &= static_cast<uint8_t>(~(FgsMbState::kSettled | FgsMbState::kNewInPass));
    }
  }
  // A macroblock whose header this layer has not coded yet (it lies in a later slice) keeps the mark of a base residual
  // its refined motion dropped: the context of its residual_prediction_flag is still to be chosen by it.
  const uint32_t dropped =
      (state.uiFlags & fgs_internal::kHeaderCoded) == 0 ? state.uiFlags & FgsMbState::kBaseResidualDropped : 0;
  state.uiFlags &= FgsMbState::kQpFixed | FgsMbState::kTransformFixed;
  state.uiFlags |= dropped;
  state.usSettledCount = 0;
  state.auc8x8Flags.fill(0);
  state.auc4x4Flags.fill(0);
  state.aucChromaDcFlags.fill(0);
  state.aucChromaAcFlags.fill(0);
  state.aucLumaStart.fill(0);
  state.aucChromaDcStart.fill(0);
  state.aucChromaAcStart.fill(1);
}

StatusCode FgsCoderBase::prepareSliceScanState(SliceHeader& sliceHeader) {
  (void)sliceHeader;
  return preparePictureScanStateForEncoding();
}

StatusCode FgsCoderBase::preparePictureScanStateForEncoding() {
  if (m_pCurrMbData == nullptr || m_pSliceHeader == nullptr || !m_pStore) {
    return fail(StatusCode::Failure, "refinement state without a picture");
  }
  SliceHeader& sh = *m_pSliceHeader;
  RETURN_IF_FAILED(m_pCurrMbData->prepareSlice(sh, MbAccessMode::Read));
  const bool allowed8x8 = sh.getPps().transform_8x8_mode_flag;
  for (uint32_t y = 0; y < m_uiHeightMbs; ++y) {
    for (uint32_t x = 0; x < m_uiWidthMbs; ++x) {
      MacroblockNeighbourhood* base = nullptr;
      RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(base, static_cast<int>(y), static_cast<int>(x)));
      MacroblockData& record = base->current();
      if (record.isInter()) {
        record.saveAlternative();
      }
      const bool allowed =
          allowed8x8 && record.isTransform8x8Allowed(sh.getSps().direct_8x8_inference_flag) && !record.isIntra();
      RETURN_IF_FAILED(initMbFromBase(*base, m_pStore[y * m_uiWidthMbs + x], allowed || record.isIntraNxN()));
    }
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::preparePictureScanState() {
  if (m_pCurrMbData == nullptr || !m_pStore) {
    return fail(StatusCode::Failure, "refinement state without a picture");
  }
  const uint32_t count = m_uiWidthMbs * m_uiHeightMbs;
  for (uint32_t i = 0; i < count; ++i) {
    restartPass(m_pCurrMbData->getMbAt(pictureIndex(i)), m_pStore[i], false);
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::resetMbRefinementState(MacroblockNeighbourhood& base, MacroblockNeighbourhood& mb) {
  RETURN_IF_FAILED(restartMbAfresh(base, mb));
  mb.current().m_pCoeff->clear();
  mb.current().m_bTransform8x8 = 0;
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::restartMbAfresh(MacroblockNeighbourhood& base, MacroblockNeighbourhood& mb) {
  const uint32_t index = static_cast<uint32_t>(mb.mbY()) * m_uiWidthMbs + static_cast<uint32_t>(mb.mbX());
  if (index >= m_uiWidthMbs * m_uiHeightMbs) {
    return fail(StatusCode::Failure, "refinement state of macroblock %u outside the picture", index);
  }
  FgsMbState& state = m_pStore[index];
  MacroblockData& record = base.current();
  // The refined mode decides whether the 8x8 transform may be coded.
  const bool allowed = m_pSliceHeader != nullptr && m_pSliceHeader->getPps().transform_8x8_mode_flag &&
                       mb.current().isTransform8x8Allowed(m_pSliceHeader->getSps().direct_8x8_inference_flag);
  const bool hadResidual =
      ((record.m_uiCbp >> 24) & 0xFF) != 0 || (state.uiFlags & FgsMbState::kBaseResidualDropped) != 0;
  // The base residual no longer counts: the macroblock is coded afresh.
  record.m_pCoeff->clear();
  record.clearCbp();
  record.m_uiCodedBlockFlags = 0;
  record.m_bTransform8x8 = 0;
  state.clear();
  state.uiFlags = allowed ? 0 : FgsMbState::kTransformFixed;
  restartPass(record, state, true);
  if (hadResidual) {
    state.uiFlags |= FgsMbState::kBaseResidualDropped;
  }
  return StatusCode::Ok;
}

}  // namespace h264
