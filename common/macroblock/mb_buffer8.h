#pragma once

#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

class MbBuffer16;

/// One macroblock of 8-bit samples: 16x16 luma and two 8x8 chroma blocks of 4:2:0 video, row stride 24. The decoder's
/// plain H.264 path predicts into it; the weighted predictor keeps its list-1 prediction in one.
class MbBuffer8 {
public:
  static constexpr int kStride = 24;

  MbBuffer8() = default;
  virtual ~MbBuffer8() = default;

  /// Zeroes the whole sample array; returns 0.
  int clear();
  /// Luma and chroma take the low 8 bits of each 16-bit sample.
  void loadFromMbBuffer16(const MbBuffer16& source);
  /// Luma and chroma clipped to 0..255.
  void storeClippedFromMbBuffer16(const MbBuffer16& source);

  Plane<uint8_t> luma() { return {m_asSample + 1 * kStride + 4, kStride}; }
  Plane<uint8_t> cb() { return {m_asSample + 18 * kStride + 4, kStride}; }
  Plane<uint8_t> cr() { return {m_asSample + 18 * kStride + 16, kStride}; }
  YuvPlanes<uint8_t> planes() { return {luma(), cb(), cr()}; }
  Plane<const uint8_t> luma() const { return {m_asSample + 1 * kStride + 4, kStride}; }
  Plane<const uint8_t> cb() const { return {m_asSample + 18 * kStride + 4, kStride}; }
  Plane<const uint8_t> cr() const { return {m_asSample + 18 * kStride + 16, kStride}; }
  YuvPlanes<const uint8_t> planes() const { return {luma(), cb(), cr()}; }

private:
  uint32_t m_uiUnused = 0;
  alignas(16) uint8_t m_asSample[26 * kStride]{};
};

}  // namespace h264
