#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

class PayloadIf;
class PayloadView;

/// Where the encoder writes its byte stream. The sink adds nothing to the bytes it is given.
class StreamSink {
public:
  virtual ~StreamSink() = default;

  /// Closes the output; a failing close is returned.
  virtual StatusCode uninit() = 0;
  /// A length of 0 writes nothing and succeeds.
  virtual StatusCode writeRaw(const uint8_t* data, uint32_t length) = 0;
  virtual StatusCode writeBuffer(const PayloadIf& buffer, bool newFile) = 0;
  /// A null view writes nothing. `newFile` starts the next numbered file when the sink splits its output.
  virtual StatusCode writeView(const PayloadView* view, bool newFile) = 0;
};

}  // namespace h264
