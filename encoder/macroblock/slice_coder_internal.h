#pragma once

#include <array>

#include "common/base/types.h"

namespace h264 {

class MacroblockNeighbourhood;
class SliceHeader;
struct MacroblockData;

// What the AVC-mode and the layer slice loops of SliceCoder share.
namespace slice_coding {

/// The reference pictures of a decided macroblock as the motion records of the common library hold them: the
/// slice's identity views, which deblocking compares and direct prediction follows.
/// A field macroblock of an MBAFF frame refers to the field lists of its parity.
void linkReferencePictures(MacroblockNeighbourhood& neighbourhood, const SliceHeader& sliceHeader);

/// The 4x4 luma blocks of an inter macroblock that hold levels, in bits 0..15 of its CBP word, as the decoder finds
/// them when it parses the macroblock: deblocking takes its strength-2 edges from them (clause 8.7.2.1).
void setLumaBlockMapFromLevels(MacroblockData& mb);

/// The kind an MBAFF pair is coded as from the costs of its trials {field, frame}: field only when strictly cheaper.
/// A pair whose two macroblocks are skipped sends no field flag: the decoder infers it (clause 7.4.4), so only the
/// inferred configuration can skip both. `skipped` is per trial: top and bottom field, top and bottom frame.
bool choosePairKind(std::array<double, 2> cost, const std::array<bool, 4>& skipped, bool inferred);

/// The pictures an MBAFF pair is tried in: the top field, the bottom field and twice the frame.
constexpr std::array<PictureStructure, 4> kMbaffTrialStructure = {
    PictureStructure::TopField, PictureStructure::BottomField, PictureStructure::Frame, PictureStructure::Frame};

}  // namespace slice_coding
}  // namespace h264
