/*
 * Refines the macroblocks of an open picture slice by slice, tracking per macroblock the quality
 * level reached. Opening the picture prepares the base records and scan state; each slice is then
 * checked against those levels, given fresh refinement records, walked by the base class through a
 * CABAC or variable-length reader, and merged back. A slice that stops early freezes its
 * macroblocks, so later slices covering them are passed over. Calls run init, openPicture, any
 * number of decodeSlice, closePicture, uninit.
 */
#include "decoder/refinement/fgs_slice_decoder.h"

#include <algorithm>
#include <cstdio>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/refinement/fgs_symbol_reader.h"

namespace h264 {

namespace {

/// The quality level of a macroblock whose slice was cut: no later level can be parsed for it.
constexpr uint8_t kFrozenLevel = 255;

}  // namespace

FgsSliceDecoder::FgsSliceDecoder()
    : m_pCabacReader(std::make_unique<FgsCabacSymbolReader>()), m_pVlcReader(std::make_unique<FgsVlcSymbolReader>()) {}

FgsSliceDecoder::~FgsSliceDecoder() = default;

StatusCode FgsSliceDecoder::init(YuvBufferLayout* const* layouts, TransformQuantizer* transformQuantizer,
                                 MacroblockParser* parser, MacroblockReconstructor* reconstructor) {
  if (isInitialised()) {
    return fail(StatusCode::Failure, "refinement slice decoder initialised twice");
  }
  m_pcMacroblockParser = parser;
  m_pcMacroblockReconstructor = reconstructor;
  // Both symbol readers get the same pair, because the entropy mode is known only when a slice's
  // picture parameter set is looked at.
  const FgsMotionDecoder motion{parser, reconstructor};
  m_pCabacReader->setMotionDecoder(motion);
  m_pVlcReader->setMotionDecoder(motion);
  return FgsCoderBase::init(layouts, transformQuantizer);
}

StatusCode FgsSliceDecoder::uninit() {
  if (m_bPictureOpen || !isInitialised()) {
    return fail(StatusCode::Failure, "refinement slice decoder: uninit while a picture is open or not initialised");
  }
  m_pcMacroblockParser = nullptr;
  m_pcMacroblockReconstructor = nullptr;
  m_pCabacReader->setMotionDecoder(FgsMotionDecoder());
  m_pVlcReader->setMotionDecoder(FgsMotionDecoder());
  m_bSliceDecoded = m_bTruncated = false;
  return FgsCoderBase::uninit();
}

StatusCode FgsSliceDecoder::openPicture(SliceHeader& sliceHeader, PictureMacroblockData& baseMbData) {
  if (m_bPictureOpen || !isInitialised()) {
    return fail(StatusCode::Failure, "refinement slice decoder: a picture is open already, or not initialised");
  }
  if (sliceHeader.isMbaffFrame()) {
    return fail(StatusCode::Failure, "progressive refinement of MBAFF frames is not supported");
  }
  const SequenceParameterSet& sps = sliceHeader.getSps();
  RETURN_IF_FAILED(allocatePictureStores(sps));
  m_uiWidthMbs = sps.PicWidthInMbs;
  m_uiHeightMbs = sliceHeader.field_pic_flag ? sps.FrameHeightInMbs / 2 : sps.FrameHeightInMbs;
  m_pSliceHeader = &sliceHeader;
  m_pCurrMbData = &baseMbData;
  m_bPictureOpen = true;
  m_bSliceDecoded = m_bTruncated = false;
  m_abMotionRefined.fill(false);
  // Level 0 stands for the base quality, so the first slice accepted for a macroblock is one with
  // quality_level 1.
  m_aucMbLevel.assign(m_uiWidthMbs * m_uiHeightMbs, 0);
  RETURN_IF_FAILED(baseMbData.prepareSlice(sliceHeader, MbAccessMode::Read, true));
  RETURN_IF_FAILED(createBaseReferenceFrame(sps.m_uiLayerIndex < 8 ? sps.m_uiLayerIndex : 0));
  // The states from the levels, then the levels become coefficients.
  RETURN_IF_FAILED(prepareSliceScanState(sliceHeader));
  RETURN_IF_FAILED(checkIntra16x16DcAll());
  // Set only after every preparation step has succeeded. If one fails, the picture stays open but
  // not ready: decodeSlice refuses it, and closePicture must still be called before another open
  // or uninit.
  m_bPictureReady = 1;
  return StatusCode::Ok;
}

StatusCode FgsSliceDecoder::closePicture() {
  if (!m_bPictureOpen) {
    return fail(StatusCode::Failure, "refinement slice decoder: no picture open");
  }
  m_bPictureOpen = false;
  m_bPictureReady = 0;
  m_bSliceDecoded = m_bTruncated = false;
  m_uiWidthMbs = m_uiHeightMbs = 0;
  m_pSliceHeader = nullptr;
  m_pCurrMbData = nullptr;
  m_bStateSavePending = true;
  m_bRefineAll = 0;
  return StatusCode::Ok;
}

StatusCode FgsSliceDecoder::prepareRefinementRecords(SliceHeader& sliceHeader) {
  RETURN_IF_FAILED(m_cMbData.prepareSlice(sliceHeader, MbAccessMode::Read));
  // The records keep the base slices' numbers: neighbours are available as they were in the quality below.
  collectSliceMbs(sliceHeader, m_auiAddresses);
  // Slice type 2 is I, which has no motion to refine; the type is taken from the base slice
  // header, not from the refinement's.
  const bool motionRefinement = sliceHeader.adaptive_prediction_flag && m_pSliceHeader->slice_type != 2;
  for (const uint32_t address : m_auiAddresses) {
    MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndexOf(address));
    MacroblockData& refinement = m_cMbData.getMbAt(pictureIndexOf(address));
    // The directions are rebuilt on the base record before the refinement record is made from it,
    // since the motion parse is given both.
    if (motionRefinement && base.isInter()) {
      setDirectionsFromMotion(base, m_pSliceHeader->slice_type == 1);
    }
    RETURN_IF_FAILED(
        refinement.copyModeAndMotion(base, refinementSliceId(base.m_iSliceId, sliceHeader.first_mb_in_slice)));
    refinement.m_usResidualPredictionMask = base.m_usResidualPredictionMask;
    refinement.m_pCoeff->clear();
    refinement.m_uiCbp = 0;
    refinement.m_uiCodedBlockFlags = 0;
    // Six QP steps halve the quantiser step size, so each level refines at twice the precision: QP
    // 30 becomes 24. Below 6 the result is held at 0, as the unsigned field could not hold a
    // negative.
    refinement.m_ucQp = static_cast<uint8_t>(base.m_ucQp >= 6 ? base.m_ucQp - 6 : 0);
    refinement.m_bTransform8x8 = base.m_bTransform8x8;
    refinement.m_bBaseModeFlag = base.isInter() ? 1 : 0;
  }
  return StatusCode::Ok;
}

