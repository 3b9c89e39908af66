#pragma once

#include "common/base/status.h"

namespace h264 {

/// The source of every syntax element above the macroblock layer, the reading twin of HeaderSyntaxWriterIf. A read
/// past the end of the payload returns the bit reader's status (and gives its reason, naming the label).
class HeaderSyntaxReaderIf {
public:
  virtual ~HeaderSyntaxReaderIf() = default;

  /// se(v), clause 9.1.1.
  virtual StatusCode readSe(int& value, const char* label) = 0;
  /// ue(v), clause 9.1; a code longer than 32 bits is refused.
  virtual StatusCode readUe(unsigned& value, const char* label) = 0;
  /// u(n), n up to 32.
  virtual StatusCode readBits(unsigned& value, unsigned length, const char* label) = 0;
  /// One bit; true only for the bit value 1.
  virtual StatusCode readFlag(bool& flag, const char* label) = 0;
  /// Off a byte boundary, reads up to it and fails (Failure) unless the bits are a one followed by zeros; on a
  /// boundary reads nothing.
  virtual StatusCode readByteAlignWithStopBit() = 0;
  /// Skips to the next byte boundary without looking at the bits.
  virtual StatusCode readZeroAlign() = 0;
  /// True while more than the stop bit is unread (more_rbsp_data() of clause 7.2).
  virtual bool moreRbspData() = 0;
};

}  // namespace h264
