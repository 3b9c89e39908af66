#include "decoder/control/scalable_decoder_core.h"

#include "common/picture/decoded_picture_buffer.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/layer/scalable_layer_decoder.h"

namespace h264 {

ScalableDecoderCore::ScalableDecoderCore() {
  m_auiTemporalLevels.fill(4);
  m_auiGopSize.fill(16);
  m_aiBaseLayer.fill(-1);
}

ScalableDecoderCore::~ScalableDecoderCore() = default;

StatusCode ScalableDecoderCore::init(const Components& components) {
  if (components.sliceSyntaxReader == nullptr || components.sliceReconstructor == nullptr ||
      components.baseDpb == nullptr || components.nalUnitReader == nullptr || components.control == nullptr ||
      components.deblockingFilter == nullptr || components.headerReader == nullptr ||
      components.parameterSets == nullptr || components.basePoc == nullptr || components.motionCompensator == nullptr ||
      components.interpolator == nullptr) {
    return fail(StatusCode::Failure, "the decoder core misses a component");
  }
  m_pcSliceSyntaxReader = components.sliceSyntaxReader;
  m_pcSliceReconstructor = components.sliceReconstructor;
  m_pcBaseDpb = components.baseDpb;
  m_pcNalUnitReader = components.nalUnitReader;
  m_pcControl = components.control;
  m_pcDeblockingFilter = components.deblockingFilter;
  m_pcHeaderReader = components.headerReader;
  m_pcParameterSets = components.parameterSets;
  m_pcBasePoc = components.basePoc;
  m_pcMotionCompensator = components.motionCompensator;
  m_pcInterpolator = components.interpolator;
  for (auto& counts : m_aauiFragmentCount) {
    counts.fill(0);
  }
  // The base-layer path keeps the weights of the current slice here for the layers above.
  for (auto& table : m_apcWeightTables) {
    table = std::make_unique<PredictionWeightTable>();
  }
  m_pcNalUnitReader->setLostPacketMarkerAllowed(m_iConcealmentMode != kNoConcealment);
  m_bInitialised = true;
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::uninit() {
  m_pcCurrentHeader.reset();
  m_pcPreviousHeader.reset();
  m_pcAccessUnitKey.reset();
  m_pcLastScannedHeader.reset();
  m_apcActiveSps.fill(nullptr);
  m_pcPocSps = nullptr;
  m_bInitialised = false;
  return StatusCode::Ok;
}

void ScalableDecoderCore::setErrorConcealment(uint32_t mode) {
  m_iConcealmentMode = kNoConcealment + static_cast<int32_t>(mode);
  m_bLossBookkeepingOff = mode == 0;
  if (m_pcNalUnitReader != nullptr) {
    m_pcNalUnitReader->setLostPacketMarkerAllowed(mode != 0);
  }
}

StatusCode ScalableDecoderCore::computeTargetLayer(uint32_t& dependencyId) const {
  dependencyId = 0;
  uint32_t bestWidth = 0;
  uint32_t bestHeight = 0;
  uint32_t visited = 0;
  for (uint32_t id = 0; id < 32 && visited < m_uiSeenSpsCount; ++id) {
    const SequenceParameterSet* sps = m_pcParameterSets->findSps(id);
    if (sps == nullptr) {
      continue;
    }
    ++visited;
    if (sps->PicWidthInMbs >= bestWidth && sps->FrameHeightInMbs >= bestHeight) {
      bestWidth = sps->PicWidthInMbs;
      bestHeight = sps->FrameHeightInMbs;
      dependencyId = m_auiSpsLayer[id];
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::decode(PicBufferEntry* picture, PicBufferList& outputList, PicBufferList& releaseListA,
                                       PicBufferList& releaseListB) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the decoder core is not initialised");
  }
  m_bDecodeAgain = false;

  if (m_bPictureComplete) {
    m_bPictureComplete = false;
    if (picture != nullptr) {
      releaseListA.push_back(picture);
    }
    return finishAllPictures(outputList, releaseListB);
  }

  const uint32_t nalUnitType = m_pcNalUnitReader->getNalUnitType();
  switch (nalUnitType) {
    case 1:
    case 5: {
      SliceHeader* header = m_pcCurrentHeader.get();
      if (header == nullptr || header->dependency_id != 0) {
        return fail(StatusCode::Failure, "an H.264/AVC slice arrives without its slice header");
      }
      m_uiCurrentLayer = 0;
      m_bLastSliceOfAccessUnit = m_uiPendingNalUnits == 0;
      const bool topAndComplete = m_uiTopLayer == 0 && (m_bRefinementSlice || m_bLastSliceOfAccessUnit);
      if (m_pcAccessUnitKey != nullptr) {
        RETURN_IF_FAILED(header->copyAccessUnitKey(*m_pcAccessUnitKey));
      }
      RETURN_IF_FAILED(decodeAvcSlice(*header, m_pcPreviousHeader.get(), picture, topAndComplete));
      // With the base layer as the output layer its pictures go out as soon as the buffer lets them.
      if (m_uiTopLayer == 0 && !m_bQualityRefinements) {
        m_pcBaseDpb->moveOutputTo(outputList, releaseListB);
      } else {
        return fail(StatusCode::Failure,
                    "the base layer feeds another layer: scalable layer decoding is not built yet");
      }
      break;
    }
    case 20:
    case 21:
      return fail(StatusCode::Failure,
                  "a scalable slice (NAL unit type %u, dependency_id %u, quality_level %u): scalable layer decoding "
                  "is not built yet",
                  nalUnitType, m_pcNalUnitReader->getDependencyId(), m_pcNalUnitReader->getQualityLevel());
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      break;
    default:
      return fail(StatusCode::Failure, "NAL unit type %u cannot be decoded", nalUnitType);
  }

  if (picture != nullptr) {
    releaseListA.push_back(picture);
  }
  return m_pcNalUnitReader->closeNalUnit();
}

StatusCode ScalableDecoderCore::finishAllPictures(PicBufferList& outputList, PicBufferList& releaseList) {
  if (m_bPictureOpen) {
    m_bPictureOpen = false;
    return fail(StatusCode::Failure, "the stream ends inside a picture: its last slices are missing");
  }
  if (!m_bAvcBaseLayer) {
    if (m_uiDependencyLayerCount > 1 || m_bScalableSliceSeen) {
      return fail(StatusCode::Failure, "scalable layer decoding is not built yet");
    }
    return StatusCode::Ok;
  }
  if (m_bQualityRefinements || m_uiTopLayer != 0) {
    return fail(StatusCode::Failure, "the base layer feeds another layer: scalable layer decoding is not built yet");
  }
  RETURN_IF_FAILED(m_pcBaseDpb->flush());
  m_pcBaseDpb->moveOutputTo(outputList, releaseList);
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::flushFinishedPictures(PicBufferList& outputList, PicBufferList& releaseList) {
  if (!m_bInitialised || !m_pcBaseDpb->isInitialised()) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(m_pcBaseDpb->flush());
  m_pcBaseDpb->moveOutputTo(outputList, releaseList);
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::getPredWeightTable(PredictionWeightTable*& table, uint32_t layer, int listIndex,
                                                   int32_t /*poc*/) {
  if (layer == 0 && (listIndex == 0 || listIndex == 1)) {
    table = m_apcWeightTables[listIndex].get();
    return StatusCode::Ok;
  }
  return fail(StatusCode::Failure, "the weights of layer %u: scalable layer decoding is not built yet", layer);
}

StatusCode ScalableDecoderCore::findUnit(uint32_t layer, int32_t poc, LayerPictureBufferUnit*& unit) {
  unit = nullptr;
  if (ScalableLayerDecoder* decoder = scalableLayerDecoder(layer); decoder != nullptr) {
    unit = decoder->findUnit(poc);
    if (unit == nullptr) {
      return fail(StatusCode::Failure, "layer %u holds no picture %d", layer, poc);
    }
    return StatusCode::Ok;
  }
  return fail(StatusCode::Failure, "picture %d of layer %u: scalable layer decoding is not built yet", poc, layer);
}

StatusCode ScalableDecoderCore::getBaseLayerDataDeblocked(Frame*& reconstruction, Frame*& residual,
                                                          PictureMacroblockData*& mbData,
                                                          PictureMacroblockData*& secondMbData, bool& constrainedIntra,
                                                          bool deblocked, uint32_t layer, int32_t poc,
                                                          bool /*motion*/) {
  reconstruction = residual = nullptr;
  mbData = secondMbData = nullptr;
  constrainedIntra = false;
  if (ScalableLayerDecoder* decoder = scalableLayerDecoder(layer); decoder != nullptr) {
    return decoder->getBaseLayerDataDeblocked(reconstruction, residual, mbData, secondMbData, constrainedIntra,
                                              deblocked, poc);
  }
  return fail(StatusCode::Failure, "base picture %d of layer %u: inter-layer prediction is not built yet", poc, layer);
}

StatusCode ScalableDecoderCore::getBaseLayerData(Frame*& frame, PictureMacroblockData*& mbData, bool& available,
                                                 Frame*& residual, bool& resize, uint32_t currentLayer,
                                                 uint32_t baseLayer, int32_t poc, bool /*motion*/) {
  frame = residual = nullptr;
  mbData = nullptr;
  available = resize = false;
  if (ScalableLayerDecoder* decoder = scalableLayerDecoder(baseLayer); decoder != nullptr) {
    RETURN_IF_FAILED(decoder->getBaseLayerData(frame, residual, mbData, available, false, poc));
    resize = m_apcActiveSps[baseLayer] != nullptr && m_apcActiveSps[currentLayer] != nullptr &&
             (m_apcActiveSps[baseLayer]->PicWidthInMbs != m_apcActiveSps[currentLayer]->PicWidthInMbs ||
              m_apcActiveSps[baseLayer]->FrameHeightInMbs != m_apcActiveSps[currentLayer]->FrameHeightInMbs);
    return StatusCode::Ok;
  }
  return fail(StatusCode::Failure,
              "layer %u predicting from picture %d of layer %u: inter-layer prediction is not "
              "built yet",
              currentLayer, poc, baseLayer);
}

StatusCode ScalableDecoderCore::getBaseFrameForPoc(Frame*& frame, Frame*& workingFrame, PictureMacroblockData*& mbData,
                                                   int32_t poc) {
  frame = workingFrame = nullptr;
  mbData = nullptr;
  return fail(StatusCode::Failure, "the refined base picture %d: progressive refinement is not built yet", poc);
}

StatusCode ScalableDecoderCore::getWeightedPredictionHeader(const SliceHeader*& header, uint32_t layer, int32_t poc) {
  header = nullptr;
  if (ScalableLayerDecoder* decoder = scalableLayerDecoder(layer); decoder != nullptr) {
    return decoder->getWeightedPredictionHeader(header, poc);
  }
  return fail(StatusCode::Failure, "the weights of H.264/AVC base picture %d: inter-layer prediction is not built yet",
              poc);
}

ScalableLayerDecoder* ScalableDecoderCore::scalableLayerDecoder(uint32_t layer) const {
  // Layer 0 of an H.264/AVC base layer lives in the base-layer decoded picture buffer.
  if (layer >= kMaxLayers || (layer == 0 && m_bBaseLayerIsAvc)) {
    return nullptr;
  }
  ScalableLayerDecoder* decoder = m_apcLayerDecoders[layer];
  return decoder != nullptr && decoder->isLayerReady() ? decoder : nullptr;
}

StatusCode ScalableDecoderCore::storeRefinedPicture() {
  if (m_bQualityRefinements) {
    return fail(StatusCode::Failure, "refined base pictures: progressive refinement is not built yet");
  }
  return StatusCode::Ok;
}

void ScalableDecoderCore::makeCurrentHeaderPrevious() {
  if (m_pcCurrentHeader != nullptr) {
    m_pcPreviousHeader = std::move(m_pcCurrentHeader);
  }
}

}  // namespace h264
