#pragma once

#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/macroblock/motion_vector.h"

namespace h264 {

class MbBuffer16;
class MbBuffer8;
class PictureBuffer16;
class PictureBuffer8;

/// The process-wide luma interpolation mode while refinement differences are compensated: 0 the standard filters,
/// 1 the bilinear mode filter, 2 the modified 4-tap filter.
extern int g_iInterpolationMode;

/// Luma prediction of a block at any quarter-sample vector (H.264 8.4.2.2.1 and the filters a sequence parameter set
/// can switch on), for 8-bit and 16-bit pictures, and the 2x half-sample planes of whole pictures.
class SubPelInterpolator {
public:
  SubPelInterpolator() = default;
  virtual ~SubPelInterpolator() = default;

  virtual int initKernels();
  int uninit() { return 0; }
  void setClipping(bool clip) { m_bClip = clip; }
  bool getClipping() const { return m_bClip; }

  /// The height x width luma block whose top-left 4x4 block is `blk` of the macroblock at `mbRef`, the reference
  /// picture's luma at the current macroblock's position, into dst's luma.
  void predictLuma16(MbBuffer16& dst, SourcePlane<int16_t> mbRef, int blk, MotionVector mv, int height,
                     int width) const;
  void predictLuma8(MbBuffer8& dst, SourcePlane<uint8_t> mbRef, int blk, MotionVector mv, int height, int width) const;
  void predictLumaBilinear16(MbBuffer16& dst, SourcePlane<int16_t> mbRef, int blk, MotionVector mv, int height,
                             int width) const;

  /// The plane forms: `dst` and `ref` at the block's own position (ref not yet displaced by the vector).
  void predictLuma(Plane<int16_t> dst, SourcePlane<int16_t> ref, MotionVector mv, int width, int height) const;
  void predictLuma(Plane<uint8_t> dst, SourcePlane<uint8_t> ref, MotionVector mv, int width, int height) const;

  /// The half-sample plane of a picture; -1 when either has no memory.
  virtual StatusCode upsampleFrame16(PictureBuffer16& source, PictureBuffer16& half);
  virtual StatusCode upsampleFrame8(PictureBuffer8& source, PictureBuffer8& half);

  bool m_bClip = true;
  bool m_bRcdoLuma = false;     ///< the SPS's rdco_motion_compensation_y
  bool m_bFourTapLuma = false;  ///< the SPS's 4tap_motion_compensation_y
};

}  // namespace h264
