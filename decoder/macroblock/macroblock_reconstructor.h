#pragma once

#include <array>
#include <cstdint>

#include "common/base/plane.h"
#include "common/base/status.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/mb_buffer8.h"

namespace h264 {

class DecodedPictureBuffer;
class Frame;
class IntraPredictor8x8;
class MacroblockNeighbourhood;
class MotionCompensator;
class PictureBuffer16;
class ReferenceFrameArray;
class TransformQuantizer;
struct MacroblockData;

/// Turns one parsed macroblock into samples. The readers leave the levels as coded; this class dequantises them
/// (H.264 clause 8.5), predicts (intra, or motion-compensated with each slice's lists and weights) and adds the
/// residual. The plain H.264 path writes 8-bit samples straight into the current picture of the decoded picture
/// buffer and, only when the picture keeps them for a layer above, the 16-bit residual and prediction.
class MacroblockReconstructor {
public:
  MacroblockReconstructor(TransformQuantizer& transform, IntraPredictor8x8& intraPredictor,
                          MotionCompensator& motionCompensator, DecodedPictureBuffer& dpb)
      : m_pTransform(&transform),
        m_pIntraPredictor(&intraPredictor),
        m_pMotionCompensator(&motionCompensator),
        m_pDpb(&dpb) {}
  virtual ~MacroblockReconstructor() = default;
  MacroblockReconstructor(const MacroblockReconstructor&) = delete;
  MacroblockReconstructor& operator=(const MacroblockReconstructor&) = delete;

  /// The plain H.264 path into the current picture of the decoded picture buffer. Without motion compensation an
  /// inter macroblock only gets its motion derived, and its samples are the residual alone.
  StatusCode reconstructAvcMacroblock(MacroblockNeighbourhood& neighbourhood, bool doMotionCompensation);

  /// The scalable layer path.
  /// The scalable layer path, on 16-bit pictures positioned (through their layout) at the macroblock. Only
  /// `reconPicture` is required; `baseReconPicture` and `baseResidualPicture` are the up-sampled base layer. Without
  /// motion compensation an inter macroblock writes its residual and leaves zeros in `reconPicture`.
  StatusCode reconstructLayerMacroblock(MacroblockNeighbourhood& neighbourhood, MacroblockNeighbourhood* base,
                                        Frame& reconPicture, Frame* residualPicture, Frame* predictionPicture,
                                        Frame* baseReconPicture, Frame* baseResidualPicture,
                                        const ReferenceFrameArray* refList0, const ReferenceFrameArray* refList1,
                                        bool doMotionCompensation);
  /// Base-mode and motion-prediction inheritance from the co-located base macroblock.
  StatusCode applyInterLayerMotion(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb);
  StatusCode deriveMotion(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb);

  /// Writes the motion-compensated prediction (no residual) of an inter macroblock into the decoded picture buffer's
  /// fourth work frame, which holds the base layer's prediction: a refined base picture whose motion changed is
  /// predicted again so. Intra macroblocks and the decoded picture stay as they are.
  StatusCode predictOnly(MacroblockNeighbourhood& neighbourhood);

  /// Whether pictures keep the 16-bit residual and prediction for a layer above or a refinement (off at first): the
  /// signal goes to the current entry's first working frame, the prediction to the buffer's fourth work frame, each
  /// when it has memory. Without a consumer nothing is spent on them.
  void setSideSignals(bool keep) { m_bSideSignals = keep; }
  bool getSideSignals() const { return m_bSideSignals; }

  /// The dequantised coefficients of the last macroblock (luma 4x4 block n at 16n, Cb at 256, Cr at 320).
  const int16_t* getDequantisedCoefficients() const { return m_asDequantCoeff.data(); }

private:
  struct SideSignals;

