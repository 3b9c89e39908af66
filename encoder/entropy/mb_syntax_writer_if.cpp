#include "encoder/entropy/mb_syntax_writer_if.h"

#include "common/macroblock/macroblock_neighbourhood.h"

namespace h264 {

bool isSkippedMacroblock(const MacroblockNeighbourhood& mb) {
  const MacroblockData& current = mb.current();
  switch (mb.slice().sliceType) {
    case SliceType::I:
      return false;
    case SliceType::B:
      return current.m_iMbMode == kMbSkip && (current.m_uiCbp >> 24) == 0 &&
             (current.m_usResidualPredictionMask & 1) == 0;
    default:
      return current.m_iMbMode == kMbSkip;
  }
}

}  // namespace h264
