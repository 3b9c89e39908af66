/*
 * Narrows a macroblock of 16-bit samples to 8 bits. Both conversions share one plane-by-plane loop
 * and differ only in their per-sample rule. Working through planes matters because chroma starts
 * at row 18 here but at row 19 in the 16-bit buffer.
 */
#include "common/macroblock/mb_buffer8.h"

#include <cstring>

#include "common/base/arithmetic.h"
#include "common/macroblock/mb_buffer16.h"

namespace h264 {
namespace {

template <typename Convert>
void convertPlanes(YuvPlanes<uint8_t> dst, SourcePlanes<int16_t> src, Convert convert) {
  for (int c = 0; c < 3; ++c) {
    const int size = c == kLuma ? 16 : 8;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        dst[c].at(x, y) = static_cast<uint8_t>(convert(src[c].at(x, y)));
      }
    }
  }
}

}  // namespace

int MbBuffer8::clear() {
  std::memset(m_asSample, 0, sizeof m_asSample);
  return 0;
}

// Wraps instead of saturating: 256 becomes 0 and -1 becomes 255.
void MbBuffer8::loadFromMbBuffer16(const MbBuffer16& source) {
  convertPlanes(planes(), source.planes(), [](int v) { return v & 0xFF; });
}

void MbBuffer8::storeClippedFromMbBuffer16(const MbBuffer16& source) {
  convertPlanes(planes(), source.planes(), [](int v) { return clipSample(v); });
}

}  // namespace h264
