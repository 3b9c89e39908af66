#include "encoder/config/parameter_checks.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "common/syntax/sequence_parameter_set.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/frame_sequence.h"

namespace h264 {
namespace {

/// A count above this came from a negative number given to an unsigned key.
constexpr uint32_t kMaxCount = INT32_MAX;
/// No level allows vertical vectors beyond 512 full samples (H.264 Table A-1).
constexpr uint32_t kMaxSearchRange = 512;
/// slice_alpha_c0_offset_div2 and slice_beta_offset_div2 (H.264 clause 7.4.3), which the keys give directly.
constexpr int kMaxLoopFilterOffset = 6;
/// max_num_ref_frames and the frames of a decoded picture buffer (H.264 clause A.3.1).
constexpr uint32_t kMaxRefFrames = 16;
/// Temporal levels with a QP offset key (`DeltaLayer0Quant` .. `DeltaLayer5Quant`).
constexpr int kMaxTemporalLevel = 5;
/// The AVC-mode encoder gives frame n the picture order count 2n.
constexpr int64_t kPocPerFrame = 2;
constexpr int kMaxSliceGroups = 8;
constexpr uint32_t kMaxRois = 8;

/// Prints the reason as every configuration check does and returns InvalidValue, reported.
/// Frames per second: the macroblock rate of the highest level, so no level carries more frames of even one
/// macroblock, and the rate converts to an unsigned count wherever the level is chosen.
constexpr double kMaxFrameRate = 983040.0;

[[gnu::cold, gnu::format(printf, 1, 2)]] StatusCode refuse(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::printf("\n%s\n", text);
  return failReported(StatusCode::InvalidValue);
}

// --- What every mode writes into the stream ---------------------------------------------------------------------

/// The offsets are written whenever the filter is on, and a decoder refuses them outside -6..6 (also 69, which the
/// group check lets through).
StatusCode checkWrittenLoopFilterOffsets(const EncodingConfig& config) {
  const bool present =
      config.LoopFilterDisable != 0 || config.LoopFilterAlphaC0Offset != 0 || config.LoopFilterBetaOffset != 0;
  if (!present || config.LoopFilterDisable == 1) {
    return StatusCode::Ok;
  }
  if (std::abs(config.LoopFilterAlphaC0Offset) > kMaxLoopFilterOffset) {
    return refuse("Loop Filter Alpha Offset must be in the range of [-6..6] while the filter is on");
  }
  if (std::abs(config.LoopFilterBetaOffset) > kMaxLoopFilterOffset) {
    return refuse("Loop Filter Beta Offset must be in the range of [-6..6] while the filter is on");
  }
  return StatusCode::Ok;
}

StatusCode checkStreamLimits(const EncodingConfig& config) {
  if (config.FramesToBeEncoded > kMaxCount) {
    return refuse("Total Number Of Frames must not be negative");
  }
  if (config.WeightedBiprediction > 2) {
    return refuse("WeightedBiprediction must be in the range of [0..2]");
  }
  return checkWrittenLoopFilterOffsets(config);
}

// --- AVC mode ---------------------------------------------------------------------------------------------------

// --- Slice groups and regions of interest ------------------------------------------------------------------------

/// What the slice-group keys and file put into the picture parameter set (H.264 clause 7.4.2.2), and the ROI
/// entries that the SEI messages carry, for a picture of `sourceWidth` x `sourceHeight` samples.
StatusCode checkSliceGroupsAndRois(const LayerConfig& layer, uint32_t sourceWidth, uint32_t sourceHeight) {
  if (layer.NumSlicGrpMns1 >= kMaxSliceGroups) {
    return refuse("Number of slice groups not supported");
  }
  if (layer.NumROI > kMaxRois) {
    return refuse("Number of ROIs not supported");
  }
  const unsigned groups = layer.NumSlicGrpMns1 + 1;
  const bool interlaced = layer.MbAff != 0 || layer.Paff != 0;
  const uint64_t width = sourceWidth / 16;
  // Map units are macroblock pairs in an interlaced sequence.
  const uint64_t mapUnits = width * ((sourceHeight / 16) >> (interlaced ? 1 : 0));
  if (groups > 1) {
    const unsigned type = layer.SlcGrpMapType;
    if (type > 6) {
      return refuse("Slice group map type %u not supported; 0 to 6", type);
    }
    if (type >= 3 && type <= 5 && groups != 2) {
      return refuse("Slice group map types 3 to 5 need exactly two slice groups");
    }
    if (type >= 3 && type <= 5 && layer.SlcGrpChgRtMus1 >= mapUnits) {
      return refuse("SlcGrpChgRtMus1 must be less than the %" PRIu64 " map units of the picture", mapUnits);
    }
    if (type == 0) {
      for (unsigned g = 0; g < groups; ++g) {
        if (layer.runLengthMinus1[g] >= mapUnits) {
          return refuse("The run length of slice group %u exceeds the %" PRIu64 " map units of the picture", g,
                        mapUnits);
        }
      }
    }
    if (type == 2) {
      for (unsigned g = 0; g + 1 < groups; ++g) {
        const uint64_t topLeft = layer.topLeft[g];
        const uint64_t bottomRight = layer.bottomRight[g];
        if (topLeft >= mapUnits || bottomRight >= mapUnits || topLeft > bottomRight ||
            topLeft % width > bottomRight % width) {
          return refuse("The box of slice group %u (map units %" PRIu64 " to %" PRIu64 ") does not lie in the picture",
                        g, topLeft, bottomRight);
        }
      }
    }
    if (type == 6) {
      if (layer.sliceGroupIds.size() != mapUnits) {
        return refuse("The slice-group file gives %zu slice group ids for %" PRIu64 " map units",
                      layer.sliceGroupIds.size(), mapUnits);
      }
      for (std::size_t unit = 0; unit < layer.sliceGroupIds.size(); ++unit) {
        if (layer.sliceGroupIds[unit] >= groups) {
          return refuse("Map unit %zu is in slice group %u; the picture has %u", unit, layer.sliceGroupIds[unit],
                        groups);
        }
      }
    }
  }
  for (unsigned i = 0; i < layer.NumROI; ++i) {
    // roi_id is a 3-bit field of the scalability information.
    if (layer.roiFirst[i] < 0 || layer.roiFirst[i] > 7) {
      return refuse("ROI %u has the id %d; 0 to 7", i, layer.roiFirst[i]);
    }
    if (layer.roiSecond[i] < 0 || static_cast<unsigned>(layer.roiSecond[i]) >= groups) {
      return refuse("ROI %u names slice group %d; the picture has %u", i, layer.roiSecond[i], groups);
    }
    if (layer.roiThird[i] < 0) {
      return refuse("ROI %u names the layer %d", i, layer.roiThird[i]);
    }
  }
  return StatusCode::Ok;
}

StatusCode checkAvcMode(const EncodingConfig& config) {
  const bool sequenceRefused = failed(FrameSequence::check(config.SequenceFormatString));
  if (config.SourceWidth == 0 || config.SourceWidth % 16 != 0) {
    return refuse("Frame Width  must be greater than 0 and a multiple of 16");
  }
  if (config.SourceHeight == 0 || config.SourceHeight % 16 != 0) {
    return refuse("Frame Height must be greater than 0 and a multiple of 16");
  }
  if (!(config.FrameRate > 0.0) || config.FrameRate > kMaxFrameRate) {
    return refuse("Frame rate not supported");
  }
  if (config.FramesToBeEncoded == 0) {
    return refuse("Total Number Of Frames must be greater than 0");
  }
  if (config.SymbolMode > 1) {
    return refuse("Symbol mode not supported");
  }
  if (config.FRExt > 2) {
    return refuse("FRExt mode not supported");
  }
  if (config.DPBSize == 0) {
    return refuse("DPBSize must be greater than 0");
  }
  if (config.NumRefFrames == 0 || config.NumRefFrames > config.DPBSize) {
    return refuse("NumRefFrames must be greater than 0 and must not be greater than DPB size");
  }
  if (config.Log2MaxFrameNum < 4 || config.Log2MaxFrameNum > 16) {
    return refuse("Log2MaxFrameNum must be in the range of [4..16]");
  }
  if (config.Log2MaxPocLsb < 4 || config.Log2MaxPocLsb > 15) {
    return refuse("Log2MaxPocLsb must be in the range of [4..15]");
  }
  if (sequenceRefused) {
    return refuse("Unvalid SequenceFormatString");
  }
  if (config.MaxRefIdxActiveBL0 < 1 || config.MaxRefIdxActiveBL0 > 15) {
    return refuse("Unvalid value for MaxRefIdxActiveBL0");
  }
  if (config.MaxRefIdxActiveBL1 < 1 || config.MaxRefIdxActiveBL1 > 15) {
    return refuse("Unvalid value for MaxRefIdxActiveBL1");
  }
  if (config.MaxRefIdxActiveP < 1 || config.MaxRefIdxActiveP > 15) {
    return refuse("Unvalid value for MaxRefIdxActiveP");
  }

  RETURN_IF_FAILED(checkStreamLimits(config));
  if (config.DPBSize > kMaxRefFrames) {
    return refuse("DPBSize must not be greater than 16");
  }
  if (config.NumRefFrames > kMaxRefFrames) {
    return refuse("NumRefFrames must not be greater than 16");
  }
  if (config.NumRefFrames >= (1u << config.Log2MaxFrameNum)) {
    return refuse("NumRefFrames must be less than 2^Log2MaxFrameNum");
  }
  // The single layer of AVC mode has the main file's picture size.
  RETURN_IF_FAILED(checkSliceGroupsAndRois(config.layers[0], config.SourceWidth, config.SourceHeight));
  return checkFrameSequenceStream(config);
}

// --- Scalable mode ----------------------------------------------------------------------------------------------

StatusCode checkSequenceValues(EncodingConfig& config) {
  if (!(config.FrameRate > 0.0) || config.FrameRate > kMaxFrameRate) {
    return refuse("Maximum frame rate not supported");
  }
  if (config.MaxDelay < 0.0) {
    return refuse("Maximum delay must be greater than or equal to 0");
  }
  if (config.FramesToBeEncoded == 0) {
    return refuse("Total Number Of Frames must be greater than 0");
  }
  if (config.GOPSize == 0 || config.GOPSize > 64) {
    return refuse("GOP Size not supported");
  }
  const int stages = log2Ratio(1.0, config.GOPSize);
  if (stages == -1) {
    return refuse("GOP Size must be a power of 2");
  }
  config.gopStages = static_cast<uint32_t>(stages);
  if (config.IntraPeriod < config.GOPSize) {
    return refuse("Intra period must be greater or equal to GOP size");
  }
  if (config.IntraPeriod == EncodingConfig::kNone) {
    config.intraPeriodInGops = EncodingConfig::kNone;
  } else if (config.IntraPeriod % config.GOPSize != 0) {
    return refuse("Intra period must be a power of 2 of GOP size (or -1)");
  } else {
    config.intraPeriodInGops = config.IntraPeriod / config.GOPSize - 1;
  }
  if (config.NumberReferenceFrames == 0 || config.NumberReferenceFrames > 15) {
    return refuse("Number of reference frames not supported");
  }
  if (config.BaseLayerMode > 2) {
    return refuse("Base layer mode not supported");
  }
  if (config.NumLayers > kMaxLayers) {
    return refuse("Number of layers not supported");
  }
  if (config.EncodeKeyPictures > 2) {
    return refuse("Key picture mode not supported");
  }
  if (config.MGSControl > 2) {
    return refuse("Unsupported value for MGSControl");
  }
  if (config.MGSControl != 0 && config.CgsSnrRefinement == 0) {
    return refuse("MGSControl can only be specified in connection with CGSSNRRefinementFlag=1");
  }
  if (config.MGSKeyPicMotRef > 1) {
    return refuse("Unsupported value for MGSKeyPicMotRef");
  }

  if (config.NumLayers == 0) {
    return refuse("Number of layers not supported");
  }
  return checkStreamLimits(config);
}

/// The rate, delay and spatial relations of layer `index` to the sequence and to its base layer.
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
    if (layer.FrameRateIn < base->FrameRateIn) {
      return refuse("Input frame rate less than base layer output frame rate");
    }
    const int rateRatio = log2Ratio(base->FrameRateIn, layer.FrameRateIn);
    if (rateRatio == -1) {
      return refuse("Input Frame rate must be a power of 2 from layer to layer");
    }
    layer.rateRatioShift = rateRatio;
    if (layer.SourceWidth < base->SourceWidth) {
      return refuse("Frame width  less than base layer frame width");
    }
    if (layer.SourceHeight < base->SourceHeight) {
      return refuse("Frame height less than base layer frame height");
    }
    layer.spatialRatioShift = log2Ratio(base->SourceWidth, layer.SourceWidth);
    ResizeParameters& resize = layer.resize;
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
    base->constrainedIntraForBase = true;
  }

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
  return StatusCode::Ok;
}

