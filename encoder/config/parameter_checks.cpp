/*
 * Validates a complete encoder configuration and fills in the derived values of scalable mode.
 * checkEncodingConfig runs the loop-filter and search groups first, then takes one of two paths:
 * AVC mode checks the main picture, buffer and slice-group settings and ends with the frame
 * sequence, while scalable mode checks the sequence values and then each layer in turn. Both paths
 * go through checkStreamLimits. The first refusal ends the check, and since the scalable path
 * writes into the configuration as it goes, a refused configuration may be partly derived.
 */
#include "encoder/config/parameter_checks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "encoder/config/config_check_support.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/frame_sequence.h"
#include "encoder/config/layer_relation_checks.h"
#include "encoder/config/refinement_checks.h"
#include "encoder/config/slice_group_checks.h"

namespace h264 {
namespace {

using config_checks::checkQualityLevels;
using config_checks::checkRefinementOptions;
using config_checks::checkSliceGroupsAndRois;
using config_checks::deriveLayerValues;
using config_checks::kMaxCount;
using config_checks::kMaxFrameRate;
using config_checks::refuse;

/// slice_alpha_c0_offset_div2 and slice_beta_offset_div2 (H.264 clause 7.4.3), which the keys give directly.
constexpr int kMaxLoopFilterOffset = 6;
/// max_num_ref_frames and the frames of a decoded picture buffer (H.264 clause A.3.1).
constexpr uint32_t kMaxRefFrames = 16;

// --- What every mode writes into the stream ---------------------------------------------------------------------

/// The offsets are written whenever the filter is on, and a decoder refuses them outside -6..6 (also 69, which the
/// group check lets through).
StatusCode checkWrittenLoopFilterOffsets(const EncodingConfig& config) {
  // The same condition sets deblocking_filter_parameters_present_flag in
  // AvcModeEncoder::createPps, so the two must change together. With all three settings at 0
  // nothing is written and nothing needs checking.
  const bool present =
      config.LoopFilterDisable != 0 || config.LoopFilterAlphaC0Offset != 0 || config.LoopFilterBetaOffset != 0;
  if (!present || config.LoopFilterDisable == 1) {
    return StatusCode::Ok;
  }
  // The group check has already run, so the value is within -26..26 or is 69, and std::abs cannot
  // overflow. An offset of 7 passed there and is refused here.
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

StatusCode checkAvcMode(const EncodingConfig& config) {
  // The sequence string is checked first but its refusal is held back, so that a wrong size, rate
  // or buffer setting is reported in its place.
  const bool sequenceRefused = failed(FrameSequence::check(config.SequenceFormatString));
  // Zero is a multiple of 16 as far as the remainder goes, so it needs a test of its own.
  if (config.SourceWidth == 0 || config.SourceWidth % 16 != 0) {
    return refuse("Frame Width  must be greater than 0 and a multiple of 16");
  }
  if (config.SourceHeight == 0 || config.SourceHeight % 16 != 0) {
    return refuse("Frame Height must be greater than 0 and a multiple of 16");
  }
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too.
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
  // The upper bound also keeps the shift by Log2MaxFrameNum further down within the width of an
  // unsigned int.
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
  // Frame numbers repeat after 2^Log2MaxFrameNum pictures, so the references must fit into one
  // cycle. With Log2MaxFrameNum 4 the limit is 16: 15 references pass and 16 are refused.
  if (config.NumRefFrames >= (1u << config.Log2MaxFrameNum)) {
    return refuse("NumRefFrames must be less than 2^Log2MaxFrameNum");
  }
  // The single layer of AVC mode has the main file's picture size.
  RETURN_IF_FAILED(checkSliceGroupsAndRois(config.layers[0], config.SourceWidth, config.SourceHeight));
  // Comes last because it walks the sequence itself and needs a SequenceFormatString that has
  // already been accepted.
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
  // GOPSize is at least 1 here, so a true logarithm is never negative and -1 can mean nothing but
  // failure. A size of 8 gives 3 stages; 12 gives about 3.58 and is refused.
  const int stages = log2Ratio(1.0, config.GOPSize);
  if (stages == -1) {
    return refuse("GOP Size must be a power of 2");
  }
  config.gopStages = static_cast<uint32_t>(stages);
  if (config.IntraPeriod < config.GOPSize) {
    return refuse("Intra period must be greater or equal to GOP size");
  }
  // kNone stands for no period, so it is sorted out before the remainder is taken.
  if (config.IntraPeriod == EncodingConfig::kNone) {
    config.intraPeriodInGops = EncodingConfig::kNone;
  } else if (config.IntraPeriod % config.GOPSize != 0) {
    return refuse("Intra period must be a power of 2 of GOP size (or -1)");
  } else {
    // The period is at least one GOP, so the subtraction cannot wrap. IntraPeriod 32 with GOPSize
    // 8 gives 32 / 8 - 1 = 3.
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

StatusCode checkScalableMode(EncodingConfig& config) {
  RETURN_IF_FAILED(checkSequenceValues(config));
  // MaxDelay is in milliseconds and is cut to whole frames: 210 ms at 30 frames per second is 6.3,
  // hence 6. A NaN delay becomes 0, because std::max keeps its first argument when the comparison
  // is false.
  const double delay = std::floor(std::max(0.0, config.MaxDelay * config.FrameRate / 1000.0));
  // Converting a double beyond the range of uint32_t is undefined, so the value is capped before
  // the cast.
  const uint32_t delayFrames = delay >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(delay);
  for (unsigned index = 0; index < config.NumLayers; ++index) {
    // A layer's own values are checked before its relations are derived from them. The refinement
    // checks wait until the loop is over, when the command-line overrides have been taken into
    // every layer.
    RETURN_IF_FAILED(checkLayerConfig(config.layers[index]));
    RETURN_IF_FAILED(deriveLayerValues(config, index, delayFrames));
  }
  RETURN_IF_FAILED(checkRefinementOptions(config));
  return checkQualityLevels(config);
}

}  // namespace

int log2Ratio(double a, double b) {
  if (!(a > 0.0) || !(b > 0.0) || !std::isfinite(a) || !std::isfinite(b)) {
    return -1;
  }
  // For a = 15 and b = 60 this is 2. For a ratio of 1.5 it is about 0.585, whose nearest integer
  // is 1, too far away to be accepted.
  const double c = std::log10(b / a) / std::log10(2.0);
  const double r = std::floor(c + 0.5);
  // The tolerance absorbs the rounding of the two logarithms. If b / a overflows or underflows to
  // zero, c is infinite, both comparisons cannot hold, and the result is -1.
  return r - 0.0001 < c && c < r + 0.0001 ? static_cast<int>(r) : -1;
}

StatusCode checkEncodingConfig(EncodingConfig& config) {
  // A refusal in the loop-filter group skips the search group. Either one has printed its reason
  // already, so the InvalidValue is only turned into Failure here.
  if (failed(checkDeblockConfig(config)) || failed(checkSearchConfig(config))) {
    return failReported(StatusCode::Failure);
  }
  return config.AVCMode != 0 ? checkAvcMode(config) : checkScalableMode(config);
}

StatusCode EncodingConfig::check() {
  return checkEncodingConfig(*this);
}

int EncodingConfig::log2Ratio(double a, double b) {
  // The qualification is needed: an unqualified call would find this member again and recurse
  // without end.
  return h264::log2Ratio(a, b);
}

}  // namespace h264
