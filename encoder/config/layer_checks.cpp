/*
 * Validates one layer's parameters and stops at the first one refused. It also completes the
 * record on the way: it fills in a default motion-estimation QP and may build the interactive-ROI
 * slice division. The order matters, because the division relies on the size and slice-group
 * limits tested before it, and the slice-group and ROI check comes last.
 */
#include <cstdint>

#include "encoder/config/config_check_support.h"
#include "encoder/config/iroi_slice_division.h"
#include "encoder/config/layer_config.h"
#include "encoder/config/parameter_checks.h"
#include "encoder/config/slice_group_checks.h"

namespace h264 {
namespace {

using config_checks::checkSliceGroupsAndRois;
using config_checks::divideIntoIroiSlices;
using config_checks::kMaxSliceGroups;
using config_checks::refuse;

}  // namespace

// Values written before a later refusal stay in `layer`.
StatusCode checkLayerConfig(LayerConfig& layer) {
  const bool interlaced = layer.MbAff != 0 || layer.Paff != 0;
  if (layer.NumFGSLayers > 0.0 && interlaced) {
    return refuse("Interlaced FGS not supported");
  }
  // A height of 288 is 9 * 32 and passes; 240 passes only for a layer without MbAff and Paff.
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
  // kNone has all bits set and would compare as too large, so it is excluded first. Layer 0 can
  // therefore have no base, and a chain of bases always leads downwards.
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
  // A dropped division skips only this test; the checks below still run.
  if (!stop && layer.sipAnalysisMode != 0 && layer.sipEnabled) {
    return refuse("Unsupported SIP mode\n");
  }
  if (layer.PLR > 100) {
    return refuse("Packet loss rate (PLR) exceeds 100 percent");
  }

  // Zero is a multiple of 16 and so passed the tests above.
  if (layer.SourceWidth == 0) {
    return refuse("Frame Width must be greater than 0");
  }
  if (layer.SourceHeight == 0) {
    return refuse("Frame Height must be greater than 0");
  }
  // Written as negations so that NaN is refused as well.
  if (!(layer.FrameRateIn > 0.0) || !(layer.FrameRateOut > 0.0)) {
    return refuse("Frame rate not supported");
  }
  // The upper limit above lets negative values through.
  if (layer.NumFGSLayers < 0.0) {
    return refuse("Number of FGS layers not supported");
  }
  return checkSliceGroupsAndRois(layer, layer.SourceWidth, layer.SourceHeight);
}

StatusCode LayerConfig::check() {
  return checkLayerConfig(*this);
}

}  // namespace h264
