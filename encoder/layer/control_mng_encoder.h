#pragma once

#include <array>
#include <cstdint>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/macroblock/control_mng_interface.h"

namespace h264 {

class BitBufferWriter;
class BlockDistortion;
class CabacSyntaxWriter;
class CountingBitWriter;
class DecodedPictureBuffer;
class DeblockingFilter;
class EncoderIntraPredictor;
struct EncodingConfig;
class MacroblockEncoder;
class MbSyntaxCoder;
class MbSyntaxWriterIf;
class MotionSearch;
class NalUnitWriter;
class ParameterSetStore;
class PictureOrderCounter;
class RdCostModelIf;
class ScalableLayerEncoder;
class SliceCoder;
class SliceGroupMap;
class SubPelInterpolator;
class TransformQuantizer;
class VlcSyntaxWriter;
class WeightedPredictor;
class YuvBufferLayout;

/// The encoder's control manager: the common library's components and the encoder's slice coders ask it, through
/// `ControlMngInterface`, to set up the coding modules for a sequence, a slice and a macroblock of the current layer.
/// It borrows every module and the layers' buffer layouts, remembers the current layer, the current picture's
/// macroblock data and the syntax writer of the open slice. Decoder-side operations fail.
///
/// A slice is open from `prepareSliceForCoding` (or `prepareSlice` in Code mode) until the macroblock syntax coder
/// closes it with the last macroblock, or until `closeSlice`.
class ControlMngEncoder : public ControlMngInterface {
public:
  /// Every collaborator, borrowed. The per-layer arrays must be complete; the layer encoders are needed only
  /// outside `AVCMode`.
  struct Modules {
    DecodedPictureBuffer* dpb = nullptr;
    std::array<ScalableLayerEncoder*, kMaxLayers> layerEncoders{};
    SliceCoder* sliceCoder = nullptr;
    BitBufferWriter* streamBitWriter = nullptr;
    CountingBitWriter* countingBitWriter = nullptr;
    NalUnitWriter* nalWriter = nullptr;
    VlcSyntaxWriter* vlcWriter = nullptr;  ///< On the stream bit writer: the writer of CAVLC slices.
    VlcSyntaxWriter* countingVlcWriter = nullptr;
    MbSyntaxCoder* mbSyntaxCoder = nullptr;
    DeblockingFilter* deblockingFilter = nullptr;
    MacroblockEncoder* mbEncoder = nullptr;
    TransformQuantizer* transformQuantizer = nullptr;
    EncoderIntraPredictor* intraPredictor = nullptr;
    std::array<YuvBufferLayout*, kMaxLayers> lumaLayouts{};
    std::array<YuvBufferLayout*, kMaxLayers> secondLayouts{};
    SubPelInterpolator* interpolator = nullptr;
    const EncodingConfig* config = nullptr;
    ParameterSetStore* parameterSets = nullptr;
    std::array<PictureOrderCounter*, kMaxLayers> pocCounters{};
    WeightedPredictor* weightedPredictor = nullptr;
    CabacSyntaxWriter* cabacWriter = nullptr;
    BlockDistortion* distortion = nullptr;
    MotionSearch* motionSearch = nullptr;
    RdCostModelIf* costModel = nullptr;
  };

  ControlMngEncoder() = default;
  ~ControlMngEncoder() override = default;
  ControlMngEncoder(const ControlMngEncoder&) = delete;
  ControlMngEncoder& operator=(const ControlMngEncoder&) = delete;

  /// Failure when a module or a layer's layout or counter is missing (or, outside `AVCMode`, a layer encoder).
  StatusCode init(const Modules& modules);
  StatusCode uninit();

  /// Sizes the SPS's layer (its macroblock counts and both layouts), then, outside `AVCMode`, prepares its layer
  /// encoder.
  StatusCode prepareSequenceForEncoding(const SequenceParameterSet& sps, const PictureParameterSet* pps,
                                        const PictureParameterSet* secondPps) override;
  StatusCode setLayerParameterSets(const SequenceParameterSet& sps, const PictureParameterSet* pps,
                                   const PictureParameterSet* secondPps) override;
  /// Makes the SPS's layer current and binds the macroblock data of the slice's picture (the header's
  /// `m_pCurrentDpbEntry`), prepared for `mode`; motion compensation, weighting and the macroblock encoder are set up
  /// for the slice, and in Code mode the slice's symbol writer is opened as `prepareSliceForCoding` does.
  StatusCode prepareSlice(SliceHeader& sliceHeader, MbAccessMode mode) override;
  StatusCode closeSlice(SliceHeader& sliceHeader, bool& pictureComplete, bool& frameComplete) override;
  /// Positions the current layer's full-sample layout at the macroblock.
  StatusCode prepareMacroblockForFiltering(MacroblockNeighbourhood* ignored, int mbY, int mbX, bool mbaff) override;
  StatusCode getMbForFiltering(MacroblockNeighbourhood*& out, int mbY, int mbX, bool mbaff) override;
  /// Chooses the slice's writer by entropy_coding_mode_flag (CABAC writer, else the stream VLC writer), opens it and
  /// prepares the macroblock encoder, the syntax coder, motion compensation and weighting for the slice.
  StatusCode prepareSliceForCoding(SliceHeader& sliceHeader) override;
  StatusCode prepareSliceForFiltering(SliceHeader& sliceHeader) override;
  /// Sets the macroblock's field status, positions both layouts of the current layer at it and gives the motion
  /// search its vector limits.
  StatusCode prepareMacroblockForCoding(MacroblockNeighbourhood& neighbourhood, int mbY, int mbX, bool mbaff,
                                        bool fieldPair) override;
  StatusCode prepareSliceForWeighting(SliceHeader& sliceHeader) override;
  PictureMacroblockData* getPictureMbData() override { return m_pCurrentMbData; }

  /// The macroblock data that slices of the current picture code into; the single-layer encoder binds it before its
  /// slices (the scalable path binds it through `prepareSlice`).
  void setCurrentMbData(PictureMacroblockData* data) { m_pCurrentMbData = data; }
  MbSyntaxWriterIf* getCurrentWriter() const { return m_pCurrentWriter; }
  unsigned getCurrentLayer() const { return m_uiCurrentLayer; }
  unsigned getWidthInMbs(unsigned layer) const { return m_auiWidthInMbs[layer]; }
  unsigned getHeightInMbs(unsigned layer) const { return m_auiHeightInMbs[layer]; }

private:
  StatusCode setCurrentLayer(const SliceHeader& sliceHeader);
  StatusCode openSliceWriter(SliceHeader& sliceHeader);
  StatusCode prepareSliceModules(SliceHeader& sliceHeader);

  bool m_bInitialised = false;
  Modules m_cModules;
  PictureMacroblockData* m_pCurrentMbData = nullptr;
  MbSyntaxWriterIf* m_pCurrentWriter = nullptr;
  std::array<unsigned, kMaxLayers> m_auiWidthInMbs{};
  std::array<unsigned, kMaxLayers> m_auiHeightInMbs{};
  unsigned m_uiCurrentLayer = 0;
  bool m_bAvcMode = false;
  const SliceGroupMap* m_pCurrentSliceGroupMap = nullptr;
};

}  // namespace h264