/// Quality levels (`CgsSnrRefinement`): what the stream can say of them. A level's base is always the level below
/// (its NAL unit header names no other), the quality id has two bits, and a decoder learns of the base
/// representation of an H.264/AVC key picture only from the unit that follows it.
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

/// The cycles that cut a refinement slice of the layer into fragments: its MGS vectors (vector mode) or groups of
/// `FGSGroupingSize` scan positions.
unsigned refinementCycles(const LayerConfig& layer) {
  if (layer.FGSVectorMode == 0) {
    const unsigned group = std::max(layer.FGSGroupingSize, 1u);
    return (16 + group - 1) / group;
  }
  unsigned sum = 0;
  unsigned count = 0;
  for (const uint32_t length : layer.FGSVector) {
    if (length == 0) {
      return 16;  // a zero length makes 16 vectors of one position
    }
    sum += length;
    ++count;
    if (sum >= 16) {
      break;
    }
  }
  return count;
}

/// Progressive-refinement options the stream or the rate control cannot serve. Fragment orders have two bits, so a
/// cycle-aligned slice (-pd) has at most four fragments; -pd and -ds both cut the refinement slices.
StatusCode checkRefinementOptions(const EncodingConfig& config) {
  const auto tooHeavy = [](uint32_t weight) { return weight != EncodingConfig::kNone && weight > 32; };
  if (tooHeavy(config.zeroBlockWeightOption) || tooHeavy(config.zeroCoeffWeightOption)) {
    return refuse("Adaptive-reference weights must not exceed 32");
  }
  bool interlaced = false;
  for (unsigned index = 0; index < config.NumLayers; ++index) {
    interlaced = interlaced || config.layers[index].MbAff != 0 || config.layers[index].Paff != 0;
  }
  for (unsigned index = 0; index < config.NumLayers; ++index) {
    const LayerConfig& layer = config.layers[index];
    if (layer.FGSGroupingSize == 0) {
      return refuse("FGSGroupingSize must be at least 1");
    }
    if (layer.WeightZeroBlock > 32 || layer.WeightZeroCoeff > 32) {
      return refuse("Adaptive-reference weights must not exceed 32");
    }
    if (config.cafEnabled && layer.dsEnabled) {
      return refuse("Cycle-aligned fragments (-pd) cannot be combined with -ds");
    }
    if (config.cafEnabled && layer.NumFGSLayers > 0.0 && refinementCycles(layer) > 4) {
      return refuse("Cycle-aligned fragments (-pd) support at most 4 cycles");
    }
    if (layer.fgsRateFileMode == 2 && (interlaced || config.CgsSnrRefinement != 0)) {
      return refuse("-encfgs is not supported with interlace or MGS");
    }
  }
  return StatusCode::Ok;
}

