/*
 * Keeps the window that the up-sampled base picture covers, both as current values and in a table
 * indexed by picture number modulo 128. Setting a picture's parameters, whether directly, from
 * crop offsets or from a line of the parameter file, ends by storing the current values in the
 * table; selecting copies an entry back. Rounding to field rows changes the table entry alone, so
 * the current values follow only after a selection. The resampling mode depends solely on the
 * field and frame flags, which must be set beforehand.
 */
#include "common/picture/resize_parameters.h"

namespace h264 {

void ResizeParameters::resetPictureTables() {
  m_aPictureWindows.fill(PictureWindow{});
  resetLayerArrays();
}

void ResizeParameters::resetLayerArrays() {
  for (auto& list : m_aiReferencePocs) {
    list.fill(-1);
  }
}

void ResizeParameters::setPictureParameters(int picIdx, int posX, int posY, int outWidth, int outHeight,
                                            int baseChromaPhaseX, int baseChromaPhaseY) {
  if (m_iExtendedSpatialScalability == 2) {
    m_iPosX = posX;
    m_iPosY = posY;
    m_iOutWidth = outWidth;
    m_iOutHeight = outHeight;
  }
  m_iBaseChromaPhaseX = baseChromaPhaseX;
  m_iBaseChromaPhaseY = baseChromaPhaseY;
  // The cast keeps the index in range for negative numbers too: -1 becomes 4294967295 and lands in
  // entry 127. Pictures 128 apart share an entry, so the later one overwrites the earlier.
  PictureWindow& window = m_aPictureWindows[static_cast<unsigned>(picIdx) % kPictureTableSize];
  window = {m_iPosX, m_iPosY, m_iOutWidth, m_iOutHeight, m_iBaseChromaPhaseX, m_iBaseChromaPhaseY};
}

void ResizeParameters::setCropFromOffsets(int picIdx, int left, int right, int top, int bottom, int baseChromaPhaseX,
                                          int baseChromaPhaseY) {
  // In a picture 352 samples wide, left 4 and right 6 give position 8 and width 332.
  setPictureParameters(picIdx, 2 * left, 2 * top, m_iGlobWidth - 2 * (left + right), m_iGlobHeight - 2 * (top + bottom),
                       baseChromaPhaseX, baseChromaPhaseY);
}

void ResizeParameters::selectPictureParameters(int picIdx) {
  if (m_iExtendedSpatialScalability < 2) {
    return;
  }
  const PictureWindow& window = m_aPictureWindows[static_cast<unsigned>(picIdx) % kPictureTableSize];
  m_iPosX = window.m_iPosX;
  m_iPosY = window.m_iPosY;
  m_iOutWidth = window.m_iOutWidth;
  m_iOutHeight = window.m_iOutHeight;
  m_iBaseChromaPhaseX = window.m_iBaseChromaPhaseX;
  m_iBaseChromaPhaseY = window.m_iBaseChromaPhaseY;
}

StatusCode ResizeParameters::readPictureParameters(int picIdx) {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  if (m_pPictureParameterFile == nullptr ||
      std::fscanf(m_pPictureParameterFile, "%d,%d,%d,%d\n", &x, &y, &width, &height) != 4) {
    std::printf("\nResizeParameters::readPictureParameters () : cannot read picture params\n");
    return failReported(StatusCode::Failure);
  }
  if (x % 2 != 0 || y % 2 != 0) {
    std::printf("\n%s\n", "Cropping Window must be even aligned");
    return failReported(StatusCode::InvalidValue);
  }
  if (width < m_iInWidth || height < m_iInHeight) {
    std::printf("\n%s\n", "Cropping Window must be bigger than base layer");
    return failReported(StatusCode::InvalidValue);
  }
  // An empty window, or one that leaves the layer picture, would make the up-sampling read and write outside it.
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > m_iGlobWidth || y + height > m_iGlobHeight) {
    std::printf("\n%s\n", "Cropping Window must lie inside the picture");
    return failReported(StatusCode::InvalidValue);
  }
  // Reached only after the checks above, so a rejected line leaves the current window and the
  // table as they were. The base chroma phases are not in the file and are passed on unchanged.
  setPictureParameters(picIdx, x, y, width, height, m_iBaseChromaPhaseX, m_iBaseChromaPhaseY);
  return StatusCode::Ok;
}

void ResizeParameters::roundWindowToFieldRows(int picIdx) {
  PictureWindow& window = m_aPictureWindows[static_cast<unsigned>(picIdx) % kPictureTableSize];
  // The header's offsets in units of two rows (as for frames), then halved for the field syntax.
  const int top = (window.m_iPosY / 2) / 2;
  // For a picture height of 288 and a window of 276 rows from row 6, top and bottom both become 1,
  // and the window becomes 280 rows from row 4.
  const int bottom = ((m_iGlobHeight - window.m_iPosY - window.m_iOutHeight) / 2) / 2;
  window.m_iPosY = 4 * top;
  window.m_iOutHeight = m_iGlobHeight - 4 * top - 4 * bottom;
}

void ResizeParameters::deriveResamplingMode() {
  if (m_bFrameMbsOnly && m_bBaseFrameMbsOnly) {
    m_iResamplingMode = 0;
  } else if (!m_bFrameMbsOnly && m_bBaseFrameMbsOnly) {
    m_iResamplingMode = 2 + (m_bBottomField && m_bFieldPicture ? 1 : 0) + (m_bBaseFrameFromBotFieldCoincided ? 1 : 0);
  } else if (m_bFrameMbsOnly) {
    m_iResamplingMode = 4 + 2 * (m_bBaseFieldPicture ? m_bBaseBottomField : m_bBaseBotFieldCoincided);
  } else if (m_bBaseFieldPicture || m_bFieldPicture) {
    // Both layers allow fields here and at least one of the two pictures is a field. The parity
    // comes from the base when that is a field picture, otherwise from this layer: 4 for top, 6
    // for bottom.
    m_iResamplingMode = 4 + 2 * (m_bBaseFieldPicture ? m_bBaseBottomField : m_bBottomField);
  } else {
    m_iResamplingMode = 1;
  }
}

}  // namespace h264
