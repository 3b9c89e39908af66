// The refinement levels dequantised and merged into the records of the quality below, and the residual those
// records reconstruct to.

#include <algorithm>
#include <cstring>

#include "common/kernels/inverse_transform.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/refinement/fgs_coder_base.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"

namespace h264 {

namespace {

// Scaling list indices follow the H.264 order: 4x4 Intra Y, Cb, Cr (0..2), 4x4 Inter Y, Cb, Cr
// (3..5), then 8x8 luma (6, 7). Cr has no constant; it is reached by adding component 1 to the Cb
// index.
constexpr int kLumaListIntra4x4 = 0;
constexpr int kLumaListInter4x4 = 3;
constexpr int kChromaListIntraCb = 1;
constexpr int kChromaListInterCb = 4;
constexpr int kLumaListIntra8x8 = 6;
constexpr int kLumaListInter8x8 = 7;

}  // namespace

// The pair holds the QP split by 6, quotient first: {4, 2} gives 6 * 4 + 2 = 26. With `first` at 1
// the DC at index 0 is left for a separate DC step.
void FgsCoderBase::dequantise4x4(int16_t c[16], const uint8_t* weights, int first, const int qp[2]) {
  TransformQuantizer::dequantise4x4(c, 6 * qp[0] + qp[1], weights, first);
}

void FgsCoderBase::dequantise8x8(int16_t c[64], const uint8_t* weights, const int qp[2]) {
  TransformQuantizer::dequantise8x8(c, 6 * qp[0] + qp[1], weights);
}

// Turns the levels of one macroblock into dequantised coefficients in place. It must run once per
// set of levels, since a second run would scale them again, and anything that needs the levels
// themselves, such as the initial refinement states, has to read them before.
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
    // Starting at index 1 leaves the 16 DC levels untouched, because they form their own group and
    // are scaled in dequantiseLumaDc. A null list means flat weights, hence the 16 passed for the
    // DC.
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
  // Each chroma component has its own QP mapping, so qpc is derived inside the loop. Cb occupies
  // coefficients 256..319 and Cr 320..383, four blocks of 16 each with the DC at index 0.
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

// Dequantises every macroblock of the current picture in place through dequantiseMb, whatever its
// type. The merge adds coefficients and the reconstruction feeds them straight to the inverse
// transforms, so both rely on the records having been through this step.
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

// Adds the refinement's dequantised coefficients to the base record, then brings the coded block
// pattern and QP of that record in line with the sum. Both records must already be dequantised.
// PCM macroblocks take no refinement.
StatusCode FgsCoderBase::mergeRefinementMb(MacroblockNeighbourhood& baseNeighbourhood,
                                           MacroblockNeighbourhood& refinementNeighbourhood, int row, int col) {
  const uint32_t index = static_cast<uint32_t>(row) * m_uiWidthMbs + static_cast<uint32_t>(col);
  FgsMbState& state = m_pStore[index];
  MacroblockData& base = baseNeighbourhood.current();
  MacroblockData& refinement = refinementNeighbourhood.current();
  if (base.isPcm()) {
    return StatusCode::Ok;
  }
  // An inter macroblock coded without base mode has its own refined mode and motion, which replace
  // those of the base. The slice id is saved across the copies so that the record keeps its
  // assignment to the base slice.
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
  // Chroma follows the coded_block_pattern convention: 2 when some AC coefficient is non-zero, 1
  // when only DC is, 0 otherwise, placed above the 16 luma bits. One non-zero AC in a Cr block
  // thus gives 2 << 16, whatever the DCs hold.
  bool chromaAc = false;
  bool chromaDc = false;
  for (int blk = 0; blk < 8; ++blk) {
    const int16_t* block = b + 256 + 16 * blk;
    chromaDc = chromaDc || block[0] != 0;
    chromaAc = chromaAc || std::any_of(block + 1, block + 16, [](int16_t v) { return v != 0; });
  }
  // Intra16x16 is left out because its coded block pattern is read through its own accessors, as
  // initMbFromBase does.
  if (!base.isIntra16x16()) {
    base.setCbpFromBlockMap(map | ((chromaAc ? 2u : chromaDc ? 1u : 0u) << 16));
  }
  // The fewer coefficients the pass has settled, the higher the stored QP: 384 settled adds 0, 200
  // settled adds 184 / 64 = 2, and none settled adds 6. The result is capped at 51.
  const int settled = state.usSettledCount;
  if (state.uiFlags & FgsMbState::kQpFixed) {
    base.m_ucQp = static_cast<uint8_t>(std::min(refinement.m_ucQp + (384 - settled) / 64, 51));
  } else {
    // No QP is known for this macroblock, so it takes the starting QP of the refinement slice,
    // clamped to 0..51.
    const SliceHeader& sh = refinementNeighbourhood.sliceHeader();
    base.m_ucQp = static_cast<uint8_t>(std::clamp(sh.getPps().pic_init_qp + sh.slice_qp_delta, 0, 51));
  }
  return StatusCode::Ok;
}

// Merges the macroblocks of the given slice, or the whole picture under the picture's own header
// when the pointer is null. The base is expected to be dequantised already; only the refinement is
// dequantised here, in place, so merging the same levels twice would scale and add them again.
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
    // Addresses count in raster order: with 22 macroblocks per row, address 50 is row 2, column 6.
    const int row = static_cast<int>(address / m_uiWidthMbs);
    const int col = static_cast<int>(address % m_uiWidthMbs);
    MacroblockNeighbourhood* base = nullptr;
    MacroblockNeighbourhood* refinement = nullptr;
    RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(base, row, col));
    RETURN_IF_FAILED(m_cMbData.prepareMacroblock(refinement, row, col));
    // Must precede dequantiseMb, which picks the 4x4 or 8x8 path from this flag. Coefficients can
    // only be summed when both records use the same transform.
    refinement->current().m_bTransform8x8 = base->current().m_bTransform8x8;
    RETURN_IF_FAILED(dequantiseMb(*refinement, false));
    RETURN_IF_FAILED(mergeRefinementMb(*base, *refinement, row, col));
  }
  return StatusCode::Ok;
}

StatusCode FgsCoderBase::mergeRefinementAll() {
  return mergeRefinementRange(nullptr);
}

// Inverse-transforms the dequantised record into a cleared buffer, without any prediction. A PCM
// macroblock yields a zero residual.
StatusCode FgsCoderBase::reconstructMbResidual(MacroblockNeighbourhood& mb, MbBuffer16& buffer) {
  buffer.clear();
  const MacroblockData& record = mb.current();
  if (record.isPcm()) {
    return StatusCode::Ok;
  }
  int16_t c[384];
  std::memcpy(c, record.m_pCoeff->m_asCoeff.data(), sizeof(c));
  const Plane<int16_t> luma = buffer.luma();
  // Intra16x16 takes the 4x4 path even if the 8x8 flag is set, matching the order of the tests in
  // dequantiseMb.
  if (record.m_bTransform8x8 && !record.isIntra16x16()) {
    for (int q = 0; q < 4; ++q) {
      addInverse8x8<int16_t>(luma.offset(8 * (q & 1), 8 * (q >> 1)), c + 64 * q, false);
    }
  } else {
    for (int blk = 0; blk < 16; ++blk) {
      // Luma blocks are in raster order here: block 6 lands at x 8, y 4 and reads coefficients
      // 96..111.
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
  // For a field picture the samples go through a field child of the target frame, which is
  // released again after the last macroblock.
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
      // Selects where storeMbBuffer writes, so it has to come before the store for each
      // macroblock.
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

}  // namespace h264