StatusCode checkScalableMode(EncodingConfig& config) {
  RETURN_IF_FAILED(checkSequenceValues(config));
  const double delay = std::floor(std::max(0.0, config.MaxDelay * config.FrameRate / 1000.0));
  const uint32_t delayFrames = delay >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(delay);
  for (unsigned index = 0; index < config.NumLayers; ++index) {
    RETURN_IF_FAILED(checkLayerConfig(config.layers[index]));
    RETURN_IF_FAILED(deriveLayerValues(config, index, delayFrames));
  }
  RETURN_IF_FAILED(checkRefinementOptions(config));
  return checkQualityLevels(config);
}

// --- Interleaved-ROI slice division -------------------------------------------------------------------------------

/// Cuts every slice-group column (map type 0 run lengths read as column widths) into rows of `SliceArgument`
/// macroblock rows. `stop` is set when the layer is to be coded without the division, which ends the layer check.
StatusCode divideIntoIroiSlices(LayerConfig& layer, bool& stop) {
  stop = false;
  layer.iroiEnabled = true;
  layer.iroiDivisionType = 0;
  const unsigned columns = layer.NumSlicGrpMns1 + 1;
  const auto& widthsMinus1 = layer.runLengthMinus1;
  uint64_t widthSum = 0;
  for (unsigned column = 0; column < columns; ++column) {
    widthSum += uint64_t{widthsMinus1[column]} + 1;
  }
  for (unsigned column = 1; column + 1 < columns; ++column) {
    if (widthsMinus1[column] != widthsMinus1[0]) {
      layer.iroiDivisionType = 1;
    }
  }
  if (widthsMinus1[columns - 1] > widthsMinus1[0]) {
    layer.iroiDivisionType = 1;  // a narrower last column keeps type 0
  }
  if (16 * widthSum != layer.SourceWidth) {
    std::printf("Unsupported IROI mode\n");
    layer.iroiEnabled = false;
    stop = true;
    return StatusCode::Ok;
  }
  if (layer.SliceArgument == 0) {
    return refuse("SliceArgument must be greater than 0 for the IROI slice division");
  }

  const unsigned width = layer.SourceWidth / 16;
  const unsigned height = layer.SourceHeight / 16;
  const unsigned rowsPerSlice = layer.SliceArgument;
  const unsigned rows = (rowsPerSlice + height - 1) / rowsPerSlice;
  const unsigned sliceCount = columns * rows;
  layer.iroiSliceCountMinus1 = sliceCount - 1;
  layer.iroiSliceWidthMinus1.assign(sliceCount, 0);
  layer.iroiSliceHeightMinus1.assign(sliceCount, 0);
  layer.iroiFirstMb.assign(sliceCount, 0);
  layer.iroiLastMb.assign(sliceCount, 0);
  layer.iroiMbSliceMap.assign(size_t{width} * height, 0);

  for (unsigned column = 0; column < columns; ++column) {
    for (unsigned row = 0; row < rows; ++row) {
      const unsigned slice = column * rows + row;
      layer.iroiSliceWidthMinus1[slice] = widthsMinus1[column];
      layer.iroiSliceHeightMinus1[slice] =
          row > 0 && row == rows - 1 ? height - (rows - 1) * rowsPerSlice - 1 : rowsPerSlice - 1;
      if (row > 0) {
        layer.iroiFirstMb[slice] = layer.iroiFirstMb[slice - 1] + width * rowsPerSlice;
      } else if (column > 0) {
        const unsigned left = (column - 1) * rows;
        layer.iroiFirstMb[slice] = layer.iroiFirstMb[left] + widthsMinus1[column - 1] + 1;
      }
      layer.iroiLastMb[slice] =
          width * layer.iroiSliceHeightMinus1[slice] + layer.iroiFirstMb[slice] + layer.iroiSliceWidthMinus1[slice];
    }
  }

  // A rectangle that leaves the picture, or that leaves macroblocks unclaimed, is no division.
  size_t claimed = 0;
  bool inside = true;
  for (unsigned slice = 0; slice < sliceCount && inside; ++slice) {
    const unsigned x0 = layer.iroiFirstMb[slice] % width;
    const unsigned y0 = layer.iroiFirstMb[slice] / width;
    const unsigned sliceWidth = layer.iroiSliceWidthMinus1[slice] + 1;
    const unsigned sliceHeight = layer.iroiSliceHeightMinus1[slice] + 1;
    if (uint64_t{x0} + sliceWidth > width || uint64_t{y0} + sliceHeight > height) {
      inside = false;
      break;
    }
    for (unsigned y = y0; y < y0 + sliceHeight; ++y) {
      for (unsigned x = x0; x < x0 + sliceWidth; ++x) {
        layer.iroiMbSliceMap[size_t{y} * width + x] = slice;
        ++claimed;
      }
    }
  }
  if (!inside || claimed != size_t{width} * height) {
    std::printf("IROI error\n");
    layer.iroiEnabled = false;
    stop = true;
    return StatusCode::Ok;
  }
  if (layer.NumFGSLayers == 0.0) {
    layer.FGSMotion = 0;
  }
  std::printf("IROI: Slice Division Type %d, Num Slice %d\n", static_cast<int>(layer.iroiDivisionType),
              static_cast<int>(sliceCount));
  return StatusCode::Ok;
}

