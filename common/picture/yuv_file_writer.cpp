/*
 * Packs the three planes of a picture without their stride gaps into one reused buffer and hands
 * it to the file in a single write. `open` has to succeed before the first `writeFrame`; pictures
 * follow one another with no header, so a reader must know their size.
 */
#include "common/picture/yuv_file_writer.h"

#include <cstdio>
#include <cstring>

namespace h264 {

StatusCode YuvFileWriter::open(const std::string& fileName) {
  if (fileName.empty()) {
    return fail(StatusCode::Failure, "no YUV output file name given");
  }
  if (failed(m_cFile.open(fileName, RawFile::Mode::Write, 0666))) {
    std::fprintf(stderr, "failed to open YUV output file %s\n", fileName.c_str());
    return failReported(StatusCode::Failure);
  }
  return StatusCode::Ok;
}

StatusCode YuvFileWriter::writeFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, unsigned height,
                                     unsigned width, unsigned stride) {
  // Recorded before the write, so the last size is that of the last attempt, even a failed one.
  m_uiWidth = width;
  m_uiHeight = height;
  const unsigned chromaWidth = width / 2;
  const unsigned chromaHeight = height / 2;
  // For 176x144 this is 25344 luma and twice 6336 chroma bytes, 38016 in all.
  const std::size_t lumaBytes = std::size_t{width} * height;
  const std::size_t chromaBytes = std::size_t{chromaWidth} * chromaHeight;
  m_aucPicture.resize(lumaBytes + 2 * chromaBytes);
  uint8_t* out = m_aucPicture.data();
  // `out` is captured by reference and moves on across the three calls, so their order is the
  // plane order in the file.
  auto pack = [&out](const uint8_t* plane, unsigned lines, unsigned lineWidth, std::size_t distance) {
    for (unsigned line = 0; line < lines; ++line, out += lineWidth) {
      std::memcpy(out, plane + line * distance, lineWidth);
    }
  };
  pack(y, height, width, stride);
  pack(u, chromaHeight, chromaWidth, stride / 2);
  pack(v, chromaHeight, chromaWidth, stride / 2);
  if (m_aucPicture.empty()) {
    return StatusCode::Ok;
  }
  return m_cFile.write(m_aucPicture.data(), m_aucPicture.size());
}

StatusCode YuvFileWriter::close() {
  // Closing twice, or without an open file, is Ok.
  return m_cFile.isOpen() ? m_cFile.close() : StatusCode::Ok;
}

}  // namespace h264
