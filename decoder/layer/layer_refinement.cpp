// The progressive-refinement steps of the layer decoder: a picture whose access unit carries refinement slices stays
// open after its base quality, each refinement slice refines its coefficients, and the picture is rebuilt from its
// prediction and the refined residual once, when it is complete.

#include <memory>
#include <vector>

#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/refinement/adaptive_reference.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/layer/layer_picture_buffer.h"
#include "decoder/layer/scalable_layer_decoder.h"
#include "decoder/refinement/fgs_slice_decoder.h"

namespace h264 {

namespace {

/// A key picture predicted from the previous one: its refinement predicts from an adaptive reference.
bool isInterKeyPicture(const SliceHeader& sh) {
  return sh.use_base_prediction_flag && sh.temporal_level == 0 && sh.slice_type == 0;
}

}  // namespace

StatusCode ScalableLayerDecoder::openRefinedPicture(LayerPictureBufferUnit& unit, Frame* baseRepresentation,
                                                    bool qualityRefinement) {
  SliceHeader* sliceHeader = unit.getSliceHeader();
  if (sliceHeader == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a refined picture without its slice header", m_uiLayer);
  }
  // Refinement slices of field pictures and MBAFF frames are never written (interlaced layers are not refined), and
  // their CAVLC symbols have no scan order that writer and reader share.
  if (sliceHeader->getPictureStructure() != PictureStructure::Frame || sliceHeader->isMbaffFrame()) {
    return fail(StatusCode::Failure,
                "layer %u: progressive refinement of field pictures and MBAFF frames is not supported", m_uiLayer);
  }
  if (m_pcFgsDecoder == nullptr) {
    m_pcFgsTransform = std::make_unique<TransformQuantizer>();
    m_pcFgsDecoder = std::make_unique<FgsSliceDecoder>();
    m_apcFgsLayouts.fill(m_cComponents.yuvBufferLayout);
    RETURN_IF_FAILED(m_pcFgsDecoder->init(m_apcFgsLayouts.data(), m_pcFgsTransform.get(),
                                          m_cComponents.macroblockParser, m_cComponents.macroblockReconstructor));
    YuvBufferLayout& layout = *m_cComponents.yuvBufferLayout;
    m_pcFgsResidual = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    RETURN_IF_FAILED(m_pcFgsResidual->init());
  }
  RETURN_IF_FAILED(m_pcFgsDecoder->openPicture(*sliceHeader, unit.getMbData()));
  if (isInterKeyPicture(*sliceHeader)) {
    // The adaptive reference is attenuated by what the quality below coded: its records and significance are kept
    // before the first refinement slice changes them.
    PictureMacroblockData& mbData = unit.getMbData();
    mbData.freeResidualSaveArrays();
    RETURN_IF_FAILED(mbData.allocateResidualSaveArrays(mbData.getMbCount()));
    RETURN_IF_FAILED(mbData.saveResidualFields());
    m_pcFgsDecoder->copyStore();
    sliceHeader->adaptive_ref_fgs_flag = false;
  }
  RETURN_IF_FAILED(keepInterLayerResidual(unit));
  m_bRefinedMotion = false;
  m_pcRefinedUnit = &unit;
  m_pcRefinedBaseRepresentation = baseRepresentation;
  m_bRefinedQualityRefinement = qualityRefinement;
  return StatusCode::Ok;
}

StatusCode ScalableLayerDecoder::keepInterLayerResidual(LayerPictureBufferUnit& unit) {
  // The up-sampled base residual of the macroblocks that predict from it, decided with the picture's base quality:
  // refined motion may change a macroblock's residual prediction, but not what the refinement levels refine.
  Frame* baseResidual = static_cast<Frame*>(unit.getControlData().m_apSlots[1]);
  Frame* baseReference = m_pcFgsDecoder->getBaseReferenceFrame();
  if (baseResidual == nullptr || baseReference == nullptr) {
    return StatusCode::Ok;
  }
  const PictureMacroblockData& mbData = unit.getMbData();
  YuvBufferLayout& layout = *m_cComponents.yuvBufferLayout;
  MbBuffer16 residual;
  for (unsigned y = 0; y < m_uiMbHeight; y++) {
    for (unsigned x = 0; x < m_uiMbWidth; x++) {
      const MacroblockData& mb = mbData.getMbAt(y * m_uiMbWidth + x);
      if (!mb.isInter() || (mb.m_usResidualPredictionMask & 1) == 0) {
        continue;
      }
      RETURN_IF_FAILED(layout.setMacroblock(static_cast<int>(y), static_cast<int>(x), false));
      residual.loadFromPicture(baseResidual->getFullSamplePicture());
      baseReference->getFullSamplePicture().storeMbBuffer(residual);
    }
  }
  layout.resetToOrigin();
  return StatusCode::Ok;
}

StatusCode ScalableLayerDecoder::decodeRefinementSlice(SliceHeader& sliceHeader) {
  const SliceHeader& picture = *m_pcRefinedUnit->getSliceHeader();
  if (sliceHeader.getPictureOrderCount() != picture.getPictureOrderCount() ||
      sliceHeader.quality_level > m_uiRefinementLevels) {
    // A refinement slice of another picture than the open one has lost its base quality; levels above those the
    // layer above predicts from are not needed.
    return StatusCode::Ok;
  }
  BitReadBuffer* reader = m_cComponents.nalUnitReader->getBitReader();
  if (reader == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a refinement slice without its bit reader", m_uiLayer);
  }
  SliceHeader& pictureHeader = *m_pcRefinedUnit->getSliceHeader();
  if (isInterKeyPicture(pictureHeader) && sliceHeader.fgs_frag_order == 0) {
    // How the picture's adaptive reference is built travels in its refinement slices.
    pictureHeader.adaptive_ref_fgs_flag = sliceHeader.adaptive_ref_fgs_flag;
    pictureHeader.m_uiBaseRefWeightZeroBlock = sliceHeader.m_uiBaseRefWeightZeroBlock;
    pictureHeader.m_uiBaseRefWeightZeroCoeff = sliceHeader.m_uiBaseRefWeightZeroCoeff;
    pictureHeader.m_iRefinementInterpolationMode = sliceHeader.m_iRefinementInterpolationMode;
  }
  RETURN_IF_FAILED(sliceHeader.prepareSliceGroupMap());
  if (sliceHeader.adaptive_prediction_flag && picture.slice_type != 2) {
    // Refined vectors are derived as in the picture's own slices.
    MotionCompensator& compensator = *m_cComponents.motionCompensator;
    RETURN_IF_FAILED(compensator.prepareSlice(picture));
    compensator.m_pResizeParameters = m_apcResize[3];
    m_bRefinedMotion = true;
  }
  RETURN_IF_FAILED(m_pcFgsDecoder->decodeSlice(sliceHeader, *reader));
  printSliceLine(sliceHeader);
  return StatusCode::Ok;
}

StatusCode ScalableLayerDecoder::applyAdaptiveReference(LayerPictureBufferUnit& unit) {
  SliceHeader& sh = *unit.getSliceHeader();
  const ReferenceFrameArray& list0 = unit.getControlData().getRefFrameList(0);
  if (list0.size() == 0) {
    return fail(StatusCode::Failure, "layer %u: an inter key picture without references", m_uiLayer);
  }
  // Per reference: this layer's refined picture of its POC minus the base representation the picture predicts from.
  YuvBufferLayout& layout = *m_cComponents.yuvBufferLayout;
  std::vector<std::unique_ptr<Frame>> differenceFrames;
  ReferenceFrameArray differences;
  for (int i = 1; i <= list0.size(); ++i) {
    Frame* base = list0.getFrame(i);
    if (base == nullptr) {
      return fail(StatusCode::Failure, "layer %u: list 0 of picture %d has a gap", m_uiLayer,
                  sh.getPictureOrderCount());
    }
    auto difference = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    RETURN_IF_FAILED(difference->init());
    // A reference held only as its base representation (its picture was lost) has no refinement to give.
    LayerPictureBufferUnit* refined = findUnit(base->getPoc());
    RETURN_IF_FAILED(adaptive_reference::buildReferenceDifference(
        *difference, refined != nullptr ? refined->getFrame() : *base, *base));
    RETURN_IF_FAILED(differences.push(difference.get()));
    differenceFrames.push_back(std::move(difference));
  }
  Frame& prediction = *m_apcFrame[7];
  return adaptive_reference::compensateDifferencePicture(*m_cComponents.motionCompensator, prediction, prediction,
                                                         differences, unit.getMbData(), *m_pcFgsDecoder, sh);
}

StatusCode ScalableLayerDecoder::rebuildRefinedSamples(LayerPictureBufferUnit& unit) {
  // refined = Clip(prediction + refined residual + the base residual of residual-predicted inter macroblocks).
  Frame& residual = *m_pcFgsResidual;
  RETURN_IF_FAILED(m_pcFgsDecoder->reconstructResidualPicture(residual, false));
  Frame& frame = unit.getFrame();
  Frame& prediction = *m_apcFrame[7];
  // The up-sampled base residual of the macroblocks that predict from it (keepInterLayerResidual), zero elsewhere.
  Frame* baseResidual = m_pcFgsDecoder->getBaseReferenceFrame();
  PictureMacroblockData& mbData = unit.getMbData();
  SliceHeader& sh = *unit.getSliceHeader();
  if (m_bRefinedMotion) {
    // The inter macroblocks predict from the refined motion; intra macroblocks keep their prediction.
    m_cComponents.motionCompensator->m_pResizeParameters = m_apcResize[3];
    RETURN_IF_FAILED(buildInterPrediction(prediction, &unit.getControlData().getRefFrameList(0),
                                          &unit.getControlData().getRefFrameList(1), mbData, sh, true));
  }
  if (isInterKeyPicture(sh) && sh.adaptive_ref_fgs_flag) {
    RETURN_IF_FAILED(applyAdaptiveReference(unit));
  }
  // A non-key picture under constrained intra prediction was reconstructed intra only: its inter macroblocks take
  // prediction and the refined residual when the picture's samples are completed.
  const bool interLater = !sh.use_base_prediction_flag && sh.getPps().constrained_intra_pred_flag && sh.slice_type != 2;
  YuvBufferLayout& layout = *m_cComponents.yuvBufferLayout;
  MbBuffer16 sum;
  MbBuffer16 part;
  for (unsigned y = 0; y < m_uiMbHeight; y++) {
    for (unsigned x = 0; x < m_uiMbWidth; x++) {
      const MacroblockData& mb = mbData.getMbAt(y * m_uiMbWidth + x);
      RETURN_IF_FAILED(layout.setMacroblock(static_cast<int>(y), static_cast<int>(x), false));
      part.loadFromPicture(residual.getFullSamplePicture());
      if (mb.isInter() && baseResidual != nullptr) {
        sum.loadFromPicture(baseResidual->getFullSamplePicture());
        part.add(sum);
      }
      // The layer above predicts from the residual of inter macroblocks only.
      if (mb.isIntra()) {
        sum.clear();
        m_apcFrame[5]->getFullSamplePicture().storeMbBuffer(sum);
      } else {
        m_apcFrame[5]->getFullSamplePicture().storeMbBuffer(part);
      }
      if (mb.isPcm() || (interLater && !mb.isIntra())) {
        continue;
      }
      sum.loadFromPicture(prediction.getFullSamplePicture());
      sum.add(part);
      sum.clip();
      frame.getFullSamplePicture().storeMbBuffer(sum);
    }
  }
  layout.resetToOrigin();
  return StatusCode::Ok;
}

StatusCode ScalableLayerDecoder::closeRefinedPicture(PicBufferList& outputList, PicBufferList& releaseList) {
  LayerPictureBufferUnit& unit = *m_pcRefinedUnit;
  m_pcRefinedUnit = nullptr;
  // A picture no refinement slice reached keeps its samples as decoded.
  if (m_pcFgsDecoder->hasDecodedSlice()) {
    RETURN_IF_FAILED(rebuildRefinedSamples(unit));
  }
  RETURN_IF_FAILED(m_pcFgsDecoder->closePicture());
  return storeCompletePicture(unit, m_pcRefinedBaseRepresentation, m_bRefinedQualityRefinement, outputList,
                              releaseList);
}

}  // namespace h264
