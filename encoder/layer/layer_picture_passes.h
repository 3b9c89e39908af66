#pragma once

#include <cstdint>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"

namespace h264 {

class Frame;
class PictureMacroblockData;
class ResizeParameters;
class SliceHeader;

/// Passes over every macroblock of one picture structure of a layer frame, in the view of that structure (a field
/// picture works on the frame's field child, created for the pass and released after it; in an MBAFF frame each
/// field macroblock works on the field of its parity).
namespace layer_passes {

/// The picture of a structure: the frame, or its field child (created when missing).
StatusCode viewOfStructure(Frame& frame, PictureStructure structure, Frame*& picture);

/// Zeroes the samples of every intra macroblock (mode 6 or above).
StatusCode clearIntraMacroblocks(Frame& frame, PictureMacroblockData& mbData, SliceHeader& sliceHeader,
                                 PictureStructure structure);
/// Clips the samples to 0..255: of every macroblock when `all`, else of the intra macroblocks.
StatusCode clipMacroblocks(Frame& frame, PictureMacroblockData& mbData, SliceHeader& sliceHeader, bool all,
                           PictureStructure structure);
/// Subtracts (or adds) the base residual in every inter macroblock whose residual-prediction flag is set; the sums
/// saturate to the 16-bit range.
StatusCode applyBaseResidual(Frame& frame, Frame& baseResidual, PictureMacroblockData& mbData, SliceHeader& sliceHeader,
                             bool subtract, PictureStructure structure);

/// Intra base-layer availability of constrained intra up-sampling: per layer macroblock (row * width + column), 1
/// when every sample position of the macroblock inside the crop window falls on base macroblocks of one base slice,
/// else 0.
void markIntraBaseMacroblocks(std::vector<uint8_t>& flags, const PictureMacroblockData& baseMbData,
                              const ResizeParameters& resize, unsigned widthInMbs, unsigned heightInMbs);

}  // namespace layer_passes
}  // namespace h264
