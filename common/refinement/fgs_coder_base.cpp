#include "common/refinement/fgs_coder_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/kernels/inverse_transform.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

constexpr int kLumaListIntra4x4 = 0;
constexpr int kLumaListInter4x4 = 3;
constexpr int kChromaListIntraCb = 1;
constexpr int kChromaListInterCb = 4;
constexpr int kLumaListIntra8x8 = 6;
constexpr int kLumaListInter8x8 = 7;

/// Set once the macroblock's header was coded in the current pass.
constexpr uint32_t kHeaderCoded = 0x100;

const uint8_t* scan4x4(bool field) {
  return field ? kFieldScan4x4.data() : kZigZag4x4.data();
}
const uint8_t* scan8x8(bool field) {
  return field ? kFieldScan8x8.data() : kZigZag8x8.data();
}

/// The levels of one pass block: the state byte and the coefficient of each of its positions.
struct BlockGeometry {
  int stateBase = 0;
  int stateStep = 1;
  int first = 0;
  int count = 16;
  uint8_t* start = nullptr;  ///< the block's next position
  uint8_t* flags = nullptr;  ///< the block's flag byte
  int coefficient[64];       ///< coefficient index of each position (filled for the block's positions only)
  int stateIndex(int position) const { return stateBase + position * stateStep; }
};

void lumaGeometry(BlockGeometry& g, FgsMbState& state, FgsBlockKind kind, int block, bool field) {
  if (kind == FgsBlockKind::Luma8x8) {
    // block = 8x8 index; the whole 64-position 8x8 block.
    const uint8_t* scan = scan8x8(field);
    g.stateBase = 64 * block;
    g.stateStep = 1;
    g.first = 0;
    g.count = 64;
    g.start = &state.aucLumaStart[4 * block];
    g.flags = &state.auc8x8Flags[block];
    for (int i = 0; i < 64; ++i) {
      g.coefficient[i] = 64 * block + scan[i];
    }
    return;
  }
  // block = 8x8-major position j of a 4x4 block, or 4q + m of part m of an 8x8 block coded as four parts.
  g.first = 0;
  g.count = 16;
  g.start = &state.aucLumaStart[block];
  g.flags = &state.auc4x4Flags[k8x8MajorToRaster[block]];
}

}  // namespace

/// The walk's per-slice values.
struct FgsCoderBase::WalkState {
  int64_t* budget = nullptr;
  bool cabac = false;
  int sliceQp = 0;
  int qpPredictor = 0;
  bool stopped = false;
  bool lumaChromaSeparate = false;
  MacroblockNeighbourhood* refinementNeighbourhood = nullptr;
  int cycleParameter = 3;
  bool collecting = false;  ///< listing the refinement symbols of a macroblock's pass, coding nothing
  std::vector<int> symbols;
};

FgsCoderBase::FgsCoderBase() = default;
FgsCoderBase::~FgsCoderBase() = default;

