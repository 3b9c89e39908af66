/*
 * Works out the strides, margins, plane origins and macroblock steps for a luma plane followed by
 * two chroma planes of half its width and height. The arguments are checked before anything is
 * assigned, so a refused init() leaves the earlier layout as it was. The plane unit can be read
 * only after a successful init().
 */
#include "common/picture/yuv_buffer_layout.h"

namespace h264 {

StatusCode YuvBufferLayout::init(int height, int width, int yMargin, int xMargin, int shift) {
  if (height <= 0 || width <= 0 || height % 16 != 0 || width % 16 != 0 || xMargin % 2 != 0 || xMargin < 0 ||
      yMargin < 0 || shift < 0 || shift > 2) {
    return fail(StatusCode::Failure, "picture layout: %dx%d with margins %d and %d and shift %d", width, height,
                xMargin, yMargin, shift);
  }
  const int h = height << shift;
  const int w = width << shift;
  const int my = yMargin << shift;
  const int mx = xMargin << shift;
  const int stride = w + 2 * mx;
  m_iShift = shift;
  m_iXMargin = mx;
  m_iHalfYMargin = my / 2;
  // The size of one chroma plane with its margins; luma takes four. For 176x144 with margins of 32
  // and no shift this is 120 * 104 = 12480, and 4 * 12480 equals 240 * 208, the whole luma plane.
  m_uiPlaneUnit = static_cast<std::size_t>(mx + w / 2) * static_cast<std::size_t>(my + h / 2);
  m_iLumaOrigin = static_cast<std::ptrdiff_t>(my) * stride + mx;
  m_iCbOrigin =
      4 * static_cast<std::ptrdiff_t>(m_uiPlaneUnit) + static_cast<std::ptrdiff_t>(my / 2) * (stride / 2) + mx / 2;
  for (PictureStructure structure : kStructures) {
    StructureRecord& record = m_aRecords[static_cast<int>(structure)];
    // A field takes every second row of the frame, hence twice the stride and half the height.
    record.m_iLumaStride = isField(structure) ? 2 * stride : stride;
    record.m_iHeight = isField(structure) ? h / 2 : h;
    record.m_iWidth = w;
    record.m_iShift = shift;
  }
  m_iLumaSize = std::ptrdiff_t{16} << shift;
  m_iChromaSize = std::ptrdiff_t{8} << shift;
  m_iLumaRowStep = m_iLumaSize * stride;
  m_iChromaRowStep = m_iChromaSize * (stride / 2);
  m_iCrStep = static_cast<std::ptrdiff_t>(m_uiPlaneUnit);
  m_bInitialised = true;
  resetToOrigin();
  return StatusCode::Ok;
}

StatusCode YuvBufferLayout::failNotSetUp() {
  return fail(StatusCode::Failure, "a macroblock of a picture layout that is not set up");
}

StatusCode YuvBufferLayout::getPlaneUnit(std::size_t& unit) const {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the plane unit of a picture layout that is not set up");
  }
  unit = m_uiPlaneUnit;
  return StatusCode::Ok;
}

}  // namespace h264
