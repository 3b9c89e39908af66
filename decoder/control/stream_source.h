#pragma once

#include <cstdint>
#include <memory>

#include "common/base/status.h"

namespace h264 {

class PayloadBuffer;

/// The decoder's byte-stream input, one NAL unit at a time. The main loop saves the position before it looks ahead
/// for the end of an access unit and restores it to read the same NAL units again.
class StreamSource {
public:
  virtual ~StreamSource() = default;

  /// Hands out the next NAL unit: its header byte first, no start code, emulation-prevention bytes in place. At the
  /// end of the stream `endOfStream` is set and the packet is empty (but there). The packet is the caller's on every
  /// path.
  virtual StatusCode readNalUnit(std::unique_ptr<PayloadBuffer>& packet, bool& endOfStream) = 0;
  /// Failure for a null packet.
  virtual StatusCode releaseNalUnit(std::unique_ptr<PayloadBuffer> packet) = 0;
  virtual StatusCode savePosition(int64_t& position) = 0;
  virtual StatusCode restorePosition(int64_t position) = 0;
  /// The position of the next byte to read; -1 when closed.
  virtual int64_t tell() = 0;
  virtual StatusCode uninit() = 0;
};

}  // namespace h264
