#pragma once

#include <cstdint>

#include "common/base/plane.h"

namespace h264 {

class MbBuffer8;
class ResizeParameters;
class PictureBuffer16;
class PictureBuffer8;

/// One macroblock of signed 16-bit samples with a one-sample margin around each plane: 16x16 luma at rows 1..16,
/// columns 4..19; Cb 8x8 at rows 19..26, columns 4..11; Cr 8x8 at rows 19..26, columns 16..23; row stride 24. The
/// Cr right margin of row r is column 0 of row r + 1. Row 0 (columns 3..23) and row 1 (columns 20..23) also hold the
/// intra-prediction neighbours above the macroblock (x = -1..19 and x = 20..23). The layer paths and the residual and
/// prediction signals work in it.
class MbBuffer16 {
public:
  static constexpr int kStride = 24;
  static constexpr int kRows = 30;

  MbBuffer16() = default;
  virtual ~MbBuffer16() = default;

  /// The whole sample array, margins included.
  void clearAll();
  /// Luma and chroma; margins untouched.
  void clear();
  void copyLuma(const MbBuffer16& source);
  void copyChroma(const MbBuffer16& source);
  void copyBlock4x4(const MbBuffer16& source, int blk);
  /// The 8x8 luma block whose first 4x4 block is `blk`.
  void copyBlock8x8(const MbBuffer16& source, int blk);
  /// this += other over luma and chroma, no clipping.
  void add(const MbBuffer16& other);
  void subtract(const MbBuffer16& other);
  bool isZero() const;
  /// Every luma and chroma sample to 0..255.
  void clip();
  void loadFromMbBuffer8(const MbBuffer8& source);

  /// The macroblock of a picture: `source` is positioned at its top-left samples.
  void loadFromPicture(SourcePlanes<int16_t> source);
  /// The macroblock and a one-sample ring of each plane.
  void loadWithMargin(SourcePlanes<int16_t> source);
  /// Only the intra-prediction neighbours: luma x = -1..23 above, x = -1 left; chroma x = -1..7 above and left.
  template <typename Sample>
  void loadIntraNeighbours(SourcePlanes<Sample> source);

  /// The same at the macroblock that the picture's layout last selected.
  void loadFromPicture(const PictureBuffer16& picture);
  void loadWithMargin(const PictureBuffer16& picture);
  void loadIntraNeighbours(const PictureBuffer16& picture);
  void loadIntraNeighboursFromPicture8(const PictureBuffer8& picture);

  /// Moves the block pointers to 4x4 block `blk` (luma) and its co-sited 2x2 chroma blocks. Inline: the searches
  /// and the residual coders move them for every block they try.
  void setBlockPosition(int blk) {
    const int x4 = blk & 3;
    const int y4 = blk >> 2;
    m_pLumaPos = m_asSample + (1 + 4 * y4) * kStride + 4 + 4 * x4;
    m_pCbPos = m_asSample + (19 + 2 * y4) * kStride + 4 + 2 * x4;
    m_pCrPos = m_pCbPos + 12;
  }

  // Fills of an 8x8 luma quadrant and its two 4x4 chroma quadrants (q = 0, 2, 8 or 10) from their own neighbours.
  void fillQuadrantFromLeft(int q);
  void fillQuadrantFromRight(int q);
  void fillQuadrantFromAbove(int q);
  void fillQuadrantFromBelow(int q);
  void fillQuadrantConstant(int q, int luma, int cb, int cr);
  void fillQuadrantAboveLeftSample(int q);
  void fillQuadrantAboveRightSample(int q);
  void fillQuadrantBelowLeftSample(int q);
  void fillQuadrantBelowRightSample(int q);
  void fillQuadrantDiagonalAboveLeft(int q, bool useCorner);
  void fillQuadrantDiagonalAboveRight(int q, bool useCorner);
  void fillQuadrantDiagonalBelowLeft(int q, bool useCorner);
  void fillQuadrantDiagonalBelowRight(int q, bool useCorner);

  Plane<int16_t> luma() { return {m_asSample + 1 * kStride + 4, kStride}; }
  Plane<int16_t> cb() { return {m_asSample + 19 * kStride + 4, kStride}; }
  Plane<int16_t> cr() { return {m_asSample + 19 * kStride + 16, kStride}; }
  YuvPlanes<int16_t> planes() { return {luma(), cb(), cr()}; }
  Plane<const int16_t> luma() const { return {m_asSample + 1 * kStride + 4, kStride}; }
  Plane<const int16_t> cb() const { return {m_asSample + 19 * kStride + 4, kStride}; }
  Plane<const int16_t> cr() const { return {m_asSample + 19 * kStride + 16, kStride}; }
  YuvPlanes<const int16_t> planes() const { return {luma(), cb(), cr()}; }
  /// Row r, column c of the sample array (r up to 29; column 24 is column 0 of the next row).
  int16_t& sampleAt(int row, int column) { return m_asSample[row * kStride + column]; }
  int16_t sampleAt(int row, int column) const { return m_asSample[row * kStride + column]; }

  int16_t* m_pLumaPos = nullptr;
  int16_t* m_pCbPos = nullptr;
  int16_t* m_pCrPos = nullptr;

private:
  enum class Corner : uint8_t { AboveLeft, AboveRight, BelowLeft, BelowRight };
  void fillQuadrantDiagonal(int q, Corner corner, bool useCorner);
  template <typename Fill>
  void forEachQuadrantPlane(int q, Fill fill);

  alignas(16) int16_t m_asSample[kRows * kStride]{};
};

/// The work buffer of inter-layer intra up-sampling and layer deblocking.
class LayerMbBuffer : public MbBuffer16 {
public:
  ~LayerMbBuffer() override = default;

  /// For every sample column (xPos, m_iGlobWidth / d entries) and row (yPos, m_iGlobHeight / d entries) of the layer
  /// picture, d = 2 for chroma and 1 for luma: the co-located base-layer position in whole samples, or -128 outside
  /// the crop window.
  static void computeBaseLayerPositions(const ResizeParameters& parameters, int* xPos, int* yPos, bool chroma);
};

}  // namespace h264
