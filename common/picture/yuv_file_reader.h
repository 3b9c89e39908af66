#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/picture/raw_file.h"

namespace h264 {

/// Reads raw planar 8-bit YUV 4:2:0 pictures into larger buffers, with a choice of lines to keep and of how the
/// buffer lines below the picture are filled.
class YuvFileReader {
public:
  /// How the buffer lines below the picture are filled.
  enum FillMode : int {
    kFillZero = 0,
    kFillRepeatLine = 1,  ///< Every extra line repeats the last picture line.
    kFillRepeatPair = 2,  ///< The last two lines (one of each field) repeat; the extra count must be even.
  };

  YuvFileReader() = default;
  virtual ~YuvFileReader() = default;

  /// Lines from `firstLine` up to `endLine` (excluded; ~0u for all) are read, the others zeroed. Prints "failed to
  /// open YUV input file <name>" on standard error when the file cannot be opened.
  StatusCode open(const std::string& fileName, unsigned height, unsigned width, unsigned firstLine = 0,
                  unsigned endLine = ~0u, int fillMode = kFillZero);
  /// Reads the next picture. EndOfFile at the end of the input, also when the picture there is incomplete.
  StatusCode readFrame(uint8_t* y, uint8_t* u, uint8_t* v, unsigned bufHeight, unsigned bufWidth, unsigned stride);
  StatusCode uninit();

private:
  StatusCode readPlane(uint8_t* buffer, unsigned bufHeight, unsigned bufWidth, unsigned stride, unsigned picHeight,
                       unsigned picWidth, unsigned firstLine, unsigned endLine);

  RawFile m_cFile;
  unsigned m_uiHeight = 0;
  unsigned m_uiWidth = 0;
  unsigned m_uiFirstLine = 0;
  unsigned m_uiEndLine = ~0u;
  int m_iFillMode = kFillZero;
  std::vector<uint8_t> m_aucLines;  ///< The lines of one plane as the file holds them.
};

}  // namespace h264