StatusCode FgsCoderBase::init(YuvBufferLayout* const* layouts, TransformQuantizer* transformQuantizer) {
  if (layouts == nullptr || transformQuantizer == nullptr) {
    return fail(StatusCode::Failure, "refinement coder without layouts or transform");
  }
  m_ppLayouts = layouts;
  m_pTransformQuantizer = transformQuantizer;
  m_bInitialised = 1;
  m_uiWidthMbs = m_uiHeightMbs = 0;
  m_pCurrMbData = nullptr;
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::uninit() {
  RETURN_IF_FAILED(m_cMbData.uninit());
  m_pStore.reset();
  m_pStoreSaved.reset();
  m_uiStoreCount = 0;
  m_pBaseRefFrame.reset();
  m_bInitialised = 0;
  m_bPictureReady = 0;
  m_ppLayouts = nullptr;
  m_pTransformQuantizer = nullptr;
  m_pCurrMbData = nullptr;
  m_pSliceHeader = nullptr;
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::allocatePictureStores(const SequenceParameterSet& sps) {
  const uint32_t count = sps.getMbCount();
  if (!m_cMbData.isInitialised() || m_cMbData.getMbCount() != count) {
    RETURN_IF_FAILED(m_cMbData.init(sps));
  }
  if (count > m_uiStoreCount) {
    m_pStore = std::make_unique<FgsMbState[]>(count);
    m_pStoreSaved = std::make_unique<FgsMbState[]>(count);
    m_uiStoreCount = count;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::createBaseReferenceFrame(unsigned layer) {
  if (m_ppLayouts == nullptr || layer >= 8 || m_ppLayouts[layer] == nullptr) {
    return fail(StatusCode::Failure, "no layout for the base-reference frame of layer %u", layer);
  }
  // The frame of the last picture serves again for a picture of the same layer: only its samples are cleared.
  if (!m_pBaseRefFrame || m_uiLayer != layer) {
    m_uiLayer = layer;
    m_pBaseRefFrame = std::make_unique<Frame>(*m_ppLayouts[layer], *m_ppLayouts[layer], PictureStructure::Frame);
    RETURN_IF_FAILED(m_pBaseRefFrame->init());
  }
  return m_pBaseRefFrame->clearPicture();
}

void FgsCoderBase::copyStore() {
  if (m_pStore && m_pStoreSaved) {
    std::copy_n(m_pStore.get(), m_uiStoreCount, m_pStoreSaved.get());
  }
}

void FgsCoderBase::swapStores() {
  std::swap(m_pStore, m_pStoreSaved);
}

// --- State from the base ----------------------------------------------------------------------------------------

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
  state.uiFlags &= FgsMbState::kQpFixed | FgsMbState::kTransformFixed;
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

bool FgsCoderBase::isHeaderCoded(uint32_t storeIndex) const {
  return (m_pStore[storeIndex].uiFlags & kHeaderCoded) != 0;
}

uint32_t FgsCoderBase::pictureIndex(uint32_t storeIndex) const {
  // Field pictures interleave their rows in the frame-ordered records.
  if (m_pSliceHeader == nullptr || !m_pSliceHeader->field_pic_flag) {
    return storeIndex;
  }
  const uint32_t row = storeIndex / m_uiWidthMbs;
  const uint32_t column = storeIndex % m_uiWidthMbs;
  return (2 * row + (m_pSliceHeader->bottom_field_flag ? 1 : 0)) * m_uiWidthMbs + column;
}

// --- Dequantisation, merging, reconstruction ----------------------------------------------------------------------

void FgsCoderBase::dequantise4x4(int16_t c[16], const uint8_t* weights, int first, const int qp[2]) {
  TransformQuantizer::dequantise4x4(c, 6 * qp[0] + qp[1], weights, first);
}

void FgsCoderBase::dequantise8x8(int16_t c[64], const uint8_t* weights, const int qp[2]) {
  TransformQuantizer::dequantise8x8(c, 6 * qp[0] + qp[1], weights);
}

StatusCode FgsCoderBase::dequantiseMb(MacroblockNeighbourhood& mb, bool allChromaDc) {
  (void)allChromaDc;
  MacroblockData& record = mb.current();
  if (record.isPcm()) {
    return StatusCode::Ok;
  }
  const SliceHeader& sh = mb.sliceHeader();
  int16_t* c = record.m_pCoeff->m_asCoeff.data();
  const bool intra = record.isIntra();
  const int qp = record.m_ucQp;
  // The coefficients become what the inverse 4x4 and 8x8 transforms take: the DC groups of Intra16x16 luma and of
  // chroma through their inverse Hadamard transforms, as the ordinary reconstruction computes them.
  if (record.isIntra16x16()) {
    const uint8_t* weights = sh.getScalingList(kLumaListIntra4x4);
    for (int blk = 0; blk < 16; ++blk) {
      TransformQuantizer::dequantise4x4(c + 16 * blk, qp, weights, 1);
    }
    TransformQuantizer::dequantiseLumaDc(c, qp, weights != nullptr ? weights[0] : 16);
  } else if (record.m_bTransform8x8) {
    const uint8_t* weights = sh.getScalingList(intra ? kLumaListIntra8x8 : kLumaListInter8x8);
    for (int q = 0; q < 4; ++q) {
      TransformQuantizer::dequantise8x8(c + 64 * q, qp, weights);
    }
  } else {
    const uint8_t* weights = sh.getScalingList(intra ? kLumaListIntra4x4 : kLumaListInter4x4);
    for (int blk = 0; blk < 16; ++blk) {
      TransformQuantizer::dequantise4x4(c + 16 * blk, qp, weights, 0);
    }
  }
  for (int component = 0; component < 2; ++component) {
    const int qpc = sh.getChromaQp(qp, component);
    const uint8_t* weights = sh.getScalingList((intra ? kChromaListIntraCb : kChromaListInterCb) + component);
    int16_t* group = c + 256 + 64 * component;
    for (int b = 0; b < 4; ++b) {
      TransformQuantizer::dequantise4x4(group + 16 * b, qpc, weights, 1);
    }
    TransformQuantizer::dequantiseChromaDc(group, qpc, weights != nullptr ? weights[0] : 16);
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::checkIntra16x16DcAll() {
  if (m_pCurrMbData == nullptr || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "refinement dequantisation without a picture");
  }
  RETURN_IF_FAILED(m_pCurrMbData->prepareSlice(*m_pSliceHeader, MbAccessMode::Read));
  for (uint32_t y = 0; y < m_uiHeightMbs; ++y) {
    for (uint32_t x = 0; x < m_uiWidthMbs; ++x) {
      MacroblockNeighbourhood* base = nullptr;
      RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(base, static_cast<int>(y), static_cast<int>(x)));
      RETURN_IF_FAILED(dequantiseMb(*base, true));
    }
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::mergeRefinementMb(MacroblockNeighbourhood& baseNeighbourhood,
                                           MacroblockNeighbourhood& refinementNeighbourhood, int row, int col) {
  const uint32_t index = static_cast<uint32_t>(row) * m_uiWidthMbs + static_cast<uint32_t>(col);
  FgsMbState& state = m_pStore[index];
  MacroblockData& base = baseNeighbourhood.current();
  MacroblockData& refinement = refinementNeighbourhood.current();
  if (base.isPcm()) {
    return StatusCode::Ok;
  }
  if (base.isInter() && !refinement.m_bBaseModeFlag) {
    const int sliceId = base.m_iSliceId;
    base.copyFrom(refinement);
    RETURN_IF_FAILED(base.copyModeAndMotion(refinement));
    base.m_iSliceId = sliceId;
  }
  base.m_bTransform8x8 = refinement.m_bTransform8x8;
  int16_t* b = base.m_pCoeff->m_asCoeff.data();
  const int16_t* r = refinement.m_pCoeff->m_asCoeff.data();
  for (int i = 0; i < 384; ++i) {
    b[i] = static_cast<int16_t>(b[i] + r[i]);
  }
  // The coded block pattern of what the merged coefficients hold.
  uint32_t map = 0;
  for (int blk = 0; blk < 16; ++blk) {
    const int16_t* block = b + 16 * blk;
    if (std::any_of(block, block + 16, [](int16_t v) { return v != 0; })) {
      map |= 1u << blk;
    }
  }
  if (base.m_bTransform8x8) {
    for (int q = 0; q < 4; ++q) {
      if (map & kQuadrantMask[q]) {
        map |= kQuadrantMask[q];
      }
    }
  }
  bool chromaAc = false;
  bool chromaDc = false;
  for (int blk = 0; blk < 8; ++blk) {
    const int16_t* block = b + 256 + 16 * blk;
    chromaDc = chromaDc || block[0] != 0;
    chromaAc = chromaAc || std::any_of(block + 1, block + 16, [](int16_t v) { return v != 0; });
  }
  if (!base.isIntra16x16()) {
    base.setCbpFromBlockMap(map | ((chromaAc ? 2u : chromaDc ? 1u : 0u) << 16));
  }
  const int settled = state.usSettledCount;
  if (state.uiFlags & FgsMbState::kQpFixed) {
    base.m_ucQp = static_cast<uint8_t>(std::min(refinement.m_ucQp + (384 - settled) / 64, 51));
  } else {
    const SliceHeader& sh = refinementNeighbourhood.sliceHeader();
    base.m_ucQp = static_cast<uint8_t>(std::clamp(sh.getPps().pic_init_qp + sh.slice_qp_delta, 0, 51));
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::mergeRefinementRange(SliceHeader* sliceHeader) {
  if (m_pCurrMbData == nullptr || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "refinement merge without a picture");
  }
  SliceHeader& refinementHeader = sliceHeader != nullptr ? *sliceHeader : *m_pSliceHeader;
  RETURN_IF_FAILED(m_pCurrMbData->prepareSlice(*m_pSliceHeader, MbAccessMode::Read));
  RETURN_IF_FAILED(m_cMbData.prepareSlice(refinementHeader, MbAccessMode::Read));
  std::vector<uint32_t> addresses;
  if (sliceHeader != nullptr) {
    collectSliceMbs(*sliceHeader, addresses);
  } else {
    addresses.resize(m_uiWidthMbs * m_uiHeightMbs);
    for (uint32_t i = 0; i < addresses.size(); ++i) {
      addresses[i] = i;
    }
  }
  for (const uint32_t address : addresses) {
    const int row = static_cast<int>(address / m_uiWidthMbs);
    const int col = static_cast<int>(address % m_uiWidthMbs);
    MacroblockNeighbourhood* base = nullptr;
    MacroblockNeighbourhood* refinement = nullptr;
    RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(base, row, col));
    RETURN_IF_FAILED(m_cMbData.prepareMacroblock(refinement, row, col));
    refinement->current().m_bTransform8x8 = base->current().m_bTransform8x8;
    RETURN_IF_FAILED(dequantiseMb(*refinement, false));
    RETURN_IF_FAILED(mergeRefinementMb(*base, *refinement, row, col));
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::mergeRefinementAll() {
  return mergeRefinementRange(nullptr);
}

StatusCode FgsCoderBase::reconstructMbResidual(MacroblockNeighbourhood& mb, MbBuffer16& buffer) {
  buffer.clear();
  const MacroblockData& record = mb.current();
  if (record.isPcm()) {
    return StatusCode::Ok;
  }
  int16_t c[384];
  std::memcpy(c, record.m_pCoeff->m_asCoeff.data(), sizeof(c));
  const Plane<int16_t> luma = buffer.luma();
  if (record.m_bTransform8x8 && !record.isIntra16x16()) {
    for (int q = 0; q < 4; ++q) {
      addInverse8x8<int16_t>(luma.offset(8 * (q & 1), 8 * (q >> 1)), c + 64 * q, false);
    }
  } else {
    for (int blk = 0; blk < 16; ++blk) {
      addInverse4x4<int16_t>(luma.offset(4 * (blk & 3), 4 * (blk >> 2)), c + 16 * blk, false);
    }
  }
  for (int component = 0; component < 2; ++component) {
    const int16_t* group = c + 256 + 64 * component;
    const Plane<int16_t> plane = component == 0 ? buffer.cb() : buffer.cr();
    for (int b = 0; b < 4; ++b) {
      addInverse4x4<int16_t>(plane.offset(4 * (b & 1), 4 * (b >> 1)), group + 16 * b, false);
    }
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::reconstructResidualPicture(Frame& target, bool useColocated) {
  if (!m_bInitialised || !m_bPictureReady || m_pCurrMbData == nullptr || m_pSliceHeader == nullptr) {
    return fail(StatusCode::Failure, "refinement residual without a prepared picture");
  }
  RETURN_IF_FAILED(m_pCurrMbData->prepareSlice(*m_pSliceHeader, MbAccessMode::Read, useColocated));
  const PictureStructure structure = m_pSliceHeader->getPictureStructure();
  Frame* picture = &target;
  if (structure != PictureStructure::Frame) {
    RETURN_IF_FAILED(target.createFieldChild(structure));
    picture = target.getPictureOfStructure(structure);
  }
  PictureBuffer16& samples = picture->getFullSamplePicture();
  MbBuffer16 buffer;
  for (uint32_t y = 0; y < m_uiHeightMbs; ++y) {
    for (uint32_t x = 0; x < m_uiWidthMbs; ++x) {
      MacroblockNeighbourhood* mb = nullptr;
      RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(mb, static_cast<int>(y), static_cast<int>(x)));
      RETURN_IF_FAILED(samples.layout().setMacroblock(static_cast<int>(y), static_cast<int>(x), false));
      RETURN_IF_FAILED(reconstructMbResidual(*mb, buffer));
      samples.storeMbBuffer(buffer);
    }
  }
  samples.layout().resetToOrigin();
  if (structure != PictureStructure::Frame) {
    RETURN_IF_FAILED(target.releaseFieldChild(structure));
  }
  return StatusCode::Ok;
}

// --- Significance readouts ---------------------------------------------------------------------------------------

StatusCode FgsCoderBase::getSignificance4x4(int x, int y, int position, uint8_t out[16], bool frame) const {
  const FgsMbState& state = m_pStore[static_cast<uint32_t>(y) * m_uiWidthMbs + static_cast<uint32_t>(x)];
  const uint8_t* scan = scan4x4(!frame);
  const int j = kRasterTo8x8Major[position];
  for (int k = 0; k < 16; ++k) {
    out[scan[k]] = state.aucState[16 * j + k] & FgsMbState::kSignificant;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::getSignificance8x8(int x, int y, int position, uint8_t out[64], bool frame) const {
  const FgsMbState& state = m_pStore[static_cast<uint32_t>(y) * m_uiWidthMbs + static_cast<uint32_t>(x)];
  const uint8_t* scan = scan8x8(!frame);
  const int q = ((position >> 3) & 1) * 2 + ((position >> 1) & 1);
  for (int k = 0; k < 64; ++k) {
    out[scan[k]] = state.aucState[64 * q + k] & FgsMbState::kSignificant;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::getSignificanceChroma(int x, int y, int block, uint8_t out[16], bool frame) const {
  const FgsMbState& state = m_pStore[static_cast<uint32_t>(y) * m_uiWidthMbs + static_cast<uint32_t>(x)];
  const uint8_t* scan = scan4x4(!frame);
  for (int k = 0; k < 16; ++k) {
    out[k == 0 ? 0 : scan[k]] = state.aucState[FgsMbState::kChromaOffset + 16 * block + k] & FgsMbState::kSignificant;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::getSignificanceChromaPlane(int x, int y, int plane, uint8_t out[64], bool frame) const {
  for (int m = 0; m < 4; ++m) {
    RETURN_IF_FAILED(getSignificanceChroma(x, y, 4 * plane + m, out + 16 * m, frame));
  }
  return StatusCode::Ok;
}

// --- Cycles ------------------------------------------------------------------------------------------------------

int FgsCoderBase::buildScanCycleTables(const int* vectorEnds, int* vectorEndsOut, int* runTab, int* cycleTab,
                                       int count) {
  int v = 0;
  int previousEnd = -1;
  int run = 0;
  int dc = -1;
  while (v < 16 && (v == 0 || previousEnd <= 14)) {
    vectorEndsOut[v] = vectorEnds[v];
    for (int i = previousEnd + 1; i <= vectorEnds[v]; ++i) {
      if (i == 0 || (i >= count && (i - count) % 2 == 0)) {
        dc = std::min(dc + 1, 3);
      }
      if (i > 0 && (i == count || (i > count && (i - count) % 3 == 1))) {
        run = std::min(run + 1, 15);
      }
    }
    runTab[v] = run;
    cycleTab[v] = dc;
    previousEnd = vectorEnds[v];
    ++v;
  }
  runTab[v - 1] = 15;
  cycleTab[v - 1] = 3;
  return v;
}

void FgsCoderBase::clearUncodedLevels(MacroblockData& base, MacroblockData& refinement, FgsMbState& state, bool field) {
  // Only what the stream carried may reach the quality: a stopped walk leaves levels it never coded.
  int16_t* levels = refinement.m_pCoeff->m_asCoeff.data();
  const auto keep = [&state](int index) { return (state.aucState[index] & FgsMbState::kSettled) != 0; };
  if (base.m_bTransform8x8) {
    const uint8_t* scan = scan8x8(field);
    for (int q = 0; q < 4; ++q) {
      for (int k = 0; k < 64; ++k) {
        if (!keep(64 * q + k)) {
          levels[64 * q + scan[k]] = 0;
        }
      }
    }
  } else {
    const uint8_t* scan = scan4x4(field);
    for (int j = 0; j < 16; ++j) {
      const int blk = k8x8MajorToRaster[j];
      for (int k = 0; k < 16; ++k) {
        if (!keep(16 * j + k)) {
          levels[16 * blk + scan[k]] = 0;
        }
      }
    }
  }
  const uint8_t* scan = scan4x4(field);
  for (int b = 0; b < 8; ++b) {
    for (int k = 0; k < 16; ++k) {
      if (!keep(FgsMbState::kChromaOffset + 16 * b + k)) {
        levels[256 + 16 * b + (k == 0 ? 0 : scan[k])] = 0;
      }
    }
  }
}

void FgsCoderBase::collectSliceMbs(const SliceHeader& sliceHeader, std::vector<uint32_t>& addresses) const {
  addresses.clear();
  const uint32_t total = m_uiWidthMbs * m_uiHeightMbs;
  const SliceGroupMap* map = sliceHeader.getSliceGroupMap();
  uint32_t address = sliceHeader.first_mb_in_slice;
  for (uint32_t count = sliceHeader.num_mbs_in_slice != 0 ? sliceHeader.num_mbs_in_slice : total;
       count > 0 && address < total; --count) {
    addresses.push_back(address);
    if (map == nullptr) {
      ++address;
      continue;
    }
    const int next = map->getNextMb(static_cast<int>(address));
    if (next < 0) {
      return;
    }
    address = static_cast<uint32_t>(next);
  }
}

int FgsCoderBase::buildCycleEnds(const SliceHeader& sliceHeader, int ends[16]) {
  const FgsVectorModeCopy& mode = sliceHeader.m_cFgsVectorMode;
  int count = 0;
  if (mode.fgs_coding_mode) {
    int sum = 0;
    for (unsigned v = 0; v < 16 && sum < 16; ++v) {
      const int length = static_cast<int>(mode.PosVect[v]);
      if (length <= 0) {
        break;
      }
      sum = std::min(sum + length, 16);
      ends[count++] = sum - 1;
    }
    if (count == 0 || ends[count - 1] < 15) {
      ends[count++] = 15;
    }
    return count;
  }
  const int group = std::max(1, static_cast<int>(mode.GroupingSize));
  for (int end = group - 1;; end += group) {
    ends[count++] = std::min(end, 15);
    if (end >= 15) {
      break;
    }
  }
  return count;
}

// --- The walk ----------------------------------------------------------------------------------------------------

namespace {

/// Fills the geometry of a pass block of the macroblock.
void blockGeometry(BlockGeometry& g, FgsMbState& state, FgsBlockKind kind, int block, bool field, bool parts) {
  switch (kind) {
    case FgsBlockKind::Luma8x8:
      lumaGeometry(g, state, kind, block, field);
      return;
    case FgsBlockKind::Luma4x4: {
      lumaGeometry(g, state, kind, block, field);
      if (parts) {
        // Part m of the 8x8 block q: 8x8 scan positions 4i + m.
        const int q = block >> 2;
        const int m = block & 3;
        const uint8_t* scan = scan8x8(field);
        g.stateBase = 64 * q + m;
        g.stateStep = 4;
        for (int i = 0; i < 16; ++i) {
          g.coefficient[i] = 64 * q + scan[4 * i + m];
        }
      } else {
        const uint8_t* scan = scan4x4(field);
        const int raster = k8x8MajorToRaster[block];
        g.stateBase = 16 * block;
        g.stateStep = 1;
        for (int i = 0; i < 16; ++i) {
          g.coefficient[i] = 16 * raster + scan[i];
        }
      }
      return;
    }
    case FgsBlockKind::ChromaDc:
      g.stateBase = FgsMbState::kChromaOffset + 64 * block;
      g.stateStep = 16;
      g.first = 0;
      g.count = 4;
      g.start = &state.aucChromaDcStart[block];
      g.flags = &state.aucChromaDcFlags[block];
      for (int i = 0; i < 4; ++i) {
        g.coefficient[i] = 256 + 64 * block + 16 * i;
      }
      return;
    case FgsBlockKind::ChromaAc: {
      const uint8_t* scan = scan4x4(field);
      g.stateBase = FgsMbState::kChromaOffset + 16 * block;
      g.stateStep = 1;
      g.first = 1;
      g.count = 16;
      g.start = &state.aucChromaAcStart[block];
      g.flags = &state.aucChromaAcFlags[block];
      for (int i = 0; i < 16; ++i) {
        g.coefficient[i] = 256 + 16 * block + scan[i];
      }
      return;
    }
  }
}

bool isOpen(uint8_t state) {
  return (state & (FgsMbState::kSignificant | FgsMbState::kSettled)) == 0;
}

/// The state byte and the coefficient of one position of a pass block, as blockGeometry places them.
void positionOf(FgsBlockKind kind, int block, int position, bool field, bool parts, int& stateIndex, int& coefficient) {
  switch (kind) {
    case FgsBlockKind::Luma8x8:
      stateIndex = 64 * block + position;
      coefficient = 64 * block + scan8x8(field)[position];
      return;
    case FgsBlockKind::Luma4x4:
      if (parts) {
        const int q = block >> 2;
        const int m = block & 3;
        stateIndex = 64 * q + m + 4 * position;
        coefficient = 64 * q + scan8x8(field)[4 * position + m];
      } else {
        stateIndex = 16 * block + position;
        coefficient = 16 * k8x8MajorToRaster[block] + scan4x4(field)[position];
      }
      return;
    case FgsBlockKind::ChromaDc:
      stateIndex = FgsMbState::kChromaOffset + 64 * block + 16 * position;
      coefficient = 256 + 64 * block + 16 * position;
      return;
    case FgsBlockKind::ChromaAc:
      stateIndex = FgsMbState::kChromaOffset + 16 * block + position;
      coefficient = 256 + 16 * block + scan4x4(field)[position];
      return;
  }
}

}  // namespace

StatusCode FgsCoderBase::settle(WalkState& walk, FgsMbState& state, uint8_t& stateByte) {
  stateByte |= FgsMbState::kSettled;
  if (++state.usSettledCount > 384) {
    return fail(StatusCode::Failure, "more than 384 refinement coefficients settled in one macroblock");
  }
  if (walk.budget != nullptr) {
    --*walk.budget;
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::settleBlock(WalkState& walk, FgsMbState& state, FgsBlockKind kind, int block, bool field,
                                     bool parts) {
  BlockGeometry g;
  blockGeometry(g, state, kind, block, field, parts);
  for (int i = g.first; i < g.count; ++i) {
    uint8_t& s = state.aucState[g.stateIndex(i)];
    if (isOpen(s)) {
      RETURN_IF_FAILED(settle(walk, state, s));
    }
  }
  *g.start = static_cast<uint8_t>(g.count);
  *g.flags |= FgsMbState::kBlockHandled;
  return StatusCode::Ok;
}

bool FgsCoderBase::budgetSpent(const WalkState& walk) const {
  return walk.budget != nullptr && *walk.budget < 0;
}

StatusCode FgsCoderBase::codeBlockSignificance(FgsSymbolCoder& coder, WalkState& walk, MacroblockData& refinement,
                                               FgsMbState& state, FgsBlockKind kind, int block, int cyclePosition,
                                               bool field, bool parts) {
  if (walk.collecting) {
    return StatusCode::Ok;
  }
  // A finished block has nothing to code (most calls of a walk).
  const uint8_t start = kind == FgsBlockKind::ChromaDc   ? state.aucChromaDcStart[block]
                        : kind == FgsBlockKind::ChromaAc ? state.aucChromaAcStart[block]
                        : kind == FgsBlockKind::Luma8x8  ? state.aucLumaStart[4 * block]
                                                         : state.aucLumaStart[block];
  if (start >= (kind == FgsBlockKind::Luma8x8 ? 64 : kind == FgsBlockKind::ChromaDc ? 4 : 16)) {
    return StatusCode::Ok;
  }
  BlockGeometry g;
  blockGeometry(g, state, kind, block, field, parts);
  if (*g.start >= g.count) {
    return StatusCode::Ok;
  }
  int16_t* levels = refinement.m_pCoeff->m_asCoeff.data();
  if ((*g.flags & FgsMbState::kBlockHandled) == 0) {
    // The chroma coded-block flags are coded on the block's first visit.
    bool coded = false;
    for (int i = g.first; i < g.count; ++i) {
      coded = coded || (isOpen(state.aucState[g.stateIndex(i)]) && levels[g.coefficient[i]] != 0);
    }
    const FgsSymbolCoder::Flag flag =
        kind == FgsBlockKind::ChromaDc ? FgsSymbolCoder::kChromaDcCodedBlock : FgsSymbolCoder::kChromaAcCodedBlock;
    RETURN_IF_FAILED(coder.codeHeaderFlag(flag, *walk.refinementNeighbourhood, block, coded));
    const int bit = kind == FgsBlockKind::ChromaDc ? kCbfCbDc + block : kCbfCbAc + block;
    refinement.setCodedBlockFlagBit(bit, coded, false);
    *g.flags |= FgsMbState::kBlockHandled | (coded ? FgsMbState::kBlockCoded : 0);
    if (!coded) {
      return settleBlock(walk, state, kind, block, field, parts);
    }
  }
  uint8_t positions[64];
  int count = 0;
  bool hadNew = false;
  int lastNew = -1;
  for (int i = g.first; i < g.count; ++i) {
    const uint8_t s = state.aucState[g.stateIndex(i)];
    if (s & FgsMbState::kNewInPass) {
      hadNew = true;
      lastNew = i;
    }
    if (i >= *g.start && isOpen(s)) {
      positions[count++] = static_cast<uint8_t>(i);
    }
  }
  if (count == 0) {
    *g.start = static_cast<uint8_t>(g.count);
    return StatusCode::Ok;
  }
  FgsRunRequest request;
  request.kind = kind;
  request.positions = positions;
  request.count = count;
  request.endOfBlockAllowed = hadNew;
  request.lastNewPosition = lastNew;
  request.cyclePosition = cyclePosition;
  // What a writer codes: the open positions before the next level, or the end of the block.
  int run = 0;
  while (run < count && levels[g.coefficient[positions[run]]] == 0) {
    ++run;
  }
  bool endOfBlock = run == count;
  RETURN_IF_FAILED(coder.codeSignificanceRun(request, run, endOfBlock));
  if (endOfBlock && !hadNew) {
    return fail(StatusCode::InvalidValue, "a refinement block promised a new coefficient and has none");
  }
  if (endOfBlock) {
    for (int n = 0; n < count; ++n) {
      RETURN_IF_FAILED(settle(walk, state, state.aucState[g.stateIndex(positions[n])]));
    }
    *g.start = static_cast<uint8_t>(g.count);
    return StatusCode::Ok;
  }
  if (run < 0 || run >= count) {
    return fail(StatusCode::InvalidValue, "refinement run %d over %d open positions", run, count);
  }
  const int position = positions[run];
  int16_t& level = levels[g.coefficient[position]];
  bool negative = level < 0;
  int magnitude = level < 0 ? -level : level;
  RETURN_IF_FAILED(coder.codeLevel(kind, negative, magnitude));
  if (magnitude < 1 || magnitude > 32767) {
    return fail(StatusCode::InvalidValue, "refinement level magnitude %d", magnitude);
  }
  for (int n = 0; n < run; ++n) {
    RETURN_IF_FAILED(settle(walk, state, state.aucState[g.stateIndex(positions[n])]));
  }
  uint8_t& s = state.aucState[g.stateIndex(position)];
  RETURN_IF_FAILED(settle(walk, state, s));
  s |= static_cast<uint8_t>(FgsMbState::kNewInPass | (negative ? FgsMbState::kNegative : 0));
  state.aucHistory[g.stateIndex(position)] = 1;
  level = static_cast<int16_t>(negative ? -magnitude : magnitude);
  int next = run + 1 < count ? positions[run + 1] : g.count;
  *g.start = static_cast<uint8_t>(next);
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::codeCoefficientRefinement(FgsSymbolCoder& coder, WalkState& walk, MacroblockData& refinement,
                                                   FgsMbState& state, FgsBlockKind kind, int block, int position,
                                                   bool field, bool parts) {
  const int count = kind == FgsBlockKind::Luma8x8 ? 64 : kind == FgsBlockKind::ChromaDc ? 4 : 16;
  if (position < (kind == FgsBlockKind::ChromaAc ? 1 : 0) || position >= count) {
    return StatusCode::Ok;
  }
  int index = 0;
  int coefficient = 0;
  positionOf(kind, block, position, field, parts, index, coefficient);
  uint8_t& s = state.aucState[index];
  if ((s & (FgsMbState::kSignificant | FgsMbState::kSettled)) != FgsMbState::kSignificant) {
    return StatusCode::Ok;
  }
  int16_t& level = refinement.m_pCoeff->m_asCoeff[coefficient];
  const bool baseNegative = (s & FgsMbState::kNegative) != 0;
  int symbol = level == 0 ? 0 : ((level < 0) == baseNegative ? 1 : 2);
  if (walk.collecting) {
    walk.symbols.push_back(symbol);
    return StatusCode::Ok;
  }
  uint8_t& history = state.aucHistory[index];
  const int context = (kind == FgsBlockKind::Luma4x4 || kind == FgsBlockKind::Luma8x8 ? 0 : 3) + (history & 3);
  RETURN_IF_FAILED(coder.codeRefinement(kind, context, symbol));
  if (symbol < 0 || symbol > 2) {
    return fail(StatusCode::InvalidValue, "refinement symbol %d", symbol);
  }
  const int sign = baseNegative ? -1 : 1;
  level = static_cast<int16_t>(symbol == 0 ? 0 : symbol == 1 ? sign : -sign);
  history = static_cast<uint8_t>((history << 2) | symbol);
  return settle(walk, state, s);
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

FgsCoderBase::BaseTypeScope::BaseTypeScope(SliceHeader& refinement, const SliceHeader& base, bool active)
    : m_rHeader(refinement),
      m_uiType(refinement.slice_type),
      m_uiList0(refinement.num_ref_idx_l0_active),
      m_uiList1(refinement.num_ref_idx_l1_active) {
  if (active) {
    refinement.slice_type = base.slice_type;
    refinement.num_ref_idx_l0_active = base.num_ref_idx_l0_active;
    refinement.num_ref_idx_l1_active = base.num_ref_idx_l1_active;
  }
}

FgsCoderBase::BaseTypeScope::~BaseTypeScope() {
  m_rHeader.slice_type = m_uiType;
  m_rHeader.num_ref_idx_l0_active = m_uiList0;
  m_rHeader.num_ref_idx_l1_active = m_uiList1;
}

StatusCode FgsCoderBase::codeSlice(FgsSymbolCoder& coder, SliceHeader& refinementHeader, int64_t* budget,
                                   WalkResult& result) {
  m_auiSliceMbs.clear();
  const StatusCode status = walkSlice(coder, refinementHeader, budget, result);
  for (const uint32_t address : m_auiSliceMbs) {
    MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndex(address));
    MacroblockData& refinement = m_cMbData.getMbAt(pictureIndex(address));
    if (!base.isPcm()) {
      clearUncodedLevels(base, refinement, m_pStore[address], base.m_bFieldMb != 0 || m_pSliceHeader->field_pic_flag);
    }
  }
  return status;
}

StatusCode FgsCoderBase::walkSlice(FgsSymbolCoder& coder, SliceHeader& refinementHeader, int64_t* budget,
                                   WalkResult& result) {
  result = WalkResult();
  if (m_pCurrMbData == nullptr || m_pSliceHeader == nullptr || !m_pStore) {
    return fail(StatusCode::Failure, "refinement slice without a picture");
  }
  if (refinementHeader.isMbaffFrame()) {
    return fail(StatusCode::Failure, "refinement slices of MBAFF frames are not supported");
  }
  WalkState walk;
  walk.budget = budget;
  walk.cabac = refinementHeader.getPps().entropy_coding_mode_flag;
  walk.sliceQp = refinementHeader.getPps().pic_init_qp + refinementHeader.slice_qp_delta;
  walk.qpPredictor = walk.sliceQp;
  walk.lumaChromaSeparate = refinementHeader.luma_chroma_sep_flag;

  // Refined motion is coded as in a slice of the base's type, with its list sizes; the refinement records are
  // prepared for that for the whole walk.
  const bool motionRefinement = refinementHeader.adaptive_prediction_flag && m_pSliceHeader->slice_type != 2;
  const BaseTypeScope baseType(refinementHeader, *m_pSliceHeader, motionRefinement);
  RETURN_IF_FAILED(m_pCurrMbData->prepareSlice(*m_pSliceHeader, MbAccessMode::Read));
  RETURN_IF_FAILED(m_cMbData.prepareSlice(refinementHeader, MbAccessMode::Read));
  StatusCode started = coder.startSlice(refinementHeader, *m_pSliceHeader);
  if (started == StatusCode::Ok) {
    int parameter = m_pSliceHeader->slice_type == 1 ? 2 : 3;
    started = coder.codeCycleParameter(parameter);
    if (started == StatusCode::Ok && (parameter < 1 || parameter > 3)) {
      started = fail(StatusCode::InvalidValue, "refinement cycle parameter %d", parameter);
    }
    walk.cycleParameter = parameter;
  }
  if (started == StatusCode::EndOfBitstream || started == StatusCode::InvalidValue) {
    result.stopped = true;
    result.absent = true;
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(started);

  // Cycles.
  int ends[16];
  buildCycleEnds(refinementHeader, ends);
  const int cycleParameter = walk.cycleParameter;
  int lumaEnd[16];
  int acEnd[16];
  int dcEnd[16];
  const int cycles = buildScanCycleTables(ends, lumaEnd, acEnd, dcEnd, cycleParameter);

  // The slice's macroblocks.
  std::vector<uint32_t>& addresses = m_auiSliceMbs;
  collectSliceMbs(refinementHeader, addresses);

  int m = 0;
  int d = 0;
  int a = 1;
  for (int cycle = 0; cycle < cycles && (m < 16 || d < 4 || a < 16); ++cycle) {
    const bool hasDc = cycle == 0 || dcEnd[cycle] > dcEnd[cycle - 1];
    const bool hasAc = cycle == 0 ? acEnd[0] > 0 : acEnd[cycle] > acEnd[cycle - 1];
    const int lEnd = std::min(lumaEnd[cycle], 15);
    for (const uint32_t address : addresses) {
      const FgsMbState& progress = m_pStore[address];
      if ((progress.uiFlags & kHeaderCoded) != 0 && progress.usSettledCount >= 384) {
        // Every coefficient of the macroblock is coded for this layer: no cycle has anything left there.
        continue;
      }
      const int row = static_cast<int>(address / m_uiWidthMbs);
      const int col = static_cast<int>(address % m_uiWidthMbs);
      MacroblockNeighbourhood* baseNeighbourhood = nullptr;
      MacroblockNeighbourhood* refinementNeighbourhood = nullptr;
      RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(baseNeighbourhood, row, col));
      RETURN_IF_FAILED(m_cMbData.prepareMacroblock(refinementNeighbourhood, row, col));
      walk.refinementNeighbourhood = refinementNeighbourhood;
      FgsMbState& state = m_pStore[address];
      MacroblockData& base = baseNeighbourhood->current();
      MacroblockData& refinement = refinementNeighbourhood->current();
      if (base.isPcm()) {
        continue;
      }
      const bool field = baseNeighbourhood->isFieldStructure();
      StatusCode status = StatusCode::Ok;
      if ((state.uiFlags & kHeaderCoded) == 0) {
        if (motionRefinement && base.isInter()) {
          status = codeMotionRefinement(coder, *baseNeighbourhood, *refinementNeighbourhood);
        }
        if (status == StatusCode::Ok) {
          status = codeMbHeader(coder, walk, *baseNeighbourhood, *refinementNeighbourhood, state);
        }
      }
      const bool eightByEight = base.m_bTransform8x8 != 0;
      // One pass over the macroblock's positions of this cycle; collecting, it only lists the refinement symbols.
      const auto pass = [&]() {
        // At each position of a block: its significance run when the block's next open position is reached,
        // then the refinement of the coefficient there.
        const auto position = [&](FgsBlockKind kind, int block, bool significance, int cyclePosition,
                                  int refinementPosition, bool parts) {
          StatusCode positionStatus = StatusCode::Ok;
          if (significance) {
            positionStatus =
                codeBlockSignificance(coder, walk, refinement, state, kind, block, cyclePosition, field, parts);
          }
          if (positionStatus == StatusCode::Ok && !budgetSpent(walk)) {
            positionStatus = codeCoefficientRefinement(coder, walk, refinement, state, kind, block, refinementPosition,
                                                       field, parts);
          }
          return positionStatus;
        };
        StatusCode passStatus = StatusCode::Ok;
        const auto going = [&] { return passStatus == StatusCode::Ok && !budgetSpent(walk); };
        for (int q = 0; q < 4 && going(); ++q) {
          if (eightByEight && walk.cabac) {
            // The 8x8 block as one: cycle position k covers its 8x8 scan positions 4k..4k + 3.
            for (int k = m; k <= lEnd && going(); ++k) {
              for (int s = 0; s < 4 && going(); ++s) {
                const int p = 4 * k + s;
                const bool significance = (state.auc8x8Flags[q] & FgsMbState::kBlockCoded) &&
                                          p >= state.aucLumaStart[4 * q] && state.aucLumaStart[4 * q] < 64;
                passStatus = position(FgsBlockKind::Luma8x8, q, significance, k, p, false);
              }
            }
            continue;
          }
          for (int j = 4 * q; j < 4 * q + 4 && going(); ++j) {
            for (int k = m; k <= lEnd && going(); ++k) {
              passStatus = position(FgsBlockKind::Luma4x4, j, k >= state.aucLumaStart[j], k, k, eightByEight);
            }
          }
        }
        const bool chromaAllowed = !walk.lumaChromaSeparate || m >= 16;
        if (hasDc && chromaAllowed) {
          for (int c = 0; c < 2 && going(); ++c) {
            for (int j = d; j <= std::min(dcEnd[cycle], 3) && going(); ++j) {
              passStatus = position(FgsBlockKind::ChromaDc, c, j >= state.aucChromaDcStart[c], m, j, false);
            }
          }
        }
        if (hasAc && chromaAllowed) {
          for (int b = 0; b < 8 && going(); ++b) {
            for (int j = a; j <= std::min(acEnd[cycle], 15) && going(); ++j) {
              passStatus = position(FgsBlockKind::ChromaAc, b, j >= state.aucChromaAcStart[b], m, j, false);
            }
          }
        }
        return passStatus;
      };
      if (status == StatusCode::Ok && coder.groupsRefinements()) {
        walk.collecting = true;
        walk.symbols.clear();
        status = pass();
        walk.collecting = false;
        if (status == StatusCode::Ok) {
          status = coder.beginMacroblockPass(walk.symbols.data(), static_cast<int>(walk.symbols.size()));
        }
      }
      if (status == StatusCode::Ok) {
        status = pass();
      }
      if (status == StatusCode::Ok && coder.groupsRefinements()) {
        status = coder.endMacroblockPass();
      }
      if (status == StatusCode::EndOfBitstream || coder.isExhausted()) {
        result.stopped = true;
        return StatusCode::Ok;
      }
      RETURN_IF_FAILED(status);
      if (budgetSpent(walk)) {
        result.stopped = true;
        return StatusCode::Ok;
      }
    }
    m = std::min(16, lEnd + 1);
    if (hasDc) {
      d = std::min(4, dcEnd[cycle] + 1);
    }
    if (hasAc) {
      a = std::min(16, acEnd[cycle] + 1);
    }
    const bool last = !(m < 16 || d < 4 || a < 16) || cycle + 1 == cycles;
    const StatusCode status = coder.endCycle(!last && refinementHeader.m_cFgsVectorMode.fgs_cycle_aligned_fragment);
    if (status == StatusCode::EndOfBitstream) {
      result.stopped = true;
      return StatusCode::Ok;
    }
    RETURN_IF_FAILED(status);
    result.completedCycles = cycle + 1;
  }
  const StatusCode status = coder.finishSlice();
  if (status == StatusCode::EndOfBitstream) {
    return StatusCode::Ok;
  }
  return status;
}

}  // namespace h264
