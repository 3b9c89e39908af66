#include "encoder/config/layer_relation_checks.h"

#include <algorithm>
#include <cinttypes>
#include <numeric>

#include "encoder/config/config_check_support.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/parameter_checks.h"

namespace h264::config_checks {
namespace {

/// The window of the base layer in the layer's picture (extended spatial scalability); a layer without cropping
/// takes the window's size as its picture size.
StatusCode checkBaseWindow(ResizeParameters& resize) {
  if (resize.m_iExtendedSpatialScalability != 0) {
    if (resize.m_iInWidth % 16 != 0) {
      return refuse("Base layer width must be a multiple of 16");
    }
    if (resize.m_iInHeight % 16 != 0) {
      return refuse("Base layer height must be a multiple of 16");
    }
    if (resize.m_bCrop) {
      if (resize.m_iPosX % 2 != 0 || resize.m_iPosY % 2 != 0) {
        return refuse("Cropping Window must be even aligned");
      }
      if (resize.m_iGlobWidth % 16 != 0) {
        return refuse("Enhancement layer width must be a multiple of 16");
      }
      if (resize.m_iGlobHeight % 16 != 0) {
        return refuse("Enhancement layer height must be a multiple of 16");
      }
      // A window of the sequence is judged as each line of a window file is (the file is read picture by picture).
      if (resize.m_iExtendedSpatialScalability == 1) {
        if (resize.m_iOutWidth < resize.m_iInWidth || resize.m_iOutHeight < resize.m_iInHeight) {
          return refuse("Cropping Window must be bigger than base layer");
        }
        if (resize.m_iOutWidth <= 0 || resize.m_iOutHeight <= 0 || resize.m_iPosX < 0 || resize.m_iPosY < 0 ||
            resize.m_iPosX + resize.m_iOutWidth > resize.m_iGlobWidth ||
            resize.m_iPosY + resize.m_iOutHeight > resize.m_iGlobHeight) {
          return refuse("Cropping Window must lie inside the picture");
        }
      }
    } else {
      resize.m_iGlobWidth = resize.m_iOutWidth;
      resize.m_iGlobHeight = resize.m_iOutHeight;
    }
  }
  return StatusCode::Ok;
}

/// The rate and size of the layer against its base layer, which must then code its intra macroblocks for
/// inter-layer prediction.
StatusCode deriveBaseRelation(LayerConfig& layer, LayerConfig& base) {
  if (layer.FrameRateIn < base.FrameRateIn) {
    return refuse("Input frame rate less than base layer output frame rate");
  }
  const int rateRatio = log2Ratio(base.FrameRateIn, layer.FrameRateIn);
  if (rateRatio == -1) {
    return refuse("Input Frame rate must be a power of 2 from layer to layer");
  }
  layer.rateRatioShift = rateRatio;
  if (layer.SourceWidth < base.SourceWidth) {
    return refuse("Frame width  less than base layer frame width");
  }
  if (layer.SourceHeight < base.SourceHeight) {
    return refuse("Frame height less than base layer frame height");
  }
  layer.spatialRatioShift = log2Ratio(base.SourceWidth, layer.SourceWidth);
  RETURN_IF_FAILED(checkBaseWindow(layer.resize));
  base.constrainedIntraForBase = true;
  return StatusCode::Ok;
}

/// Keeps BaseQuality to what the stream can name and takes the command-line overrides of the refinement settings
/// into the layer.
void applyRefinementOverrides(const EncodingConfig& config, LayerConfig& layer, unsigned index) {
  if (layer.BaseQuality > 3) {
    layer.BaseQuality = 3;
  }
  if (index == 0 && layer.BaseQuality != 0) {
    layer.BaseQuality = 0;
  }
  if (config.refWeightOption >= 0.0) {
    layer.EnhRefME = std::clamp(config.refWeightOption, 0.0, 1.0);
  }
  if (config.zeroBlockWeightOption <= 32 || config.zeroCoeffWeightOption <= 32) {
    layer.WeightZeroBlock = config.zeroBlockWeightOption < 2 ? 0 : config.zeroBlockWeightOption;
    layer.WeightZeroCoeff = config.zeroCoeffWeightOption < 2 ? 0 : config.zeroCoeffWeightOption;
  }
  if (config.fgsStructureOption != -1) {
    layer.FgsEncStructure = static_cast<uint32_t>(config.fgsStructureOption);
  }
}

}  // namespace

StatusCode deriveLayerValues(EncodingConfig& config, unsigned index, uint32_t delayFrames) {
  LayerConfig& layer = config.layers[index];
  LayerConfig* base = nullptr;
  if (index > 0 && layer.BaseLayerId != LayerConfig::kNone) {
    // The layer check refuses a base at or above the layer's own index; layerId is the index.
    if (layer.BaseLayerId >= index) {
      return refuse("BaseLayerId is not possible");
    }
    base = &config.layers[layer.BaseLayerId];
  }
  const auto outputShift = static_cast<uint32_t>(log2Ratio(layer.FrameRateOut, layer.FrameRateIn));
  const auto rateShift = static_cast<uint32_t>(log2Ratio(layer.FrameRateIn, config.FrameRate));
  if (layer.FrameRateIn < layer.FrameRateOut) {
    return refuse("Input frame rate must not be less than output frame rate");
  }
  if (layer.FrameRateIn > config.FrameRate) {
    return refuse("Input frame rate must not be greater than maximum frame rate");
  }
  if (config.gopStages < outputShift + rateShift) {
    return refuse("Number of decomposition stages is too small for the specified output rate");
  }
  if (outputShift == EncodingConfig::kNone) {
    return refuse("Input frame rate must be a power of 2 of output frame rate");
  }
  if (rateShift == EncodingConfig::kNone) {
    return refuse("Maximum frame rate must be a power of 2 of input frame rate");
  }
  layer.outputLevelShift = outputShift;
  layer.frameRateShift = rateShift;
  layer.temporalStages = config.gopStages - rateShift;
  layer.maxDelayFrames = delayFrames >> rateShift;
  if (layer.IDRPeriod > 0) {
    // IDR pictures fall on the POCs that are multiples of both the period and the picture spacing; each must be a
    // key picture, whose POCs are the multiples of 2^S picture spacings.
    const uint64_t pocStep = uint64_t{1} << (rateShift + (layer.resize.m_bInterlaced ? 1 : 0));
    const uint64_t keySpacing = pocStep << layer.temporalStages;
    if (std::lcm(static_cast<uint64_t>(layer.IDRPeriod), pocStep) % keySpacing != 0) {
      return refuse("IDRPeriod of layer %u (%d) must be a multiple of the group length (%" PRIu64 ")", index,
                    layer.IDRPeriod, keySpacing);
    }
  }
  if (layer.NumFGSLayers != 0.0 && config.CgsSnrRefinement != 0) {
    return refuse("MGS and FGS together are not supported");
  }

  if (base != nullptr) {
    RETURN_IF_FAILED(deriveBaseRelation(layer, *base));
  }
  applyRefinementOverrides(config, layer, index);
  return StatusCode::Ok;
}

StatusCode checkQualityLevels(const EncodingConfig& config) {
  if (config.NumLayers == 0) {
    return StatusCode::Ok;
  }
  for (unsigned index = 1; index < config.NumLayers && config.CgsSnrRefinement != 0; ++index) {
    const LayerConfig& layer = config.layers[index];
    if (layer.qualityLevel == 0) {
      continue;
    }
    if (layer.qualityLevel > 3) {
      return refuse("At most four quality levels of one resolution are supported");
    }
    if (layer.InterLayerPred == 0 || layer.BaseLayerId != index - 1) {
      return refuse("A quality level must use inter-layer prediction from the quality level below");
    }
    // The levels of one layer share each picture's structure (a Paff 2 level takes the choices of the one below).
    const LayerConfig& below = config.layers[index - 1];
    if (layer.Paff != below.Paff || layer.MbAff != below.MbAff) {
      return refuse("A quality level must code frames and fields as the quality level below (Paff and MbAff)");
    }
  }
  const bool upperQualityLevel =
      config.CgsSnrRefinement != 0 && config.NumLayers > 1 && config.layers[1].qualityLevel > 0;
  const bool baseKeyPictures = config.EncodeKeyPictures == 2 || (config.EncodeKeyPictures >= 1 && upperQualityLevel) ||
                               config.layers[0].NumFGSLayers > 0.0;
  if (config.SuffixUnitEnable == 0 && baseKeyPictures) {
    return refuse("Key pictures with a base representation in layer 0 need SuffixUnitEnable 1");
  }
  return StatusCode::Ok;
}

}  // namespace h264::config_checks