// --- The frame sequence against the stream ----------------------------------------------------------------------

struct BufferedPicture {
  int frameNumber = 0;  ///< Display order; names the picture in messages.
  int64_t poc = 0;
  bool reference = false;
  bool waiting = true;  ///< Not output yet.
};

/// Refuses an output before one of lower picture order count within a coded video sequence.
class OutputOrder {
public:
  explicit OutputOrder(const char* bufferName) : m_pBufferName(bufferName) {}

  void restart() { m_iLastPoc = INT64_MIN; }

  StatusCode output(BufferedPicture& picture, unsigned dpbSize) {
    if (picture.poc < m_iLastPoc) {
      return refuse("DPBSize %u is too small for SequenceFormatString: frame %d leaves the %s before frame %d", dpbSize,
                    m_iLastFrame, m_pBufferName, picture.frameNumber);
    }
    m_iLastPoc = picture.poc;
    m_iLastFrame = picture.frameNumber;
    picture.waiting = false;
    return StatusCode::Ok;
  }

private:
  const char* m_pBufferName;
  int64_t m_iLastPoc = INT64_MIN;
  int m_iLastFrame = -1;
};

void unmark(std::vector<BufferedPicture>& pictures, const std::vector<int>& unmarked) {
  for (BufferedPicture& picture : pictures) {
    if (std::find(unmarked.begin(), unmarked.end(), picture.frameNumber) != unmarked.end()) {
      picture.reference = false;
    }
  }
}

