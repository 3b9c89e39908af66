// The base's mode and motion taken over at the same resolution, record by record: quality levels and windows
// that shift the base by whole macroblocks.

#include <algorithm>

#include "common/interlayer/motion_upsampling.h"
#include "common/interlayer/motion_upsampling_internal.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/resize_parameters.h"

namespace h264 {

namespace interlayer {

void setDirectionsFromReferences(MacroblockData& mb) {
  mb.m_usBlockDirections = 0;
  for (int q = 0; q < 4; q++) {
    const int direction = (mb.motion(0).m_acRefIdx[q] > 0 ? 1 : 0) | (mb.motion(1).m_acRefIdx[q] > 0 ? 2 : 0);
    mb.addDirection(q, direction);
  }
}

void copyFromBase(MacroblockData& target, const MacroblockData& base, bool direct8x8Inference, int sliceId) {
  if (sliceId != -1) {
    target.m_iSliceId = sliceId;
  }
  target.m_bBaseModeFlag = 0;
  // One base macroblock covers the whole macroblock: no inter-layer intra regions. The target may be the record of
  // a resampled picture before (quality levels of a spatial layer share one), whose covering flags must not stay.
  target.m_ucBaseMbPresent = 1;
  target.m_ucBaseMbIntra = base.isIntra() ? 1 : 0;
  const bool skipped = base.m_iMbMode == kMbSkip;
  target.m_iMbMode = skipped ? kMb8x8 : base.m_iMbMode;
  for (int q = 0; q < 4; q++) {
    const int subMode = base.m_aiSubMbMode[q];
    target.m_aiSubMbMode[q] =
        (subMode == kSubMbDirect || skipped) ? (direct8x8Inference ? kSubMb8x8 : kSubMb4x4) : subMode;
  }
  target.m_bFieldMb = base.m_bFieldMb;
  for (int list = 0; list < 2; list++) {
    target.motion(list).copyFrom(base.motion(list));
    target.mvd(list).copyFrom(base.mvd(list));
  }
  if (skipped || base.m_iMbMode == kMb8x8) {
    setDirectionsFromReferences(target);
  } else {
    target.m_usBlockDirections = base.m_usBlockDirections;
  }
}

StatusCode copySameResolution(PictureMacroblockData& target, const BaseRecords& base, const ResizeParameters& resize) {
  const int width = target.getWidthInMbs();
  const int height = width > 0 ? static_cast<int>(target.getMbCount()) / width : 0;
  const int x0 = resize.m_iPosX / 16;
  const int y0 = resize.m_iPosY / 16;
  const int x1 = std::min(width, x0 + resize.m_iOutWidth / 16);
  const int y1 = std::min(height, y0 + resize.m_iOutHeight / 16);
  const int baseHeight = base.frameHeight();
  // A frame (MBAFF or not) over a field picture of the base takes that field's records alone (rows of one parity):
  // the other field is in another access unit, which the decoder has not read yet.
  const bool fromOneField = !resize.m_bFieldPicture && resize.m_bBaseFieldPicture;
  const int parity = resize.m_bBaseBottomField ? 1 : 0;
  for (int y = std::max(0, y0); y < y1; y++) {
    for (int x = std::max(0, x0); x < x1; x++) {
      const int bx = x - x0;
      const int by = fromOneField ? 2 * ((y - y0) >> 1) + parity : y - y0;
      if (bx >= base.width || by >= baseHeight) {
        continue;
      }
      MacroblockData& record = target.getMbAt(static_cast<uint32_t>(y * width + x));
      interlayer::copyFromBase(record, base.at(by * base.width + bx), base.direct8x8Inference, target.getSliceCount());
      record.m_bBaseLayerAvailable = 1;
    }
  }
  return StatusCode::Ok;
}

}  // namespace interlayer

}  // namespace h264
