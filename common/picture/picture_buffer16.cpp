/*
 * Copies, combines, converts and pads 4:2:0 pictures of signed 16-bit samples, and stores or tests
 * single macroblocks in them. Plane work goes through two views of one sample pointer: planes()
 * starts at the visible origin of the structure, macroblockPlanes() at the position held in the
 * layout's record. Both add offsets to the pointer without a check, so allocate() has to succeed
 * first. The layout is held by pointer and may be shared, so selecting a macroblock there moves
 * the position for each picture that uses it. Bytes enter and leave through PictureBuffer8 or a
 * PicBufferEntry.
 */
#include "common/picture/picture_buffer16.h"

#include <algorithm>
#include <cstring>

#include "common/macroblock/mb_buffer16.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/picture_buffer8.h"
#include "common/picture/plane_copy.h"
#include "common/picture/sample_store.h"

namespace h264 {
namespace {

using Sample = PictureBuffer16::Sample;

/// Runs `operation` (target line, source line, count) over the luma and both chroma planes of a visible area.
template <typename Target, typename Source, typename Operation>
void forEachLine(const YuvPlanes<Target>& target, const YuvPlanes<Source>& source, int width, int height,
                 Operation operation) {
  // Chroma has half the width and half the height in 4:2:0, so a 352x288 area gives 288 calls of
  // 352 samples and then 144 calls of 176 for Cb and for Cr. The count is in samples, not bytes,
  // and both sides must cover the given area.
  for (int component = kLuma; component <= kCr; ++component) {
    const int w = component == kLuma ? width : width / 2;
    const int h = component == kLuma ? height : height / 2;
    const Plane<Target> t = target[component];
    const Plane<Source> s = source[component];
    for (int y = 0; y < h; ++y) {
      operation(t.row(y), s.row(y), w);
    }
  }
}

}  // namespace

// The checks come before any change, and a failed obtain leaves the pointer null, so after an
// error hasMemory() answers as it did before the call.
StatusCode PictureBuffer16::allocate(Sample*& memory, bool zeroed) {
  if (hasMemory()) {
    return fail(StatusCode::Failure, "a 16-bit picture that has memory already");
  }
  if (!m_pLayout->isInitialised()) {
    return fail(StatusCode::Failure, "memory for a 16-bit picture on a layout that is not set up");
  }
  // Attached memory bypasses m_cBlock, which is how ownsMemory() tells the two cases apart. It
  // must hold sampleCount() samples, because clearAllSamples() and loadFrom8Bit() run over that
  // many whatever the structure is.
  if (memory != nullptr) {
    m_psSamples = memory;
  } else {
    m_psSamples = m_cBlock.obtain(m_pLayout->sampleCount(), zeroed);
    if (m_psSamples == nullptr) {
      return fail(StatusCode::Failure, "out of memory for a 16-bit picture");
    }
    memory = m_psSamples;
  }
  // This also moves the macroblock position for other pictures on the same layout, so do not
  // allocate in the middle of a macroblock loop that shares it.
  m_pLayout->resetToOrigin();
  return StatusCode::Ok;
}

// Dropping the pointer is enough to make allocate() acceptable again; m_cBlock is not touched, and
// attached memory stays with whoever supplied it.
void PictureBuffer16::release() {
  m_psSamples = nullptr;
}

void PictureBuffer16::freeMemory() {
  m_psSamples = nullptr;
  m_cBlock.free();
}

// The origins depend on the structure and not on the selected macroblock, so whole-picture work
// may run at any point of a macroblock loop.
YuvPlanes<Sample> PictureBuffer16::planes() const {
  const int stride = lumaStride();
  return {{m_psSamples + m_pLayout->getLumaOrigin(m_eStructure), stride},
          {m_psSamples + m_pLayout->getCbOrigin(m_eStructure), stride / 2},
          {m_psSamples + m_pLayout->getCrOrigin(m_eStructure), stride / 2}};
}

// The offsets are read at the time of the call: planes fetched earlier keep pointing to the old
// macroblock after the layout selects another one.
YuvPlanes<Sample> PictureBuffer16::macroblockPlanes() const {
  const YuvBufferLayout::StructureRecord& r = record();
  return {{m_psSamples + r.m_iLumaOffset, r.m_iLumaStride},
          {m_psSamples + r.m_iCbOffset, r.m_iLumaStride / 2},
          {m_psSamples + r.m_iCrOffset, r.m_iLumaStride / 2}};
}

// Covers the frame's whole memory even when this buffer looks at one field, so the other field is
// cleared as well. Without memory it does nothing.
void PictureBuffer16::clearAllSamples() {
  if (hasMemory()) {
    std::memset(m_psSamples, 0, m_pLayout->sampleCount() * sizeof(Sample));
  }
}

// The source gives the size, so this picture must be at least as large. memcpy needs separate
// memory on the two sides and a length in bytes, hence the factor sizeof(Sample).
void PictureBuffer16::copyPicture(const PictureBuffer16& source) {
  forEachLine(planes(), source.planes(), source.width(), source.height(),
              [](Sample* t, const Sample* s, int n) { std::memcpy(t, s, n * sizeof(Sample)); });
}

// Here the target gives the size, which suits a source that is larger than this picture; the
// source must cover at least width() by height().
void PictureBuffer16::copyPictureToOwnSize(const PictureBuffer16& source) {
  forEachLine(planes(), source.planes(), width(), height(),
              [](Sample* t, const Sample* s, int n) { std::memcpy(t, s, n * sizeof(Sample)); });
}

void PictureBuffer16::copyMasked(const PictureBuffer16& source, const uint8_t* lumaMask, const uint8_t* chromaMask) {
  const YuvPlanes<Sample> target = planes();
  const YuvPlanes<Sample> from = source.planes();
  for (int component = kLuma; component <= kCr; ++component) {
    const int w = component == kLuma ? source.width() : source.width() / 2;
    const int h = component == kLuma ? source.height() : source.height() / 2;
    const uint8_t* mask = component == kLuma ? lumaMask : chromaMask;
    for (int y = 0; y < h; ++y) {
      Sample* t = target[component].row(y);
      const Sample* s = from[component].row(y);
      const uint8_t* m = mask + static_cast<std::ptrdiff_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        // Any mask value other than 1 keeps the target sample, so 255 does not count as set.
        t[x] = m[x] == 1 ? s[x] : t[x];
      }
    }
  }
}

