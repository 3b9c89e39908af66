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
  m_uiPlaneUnit = static_cast<std::size_t>(mx + w / 2) * static_cast<std::size_t>(my + h / 2);
  m_iLumaOrigin = static_cast<std::ptrdiff_t>(my) * stride + mx;
  m_iCbOrigin =
      4 * static_cast<std::ptrdiff_t>(m_uiPlaneUnit) + static_cast<std::ptrdiff_t>(my / 2) * (stride / 2) + mx / 2;
  for (PictureStructure structure : kStructures) {
    StructureRecord& record = m_aRecords[static_cast<int>(structure)];
    record.m_iLumaStride = isField(structure) ? 2 * stride : stride;
    record.m_iHeight = isField(structure) ? h / 2 : h;
    record.m_iWidth = w;
    record.m_iShift = shift;
  }
  m_bInitialised = true;
  resetToOrigin();
  return StatusCode::Ok;
}

StatusCode YuvBufferLayout::setMacroblock(int mbY, int mbX, bool fieldMb) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "a macroblock of a picture layout that is not set up");
  }
  const std::ptrdiff_t stride = m_aRecords[3].m_iLumaStride;
  const std::ptrdiff_t size = 16 << m_iShift;
  const std::ptrdiff_t chromaSize = 8 << m_iShift;
  const std::ptrdiff_t fieldRow = fieldMb ? mbY / 2 : mbY;
  const std::ptrdiff_t unit = static_cast<std::ptrdiff_t>(m_uiPlaneUnit);

  StructureRecord& frame = m_aRecords[3];
  frame.m_iLumaOffset = m_iLumaOrigin + size * mbY * stride + size * mbX;
  frame.m_iCbOffset = m_iCbOrigin + chromaSize * mbY * (stride / 2) + chromaSize * mbX;
  frame.m_iCrOffset = frame.m_iCbOffset + unit;

  StructureRecord& top = m_aRecords[1];
  top.m_iLumaOffset = m_iLumaOrigin + size * fieldRow * 2 * stride + size * mbX;
  top.m_iCbOffset = m_iCbOrigin + chromaSize * fieldRow * stride + chromaSize * mbX;
  top.m_iCrOffset = top.m_iCbOffset + unit;

  StructureRecord& bottom = m_aRecords[2];
  bottom.m_iLumaOffset = top.m_iLumaOffset + stride;
  bottom.m_iCbOffset = top.m_iCbOffset + stride / 2;
  bottom.m_iCrOffset = top.m_iCrOffset + stride / 2;
  return StatusCode::Ok;
}

StatusCode YuvBufferLayout::getPlaneUnit(std::size_t& unit) const {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the plane unit of a picture layout that is not set up");
  }
  unit = m_uiPlaneUnit;
  return StatusCode::Ok;
}

std::ptrdiff_t YuvBufferLayout::getLumaOrigin(PictureStructure structure) const {
  return m_iLumaOrigin + (structure == PictureStructure::BottomField ? m_aRecords[3].m_iLumaStride : 0);
}

std::ptrdiff_t YuvBufferLayout::getCbOrigin(PictureStructure structure) const {
  return m_iCbOrigin + (structure == PictureStructure::BottomField ? m_aRecords[3].m_iLumaStride / 2 : 0);
}

}  // namespace h264
