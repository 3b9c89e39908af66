/*
 * Two independent range checks over the configuration, one for the loop-filter settings and one
 * for motion search. Each tests one rule after another and returns at the first broken one through
 * refuse, so a call prints a single reason. Neither changes the configuration; checkEncodingConfig
 * runs them before it branches on the coding mode, so the limits hold in AVC and scalable mode
 * alike.
 */
#include <cstdint>

#include "encoder/config/config_check_support.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/parameter_checks.h"

namespace h264 {
namespace {

using config_checks::kMaxCount;
using config_checks::refuse;

/// No level allows vertical vectors beyond 512 full samples (H.264 Table A-1).
constexpr uint32_t kMaxSearchRange = 512;

}  // namespace

StatusCode checkDeblockConfig(const EncodingConfig& config) {
  if (config.LoopFilterDisable > 2) {
    return refuse("Loop Filter Idc exceeds supported range 0..2");
  }
  // This is the coarse range. checkWrittenLoopFilterOffsets later narrows it to -6..6 for offsets
  // that go into the stream, so 10 passes here and is refused there while the filter is on.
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
  // The cast folds both ends of the range into one comparison: -1 becomes the largest unsigned
  // value and is refused just as 2 is.
  if (static_cast<unsigned>(config.directMode) > 1) {
    return refuse("Direct Mode Exceeds Supported Range 0==Temporal, 1==Spatial");
  }

  // The tests before this point bound the search settings from above, so -1 gets past them and is
  // caught here.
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

}  // namespace h264