void PictureBuffer16::addSamples(const PictureBuffer16& source) {
  forEachLine(planes(), source.planes(), source.width(), source.height(), [](Sample* t, const Sample* s, int n) {
    for (int x = 0; x < n; ++x) {
      // The sum is formed in int and cut back to 16 bits without clipping to the pixel range, so
      // residuals keep their sign: 20 + -50 stays -30.
      t[x] = static_cast<Sample>(t[x] + s[x]);
    }
  });
}

// Differences stay signed, for example 10 - 200 = -190. Each sample is read before its own place
// is written, so this picture may also be one of the operands.
void PictureBuffer16::subtractPictures(const PictureBuffer16& a, const PictureBuffer16& b) {
  const YuvPlanes<const Sample> second = b.planes();
  const YuvPlanes<Sample> target = planes();
  const YuvPlanes<const Sample> first = a.planes();
  for (int component = kLuma; component <= kCr; ++component) {
    const int w = component == kLuma ? width() : width() / 2;
    const int h = component == kLuma ? height() : height() / 2;
    for (int y = 0; y < h; ++y) {
      Sample* t = target[component].row(y);
      const Sample* p = first[component].row(y);
      const Sample* q = second[component].row(y);
      for (int x = 0; x < w; ++x) {
        t[x] = static_cast<Sample>(p[x] - q[x]);
      }
    }
  }
}

void PictureBuffer16::setClippedSum(const PictureBuffer16& a, const PictureBuffer16& b) {
  const YuvPlanes<const Sample> second = b.planes();
  const YuvPlanes<Sample> target = planes();
  const YuvPlanes<const Sample> first = a.planes();
  for (int component = kLuma; component <= kCr; ++component) {
    const int w = component == kLuma ? width() : width() / 2;
    const int h = component == kLuma ? height() : height() / 2;
    for (int y = 0; y < h; ++y) {
      Sample* t = target[component].row(y);
      const Sample* p = first[component].row(y);
      const Sample* q = second[component].row(y);
      for (int x = 0; x < w; ++x) {
        // The sum is still an int when it is clamped, so it cannot wrap first: 250 + 20 gives 255
        // and 5 + -9 gives 0.
        t[x] = static_cast<Sample>(std::clamp(p[x] + q[x], 0, 255));
      }
    }
  }
}

void PictureBuffer16::blendWith(const PictureBuffer16& source, double weight) {
  // The weight becomes a fixed-point number with 256 standing for 1.0, and the 0.5 rounds it: 0.3
  // gives 77.3, cut to 77. A weight of 0 leaves the target as it is and a weight of 1 yields the
  // source exactly.
  const int w = static_cast<int>(weight * 256 + 0.5);
  forEachLine(planes(), source.planes(), source.width(), source.height(), [w](Sample* t, const Sample* s, int n) {
    for (int x = 0; x < n; ++x) {
      // Adding 128 before the shift rounds to nearest. With w = 77, a source of 100 and a target
      // of 200: 7700 + 35800 + 128 = 43628, and shifted right by 8 that is 170.
      t[x] = static_cast<Sample>((w * s[x] + (256 - w) * t[x] + 128) >> 8);
    }
  });
}

