/*
 * Turns block indices and quarter-sample vectors into plane positions for the luma kernels, and
 * builds half-sample planes of whole pictures. The macroblock forms locate the block in both
 * destination and reference, then hand over to the inline predictLuma, which applies the vector
 * and picks the filter. The averaged forms refuse the cases in which predictLuma would pick a
 * non-standard filter. The object's filter flags steer both block prediction and upsampling, so
 * they must be set before either and stay the same between them.
 */
#include "common/macroblock/prediction/sub_pel_interpolator.h"

#include <algorithm>

#include "common/kernels/interpolation.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/mb_buffer8.h"
#include "common/picture/picture_buffer16.h"
#include "common/picture/picture_buffer8.h"

namespace h264 {

// Shared by all interpolator objects, but read only on the 16-bit paths; 8-bit prediction ignores
// it.
int g_iInterpolationMode = 0;

// Switches clipping back on, so a setClipping(false) has to come after this call. The two filter
// flags keep their values.
int SubPelInterpolator::initKernels() {
  m_bClip = true;
  return 0;
}

bool SubPelInterpolator::predictLumaAveraged(Plane<int16_t> dst, SourcePlane<int16_t> ref, MotionVector mv, int width,
                                             int height) const {
  // The fused kernel must match interpolateLuma, so each condition that leads predictLuma to
  // another kernel is excluded here. On false the caller still has to predict the second list and
  // average it separately.
  if (m_bFourTapLuma || m_bRcdoLuma || g_iInterpolationMode != 0 || !m_bClip) {
    return false;
  }
  // Splits the vector into a full-sample step, rounded down, and a fraction of 0..3: -5 becomes -2
  // and 3, since -8 + 3 = -5.
  return interpolateLumaAveraged<int16_t>(dst, ref.offset(mv.x >> 2, mv.y >> 2), mv.x & 3, mv.y & 3, width, height);
}

bool SubPelInterpolator::predictLumaAveraged(Plane<uint8_t> dst, SourcePlane<uint8_t> ref, MotionVector mv, int width,
                                             int height) const {
  // Neither the clipping flag nor the interpolation mode matters here, because the 8-bit
  // predictLuma does not consult them.
  if (m_bFourTapLuma || m_bRcdoLuma) {
    return false;
  }
  return interpolateLumaAveraged<uint8_t>(dst, ref.offset(mv.x >> 2, mv.y >> 2), mv.x & 3, mv.y & 3, width, height);
}

void SubPelInterpolator::predictLuma16(MbBuffer16& dst, SourcePlane<int16_t> mbRef, int blk, MotionVector mv,
                                       int height, int width) const {
  // `blk` counts 4x4 blocks in raster order, four to a row: block 6 starts at x = 8, y = 4.
  const int x = 4 * (blk & 3);
  const int y = 4 * (blk >> 2);
  predictLuma(dst.luma().offset(x, y), mbRef.offset(x, y), mv, width, height);
}

void SubPelInterpolator::predictLuma8(MbBuffer8& dst, SourcePlane<uint8_t> mbRef, int blk, MotionVector mv, int height,
                                      int width) const {
  const int x = 4 * (blk & 3);
  const int y = 4 * (blk >> 2);
  predictLuma(dst.luma().offset(x, y), mbRef.offset(x, y), mv, width, height);
}

void SubPelInterpolator::predictLumaBilinear16(MbBuffer16& dst, SourcePlane<int16_t> mbRef, int blk, MotionVector mv,
                                               int height, int width) const {
  const int x = 4 * (blk & 3);
  const int y = 4 * (blk >> 2);
  // Unlike predictLuma, the bilinear kernel receives the fractions separately, so the full-sample
  // displacement is applied here.
  predictLumaBilinear(dst.luma().offset(x, y), mbRef.offset(x + (mv.x >> 2), y + (mv.y >> 2)), mv.x & 3, mv.y & 3,
                      width, height);
}

namespace {

template <typename Picture>
StatusCode upsample(Picture& source, Picture& half, bool fourTap, bool reduced) {
  if (!source.hasMemory() || !half.hasMemory()) {
    return fail(StatusCode::Failure, "half-sample plane: a picture has no memory");
  }
  const YuvBufferLayout& layout = source.layout();
  // The border computed around the picture stops 4 samples short of the smaller margin, which
  // leaves source samples for filter taps reaching beyond it. Margins of 32 and 16 give 12.
  const int extend = std::min(layout.xMargin(), layout.halfYMargin()) - 4;
  // Same precedence as in predictLuma: 4-tap wins over reduced when both flags are set.
  const HalfSampleFilter filter = fourTap   ? HalfSampleFilter::FourTap
                                  : reduced ? HalfSampleFilter::Reduced
                                            : HalfSampleFilter::Standard;
  buildHalfSamplePlane(half.planes().luma, SourcePlane<typename Picture::Sample>(source.planes().luma), source.width(),
                       source.height(), extend, filter);
  return StatusCode::Ok;
}

}  // namespace

StatusCode SubPelInterpolator::upsampleFrame16(PictureBuffer16& source, PictureBuffer16& half) {
  return upsample(source, half, m_bFourTapLuma, m_bRcdoLuma);
}

StatusCode SubPelInterpolator::upsampleFrame8(PictureBuffer8& source, PictureBuffer8& half) {
  return upsample(source, half, m_bFourTapLuma, m_bRcdoLuma);
}

}  // namespace h264
