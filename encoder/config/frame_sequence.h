#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/base/status.h"
#include "encoder/config/frame_description.h"
#include "encoder/config/frame_sequence_part.h"

namespace h264 {

/// The coding structure of AVC mode, written out as the text `SequenceFormatString`, for example
/// "A0*n{P3B1L1b0L2b2L2}": an IDR picture, then passes of four display positions coded P3, B1, b0, b2. Yields one
/// descriptor per frame in coding order.
///
/// Grammar: a sequence is a run or a list of parts; a part is a run or "*count{parts}"; a run is tokens, alone or in
/// "*count{tokens}"; count is digits or "n" (for ever). A token is a letter of "AIPBSipbs" and its index, then "K"
/// and "L<level>" in either order, then at most one "M" group of marking commands (N<n>, L<n>-, L<n>:<m>, L<n>$, E,
/// L<n>+ for operations 1 to 6) and up to two "R" groups of reordering commands (-<n>, +<n>, L<n> for idc 0 to 2),
/// the first for list 0 and the second for list 1.
class FrameSequence {
public:
  /// The frame count of a syntax check: nothing is delivered.
  static constexpr int64_t kSyntaxCheck = -1;

  /// Parses the text; `frameCount` frames are then delivered (frames numbered at or beyond it are skipped).
  /// Failure with the reason kept on any syntax error; the sequence is then uninitialised.
  StatusCode init(const std::string& text, int64_t frameCount);
  void uninit();

  /// Advances to the next frame in coding order; the descriptor is invalid once all frames have been delivered.
  const FrameSpec& nextFrame();
  const FrameSpec& getCurrent() const { return m_cCurrent; }
  /// IDR frames among the first frame-count descriptors (counted by init).
  unsigned getIdrCount() const { return m_uiIdrCount; }
  bool isInitialised() const { return m_bInitialised; }

  /// Ok when the text is acceptable to the encoder: it parses, every part and token passes its check, and the first
  /// token is an "A". InvalidValue otherwise.
  static StatusCode check(const std::string& text);

private:
  StatusCode getNext();

  bool m_bInitialised = false;
  int64_t m_iFrameCount = 0;
  int64_t m_iFramesDelivered = 0;
  int m_iBaseFrameNumber = 0;
  std::unique_ptr<FrameSequencePart> m_pRoot;
  FrameSpec m_cCurrent;
  unsigned m_uiIdrCount = 0;
};

}  // namespace h264
