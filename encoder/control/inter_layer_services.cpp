// The scalable core's services for layer encoders that need another layer: they pick the layer to ask from the
// coding parameters and forward to that layer's encoder.

#include "common/picture/resize_parameters.h"
#include "encoder/config/encoding_config.h"
#include "encoder/control/scalable_encoder_core.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {

// Refuses the request whatever the arguments are. `complete` is cleared first, so a caller that
// looks at it before the status finds no usable data; the other references keep their values.
StatusCode LayerCoreServices::getBaseLayerData(Frame*& /*reconstruction*/, Frame*& /*residual*/,
                                               PictureMacroblockData*& /*mbData*/, bool& /*constrainedIntra*/,
                                               bool& /*extraFlag*/, int /*spatialType*/, unsigned baseLayer,
                                               int /*poc*/, bool /*keepMbData*/, bool& complete,
                                               PictureStructure /*structure*/) {
  complete = false;
  return fail(StatusCode::Failure, "no base-layer data of layer %u is offered here", baseLayer);
}

// Refuses like getBaseLayerData above, but has no `complete` flag, so the status is the sole sign
// that the pointers were not filled.
StatusCode LayerCoreServices::getBaseLayerDataWithFgsMotion(Frame*& /*reconstruction*/, Frame*& /*residual*/,
                                                            PictureMacroblockData*& /*baseMbData*/,
                                                            PictureMacroblockData*& /*refinedMbData*/,
                                                            bool& /*constrainedIntra*/, bool& /*extraFlag*/,
                                                            bool /*deblockRequest*/, unsigned baseLayer, int /*poc*/,
                                                            bool /*keepMbData*/, PictureStructure /*structure*/) {
  return fail(StatusCode::Failure, "no base-layer data of layer %u is offered here", baseLayer);
}

// Follows the BaseLayerId links downwards and returns the key picture reference of the lowest
// layer reached without a gap. With links 2 to 1 to 0, a call for layer 2 returns the frame of
// layer 0; if layer 0 has none, that of layer 1. If layer 1 has none the walk stops there and the
// result is null, whatever layer 0 holds.
Frame* ScalableEncoderCore::findBaseLayerKeyRefFrame(unsigned layer) {
  if (m_pConfig == nullptr) {
    return nullptr;
  }
  Frame* result = nullptr;
  unsigned current = layer;
  // Each step goes strictly down, so the walk ends after at most kMaxLayers steps even for a broken chain.
  for (int steps = 0; steps < kMaxLayers && current < kMaxLayers; ++steps) {
    const uint32_t base = m_pConfig->getLayer(current).BaseLayerId;
    // Demanding a base below `current` ends the walk on a link to the same or a higher layer, and
    // also keeps `base` a valid index, since `current` is below kMaxLayers. It is tested before
    // the encoder array is read.
    if (base == LayerConfig::kNone || base >= current || m_apLayerEncoders[base] == nullptr) {
      break;
    }
    Frame* frame = m_apLayerEncoders[base]->getKeyPictureReference();
    if (frame == nullptr) {
      break;
    }
    // Remembered before the next step down, so a later break still returns the last frame found.
    result = frame;
    current = base;
  }
  return result;
}

// Climbs from the layer above `layer` through the consecutive layers of equal source size and
// returns the coded frame for `poc` of the last one. If layers 0 and 1 are 352x288 and layer 2 is
// 704x576, a call for layer 0 asks layer 1 and stops at layer 2. Null comes back when no layer
// above qualifies.
Frame* ScalableEncoderCore::findQualityLayerRefFrame(unsigned layer, int poc) {
  if (m_pConfig == nullptr || layer >= kMaxLayers) {
    return nullptr;
  }
  const LayerConfig& own = m_pConfig->getLayer(layer);
  Frame* result = nullptr;
  for (unsigned upper = layer + 1; upper < m_pConfig->NumLayers; ++upper) {
    const LayerConfig& config = m_pConfig->getLayer(upper);
    // The first unsuitable layer ends the climb, even if a higher one would match again. The
    // layer's own cropping counts only if it has a base layer, and then stops the loop in its
    // first pass.
    if (config.resize.m_bCrop != 0 || (own.BaseLayerId != LayerConfig::kNone && own.resize.m_bCrop != 0) ||
        config.SourceWidth != own.SourceWidth || config.SourceHeight != own.SourceHeight ||
        m_apLayerEncoders[upper] == nullptr) {
      break;
    }
    // Overwritten in each pass, so the highest matching layer decides, even when its answer is
    // null.
    result = m_apLayerEncoders[upper]->getCodedFrame(poc);
  }
  return result;
}

