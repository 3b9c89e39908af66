#pragma once

#include <cstdint>

#include "common/base/status.h"
#include "common/macroblock/picture_macroblock_data.h"

namespace h264 {

class SequenceParameterSet;
class PictureParameterSet;
class SliceHeader;
class MacroblockNeighbourhood;

/// The one interface through which coding components ask the owner of the current layer to set them up, per layer
/// sequence, per slice and per macroblock. The decoder's and the encoder's control managers implement it.
///
/// Slice-level operations make the slice's layer current; `closeSlice` makes none current. Macroblock-level operations
/// act on the current layer and fail, changing nothing, when there is none. Positions are (mbY, mbX) in macroblock
/// rows and columns of the picture (field rows for field pictures); `mbaff` says that the picture is an MBAFF frame.
/// An operation that a program does not offer fails at once and changes nothing; the defaults below do that.
class ControlMngInterface {
public:
  virtual ~ControlMngInterface() = default;

  virtual StatusCode prepareSequenceForDecoding(SliceHeader& sliceHeader);
  virtual StatusCode setLayerSize(const SequenceParameterSet& sps, int layer);
  virtual StatusCode prepareSequenceForEncoding(const SequenceParameterSet& sps, const PictureParameterSet* pps,
                                                const PictureParameterSet* secondPps);
  virtual StatusCode setLayerParameterSets(const SequenceParameterSet& sps, const PictureParameterSet* pps,
                                           const PictureParameterSet* secondPps);
  /// Binds the picture's macroblock data and prepares it for the slice in `mode` (Parse, Reconstruct, Code or Filter).
  virtual StatusCode prepareSlice(SliceHeader& sliceHeader, MbAccessMode mode);
  virtual StatusCode closeSlice(SliceHeader& sliceHeader, bool& pictureComplete, bool& frameComplete);
  virtual StatusCode prepareMacroblockForParsing(MacroblockNeighbourhood*& out, uint32_t mbAddress);
  virtual StatusCode prepareMacroblockForReconstruction(MacroblockNeighbourhood& neighbourhood, int mbY, int mbX,
                                                        bool mbaff);
  virtual StatusCode prepareMacroblockForDecoding(MacroblockNeighbourhood*& out, int mbY, int mbX, bool mbaff);
  /// The first argument is ignored.
  virtual StatusCode prepareMacroblockForFiltering(MacroblockNeighbourhood* ignored, int mbY, int mbX, bool mbaff);
  virtual StatusCode getMbForFiltering(MacroblockNeighbourhood*& out, int mbY, int mbX, bool mbaff);
  virtual StatusCode prepareSliceForCoding(SliceHeader& sliceHeader);
  virtual StatusCode prepareSliceForParsing(SliceHeader& sliceHeader);
  virtual StatusCode prepareSliceForReconstruction(SliceHeader& sliceHeader);
  virtual StatusCode prepareSliceForFiltering(SliceHeader& sliceHeader);
  virtual StatusCode prepareMacroblockForCoding(MacroblockNeighbourhood& neighbourhood, int mbY, int mbX, bool mbaff,
                                                bool fieldPair);
  virtual StatusCode prepareSliceForWeighting(SliceHeader& sliceHeader);
  virtual StatusCode releaseFieldPictures();
  /// The macroblock data bound by `prepareSlice`, or null.
  virtual PictureMacroblockData* getPictureMbData();

protected:
  ControlMngInterface() = default;
};

}  // namespace h264
