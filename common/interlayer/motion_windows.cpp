// The windows that bound the motion up-sampling: the layer macroblocks that take base motion, and the shift of a
// reference picture's window when each picture has its own.

#include <cstdint>

#include "common/interlayer/inter_layer_setup.h"
#include "common/interlayer/motion_upsampling.h"
#include "common/interlayer/motion_upsampling_internal.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/resize_parameters.h"

namespace h264 {

// Works on the whole picture: each macroblock's flag is rewritten, so values left from an earlier
// picture do not survive.
void markCropWindowMacroblocks(PictureMacroblockData& picture, const ResizeParameters* resize, bool pairedRows) {
  const int width = picture.getWidthInMbs();
  const uint32_t count = picture.getMbCount();
  // Without resize parameters, or without a valid width, all macroblocks count as covered.
  // Returning here also keeps a width of zero from the division below.
  if (resize == nullptr || width <= 0) {
    for (uint32_t i = 0; i < count; i++) {
      picture.getMbAt(i).m_bBaseLayerAvailable = 1;
    }
    return;
  }
  const inter_layer::CropWindowMacroblocks window = inter_layer::cropWindowMacroblocks(*resize, pairedRows);
  for (uint32_t i = 0; i < count; i++) {
    const int x = static_cast<int>(i) % width;
    const int y = static_cast<int>(i) / width;
    picture.getMbAt(i).m_bBaseLayerAvailable = window.contains(x, y) ? 1 : 0;
  }
}

namespace interlayer {

// The start is rounded up and the end down, so a macroblock that the window covers only in part is
// left out. A window at 8, 320 wide, gives x0 = 23 / 16 = 1 and x1 = 328 / 16 = 20, with x1
// exclusive.
MacroblockWindow resampledMacroblocks(const ResizeParameters& resize) {
  MacroblockWindow window;
  window.x0 = (resize.m_iPosX + 15) / 16;
  window.y0 = (resize.m_iPosY + 15) / 16;
  window.x1 = (resize.m_iPosX + resize.m_iOutWidth) / 16;
  window.y1 = (resize.m_iPosY + resize.m_iOutHeight) / 16;
  return window;
}

// Index 0 means no reference here, so it gives a zero offset like an index past the table.
MotionVector referenceWindowOffset(const ResizeParameters& resize, int list, int refIdx) {
  if (resize.m_iExtendedSpatialScalability != 2 || refIdx < 1 || refIdx >= ResizeParameters::kReferencePocs) {
    return MotionVector();
  }
  const ResizeParameters::PictureWindow& current =
      resize.m_aPictureWindows[static_cast<unsigned>(resize.m_iCurrentPictureIndex) %
                               ResizeParameters::kPictureTableSize];
  const int referencePoc = resize.m_aiReferencePocs[list][refIdx];
  // The cast comes before the remainder: a negative picture order count still gives an index
  // inside the table.
  const ResizeParameters::PictureWindow& reference =
      resize.m_aPictureWindows[static_cast<unsigned>(referencePoc) % ResizeParameters::kPictureTableSize];
  // In quarter samples: windows at 32 and 16 give 4 * 16 = 64.
  return MotionVector(4 * (reference.m_iPosX - current.m_iPosX), 4 * (reference.m_iPosY - current.m_iPosY));
}

}  // namespace interlayer

}  // namespace h264
