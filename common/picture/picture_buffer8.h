#pragma once

#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/base/types.h"
#include "common/picture/sample_block.h"
#include "common/picture/yuv_buffer_layout.h"

namespace h264 {

class MbBuffer8;

/// One YUV 4:2:0 picture of 8-bit samples over one structure record of a layout: the pictures of the decoded picture
/// buffer, which the base-layer path predicts from and reconstructs into, and whose memory is often the program's
/// output picture.
class PictureBuffer8 {
public:
  using Sample = uint8_t;

  PictureBuffer8(YuvBufferLayout& layout, PictureStructure structure) : m_pLayout(&layout), m_eStructure(structure) {}
  virtual ~PictureBuffer8() = default;
  PictureBuffer8(const PictureBuffer8&) = delete;
  PictureBuffer8& operator=(const PictureBuffer8&) = delete;

  /// Failure when the buffer has memory or the layout is not initialised. A non-null `memory` is attached; null
  /// makes zeroed memory of its own, handed back through `memory`. The layout is reset to the picture origin.
  StatusCode allocate(Sample*& memory);
  StatusCode allocate() {
    Sample* memory = nullptr;
    return allocate(memory);
  }
  /// Memory of its own without clearing it, for a picture that is about to be written whole.
  StatusCode allocateUncleared();
  /// Leaves the memory; memory of its own is kept for the next allocate.
  void release();
  void freeMemory();
  bool hasMemory() const { return m_pucSamples != nullptr; }
  Sample* samples() const { return m_pucSamples; }
  bool ownsMemory() const { return m_pucSamples != nullptr && m_pucSamples == m_cBlock.get(); }

  PictureStructure getStructure() const { return m_eStructure; }
  YuvBufferLayout& layout() const { return *m_pLayout; }
  const YuvBufferLayout::StructureRecord& record() const { return m_pLayout->record(m_eStructure); }
  /// The luma line distance; 0 without memory.
  int getStride() const { return m_iStride; }
  int height() const { return record().m_iHeight; }
  int width() const { return record().m_iWidth; }

  /// The first visible sample of each plane: the bottom field one frame line down.
  Sample* getLumaStart() const { return m_pucSamples + m_pLayout->getLumaOrigin(m_eStructure); }
  Sample* getCbStart() const { return m_pucSamples + m_pLayout->getCbOrigin(m_eStructure); }
  Sample* getCrStart() const { return m_pucSamples + m_pLayout->getCrOrigin(m_eStructure); }
  /// The planes from their first visible sample. Inline with the next: each macroblock of each pass asks.
  YuvPlanes<Sample> planes() const {
    const int stride = record().m_iLumaStride;
    return {{getLumaStart(), stride}, {getCbStart(), stride / 2}, {getCrStart(), stride / 2}};
  }
  /// The planes from the macroblock that the layout last selected.
  YuvPlanes<Sample> macroblockPlanes() const {
    const YuvBufferLayout::StructureRecord& r = record();
    return {{m_pucSamples + r.m_iLumaOffset, r.m_iLumaStride},
            {m_pucSamples + r.m_iCbOffset, r.m_iLumaStride / 2},
            {m_pucSamples + r.m_iCrOffset, r.m_iLumaStride / 2}};
  }

  /// Repeats the edge samples into the margins, as PictureBuffer16::pad does.
  void pad();
  /// Between a frame and a field of the same layout, either way: a field takes its lines from a frame, or a frame
  /// takes the lines of a field's parity; margins of those lines come along, and the field's top and bottom margins
  /// are padded. Failure unless both cover the same height times stride.
  StatusCode copyFieldWithPadding(const PictureBuffer8& other);
  /// The visible area of this buffer, from `source`.
  void copyPicture(const PictureBuffer8& source);
  void copyFromPlaneStarts(const PictureBuffer8& source);
  /// At the macroblock that the layout last selected.
  void storeMbBuffer(const MbBuffer8& mb);

private:
  YuvBufferLayout* m_pLayout;
  int m_iStride = 0;
  Sample* m_pucSamples = nullptr;
  SampleBlock<Sample> m_cBlock;
  PictureStructure m_eStructure;
};

}  // namespace h264
