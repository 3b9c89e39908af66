#pragma once

#include <array>

#include "common/base/status.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;

/// One command of ref_pic_list_reordering() (H.264 clause 7.3.3.1).
struct ReorderingCommand {
  unsigned reordering_of_pic_nums_idc = 3;  ///< 3 ends the list.
  unsigned value = 0;                       ///< abs_diff_pic_num_minus1 or long_term_pic_num.

  bool operator==(const ReorderingCommand&) const = default;
};

/// The reordering commands of one reference list.
class RefPicListReordering {
public:
  /// One command for each of up to 64 active references, and the end.
  static constexpr unsigned kMaxCommands = 65;

  void clear();
  StatusCode write(HeaderSyntaxWriterIf& writer) const;
  /// Refuses (InvalidValue) an idc above 3 and more than `numRefIdxActive` commands before the end.
  StatusCode read(HeaderSyntaxReaderIf& reader, unsigned numRefIdxActive);

  /// The commands up to and including the first end command.
  unsigned getCommandCount() const;
  const ReorderingCommand& get(unsigned index) const { return m_aCommands[index]; }
  ReorderingCommand& get(unsigned index) { return m_aCommands[index]; }
  void set(unsigned index, unsigned idc, unsigned value) { m_aCommands[index] = {idc, value}; }

  bool operator==(const RefPicListReordering&) const = default;

  bool ref_pic_list_reordering_flag = false;

private:
  std::array<ReorderingCommand, kMaxCommands> m_aCommands{};
};

}  // namespace h264
