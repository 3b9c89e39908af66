#pragma once

#include "common/base/status.h"

namespace h264 {

/// The sink of every syntax element above the macroblock layer: parameter sets, slice headers and SEI messages write
/// through it element by element (descriptors of H.264 clause 7.2). Each call carries a constant trace label such as
/// "SPS: profile_idc"; implementations may print it and never store it. A failed write returns the bit writer's status
/// and leaves the bits written so far.
class HeaderSyntaxWriterIf {
public:
  virtual ~HeaderSyntaxWriterIf() = default;

  /// ue(v), clause 9.1.
  virtual StatusCode writeUe(unsigned value, const char* label) = 0;
  /// se(v): k > 0 as code number 2k - 1, k <= 0 as -2k (clause 9.1.1).
  virtual StatusCode writeSe(int value, const char* label) = 0;
  /// u(n): the low `length` bits of `value`, most significant first.
  virtual StatusCode writeBits(unsigned value, unsigned length, const char* label) = 0;
  /// i(n): `value` masked to `length` bits.
  virtual StatusCode writeSignedBits(int value, unsigned length, const char* label) = 0;
  virtual StatusCode writeFlag(bool flag, const char* label) = 0;
  /// Bits written so far through the underlying bit writer.
  virtual unsigned getWrittenBitCount() const = 0;
};

}  // namespace h264