bool FgsSliceDecoder::acceptsSlice(const SliceHeader& sliceHeader) {
  // Every macroblock must stand at the level just below the slice's.
  collectSliceMbs(sliceHeader, m_auiAddresses);
  // The sum is formed in unsigned int, so a frozen 255 becomes 256 instead of wrapping to 0 and
  // matching a low level. A single macroblock at another level rejects the whole slice.
  return std::all_of(m_auiAddresses.begin(), m_auiAddresses.end(),
                     [&](uint32_t address) { return m_aucMbLevel[address] + 1u == sliceHeader.quality_level; });
}

void FgsSliceDecoder::setSliceLevel(const SliceHeader& sliceHeader, uint8_t level) {
  collectSliceMbs(sliceHeader, m_auiAddresses);
  for (const uint32_t address : m_auiAddresses) {
    m_aucMbLevel[address] = level;
  }
}

StatusCode FgsSliceDecoder::decodeSlice(SliceHeader& sliceHeader, BitReadBuffer& reader) {
  if (!m_bPictureOpen || !m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement slice without an open picture");
  }
  if (sliceHeader.first_mb_in_slice >= m_uiWidthMbs * m_uiHeightMbs) {
    return fail(StatusCode::InvalidValue, "refinement slice starts at macroblock %u of %u",
                sliceHeader.first_mb_in_slice, m_uiWidthMbs * m_uiHeightMbs);
  }
  if (sliceHeader.adaptive_prediction_flag && m_pSliceHeader->slice_type != 2 &&
      (m_pcMacroblockParser == nullptr || m_pcMacroblockReconstructor == nullptr)) {
    return fail(StatusCode::Failure, "a refinement slice with motion refinement needs the macroblock parser");
  }
  // A rejected slice returns Ok before any flag, record or level is touched, so the picture keeps
  // the quality it has.
  if (!acceptsSlice(sliceHeader)) {
    // A level below is missing or was cut: this slice's symbols cannot be parsed against what we hold.
    return StatusCode::Ok;
  }
  m_bSliceDecoded = true;
  if (sliceHeader.dependency_id < m_abMotionRefined.size()) {
    m_abMotionRefined[sliceHeader.dependency_id] = true;
  }
  RETURN_IF_FAILED(prepareRefinementRecords(sliceHeader));

  FgsSymbolCoder* coder = nullptr;
  if (sliceHeader.getPps().entropy_coding_mode_flag) {
    m_pCabacReader->bind(reader);
    coder = m_pCabacReader.get();
  } else {
    m_pVlcReader->bind(reader);
    coder = m_pVlcReader.get();
  }
  // The mode is a static shared by all bit buffers, so the former value is put back straight after
  // the walk, ahead of every return below.
  const bool noThrow = BitReadBuffer::s_bNoThrowMode;
  BitReadBuffer::s_bNoThrowMode = true;
  WalkResult result;
  StatusCode status = codeSlice(*coder, sliceHeader, nullptr, result);
  BitReadBuffer::s_bNoThrowMode = noThrow;
  // Only these two codes count as damage; any other failure is passed to the caller, after which
  // neither the levels nor the base records are updated here.
  if (status == StatusCode::InvalidValue || status == StatusCode::EndOfBitstream) {
    // Damaged data ends the slice as a cut does.
    result.stopped = true;
    status = StatusCode::Ok;
  }
  RETURN_IF_FAILED(status);
  if (result.stopped) {
    m_bTruncated = true;
    setSliceLevel(sliceHeader, kFrozenLevel);
    // An absent result leaves nothing to merge, yet the macroblocks stay frozen. Other stopped
    // slices go on to the merge, which keeps the symbols read before the stop.
    if (result.absent) {
      return StatusCode::Ok;
    }
  } else {
    // The cap at 254 keeps 255 free to mean frozen. The header's quality level is raised only
    // here, for a slice that was read whole.
    setSliceLevel(sliceHeader, static_cast<uint8_t>(std::min(sliceHeader.quality_level, 254u)));
    m_pSliceHeader->quality_level = sliceHeader.quality_level;
  }
  // The merge changes the base records, so the scan state is derived again from them before the
  // next slice is coded against it.
  RETURN_IF_FAILED(mergeRefinementRange(&sliceHeader));
  return preparePictureScanState();
}

}  // namespace h264
