#pragma once

#include "common/base/status.h"

namespace h264 {

class ControlMngInterface;
class Frame;
class MacroblockReconstructor;
class PictureMacroblockData;
class ReferenceFrameArray;
class SliceHeader;
class TransformQuantizer;

/// Runs the reconstruction pass of a slice once it is parsed into the picture's macroblock data: for every macroblock
/// of the slice the control manager prepares the neighbourhood, the layout position and the motion-vector limits, and
/// the macroblock reconstructor turns the macroblock into samples.
class SliceReconstructor {
public:
  SliceReconstructor(MacroblockReconstructor& macroblocks, ControlMngInterface& control,
                     TransformQuantizer& transformQuantizer)
      : m_pcMacroblockReconstructor(&macroblocks),
        m_pcControlMng(&control),
        m_pcTransformQuantizer(&transformQuantizer) {}
  virtual ~SliceReconstructor() = default;
  SliceReconstructor(const SliceReconstructor&) = delete;
  SliceReconstructor& operator=(const SliceReconstructor&) = delete;

  /// A slice of the plain H.264 base layer: `mbCount` macroblocks from first_mb_in_slice, following the slice-group
  /// map, into the current picture of the decoded picture buffer.
  StatusCode reconstructAvcSlice(SliceHeader& sliceHeader, bool doMotionCompensation, unsigned mbCount);
  /// A lost base-layer slice: `mbCount` consecutive macroblocks, each predicted as skipped.
  StatusCode reconstructConcealedAvcSlice(SliceHeader& sliceHeader, bool doMotionCompensation, unsigned mbCount);
  /// A slice of a scalable layer, frame or field picture.
  StatusCode reconstructLayerSlice(SliceHeader& sliceHeader, PictureMacroblockData& pictureMbData,
                                   PictureMacroblockData* baseMotionMbData, Frame& target, Frame* residualFrame,
                                   Frame* predictionFrame, Frame* baseIntraFrame, Frame* baseResidualFrame,
                                   const ReferenceFrameArray* refList0, const ReferenceFrameArray* refList1, bool flag,
                                   unsigned mbWidth, unsigned mbCount);
  /// A slice of a scalable layer's MBAFF frame.
  StatusCode reconstructLayerSliceMbaff(SliceHeader& sliceHeader, PictureMacroblockData& pictureMbData,
                                        PictureMacroblockData* baseMotionMbDataFrame,
                                        PictureMacroblockData* baseMotionMbDataField, Frame& target,
                                        Frame* residualFrame, Frame* predictionFrame, Frame* baseIntraFrame,
                                        Frame* baseResidualFrame, const ReferenceFrameArray* refList0,
                                        const ReferenceFrameArray* refList1, bool flag);
  /// The motion-compensated prediction of the base layer's inter macroblocks, over every slice group that received a
  /// slice, with the motion their records hold now (a refinement may have changed it), for inter-layer use.
  StatusCode buildBaseLayerPrediction(SliceHeader& sliceHeader);

private:
  MacroblockReconstructor* m_pcMacroblockReconstructor;
  ControlMngInterface* m_pcControlMng;
  TransformQuantizer* m_pcTransformQuantizer;  ///< Kept for the layer paths.
};

}  // namespace h264
