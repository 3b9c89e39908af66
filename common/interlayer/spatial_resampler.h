#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/kernels/resampling.h"

namespace h264 {

class Frame;
class PictureMacroblockData;
class ResizeParameters;

/// Up-samples a base-layer picture or residual to the size and window of an enhancement layer, for inter-layer intra
/// and residual prediction (scalable extension of H.264, clause G.8.6): arbitrary ratios, a cropping window, the
/// chroma phases of both layers and every field/frame combination. It works in place: the caller puts the base at the
/// top-left of the target planes, which then hold the layer-sized result. Encoder and decoder both use it.
class SpatialResampler {
public:
  SpatialResampler() = default;
  SpatialResampler(const SpatialResampler&) = delete;
  SpatialResampler& operator=(const SpatialResampler&) = delete;

  /// Sizes the work arrays for pictures up to `width` x `height` luma samples (the largest layer of the stream);
  /// calls with a larger picture fail. Failure for a non-positive size.
  StatusCode allocateBuffers(int width, int height);

  /// Picture up-sampling when the layer is spatially scaled or the field/frame structure changes, the cropping copy
  /// when the layer is cropped without scaling. Stores clip to 0..255 with `clipTo8Bit`, else to 16 bits. Outside the
  /// window every sample becomes 128. `neededMbRows`, when given, holds one flag per macroblock row of the layer:
  /// a frame up-sampled from a frame is then made in the flagged rows only, and the others keep what they held.
  StatusCode upsamplePicture(const YuvPlanes<int16_t>& picture, const ResizeParameters& parameters, bool clipTo8Bit,
                             const std::vector<uint8_t>* neededMbRows = nullptr);

  /// Residual up-sampling, bilinear inside each transform block of the base (`baseMbData` gives the transform size
  /// of frame macroblocks): it never mixes two blocks. Outside the window the residual is 0. `clipTo8Bit` only chooses
  /// the cropping copy's clipping.
  StatusCode upsampleResidual(const YuvPlanes<int16_t>& picture, const ResizeParameters& parameters,
                              const PictureMacroblockData& baseMbData, bool clipTo8Bit);

  /// The same over a frame's full-sample picture, which must have its memory.
  StatusCode upsamplePicture(Frame& frame, const ResizeParameters& parameters, bool clipTo8Bit,
                             const std::vector<uint8_t>* neededMbRows = nullptr);
  StatusCode upsampleResidual(Frame& frame, const ResizeParameters& parameters, const PictureMacroblockData& baseMbData,
                              bool clipTo8Bit);

private:
  /// One plane's sizes, in samples of that plane.
  struct Geometry {
    int inWidth = 0;
    int inHeight = 0;
    int globWidth = 0;
    int globHeight = 0;
    int posX = 0;
    int posY = 0;
    int outWidth = 0;
    int outHeight = 0;
  };
  /// How one pass reads the base and writes the layer.
  struct Pass {
    int baseParity = -1;    ///< -1 the base frame, 0 its top field, 1 its bottom field.
    int outputParity = -1;  ///< -1 a frame, 0 or 1 a field stored into those lines, 2 or 3 a field doubled to a frame
                            ///< (2: the field is the top field).
  };

  StatusCode checkSize(const ResizeParameters& parameters) const;
  static Geometry planeGeometry(const ResizeParameters& parameters, int component);
  static Pass passOf(int mode, bool secondPass);

  /// `neededMbRows`: null for every row, else as for upsamplePicture (frame to frame only).
  void upsamplePlane(Plane<int16_t> plane, const ResizeParameters& parameters, int component, const Pass& pass,
                     bool clipTo8Bit, const uint8_t* neededMbRows = nullptr);
  void upsampleResidualPlane(Plane<int16_t> plane, const ResizeParameters& parameters, int component, const Pass& pass,
                             const PictureMacroblockData& baseMbData);
  /// Marks each tile of 2^tileShift x 2^tileShift samples of the base that holds a sample other than 0.
  void markNonZeroTiles(Plane<const int16_t> base, int width, int height, int tileShift);
  void cropPlane(Plane<int16_t> plane, const ResizeParameters& parameters, int component, bool clipTo8Bit);
  /// Turns the field lines of the result into frame lines of `plane`, the new lines from the window's field lines
  /// only; `sixTap` chooses the six-tap luma interpolation over the average of two lines.
  void doubleLines(Plane<int16_t> plane, const Geometry& field, bool topFieldKept, bool sixTap, int low, int high);
  /// Stores the result's lines of a field into `plane`, clipped to [low, high].
  void storeResult(Plane<int16_t> plane, const Geometry& field, int low, int high);

  /// The positions of one direction of one plane and pass, kept while the geometry stays the same (a stream's
  /// layers keep theirs from picture to picture).
  struct PositionTable {
    struct Key {
      int in = -1;
      int out = -1;
      int phase = 0;
      int basePhase = 0;
      bool chroma = false;
      bool reducedPrecision = false;
      bool operator==(const Key&) const = default;
    };
    Key key;
    std::vector<int> positions;
    resampling::ColumnFilters filters;  ///< Used horizontally only.
  };
  /// Slot: component, second pass of mode 1, vertical.
  const PositionTable& positionsFor(int component, bool secondPass, bool vertical, const PositionTable::Key& key);
  /// The vertical positions of plane `component` in `pass`, whose geometry is `g`.
  const PositionTable& verticalPositions(const ResizeParameters& parameters, const Pass& pass, int component,
                                         const Geometry& g, bool chroma);

  /// The window columns [first, last) whose nearest base samples lie in one tile column.
  struct ColumnRun {
    int tile = 0;
    int first = 0;
    int last = 0;
  };

  /// The window columns of residual up-sampling, one array per field so that vector code loads eight at once: each
  /// column's nearest base sample and phase, and its left and right samples for blocks of 4 ([0]) and of 8 ([1]);
  /// and their runs. Made for the horizontal positions of `key` and the `count` window columns from `first`.
  struct ResidualColumns {
    PositionTable::Key key;
    int first = -1;
    int count = -1;
    std::vector<int> nearest;
    std::vector<int> phase;
    std::array<std::vector<int>, 2> left;
    std::array<std::vector<int>, 2> right;
    std::vector<ColumnRun> runs;
  };

  /// Window columns [first, last) over one row of base tiles that are all zero (`large` -1), or made from blocks of
  /// 4 (`large` 0) or 8 (1). Neighbouring runs of the same kind are joined, so each span is one kernel call.
  struct ResidualSpan {
    int first = 0;
    int last = 0;
    int large = -1;
  };

  int m_iStride = 0;
  int m_iHeight = 0;
  std::vector<int> m_aiWork;               ///< The horizontal pass: base rows x layer columns.
  std::vector<int> m_aiResult;             ///< The vertical pass of a field: layer rows x layer columns.
  std::vector<int> m_aiLine;               ///< One padded line.
  std::vector<uint8_t> m_aucBaseRowsRead;  ///< Base rows that the vertical pass reads (when rows are limited).
  std::array<PositionTable, 12> m_acPositions;
  std::array<ResidualColumns, 6> m_acResidualColumns;  ///< Slot: component, second pass of mode 1.
  std::vector<ResidualSpan> m_acResidualSpans;  ///< Residual: the spans of every tile row, one row after another.
  std::vector<int> m_aiSpansOfTileRow;          ///< Residual: the first span of each tile row, and the end.
  std::vector<uint8_t> m_aucNonZeroTiles;       ///< Residual: 1 for a base tile with a sample other than 0.
  int m_iTileColumns = 0;
};

}  // namespace h264
