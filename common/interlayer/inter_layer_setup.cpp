/*
 * Derives and checks the geometry that links a layer to its base: when the base is deblocked, the
 * chroma phases, whether the crop window is acceptable and which layer macroblocks it covers. The
 * functions keep no state; only the deblocking scope changes something lasting, the filter's
 * deciding header.
 */
#include "common/interlayer/inter_layer_setup.h"

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/sequence_parameter_set.h"

namespace h264::inter_layer {

bool needsDeblockedBase(const ResizeParameters& resize) {
  return resize.m_iSpatialScalabilityType > 0 || resize.m_iResamplingMode > 0;
}

BaseDeblockingScope::BaseDeblockingScope(DeblockingFilter& filter, SliceHeader& current) : m_rFilter(filter) {
  // The filter holds a plain pointer, so the header must outlive the scope. The destructor sets
  // null and does not restore an earlier header, so scopes on one filter must not be nested.
  m_rFilter.setRcdoSliceHeader(&current);
}

BaseDeblockingScope::~BaseDeblockingScope() {
  m_rFilter.setRcdoSliceHeader(nullptr);
}

void setSequenceChromaPhases(ResizeParameters& resize, const SequenceParameterSet& sps) {
  // The cast comes before the subtraction, so that a coded 0 gives phase -1 even from an unsigned
  // field.
  resize.m_iChromaPhaseX = static_cast<int>(sps.chroma_phase_x_plus1) - 1;
  resize.m_iChromaPhaseY = static_cast<int>(sps.chroma_phase_y_plus1) - 1;
  if (resize.m_iExtendedSpatialScalability == 0) {
    resize.m_iBaseChromaPhaseX = resize.m_iChromaPhaseX;
    resize.m_iBaseChromaPhaseY = resize.m_iChromaPhaseY;
  }
}

StatusCode checkCropWindow(const ResizeParameters& resize, const char* where) {
  const int x = resize.m_iPosX;
  const int y = resize.m_iPosY;
  const int width = resize.m_iOutWidth;
  const int height = resize.m_iOutHeight;
  if (width <= 0 || height <= 0) {
    return fail(StatusCode::InvalidValue, "%s: the cropping window %d x %d is empty", where, width, height);
  }
  if (width < resize.m_iInWidth || height < resize.m_iInHeight) {
    return fail(StatusCode::InvalidValue, "%s: the cropping window %d x %d is smaller than the base layer's %d x %d",
                where, width, height, resize.m_iInWidth, resize.m_iInHeight);
  }
  // A window may touch the right and bottom edges: only sums beyond the picture size are refused.
  if (x < 0 || y < 0 || x + width > resize.m_iGlobWidth || y + height > resize.m_iGlobHeight) {
    return fail(StatusCode::InvalidValue, "%s: the cropping window %d x %d at (%d, %d) leaves the %d x %d picture",
                where, width, height, x, y, resize.m_iGlobWidth, resize.m_iGlobHeight);
  }
  return StatusCode::Ok;
}

CropWindowMacroblocks cropWindowMacroblocks(const ResizeParameters& resize, bool mbaffFrame) {
  CropWindowMacroblocks range;
  if (resize.m_iSpatialScalabilityType == 0 || resize.m_iSpatialScalabilityType == 1) {
    range.firstColumn = resize.m_iPosX / 16;
    range.firstRow = resize.m_iPosY / 16;
    range.endColumn = range.firstColumn + resize.m_iOutWidth / 16;
    range.endRow = range.firstRow + resize.m_iOutHeight / 16;
    return range;
  }
  // Integer division truncates towards zero, so negative positions need their own branch: -20
  // gives -1 from ceil16 and -2 from floor16. A window at 8 with width 40 covers columns 1 and 2
  // only.
  const auto ceil16 = [](int value) { return value >= 0 ? (value + 15) / 16 : -(-value / 16); };
  const auto floor16 = [](int value) { return value >= 0 ? value / 16 : -((-value + 15) / 16); };
  range.firstColumn = ceil16(resize.m_iPosX);
  range.endColumn = floor16(resize.m_iPosX + resize.m_iOutWidth);
  range.firstRow = ceil16(resize.m_iPosY);
  range.endRow = floor16(resize.m_iPosY + resize.m_iOutHeight);
  if (mbaffFrame) {
    roundRowsToPairs(range.firstRow, range.endRow);
  }
  return range;
}

// Rows [3, 7) become [4, 6). A range without a whole pair ends up empty, possibly with the first
// row past the end, as [3, 3) becomes [4, 2).
void roundRowsToPairs(int& firstRow, int& endRow) {
  firstRow += firstRow & 1;
  endRow -= endRow & 1;
}

}  // namespace h264::inter_layer
