// The motion refinement of a picture for its next refinement layer (a member of RQFGSEncoder).

#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/refinement/adaptive_reference.h"
#include "common/syntax/slice_header.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/refinement/rq_fgs_encoder.h"
#include "encoder/search/motion_search.h"

namespace h264 {

StatusCode RQFGSEncoder::refineMotion() {
  SliceHeader& sh = *m_pRefinementHeader;
  m_bMotionKept = false;
  if (!sh.adaptive_prediction_flag || m_uiSavedSliceType == 2) {
    return StatusCode::Ok;
  }
  MacroblockEncoder* encoder = m_cCollaborators.mbEncoder;
  MotionSearch* search = m_cCollaborators.motionSearch;
  if (encoder == nullptr || search == nullptr || m_cInput.source == nullptr || m_cInput.prediction == nullptr ||
      m_cInput.list0 == nullptr || m_cInput.list1 == nullptr) {
    return fail(StatusCode::Failure,
                "motion refinement needs the macroblock encoder, the motion search, the source, the prediction and "
                "both reference lists");
  }
  if (sh.field_pic_flag || sh.isMbaffFrame()) {
    return fail(StatusCode::Failure, "motion refinement of field macroblocks is not supported");
  }
  // What a slice that stops early gives back to the macroblocks it does not reach.
  saveSnapshot(m_cUnrefined);
  Frame& prediction = *m_cInput.prediction;
  if (m_pUnrefinedPrediction == nullptr) {
    PictureBuffer16& picture = prediction.getFullSamplePicture();
    m_pUnrefinedPrediction =
        std::make_unique<Frame>(picture.layout(), prediction.getHalfSamplePicture().layout(), PictureStructure::Frame);
    RETURN_IF_FAILED(m_pUnrefinedPrediction->init());
  }
  RETURN_IF_FAILED(m_pUnrefinedPrediction->copySamplesFrom(prediction, PictureStructure::Frame));
  m_bMotionKept = true;

  // The candidates are coded as in a slice of the base's type; the header is a refinement header again after.
  const BaseTypeScope baseType(sh, *m_pSliceHeader, true);
  RETURN_IF_FAILED(m_cMbData.prepareSlice(sh, MbAccessMode::Read));
  RETURN_IF_FAILED(m_pCurrMbData->prepareSlice(*m_pSliceHeader, MbAccessMode::Read));
  RETURN_IF_FAILED(search->prepareSlice(sh));
  RETURN_IF_FAILED(encoder->prepareSlice(sh));

  // An inter key picture predicts its refined macroblocks from the base representations with their new motion, plus
  // the attenuated difference of the adaptive reference; a macroblock that keeps its motion keeps the prediction
  // the layer started with.
  const bool adaptive = sh.adaptive_ref_fgs_flag && m_uiSavedSliceType == 0;
  if (adaptive && (m_pAdaptiveReference == nullptr || m_pAdaptiveDifferences == nullptr)) {
    return fail(StatusCode::Failure, "motion refinement of an inter key picture without its adaptive reference");
  }

  YuvBufferLayout* layout = m_ppLayouts != nullptr ? m_ppLayouts[m_uiLayer] : nullptr;
  YuvBufferLayout* second =
      m_cCollaborators.secondLayouts != nullptr ? m_cCollaborators.secondLayouts[m_uiLayer] : nullptr;
  MbBuffer16 residual;
  for (uint32_t y = 0; y < m_uiHeightMbs; ++y) {
    for (uint32_t x = 0; x < m_uiWidthMbs; ++x) {
      const int row = static_cast<int>(y);
      const int col = static_cast<int>(x);
      MacroblockNeighbourhood* base = nullptr;
      MacroblockNeighbourhood* refinement = nullptr;
      RETURN_IF_FAILED(m_pCurrMbData->prepareMacroblock(base, row, col));
      RETURN_IF_FAILED(m_cMbData.prepareMacroblock(refinement, row, col));
      // Intra macroblocks keep mode and motion of the quality below (prepareRefinementRecords gave them).
      if (!base->current().isInter()) {
        continue;
      }
      for (YuvBufferLayout* l : {layout, second}) {
        if (l != nullptr) {
          RETURN_IF_FAILED(l->setMacroblock(row, col, false));
        }
      }
      RETURN_IF_FAILED(search->prepareMacroblock(row, col, *refinement));
      RETURN_IF_FAILED(reconstructMbResidual(*base, residual));
      RETURN_IF_FAILED(encoder->redecideInterMb(
          *refinement, *base, *m_cInput.source, m_cInput.prediction, m_pAdaptiveReference, &residual, *m_cInput.list0,
          *m_cInput.list1, m_cInput.biPredIter, m_cInput.iterSearchRange, m_dLambda, m_cInput.qpSearchRange));
      MacroblockData& refined = refinement->current();
      if (adaptive && !refined.m_bBaseModeFlag) {
        RETURN_IF_FAILED(addAdaptiveDifference(*refinement, *base));
      }
      if ((refined.m_usResidualPredictionMask & 1) == 0) {
        if (refined.m_bBaseModeFlag) {
          return fail(StatusCode::Failure, "macroblock (%d, %d): refined base mode without residual prediction", col,
                      row);
        }
        RETURN_IF_FAILED(resetMbRefinementState(*base, *refinement));
      }
    }
  }
  for (YuvBufferLayout* l : {layout, second}) {
    if (l != nullptr) {
      l->resetToOrigin();
    }
  }
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::addAdaptiveDifference(MacroblockNeighbourhood& refinement, MacroblockNeighbourhood& base) {
  // The re-decision stored the plain prediction from the base representations: the later layers' adaptive
  // reference starts from it, and this layer's prediction takes the attenuated difference along the new motion.
  PictureBuffer16& prediction = m_cInput.prediction->getFullSamplePicture();
  MbBuffer16 samples;
  samples.loadFromPicture(prediction);
  m_pAdaptiveReference->getFullSamplePicture().storeMbBuffer(samples);
  MotionSearch& search = *m_cCollaborators.motionSearch;
  RETURN_IF_FAILED(adaptive_reference::addMbDifference(search, refinement, base, *m_pAdaptiveDifferences,
                                                       *m_pCurrMbData, *this, *m_pRefinementHeader, samples));
  prediction.storeMbBuffer(samples);
  return StatusCode::Ok;
}

StatusCode RQFGSEncoder::rollBackUnreachedMotion() {
  if (!m_bMotionKept) {
    return StatusCode::Ok;
  }
  YuvBufferLayout& layout = m_cInput.prediction->getFullSamplePicture().layout();
  MbBuffer16 samples;
  for (const uint32_t address : m_auiAddresses) {
    const uint32_t index = pictureIndexOf(address);
    const MacroblockData& refinement = m_cMbData.getMbAt(index);
    if (isHeaderCoded(address) || refinement.m_bBaseModeFlag || !m_pCurrMbData->getMbAt(index).isInter()) {
      continue;
    }
    m_cUnrefined.base[address].restore(m_pCurrMbData->getMbAt(index));
    m_cUnrefined.refinement[address].restore(m_cMbData.getMbAt(index));
    m_pStore[address] = m_cUnrefined.store[address];
    RETURN_IF_FAILED(layout.setMacroblock(static_cast<int>(address / m_uiWidthMbs),
                                          static_cast<int>(address % m_uiWidthMbs), false));
    samples.loadFromPicture(m_pUnrefinedPrediction->getFullSamplePicture());
    m_cInput.prediction->getFullSamplePicture().storeMbBuffer(samples);
  }
  layout.resetToOrigin();
  return StatusCode::Ok;
}

}  // namespace h264
