/*
 * Turns a planar 4:2:0 file into caller-owned buffers, one picture per call. `open` stores the
 * geometry and the file stays positioned between calls, so `readFrame` must consume exactly one
 * picture's bytes: `readPlane` runs for Y, U and V in file order, and lines that are not kept are
 * skipped by seeking. A call that fails midway leaves the position inside a picture.
 */
#include "common/picture/yuv_file_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace h264 {

StatusCode YuvFileReader::open(const std::string& fileName, unsigned height, unsigned width, unsigned firstLine,
                               unsigned endLine, int fillMode) {
  if (height == 0 || width == 0) {
    return fail(StatusCode::Failure, "%s: picture size %ux%u", fileName.c_str(), width, height);
  }
  m_uiHeight = height;
  m_uiWidth = width;
  m_uiFirstLine = firstLine;
  m_uiEndLine = endLine;
  m_iFillMode = fillMode;
  if (failed(m_cFile.open(fileName, RawFile::Mode::Read))) {
    std::fprintf(stderr, "failed to open YUV input file %s\n", fileName.c_str());
    return failReported(StatusCode::Failure);
  }
  return StatusCode::Ok;
}

StatusCode YuvFileReader::readFrame(uint8_t* y, uint8_t* u, uint8_t* v, unsigned bufHeight, unsigned bufWidth,
                                    unsigned stride) {
  if (bufHeight < m_uiHeight || bufWidth < m_uiWidth) {
    return fail(StatusCode::Failure, "YUV input: a buffer of %ux%u for pictures of %ux%u", bufWidth, bufHeight,
                m_uiWidth, m_uiHeight);
  }
  RETURN_IF_FAILED(readPlane(y, bufHeight, bufWidth, stride, m_uiHeight, m_uiWidth, m_uiFirstLine, m_uiEndLine));
  // Chroma halves round down, so a buffer that fits in luma also fits here. The same fill mode
  // applies to half as many extra lines.
  for (uint8_t* chroma : {u, v}) {
    RETURN_IF_FAILED(readPlane(chroma, bufHeight >> 1, bufWidth >> 1, stride >> 1, m_uiHeight >> 1, m_uiWidth >> 1,
                               m_uiFirstLine >> 1, m_uiEndLine >> 1));
  }
  return StatusCode::Ok;
}

StatusCode YuvFileReader::readPlane(uint8_t* buffer, unsigned bufHeight, unsigned bufWidth, unsigned stride,
                                    unsigned picHeight, unsigned picWidth, unsigned firstLine, unsigned endLine) {
  if (bufWidth < picWidth || bufHeight < picHeight) {
    return fail(StatusCode::Failure, "YUV input: a plane of %ux%u for %ux%u samples", bufWidth, bufHeight, picWidth,
                picHeight);
  }
  // A skip that fails counts as the end of the input, the same as a picture that breaks off.
  auto skip = [this](std::size_t bytes) {
    if (bytes == 0) {
      return StatusCode::Ok;
    }
    return failed(m_cFile.seek(static_cast<int64_t>(bytes), RawFile::Origin::Current))
               ? fail(StatusCode::EndOfFile, "%s: cannot skip %zu bytes", m_cFile.name().c_str(), bytes)
               : StatusCode::Ok;
  };
  // Clamping gives first <= last <= picHeight. With 288 lines, a range of 16 to ~0u keeps 16..287;
  // a start of 300 gives first = last = 288, so nothing is read and the whole plane is skipped.
  const unsigned first = std::min(firstLine, picHeight);
  const unsigned last = std::max(first, std::min(endLine, picHeight));
  uint8_t* line = buffer;
  // `line` runs on through all the loops below, so each of them must advance it by one stride per
  // row. Samples between bufWidth and stride are never written.
  for (unsigned row = 0; row < first; ++row, line += stride) {
    std::memset(line, 0, bufWidth);
  }
  RETURN_IF_FAILED(skip(std::size_t{first} * picWidth));

  // The kept lines lie one after another in the file: one read for all of them.
  const std::size_t keptBytes = std::size_t{last - first} * picWidth;
  if (keptBytes != 0) {
    m_aucLines.resize(keptBytes);
    RETURN_IF_FAILED(m_cFile.readExactly(m_aucLines.data(), keptBytes));
  }
  for (unsigned row = first; row < last; ++row, line += stride) {
    std::memcpy(line, m_aucLines.data() + std::size_t{row - first} * picWidth, picWidth);
    std::memset(line + picWidth, 0, bufWidth - picWidth);
  }

  const bool cut = last < picHeight;
  if (cut) {
    for (unsigned row = last; row < picHeight; ++row, line += stride) {
      std::memset(line, 0, bufWidth);
    }
    // The dropped tail still has to be passed over, or the next plane would start inside this one.
    RETURN_IF_FAILED(skip(std::size_t{picHeight - last} * picWidth));
  }
  if (bufHeight == picHeight) {
    return StatusCode::Ok;
  }

  const unsigned extra = bufHeight - picHeight;
  const int mode = cut ? kFillZero : m_iFillMode;
  switch (mode) {
    case kFillZero:
      for (unsigned row = 0; row < extra; ++row, line += stride) {
        std::memset(line, 0, bufWidth);
      }
      break;
    case kFillRepeatLine:
      for (unsigned row = 0; row < extra; ++row, line += stride) {
        std::memcpy(line, line - stride, bufWidth);
      }
      break;
    case kFillRepeatPair:
      // The test runs per plane: 6 extra luma lines pass, but their 3 chroma lines fail, after
      // luma has been read.
      if (extra % 2 != 0) {
        return fail(StatusCode::Failure, "YUV input: %u extra lines cannot repeat a pair of lines", extra);
      }
      for (unsigned row = 0; row < extra; ++row, line += stride) {
        // Two lines up has the same parity, so each field continues with its own last line.
        std::memcpy(line, line - 2 * std::size_t{stride}, bufWidth);
      }
      break;
    // Any other mode value leaves the extra lines as the caller had them.
    default:
      break;
  }
  return StatusCode::Ok;
}

StatusCode YuvFileReader::uninit() {
  m_uiHeight = m_uiWidth = 0;
  return m_cFile.isOpen() ? m_cFile.close() : StatusCode::Ok;
}

}  // namespace h264
