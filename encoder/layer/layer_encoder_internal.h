#pragma once

// What the files of the layer encoder share beside its class: the codes of the picture structures its calls take,
// the slice types it writes and the copy of a group picture.

#include "common/base/status.h"
#include "common/base/types.h"

namespace h264 {

class Frame;

/// The `structure` argument of the layer encoder's calls.
constexpr unsigned kTopField = 1;
constexpr unsigned kBottomField = 2;
constexpr unsigned kFrame = 3;
/// slice_type of the layer's slices.
constexpr unsigned kSliceP = 0;
constexpr unsigned kSliceB = 1;
constexpr unsigned kSliceI = 2;

inline PictureStructure toStructure(unsigned structure) {
  return structure == kTopField      ? PictureStructure::TopField
         : structure == kBottomField ? PictureStructure::BottomField
                                     : PictureStructure::Frame;
}

/// A copy of a group picture: samples, POC and the fence byte.
StatusCode copyGroupPicture(Frame& target, const Frame& source);

}  // namespace h264
