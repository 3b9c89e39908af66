// The progressive-refinement steps of the layer decoder: a picture whose access unit carries refinement slices stays
// open after its base quality, each refinement slice refines its coefficients, and the picture is rebuilt from its
// prediction and the refined residual once, when it is complete.

#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/layer/layer_picture_buffer.h"
#include "decoder/layer/scalable_layer_decoder.h"
#include "decoder/refinement/fgs_slice_decoder.h"

namespace h264 {

StatusCode ScalableLayerDecoder::openRefinedPicture(LayerPictureBufferUnit& unit, Frame* baseRepresentation,
                                                    bool qualityRefinement) {
  SliceHeader* sliceHeader = unit.getSliceHeader();
  if (sliceHeader == nullptr) {
    return fail(StatusCode::Failure, "layer %u: a refined picture without its slice header", m_uiLayer);
  }
  if (sliceHeader->getPictureStructure() != PictureStructure::Frame || sliceHeader->isMbaffFrame()) {
    return fail(StatusCode::Failure, "layer %u: progressive refinement of field pictures is not built yet", m_uiLayer);
  }
  if (m_pcFgsDecoder == nullptr) {
    m_pcFgsTransform = std::make_unique<TransformQuantizer>();
    m_pcFgsDecoder = std::make_unique<FgsSliceDecoder>();
    m_apcFgsLayouts.fill(m_cComponents.yuvBufferLayout);
    RETURN_IF_FAILED(m_pcFgsDecoder->init(m_apcFgsLayouts.data(), m_pcFgsTransform.get(), nullptr, nullptr));
    YuvBufferLayout& layout = *m_cComponents.yuvBufferLayout;
    m_pcFgsResidual = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    RETURN_IF_FAILED(m_pcFgsResidual->init());
  }
  RETURN_IF_FAILED(m_pcFgsDecoder->openPicture(*sliceHeader, unit.getMbData()));
  m_pcRefinedUnit = &unit;
  m_pcRefinedBaseRepresentation = baseRepresentation;
  m_bRefinedQualityRefinement = qualityRefinement;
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
  RETURN_IF_FAILED(sliceHeader.prepareSliceGroupMap());
  RETURN_IF_FAILED(m_pcFgsDecoder->decodeSlice(sliceHeader, *reader));
  printSliceLine(sliceHeader);
  return StatusCode::Ok;
}

StatusCode ScalableLayerDecoder::rebuildRefinedSamples(LayerPictureBufferUnit& unit) {
  // refined = Clip(prediction + refined residual + the base residual of residual-predicted inter macroblocks).
  Frame& residual = *m_pcFgsResidual;
  RETURN_IF_FAILED(m_pcFgsDecoder->reconstructResidualPicture(residual, false));
  Frame& frame = unit.getFrame();
  Frame& prediction = *m_apcFrame[7];
  // The up-sampled base residual, as the inter-layer set-up linked it (slot 1).
  Frame* baseResidual = static_cast<Frame*>(unit.getControlData().m_apSlots[1]);
  const PictureMacroblockData& mbData = unit.getMbData();
  const SliceHeader& sh = *unit.getSliceHeader();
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
      if (mb.isInter() && (mb.m_usResidualPredictionMask & 1) != 0 && baseResidual != nullptr) {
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
