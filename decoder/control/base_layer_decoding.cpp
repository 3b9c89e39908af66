// The core's base-layer path: slices of a plain H.264/AVC base layer, decoded on 8-bit pictures with the common
// decoded picture buffer.

#include <algorithm>
#include <cstdio>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/frame.h"
#include "common/picture/picture_buffer8.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/macroblock/macroblock_reconstructor.h"
#include "decoder/macroblock/slice_reconstructor.h"
#include "decoder/macroblock/slice_syntax_reader.h"

namespace h264 {
namespace {

const char* structureLabel(PictureStructure structure) {
  return structure == PictureStructure::Frame ? "Frame" : structure == PictureStructure::TopField ? "TopFd" : "BotFd";
}

char sliceTypeLetter(unsigned sliceType) {
  return sliceType == 1 ? 'B' : sliceType == 0 ? 'P' : 'I';
}

}  // namespace

bool ScalableDecoderCore::baseLayerFeedsAnotherLayer() const {
  return m_uiTopLayer != 0 || m_bQualityRefinements || m_bRefinementSlice;
}

StatusCode ScalableDecoderCore::decodeAvcSlice(SliceHeader& header, SliceHeader* previous, PicBufferEntry*& picture,
                                               bool topAndComplete) {
  const SequenceParameterSet& sps = header.getSps();
  const PictureParameterSet& pps = header.getPps();
  m_pcInterpolator->m_bRcdoLuma = sps.rdco_motion_compensation_y;
  m_pcInterpolator->m_bFourTapLuma = sps.four_tap_motion_compensation_y;
  m_pcMotionCompensator->m_bRcdoChroma = sps.rdco_motion_compensation_c;
  m_pcMotionCompensator->m_iFrameNum = static_cast<int>(header.frame_num);

  if (m_pcPocSps != &sps) {
    RETURN_IF_FAILED(m_pcBasePoc->applySps(sps));
    m_pcPocSps = &sps;
  }
  RETURN_IF_FAILED(m_pcBasePoc->derivePoc(header));
  if (m_bQualityRefinements || m_bRefinementSlice) {
    return fail(StatusCode::Failure, "a refined base layer: progressive refinement is not built yet");
  }
  // A layer above reads the residual and prediction of the base pictures: only then are they kept.
  const bool sideSignals = m_uiTopLayer != 0;
  m_pcBaseDpb->setSidePictures(sideSignals);
  if (m_pcMacroblockReconstructor != nullptr) {
    m_pcMacroblockReconstructor->setSideSignals(sideSignals);
  }
  m_bNewSps = false;

  bool newPicture = true;
  bool newFrame = true;
  RETURN_IF_FAILED(header.detectNewPicture(previous, newPicture, newFrame));
  if (newPicture && m_bPictureOpen) {
    return fail(StatusCode::Failure, "a picture is incomplete when the next one starts (frame_num %u, POC %d)",
                previous != nullptr ? previous->frame_num : 0u,
                previous != nullptr ? previous->getPictureOrderCount() : 0);
  }
  if (!newPicture && !m_bPictureOpen) {
    return fail(StatusCode::Failure,
                "a slice (first_mb_in_slice %u) belongs to the picture of POC %d, which is complete already",
                header.first_mb_in_slice, header.getPictureOrderCount());
  }
  const bool fieldSlice = header.field_pic_flag;
  // "Refinement pending" says that the previous frame is complete: a field starts a frame only then.
  const bool startsEntry = fieldSlice ? m_bAvcRefinementPending : newFrame || m_bAvcRefinementPending;
  if (fieldSlice) {
    newPicture = true;
  }
  if (startsEntry) {
    if (picture == nullptr) {
      return fail(StatusCode::Failure, "a picture starts without picture memory");
    }
    RETURN_IF_FAILED(m_pcBaseDpb->startPicture(header, picture));
    picture = nullptr;
  }
  if (newPicture) {
    // The layer above may only read the base picture of its own access unit: a stale one of equal POC (after a POC
    // reset) must never match.
    m_bBaseEntryReady = false;
    RETURN_IF_FAILED(m_pcBaseDpb->setCurrentPoc(header));
  } else {
    if (previous == nullptr) {
      return fail(StatusCode::Failure, "a slice continues a picture that never started");
    }
    header.m_pCurrentDpbEntry = previous->m_pCurrentDpbEntry;
  }
  m_bPictureOpen = true;
  RETURN_IF_FAILED(m_pcBaseDpb->prepareSliceReferenceLists(header, false));

  RETURN_IF_FAILED(m_pcControl->prepareSlice(header, MbAccessMode::Parse));
  uint32_t mbCount = 0;
  RETURN_IF_FAILED(m_pcSliceSyntaxReader->readSliceData(header, mbCount));
  header.num_mbs_in_slice = mbCount;

  // A base picture that only predicts a layer above may stay unfiltered and without motion compensation; a picture
  // that is output is always reconstructed and filtered in full.
  const bool layersAbove = m_uiTopLayer > 0;
  m_bDeblockAtEnd = !(layersAbove && pps.constrained_intra_pred_flag && !topAndComplete);
  const bool fullReconstruction =
      !layersAbove || (m_bDeblockAtEnd && header.use_base_prediction_flag) || !pps.constrained_intra_pred_flag;
  RETURN_IF_FAILED(m_pcControl->prepareSlice(header, MbAccessMode::Reconstruct));
  RETURN_IF_FAILED(m_pcSliceReconstructor->reconstructAvcSlice(header, fullReconstruction, mbCount));

  bool pictureComplete = false;
  bool frameComplete = false;
  RETURN_IF_FAILED(m_pcControl->closeSlice(header, pictureComplete, frameComplete));
  m_bAvcRefinementPending = frameComplete;
  if (pictureComplete) {
    RETURN_IF_FAILED(finishCompleteAvcPicture(header));
  }
  printAvcSliceLine(header);
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::finishCompleteAvcPicture(SliceHeader& header) {
  m_bPictureOpen = false;
  if (m_uiTopLayer != 0) {
    // The layer above reads the undeblocked samples (16-bit, the first work frame), the residual with its intra
    // macroblocks cleared, and the macroblock data.
    if (header.getPictureStructure() != PictureStructure::Frame || header.isMbaffFrame()) {
      return fail(StatusCode::Failure,
                  "an interlaced H.264/AVC base layer under a scalable layer: inter-layer prediction is not built yet");
    }
    DpbEntry* entry = m_pcBaseDpb->getCurrentEntry();
    PictureBuffer8* picture = nullptr;
    Frame* undeblocked = m_pcBaseDpb->getWorkFrame(0);
    if (entry == nullptr || !entry->hasWorkingFrames() || undeblocked == nullptr ||
        failed(m_pcBaseDpb->getCurrentPicture(picture, PictureStructure::Frame)) || picture == nullptr) {
      return fail(StatusCode::Failure, "the H.264/AVC base picture %d keeps no pictures for the layer above",
                  header.getPictureOrderCount());
    }
    undeblocked->getFullSamplePicture().loadFromPictureBuffer8(*picture);
    RETURN_IF_FAILED(clearIntraMacroblocks(entry->getFirstWorkingFrame(), entry->getPictureMbData(), header));
    m_pcBaseEntry = entry;
    m_iBaseEntryPoc = header.getPictureOrderCount();
    m_bBaseEntryReady = true;
  }
  // Nothing refines this picture or predicts from it (checked above), so it needs no side pictures: it is filtered
  // in place and stored.
  if (m_bDeblockAtEnd) {
    RETURN_IF_FAILED(m_pcDeblockingFilter->filterPicture(header, nullptr, false));
  }
  return m_pcBaseDpb->finishPicture(header);
}

StatusCode ScalableDecoderCore::clearIntraMacroblocks(Frame& frame, const PictureMacroblockData& mbData,
                                                      const SliceHeader& header) {
  const SequenceParameterSet& sps = header.getSps();
  const YuvPlanes<int16_t> planes = frame.getFullSamplePicture().planes();
  for (unsigned address = 0; address < sps.getMbCount(); ++address) {
    const MacroblockData& mb = const_cast<PictureMacroblockData&>(mbData).getMbAt(address);
    if (!mb.isIntra()) {
      continue;
    }
    const int x = static_cast<int>(address % sps.PicWidthInMbs);
    const int y = static_cast<int>(address / sps.PicWidthInMbs);
    const YuvPlanes<int16_t> at = planes.offset(16 * x, 16 * y);
    for (int row = 0; row < 16; ++row) {
      std::fill_n(at.luma.row(row), 16, int16_t{0});
    }
    for (int row = 0; row < 8; ++row) {
      std::fill_n(at.cb.row(row), 8, int16_t{0});
      std::fill_n(at.cr.row(row), 8, int16_t{0});
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::findAvcBasePicture(int32_t poc) {
  if (!m_bBaseEntryReady || m_pcBaseEntry == nullptr || m_iBaseEntryPoc != poc) {
    return fail(StatusCode::NotAvailable, "the H.264/AVC base picture %d is not there for the layer above", poc);
  }
  if (m_pcBaseEntry->getPictureMbData().getSliceHeader() == nullptr) {
    return fail(StatusCode::Failure, "the H.264/AVC base picture %d has no slice header", poc);
  }
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::getAvcBaseLayerData(Frame*& reconstruction, Frame*& residual,
                                                    PictureMacroblockData*& mbData, bool& constrainedIntra,
                                                    bool deblocked, int32_t poc) {
  RETURN_IF_FAILED(findAvcBasePicture(poc));
  DpbEntry& entry = *m_pcBaseEntry;
  mbData = &entry.getPictureMbData();
  residual = &entry.getFirstWorkingFrame();
  constrainedIntra = entry.getConstrainedIntraPred();
  reconstruction = m_pcBaseDpb->getWorkFrame(0);
  if (!deblocked) {
    return StatusCode::Ok;
  }
  // The deblocked base is filtered from the undeblocked samples as the encoder does it, with the tool flags of the
  // layer that asks (the caller holds the filter's deciding header).
  Frame& frame = *m_pcBaseDpb->getWorkFrame(1);
  RETURN_IF_FAILED(frame.copySamplesFrom(*reconstruction, PictureStructure::Frame));
  SliceHeader& header = *mbData->getSliceHeader();
  const int width = static_cast<int>(header.getSps().PicWidthInMbs);
  StatusCode status = StatusCode::Ok;
  if (constrainedIntra) {
    const uint32_t saved = m_pcDeblockingFilter->getControl();
    m_pcDeblockingFilter->setControl(5);
    status = m_pcDeblockingFilter->filterLayerPicture(header, frame, nullptr, *mbData, width, nullptr, nullptr, true,
                                                      m_bBaseResize);
    m_pcDeblockingFilter->setControl(saved);
  } else {
    m_pcDeblockingFilter->setResidualFrame(residual);
    PictureMacroblockData* motion = header.slice_type == 2 ? nullptr : mbData;
    status = m_pcDeblockingFilter->filterLayerPicture(header, frame, motion, *mbData, width, nullptr, nullptr, true,
                                                      m_bBaseResize);
  }
  RETURN_IF_FAILED(status);
  reconstruction = &frame;
  return StatusCode::Ok;
}

void ScalableDecoderCore::printAvcSliceLine(const SliceHeader& header) const {
  std::printf("  %s %4d ( LId 0, TL X, QL 0, AVC-%c, BId 1, AP 0, QP%3d )\n",
              structureLabel(header.getPictureStructure()), header.getPictureOrderCount(),
              sliceTypeLetter(header.slice_type), header.getSliceQp());
}

StatusCode ScalableDecoderCore::concealAvcSlice(SliceHeader& /*header*/, SliceHeader* /*previous*/,
                                                PicBufferEntry*& /*picture*/) {
  return fail(StatusCode::Failure, "a lost base-layer slice: error concealment is not built yet");
}

StatusCode ScalableDecoderCore::refineAvcBaseLayer(PicBufferEntry*& /*picture*/) {
  return fail(StatusCode::Failure, "a refinement slice of the base layer: progressive refinement is not built yet");
}

StatusCode ScalableDecoderCore::pictureBoundary(SliceHeader* /*nextHeader*/) {
  // Only the refinement of a base picture and the layer decoders keep pictures open across slices; neither runs yet.
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::finishBaseLayerPicture(bool /*lastNalUnit*/, SliceHeader* /*nextHeader*/) {
  return fail(StatusCode::Failure, "a refined base picture: progressive refinement is not built yet");
}

}  // namespace h264
