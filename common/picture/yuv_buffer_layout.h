#pragma once

#include <array>
#include <cstddef>

#include "common/base/status.h"
#include "common/base/types.h"

namespace h264 {

/// The geometry of one layer's sample memory: size, margins and strides of the planes, and for the macroblock being
/// worked on the offsets of its luma and chroma blocks in the frame and in each field. A picture's memory is six
/// plane units: four of luma, one of Cb, one of Cr, each plane with its margins. A field uses the frame's memory with
/// twice the line distance, the bottom field one line down.
class YuvBufferLayout {
public:
  /// Offsets count samples from the start of the memory.
  struct StructureRecord {
    std::ptrdiff_t m_iLumaOffset = 0;
    std::ptrdiff_t m_iCbOffset = 0;
    std::ptrdiff_t m_iCrOffset = 0;
    int m_iLumaStride = 0;  ///< Chroma lines are half as far apart.
    int m_iShift = 0;
    int m_iHeight = 0;  ///< Luma lines of the frame or of one field.
    int m_iWidth = 0;
  };

  YuvBufferLayout() = default;
  virtual ~YuvBufferLayout() = default;

  /// All sizes are first multiplied by 2^shift. Failure unless height and width are non-zero multiples of 16,
  /// xMargin is even and shift is at most 2.
  StatusCode init(int height, int width, int yMargin, int xMargin, int shift);
  void uninit() { m_bInitialised = false; }
  bool isInitialised() const { return m_bInitialised; }

  /// Points the three records at macroblock (mbX, mbY). For a field macroblock of an MBAFF frame (fieldMb) the field
  /// records address the rows of its pair; in a field picture they address macroblock row mbY of the field.
  /// Inline with the steps of `init`: every macroblock of every pass selects itself here.
  StatusCode setMacroblock(int mbY, int mbX, bool fieldMb) {
    if (!m_bInitialised) {
      return failNotSetUp();
    }
    const std::ptrdiff_t fieldRow = fieldMb ? mbY / 2 : mbY;
    StructureRecord& frame = m_aRecords[3];
    frame.m_iLumaOffset = m_iLumaOrigin + mbY * m_iLumaRowStep + mbX * m_iLumaSize;
    frame.m_iCbOffset = m_iCbOrigin + mbY * m_iChromaRowStep + mbX * m_iChromaSize;
    frame.m_iCrOffset = frame.m_iCbOffset + m_iCrStep;
    // A field row of macroblocks spans twice the frame lines.
    StructureRecord& top = m_aRecords[1];
    top.m_iLumaOffset = m_iLumaOrigin + fieldRow * 2 * m_iLumaRowStep + mbX * m_iLumaSize;
    top.m_iCbOffset = m_iCbOrigin + fieldRow * 2 * m_iChromaRowStep + mbX * m_iChromaSize;
    top.m_iCrOffset = top.m_iCbOffset + m_iCrStep;
    StructureRecord& bottom = m_aRecords[2];
    const std::ptrdiff_t stride = frame.m_iLumaStride;
    bottom.m_iLumaOffset = top.m_iLumaOffset + stride;
    bottom.m_iCbOffset = top.m_iCbOffset + stride / 2;
    bottom.m_iCrOffset = top.m_iCrOffset + stride / 2;
    return StatusCode::Ok;
  }
  /// The records at the picture origins, as every whole-picture operation wants them.
  void resetToOrigin() { (void)setMacroblock(0, 0, false); }

  const StructureRecord& record(PictureStructure structure) const { return m_aRecords[static_cast<int>(structure)]; }

  StatusCode getPlaneUnit(std::size_t& unit) const;
  std::size_t planeUnit() const { return m_uiPlaneUnit; }
  /// Samples of one picture's memory.
  std::size_t sampleCount() const { return 6 * m_uiPlaneUnit; }

  /// Where the first visible sample of a structure lies: the bottom field one line down.
  std::ptrdiff_t getLumaOrigin(PictureStructure structure) const {
    return m_iLumaOrigin + (structure == PictureStructure::BottomField ? m_aRecords[3].m_iLumaStride : 0);
  }
  std::ptrdiff_t getCbOrigin(PictureStructure structure) const {
    return m_iCbOrigin + (structure == PictureStructure::BottomField ? m_aRecords[3].m_iLumaStride / 2 : 0);
  }
  std::ptrdiff_t getCrOrigin(PictureStructure structure) const { return getCbOrigin(structure) + m_uiPlaneUnit; }
  std::ptrdiff_t lumaOrigin() const { return m_iLumaOrigin; }
  std::ptrdiff_t cbOrigin() const { return m_iCbOrigin; }

  int frameStride() const { return m_aRecords[3].m_iLumaStride; }
  int frameHeight() const { return m_aRecords[3].m_iHeight; }
  int frameWidth() const { return m_aRecords[3].m_iWidth; }
  int shift() const { return m_iShift; }
  int xMargin() const { return m_iXMargin; }
  /// The luma lines that padding fills above and below a picture (a field counts its own lines).
  int halfYMargin() const { return m_iHalfYMargin; }

private:
  static StatusCode failNotSetUp();

  std::array<StructureRecord, 4> m_aRecords{};  ///< By picture structure; record 0 is unused.
  std::ptrdiff_t m_iLumaOrigin = 0;
  std::ptrdiff_t m_iCbOrigin = 0;
  /// Samples from one frame macroblock to the next: a row of them in luma and chroma, one across, Cb to Cr.
  std::ptrdiff_t m_iLumaRowStep = 0;
  std::ptrdiff_t m_iChromaRowStep = 0;
  std::ptrdiff_t m_iLumaSize = 0;
  std::ptrdiff_t m_iChromaSize = 0;
  std::ptrdiff_t m_iCrStep = 0;
  std::size_t m_uiPlaneUnit = 0;
  int m_iShift = 0;
  int m_iXMargin = 0;
  int m_iHalfYMargin = 0;
  bool m_bInitialised = false;
};

}  // namespace h264