// Margins keep their old samples; clearAllSamples() reaches those too. Call pad() afterwards if
// prediction may read beyond the edges.
void PictureBuffer16::zeroPicture() {
  const YuvPlanes<Sample> target = planes();
  fillPlane<Sample>(target.luma, 0, width(), height());
  fillPlane<Sample>(target.cb, 0, width() / 2, height() / 2);
  fillPlane<Sample>(target.cr, 0, width() / 2, height() / 2);
}

void PictureBuffer16::loadFromPictureBuffer8(const PictureBuffer8& picture) {
  forEachLine(planes(), YuvPlanes<const uint8_t>(picture.planes()), picture.width(), picture.height(),
              [](Sample* t, const uint8_t* s, int n) {
                for (int x = 0; x < n; ++x) {
                  t[x] = s[x];
                }
              });
}

// The cast keeps the low byte without clipping, so samples must already lie in 0..255: 300 would
// be stored as 44. storeTo8Bit() is the variant that clips.
void PictureBuffer16::storeToPictureBuffer8(PictureBuffer8& picture) const {
  forEachLine(picture.planes(), YuvPlanes<const Sample>(planes()), picture.width(), picture.height(),
              [](uint8_t* t, const Sample* s, int n) {
                for (int x = 0; x < n; ++x) {
                  t[x] = static_cast<uint8_t>(s[x]);
                }
              });
}

StatusCode PictureBuffer16::loadFrom8Bit(const PicBufferEntry* buffer) {
  if (buffer == nullptr || buffer->m_pucBuffer == nullptr || !hasMemory()) {
    return fail(StatusCode::Failure, "loading a 16-bit picture from a missing 8-bit picture");
  }
  // One linear pass suffices because index i means the same place on both sides. The entry's block
  // must therefore hold sampleCount() bytes, and both fields are loaded whatever this buffer's
  // structure is.
  const std::size_t count = m_pLayout->sampleCount();
  const uint8_t* from = buffer->m_pucBuffer;
  for (std::size_t i = 0; i < count; ++i) {
    m_psSamples[i] = from[i];
  }
  return StatusCode::Ok;
}

StatusCode PictureBuffer16::storeTo8Bit(PicBufferEntry* buffer) const {
  if (buffer == nullptr || buffer->m_pucBuffer == nullptr || !hasMemory()) {
    return fail(StatusCode::Failure, "storing a 16-bit picture to a missing 8-bit picture");
  }
  const YuvPlanes<const Sample> from = planes();
  uint8_t* base = buffer->m_pucBuffer;
  const int stride = lumaStride();
  // Layout origins count samples, not bytes, so the same numbers address the byte picture. For a
  // field buffer the field's origin and stride apply, which leaves the lines of the other field
  // alone; margins are not written either.
  const YuvPlanes<uint8_t> target = {{base + m_pLayout->getLumaOrigin(m_eStructure), stride},
                                     {base + m_pLayout->getCbOrigin(m_eStructure), stride / 2},
                                     {base + m_pLayout->getCrOrigin(m_eStructure), stride / 2}};
  forEachLine(target, from, width(), height(), [](uint8_t* t, const Sample* s, int n) { narrowToBytes(t, s, n); });
  return StatusCode::Ok;
}

// The margins are copies of the edge samples at the time of the call, so run this after the last
// write to the picture.
void PictureBuffer16::pad() {
  const YuvPlanes<Sample> target = planes();
  const int mx = m_pLayout->xMargin();
  const int my = m_pLayout->halfYMargin();
  padPlane(target.luma, width(), height(), mx, my);
  padPlane(target.cb, width() / 2, height() / 2, mx / 2, my / 2);
  padPlane(target.cr, width() / 2, height() / 2, mx / 2, my / 2);
}