void removeIdle(std::vector<BufferedPicture>& pictures) {
  std::erase_if(pictures, [](const BufferedPicture& picture) { return !picture.reference && !picture.waiting; });
}

/// Every waiting picture in picture-order-count order.
StatusCode outputAll(std::vector<BufferedPicture>& pictures, OutputOrder& order, unsigned dpbSize) {
  std::vector<BufferedPicture*> waiting;
  for (BufferedPicture& picture : pictures) {
    if (picture.waiting) {
      waiting.push_back(&picture);
    }
  }
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const BufferedPicture* a, const BufferedPicture* b) { return a->poc < b->poc; });
  for (BufferedPicture* picture : waiting) {
    RETURN_IF_FAILED(order.output(*picture, dpbSize));
  }
  return StatusCode::Ok;
}

/// The encoder's reference store: `slots` pictures and the current one. A picture leaves only when no slot is free
/// after a non-IDR picture is stored; then every waiting picture up to the lowest count among the waiting
/// non-reference ones leaves.
class EncoderStoreModel {
public:
  EncoderStoreModel(unsigned slots, unsigned dpbSize) : m_uiPoolSize(slots + 1), m_uiDpbSize(dpbSize) {}

  StatusCode add(const BufferedPicture& current, bool idr, const std::vector<int>& unmarked) {
    if (idr) {
      RETURN_IF_FAILED(outputAll(m_pictures, m_order, m_uiDpbSize));
      m_pictures.clear();
      m_order.restart();
      m_pictures.push_back(current);
      return StatusCode::Ok;
    }
    unmark(m_pictures, unmarked);
    m_pictures.push_back(current);
    removeIdle(m_pictures);
    if (m_pictures.size() < m_uiPoolSize) {
      return StatusCode::Ok;
    }
    int64_t limit = INT64_MAX;
    for (const BufferedPicture& picture : m_pictures) {
      if (picture.waiting && !picture.reference) {
        limit = std::min(limit, picture.poc);
      }
    }
    if (limit == INT64_MAX) {
      return refuse(
          "DPBSize %u is too small for SequenceFormatString: at frame %d every picture slot holds a "
          "reference picture",
          m_uiDpbSize, current.frameNumber);
    }
    std::vector<BufferedPicture> leaving;
    for (const BufferedPicture& picture : m_pictures) {
      if (picture.waiting && picture.poc <= limit) {
        leaving.push_back(picture);
      }
    }
    RETURN_IF_FAILED(outputAll(leaving, m_order, m_uiDpbSize));
    for (BufferedPicture& picture : m_pictures) {
      picture.waiting = picture.waiting && picture.poc > limit;
    }
    removeIdle(m_pictures);
    return StatusCode::Ok;
  }

  StatusCode finish() { return outputAll(m_pictures, m_order, m_uiDpbSize); }

private:
  std::vector<BufferedPicture> m_pictures;
  OutputOrder m_order{"encoder's picture store"};
  size_t m_uiPoolSize;
  unsigned m_uiDpbSize;
};

/// A decoder's picture buffer of `frames` frames with the bumping process of H.264 clause C.4.5.3.
class DecoderBufferModel {
public:
  DecoderBufferModel(unsigned frames, unsigned dpbSize) : m_uiFrames(frames), m_uiDpbSize(dpbSize) {}

