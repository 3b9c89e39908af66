#pragma once

#include <string>

#include "common/picture/raw_file.h"
#include "common/picture/stream_sink.h"

namespace h264 {

/// Writes a byte stream to one file or, when asked, a new numbered file per call: out.264, then out1.264,
/// out2.264 and so on.
class StreamFileWriter final : public StreamSink {
public:
  StreamFileWriter() = default;
  ~StreamFileWriter() override = default;

  /// Prints "Failed to create output bitstream <name>" on standard error when the file cannot be made.
  StatusCode open(const std::string& fileName, bool splitPerNalUnit);

  StatusCode uninit() override;
  StatusCode writeRaw(const uint8_t* data, uint32_t length) override;
  StatusCode writeBuffer(const PayloadIf& buffer, bool newFile) override;
  StatusCode writeView(const PayloadView* view, bool newFile) override;

  /// The name of the n-th split file (n from 1): n in front of the last "." of the name, or at its end without one.
  static std::string splitFileName(const std::string& fileName, unsigned number);

private:
  unsigned m_uiFileNumber = 0;
  RawFile m_cFile;
  std::string m_cFileName;
  bool m_bSplit = false;
};

}  // namespace h264
