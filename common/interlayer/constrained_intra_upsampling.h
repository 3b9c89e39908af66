#pragma once

#include "common/base/status.h"

namespace h264 {

class Frame;
class IntraBorderPadder;
class PictureBuffer16;
class PictureMacroblockData;
class ResizeParameters;
class SpatialResampler;
class YuvBufferLayout;

namespace inter_layer {

/// Puts a base-layer picture at the top-left of a layer-sized picture, as the resampler wants it: only the base's own
/// samples are read.
void copyBaseToOrigin(PictureBuffer16& target, const PictureBuffer16& base);

/// The raster index of the base macroblock that holds the base sample (x, y) (luma, or chroma when `chroma`): in an
/// MBAFF base the two macroblocks of a field pair share the pair's rows, the top one taking the even rows.
/// `widthInMbs` is the base's width; the sample must lie inside the base picture. A field-picture base
/// (`fieldPictureBase`) interleaves the macroblock rows of its two fields in the same way.
int baseMacroblockOfSample(const PictureMacroblockData& baseMbData, int widthInMbs, bool mbaffBase, int x, int y,
                           bool chroma, bool fieldPictureBase = false);

/// The work pictures of `upsampleIntraConstrained`, on the layer's layout.
struct ConstrainedIntraFrames {
  Frame* saved = nullptr;        ///< the base reconstruction at the origin
  Frame* accumulated = nullptr;  ///< the result, slice by slice
};

/// Inter-layer intra up-sampling with constrained_intra_upsampling_flag: every base slice is up-sampled on its own,
/// with the inter macroblocks of the base padded from their intra neighbours of that slice (or zero), and each layer
/// sample takes the up-sampling of the slice whose intra macroblock its base position falls in. Frame pictures,
/// MBAFF frames included (there every sample not of an intra macroblock of the slice is cleared first, in the frame
/// or field organisation of its macroblock, and only frame macroblocks are padded); field pictures are refused. The
/// same function serves encoder and decoder. `layout` is moved over the base macroblocks and
/// left at the origin.
StatusCode upsampleIntraConstrained(const Frame& baseReconstruction, Frame& target, const ConstrainedIntraFrames& work,
                                    const PictureMacroblockData& baseMbData, const IntraBorderPadder& padder,
                                    SpatialResampler& resampler, ResizeParameters& resize, YuvBufferLayout& layout);

}  // namespace inter_layer
}  // namespace h264
