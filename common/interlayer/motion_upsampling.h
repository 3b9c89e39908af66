#pragma once

#include "common/base/status.h"

namespace h264 {

class PictureMacroblockData;
class ResizeParameters;
struct MacroblockData;
struct MbMotionRecord;
struct MbMvArray;

/// Sets the base-layer flag of every macroblock record inside the window (`inter_layer::cropWindowMacroblocks`) and
/// clears it elsewhere; without resize parameters every record is inside. The caller selects a per-picture window
/// first. `pairedRows`: an MBAFF frame or a field picture, whose records the motion up-sampling takes by pairs of
/// rows (a field picture's records interleave the two fields row by row).
void markCropWindowMacroblocks(PictureMacroblockData& picture, const ResizeParameters* resize, bool pairedRows);

/// Fills `target`'s records with the base layer's mode and motion mapped onto the target's resolution, once per
/// picture: a plain copy without resize parameters, a shifted copy at the same resolution, otherwise resampling at
/// any ratio. The target's base conversion mode says whether it is field-organised; its prepared slice header gives
/// the picture's POC for per-picture windows. `base` is read with its own width.
StatusCode upsampleBaseMotion(PictureMacroblockData& target, const PictureMacroblockData& base,
                              const ResizeParameters* resize);

namespace interlayer {

/// Same-resolution copy of one macroblock record.
void copyFromBase(MacroblockData& target, const MacroblockData& base, bool direct8x8Inference, int sliceId);
/// One record of a vertical pair rebuilt in the other frame/field organisation. `targetField`: the target is a field
/// macroblock; `firstIsField`, `secondIsField`: the sources are; `forceCopy` 1 field to frame, 2 frame to field,
/// 0 by motion conversion.
void convertFromPair(const MacroblockData& first, const MacroblockData& second, MacroblockData& target,
                     bool targetField, bool upper, bool firstIsField, bool secondIsField, int forceCopy);
/// The field macroblock of `parity` (1 top, 2 bottom) from the two frame macroblocks of a pair.
void fieldFromFramePair(MbMotionRecord& target, const MbMotionRecord& upper, const MbMotionRecord& lower, int parity,
                        bool sameSlice);
/// One frame macroblock of a pair (the upper or the lower) from the two field macroblocks.
void frameFromFieldPair(MbMotionRecord& target, const MbMotionRecord& first, const MbMotionRecord& second, bool upper);
/// The sub-mode of 8x8 block `blk` (its first 4x4 block) from the equality of its four vectors, refining `subMode`.
int subModeFromVectors(const MbMvArray& vectors, int blk, int subMode);

}  // namespace interlayer

}  // namespace h264
