#include "encoder/refinement/rq_fgs_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/bit_writer_if.h"
#include "encoder/refinement/fgs_symbol_writer.h"

namespace h264 {

RQFGSEncoder::RQFGSEncoder()
    : m_pCabacWriter(std::make_unique<FgsCabacSymbolWriter>()), m_pVlcWriter(std::make_unique<FgsVlcSymbolWriter>()) {}

RQFGSEncoder::~RQFGSEncoder() = default;

StatusCode RQFGSEncoder::init(const Collaborators& collaborators) {
  if (isInitialised()) {
    return fail(StatusCode::Failure, "refinement encoder initialised twice");
  }
  if (collaborators.layouts == nullptr || collaborators.transformQuantizer == nullptr) {
    return fail(StatusCode::Failure, "refinement encoder without layouts or transform");
  }
  m_cCollaborators = collaborators;
  m_iBudget = 0;
  return FgsCoderBase::init(collaborators.layouts, collaborators.transformQuantizer);
}

StatusCode RQFGSEncoder::uninit() {
  if (m_bPictureReady || !isInitialised()) {
    return fail(StatusCode::Failure, "refinement encoder: uninit while a picture is prepared or not initialised");
  }
  m_cCollaborators = Collaborators();
  m_iBudget = 0;
  m_pAdaptiveReference = nullptr;
  return FgsCoderBase::uninit();
}

StatusCode RQFGSEncoder::setupFromSps(const SequenceParameterSet& sps) {
  return allocatePictureStores(sps);
}

StatusCode RQFGSEncoder::preparePicture(const PictureInput& input, bool& pictureDone) {
  if (m_bPictureReady || !isInitialised()) {
    return fail(StatusCode::Failure, "refinement encoder: a picture is prepared already, or not initialised");
  }
  if (input.sliceHeader == nullptr || input.mbData == nullptr || input.fraction < 0) {
    return fail(StatusCode::Failure, "refinement encoder: picture without slice header or macroblock data");
  }
  SliceHeader& sh = *input.sliceHeader;
  if (sh.isMbaffFrame()) {
    return fail(StatusCode::Failure, "progressive refinement of MBAFF frames is not supported");
  }
  const SequenceParameterSet& sps = sh.getSps();
  const uint32_t width = sps.PicWidthInMbs;
  const uint32_t height = sh.field_pic_flag ? sps.FrameHeightInMbs / 2 : sps.FrameHeightInMbs;
  if (!m_pStore || width * height > m_uiStoreCount || !m_cMbData.isInitialised()) {
    return fail(StatusCode::Failure, "refinement encoder: %ux%u macroblocks exceed the stores", width, height);
  }
  m_uiWidthMbs = width;
  m_uiHeightMbs = height;
  m_cInput = input;
  m_dLambda = input.lambda;
  m_pCurrMbData = input.mbData;
  // The quality below keeps the picture's own header; the caller's header becomes the refinement slices'.
  m_pBaseHeader = std::make_unique<SliceHeader>(sh);
  m_pSliceHeader = m_pBaseHeader.get();
  m_pRefinementHeader = &sh;
  const uint32_t mbCount = sh.num_mbs_in_slice != 0 ? sh.num_mbs_in_slice : width * height;
  m_iBudget = input.unlimited ? INT32_MAX : static_cast<int64_t>(std::floor(input.fraction * 384.0 * mbCount + 0.5));
  m_bPictureReady = 1;
  m_uiSavedSliceType = sh.slice_type;
  sh.slice_type = 3;
  if (sh.nal_unit_type == 5) {
    sh.nal_unit_type = 21;
  } else if (sh.nal_unit_type == 1) {
    sh.nal_unit_type = 20;
  }
  sh.quality_level = 1;
  pictureDone = false;
  lowerSliceQp(pictureDone);
  RETURN_IF_FAILED(createBaseReferenceFrame(sps.m_uiLayerIndex < 8 ? sps.m_uiLayerIndex : 0));
  RETURN_IF_FAILED(preparePictureScanStateForEncoding());
  return checkIntra16x16DcAll();
}

void RQFGSEncoder::lowerSliceQp(bool& pictureDone) {
  SliceHeader& sh = *m_pRefinementHeader;
  const int pic = sh.getPps().pic_init_qp;
  const int oldQp = pic + sh.slice_qp_delta;
  const int newQp = std::max(0, oldQp - 6);
  sh.slice_qp_delta = newQp - pic;
  m_dLambda /= std::pow(2.0, (oldQp - newQp) / 3.0);
  pictureDone = newQp == oldQp;
}

StatusCode RQFGSEncoder::setAdaptiveReference(Frame* reference, void* referenceList) {
  (void)referenceList;
  m_pAdaptiveReference =
      m_pRefinementHeader != nullptr && m_pRefinementHeader->adaptive_ref_fgs_flag ? reference : nullptr;
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::setSliceGroupBounds(int sliceGroup) {
  if (m_pRefinementHeader == nullptr) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  SliceHeader& sh = *m_pRefinementHeader;
  const SliceGroupMap* map = sh.getSliceGroupMap();
  if (map == nullptr) {
    sh.first_mb_in_slice = 0;
    sh.num_mbs_in_slice = m_uiWidthMbs * m_uiHeightMbs;
    return StatusCode::Ok;
  }
  if (map->isSliceGroupEmpty(sliceGroup)) {
    return fail(StatusCode::InvalidValue, "slice group %d is empty", sliceGroup);
  }
  sh.first_mb_in_slice = static_cast<unsigned>(map->getFirstMb(sliceGroup));
  sh.m_uiLastMbInSlice = static_cast<unsigned>(map->getLastMb(sliceGroup));
  sh.num_mbs_in_slice =
      static_cast<unsigned>(map->countMbsInRange(map->getFirstMb(sliceGroup), map->getLastMb(sliceGroup)));
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::prepareRefinementRecords() {
  // Every macroblock starts the layer with the mode and motion of the quality below, no levels and the QP 6 lower.
  SliceHeader& sh = *m_pRefinementHeader;
  RETURN_IF_FAILED(m_cMbData.prepareSlice(sh, MbAccessMode::Read));
  const uint32_t total = m_uiWidthMbs * m_uiHeightMbs;
  for (uint32_t address = 0; address < total; ++address) {
    MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndexOf(address));
    MacroblockData& refinement = m_cMbData.getMbAt(pictureIndexOf(address));
    // The records keep the base slices' numbers, as the reader's do.
    RETURN_IF_FAILED(refinement.copyModeAndMotion(base, refinementSliceId(base.m_iSliceId, sh.first_mb_in_slice)));
    refinement.m_usResidualPredictionMask = base.m_usResidualPredictionMask;
    refinement.m_pCoeff->clear();
    refinement.m_uiCbp = 0;
    refinement.m_uiCodedBlockFlags = 0;
    refinement.m_ucQp = static_cast<uint8_t>(base.m_ucQp >= 6 ? base.m_ucQp - 6 : 0);
    refinement.m_bTransform8x8 = base.m_bTransform8x8;
    refinement.m_bBaseModeFlag = base.isInter() ? 1 : 0;
  }
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::finishPicture(bool skipSetup, bool restoreBackup) {
  if (!m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  (void)restoreBackup;
  RETURN_IF_FAILED(prepareRefinementRecords());
  if (skipSetup) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(refineMotion());
  return requantisePicture();
}

StatusCode RQFGSEncoder::encodeProgressiveSlice(BitWriterIf& bitWriter, uint32_t bitLimit, int fragmentIndex,
                                                FILE* rateFile, SliceOutput& output) {
  if (!isInitialised() || !m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement slice without a prepared picture");
  }
  if (fragmentIndex != 0) {
    return fail(StatusCode::Failure, "continuing an interrupted refinement slice is not supported");
  }
  output = SliceOutput();
  SliceHeader& sh = *m_pRefinementHeader;
  collectSliceMbs(sh, m_auiAddresses);
  for (const uint32_t address : m_auiAddresses) {
    MacroblockData& refinement = m_cMbData.getMbAt(pictureIndexOf(address));
    const MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndexOf(address));
    refinement.m_iSliceId = refinementSliceId(base.m_iSliceId, sh.first_mb_in_slice);
    refinement.m_uiCbp = 0;
    refinement.m_uiCodedBlockFlags = 0;
  }

  FgsSymbolWriterBase* writer = nullptr;
  if (sh.getPps().entropy_coding_mode_flag) {
    writer = m_pCabacWriter.get();
  } else {
    writer = m_pVlcWriter.get();
  }
  writer->bind(bitWriter, bitLimit);
  WalkResult result;
  RETURN_IF_FAILED(codeSlice(*writer, sh, &m_iBudget, result));
  if (result.stopped) {
    RETURN_IF_FAILED(writer->finishSlice());
  }
  output.truncated = result.stopped;
  output.pictureDone = result.stopped || m_iBudget == 0;
  output.cycleCount = sh.m_cFgsVectorMode.fgs_cycle_aligned_fragment ? writer->getFragmentCount() : 1;
  for (int i = 0; i < output.cycleCount && i < 16; ++i) {
    output.cycleStarts[i] = writer->getFragmentStarts()[i];
  }
  output.cycleStarts[output.cycleCount] = writer->getSliceBits();
  if (rateFile != nullptr && !result.stopped) {
    std::fprintf(rateFile, "\t%u", writer->getSliceBits());
  }
  if (result.absent) {
    // Not even the slice's start reaches a reader (a cut fragment): nothing to merge.
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(mergeRefinementRange(&sh));
  return preparePictureScanState();
}

void RQFGSEncoder::saveSnapshot() {
  const uint32_t total = m_uiWidthMbs * m_uiHeightMbs;
  m_aSnapshot.resize(total);
  m_aSnapshotStore.assign(m_pStore.get(), m_pStore.get() + total);
  m_iSnapshotBudget = m_iBudget;
  for (uint32_t i = 0; i < total; ++i) {
    const MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndexOf(i));
    const MacroblockData& refinement = m_cMbData.getMbAt(pictureIndexOf(i));
    MbSnapshot& saved = m_aSnapshot[i];
    saved.baseCoeff = *base.m_pCoeff;
    saved.refinementCoeff = *refinement.m_pCoeff;
    saved.baseCbp = base.m_uiCbp;
    saved.baseCbf = base.m_uiCodedBlockFlags;
    saved.refinementCbp = refinement.m_uiCbp;
    saved.refinementCbf = refinement.m_uiCodedBlockFlags;
    saved.baseQp = base.m_ucQp;
    saved.refinementQp = refinement.m_ucQp;
    saved.baseTransform = base.m_bTransform8x8;
    saved.refinementTransform = refinement.m_bTransform8x8;
  }
}

void RQFGSEncoder::restoreSnapshot() {
  const uint32_t total = m_uiWidthMbs * m_uiHeightMbs;
  std::copy(m_aSnapshotStore.begin(), m_aSnapshotStore.end(), m_pStore.get());
  m_iBudget = m_iSnapshotBudget;
  for (uint32_t i = 0; i < total; ++i) {
    MacroblockData& base = m_pCurrMbData->getMbAt(pictureIndexOf(i));
    MacroblockData& refinement = m_cMbData.getMbAt(pictureIndexOf(i));
    const MbSnapshot& saved = m_aSnapshot[i];
    *base.m_pCoeff = saved.baseCoeff;
    *refinement.m_pCoeff = saved.refinementCoeff;
    base.m_uiCbp = saved.baseCbp;
    base.m_uiCodedBlockFlags = saved.baseCbf;
    refinement.m_uiCbp = saved.refinementCbp;
    refinement.m_uiCodedBlockFlags = saved.refinementCbf;
    base.m_ucQp = saved.baseQp;
    refinement.m_ucQp = saved.refinementQp;
    base.m_bTransform8x8 = saved.baseTransform;
    refinement.m_bTransform8x8 = saved.refinementTransform;
  }
}

StatusCode RQFGSEncoder::encodeInterruptibleSlice(BitWriterIf& bitWriter, uint32_t pointBits, FILE* rateFile,
                                                  SliceOutput& output, Frame& pointResidual) {
  if (!isInitialised() || !m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement slice without a prepared picture");
  }
  // The point: the last byte boundary the first fragment reaches.
  const uint32_t start = bitWriter.getWrittenBitCount();
  const uint32_t pointByte = (start + pointBits) / 8;
  saveSnapshot();
  // The slice as a reader of the first fragment alone sees it, written into scratch at the same bit positions.
  m_aucScratch.assign(((start + 7) / 8 + 4) + 2 * pointBits / 8 + 4096, 0);
  BitBufferWriter scratch;
  RETURN_IF_FAILED(scratch.init(m_aucScratch.data(), static_cast<uint32_t>(m_aucScratch.size() & ~3u)));
  for (uint32_t left = start; left > 0;) {
    const int n = static_cast<int>(std::min<uint32_t>(left, 32));
    RETURN_IF_FAILED(scratch.write(0, n));
    left -= static_cast<uint32_t>(n);
  }
  FgsSymbolWriterBase* writer = m_pRefinementHeader->getPps().entropy_coding_mode_flag
                                    ? static_cast<FgsSymbolWriterBase*>(m_pCabacWriter.get())
                                    : static_cast<FgsSymbolWriterBase*>(m_pVlcWriter.get());
  // A CABAC reader holds 9 bits ahead of the last bin it decoded.
  writer->setCutoff(8 * pointByte, m_pRefinementHeader->getPps().entropy_coding_mode_flag ? 9 : 0);
  SliceOutput point;
  const StatusCode status = encodeProgressiveSlice(scratch, 0, 0, nullptr, point);
  writer->setCutoff(0, 0);
  RETURN_IF_FAILED(status);
  RETURN_IF_FAILED(reconstructResidualPicture(pointResidual, false));
  restoreSnapshot();
  RETURN_IF_FAILED(encodeProgressiveSlice(bitWriter, 0, 0, rateFile, output));
  output.pointByte = std::min(pointByte, (bitWriter.getWrittenBitCount() + 7) / 8);
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::lowerQp(bool truncated, bool& pictureDone, bool interruptMode, int fragmentIndex,
                                 bool lastSlice) {
  if (!m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  if (!lastSlice || (interruptMode && fragmentIndex == 0 && truncated)) {
    return StatusCode::Ok;
  }
  SliceHeader& sh = *m_pRefinementHeader;
  if (sh.m_cFgsVectorMode.fgs_cycle_aligned_fragment || !interruptMode || fragmentIndex != 0) {
    ++sh.quality_level;
  }
  lowerSliceQp(pictureDone);
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::closePicture() {
  if (!m_bPictureReady) {
    return fail(StatusCode::Failure, "refinement encoder: no picture prepared");
  }
  SliceHeader& sh = *m_pRefinementHeader;
  sh.slice_type = m_uiSavedSliceType;
  m_bPictureReady = 0;
  m_uiWidthMbs = m_uiHeightMbs = 0;
  m_pSliceHeader = nullptr;
  m_pRefinementHeader = nullptr;
  m_pBaseHeader.reset();
  m_pCurrMbData = nullptr;
  m_cInput = PictureInput();
  return StatusCode::Ok;
}

}  // namespace h264