// `baseLayerId` is both input and output: it comes in as the candidate base and goes out as the
// base for prediction, or -1. `motionBaseLayerId` is output only.
StatusCode ScalableEncoderCore::getBaseLayerPredictionIds(int& baseLayerId, int& motionBaseLayerId,
                                                          int& spatialScalabilityType, unsigned currentLayer, int poc,
                                                          PictureStructure structure) {
  if (m_pConfig == nullptr || currentLayer >= kMaxLayers) {
    return fail(StatusCode::Failure, "scalable core: no layer %u", currentLayer);
  }
  // Set before the base is checked, so the caller gets the type of the current layer even when
  // there is no base.
  spatialScalabilityType = m_pConfig->getResizeParameters(currentLayer).m_iSpatialScalabilityType;
  // A base layer id of -1 (or any id without an encoder) names no layer: nothing is asked.
  if (baseLayerId < 0 || static_cast<unsigned>(baseLayerId) >= m_pConfig->NumLayers ||
      m_apLayerEncoders[static_cast<unsigned>(baseLayerId)] == nullptr) {
    // Having no base layer is a normal case, so both ids say -1 and the status is Ok.
    baseLayerId = -1;
    motionBaseLayerId = -1;
    return StatusCode::Ok;
  }
  bool usable = false;
  bool motionOnly = false;
  RETURN_IF_FAILED(m_apLayerEncoders[static_cast<unsigned>(baseLayerId)]->getBaseLayerAvailability(poc, structure,
                                                                                                   usable, motionOnly));
  // The motion base is always the base: it is the base layer's id whenever motion and residual prediction may use
  // it, whatever the first flag says.
  const int base = baseLayerId;
  // The candidate was saved because this line may overwrite it while the next one still needs it.
  // For candidate 1 with `usable` false and `motionOnly` true, the ids become -1 and 1.
  baseLayerId = usable ? base : -1;
  motionBaseLayerId = motionOnly ? base : -1;
  return StatusCode::Ok;
}

StatusCode ScalableEncoderCore::getBaseLayerData(Frame*& reconstruction, Frame*& residual,
                                                 PictureMacroblockData*& mbData, bool& constrainedIntra,
                                                 bool& extraFlag, int spatialType, unsigned baseLayer, int poc,
                                                 bool keepMbData, bool& complete, PictureStructure structure) {
  // The range test has to come first, because it protects the array access in the second half.
  if (baseLayer >= kMaxLayers || m_apLayerEncoders[baseLayer] == nullptr) {
    return fail(StatusCode::Failure, "scalable core: layer %u offers no base-layer data", baseLayer);
  }
  RETURN_IF_FAILED(m_apLayerEncoders[baseLayer]->getBaseLayerData(reconstruction, residual, mbData, constrainedIntra,
                                                                  extraFlag, spatialType, poc, keepMbData, structure));
  // A missing piece is not a failure: the status is Ok and `complete` is false. Callers must check
  // both, and read `complete` only after Ok, since the failing paths do not write it.
  complete = reconstruction != nullptr && residual != nullptr && mbData != nullptr;
  return StatusCode::Ok;
}

StatusCode ScalableEncoderCore::getBaseLayerDataWithFgsMotion(Frame*& reconstruction, Frame*& residual,
                                                              PictureMacroblockData*& baseMbData,
                                                              PictureMacroblockData*& refinedMbData,
                                                              bool& constrainedIntra, bool& extraFlag,
                                                              bool deblockRequest, unsigned baseLayer, int poc,
                                                              bool keepMbData, PictureStructure structure) {
  if (baseLayer >= kMaxLayers || m_apLayerEncoders[baseLayer] == nullptr) {
    return fail(StatusCode::Failure, "scalable core: layer %u offers no base-layer data", baseLayer);
  }
  RETURN_IF_FAILED(m_apLayerEncoders[baseLayer]->getBaseLayerDataForUpsampling(
      reconstruction, residual, baseMbData, refinedMbData, constrainedIntra, extraFlag, deblockRequest, poc, keepMbData,
      structure));
  // Without motion refinement in the base layer, both outputs name the same macroblock data, so a
  // caller can use `refinedMbData` without asking for the configuration. FGSMotion 1 with
  // NumFGSLayers 0 falls under this too. Code that writes through one pointer then changes what
  // the other shows.
  const LayerConfig& config = m_pConfig->getLayer(baseLayer);
  if (config.FGSMotion == 0 || config.NumFGSLayers == 0.0) {
    refinedMbData = baseMbData;
  }
  return StatusCode::Ok;
}

unsigned ScalableEncoderCore::takeLayerAccessUnitBits(unsigned layer) {
  // A layer that is out of range or has no encoder counts as zero bits, so the caller can add the
  // result without a check of its own.
  if (layer >= kMaxLayers || m_apLayerEncoders[layer] == nullptr) {
    return 0;
  }
  return m_apLayerEncoders[layer]->takeBitsForUpperLayer();
}

}  // namespace h264