StatusCode PictureBuffer16::copyFieldWithPadding(const PictureBuffer16& frame) {
  // A field has half the lines at twice the line distance, so the products agree for a matching
  // pair: 144 lines with stride 832 and 288 lines with stride 416 both give 119808.
  if (!isField(m_eStructure) || frame.structure() != PictureStructure::Frame ||
      static_cast<long>(height()) * lumaStride() != static_cast<long>(frame.height()) * frame.lumaStride()) {
    return fail(StatusCode::Failure, "a field copy between pictures of different layouts");
  }
  const int parity = m_eStructure == PictureStructure::BottomField ? 1 : 0;
  const YuvPlanes<Sample> target = planes();
  const YuvPlanes<const Sample> source = YuvPlanes<const Sample>(frame.planes()).field(parity);
  const int mx = m_pLayout->xMargin();
  const int my = m_pLayout->halfYMargin();
  for (int component = kLuma; component <= kCr; ++component) {
    const int w = component == kLuma ? width() : width() / 2;
    const int h = component == kLuma ? height() : height() / 2;
    const int marginX = component == kLuma ? mx : mx / 2;
    const int marginY = component == kLuma ? my : my / 2;
    // When the field is attached to the frame's own memory, both views start at the same address
    // and the lines are in place already; only the padding is left to do.
    if (target[component].data != source[component].data) {
      for (int y = 0; y < h; ++y) {
        copyLine(target[component].row(y), source[component].row(y), w, marginX);
      }
    }
    // The copied lines brought their left and right margins with them, so only top and bottom are
    // filled here. The frame's side margins must be valid before the call.
    padPlaneVertically(target[component], w, h, marginX, marginY);
  }
  return StatusCode::Ok;
}

namespace {

/// Whether a 4x4 block holds a sample other than 0: each line of four samples is read as one 64-bit word.
bool hasNonZeroBlock(Plane<const Sample> luma, int block, int dx, int dy) {
  // Blocks are numbered in raster order, four to a row: block 6 starts at x = 8, y = 4. The shifts
  // dx and dy move the look into a neighbouring macroblock.
  const Plane<const Sample> at = luma.offset(4 * (block % 4) + dx, 4 * (block / 4) + dy);
  uint64_t any = 0;
  for (int y = 0; y < 4; ++y) {
    uint64_t line = 0;
    // memcpy reads the eight bytes without asking for 64-bit alignment, which a sample address
    // need not have. Byte order does not matter, as the result is only compared with 0.
    std::memcpy(&line, at.row(y), sizeof line);
    any |= line;
  }
  return any != 0;
}

}  // namespace

void PictureBuffer16::storeMbBuffer(const MbBuffer16& mb) {
  const YuvPlanes<Sample> target = macroblockPlanes();
  copyPlane<Sample>(target.luma, mb.luma(), 16, 16);
  copyPlane<Sample>(target.cb, mb.cb(), 8, 8);
  copyPlane<Sample>(target.cr, mb.cr(), 8, 8);
}

// Each picture finds the macroblock through its own layout record, so where the layouts differ,
// all of them must have selected the same macroblock before the call.
void PictureBuffer16::storeClippedMbSum(const PictureBuffer16& prediction, const PictureBuffer16& residual) {
  const YuvPlanes<Sample> target = macroblockPlanes();
  const YuvPlanes<const Sample> p = prediction.macroblockPlanes();
  const YuvPlanes<const Sample> r = residual.macroblockPlanes();
  storeClippedSum(target.luma, p.luma, r.luma, 16);
  storeClippedSum(target.cb, p.cb, r.cb, 8);
  storeClippedSum(target.cr, p.cr, r.cr, 8);
}

void PictureBuffer16::storeClippedMbSum(const MbBuffer16& prediction, const PictureBuffer16& residual) {
  const YuvPlanes<Sample> target = macroblockPlanes();
  const YuvPlanes<const Sample> r = residual.macroblockPlanes();
  storeClippedSum(target.luma, prediction.luma(), r.luma, 16);
  storeClippedSum(target.cb, prediction.cb(), r.cb, 8);
  storeClippedSum(target.cr, prediction.cr(), r.cr, 8);
}

bool PictureBuffer16::hasResidualInBlock(int block) const {
  return hasNonZeroBlock(macroblockPlanes().luma, block, 0, 0);
}

uint32_t PictureBuffer16::residualBlockMap() const {
  return nonZeroBlockMap(macroblockPlanes().luma);
}

// Reads the block of the same number one macroblock to the left: block 5 lies at x = 4 - 16 = -12,
// y = 4. The caller has to know that this neighbour exists.
bool PictureBuffer16::hasResidualInLeftBlock(int block) const {
  return hasNonZeroBlock(macroblockPlanes().luma, block, -16, 0);
}

// The 16 lines upwards are counted in this structure's stride, so in a field picture they stay in
// the same field: block 13 lies at x = 4, y = 12 - 16 = -4.
bool PictureBuffer16::hasResidualInAboveBlock(int block) const {
  return hasNonZeroBlock(macroblockPlanes().luma, block, 0, -16);
}

}  // namespace h264
