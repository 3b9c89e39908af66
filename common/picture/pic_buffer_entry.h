#pragma once

#include <cstdint>

namespace h264 {

/// The record by which a program lends the sample memory of one picture to a library and gets it back. In the
/// decoder the memory is an 8-bit picture of the base layer's layout (six plane units); the decoded picture buffer
/// counts the entries that hold it and writes the POC of the picture it outputs.
struct PicBufferEntry {
  PicBufferEntry(uint8_t* buffer = nullptr, int first = 0, int64_t poc = 0)
      : m_iFirst(first), m_pucBuffer(buffer), m_llPoc(poc) {}

  int m_iFirst = 0;
  uint8_t* m_pucBuffer = nullptr;  ///< Not owned by the record.
  int m_iReferenceCount = 0;
  int m_iReserved = 0;
  int64_t m_llPoc = 0;
  /// Copied into a decoded picture buffer entry's picture structure code when a picture starts in it.
  int m_iStructureCode = -1;
  int m_aiReserved[4] = {};
  bool m_bReserved = false;
};

}  // namespace h264
