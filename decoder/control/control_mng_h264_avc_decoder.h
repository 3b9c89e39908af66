#pragma once

#include <array>
#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/control_mng_interface.h"
#include "common/picture/resize_parameters.h"

namespace h264 {

class CabacSyntaxReader;
class DeblockingFilter;
class DecodedPictureBuffer;
class IntraPredictor;
class MacroblockParser;
class MacroblockReconstructor;
class MotionCompensator;
class NalUnitReader;
class ParameterSetStore;
class PictureOrderCounter;
class ScalableDecoderCore;
class ScalableLayerDecoder;
class SliceReconstructor;
class SliceSyntaxReader;
class SubPelInterpolator;
class TransformQuantizer;
class VlcSyntaxReader;
class WeightedPredictor;
class YuvBufferLayout;
class BitReadBuffer;

/// The decoder's control manager: it holds the per-layer tables that the decoding components share (each layer's
/// size in macroblocks and buffer layout, the up-sampling parameters between a layer and its base) and sets every
/// component up for the layer, slice and macroblock at hand.
class ControlMngH264AVCDecoder final : public ControlMngInterface {
public:
  struct Components {
    DecodedPictureBuffer* dpb = nullptr;
    ParameterSetStore* parameterSetStore = nullptr;
    std::array<PictureOrderCounter*, kMaxLayers> poc{};
    SliceSyntaxReader* sliceSyntaxReader = nullptr;
    NalUnitReader* nalUnitReader = nullptr;
    SliceReconstructor* sliceReconstructor = nullptr;
    BitReadBuffer* bitReadBuffer = nullptr;
    VlcSyntaxReader* vlcSyntaxReader = nullptr;
    MacroblockParser* macroblockParser = nullptr;
    DeblockingFilter* deblockingFilter = nullptr;
    MacroblockReconstructor* macroblockReconstructor = nullptr;
    TransformQuantizer* transformQuantizer = nullptr;
    IntraPredictor* intraPredictor = nullptr;
    MotionCompensator* motionCompensator = nullptr;
    std::array<YuvBufferLayout*, kMaxLayers> yuvBufferLayout{};
    SubPelInterpolator* subPelInterpolator = nullptr;
    CabacSyntaxReader* cabacSyntaxReader = nullptr;
    WeightedPredictor* weightedPredictor = nullptr;
    ScalableDecoderCore* core = nullptr;
    /// The decoders of the scalable layers; entries may be null.
    std::array<ScalableLayerDecoder*, kMaxLayers> layerDecoders{};
  };

  ControlMngH264AVCDecoder() = default;
  ~ControlMngH264AVCDecoder() override = default;

  /// Failure when a component is missing.
  StatusCode init(const Components& components);
  StatusCode uninit() { return StatusCode::Ok; }
  /// Forgets the sequence set-up of every layer, for a new run.
  void resetSequences();

  StatusCode prepareSequenceForDecoding(SliceHeader& sliceHeader) override;
  StatusCode setLayerSize(const SequenceParameterSet& sps, int layer) override;
  StatusCode prepareSlice(SliceHeader& sliceHeader, MbAccessMode mode) override;
  StatusCode closeSlice(SliceHeader& sliceHeader, bool& pictureComplete, bool& frameComplete) override;
  StatusCode prepareMacroblockForParsing(MacroblockNeighbourhood*& out, uint32_t mbAddress) override;
  StatusCode prepareMacroblockForReconstruction(MacroblockNeighbourhood& neighbourhood, int mbY, int mbX,
                                                bool mbaff) override;
  StatusCode prepareMacroblockForDecoding(MacroblockNeighbourhood*& out, int mbY, int mbX, bool mbaff) override;
  StatusCode prepareMacroblockForFiltering(MacroblockNeighbourhood* ignored, int mbY, int mbX, bool mbaff) override;
  StatusCode getMbForFiltering(MacroblockNeighbourhood*& out, int mbY, int mbX, bool mbaff) override;
  StatusCode prepareSliceForParsing(SliceHeader& sliceHeader) override;
  StatusCode prepareSliceForReconstruction(SliceHeader& sliceHeader) override;
  StatusCode prepareSliceForFiltering(SliceHeader& sliceHeader) override;
  StatusCode prepareSliceForWeighting(SliceHeader& sliceHeader) override;
  StatusCode releaseFieldPictures() override;
  PictureMacroblockData* getPictureMbData() override { return m_pcPictureMbData; }

  /// The spatial relation between the slice's layer and its base layer (extended spatial scalability).
  StatusCode initEES(SliceHeader& sliceHeader);
  /// Sets up the decoder of the slice's layer (its up-sampling parameters and pictures) once.
  StatusCode setUpLayerDecoder(SliceHeader& sliceHeader);

  unsigned getMbWidth(int layer) const { return m_auiMbWidth[layer]; }
  unsigned getMbHeight(int layer) const { return m_auiMbHeight[layer]; }
  bool isSequenceReady(int layer) const { return m_abSequenceReady[layer]; }
  bool isBaseLayerAvc() const { return m_bBaseLayerIsAvc; }
  int getCurrentLayer() const { return m_iCurrLayer; }
  const ResizeParameters& getLayerResize(int layer) const { return m_acLayerResize[layer]; }

private:
  StatusCode bindMacroblockReader(SliceHeader& sliceHeader);
  /// The current layer as an index of the tables; Failure when there is none.
  StatusCode currentLayer(int& layer) const;

  int m_iCurrLayer = -1;
  bool m_bBaseLayerIsAvc = true;
  std::array<unsigned, kMaxLayers> m_auiMbWidth{};
  std::array<unsigned, kMaxLayers> m_auiMbHeight{};
  PictureMacroblockData* m_pcPictureMbData = nullptr;
  Components m_cComponents;
  bool m_bInitialised = false;
  std::array<bool, kMaxLayers> m_abSequenceReady{};
  std::array<ResizeParameters, kMaxLayers> m_acLayerResize{};
  bool m_bMbaffFrame = false;
  /// Layer L at quality level Q (1..3) in entry 4L + Q.
  std::array<ResizeParameters, 4 * kMaxLayers> m_acQualityResize{};
  /// Layer L at quality level Q set up, in entry 4L + Q.
  std::array<bool, 4 * kMaxLayers> m_abQualityReady{};
};

}  // namespace h264