  StatusCode add(const BufferedPicture& current, bool idr, const std::vector<int>& unmarked) {
    if (idr) {
      RETURN_IF_FAILED(outputAll(m_pictures, m_order, m_uiDpbSize));
      m_pictures.clear();
      m_order.restart();
    }
    unmark(m_pictures, unmarked);
    removeIdle(m_pictures);
    while (m_pictures.size() >= m_uiFrames) {
      BufferedPicture* first = firstWaiting();
      if (!current.reference && (first == nullptr || current.poc < first->poc)) {
        // A non-reference picture that would leave first is output without being stored (clause C.4.5.2).
        BufferedPicture copy = current;
        return m_order.output(copy, m_uiDpbSize);
      }
      if (first == nullptr) {
        return refuse(
            "DPBSize %u is too small for SequenceFormatString: at frame %d the decoded picture buffer holds "
            "only reference pictures",
            m_uiDpbSize, current.frameNumber);
      }
      RETURN_IF_FAILED(m_order.output(*first, m_uiDpbSize));
      removeIdle(m_pictures);
    }
    m_pictures.push_back(current);
    return StatusCode::Ok;
  }

  StatusCode finish() { return outputAll(m_pictures, m_order, m_uiDpbSize); }

private:
  BufferedPicture* firstWaiting() {
    BufferedPicture* first = nullptr;
    for (BufferedPicture& picture : m_pictures) {
      if (picture.waiting && (first == nullptr || picture.poc < first->poc)) {
        first = &picture;
      }
    }
    return first;
  }

  std::vector<BufferedPicture> m_pictures;
  OutputOrder m_order{"decoded picture buffer"};
  unsigned m_uiFrames;
  unsigned m_uiDpbSize;
};

unsigned reorderingCommandCount(const RefPicListReordering* list) {
  if (list == nullptr) {
    return 0;
  }
  const unsigned count = list->getCommandCount();
  return count > 0 && list->get(count - 1).reordering_of_pic_nums_idc == 3 ? count - 1 : count;
}

/// The frames of the level that the encoder's sequence parameter set will carry; 0 when no level fits (the encoder
/// then refuses to write the sequence parameter set).
unsigned dpbFramesOfLevel(const EncodingConfig& config) {
  const unsigned widthMbs = config.SourceWidth / 16;
  const unsigned heightMbs = config.SourceHeight / 16;
  const int level = SequenceParameterSet::findMinimumLevel(
      widthMbs, heightMbs, static_cast<unsigned>(std::ceil(config.FrameRate)), config.SearchRange, config.DPBSize);
  if (level < 0) {
    return 0;
  }
  SequenceParameterSet sps;
  sps.level_idc = level;
  sps.PicWidthInMbs = widthMbs;
  sps.FrameHeightInMbs = heightMbs;
  return sps.getMaxDpbFrames();
}

}  // namespace

// --- The checks -------------------------------------------------------------------------------------------------

int log2Ratio(double a, double b) {
  if (!(a > 0.0) || !(b > 0.0) || !std::isfinite(a) || !std::isfinite(b)) {
    return -1;
  }
  const double c = std::log10(b / a) / std::log10(2.0);
  const double r = std::floor(c + 0.5);
  return r - 0.0001 < c && c < r + 0.0001 ? static_cast<int>(r) : -1;
}

StatusCode checkDeblockConfig(const EncodingConfig& config) {
  if (config.LoopFilterDisable > 2) {
    return refuse("Loop Filter Idc exceeds supported range 0..2");
  }
  if (config.LoopFilterAlphaC0Offset != 69 &&
      (config.LoopFilterAlphaC0Offset < -26 || config.LoopFilterAlphaC0Offset > 26)) {
    return refuse("Loop Filter Alpha Offset exceeds supported range -26..26");
  }
  if (config.LoopFilterBetaOffset != 69 && (config.LoopFilterBetaOffset < -26 || config.LoopFilterBetaOffset > 26)) {
    return refuse("Loop Filter Beta Offset exceeds supported range -26..26");
  }
  return StatusCode::Ok;
}

StatusCode checkSearchConfig(const EncodingConfig& config) {
  static constexpr const char* kSearchModes = "No Such Search Mode 0==Block,1==Spiral,2==Log,3==Fast, 4==NewFast";
  static constexpr const char* kFullPelMeasures = "No Such Search Func (Full Pel) 0==SAD,1==SSE,2==Hadamard,3==YUV-SAD";
  static constexpr const char* kSubPelMeasures = "No Such Search Func (Sub Pel) 0==SAD,1==SSE,2==Hadamard";
  if (config.SearchMode > 4) {
    return refuse("%s", kSearchModes);
  }
  if (config.SearchFuncFullPel > 3) {
    return refuse("%s", kFullPelMeasures);
  }
  if (config.SearchFuncFullPel == 3 && (config.SearchMode == 2 || config.SearchMode == 3)) {
    return refuse("Log and Fast search not possible in comb. with distortion measure 3");
  }
  if (config.SearchFuncSubPel > 2) {
    return refuse("%s", kSubPelMeasures);
  }
  if (static_cast<unsigned>(config.directMode) > 1) {
    return refuse("Direct Mode Exceeds Supported Range 0==Temporal, 1==Spatial");
  }

  if (config.SearchMode < 0) {
    return refuse("%s", kSearchModes);
  }
  if (config.SearchFuncFullPel < 0) {
    return refuse("%s", kFullPelMeasures);
  }
  if (config.SearchFuncSubPel < 0) {
    return refuse("%s", kSubPelMeasures);
  }
  if (config.SearchRange > kMaxSearchRange) {
    return refuse("SearchRange must be in the range of [0..%u]", kMaxSearchRange);
  }
  if (config.IterSearchRange > kMaxSearchRange) {
    return refuse("IterSearchRange must be in the range of [0..%u]", kMaxSearchRange);
  }
  if (config.BiPredIter > kMaxCount) {
    return refuse("BiPredIter must not be negative");
  }
  return StatusCode::Ok;
}

