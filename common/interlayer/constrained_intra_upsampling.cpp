/*
 * Up-samples the intra samples of a base picture in one pass per slice, so that no slice's
 * filtering reads another's samples. Each pass reloads the target from a saved copy of the base,
 * pads or zeroes what is not intra of the slice, resamples the target in place and copies the
 * samples that belong to the slice into an accumulating picture, which becomes the target at the
 * end. Position tables computed once before the passes decide which samples belong. The layout
 * must be back at the origin before each resampling.
 */
#include "common/interlayer/constrained_intra_upsampling.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/interlayer/spatial_resampler.h"
#include "common/macroblock/intra_border_padder.h"
#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/resize_parameters.h"
#include "common/picture/yuv_buffer_layout.h"

namespace h264::inter_layer {

// Copies the rectangle common to both pictures; target samples outside it keep their values. A 176
// x 144 base in a 352 x 288 target writes 176 x 144 luma samples and 88 x 72 in each chroma plane.
void copyBaseToOrigin(PictureBuffer16& target, const PictureBuffer16& base) {
  const YuvPlanes<PictureBuffer16::Sample> to = target.planes();
  const YuvPlanes<const PictureBuffer16::Sample> from = base.planes();
  const int width = std::min(target.width(), base.width());
  const int height = std::min(target.height(), base.height());
  for (int component = kLuma; component <= kCr; ++component) {
    const int w = component == kLuma ? width : width / 2;
    const int h = component == kLuma ? height : height / 2;
    for (int y = 0; y < h; ++y) {
      std::memcpy(to[component].row(y), from[component].row(y),
                  static_cast<size_t>(w) * sizeof(PictureBuffer16::Sample));
    }
  }
}

// Outside plain frames, finds the pair's top macroblock and adds one macroblock row for the bottom
// one. With 11 macroblocks per row, luma sample (20, 33) has column 1 and pair row 1, so the top
// is 2 * 1 * 11 + 1 = 23. In a field pair the odd row belongs to the bottom macroblock, 34; in a
// frame pair 33 / 16 = 2 is even and the answer stays 23.
int baseMacroblockOfSample(const PictureMacroblockData& baseMbData, int widthInMbs, bool mbaffBase, int x, int y,
                           bool chroma, bool fieldPictureBase) {
  const int size = chroma ? 8 : 16;
  const int column = x / size;
  if (!mbaffBase && !fieldPictureBase) {
    return (y / size) * widthInMbs + column;
  }
  // A field picture keeps its macroblock rows interleaved with the other field's, as a field pair does.
  const int pairRow = y / (2 * size);
  const int top = 2 * pairRow * widthInMbs + column;
  // Only the top macroblock's flag is read, so both macroblocks of a pair must carry the same one.
  const bool fieldPair = fieldPictureBase || baseMbData.getMbAt(static_cast<uint32_t>(top)).m_bFieldMb != 0;
  const int bottom = fieldPair ? (y & 1) : (y / size) & 1;
  return top + bottom * widthInMbs;
}

namespace {

/// The base sample position of every layer column and row (-128 outside the window), luma and chroma, as frame or
/// field resampling reads the base: a field picture's rows map onto the base rows of its own parity (the others get
/// -128), and a base field (a field picture, or an interlaced frame read as the field of the layer's parity) gives
/// rows of that field, counted in the base frame.
void computeFieldAwarePositions(const ResizeParameters& resize, std::vector<int>& xPos, std::vector<int>& yPos,
                                std::vector<int>& cxPos, std::vector<int>& cyPos) {
  const bool layerFieldRows = resize.m_bFieldPicture;
  // A field layer over a frame-only base is the mixed case: its field rows map straight onto base
  // frame rows.
  const bool baseFieldRows = resize.m_bBaseFieldPicture || (layerFieldRows && !resize.m_bBaseFrameMbsOnly);
  if (!layerFieldRows && !baseFieldRows) {
    LayerMbBuffer::computeBaseLayerPositions(resize, xPos.data(), yPos.data(), false);
    LayerMbBuffer::computeBaseLayerPositions(resize, cxPos.data(), cyPos.data(), true);
    return;
  }
  const int layerParity = resize.m_bBottomField ? 1 : 0;
  const int baseParity = resize.m_bBaseFieldPicture ? (resize.m_bBaseBottomField ? 1 : 0) : layerParity;
  // The heights are halved in a copy, so that the caller's geometry stays in frame rows.
  ResizeParameters rows = resize;
  if (baseFieldRows) {
    rows.m_iInHeight = resize.m_iInHeight / 2;
  }
  if (layerFieldRows) {
    rows.m_iGlobHeight = resize.m_iGlobHeight / 2;
    rows.m_iPosY = resize.m_iPosY / 2;
    rows.m_iOutHeight = resize.m_iOutHeight / 2;
  }
  std::vector<int> fieldRows(yPos.size());
  std::vector<int> fieldChromaRows(cyPos.size());
  LayerMbBuffer::computeBaseLayerPositions(rows, xPos.data(), fieldRows.data(), false);
  LayerMbBuffer::computeBaseLayerPositions(rows, cxPos.data(), fieldChromaRows.data(), true);
  const auto map = [&](std::vector<int>& out, const std::vector<int>& in, int count) {
    for (int y = 0; y < count && static_cast<size_t>(y) < out.size(); ++y) {
      int row = -128;
      if (!layerFieldRows) {
        row = in[static_cast<size_t>(y)];
      } else if ((y & 1) == layerParity && static_cast<size_t>(y >> 1) < in.size()) {
        row = in[static_cast<size_t>(y >> 1)];
      }
      // For a bottom-field layer reading the base's bottom field, layer row 5 takes entry 2; if
      // that holds 3, the result is base row 2 * 3 + 1 = 7. Negative entries pass unchanged, so
      // the mark for "outside" survives.
      out[static_cast<size_t>(y)] = row >= 0 && baseFieldRows ? 2 * row + baseParity : row;
    }
  };
  map(yPos, fieldRows, resize.m_iGlobHeight);
  map(cyPos, fieldChromaRows, resize.m_iGlobHeight / 2);
}

}  // namespace

StatusCode upsampleIntraConstrained(const Frame& baseReconstruction, Frame& target, const ConstrainedIntraFrames& work,
                                    const PictureMacroblockData& baseMbData, const IntraBorderPadder& padder,
                                    SpatialResampler& resampler, ResizeParameters& resize, YuvBufferLayout& layout) {
  if (work.saved == nullptr || work.accumulated == nullptr) {
    return fail(StatusCode::Failure, "constrained intra up-sampling: work pictures are missing");
  }
  PictureBuffer16& result = target.getFullSamplePicture();
  if (resize.m_iSpatialScalabilityType == 0) {
    copyBaseToOrigin(result, baseReconstruction.getFullSamplePicture());
    return StatusCode::Ok;
  }
  const bool mbaffBase = resize.m_bBaseMbaffFrame;
  const bool fieldBase = resize.m_bBaseFieldPicture;
  const int width = result.width();
  const int height = result.height();
  // Sized for the larger of picture and layer geometry: the tables are filled by the geometry's
  // size but read by the picture's when the masks are built.
  std::vector<int> xPos(static_cast<size_t>(std::max(width, resize.m_iGlobWidth)));
  std::vector<int> yPos(static_cast<size_t>(std::max(height, resize.m_iGlobHeight)));
  std::vector<int> cxPos(xPos.size() / 2 + 1);
  std::vector<int> cyPos(yPos.size() / 2 + 1);
  computeFieldAwarePositions(resize, xPos, yPos, cxPos, cyPos);

  const int baseWidth = baseMbData.getWidthInMbs();
  const int baseHeight = baseWidth > 0 ? static_cast<int>(baseMbData.getMbCount()) / baseWidth : 0;
  // Passes run from slice 1 to the highest id found. An id in between that no macroblock uses
  // costs a full pass with empty masks.
  int lastSlice = 0;
  for (uint32_t i = 0; i < baseMbData.getMbCount(); ++i) {
    lastSlice = std::max(lastSlice, baseMbData.getMbAt(i).m_iSliceId);
  }
  const auto intraOfSlice = [&](int baseX, int baseY, int slice) {
    if (baseX < 0 || baseY < 0 || baseX >= baseWidth || baseY >= baseHeight) {
      return false;
    }
    const MacroblockData& mb = baseMbData.getMbAt(static_cast<uint32_t>(baseY * baseWidth + baseX));
    return mb.isIntra() && mb.m_iSliceId == slice;
  };
  // Whether the base sample (x, y) belongs to an intra macroblock of the slice (chroma samples when `chroma`).
  const auto intraSampleOfSlice = [&](int x, int y, bool chroma, int slice) {
    const int size = chroma ? 8 : 16;
    // This test must come first: baseMacroblockOfSample needs a sample inside the base picture.
    if (x < 0 || y < 0 || x >= size * baseWidth || y >= size * baseHeight) {
      return false;
    }
    const int index = baseMacroblockOfSample(baseMbData, baseWidth, mbaffBase, x, y, chroma, fieldBase);
    const MacroblockData& mb = baseMbData.getMbAt(static_cast<uint32_t>(index));
    return mb.isIntra() && mb.m_iSliceId == slice;
  };

  // The passes overwrite the target, first with padding and then with the resampled picture, so
  // the untouched base is kept here for the reload at the start of each pass.
  copyBaseToOrigin(work.saved->getFullSamplePicture(), baseReconstruction.getFullSamplePicture());
  RETURN_IF_FAILED(work.accumulated->clearPicture());
  std::vector<uint8_t> lumaMask(static_cast<size_t>(width) * static_cast<size_t>(height));
  std::vector<uint8_t> chromaMask(static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2));
  LayerMbBuffer mb;
  for (int slice = 1; slice <= lastSlice; ++slice) {
    RETURN_IF_FAILED(target.copyFrom(*work.saved));
    // This clearing has to precede the padding loop below, which would otherwise have its padded
    // samples erased again. It runs over the base's full extent, so the target must be at least as
    // large as the base.
    if (mbaffBase || fieldBase) {
      // The rows of a field pair interleave its two macroblocks: whatever is not intra of this slice goes first.
      const YuvPlanes<PictureBuffer16::Sample> planes = result.planes();
      for (int component = kLuma; component <= kCr; ++component) {
        const bool chroma = component != kLuma;
        const int size = chroma ? 8 : 16;
        for (int y = 0; y < size * baseHeight; ++y) {
          PictureBuffer16::Sample* row = planes[component].row(y);
          for (int x = 0; x < size * baseWidth; ++x) {
            if (!intraSampleOfSlice(x, y, chroma, slice)) {
              row[x] = 0;
            }
          }
        }
      }
    }
    for (int y = 0; y < baseHeight; ++y) {
      for (int x = 0; x < baseWidth; ++x) {
        // A field macroblock's samples lie on alternate rows, not in the 16 x 16 square at (x, y),
        // so it cannot be padded or stored as a block here; its clearing was done above.
        if (fieldBase || (mbaffBase && baseMbData.getMbAt(static_cast<uint32_t>(y * baseWidth + x)).m_bFieldMb)) {
          continue;
        }
        RETURN_IF_FAILED(layout.setMacroblock(y, x, false));
        int mask = 0;
        RETURN_IF_FAILED(baseMbData.getIntraNeighbourMaskInSlice(y, x, mask, slice));
        if (IntraBorderPadder::needsPadding(mask)) {
          mb.loadWithMargin(result);
          RETURN_IF_FAILED(padder.padMb(mb, mask));
          result.storeMbBuffer(mb);
        } else if (!intraOfSlice(x, y, slice)) {
          // Without usable intra neighbours the macroblock becomes zero, which also removes intra
          // samples of other slices before the filter can reach them. Intra macroblocks of this
          // slice that need no padding stay as loaded.
          mb.clearAll();
          result.storeMbBuffer(mb);
        }
      }
    }
    layout.resetToOrigin();
    RETURN_IF_FAILED(resampler.upsamplePicture(target, resize, true));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int bx = xPos[static_cast<size_t>(x)];
        const int by = yPos[static_cast<size_t>(y)];
        // A base sample lies in one macroblock with one slice id, so the masks of different slices
        // never overlap and no pass overwrites another's samples in the accumulated picture.
        lumaMask[static_cast<size_t>(y * width + x)] = bx >= 0 && by >= 0 && intraSampleOfSlice(bx, by, false, slice);
      }
    }
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        const int bx = cxPos[static_cast<size_t>(x)];
        const int by = cyPos[static_cast<size_t>(y)];
        chromaMask[static_cast<size_t>(y * (width / 2) + x)] =
            bx >= 0 && by >= 0 && intraSampleOfSlice(bx, by, true, slice);
      }
    }
    RETURN_IF_FAILED(work.accumulated->copyMasked(target, lumaMask.data(), chromaMask.data()));
  }
  // Layer samples that no mask claimed, such as those over inter macroblocks or outside the
  // window, come out as clearPicture left them.
  return target.copyFrom(*work.accumulated);
}

}  // namespace h264::inter_layer
