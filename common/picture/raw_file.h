#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/status.h"

namespace h264 {

/// A file descriptor with 64-bit positions; every file class of both programs reads and writes through it. Reads and
/// writes go on until they are done, so a signal or a pipe never shortens them.
class RawFile {
public:
  enum class Mode : int { Read = 0, Write = 1, Append = 2, ReadWrite = 3 };
  enum class Origin : int { Start = 0, Current = 1, End = 2 };

  RawFile() = default;
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  /// Write truncates and creates, Append creates, ReadWrite creates. Fails for an empty name, an open file or a
  /// refusal of the system.
  StatusCode open(const std::string& name, Mode mode, int permission = 0666);
  /// The descriptor is closed whatever the result.
  StatusCode close();
  StatusCode seek(int64_t offset, Origin origin);
  /// -1 when closed or on failure.
  int64_t tell() const;
  /// Reads up to `size` bytes, fewer only at the end of the file. EndOfFile when no byte is left; Failure when not
  /// open, for a size of 0 or a read error.
  StatusCode read(void* buffer, size_t size, size_t& count);
  /// Reads exactly `size` bytes: EndOfFile when the file ends before, Failure on an error.
  StatusCode readExactly(void* buffer, size_t size);
  /// Writes all `length` bytes. Failure when not open, for a length of 0 or when the system refuses.
  StatusCode write(const void* data, size_t length);

  bool isOpen() const { return m_iDescriptor >= 0; }
  const std::string& name() const { return m_cName; }

private:
  int m_iDescriptor = -1;
  std::string m_cName;
};

}  // namespace h264
