#pragma once

#include "common/base/status.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;

/// The deblocking control of a slice (H.264 clause 7.3.3). The offsets are held doubled: slice_alpha_c0_offset_div2
/// x 2.
struct DeblockingParameters {
  unsigned disable_deblocking_filter_idc = 0;
  int slice_alpha_c0_offset = 0;
  int slice_beta_offset = 0;

  StatusCode write(HeaderSyntaxWriterIf& writer) const;
  /// Refuses (Failure) an idc above 2 and a div2 value outside -6..6.
  StatusCode read(HeaderSyntaxReaderIf& reader);

  bool operator==(const DeblockingParameters&) const = default;
};

}  // namespace h264
