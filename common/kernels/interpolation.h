#pragma once

#include <cstdint>

#include "common/base/plane.h"
#include "common/kernels/half_sample_plane.h"

namespace h264 {

// Sub-sample interpolation of motion-compensated prediction. Every kernel reads a reference plane positioned at the
// integer sample that the vector's integer part names, and writes a width x height block. The reference planes are
// padded, so that all taps lie inside memory. Block sizes are 2..16 wide and 2..16 high.

/// Luma at quarter-sample fraction (xFrac, yFrac), 0..3 each: H.264 8.4.2.2.1, results clipped to 0..255.
template <typename Sample>
void interpolateLuma(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height);
/// The same in plain code on every processor; the vector twin is held to it.
template <typename Sample>
void interpolateLumaPlain(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height);

/// The same positions for difference signals: nothing clipped, every division rounded symmetrically
/// (halves away from zero), each quarter position from the unrounded sums of its two neighbours.
void interpolateLumaUnclipped(Plane<int16_t> dst, SourcePlane<int16_t> ref, int xFrac, int yFrac, int width,
                              int height);

/// Separable 4-tap luma filters. `modified` selects the alternative phase table used while compensating refinement
/// differences. `clip`: clip to 0..255 and round up at halves, else symmetric rounding.
template <typename Sample>
void interpolateLuma4Tap(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height,
                         bool clip, bool modified = false);

/// The reduced-complexity luma filter: 6-tap horizontal halves, 4-tap vertical halves, everything else averages.
template <typename Sample>
void interpolateLumaReduced(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height,
                            bool clip);

/// Bilinear quarter-sample weights, rounded symmetrically, never clipped; a copy at full-sample positions.
void interpolateLumaBilinearMode(Plane<int16_t> dst, SourcePlane<int16_t> ref, int xFrac, int yFrac, int width,
                                 int height);

/// The bilinear predictor of a macroblock flagged for it: bilinear at fractional positions, a (1,2,1) smoothing
/// along each axis whose fraction is 0. Rounded (v + 8) >> 4, never clipped.
void predictLumaBilinear(Plane<int16_t> dst, SourcePlane<int16_t> ref, int xFrac, int yFrac, int width, int height);

/// Chroma at eighth-sample fraction (xFrac, yFrac), 0..7 each: H.264 8.4.2.2.2. 8-bit rounds (S + 32) >> 6; 16-bit
/// rounds symmetrically, which is the same for non-negative samples.
template <typename Sample>
void interpolateChroma(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height);

/// Cb and Cr of one block at the same fraction: the samples of interpolateChroma on each, in one pass.
template <typename Sample>
void interpolateChromaPair(Plane<Sample> dstCb, Plane<Sample> dstCr, SourcePlane<Sample> refCb,
                           SourcePlane<Sample> refCr, int xFrac, int yFrac, int width, int height);

/// The second list of a default bi-prediction made and averaged in one pass: dst becomes (dst + p + 1) >> 1 of the
/// prediction p of interpolateLuma, or of interpolateChromaPair on each plane. False, with nothing written, where no
/// fused kernel serves the block: the caller then predicts into a buffer and averages.
template <typename Sample>
bool interpolateLumaAveraged(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height);
template <typename Sample>
bool interpolateChromaPairAveraged(Plane<Sample> dstCb, Plane<Sample> dstCr, SourcePlane<Sample> refCb,
                                   SourcePlane<Sample> refCr, int xFrac, int yFrac, int width, int height);

/// The reduced-complexity chroma filter at quarter-sample fraction (xFrac, yFrac), 0..3 each. Not clipped.
template <typename Sample>
void interpolateChromaReduced(Plane<Sample> dst, SourcePlane<Sample> ref, int xFrac, int yFrac, int width, int height);

}  // namespace h264
