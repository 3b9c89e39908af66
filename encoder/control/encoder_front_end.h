#pragma once

#include <array>
#include <memory>

#include "common/base/status.h"
#include "common/base/types.h"
#include "encoder/control/encoder_lists.h"

namespace h264 {

class AvcModeEncoder;
class BitBufferWriter;
class BlockDistortion;
class CabacSyntaxWriter;
class ControlMngEncoder;
class CountingBitWriter;
class DeblockingFilter;
class DecodedPictureBuffer;
class EncoderIntraPredictor;
class IntraBorderPadder;
class MacroblockEncoder;
class MbSyntaxCoder;
class NalUnitWriter;
class ParameterSetStore;
class PayloadBuffer;
class PictureOrderCounter;
class QuarterPelMotionSearch;
class RdCostModel;
class RQFGSEncoder;
class ScalableEncoderCore;
class ScalableLayerEncoder;
class SliceCoder;
class SubPelInterpolator;
class TransformQuantizer;
class VlcSyntaxWriter;
class WeightedPredictor;
class YuvBufferLayout;
struct EncodingConfig;
struct PicBufferEntry;

/// The one object through which the encoder program drives the encoder library. It owns every encoder component,
/// creates them in a fixed order, wires them once the coding parameters are known, and routes the program's calls to
/// the single-layer encoder (`AVCMode`) or to the scalable core. It holds no coding logic of its own.
///
/// Calling order: create, init, emitParameterSets until `more` is false, optionally writeNestedSceneInfoSei, process
/// once per frame, finish, uninit (or the destructor).
///
/// Outside `AVCMode` the scalable core drives one layer encoder per layer; the progressive-refinement encoder comes
/// later.
class EncoderFrontEnd {
public:
  /// One entry per layer.
  using PictureArray = std::array<PicBufferEntry*, kMaxLayers>;
  using PictureLists = std::array<PictureList, kMaxLayers>;

  /// Creates the front end and every component; Failure when memory runs out.
  static StatusCode create(std::unique_ptr<EncoderFrontEnd>& frontEnd);
  virtual ~EncoderFrontEnd();
  EncoderFrontEnd(const EncoderFrontEnd&) = delete;
  EncoderFrontEnd& operator=(const EncoderFrontEnd&) = delete;

  /// Wires the components for the coding parameters, which stay borrowed until uninit. Failure for a null
  /// configuration (nothing changes) or when a component refuses; components wired so far stay wired.
  StatusCode init(const EncodingConfig* config);
  /// Releases what init set up; the components stay and may be initialised again.
  StatusCode uninit();

  /// Produces at most one NAL unit into the caller's buffer (its size is the capacity): in AVC mode the sequence
  /// parameter set, then the picture parameter set, after which `more` is false. The program writes the buffer
  /// only when isNalReady() is true afterwards.
  StatusCode emitParameterSets(PayloadBuffer& nalBuffer, bool& more);
  bool isNalReady() const;
  /// The next emitParameterSets call re-creates the parameter sets with the scalability-information SEI (scalable
  /// mode).
  void setFinalSeiPending();
  /// One SEI NAL unit: scalable nesting around scene information. In AVC mode no layer is charged for it.
  StatusCode writeNestedSceneInfoSei(PayloadBuffer& nalBuffer);
  /// One quality-layer information SEI NAL unit of dependency layer `dependencyId` (scalable mode; the program does
  /// not send it).
  StatusCode writeQualityLayerSei(PayloadBuffer& nalBuffer, const unsigned* qualityLevels, const unsigned* deltaBytes,
                                  unsigned numLevels, unsigned dependencyId);

