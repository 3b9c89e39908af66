/*
 * Scales or moves a base layer's picture or residual inside the planes that hold it, so base
 * samples are read from the memory that the result is written to. A call checks its sizes against
 * the allocated buffers, then takes the three components in turn, in one pass or, for mode 1, one
 * per field. A scaling pass filters base lines horizontally into a work array, then filters that
 * vertically into the plane or, for fields, into a result array that is stored or line-doubled.
 * Buffers and position tables are members kept between calls, so allocateBuffers comes first and
 * calls on one object must not overlap.
 */
#include "common/interlayer/spatial_resampler.h"

#include <algorithm>
#include <span>
#include <type_traits>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/resize_parameters.h"

namespace h264 {

namespace {

// The middle of the 8-bit range, for picture samples that scaling finds outside the window.
// Residuals and cropped planes get 0 there instead.
constexpr int kOutsideWindow = 128;
constexpr int kResidualLow = -32768;
constexpr int kResidualHigh = 32767;

// Never shrinks, so a small plane after a large one finds old values in the array, and a pass must
// write whatever it reads later. Growing can move the data: take pointers into the array only
// afterwards.
template <typename Value>
void growTo(std::vector<Value>& values, std::size_t size) {
  if (values.size() < size) {
    values.resize(size);
  }
}

/// The columns (or rows) of the window that lie inside the plane: window indices [first, last).
struct Span {
  int first = 0;
  int last = 0;
};

// A window at -8 of size 100 over a plane of 80 gives [8, 88): 8 columns fall off the left and 12
// off the right. For a window wholly off the plane, last can be equal to or below first, so a
// difference of zero or less means that nothing is visible.
Span visibleSpan(int pos, int size, int planeSize) {
  return {std::max(0, -pos), std::max(0, std::min(size, planeSize - pos))};
}

}  // namespace

// Sets the limits that checkSize holds later calls to; until it has succeeded there is no stride
// to lay the work rows out with.
StatusCode SpatialResampler::allocateBuffers(int width, int height) {
  if (width <= 0 || height <= 0) {
    return fail(StatusCode::Failure, "spatial resampler: a picture of %d x %d samples", width, height);
  }
  m_iStride = width;
  m_iHeight = height;
  // The work arrays grow to the lines that a call uses (a base has fewer lines than the layer; only fields use the
  // result), so that memory no picture needs is never touched.
  m_aiWork.clear();
  m_aiResult.clear();
  // Serves two uses in turn: a base line padded at both ends for the horizontal filters, and later
  // the interpolated line in doubleLines. The second may overwrite the first because the
  // horizontal pass is over by then.
  m_aiLine.assign(static_cast<std::size_t>(std::max(width, height)) + 2 * resampling::kLinePadding, 0);
  return StatusCode::Ok;
}

StatusCode SpatialResampler::checkSize(const ResizeParameters& parameters) const {
  if (parameters.m_iInWidth <= 0 || parameters.m_iInHeight <= 0 || parameters.m_iOutWidth <= 0 ||
      parameters.m_iOutHeight <= 0) {
    return fail(StatusCode::InvalidValue, "spatial resampler: base %d x %d, window %d x %d", parameters.m_iInWidth,
                parameters.m_iInHeight, parameters.m_iOutWidth, parameters.m_iOutHeight);
  }
  // Base and output share the plane, and work rows are m_iStride apart, so the largest of base,
  // layer and window must fit in each direction. A base of 640 scaled to a window of 1300 in a
  // layer of 1280 is checked as 1300.
  const int width = std::max({parameters.m_iInWidth, parameters.m_iGlobWidth, parameters.m_iOutWidth});
  const int height = std::max({parameters.m_iInHeight, parameters.m_iGlobHeight, parameters.m_iOutHeight});
  if (width > m_iStride || height > m_iHeight) {
    return fail(StatusCode::Failure, "spatial resampler: %d x %d samples exceed its buffers of %d x %d", width, height,
                m_iStride, m_iHeight);
  }
  return StatusCode::Ok;
}

// There is one slot for each component, pass and direction: component 2, second pass, vertical is
// 4 * 2 + 2 + 1 = 11. A slot is rebuilt only when its key changes, so the horizontal and vertical
// tables of one pass can be held by reference together.
const SpatialResampler::PositionTable& SpatialResampler::positionsFor(int component, bool secondPass, bool vertical,
                                                                      const PositionTable::Key& key) {
  PositionTable& table = m_acPositions[static_cast<std::size_t>(4 * component + 2 * secondPass + vertical)];
  if (table.key == key) {
    return table;
  }
  table.key = key;
  const std::size_t count = static_cast<std::size_t>(std::max(key.out, 0));
  table.positions.assign(count, 0);
  resampling::computeSamplePositions(table.positions.data(), key.in, key.out, key.chroma, key.phase, key.basePhase,
                                     key.reducedPrecision);
  resampling::computeColumnFilters(table.filters, table.positions.data(), key.out, key.in, key.chroma);
  return table;
}

// Chroma has half the luma size in both directions. The divisions drop the remainder, so an odd
// luma offset of 5 becomes a chroma offset of 2.
SpatialResampler::Geometry SpatialResampler::planeGeometry(const ResizeParameters& parameters, int component) {
  const int d = component == kLuma ? 1 : 2;
  return {parameters.m_iInWidth / d,    parameters.m_iInHeight / d, parameters.m_iGlobWidth / d,
          parameters.m_iGlobHeight / d, parameters.m_iPosX / d,     parameters.m_iPosY / d,
          parameters.m_iOutWidth / d,   parameters.m_iOutHeight / d};
}

// A baseParity of -1 reads the whole base frame, 0 or 1 only that field of it. An outputParity of
// -1 makes a frame and 0 or 1 the lines of that field; 2 and 3 make the top or bottom field and
// then interpolate the other one from it. Only mode 1 depends on secondPass. Mode 0 takes the
// default, frame to frame.
SpatialResampler::Pass SpatialResampler::passOf(int mode, bool secondPass) {
  switch (mode) {
    case 1:
      return secondPass ? Pass{1, 1} : Pass{0, 0};
    case 2:
      return {-1, 2};
    case 3:
      return {-1, 3};
    case 4:
    case 7:
      return {0, 2};
    case 5:
    case 6:
      return {1, 3};
    default:
      return {-1, -1};
  }
}

const SpatialResampler::PositionTable& SpatialResampler::verticalPositions(const ResizeParameters& parameters,
                                                                           const Pass& pass, int component,
                                                                           const Geometry& g, bool chroma) {
  // Chroma's vertical phases follow the field parities of the pass; luma's are 0.
  int phase = 0;
  int basePhase = 0;
  if (chroma) {
    const int base = parameters.m_iBaseChromaPhaseY;
    const int own = parameters.m_iChromaPhaseY;
    // A frame's phase is doubled, while a field's is moved by one, down for the top field and up
    // for the bottom. A base phase of -1 gives -2 for a frame, -2 for the top field and 0 for the
    // bottom.
    basePhase = pass.baseParity < 0 ? 2 * base : pass.baseParity == 0 ? base - 1 : base + 1;
    const bool topOutput = pass.outputParity == 0 || pass.outputParity == 2;
    phase = pass.outputParity < 0 ? 2 * own : topOutput ? own - 1 : own + 1;
  }
  // The caller has already halved the heights in g for field passes, so the table covers the lines
  // really read and made. A base frame of 288 lines that feeds a field of 240 therefore sets
  // reducedPrecision.
  return positionsFor(component, pass.outputParity == 1, true,
                      {.in = g.inHeight,
                       .out = g.outHeight,
                       .phase = phase,
                       .basePhase = basePhase,
                       .chroma = chroma,
                       .reducedPrecision = g.inHeight > g.outHeight});
}

StatusCode SpatialResampler::upsamplePicture(const YuvPlanes<int16_t>& picture, const ResizeParameters& parameters,
                                             bool clipTo8Bit, const std::vector<uint8_t>* neededMbRows) {
  const int mode = parameters.m_iResamplingMode;
  const bool scaled = parameters.m_iSpatialScalabilityType > 0 || mode > 0;
  const bool cropped = parameters.m_iSpatialScalabilityType <= 0 && parameters.m_bCrop;
  // With nothing to scale or crop the planes stay as they are, and the call succeeds even before
  // any buffers are allocated.
  if (!scaled && !cropped) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(checkSize(parameters));
  // Rows are limited for a frame from a frame only, and when the flags cover every macroblock row.
  const uint8_t* rows = nullptr;
  // A layer of 1080 lines needs (1080 + 15) / 16 = 68 flags; with a shorter list all rows are
  // made. Rows whose flag is 0 are not written at all and keep what the plane held, so a caller
  // must not read them as up-sampled.
  if (neededMbRows != nullptr && mode == 0 &&
      neededMbRows->size() >= static_cast<std::size_t>((parameters.m_iGlobHeight + 15) / 16)) {
    rows = neededMbRows->data();
  }
  if (scaled) {
    for (int component = kLuma; component <= kCr; ++component) {
      upsamplePlane(picture[component], parameters, component, passOf(mode, false), clipTo8Bit, rows);
      // The second pass still finds its base field intact in the plane, because the first one
      // wrote only lines of the other parity.
      if (mode == 1) {
        upsamplePlane(picture[component], parameters, component, passOf(mode, true), clipTo8Bit);
      }
    }
  }
  if (cropped) {
    for (int component = kLuma; component <= kCr; ++component) {
      cropPlane(picture[component], parameters, component, clipTo8Bit);
    }
  }
  return StatusCode::Ok;
}

// Differs from the picture path in needing the base's macroblock records, which give the transform
// size for luma from frame to frame. Here clipTo8Bit reaches the crop alone; scaled residuals keep
// the 16-bit range.
StatusCode SpatialResampler::upsampleResidual(const YuvPlanes<int16_t>& picture, const ResizeParameters& parameters,
                                              const PictureMacroblockData& baseMbData, bool clipTo8Bit) {
  const int mode = parameters.m_iResamplingMode;
  const bool scaled = parameters.m_iSpatialScalabilityType > 0 || mode > 0;
  const bool cropped = parameters.m_iSpatialScalabilityType <= 0 && parameters.m_bCrop;
  if (!scaled && !cropped) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(checkSize(parameters));
  if (scaled) {
    for (int component = kLuma; component <= kCr; ++component) {
      upsampleResidualPlane(picture[component], parameters, component, passOf(mode, false), baseMbData);
      if (mode == 1) {
        upsampleResidualPlane(picture[component], parameters, component, passOf(mode, true), baseMbData);
      }
    }
  }
  if (cropped) {
    for (int component = kLuma; component <= kCr; ++component) {
      cropPlane(picture[component], parameters, component, clipTo8Bit);
    }
  }
  return StatusCode::Ok;
}

// The plane is input and output at once: the base lies at its top left, and the result covers the
// layer's whole area. All base lines that are needed must therefore pass into m_aiWork before the
// first output row is written.
void SpatialResampler::upsamplePlane(Plane<int16_t> plane, const ResizeParameters& parameters, int component,
                                     const Pass& pass, bool clipTo8Bit, const uint8_t* neededMbRows) {
  using namespace resampling;
  const bool chroma = component != kLuma;
  const Geometry frame = planeGeometry(parameters, component);
  Geometry g = frame;
  const Plane<int16_t> base = pass.baseParity < 0 ? plane : plane.field(pass.baseParity);
  if (pass.baseParity >= 0) {
    g.inHeight /= 2;
  }
  if (pass.outputParity >= 0) {
    g.posY /= 2;
    g.globHeight /= 2;
    g.outHeight /= 2;
  }
  const int stride = m_iStride;
  growTo(m_aiWork, static_cast<std::size_t>(std::max(g.inHeight, 0)) * stride);
  const int tapCount = chroma ? kChromaTaps : kLumaTaps;
  const int first = chroma ? 0 : -1;
  const int mbLines = chroma ? 8 : 16;
  const auto needed = [&](int y) { return neededMbRows == nullptr || neededMbRows[y / mbLines] != 0; };
  const auto tapRow = [&](int k, int t) { return std::clamp(k + first + t, 0, g.inHeight - 1); };

  const PositionTable& vertical = verticalPositions(parameters, pass, component, g, chroma);
  const Span rows = visibleSpan(g.posY, g.outHeight, g.globHeight);
  // With limited rows, the horizontal pass makes only the base lines that the needed rows' taps read.
  if (neededMbRows != nullptr) {
    m_aucBaseRowsRead.assign(static_cast<std::size_t>(std::max(g.inHeight, 0)), 0);
    for (int y = std::max(0, g.posY + rows.first); y < g.posY + rows.last; ++y) {
      if (needed(y)) {
        const int k = vertical.positions[y - g.posY] >> 4;
        for (int t = 0; t < tapCount; ++t) {
          m_aucBaseRowsRead[static_cast<std::size_t>(tapRow(k, t))] = 1;
        }
      }
    }
  }

  // Horizontal pass over every base line (that is read), window columns only.
  const Span columns = visibleSpan(g.posX, g.outWidth, g.globWidth);
  const PositionTable& horizontal = positionsFor(component, pass.outputParity == 1, false,
                                                 {.in = g.inWidth,
                                                  .out = g.outWidth,
                                                  .phase = chroma ? 2 * parameters.m_iChromaPhaseX : 0,
                                                  .basePhase = chroma ? 2 * parameters.m_iBaseChromaPhaseX : 0,
                                                  .chroma = chroma});
  const int count = columns.last - columns.first;
  // Work rows keep window columns at their final plane column, so both passes share this offset.
  // For a window that starts at -8 it is -8 + 8 = 0.
  const int firstColumn = g.posX + columns.first;
  if (count > 0) {
    for (int row = 0; row < g.inHeight; ++row) {
      if (neededMbRows != nullptr && m_aucBaseRowsRead[static_cast<std::size_t>(row)] == 0) {
        continue;
      }
      // The filter reads a padded copy, so taps beyond either end of the base line need no test of
      // their own.
      padLine(m_aiLine.data(), base.row(row), g.inWidth);
      filterLineHorizontal(&m_aiWork[static_cast<std::size_t>(row) * stride + firstColumn], m_aiLine.data(),
                           horizontal.filters, columns.first, count, chroma);
    }
  }

  // Vertical pass, 128 outside the window. A frame goes straight into the plane, clipped as it is made, the
  // horizontal pass having read every base line it needs; a field goes through the result, which storing or
  // doubling reads.
  const int low = clipTo8Bit ? 0 : kResidualLow;
  const int high = clipTo8Bit ? 255 : kResidualHigh;
  // Field lines stay unclipped in m_aiResult, so doubleLines interpolates from the full values and
  // clips only as it stores.
  const bool toPlane = pass.outputParity < 0;
  if (!toPlane) {
    growTo(m_aiResult, static_cast<std::size_t>(g.globHeight) * stride);
  }
  const auto verticalRow = [&]<typename Out>(Out* out, int y) {
    // 128 is inside either clipping range.
    const Out outside = static_cast<Out>(kOutsideWindow);
    const int j = y - g.posY;
    // Also keeps j inside the position table, which has one entry for each window line. When no
    // column is visible, every row becomes 128.
    if (j < rows.first || j >= rows.last || count <= 0) {
      std::fill(out, out + g.globWidth, outside);
      return;
    }
    std::fill(out, out + firstColumn, outside);
    std::fill(out + firstColumn + count, out + g.globWidth, outside);
    const int p = vertical.positions[j];
    const int k = p >> 4;
    const int* taps[kLumaTaps];
    for (int t = 0; t < tapCount; ++t) {
      taps[t] = &m_aiWork[static_cast<std::size_t>(tapRow(k, t)) * stride + firstColumn];
    }
    // The row's type tells where it goes: int16_t rows belong to the plane and are clipped at
    // once, int rows belong to m_aiResult and are clipped on storing.
    if constexpr (std::is_same_v<Out, int16_t>) {
      filterRowVerticalClipped(out + firstColumn, taps, p & 15, count, chroma, low, high);
    } else {
      filterRowVertical(out + firstColumn, taps, p & 15, count, chroma);
    }
  };
  for (int y = 0; y < g.globHeight; ++y) {
    if (!needed(y)) {
      continue;
    }
    if (toPlane) {
      verticalRow(plane.row(y), y);
    } else {
      verticalRow(&m_aiResult[static_cast<std::size_t>(y) * stride], y);
    }
  }

  // Parities 0 and 1 write their own field and leave the other's lines alone, which the two passes
  // of mode 1 rely on. Parities 2 and 3 fill both fields from the one just made.
  if (pass.outputParity == 0 || pass.outputParity == 1) {
    storeResult(plane.field(pass.outputParity), g, low, high);
  } else if (!toPlane) {
    doubleLines(plane, g, pass.outputParity == 2, !chroma, low, high);
  }
}

void SpatialResampler::storeResult(Plane<int16_t> plane, const Geometry& field, int low, int high) {
  for (int y = 0; y < field.globHeight; ++y) {
    resampling::storeClipped(plane.row(y), &m_aiResult[static_cast<std::size_t>(y) * m_iStride], field.globWidth, low,
                             high);
  }
}

void SpatialResampler::doubleLines(Plane<int16_t> plane, const Geometry& field, bool topFieldKept, bool sixTap, int low,
                                   int high) {
  const int c = topFieldKept ? 1 : 0;
  const int windowFirst = std::max(0, field.posY);
  const int windowLast = std::min(field.globHeight, field.posY + field.outHeight) - 1;
  // Clamping to the window keeps the constant border from mixing into the lines at its edge. If no
  // window line is visible, windowLast is below windowFirst; each j then takes the early continue,
  // so clamp never sees crossed bounds.
  const auto line = [&](int j) {
    return &m_aiResult[static_cast<std::size_t>(std::clamp(j, windowFirst, windowLast)) * m_iStride];
  };
  int* interpolated = m_aiLine.data();
  for (int j = 0; j < field.globHeight; ++j) {
    const int* kept = &m_aiResult[static_cast<std::size_t>(j) * m_iStride];
    resampling::storeClipped(plane.row(2 * j + 1 - c), kept, field.globWidth, low, high);
    if (j < windowFirst || j > windowLast) {
      // Outside the window the result line is constant, so a plain copy serves for the missing
      // line too.
      resampling::storeClipped(plane.row(2 * j + c), kept, field.globWidth, low, high);
      continue;
    }
    if (sixTap) {
      const int* lines[6];
      for (int t = 0; t < 6; ++t) {
        lines[t] = c == 1 ? line(j - 2 + t) : line(j + 2 - t);
      }
      resampling::interpolateFieldLine(interpolated, lines, field.globWidth, false);
    } else {
      const int* lines[2] = {line(j), line(c == 1 ? j + 1 : j - 1)};
      resampling::interpolateFieldLine(interpolated, lines, field.globWidth, true);
    }
    resampling::storeClipped(plane.row(2 * j + c), interpolated, field.globWidth, low, high);
  }
}

// Must run while the plane still holds the base, and its flags last only until the next plane is
// marked. Sizes round up: a width of 180 in tiles of 16 gives 195 >> 4 = 12 columns, the last of
// them 4 samples wide.
void SpatialResampler::markNonZeroTiles(Plane<const int16_t> base, int width, int height, int tileShift) {
  const int tileSize = 1 << tileShift;
  m_iTileColumns = (width + tileSize - 1) >> tileShift;
  const int tileRows = (height + tileSize - 1) >> tileShift;
  m_aucNonZeroTiles.assign(static_cast<std::size_t>(m_iTileColumns) * tileRows, 0);
  for (int tileRow = 0; tileRow < tileRows; ++tileRow) {
    const int first = tileRow * tileSize;
    const int lines = std::min(tileSize, height - first);
    uint8_t* tiles = &m_aucNonZeroTiles[static_cast<std::size_t>(tileRow) * m_iTileColumns];
    for (int tile = 0; tile < m_iTileColumns; ++tile) {
      const int x = tile << tileShift;
      tiles[tile] =
          resampling::anyNonZero(base.row(first) + x, base.stride, std::min(tileSize, width - x), lines) ? 1 : 0;
    }
  }
}

// Interpolates between two samples in each direction and never across the edge of a transform
// block, so one block's residual does not leak into its neighbour. Tiles that are all zero skip
// the filters: each row of tiles is cut into spans of window columns that are either zero or of a
// single block size, and both passes walk these spans.
void SpatialResampler::upsampleResidualPlane(Plane<int16_t> plane, const ResizeParameters& parameters, int component,
                                             const Pass& pass, const PictureMacroblockData& baseMbData) {
  const bool chroma = component != kLuma;
  const bool frameMode = pass.baseParity < 0 && pass.outputParity < 0;
  Geometry g = planeGeometry(parameters, component);
  const Plane<int16_t> base = pass.baseParity < 0 ? plane : plane.field(pass.baseParity);
  if (pass.baseParity >= 0) {
    g.inHeight /= 2;
  }
  if (pass.outputParity >= 0) {
    g.posY /= 2;
    g.globHeight /= 2;
    g.outHeight /= 2;
  }
  const int stride = m_iStride;
  growTo(m_aiWork, static_cast<std::size_t>(std::max(g.inHeight, 0)) * stride);
  // Applies where the macroblock records are not consulted: chroma, and luma in passes that read
  // or make fields.
  const int fixedBlock = chroma ? 4 : 8;

  // Horizontal pass, every base line: the left and right samples of each window column for blocks of 4 and of 8.
  const auto bounded = [](int position, int size, int blockSize, int& left, int& right, int nearestIn) {
    const int begin = nearestIn / blockSize * blockSize;
    const int end = std::min(begin + blockSize, size) - 1;
    left = position >= begin && position <= end ? position : begin;
    right = position + 1 >= begin && position + 1 <= end ? position + 1 : end;
  };
  // Splits a position into base sample and phase and returns the nearer sample. 55 is sample 3
  // with phase 7, nearest 3; 56 is sample 3 with phase 8, nearest 4. Negative positions become 0,
  // and the last sample has no neighbour to round up to.
  const auto locate = [](int p, int size, int& low, int& phase) {
    p = std::max(p, 0);
    low = std::min(p >> 4, size - 1);
    phase = p & 15;
    return phase >= 8 && low + 1 < size ? low + 1 : low;
  };

  const Span columns = visibleSpan(g.posX, g.outWidth, g.globWidth);
  const int count = columns.last - columns.first;
  const PositionTable& horizontal = positionsFor(component, pass.outputParity == 1, false,
                                                 {.in = g.inWidth,
                                                  .out = g.outWidth,
                                                  .phase = chroma ? 2 * parameters.m_iChromaPhaseX : 0,
                                                  .basePhase = chroma ? 2 * parameters.m_iBaseChromaPhaseX : 0,
                                                  .chroma = chroma});
  // The columns and their runs depend on the geometry alone, which a stream's layers keep: made once per slot.
  const int tileShift = chroma ? 3 : 4;
  ResidualColumns& table = m_acResidualColumns[static_cast<std::size_t>(2 * component + (pass.outputParity == 1))];
  // The key describes the scaling, not the window's place: two windows of equal size at different
  // offsets share a key but can show different columns, hence the tests of first and count.
  if (!(table.key == horizontal.key) || table.first != columns.first || table.count != count) {
    table.key = horizontal.key;
    table.first = columns.first;
    table.count = count;
    const std::size_t columnCount = static_cast<std::size_t>(std::max(count, 0));
    for (std::vector<int>* field :
         {&table.nearest, &table.phase, &table.left[0], &table.left[1], &table.right[0], &table.right[1]}) {
      field->resize(columnCount);
    }
    // Bounds are made for both block sizes, index 0 for 4 and index 1 for 8, since the same column
    // may need either one from one macroblock row to the next.
    for (int i = 0; i < count; ++i) {
      int low = 0;
      table.nearest[i] = locate(horizontal.positions[columns.first + i], g.inWidth, low, table.phase[i]);
      bounded(low, g.inWidth, 4, table.left[0][i], table.right[0][i], table.nearest[i]);
      bounded(low, g.inWidth, 8, table.left[1][i], table.right[1][i], table.nearest[i]);
    }
    // Every output sample is made from the transform block of its nearest base sample alone, which lies inside one
    // tile of 16 x 16 (chroma 8 x 8) base samples. The nearest samples grow with the column, so each tile gives one
    // run of window columns.
    table.runs.clear();
    for (int i = 0; i < count; ++i) {
      const int tile = table.nearest[i] >> tileShift;
      if (table.runs.empty() || table.runs.back().tile != tile) {
        // A run starts empty and is extended just below. With a shift of 4, nearest samples 14,
        // 15, 15, 16 give tile 0 the columns [0, 3) and start tile 1 at column 3.
        table.runs.push_back({tile, i, i});
      }
      table.runs.back().last = i + 1;
    }
  }

  // Where a tile is all zero, so is the output from it.
  markNonZeroTiles(base, g.inWidth, g.inHeight, tileShift);

  // The transform size depends on the macroblock only, and a luma tile is a macroblock: one entry per tile. Each row
  // of tiles then gives its spans of window columns, zero or of one block size.
  const bool perMacroblock = frameMode && !chroma;
  const int fixedLarge = fixedBlock == 8 ? 1 : 0;
  const int tileRows = (g.inHeight + (1 << tileShift) - 1) >> tileShift;
  const int widthInMbs = baseMbData.getWidthInMbs();
  const uint32_t mbCount = baseMbData.getMbCount();
  m_acResidualSpans.clear();
  // Entries r and r + 1 bound the spans of tile row r. The extra entry closes the last row and can
  // be set only after the loop, when the total is known.
  m_aiSpansOfTileRow.assign(static_cast<std::size_t>(tileRows) + 1, 0);
  for (int tileRow = 0; tileRow < tileRows; ++tileRow) {
    m_aiSpansOfTileRow[static_cast<std::size_t>(tileRow)] = static_cast<int>(m_acResidualSpans.size());
    const uint8_t* tiles = &m_aucNonZeroTiles[static_cast<std::size_t>(tileRow) * m_iTileColumns];
    const std::size_t rowStart = m_acResidualSpans.size();
    for (const ColumnRun& run : table.runs) {
      int large = fixedLarge;
      if (tiles[run.tile] == 0) {
        // The value -1 marks a zero span; 0 and 1 are also the indices of the bounds for blocks of
        // 4 and of 8.
        large = -1;
      } else if (perMacroblock) {
        const uint32_t index = static_cast<uint32_t>(tileRow * widthInMbs + run.tile);
        // A tile beyond the base's records is treated as having blocks of 4.
        large = index < mbCount && baseMbData.getMbAt(index).m_bTransform8x8 ? 1 : 0;
      }
      // Neighbouring runs of one kind merge, so the filters get longer stretches. Comparing with
      // rowStart stops a merge into the previous tile row, whose spans have to end with it.
      if (m_acResidualSpans.size() > rowStart && m_acResidualSpans.back().large == large) {
        m_acResidualSpans.back().last = run.last;
      } else {
        m_acResidualSpans.push_back({run.first, run.last, large});
      }
    }
  }
  m_aiSpansOfTileRow.back() = static_cast<int>(m_acResidualSpans.size());
  const auto spansOfRow = [&](int baseRow) {
    const std::size_t tileRow = static_cast<std::size_t>(baseRow >> tileShift);
    return std::span<const ResidualSpan>(m_acResidualSpans.data() + m_aiSpansOfTileRow[tileRow],
                                         m_acResidualSpans.data() + m_aiSpansOfTileRow[tileRow + 1]);
  };

  const int firstColumn = g.posX + columns.first;
  // Padded as the picture's lines are; the residual's columns never reach past the base line.
  const int* line = m_aiLine.data() + resampling::kLinePadding;
  for (int row = 0; row < g.inHeight; ++row) {
    const std::span<const ResidualSpan> spans = spansOfRow(row);
    // Columns of zero tiles are left as they are: the vertical pass reads none of them.
    if (std::all_of(spans.begin(), spans.end(), [](const ResidualSpan& span) { return span.large < 0; })) {
      continue;
    }
    resampling::padLine(m_aiLine.data(), base.row(row), g.inWidth);
    int* out = &m_aiWork[static_cast<std::size_t>(row) * stride + firstColumn];
    for (const ResidualSpan& span : spans) {
      if (span.large >= 0) {
        const std::size_t large = static_cast<std::size_t>(span.large);
        resampling::filterResidualLine(out + span.first, line, table.left[large].data() + span.first,
                                       table.right[large].data() + span.first, table.phase.data() + span.first,
                                       span.last - span.first);
      }
    }
  }

  // Vertical pass. A frame goes straight into the plane, whose base samples the horizontal pass has read: each value
  // is a weighted mean of 16-bit samples with weights summing to 256, so it needs no clipping to 16 bits.
  const PositionTable& vertical = verticalPositions(parameters, pass, component, g, chroma);
  const Span rows = visibleSpan(g.posY, g.outHeight, g.globHeight);
  const auto rowAt = [&](int r) { return &m_aiWork[static_cast<std::size_t>(r) * stride + firstColumn]; };
  const auto verticalRow = [&]<typename Out>(Out* out, int y) {
    const int j = y - g.posY;
    if (j < rows.first || j >= rows.last || count <= 0) {
      std::fill(out, out + g.globWidth, Out{0});
      return;
    }
    std::fill(out, out + firstColumn, Out{0});
    std::fill(out + firstColumn + count, out + g.globWidth, Out{0});
    int low = 0;
    int f = 0;
    // The nearest line picks the tile row. Since top and bottom stay in its block of 4 or 8, they
    // lie in that same tile row, so the horizontal pass has filled the columns of each nonzero
    // span for both lines.
    const int nearest = locate(vertical.positions[j], g.inHeight, low, f);
    int top[2];
    int bottom[2];
    bounded(low, g.inHeight, 4, top[0], bottom[0], nearest);
    bounded(low, g.inHeight, 8, top[1], bottom[1], nearest);
    out += firstColumn;
    for (const ResidualSpan& span : spansOfRow(nearest)) {
      if (span.large < 0) {
        // The work array may hold values of an earlier plane in these columns, so zeros are
        // written without reading it.
        std::fill(out + span.first, out + span.last, Out{0});
        continue;
      }
      const int* a = rowAt(top[span.large]) + span.first;
      const int* b = rowAt(bottom[span.large]) + span.first;
      if constexpr (std::is_same_v<Out, int16_t>) {
        resampling::filterResidualRow(out + span.first, a, b, f, span.last - span.first);
      } else {
        for (int i = 0; i < span.last - span.first; ++i) {
          // Each direction has weights summing to 16, which gives the scale of 256; adding 128
          // rounds. A flat residual of 10 arrives as 160: with f = 5, (11 * 160 + 5 * 160 + 128)
          // >> 8 = 2688 >> 8 = 10.
          out[span.first + i] = ((16 - f) * a[i] + f * b[i] + 128) >> 8;
        }
      }
    }
  };

  if (pass.outputParity < 0) {
    for (int y = 0; y < g.globHeight; ++y) {
      verticalRow(plane.row(y), y);
    }
    return;
  }
  growTo(m_aiResult, static_cast<std::size_t>(g.globHeight) * stride);
  for (int y = 0; y < g.globHeight; ++y) {
    verticalRow(&m_aiResult[static_cast<std::size_t>(y) * stride], y);
  }
  if (pass.outputParity < 2) {
    storeResult(plane.field(pass.outputParity), g, kResidualLow, kResidualHigh);
  } else {
    // Residuals use the two-line interpolation for luma as well, unlike pictures, whose luma takes
    // six lines.
    doubleLines(plane, g, pass.outputParity == 2, false, kResidualLow, kResidualHigh);
  }
}

// Moves the base to its window without scaling. The source is copied out first because source and
// destination share the plane and may overlap; clearing the plane then leaves 0 all around the
// window.
void SpatialResampler::cropPlane(Plane<int16_t> plane, const ResizeParameters& parameters, int component,
                                 bool clipTo8Bit) {
  const Geometry g = planeGeometry(parameters, component);
  const int width = std::min(g.outWidth, g.globWidth);
  const int height = std::min(g.outHeight, g.globHeight);
  growTo(m_aiWork, static_cast<std::size_t>(std::max(height, 0)) * m_iStride);
  for (int y = 0; y < height; ++y) {
    const int16_t* in = plane.row(y);
    std::copy(in, in + width, &m_aiWork[static_cast<std::size_t>(y) * m_iStride]);
  }
  for (int y = 0; y < g.globHeight; ++y) {
    std::fill(plane.row(y), plane.row(y) + g.globWidth, int16_t{0});
  }
  const int low = clipTo8Bit ? 0 : kResidualLow;
  const int high = clipTo8Bit ? 255 : kResidualHigh;
  const Span columns = visibleSpan(g.posX, width, g.globWidth);
  const Span rows = visibleSpan(g.posY, height, g.globHeight);
  for (int j = rows.first; j < rows.last; ++j) {
    // For a window at -16, columns.first is 16: work column 16 lands on plane column 0, and the 16
    // columns before it are dropped.
    resampling::storeClipped(plane.row(g.posY + j) + g.posX + columns.first,
                             &m_aiWork[static_cast<std::size_t>(j) * m_iStride + columns.first],
                             columns.last - columns.first, low, high);
  }
}

// Works on the frame's full-sample picture, whose base samples are replaced by the result. A
// picture without memory is refused before its planes are taken.
StatusCode SpatialResampler::upsamplePicture(Frame& frame, const ResizeParameters& parameters, bool clipTo8Bit,
                                             const std::vector<uint8_t>* neededMbRows) {
  PictureBuffer16& picture = frame.getFullSamplePicture();
  if (!picture.hasMemory()) {
    return fail(StatusCode::Failure, "up-sampling a picture without memory");
  }
  return upsamplePicture(picture.planes(), parameters, clipTo8Bit, neededMbRows);
}

StatusCode SpatialResampler::upsampleResidual(Frame& frame, const ResizeParameters& parameters,
                                              const PictureMacroblockData& baseMbData, bool clipTo8Bit) {
  PictureBuffer16& picture = frame.getFullSamplePicture();
  if (!picture.hasMemory()) {
    return fail(StatusCode::Failure, "up-sampling a residual without memory");
  }
  return upsampleResidual(picture.planes(), parameters, baseMbData, clipTo8Bit);
}

}  // namespace h264
