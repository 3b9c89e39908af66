#include "common/interlayer/constrained_intra_upsampling.h"

#include <algorithm>
#include <vector>

#include "common/interlayer/intra_border_padder.h"
#include "common/interlayer/spatial_resampler.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/resize_parameters.h"
#include "common/picture/yuv_buffer_layout.h"

namespace h264::inter_layer {

namespace {

constexpr int kNeighbours[8][3] = {{0, -1, IntraBorderPadder::kAbove}, {1, -1, IntraBorderPadder::kAboveRight},
                                   {1, 0, IntraBorderPadder::kRight},  {1, 1, IntraBorderPadder::kBelowRight},
                                   {0, 1, IntraBorderPadder::kBelow},  {-1, 1, IntraBorderPadder::kBelowLeft},
                                   {-1, 0, IntraBorderPadder::kLeft},  {-1, -1, IntraBorderPadder::kAboveLeft}};

bool isIntraOfSlice(const MacroblockData& mb, int slice) {
  return mb.isIntra() && mb.m_iSliceId == slice;
}

void zeroMacroblock(const YuvPlanes<int16_t>& planes) {
  for (int y = 0; y < 16; ++y) {
    std::fill_n(planes.luma.row(y), 16, int16_t{0});
  }
  for (int y = 0; y < 8; ++y) {
    std::fill_n(planes.cb.row(y), 8, int16_t{0});
    std::fill_n(planes.cr.row(y), 8, int16_t{0});
  }
}

}  // namespace

StatusCode upsampleIntraConstrained(const Frame& baseReconstruction, Frame& target, Frame& scratchBase,
                                    Frame& collected, const PictureMacroblockData& baseMbData,
                                    const IntraBorderPadder& padder, SpatialResampler& resampler,
                                    ResizeParameters& resize) {
  if (resize.m_iSpatialScalabilityType == 0) {
    return target.copyPictureToOwnSize(baseReconstruction);
  }
  const int widthInMbs = baseMbData.getWidthInMbs();
  const int heightInMbs = widthInMbs > 0 ? static_cast<int>(baseMbData.getMbCount()) / widthInMbs : 0;
  PictureBuffer16& scratch = scratchBase.getFullSamplePicture();
  if (scratch.width() < 16 * widthInMbs || scratch.height() < 16 * heightInMbs) {
    return fail(StatusCode::Failure, "constrained intra up-sampling: a %d x %d work picture for %d x %d macroblocks",
                scratch.width(), scratch.height(), widthInMbs, heightInMbs);
  }
  const auto record = [&](int x, int y) -> const MacroblockData& {
    return baseMbData.getMbAt(static_cast<uint32_t>(y * widthInMbs + x));
  };
  int lastSlice = 0;
  for (uint32_t i = 0; i < baseMbData.getMbCount(); ++i) {
    lastSlice = std::max(lastSlice, baseMbData.getMbAt(i).m_iSliceId);
  }

  // Where each layer sample lies in the base, and the masks of the samples that one slice decides.
  PictureBuffer16& layer = target.getFullSamplePicture();
  const int width = layer.width();
  const int height = layer.height();
  std::vector<int> lumaX(static_cast<std::size_t>(std::max(width, resize.m_iGlobWidth)));
  std::vector<int> lumaY(static_cast<std::size_t>(std::max(height, resize.m_iGlobHeight)));
  std::vector<int> chromaX(lumaX.size() / 2 + 1);
  std::vector<int> chromaY(lumaY.size() / 2 + 1);
  std::fill(lumaX.begin(), lumaX.end(), -128);
  std::fill(lumaY.begin(), lumaY.end(), -128);
  std::fill(chromaX.begin(), chromaX.end(), -128);
  std::fill(chromaY.begin(), chromaY.end(), -128);
  LayerMbBuffer::computeBaseLayerPositions(resize, lumaX.data(), lumaY.data(), false);
  LayerMbBuffer::computeBaseLayerPositions(resize, chromaX.data(), chromaY.data(), true);
  std::vector<uint8_t> lumaMask(static_cast<std::size_t>(width) * height);
  std::vector<uint8_t> chromaMask(static_cast<std::size_t>(width / 2) * (height / 2));
  const auto intraAt = [&](int baseX, int baseY, int slice, int shift) {
    if (baseX < 0 || baseY < 0) {
      return false;
    }
    const int mbX = baseX >> shift;
    const int mbY = baseY >> shift;
    return mbX < widthInMbs && mbY < heightInMbs && isIntraOfSlice(record(mbX, mbY), slice);
  };

  RETURN_IF_FAILED(collected.clearPicture());
  YuvBufferLayout& baseLayout = scratch.layout();
  MbBuffer16 mb;
  for (int slice = 1; slice <= lastSlice; ++slice) {
    // Only this slice's intra macroblocks, and what their borders pad.
    RETURN_IF_FAILED(scratchBase.copyPictureToOwnSize(baseReconstruction));
    for (int mbY = 0; mbY < heightInMbs; ++mbY) {
      for (int mbX = 0; mbX < widthInMbs; ++mbX) {
        if (isIntraOfSlice(record(mbX, mbY), slice)) {
          continue;
        }
        int mask = 0;
        for (const auto& [dx, dy, bit] : kNeighbours) {
          const int x = mbX + dx;
          const int y = mbY + dy;
          if (x >= 0 && y >= 0 && x < widthInMbs && y < heightInMbs && isIntraOfSlice(record(x, y), slice)) {
            mask |= bit;
          }
        }
        RETURN_IF_FAILED(baseLayout.setMacroblock(mbY, mbX, false));
        if (mask == 0) {
          zeroMacroblock(scratch.macroblockPlanes());
          continue;
        }
        mb.clearAll();
        mb.loadWithMargin(scratch);
        RETURN_IF_FAILED(padder.padMb(mb, mask));
        scratch.storeMbBuffer(mb);
      }
    }
    baseLayout.resetToOrigin();

    RETURN_IF_FAILED(target.copyPictureToOwnSize(scratchBase));
    RETURN_IF_FAILED(target.upsamplePicture(resampler, resize, true));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        lumaMask[static_cast<std::size_t>(y) * width + x] = intraAt(lumaX[x], lumaY[y], slice, 4) ? 1 : 0;
      }
    }
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        chromaMask[static_cast<std::size_t>(y) * (width / 2) + x] = intraAt(chromaX[x], chromaY[y], slice, 3) ? 1 : 0;
      }
    }
    RETURN_IF_FAILED(collected.copyMasked(target, lumaMask.data(), chromaMask.data()));
  }
  return target.copyPictureToOwnSize(collected);
}

}  // namespace h264::inter_layer