StatusCode checkEncodingConfig(EncodingConfig& config) {
  if (failed(checkDeblockConfig(config)) || failed(checkSearchConfig(config))) {
    return failReported(StatusCode::Failure);
  }
  return config.AVCMode != 0 ? checkAvcMode(config) : checkScalableMode(config);
}

StatusCode checkLayerConfig(LayerConfig& layer) {
  const bool interlaced = layer.MbAff != 0 || layer.Paff != 0;
  if (layer.NumFGSLayers > 0.0 && interlaced) {
    return refuse("Interlaced FGS not supported");
  }
  if (layer.SourceHeight % 32 != 0 && interlaced) {
    return refuse("Frame Height must be a multiple of 32 for interlace");
  }
  if (layer.SourceWidth % 16 != 0) {
    return refuse("Frame Width must be a multiple of 16");
  }
  if (layer.SourceHeight % 16 != 0) {
    return refuse("Frame Height must be a multiple of 16");
  }
  if (layer.FrameRateIn < layer.FrameRateOut) {
    return refuse("Output frame rate must be less than or equal to input frame rate");
  }
  if (layer.FRExt > 2) {
    return refuse("layer.FRExt mode not supported");
  }
  if (layer.MaxDeltaQP > 7) {
    return refuse("MaxAbsDeltaQP not supported");
  }
  if (layer.NumFGSLayers > 3.0) {
    return refuse("Number of FGS layers not supported");
  }
  if (layer.InterLayerPred > 2) {
    return refuse("Unsupported inter-layer prediction mode");
  }
  if (layer.MotionInfoMode > 2) {
    return refuse("Motion info mode not supported");
  }
  if (layer.ClosedLoop > 2) {
    return refuse("Unsupported closed-loop mode");
  }
  if (layer.BaseLayerId != LayerConfig::kNone && layer.BaseLayerId >= layer.layerId) {
    return refuse("layer.BaseLayerId is not possible");
  }
  if (layer.MeQPLP == -1.0) {
    layer.MeQPLP = layer.QP;
  }
  // The division reads one run length per slice group.
  if (layer.NumSlicGrpMns1 >= kMaxSliceGroups) {
    return refuse("Number of slice groups not supported");
  }
  bool stop = false;
  if (layer.NumSlicGrpMns1 > 0 && layer.SlcGrpMapType == 0 && layer.SliceMode == 4) {
    // The division names the frame's macroblocks in raster order: field pictures and macroblock pairs have others.
    if (interlaced) {
      return refuse("Interactive-ROI slices (SliceMode 4) of an interlaced layer are not supported");
    }
    RETURN_IF_FAILED(divideIntoIroiSlices(layer, stop));
  }
  if (!stop && layer.sipAnalysisMode != 0 && layer.sipEnabled) {
    return refuse("Unsupported SIP mode\n");
  }
  if (layer.PLR > 100) {
    return refuse("Packet loss rate (PLR) exceeds 100 percent");
  }

  if (layer.SourceWidth == 0) {
    return refuse("Frame Width must be greater than 0");
  }
  if (layer.SourceHeight == 0) {
    return refuse("Frame Height must be greater than 0");
  }
  if (!(layer.FrameRateIn > 0.0) || !(layer.FrameRateOut > 0.0)) {
    return refuse("Frame rate not supported");
  }
  if (layer.NumFGSLayers < 0.0) {
    return refuse("Number of FGS layers not supported");
  }
  return checkSliceGroupsAndRois(layer, layer.SourceWidth, layer.SourceHeight);
}

