#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

/// Where both programs put finished pictures: 8-bit planes of YUV 4:2:0, chroma with half the stride.
class PictureSink {
public:
  virtual ~PictureSink() = default;

  /// Writes `height` lines of `width` luma bytes, then height/2 lines of width/2 bytes of Cb and of Cr (chroma line
  /// distance stride/2).
  virtual StatusCode writeFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, unsigned height, unsigned width,
                                unsigned stride) = 0;
  /// Closes the output; a failing close is returned.
  virtual StatusCode close() = 0;
};

}  // namespace h264
