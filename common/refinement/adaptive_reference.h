#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

class FgsCoderBase;
class Frame;
class MacroblockNeighbourhood;
class MbBuffer16;
class MotionCompensator;
class PictureMacroblockData;
class ReferenceFrameArray;
class SliceHeader;
class TransformQuantizer;

/// The adaptive reference of a refined inter key picture. Its refinement layers are coded against a prediction that
/// takes part of what the references gained by their own refinement: the motion-compensated difference between each
/// refined reference and its base representation, attenuated per block by what the quality below coded there, is
/// added to the plain prediction from the base representations.
///
/// The attenuation weights are those of the refinement slice header (`m_uiBaseRefWeightZeroBlock` Wb for blocks the
/// quality below left empty, `m_uiBaseRefWeightZeroCoeff` Wc for the empty coefficients of coded blocks): 0 drops the
/// difference, 32 keeps it whole. With both 0 the prediction is the base representations' alone, so damage to
/// refinement data reaches no later key picture.
namespace adaptive_reference {

/// Each sample v becomes the symmetric rounding of w * v / 32.
void attenuateSpatial(int16_t* block, int width, int height, int stride, int weight);
/// A 4x4 block in the transform domain: with e significant coefficients of the quality below (clamped to 1..5) the
/// block is dropped at 5, else every coefficient the quality below left empty keeps w' = Wc - (Wc * (e - 1) + 2) / 4
/// thirty-seconds of itself and the significant ones are dropped. `significance` is in raster order.
void attenuateTransformed4x4(int16_t* block, int stride, const uint8_t significance[16], int weight);
/// The same for an 8x8 block, with Wc on every empty coefficient.
void attenuateTransformed8x8(TransformQuantizer& transform, int16_t* block, int stride, const uint8_t significance[64],
                             int weight);
/// A chroma plane of a macroblock (four 4x4 blocks with their 2x2 DC transform); `significance[16m + k]` belongs to
/// block m (raster) at raster position k.
void attenuateChromaPlane(int16_t* plane, int stride, const uint8_t significance[64], int weight);

/// Attenuates the predicted difference of one inter macroblock by the coded-block flags and significance of the
/// quality below (the records and store the caller has exchanged in) and the slice's weights.
StatusCode attenuateMbDifference(MbBuffer16& difference, MacroblockNeighbourhood& neighbourhood,
                                 const FgsCoderBase& coder, TransformQuantizer& transform,
                                 const SliceHeader& sliceHeader);

/// `out` := `base` + the attenuated motion-compensated difference on every inter macroblock (intra ones keep the
/// base samples). `differences` are the reference differences in list-0 order; `mbData` is the picture's
/// macroblock data with its residual fields saved when the quality below was complete, `coder` holds that
/// quality's significance in its saved store. Both are exchanged for the time of the construction and given back
/// whatever the outcome. `sliceHeader` is the picture's header (a refinement header stands for its P picture) and
/// carries the weights and the interpolation mode. `out` may be `base`.
StatusCode compensateDifferencePicture(MotionCompensator& compensator, Frame& out, Frame& base,
                                       const ReferenceFrameArray& differences, PictureMacroblockData& mbData,
                                       FgsCoderBase& coder, SliceHeader& sliceHeader);

/// The same for one macroblock whose motion the refinement changed (encoder): `prediction` += the attenuated
/// motion-compensated difference, the motion taken from `motion` (the refined record's neighbourhood) and the
/// attenuation from `quality` (the picture's record of the same macroblock). The compensator must be prepared for
/// the picture's P slice.
StatusCode addMbDifference(MotionCompensator& compensator, MacroblockNeighbourhood& motion,
                           MacroblockNeighbourhood& quality, const ReferenceFrameArray& differences,
                           PictureMacroblockData& mbData, FgsCoderBase& coder, const SliceHeader& sliceHeader,
                           MbBuffer16& prediction);

/// `out` := `refined` - `base`, its margins padded, ready to be motion-compensated.
StatusCode buildReferenceDifference(Frame& out, const Frame& refined, const Frame& base);

}  // namespace adaptive_reference

}  // namespace h264
