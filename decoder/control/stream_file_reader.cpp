/*
 * Splits a byte stream read from disk into packets by searching for start codes in a sliding
 * in-memory window. fill() does the reading, and readNalUnit() draws on it in two ways: byte by
 * byte through nextByte() for the start code, then in bulk for the payload, which is copied out
 * before the cursor passes it. Positions are absolute file offsets, formed as m_llBufferStart plus
 * the cursor, so they survive the window moving. A file has to be open before units are read or
 * positions are saved or restored.
 */
#include "decoder/control/stream_file_reader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/picture/payload_buffer.h"

namespace h264 {
namespace {

/// Bytes read from the file at once.
constexpr std::size_t kReadSize = std::size_t{1} << 20;
/// Bytes kept behind the cursor when the block moves on, so that restoring a position a few NAL units back needs no
/// new read.
constexpr std::size_t kKeepBehind = std::size_t{4} << 20;

}  // namespace

StreamFileReader::StreamFileReader() = default;

StatusCode StreamFileReader::open(const std::string& fileName) {
  if (failed(m_cFile.open(fileName, RawFile::Mode::Read))) {
    std::fprintf(stderr, "failed to open input bitstream file %s\n", fileName.c_str());
    return failReported(StatusCode::Failure);
  }
  m_llBufferStart = 0;
  m_uiBegin = m_uiEnd = 0;
  m_bEndOfFile = false;
  bool available = false;
  // Asking for one byte detects an empty file and also loads the first block.
  RETURN_IF_FAILED(fill(1, available));
  if (!available) {
    return fail(StatusCode::EndOfFile, "%s: the bitstream file is empty", fileName.c_str());
  }
  return StatusCode::Ok;
}

// May move or reallocate the buffer, so pointers into m_aucBuffer must be taken again after a
// call; offsets from the cursor stay right.
StatusCode StreamFileReader::fill(std::size_t count, bool& available) {
  while (m_uiEnd - m_uiBegin < count && !m_bEndOfFile) {
    if (m_aucBuffer.size() - m_uiEnd < kReadSize) {
      // With cursor and end both at 5 MiB in a full 5 MiB buffer, 1 MiB is dropped, both indices
      // become 4 MiB, and the freed space takes the next read without a resize. m_llBufferStart
      // grows by the same amount, which keeps tell() unchanged.
      const std::size_t discard = m_uiBegin > kKeepBehind ? m_uiBegin - kKeepBehind : 0;
      if (discard != 0) {
        std::memmove(m_aucBuffer.data(), m_aucBuffer.data() + discard, m_uiEnd - discard);
        m_llBufferStart += static_cast<int64_t>(discard);
        m_uiBegin -= discard;
        m_uiEnd -= discard;
      }
      if (m_aucBuffer.size() - m_uiEnd < kReadSize) {
        m_aucBuffer.resize(m_uiEnd + kReadSize);
      }
    }
    std::size_t read = 0;
    const std::size_t wanted = m_aucBuffer.size() - m_uiEnd;
    const StatusCode status = m_cFile.read(m_aucBuffer.data() + m_uiEnd, wanted, read);
    if (status == StatusCode::EndOfFile) {
      m_bEndOfFile = true;
    } else {
      RETURN_IF_FAILED(status);
      m_uiEnd += read;
      // A read stops short only at the end of the file.
      m_bEndOfFile = read < wanted;
    }
  }
  available = m_uiEnd - m_uiBegin >= count;
  return StatusCode::Ok;
}

StatusCode StreamFileReader::nextByte(uint8_t& byte, bool& available) {
  RETURN_IF_FAILED(fill(1, available));
  if (available) {
    byte = m_aucBuffer[m_uiBegin++];
  }
  return StatusCode::Ok;
}

StatusCode StreamFileReader::readNalUnit(std::unique_ptr<PayloadBuffer>& packet, bool& endOfStream) {
  // Created ahead of the other checks so that the caller gets a packet at the end of the stream
  // too.
  packet.reset(new (std::nothrow) PayloadBuffer);
  endOfStream = false;
  if (!packet) {
    return fail(StatusCode::Failure, "out of memory for a NAL unit");
  }
  if (!m_cFile.isOpen()) {
    return fail(StatusCode::Failure, "reading a NAL unit from a bitstream file that is not open");
  }
  for (;;) {
    // The start code: two or more zero bytes and a one.
    int zeros = 0;
    for (;;) {
      uint8_t byte = 0;
      bool available = false;
      RETURN_IF_FAILED(nextByte(byte, available));
      if (!available) {
        endOfStream = true;
        return StatusCode::Ok;
      }
      if (byte == 0) {
        ++zeros;
        continue;
      }
      if (byte == 1 && zeros >= 2) {
        break;
      }
      return fail(StatusCode::Failure, "bitstream: byte 0x%02x at position %lld where a start code belongs", byte,
                  static_cast<long long>(tell() - 1));
    }

    // The NAL unit runs up to the next 00 00 01 or the end of the file; the zero bytes in front of the next start
    // code stay with it.
    std::size_t length = 0;
    bool found = false;
    for (;;) {
      bool available = false;
      // `length` survives a refill, so the scan resumes where it stopped instead of starting over.
      RETURN_IF_FAILED(fill(length + 3, available));
      const uint8_t* data = m_aucBuffer.data() + m_uiBegin;
      const std::size_t size = m_uiEnd - m_uiBegin;
      while (length + 3 <= size) {
        // A third byte above 1 rules out a start code beginning at any of these three offsets, so
        // all are skipped. In 65 00 00 01 the third byte is 0, so the scan steps by one and then
        // matches with length 1.
        if (data[length + 2] > 1) {
          length += 3;
        } else if (data[length + 2] == 1 && data[length + 1] == 0 && data[length] == 0) {
          found = true;
          break;
        } else {
          ++length;
        }
      }
      if (found || !available) {
        break;
      }
    }
    if (!found) {
      // Takes in the last one or two bytes as well, which are too few for the three-byte test.
      length = m_uiEnd - m_uiBegin;
      if (length == 0) {
        return fail(StatusCode::Failure, "bitstream: a start code at the end of the file");
      }
    }

    const uint8_t* unit = m_aucBuffer.data() + m_uiBegin;
    // Only tells whether the unit is all zeros; the copy still uses the full `length`.
    std::size_t significant = length;
    while (significant > 0 && unit[significant - 1] == 0) {
      --significant;
    }
    if (significant == 0) {
      // Two start codes in a row, or zero bytes between them: no NAL unit.
      m_uiBegin += length;
      continue;
    }
    if (length > UINT32_MAX) {
      return fail(StatusCode::Failure, "bitstream: a NAL unit of %zu bytes", length);
    }
    auto* block = new (std::nothrow) uint8_t[length];
    if (block == nullptr) {
      return fail(StatusCode::Failure, "out of memory for a NAL unit of %zu bytes", length);
    }
    std::memcpy(block, unit, length);
    packet->assign(block, static_cast<uint32_t>(length));
    m_uiBegin += length;
    return StatusCode::Ok;
  }
}

StatusCode StreamFileReader::releaseNalUnit(std::unique_ptr<PayloadBuffer> packet) {
  if (!packet) {
    return fail(StatusCode::Failure, "releasing a NAL unit that is not there");
  }
  return StatusCode::Ok;
}

StatusCode StreamFileReader::savePosition(int64_t& position) {
  if (!m_cFile.isOpen()) {
    return fail(StatusCode::Failure, "the position of a bitstream file that is not open");
  }
  position = tell();
  return StatusCode::Ok;
}

StatusCode StreamFileReader::restorePosition(int64_t position) {
  if (!m_cFile.isOpen()) {
    return fail(StatusCode::Failure, "restoring a position in a bitstream file that is not open");
  }
  // The end itself is accepted, because the file's read position stands there and the next fill()
  // carries on from it. m_bEndOfFile stays valid, as it describes m_uiEnd and not the cursor.
  if (position >= m_llBufferStart && position <= m_llBufferStart + static_cast<int64_t>(m_uiEnd)) {
    m_uiBegin = static_cast<std::size_t>(position - m_llBufferStart);
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(m_cFile.seek(position, RawFile::Origin::Start));
  // Reached only after a successful seek; the old bytes no longer match the file position, so the
  // window restarts empty.
  m_llBufferStart = position;
  m_uiBegin = m_uiEnd = 0;
  m_bEndOfFile = false;
  return StatusCode::Ok;
}

int64_t StreamFileReader::tell() {
  return m_cFile.isOpen() ? m_llBufferStart + static_cast<int64_t>(m_uiBegin) : -1;
}

StatusCode StreamFileReader::uninit() {
  return m_cFile.isOpen() ? m_cFile.close() : StatusCode::Ok;
}

}  // namespace h264
