#pragma once

#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/kernels/interpolation.h"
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

  /// The second list of a default bi-prediction averaged into `dst` as it is made (see interpolateLumaAveraged). False,
  /// with nothing written, for the filters that a sequence or the refinement mode switch on, or where no fused kernel
  /// serves the block.
  bool predictLumaAveraged(Plane<int16_t> dst, SourcePlane<int16_t> ref, MotionVector mv, int width, int height) const;
  bool predictLumaAveraged(Plane<uint8_t> dst, SourcePlane<uint8_t> ref, MotionVector mv, int width, int height) const;

  /// The half-sample plane of a picture; -1 when either has no memory.
  virtual StatusCode upsampleFrame16(PictureBuffer16& source, PictureBuffer16& half);
  virtual StatusCode upsampleFrame8(PictureBuffer8& source, PictureBuffer8& half);

  bool m_bClip = true;
  bool m_bRcdoLuma = false;     ///< the SPS's rdco_motion_compensation_y
  bool m_bFourTapLuma = false;  ///< the SPS's 4tap_motion_compensation_y
};

// The plane forms are inline: they run for every partition, and pick the kernel from a few flags.
inline void SubPelInterpolator::predictLuma(Plane<int16_t> dst, SourcePlane<int16_t> ref, MotionVector mv, int width,
                                            int height) const {
  const int xFrac = mv.x & 3;
  const int yFrac = mv.y & 3;
  const SourcePlane<int16_t> source = ref.offset(mv.x >> 2, mv.y >> 2);
  if (m_bFourTapLuma) {
    interpolateLuma4Tap<int16_t>(dst, source, xFrac, yFrac, width, height, m_bClip);
  } else if (m_bRcdoLuma) {
    interpolateLumaReduced<int16_t>(dst, source, xFrac, yFrac, width, height, m_bClip);
  } else if (g_iInterpolationMode == 1) {
    interpolateLumaBilinearMode(dst, source, xFrac, yFrac, width, height);
  } else if (g_iInterpolationMode == 2) {
    interpolateLuma4Tap<int16_t>(dst, source, xFrac, yFrac, width, height, m_bClip, true);
  } else if (m_bClip) {
    interpolateLuma<int16_t>(dst, source, xFrac, yFrac, width, height);
  } else {
    interpolateLumaUnclipped(dst, source, xFrac, yFrac, width, height);
  }
}

inline void SubPelInterpolator::predictLuma(Plane<uint8_t> dst, SourcePlane<uint8_t> ref, MotionVector mv, int width,
                                            int height) const {
  const int xFrac = mv.x & 3;
  const int yFrac = mv.y & 3;
  const SourcePlane<uint8_t> source = ref.offset(mv.x >> 2, mv.y >> 2);
  if (m_bFourTapLuma) {
    interpolateLuma4Tap<uint8_t>(dst, source, xFrac, yFrac, width, height, true);
  } else if (m_bRcdoLuma) {
    interpolateLumaReduced<uint8_t>(dst, source, xFrac, yFrac, width, height, true);
  } else {
    interpolateLuma<uint8_t>(dst, source, xFrac, yFrac, width, height);
  }
}

}  // namespace h264
