/*
 * Turns slice-group column widths into a grid of rectangular slices and records each slice's size,
 * first and last macroblock, plus a map from macroblock to slice. The grid is computed first and
 * then painted into the map, which proves that it covers the picture exactly. A grid that does not
 * fit is no failure: the division is switched off, `stop` is set and Ok is returned.
 */
#include "encoder/config/iroi_slice_division.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "encoder/config/config_check_support.h"
#include "encoder/config/layer_config.h"

namespace h264::config_checks {

// NumSlicGrpMns1 must be at most 7, since it indexes the eight run lengths; the layer check tests
// this before the call.
StatusCode divideIntoIroiSlices(LayerConfig& layer, bool& stop) {
  stop = false;
  layer.iroiEnabled = true;
  layer.iroiDivisionType = 0;
  const unsigned columns = layer.NumSlicGrpMns1 + 1;
  const auto& widthsMinus1 = layer.runLengthMinus1;
  uint64_t widthSum = 0;
  for (unsigned column = 0; column < columns; ++column) {
    // Widened before the 1 is added, so a run length with all bits set cannot wrap to 0.
    widthSum += uint64_t{widthsMinus1[column]} + 1;
  }
  for (unsigned column = 1; column + 1 < columns; ++column) {
    if (widthsMinus1[column] != widthsMinus1[0]) {
      layer.iroiDivisionType = 1;
    }
  }
  if (widthsMinus1[columns - 1] > widthsMinus1[0]) {
    layer.iroiDivisionType = 1;  // a narrower last column keeps type 0
  }
  // This also turns away a zero SourceWidth, as the sum is at least 1, so `width` is never 0 as a
  // divisor below.
  if (16 * widthSum != layer.SourceWidth) {
    std::printf("Unsupported IROI mode\n");
    layer.iroiEnabled = false;
    stop = true;
    return StatusCode::Ok;
  }
  if (layer.SliceArgument == 0) {
    return refuse("SliceArgument must be greater than 0 for the IROI slice division");
  }

  const unsigned width = layer.SourceWidth / 16;
  const unsigned height = layer.SourceHeight / 16;
  const unsigned rowsPerSlice = layer.SliceArgument;
  // Rounds up: 18 macroblock rows with SliceArgument 4 give 5 slice rows, the last one 18 - 4 * 4
  // = 2 high.
  const unsigned rows = (rowsPerSlice + height - 1) / rowsPerSlice;
  const unsigned sliceCount = columns * rows;
  layer.iroiSliceCountMinus1 = sliceCount - 1;
  layer.iroiSliceWidthMinus1.assign(sliceCount, 0);
  layer.iroiSliceHeightMinus1.assign(sliceCount, 0);
  // Slice 0 keeps this 0 as its start; neither branch below sets it.
  layer.iroiFirstMb.assign(sliceCount, 0);
  layer.iroiLastMb.assign(sliceCount, 0);
  layer.iroiMbSliceMap.assign(size_t{width} * height, 0);

  for (unsigned column = 0; column < columns; ++column) {
    for (unsigned row = 0; row < rows; ++row) {
      // Slices are numbered down each column first. With two columns of 11 and 5 rows, slice 1
      // starts at macroblock 22 * 4 = 88, and slice 5, the top of the second column, at 0 + 10 + 1
      // = 11.
      const unsigned slice = column * rows + row;
      layer.iroiSliceWidthMinus1[slice] = widthsMinus1[column];
      // A single row keeps the full SliceArgument, so a value above the picture height fails the
      // rectangle test below.
      layer.iroiSliceHeightMinus1[slice] =
          row > 0 && row == rows - 1 ? height - (rows - 1) * rowsPerSlice - 1 : rowsPerSlice - 1;
      if (row > 0) {
        layer.iroiFirstMb[slice] = layer.iroiFirstMb[slice - 1] + width * rowsPerSlice;
      } else if (column > 0) {
        const unsigned left = (column - 1) * rows;
        layer.iroiFirstMb[slice] = layer.iroiFirstMb[left] + widthsMinus1[column - 1] + 1;
      }
      layer.iroiLastMb[slice] =
          width * layer.iroiSliceHeightMinus1[slice] + layer.iroiFirstMb[slice] + layer.iroiSliceWidthMinus1[slice];
    }
  }

  // A rectangle that leaves the picture, or that leaves macroblocks unclaimed, is no division.
  size_t claimed = 0;
  bool inside = true;
  for (unsigned slice = 0; slice < sliceCount && inside; ++slice) {
    const unsigned x0 = layer.iroiFirstMb[slice] % width;
    const unsigned y0 = layer.iroiFirstMb[slice] / width;
    const unsigned sliceWidth = layer.iroiSliceWidthMinus1[slice] + 1;
    const unsigned sliceHeight = layer.iroiSliceHeightMinus1[slice] + 1;
    if (uint64_t{x0} + sliceWidth > width || uint64_t{y0} + sliceHeight > height) {
      inside = false;
      break;
    }
    for (unsigned y = y0; y < y0 + sliceHeight; ++y) {
      for (unsigned x = x0; x < x0 + sliceWidth; ++x) {
        layer.iroiMbSliceMap[size_t{y} * width + x] = slice;
        ++claimed;
      }
    }
  }
  if (!inside || claimed != size_t{width} * height) {
    std::printf("IROI error\n");
    layer.iroiEnabled = false;
    stop = true;
    return StatusCode::Ok;
  }
  // Reached only after a successful division; otherwise FGSMotion stays as configured.
  if (layer.NumFGSLayers == 0.0) {
    layer.FGSMotion = 0;
  }
  std::printf("IROI: Slice Division Type %d, Num Slice %d\n", static_cast<int>(layer.iroiDivisionType),
              static_cast<int>(sliceCount));
  return StatusCode::Ok;
}

}  // namespace h264::config_checks