StatusCode checkFrameSequenceStream(const EncodingConfig& config) {
  FrameSequence sequence;
  if (failed(sequence.init(config.SequenceFormatString, config.FramesToBeEncoded))) {
    return refuse("%s", failureReason().c_str());
  }
  const uint32_t maxFrameNum = 1u << config.Log2MaxFrameNum;
  const int64_t maxPocLsb = int64_t{1} << config.Log2MaxPocLsb;
  const unsigned dpbFrames = dpbFramesOfLevel(config);
  EncoderStoreModel store(dpbFrames, config.DPBSize);
  DecoderBufferModel decoder(dpbFrames, config.DPBSize);

  struct Reference {
    int frameNumber;
    uint32_t frameNum;
  };
  std::vector<Reference> references;  // in storage order, the oldest first
  std::vector<int> unmarked;
  uint32_t frameNumCounter = 0;
  int64_t pocBase = 0;
  int64_t previousMsb = 0;
  int64_t previousLsb = 0;
  int64_t previousReferencePoc = 0;

  for (const FrameSpec* frame = &sequence.nextFrame(); frame->isValid(); frame = &sequence.nextFrame()) {
    const int number = frame->getFrameNumber();
    const bool idr = frame->getNalUnitType() == 5;
    const bool reference = frame->getNalRefIdc() != 0;
    if (frame->getLevel() > kMaxTemporalLevel) {
      return refuse("SequenceFormatString: frame %d has temporal level %d; levels above 5 have no QP offset", number,
                    frame->getLevel());
    }

    // Reordering: at most one command per active reference; the active count is cut to the references there are.
    const int sliceType = frame->getSliceType();
    const unsigned lists = sliceType == 1 ? 2 : sliceType == 0 ? 1 : 0;
    const unsigned active[2] = {sliceType == 1 ? config.MaxRefIdxActiveBL0 : config.MaxRefIdxActiveP,
                                config.MaxRefIdxActiveBL1};
    for (unsigned list = 0; list < lists; ++list) {
      const unsigned commands = reorderingCommandCount(frame->getReorderingList(list));
      const unsigned available = std::min<unsigned>(active[list], static_cast<unsigned>(references.size()));
      if (commands > available) {
        return refuse(
            "SequenceFormatString: frame %d reorders list %u with %u commands; it has %u active "
            "references",
            number, list, commands, available);
      }
    }

    // Picture order count: pic_order_cnt_lsb must let a decoder find the count again (H.264 clause 8.2.1.1).
    if (idr) {
      pocBase = kPocPerFrame * number;
      previousMsb = previousLsb = previousReferencePoc = 0;
    }
    const int64_t poc = kPocPerFrame * number - pocBase;
    if (!idr) {
      const int64_t lsb = static_cast<int64_t>(static_cast<uint64_t>(poc) & static_cast<uint64_t>(maxPocLsb - 1));
      int64_t msb = previousMsb;
      if (previousLsb - lsb >= maxPocLsb / 2) {
        msb += maxPocLsb;
      } else if (lsb - previousLsb > maxPocLsb / 2) {
        msb -= maxPocLsb;
      }
      if (msb + lsb != poc) {
        return refuse(
            "Log2MaxPocLsb %u is too small for SequenceFormatString: frame %d is %lld picture order counts "
            "from the reference picture before it; at most %lld fit",
            config.Log2MaxPocLsb, number, static_cast<long long>(poc - previousReferencePoc),
            static_cast<long long>(maxPocLsb / 2));
      }
      if (reference) {
        previousMsb = msb;
        previousLsb = lsb;
        previousReferencePoc = poc;
      }
    }

    // Marking (H.264 clause 8.2.5): the sliding window, or the frame's own commands, which all are operation 1.
    unmarked.clear();
    if (idr) {
      references.clear();
      frameNumCounter = 0;
    } else if (reference) {
      // An "M" group without commands leaves the sliding window in force, as the encoder writes it.
      const MemoryManagementOps* commands = frame->getMmcoList();
      if (commands != nullptr && commands->getCount() > 0) {
        for (unsigned i = 0; i < commands->getCount(); ++i) {
          const int64_t picNum = int64_t{frameNumCounter} - (int64_t{commands->get(i).param1} + 1);
          const auto named = std::find_if(references.begin(), references.end(), [&](const Reference& ref) {
            const int64_t refPicNum =
                ref.frameNum > frameNumCounter ? int64_t{ref.frameNum} - maxFrameNum : int64_t{ref.frameNum};
            return refPicNum == picNum;
          });
          if (named == references.end()) {
            return refuse("SequenceFormatString: the marking of frame %d names no reference picture (N%u)", number,
                          commands->get(i).param1);
          }
          unmarked.push_back(named->frameNumber);
          references.erase(named);
        }
        if (references.size() + 1 > config.NumRefFrames) {
          return refuse(
              "SequenceFormatString: the marking of frame %d leaves %zu reference pictures; NumRefFrames is "
              "%u",
              number, references.size() + 1, config.NumRefFrames);
        }
      } else {
        while (!references.empty() && references.size() >= config.NumRefFrames) {
          unmarked.push_back(references.front().frameNumber);
          references.erase(references.begin());
        }
      }
    }
    if (reference) {
      references.push_back({number, frameNumCounter});
      frameNumCounter = (frameNumCounter + 1) % maxFrameNum;
    }

    // Output order, in the encoder's store and in a decoder.
    if (dpbFrames > 0) {
      const BufferedPicture picture{.frameNumber = number, .poc = poc, .reference = reference};
      RETURN_IF_FAILED(store.add(picture, idr, unmarked));
      RETURN_IF_FAILED(decoder.add(picture, idr, unmarked));
    }
  }
  if (dpbFrames > 0) {
    RETURN_IF_FAILED(store.finish());
    RETURN_IF_FAILED(decoder.finish());
  }
  return StatusCode::Ok;
}

StatusCode EncodingConfig::check() {
  return checkEncodingConfig(*this);
}

StatusCode LayerConfig::check() {
  return checkLayerConfig(*this);
}

int EncodingConfig::log2Ratio(double a, double b) {
  return h264::log2Ratio(a, b);
}

}  // namespace h264
