/*
 * Manages the sample memory of 8-bit 4:2:0 pictures, copies them whole or between frame and field,
 * and pads their margins. An allocate call comes first: it sets the sample pointer and the cached
 * stride, which the inline plane views and getStride() in the header then build on. Whole-picture
 * copies start at the visible origin, while storeMbBuffer() follows the macroblock position in the
 * layout, which other pictures may share.
 */
#include "common/picture/picture_buffer8.h"

#include <cstring>

#include "common/macroblock/mb_buffer8.h"
#include "common/picture/plane_copy.h"

namespace h264 {

using Sample = PictureBuffer8::Sample;

StatusCode PictureBuffer8::allocate(Sample*& memory) {
  if (hasMemory()) {
    return fail(StatusCode::Failure, "an 8-bit picture that has memory already");
  }
  if (!m_pLayout->isInitialised()) {
    return fail(StatusCode::Failure, "memory for an 8-bit picture on a layout that is not set up");
  }
  // Attached memory is not put into m_cBlock, so freeMemory() forgets it without freeing it; its
  // supplier must keep it alive while this picture uses it.
  if (memory != nullptr) {
    m_pucSamples = memory;
  } else {
    m_pucSamples = m_cBlock.obtain(m_pLayout->sampleCount(), true);
    if (m_pucSamples == nullptr) {
      return fail(StatusCode::Failure, "out of memory for an 8-bit picture");
    }
    memory = m_pucSamples;
  }
  // The stride is cached only once memory is there, which keeps getStride() at 0 for a picture
  // without any.
  m_iStride = record().m_iLumaStride;
  m_pLayout->resetToOrigin();
  return StatusCode::Ok;
}

// Old contents may show through, margins included, so write the picture and pad it before anything
// reads it. Unlike allocate(), this leaves the layout's macroblock position where it is.
StatusCode PictureBuffer8::allocateUncleared() {
  if (hasMemory()) {
    return fail(StatusCode::Failure, "an 8-bit picture that has memory already");
  }
  if (!m_pLayout->isInitialised()) {
    return fail(StatusCode::Failure, "memory for an 8-bit picture on a layout that is not set up");
  }
  m_pucSamples = m_cBlock.obtain(m_pLayout->sampleCount(), false);
  if (m_pucSamples == nullptr) {
    return fail(StatusCode::Failure, "out of memory for an 8-bit picture");
  }
  m_iStride = record().m_iLumaStride;
  return StatusCode::Ok;
}

void PictureBuffer8::release() {
  m_pucSamples = nullptr;
  m_iStride = 0;
}

// The pointer goes first, so hasMemory() is already false when the block is freed and no stale
// address remains.
void PictureBuffer8::freeMemory() {
  release();
  m_cBlock.free();
}

void PictureBuffer8::pad() {
  const YuvPlanes<Sample> target = planes();
  const int mx = m_pLayout->xMargin();
  const int my = m_pLayout->halfYMargin();
  padPlane(target.luma, width(), height(), mx, my);
  padPlane(target.cb, width() / 2, height() / 2, mx / 2, my / 2);
  padPlane(target.cr, width() / 2, height() / 2, mx / 2, my / 2);
}

StatusCode PictureBuffer8::copyFieldWithPadding(const PictureBuffer8& other) {
  const bool fieldFromFrame = isField(m_eStructure) && other.getStructure() == PictureStructure::Frame;
  const bool frameFromField = m_eStructure == PictureStructure::Frame && isField(other.getStructure());
  // Exactly one side must be a field. Equal products of height and stride then show a matching
  // pair: 144 lines at stride 832 equal 288 lines at stride 416.
  if ((!fieldFromFrame && !frameFromField) || static_cast<long>(height()) * record().m_iLumaStride !=
                                                  static_cast<long>(other.height()) * other.record().m_iLumaStride) {
    return fail(StatusCode::Failure, "a field copy between pictures of different layouts");
  }
  // Both sides as the field: the frame seen through the field's parity.
  const PictureStructure field = fieldFromFrame ? m_eStructure : other.getStructure();
  const int parity = field == PictureStructure::BottomField ? 1 : 0;
  const YuvPlanes<Sample> fieldPlanes = fieldFromFrame ? planes() : other.planes();
  // Seen through field(parity), the frame has the field's line distance, so one loop over field
  // lines serves both directions. Parity 1 selects the lines of the bottom field.
  const YuvPlanes<Sample> framePlanes = (fieldFromFrame ? other.planes() : planes()).field(parity);
  const YuvPlanes<Sample> target = fieldFromFrame ? fieldPlanes : framePlanes;
  const YuvPlanes<Sample> source = fieldFromFrame ? framePlanes : fieldPlanes;
  const int fieldHeight = fieldFromFrame ? height() : other.height();
  const int w = width();
  const int mx = m_pLayout->xMargin();
  const int my = m_pLayout->halfYMargin();
  for (int component = kLuma; component <= kCr; ++component) {
    const int cw = component == kLuma ? w : w / 2;
    const int ch = component == kLuma ? fieldHeight : fieldHeight / 2;
    const int marginX = component == kLuma ? mx : mx / 2;
    const int marginY = component == kLuma ? my : my / 2;
    // Equal addresses mean that field and frame share memory, so there is nothing to copy and only
    // the padding remains.
    if (target[component].data != source[component].data) {
      for (int y = 0; y < ch; ++y) {
        copyLine(target[component].row(y), source[component].row(y), cw, marginX);
      }
    }
    // Side margins came along with the copied lines, so they must be valid in the source. If the
    // target is a frame, only the lines of this parity are padded; a complete frame takes one call
    // for each field.
    padPlaneVertically(target[component], cw, ch, marginX, marginY);
  }
  return StatusCode::Ok;
}

void PictureBuffer8::copyPicture(const PictureBuffer8& source) {
  const YuvPlanes<Sample> target = planes();
  const YuvPlanes<Sample> from = source.planes();
  const int h = height();
  const int w = width();
  copyPlane<Sample>(target.luma, from.luma, w, h);
  // The chroma line count is half the height rounded up: 288 gives 144, and 9 would give 5. The
  // size is that of this picture, so the source must be at least as large.
  copyPlane<Sample>(target.cb, from.cb, w / 2, ((h - 1) >> 1) + 1);
  copyPlane<Sample>(target.cr, from.cr, w / 2, ((h - 1) >> 1) + 1);
}

void PictureBuffer8::copyFromPlaneStarts(const PictureBuffer8& source) {
  const int stride = record().m_iLumaStride;
  const YuvPlanes<Sample> target = planes();
  // The source is read with this picture's stride, so both need the same line distance. Luma
  // starts at the record's offset and chroma at the plane origins, which fit together while the
  // source's layout stands at the picture origin.
  const YuvPlanes<Sample> from = {{source.samples() + source.record().m_iLumaOffset, stride},
                                  {source.getCbStart(), stride / 2},
                                  {source.getCrStart(), stride / 2}};
  copyPlane<Sample>(target.luma, from.luma, width(), height());
  copyPlane<Sample>(target.cb, from.cb, width() / 2, height() / 2);
  copyPlane<Sample>(target.cr, from.cr, width() / 2, height() / 2);
}

// The layout must have selected the target macroblock beforehand; for a field structure the
// record's stride spreads the 16 luma lines over every second frame line.
void PictureBuffer8::storeMbBuffer(const MbBuffer8& mb) {
  const YuvPlanes<Sample> target = macroblockPlanes();
  copyPlane<Sample>(target.luma, mb.luma(), 16, 16);
  copyPlane<Sample>(target.cb, mb.cb(), 8, 8);
  copyPlane<Sample>(target.cr, mb.cr(), 8, 8);
}

}  // namespace h264
