#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/picture/raw_file.h"
#include "decoder/control/stream_source.h"

namespace h264 {

/// Cuts an H.264 Annex B byte-stream file into NAL units. The file is read in large blocks; positions are those of
/// the file, so a saved position stays exact whatever the block held.
class StreamFileReader final : public StreamSource {
public:
  StreamFileReader();
  ~StreamFileReader() override = default;

  /// Prints "failed to open input bitstream file <name>" on standard error when the file cannot be opened.
  /// EndOfFile for an empty file.
  StatusCode open(const std::string& fileName);

  StatusCode readNalUnit(std::unique_ptr<PayloadBuffer>& packet, bool& endOfStream) override;
  StatusCode releaseNalUnit(std::unique_ptr<PayloadBuffer> packet) override;
  StatusCode savePosition(int64_t& position) override;
  StatusCode restorePosition(int64_t position) override;
  int64_t tell() override;
  StatusCode uninit() override;

private:
  /// Makes at least `count` bytes from the cursor available when the file has them; false when it ends before.
  StatusCode fill(std::size_t count, bool& available);
  /// The byte at the cursor, or false at the end of the file.
  StatusCode nextByte(uint8_t& byte, bool& available);

  RawFile m_cFile;
  std::vector<uint8_t> m_aucBuffer;
  int64_t m_llBufferStart = 0;  ///< File position of m_aucBuffer[0].
  std::size_t m_uiBegin = 0;    ///< The cursor, an index into m_aucBuffer.
  std::size_t m_uiEnd = 0;      ///< Bytes of m_aucBuffer that hold file data.
  bool m_bEndOfFile = false;    ///< The file has no bytes beyond m_uiEnd.
};

}  // namespace h264
