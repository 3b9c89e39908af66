#pragma once

#include "common/base/status.h"

namespace h264 {

class DeblockingFilter;
class ResizeParameters;
class SequenceParameterSet;
class SliceHeader;

/// The steps that the encoder and the decoder must take alike before a layer predicts from its base layer. Both
/// sides call these, so that their pictures cannot drift apart.
namespace inter_layer {

/// Whether the base layer's reconstruction is deblocked before it is up-sampled: whenever the layer is spatially
/// scaled (spatial scalability type above 0) or resampled between frame and field (resampling mode above 0): the
/// vertical filter then reaches across macroblock rows, and the inter macroblocks of a single-loop base must be
/// padded from their intra neighbours first.
bool needsDeblockedBase(const ResizeParameters& resize);

/// Deblocking of the base layer for inter-layer prediction follows the tool flags of the current layer's header (the
/// reduced-complexity filter is chosen by the layer that predicts, not by the base): the filter takes `current` as
/// its deciding header while the scope lives.
class BaseDeblockingScope {
public:
  BaseDeblockingScope(DeblockingFilter& filter, SliceHeader& current);
  ~BaseDeblockingScope();
  BaseDeblockingScope(const BaseDeblockingScope&) = delete;
  BaseDeblockingScope& operator=(const BaseDeblockingScope&) = delete;

private:
  DeblockingFilter& m_rFilter;
};

/// Without extended spatial scalability the chroma phases of the layer and of its base are the sequence parameter
/// set's (chroma_phase_x_plus1 - 1, chroma_phase_y_plus1 - 1); with it, the base phases come with each slice and
/// only the layer's are set here.
void setSequenceChromaPhases(ResizeParameters& resize, const SequenceParameterSet& sps);

/// Refuses (InvalidValue) a window that is empty, smaller than the base picture or not inside the layer picture;
/// `where` names the source ("the configuration", "the window file", "the slice header").
StatusCode checkCropWindow(const ResizeParameters& resize, const char* where);

/// The macroblocks of the layer that inter-layer prediction may use: columns [firstColumn, endColumn) and rows
/// [firstRow, endRow) of the frame. A dyadic or sequence-cropped layer (type 0 or 1) takes the window's macroblock
/// rectangle; other layers only the macroblocks wholly inside the window, in MBAFF frames whole pairs only.
struct CropWindowMacroblocks {
  int firstColumn = 0;
  int endColumn = 0;
  int firstRow = 0;
  int endRow = 0;

  bool contains(int mbX, int mbY) const {
    return mbX >= firstColumn && mbX < endColumn && mbY >= firstRow && mbY < endRow;
  }
};
CropWindowMacroblocks cropWindowMacroblocks(const ResizeParameters& resize, bool mbaffFrame);

/// Narrows the macroblock rows [firstRow, endRow) to whole pairs of rows (2k, 2k + 1): the first row is rounded up
/// and the end down to even. Both the crop-window marks and the motion up-sampling of interlaced layers use it.
void roundRowsToPairs(int& firstRow, int& endRow);

}  // namespace inter_layer
}  // namespace h264
