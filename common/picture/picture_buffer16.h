#pragma once

#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/base/types.h"
#include "common/picture/sample_block.h"
#include "common/picture/yuv_buffer_layout.h"

namespace h264 {

class MbBuffer16;
class PictureBuffer8;
struct PicBufferEntry;

/// One YUV 4:2:0 picture of signed 16-bit samples, so that it carries reconstructions, predictions and residuals
/// alike. It looks at one structure record of a layout: the same memory serves as a frame or, through the field
/// records, as one of its fields. The memory is its own or attached from outside (a field of a frame). Whole-picture
/// operations work on the visible area from the picture origin and leave the layout's macroblock position alone.
class PictureBuffer16 {
public:
  using Sample = int16_t;

  PictureBuffer16(YuvBufferLayout& layout, PictureStructure structure) : m_pLayout(&layout), m_eStructure(structure) {}
  virtual ~PictureBuffer16() = default;
  PictureBuffer16(const PictureBuffer16&) = delete;
  PictureBuffer16& operator=(const PictureBuffer16&) = delete;

  /// Failure when the buffer has memory or the layout is not initialised. A non-null `memory` is attached; null
  /// makes memory of its own, handed back through `memory`: zeroed unless `zeroed` is false, for a picture whose
  /// every sample is written before one is read. The layout is reset to the picture origin.
  StatusCode allocate(Sample*& memory, bool zeroed = true);
  StatusCode allocate(bool zeroed = true) {
    Sample* memory = nullptr;
    return allocate(memory, zeroed);
  }
  /// Leaves the memory; memory of its own is kept for the next allocate.
  void release();
  /// Frees memory of its own too.
  void freeMemory();
  bool hasMemory() const { return m_psSamples != nullptr; }
  Sample* samples() const { return m_psSamples; }
  bool ownsMemory() const { return m_psSamples != nullptr && m_psSamples == m_cBlock.get(); }

  PictureStructure structure() const { return m_eStructure; }
  YuvBufferLayout& layout() const { return *m_pLayout; }
  const YuvBufferLayout::StructureRecord& record() const { return m_pLayout->record(m_eStructure); }
  int height() const { return record().m_iHeight; }
  int width() const { return record().m_iWidth; }
  int lumaStride() const { return record().m_iLumaStride; }

  /// The planes from their first visible sample.
  YuvPlanes<Sample> planes() const;
  /// The planes from the macroblock that the layout last selected.
  YuvPlanes<Sample> macroblockPlanes() const;

  /// All samples, margins included.
  void clearAllSamples();

  void copyPicture(const PictureBuffer16& source);
  void copyPictureToOwnSize(const PictureBuffer16& source);
  /// Copies where the mask is 1: the luma mask has one byte per luma sample of a line of `width()`, the chroma mask
  /// one per chroma sample (half width), shared by Cb and Cr.
  void copyMasked(const PictureBuffer16& source, const uint8_t* lumaMask, const uint8_t* chromaMask);
  void addSamples(const PictureBuffer16& source);
  /// this = a - b.
  void subtractPictures(const PictureBuffer16& a, const PictureBuffer16& b);
  void setDifference(const PictureBuffer16& a, const PictureBuffer16& b) { subtractPictures(a, b); }
  /// this = Clip(a + b) to 0..255.
  void setClippedSum(const PictureBuffer16& a, const PictureBuffer16& b);
  /// this = (w * source + (256 - w) * this + 128) >> 8 with w = weight * 256 rounded.
  void blendWith(const PictureBuffer16& source, double weight);
  void zeroPicture();
  void clearPicture() { zeroPicture(); }
  void loadFromPictureBuffer8(const PictureBuffer8& picture);
  void storeToPictureBuffer8(PictureBuffer8& picture) const;
  /// Every sample of the memory, margins included, from the bytes of an application picture of the same layout.
  StatusCode loadFrom8Bit(const PicBufferEntry* buffer);
  /// The visible samples, clipped to 0..255, to the same places of an application picture.
  StatusCode storeTo8Bit(PicBufferEntry* buffer) const;

  /// Repeats the edge samples into the margins: luma by the horizontal margin and half the vertical one, chroma by
  /// half of each.
  void pad();
  /// For a field buffer: takes its lines, margins included, from a frame buffer of the same layout and pads its own
  /// top and bottom margins.
  StatusCode copyFieldWithPadding(const PictureBuffer16& frame);

  /// At the macroblock that the layout last selected.
  void storeMbBuffer(const MbBuffer16& mb);
  /// At the macroblock that the layout last selected, in each picture: Clip(prediction + residual) to 0..255, the
  /// sum first wrapped to 16 bits (as an MbBuffer16 add and clip would leave it).
  void storeClippedMbSum(const PictureBuffer16& prediction, const PictureBuffer16& residual);
  /// The same with the prediction from a macroblock buffer.
  void storeClippedMbSum(const MbBuffer16& prediction, const PictureBuffer16& residual);
  bool hasResidualInBlock(int block) const;
  /// Bit n: `hasResidualInBlock(n)`, for the sixteen luma blocks at once.
  uint32_t residualBlockMap() const;
  bool hasResidualInLeftBlock(int block) const;
  bool hasResidualInAboveBlock(int block) const;

private:
  YuvBufferLayout* m_pLayout;
  Sample* m_psSamples = nullptr;
  SampleBlock<Sample> m_cBlock;
  PictureStructure m_eStructure;
};

}  // namespace h264
