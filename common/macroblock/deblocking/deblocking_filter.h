#pragma once

#include <array>
#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/deblocking/boundary_strength.h"

namespace h264 {

class ControlMngInterface;
class DpbEntry;
class Frame;
class IntraBorderPadder;
class MacroblockNeighbourhood;
class PictureBuffer16;
class PictureMacroblockData;
class ReferenceFrameArray;
class SliceHeader;
struct DeblockingParameters;

/// The in-loop deblocking filter of H.264 clause 8.7 for frame, field and MBAFF pictures, in 8-bit samples of a
/// decoded-picture-buffer entry or in 16-bit samples of a `Frame`. Pictures are filtered slice group by slice group:
/// the decoder visits only the groups that received a slice of the picture (SliceGroupCodedFlags), the encoder all.
class DeblockingFilter {
public:
  /// Control word bits.
  static constexpr uint32_t kInterLayerParameters = 1;  ///< Inter-layer parameters; intra macroblocks only.
  static constexpr uint32_t kPaddingPass = 4;
  static constexpr uint32_t kSkipFilteringPass = 8;

  DeblockingFilter() = default;
  virtual ~DeblockingFilter() = default;
  DeblockingFilter(const DeblockingFilter&) = delete;
  DeblockingFilter& operator=(const DeblockingFilter&) = delete;

  /// Binds the control manager, through which the filter walks the macroblocks, and the padder of the layer path
  /// (which may be null until that path exists). Failure without a control manager.
  StatusCode init(ControlMngInterface* controlMng, IntraBorderPadder* padder);
  void uninit() { m_pcControlMng = nullptr; }

  /// Filters the picture of `sliceHeader` (the structure of its slices): in the 8-bit samples of the slice's
  /// decoded-picture-buffer entry, or in the 16-bit samples of `frame` when one is given. `filterAll` visits every
  /// slice group, else only those marked as received.
  StatusCode filterPicture(SliceHeader& sliceHeader, Frame* frame, bool filterAll);

  /// The layer path: a 16-bit frame of a scalable layer with caller-given macroblock data and reference lists.
  StatusCode filterLayerPicture(SliceHeader& sliceHeader, Frame& target, PictureMacroblockData* motionData,
                                PictureMacroblockData& data, int widthInMbs, const ReferenceFrameArray* list0,
                                const ReferenceFrameArray* list1, bool filterAll, bool intraBase);

  uint32_t getControl() const { return m_uiControl; }
  void setControl(uint32_t control) { m_uiControl = control; }
  /// A frame of residual samples whose non-zero blocks count as coded in the layer path; the next layer call clears it.
  void setResidualFrame(Frame* frame) { m_pcResidualFrame = frame; }
  /// When set, this header's sequence parameter set decides the reduced-complexity filter.
  void setRcdoSliceHeader(SliceHeader* sliceHeader) { m_pcRcdoSliceHeader = sliceHeader; }

private:
  struct EdgeParameters;
  template <typename Sample>
  StatusCode walkPicture(SliceHeader& sliceHeader, bool filterAll, const std::array<YuvPlanes<Sample>, 4>& pictures);
  template <typename Sample>
  void filterMacroblock(const MacroblockNeighbourhood& neighbourhood, const DeblockingParameters& parameters,
                        const EdgeParameters& edges, const YuvPlanes<Sample>& planes);
  /// The edge passes over the strengths in m_cStrengths.
  template <typename Sample>
  void filterEdges(const MacroblockNeighbourhood& neighbourhood, const DeblockingParameters& parameters,
                   const EdgeParameters& edges, const YuvPlanes<Sample>& planes);
  StatusCode walkLayerPicture(SliceHeader& sliceHeader, Frame& target, PictureMacroblockData* motionData,
                              PictureMacroblockData& data, int widthInMbs, const ReferenceFrameArray* list0,
                              const ReferenceFrameArray* list1, bool filterAll, bool intraBase);

  Frame* m_pcResidualFrame = nullptr;
  PictureBuffer16* m_pcResidualPicture = nullptr;
  ControlMngInterface* m_pcControlMng = nullptr;
  DpbEntry* m_pcDpbEntry = nullptr;
  /// Strengths and mixed-edge flags of the current macroblock.
  MbBoundaryStrengths m_cStrengths;
  /// By picture structure (1 top, 2 bottom, 3 frame) when a frame is filtered; entry 0 unused.
  std::array<PictureBuffer16*, 4> m_apcFramePicture{};
  uint32_t m_uiControl = 0;
  IntraBorderPadder* m_pcIntraBorderPadder = nullptr;
  uint8_t m_bRcdo = 0;
  SliceHeader* m_pcRcdoSliceHeader = nullptr;
};

}  // namespace h264
