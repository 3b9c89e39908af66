// The core's base-layer path: slices of a plain H.264/AVC base layer, decoded on 8-bit pictures with the common
// decoded picture buffer.

#include <cstdio>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/control/scalable_decoder_core.h"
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
  if (baseLayerFeedsAnotherLayer()) {
    return fail(StatusCode::Failure, "the base layer feeds another layer: scalable layer decoding is not built yet");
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
  // Nothing refines this picture or predicts from it (checked above), so it needs no side pictures: it is filtered
  // in place and stored.
  if (m_bDeblockAtEnd) {
    RETURN_IF_FAILED(m_pcDeblockingFilter->filterPicture(header, nullptr, false));
  }
  return m_pcBaseDpb->finishPicture(header);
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
