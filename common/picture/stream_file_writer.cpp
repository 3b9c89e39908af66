/*
 * Passes byte ranges to a RawFile and, in split mode, changes to the next numbered file before
 * writing a buffer that asks for one. Opening makes the file with the unnumbered name in both
 * modes, and writes go there until the first such request. Buffers are wrapped in a view so that
 * one method does the switching for both kinds of input.
 */
#include "common/picture/stream_file_writer.h"

#include <cstdio>

#include "common/picture/payload_buffer.h"

namespace h264 {

StatusCode StreamFileWriter::open(const std::string& fileName, bool splitPerNalUnit) {
  m_bSplit = splitPerNalUnit;
  m_cFileName = fileName;
  if (failed(m_cFile.open(fileName, RawFile::Mode::Write, 0666))) {
    std::fprintf(stderr, "Failed to create output bitstream %s\n", fileName.c_str());
    return failReported(StatusCode::Failure);
  }
  m_uiFileNumber = 0;
  return StatusCode::Ok;
}

StatusCode StreamFileWriter::uninit() {
  return m_cFile.isOpen() ? m_cFile.close() : StatusCode::Ok;
}

StatusCode StreamFileWriter::writeRaw(const uint8_t* data, uint32_t length) {
  // RawFile::write() fails for a length of 0, so an empty range is answered here.
  return length == 0 ? StatusCode::Ok : m_cFile.write(data, length);
}

StatusCode StreamFileWriter::writeBuffer(const PayloadIf& buffer, bool newFile) {
  const PayloadView view(buffer.getData(), buffer.getSize(), buffer.getOwner(), buffer.getOwnerSize());
  return writeView(&view, newFile);
}

std::string StreamFileWriter::splitFileName(const std::string& fileName, unsigned number) {
  // With number 3, a.b.264 becomes a.b3.264 and a name without a dot, such as stream, becomes
  // stream3.
  const std::size_t dot = fileName.rfind('.');
  const std::size_t at = dot == std::string::npos ? fileName.size() : dot;
  return fileName.substr(0, at) + std::to_string(number) + fileName.substr(at);
}

StatusCode StreamFileWriter::writeView(const PayloadView* view, bool newFile) {
  if (view == nullptr) {
    return StatusCode::Ok;
  }
  if (newFile && m_bSplit) {
    if (m_cFile.isOpen()) {
      RETURN_IF_FAILED(m_cFile.close());
    }
    // The number is raised before use, so the first split file is 1, and a failed open still uses
    // up its number.
    const std::string name = splitFileName(m_cFileName, ++m_uiFileNumber);
    if (failed(m_cFile.open(name, RawFile::Mode::Write, 0666))) {
      std::fprintf(stderr, "Failed to create output bitstream %s\n", name.c_str());
      return failReported(StatusCode::Failure);
    }
  }
  return view->getSize() != 0 ? m_cFile.write(view->getData(), view->getSize()) : StatusCode::Ok;
}

}  // namespace h264
