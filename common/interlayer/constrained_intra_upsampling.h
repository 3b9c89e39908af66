#pragma once

#include "common/base/status.h"

namespace h264 {

class Frame;
class IntraBorderPadder;
class PictureMacroblockData;
class ResizeParameters;
class SpatialResampler;

namespace inter_layer {

/// Inter-layer intra prediction under constrained_intra_upsampling_flag: the base picture is up-sampled once for
/// each of its slices, with only that slice's intra macroblocks kept (the macroblocks next to them padded from their
/// borders, every other macroblock zero), and each layer sample takes the result of the slice whose intra macroblock
/// its base position falls into. So no up-sampled sample mixes two base slices. Without spatial scaling the base is
/// copied. The encoder and the decoder both call this.
///
/// `scratchBase` (the base's layout) and `collected` (the layer's layout) are work pictures; the base
/// reconstruction is left as it is. Base macroblocks are visited in frame rows.
StatusCode upsampleIntraConstrained(const Frame& baseReconstruction, Frame& target, Frame& scratchBase,
                                    Frame& collected, const PictureMacroblockData& baseMbData,
                                    const IntraBorderPadder& padder, SpatialResampler& resampler,
                                    ResizeParameters& resize);

}  // namespace inter_layer
}  // namespace h264