  /// One frame: `inputPictures` holds each layer's input picture of this frame or null, `reconstructions` a
  /// reconstruction buffer lent by the program or null; finished NAL units are appended to `accessUnits`, pictures to
  /// be written to `outputLists`, and buffers handed back to `releaseLists`. In AVC mode the lent reconstruction
  /// buffer comes back at once in layer 0's release list: the reconstructions are written into the input pictures.
  StatusCode process(AccessUnitList& accessUnits, const PictureArray& inputPictures,
                     const PictureArray& reconstructions, PictureLists& outputLists, PictureLists& releaseLists);
  /// Codes what is left, hands back every picture and prints the summary. `pictureCount` and `frameRate` are filled
  /// by the scalable summary only.
  StatusCode finish(AccessUnitList& accessUnits, PictureLists& outputLists, PictureLists& releaseLists,
                    int& pictureCount, double& frameRate);

  bool isInitialised() const { return m_bInitialised; }
  const AvcModeEncoder& getAvcModeEncoder() const { return *m_pAvcEncoder; }
  ScalableEncoderCore& getScalableCore() const { return *m_pCore; }

private:
  EncoderFrontEnd();
  StatusCode createModules();
  bool isAvcMode() const;

  // The Part's members in their order, each owned; the scalable core, the progressive-refinement encoder, the layer
  // encoders and the intra border padder join them with the scalable mode.
  std::unique_ptr<DecodedPictureBuffer> m_pPictureBuffer;  ///< Initialised here, never driven by the encoder.
  std::unique_ptr<SliceCoder> m_pSliceCoder;
  std::unique_ptr<ControlMngEncoder> m_pControlManager;
  std::unique_ptr<BitBufferWriter> m_pStreamBitWriter;
  std::unique_ptr<CountingBitWriter> m_pCountingBitWriter;
  std::unique_ptr<NalUnitWriter> m_pNalWriter;
  std::unique_ptr<VlcSyntaxWriter> m_pStreamHeaderWriter;    ///< On the stream bit writer.
  std::unique_ptr<VlcSyntaxWriter> m_pCountingHeaderWriter;  ///< On the bit counter.
  std::unique_ptr<MbSyntaxCoder> m_pMbSyntaxCoder;
  std::unique_ptr<DeblockingFilter> m_pDeblockingFilter;
  std::unique_ptr<MacroblockEncoder> m_pMbEncoder;
  std::unique_ptr<TransformQuantizer> m_pTransformQuantizer;
  std::unique_ptr<EncoderIntraPredictor> m_pIntraPredictor;
  std::array<std::unique_ptr<YuvBufferLayout>, kMaxLayers> m_apFullLayouts;
  std::array<std::unique_ptr<YuvBufferLayout>, kMaxLayers> m_apHalfLayouts;  ///< Of the twice-upsampled pictures.
  std::unique_ptr<SubPelInterpolator> m_pInterpolator;
  const EncodingConfig* m_pConfig = nullptr;  ///< Borrowed, set by init.
  std::unique_ptr<ParameterSetStore> m_pParameterSets;
  std::array<std::unique_ptr<PictureOrderCounter>, kMaxLayers> m_apPocCounters;
  std::unique_ptr<WeightedPredictor> m_pWeightedPredictor;
  std::unique_ptr<CabacSyntaxWriter> m_pCabacWriter;
  std::unique_ptr<BlockDistortion> m_pDistortion;
  std::unique_ptr<QuarterPelMotionSearch> m_pMotionSearch;
  std::unique_ptr<RdCostModel> m_pCostModel;  ///< Null until init.
  std::unique_ptr<AvcModeEncoder> m_pAvcEncoder;
  std::unique_ptr<ScalableEncoderCore> m_pCore;
  std::unique_ptr<IntraBorderPadder> m_pBorderPadder;
  std::array<std::unique_ptr<ScalableLayerEncoder>, kMaxLayers> m_apLayerEncoders;
  /// One refinement coder for each layer with progressive refinement, and the layout table it reads.
  std::array<std::unique_ptr<RQFGSEncoder>, kMaxLayers> m_apFgsEncoders;
  std::array<YuvBufferLayout*, kMaxLayers> m_apLayoutTable{};

  bool m_bInitialised = false;
  /// AVC mode: a parameter-set NAL unit is ready (the core keeps its own flag).
  bool m_bParameterSetsStarted = false;
  bool m_bFinalSeiPending = false;
};

}  // namespace h264
