/*
 * Wraps the POSIX open, lseek, read, write and close calls around a single descriptor, where -1
 * marks the closed state that the methods test first. A successful open stores the descriptor and
 * then the name, which later error messages use. Reads and writes loop over short transfers and
 * retry when a signal interrupts them, and both move the one file position that seek() sets and
 * tell() reports.
 */
#include "common/picture/raw_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace h264 {

// Closes a descriptor that is still held. A failing close goes unnoticed here, so a caller that
// needs the result has to call close() first.
RawFile::~RawFile() {
  if (isOpen()) {
    ::close(m_iDescriptor);
  }
}

StatusCode RawFile::open(const std::string& name, Mode mode, int permission) {
  if (name.empty()) {
    return fail(StatusCode::Failure, "no file name given");
  }
  if (isOpen()) {
    return fail(StatusCode::Failure, "%s: a file is open already", name.c_str());
  }
  int flags = 0;
  switch (mode) {
    case Mode::Read:
      flags = O_RDONLY;
      break;
    case Mode::Write:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Mode::Append:
      flags = O_WRONLY | O_APPEND | O_CREAT;
      break;
    case Mode::ReadWrite:
      flags = O_RDWR | O_CREAT;
      break;
    default:
      return fail(StatusCode::Failure, "%s: file mode %d is not known", name.c_str(), static_cast<int>(mode));
  }
  do {
    // The permission counts only when O_CREAT makes a new file, and the process umask still masks
    // it. A refusal leaves -1 here, so the object stays closed.
    m_iDescriptor = ::open(name.c_str(), flags, permission);
  } while (m_iDescriptor < 0 && errno == EINTR);
  if (m_iDescriptor < 0) {
    return fail(StatusCode::Failure, "%s: %s", name.c_str(), std::strerror(errno));
  }
  m_cName = name;
  return StatusCode::Ok;
}

StatusCode RawFile::close() {
  if (!isOpen()) {
    return fail(StatusCode::Failure, "closing a file that is not open");
  }
  const int result = ::close(m_iDescriptor);
  // Forgotten before the result is tested, so neither a second close() nor the destructor can
  // close a number that the system may have given to another file meanwhile.
  m_iDescriptor = -1;
  if (result != 0 && errno != EINTR) {
    return fail(StatusCode::Failure, "%s: closing failed: %s", m_cName.c_str(), std::strerror(errno));
  }
  return StatusCode::Ok;
}

StatusCode RawFile::seek(int64_t offset, Origin origin) {
  if (!isOpen()) {
    return fail(StatusCode::Failure, "seek in a file that is not open");
  }
  const int whence = origin == Origin::Start ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
  if (::lseek(m_iDescriptor, static_cast<off_t>(offset), whence) < 0) {
    return fail(StatusCode::Failure, "%s: seek to %lld failed: %s", m_cName.c_str(), static_cast<long long>(offset),
                std::strerror(errno));
  }
  return StatusCode::Ok;
}

int64_t RawFile::tell() const {
  if (!isOpen()) {
    return -1;
  }
  return static_cast<int64_t>(::lseek(m_iDescriptor, 0, SEEK_CUR));
}

StatusCode RawFile::read(void* buffer, size_t size, size_t& count) {
  count = 0;
  if (!isOpen() || size == 0) {
    return fail(StatusCode::Failure, "read of %zu bytes from a file that is not open", size);
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  // With size 100 and 60 bytes left, the first pass can bring 60 and the next gets 0, which ends
  // the loop with count 60 and Ok. After a read error, count still tells how many bytes arrived
  // before it.
  while (count < size) {
    const ssize_t result = ::read(m_iDescriptor, bytes + count, size - count);
    if (result > 0) {
      count += static_cast<size_t>(result);
    } else if (result == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(StatusCode::Failure, "%s: read failed: %s", m_cName.c_str(), std::strerror(errno));
    }
  }
  if (count == 0) {
    return fail(StatusCode::EndOfFile, "%s: end of file", m_cName.c_str());
  }
  return StatusCode::Ok;
}

StatusCode RawFile::readExactly(void* buffer, size_t size) {
  size_t count = 0;
  // A short block is Ok for read(), so the count has to be compared as well. The bytes that did
  // arrive are in the buffer and the file position has moved past them.
  RETURN_IF_FAILED(read(buffer, size, count));
  if (count < size) {
    return fail(StatusCode::EndOfFile, "%s: the file ends inside a block of %zu bytes", m_cName.c_str(), size);
  }
  return StatusCode::Ok;
}

StatusCode RawFile::write(const void* data, size_t length) {
  if (!isOpen() || length == 0) {
    return fail(StatusCode::Failure, "write of %zu bytes to a file that is not open", length);
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t written = 0;
  while (written < length) {
    const ssize_t result = ::write(m_iDescriptor, bytes + written, length - written);
    if (result > 0) {
      written += static_cast<size_t>(result);
    } else if (result < 0 && errno == EINTR) {
      continue;
    } else {
      return fail(StatusCode::Failure, "%s: write failed: %s", m_cName.c_str(),
                  result < 0 ? std::strerror(errno) : "nothing written");
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
