#pragma once

#include <array>

#include "common/base/status.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;

/// One memory_management_control_operation with its parameters (H.264 clause 7.3.3.3): parameter 1 is
/// difference_of_pic_nums_minus1, long_term_pic_num, long_term_frame_idx or max_long_term_frame_idx_plus1 by operation,
/// parameter 2 the long_term_frame_idx of operation 3.
struct MemoryManagementOp {
  unsigned memory_management_control_operation = 0;
  unsigned param1 = 0;
  unsigned param2 = 0;

  bool operator==(const MemoryManagementOp&) const = default;
};

/// The marking operations of a slice; the list ends at the first operation 0.
class MemoryManagementOps {
public:
  /// The encoder writes up to 65 operations; one more entry holds the end.
  static constexpr unsigned kCapacity = 66;

  void clear() { m_aOps.fill({}); }
  StatusCode write(HeaderSyntaxWriterIf& writer) const;
  /// Refuses (InvalidValue) an operation above 6 and a list that does not fit.
  StatusCode read(HeaderSyntaxReaderIf& reader);

  /// The operations before the end.
  unsigned getCount() const;
  const MemoryManagementOp& get(unsigned index) const { return m_aOps[index]; }
  /// Failure beyond the capacity (the last entry is kept for the end).
  StatusCode set(unsigned index, unsigned operation, unsigned param1, unsigned param2 = 0);

  bool operator==(const MemoryManagementOps&) const = default;

private:
  std::array<MemoryManagementOp, kCapacity> m_aOps{};
};

}  // namespace h264
