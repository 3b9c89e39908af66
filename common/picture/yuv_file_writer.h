#pragma once

#include <string>
#include <vector>

#include "common/picture/picture_sink.h"
#include "common/picture/raw_file.h"

namespace h264 {

/// Writes raw planar 8-bit YUV 4:2:0 pictures, one system write per picture.
class YuvFileWriter final : public PictureSink {
public:
  YuvFileWriter() = default;
  ~YuvFileWriter() override = default;

  /// Prints "failed to open YUV output file <name>" on standard error when the file cannot be made; Failure for an
  /// empty name.
  StatusCode open(const std::string& fileName);

  StatusCode writeFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, unsigned height, unsigned width,
                        unsigned stride) override;
  StatusCode close() override;

  unsigned lastWidth() const { return m_uiWidth; }
  unsigned lastHeight() const { return m_uiHeight; }

private:
  RawFile m_cFile;
  unsigned m_uiWidth = 0;
  unsigned m_uiHeight = 0;
  std::vector<uint8_t> m_aucPicture;  ///< The packed picture of one write.
};

}  // namespace h264