  /// Dequantises the macroblock's levels into m_asDequantCoeff (only the blocks that hold any).
  void dequantise(const MacroblockNeighbourhood& neighbourhood);
  StatusCode reconstructIntra(MacroblockNeighbourhood& neighbourhood, const YuvPlanes<uint8_t>& picture,
                              SideSignals* side);
  StatusCode reconstructIntra4x4(MacroblockNeighbourhood& neighbourhood, Plane<uint8_t> luma, SideSignals* side);
  StatusCode reconstructIntra8x8(MacroblockNeighbourhood& neighbourhood, Plane<uint8_t> luma, SideSignals* side);
  /// The four Intra8x8 blocks into `luma`: each predicted, handed to `predicted(blk8x8, block)` and then given its
  /// residual (`clip` as addInverse8x8 takes it).
  template <typename Sample, typename Predicted>
  StatusCode reconstructIntra8x8Blocks(MacroblockNeighbourhood& neighbourhood, Plane<Sample> luma, bool clip,
                                       Predicted predicted);
  StatusCode reconstructIntra16x16(MacroblockNeighbourhood& neighbourhood, Plane<uint8_t> luma, SideSignals* side);
  StatusCode reconstructIntraChroma(MacroblockNeighbourhood& neighbourhood, const YuvPlanes<uint8_t>& picture,
                                    int chromaCbp, SideSignals* side);
  /// Adds the luma residual of an inter macroblock (4x4 or 8x8 transform) to `luma`.
  template <typename Sample>
  void addInterLumaResidual(const MacroblockData& mb, Plane<Sample> luma, bool clip = false) const;
  /// Adds the chroma residual: DC and AC of both components.
  template <typename Sample>
  void addChromaResidual(int chromaCbp, Plane<Sample> cb, Plane<Sample> cr, bool clip = false) const;
  /// Layer path: an inter macroblock; an intra one (I_PCM, inter-layer intra, the H.264 intra modes).
  StatusCode reconstructInterLayer(MacroblockNeighbourhood& neighbourhood, const MacroblockData* baseMb,
                                   Frame& reconPicture, Frame* residualPicture, Frame* baseReconPicture,
                                   Frame* baseResidualPicture, const ReferenceFrameArray* refList0,
                                   const ReferenceFrameArray* refList1, bool doMotionCompensation);
  StatusCode reconstructIntraLayer(MacroblockNeighbourhood& neighbourhood, Frame& reconPicture,
                                   Frame* baseReconPicture);
  /// The H.264 intra modes in m_cOutput, whose margins hold the neighbours.
  StatusCode reconstructIntraInBuffer(MacroblockNeighbourhood& neighbourhood);
  void dequantiseChroma(const MacroblockNeighbourhood& neighbourhood, bool intra);
  /// The current picture's planes at the macroblock, for its structure.
  StatusCode macroblockPlanes(const MacroblockNeighbourhood& neighbourhood, YuvPlanes<uint8_t>& planes);
  /// Whether the current picture keeps 16-bit side signals for a layer above, and where.
  bool sideSignalFrames(const MacroblockNeighbourhood& neighbourhood, YuvPlanes<int16_t>& signal,
                        YuvPlanes<int16_t>& prediction);

  alignas(16) std::array<int16_t, 384> m_asDequantCoeff{};
  /// The chroma QP of Cb and Cr of the current macroblock.
  std::array<int, 2> m_aiChromaQp{};
  /// The luma QP and scaling lists of the current macroblock.
  int m_iLumaQp = 0;
  /// Luma blocks whose levels are dequantised: bit n for 4x4 block n.
  uint32_t m_uiLumaBlocks = 0;
  MbBuffer8 m_cPrediction8;
  // Work buffers of the layer path.
  MbBuffer16 m_cOutput;
  MbBuffer16 m_cPrediction16;
  MbBuffer16 m_cResidual16;
  MbBuffer16 m_cBaseResidual16;
  bool m_bSideSignals = false;
  TransformQuantizer* m_pTransform;
  IntraPredictor8x8* m_pIntraPredictor;
  MotionCompensator* m_pMotionCompensator;
  DecodedPictureBuffer* m_pDpb;
};

}  // namespace h264
