#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/interlayer/spatial_resampler.h"
#include "decoder/control/picture_buffer_list.h"

namespace h264 {

class ControlMngH264AVCDecoder;
class DeblockingFilter;
class FgsSliceDecoder;
class Frame;
class HeaderSyntaxReaderIf;
class IntraBorderPadder;
class LayerPictureBuffer;
class LayerPictureBufferUnit;
class MacroblockParser;
class MacroblockReconstructor;
class MotionCompensator;
class NalUnitReader;
class ParameterSetStore;
class PictureControlData;
class PictureMacroblockData;
class PictureOrderCounter;
class ReferenceFrameArray;
class ResizeParameters;
class ScalableDecoderCore;
class SliceHeader;
class SliceReconstructor;
class SliceSyntaxReader;
class SubPelInterpolator;
class TransformQuantizer;
class YuvBufferLayout;

/// Decodes the scalable slices (NAL unit types 20 and 21) of one dependency layer: it parses each slice, prepares
/// what the layer takes from its base layer (the macroblocks inside the window, the base motion, residual and
/// reconstruction up-sampled), reconstructs the slice, deblocks and stores finished pictures in the layer's picture
/// buffer and serves its pictures to the layer above, and conceals pictures that were lost.
class ScalableLayerDecoder {
public:
  /// The collaborators, borrowed.
  struct Components {
    ScalableDecoderCore* core = nullptr;
    SliceSyntaxReader* sliceSyntaxReader = nullptr;
    SliceReconstructor* sliceReconstructor = nullptr;
    NalUnitReader* nalUnitReader = nullptr;
    ControlMngH264AVCDecoder* controlMng = nullptr;
    DeblockingFilter* deblockingFilter = nullptr;
    HeaderSyntaxReaderIf* headerSyntaxReader = nullptr;
    ParameterSetStore* parameterSetStore = nullptr;
    PictureOrderCounter* poc = nullptr;
    YuvBufferLayout* yuvBufferLayout = nullptr;
    LayerPictureBuffer* layerPictureBuffer = nullptr;
    MotionCompensator* motionCompensator = nullptr;
    SubPelInterpolator* subPelInterpolator = nullptr;
    IntraBorderPadder* intraBorderPadder = nullptr;
    /// Motion refinement in progressive-refinement slices; may be null when no slice refines motion.
    MacroblockParser* macroblockParser = nullptr;
    MacroblockReconstructor* macroblockReconstructor = nullptr;
  };

  ScalableLayerDecoder();
  virtual ~ScalableLayerDecoder();
  ScalableLayerDecoder(const ScalableLayerDecoder&) = delete;
  ScalableLayerDecoder& operator=(const ScalableLayerDecoder&) = delete;

  /// Failure when a collaborator is missing.
  StatusCode init(const Components& components);
  StatusCode uninit();
  bool isInitialised() const { return m_bInit; }

  /// Once per layer (from the control manager): sizes, work frames, the base-motion records, the resampler and the
  /// picture buffer for the slice's SPS.
  StatusCode initLayer(SliceHeader& sliceHeader);
  bool isLayerReady() const { return m_bLayerReady; }
  /// The up-sampling parameters of quality level 1..3 (index 0..2) and of level 0 (index 3).
  void setResizeParameters(int index, ResizeParameters* resize) { m_apcResize[static_cast<size_t>(index)] = resize; }

  /// Decodes one scalable slice. The header is consumed (the pointer is null on return); a picture buffer that the
  /// slice does not take goes to `releaseList`.
  StatusCode decodeSlice(std::unique_ptr<SliceHeader>& sliceHeader, PicBufferEntry*& pictureBuffer,
                         PicBufferList& outputList, PicBufferList& releaseList, bool fullReconstruction);
  /// End of a picture of an access unit: deblocks (when `targetLayer` is this layer and `flag`), hands the finished
  /// picture to the core and closes the base-representation marking. `next` is the next slice or null.
  /// A picture kept open for its progressive-refinement slices is completed here, its output going to the lists.
  StatusCode finishPicture(SliceHeader* next, unsigned targetLayer, bool flag, PicBufferList& outputList,
                           PicBufferList& releaseList);
  StatusCode finishLastPicture(bool deblock, bool final);
  StatusCode concealPicture(SliceHeader& sliceHeader, PicBufferEntry*& pictureBuffer, PicBufferList& outputList,
                            PicBufferList& releaseList);
  StatusCode flush(PicBufferList& outputList, PicBufferList& releaseList, int64_t& lastPoc);

  // Services for the layer above (through the core).
  /// The slice header of the picture of `poc`, which carries its weight tables and their denominators.
  StatusCode getWeightedPredictionHeader(const SliceHeader*& header, int poc);
  StatusCode getBaseLayerData(Frame*& reconstruction, Frame*& residual, PictureMacroblockData*& mbData, bool& available,
                              bool resizeFlag, int poc);
  StatusCode getBaseLayerDataDeblocked(Frame*& reconstruction, Frame*& residual, PictureMacroblockData*& mbData,
                                       PictureMacroblockData*& refinedMbData, bool& constrainedIntra, bool deblock,
                                       int poc);
  LayerPictureBufferUnit* findUnit(int poc);
  StatusCode copyToFrame6(Frame& frame, PictureStructure structure);

  // Settings of the core.
  void setBaseLayerLost(bool lost) { m_bBaseLayerLost = lost; }
  void setTemporalStages(int stages, int baseStages) {
    m_iNumTemporalStages = stages;
    m_iBaseNumTemporalStages = baseStages;
  }
  void setConcealMode(int mode) { m_iConcealMode = mode; }
  void setQ1StartsPicture(bool flag) { m_bQ1StartsPicture = flag; }
  void setMaxQualityLevel(unsigned level) { m_uiMaxQualityLevel = level; }
  /// The layer that is output: only its pictures are deblocked for their own sake.
  void setTargetLayer(unsigned layer) { m_uiTargetLayer = layer; }
  /// The access unit holds progressive-refinement slices of this layer: its picture stays open for them.
  /// `levels`: the highest refinement level decoded.
  void setRefinementExpected(bool expected, unsigned levels) {
    m_bRefinementExpected = expected;
    m_uiRefinementLevels = levels;
  }
  /// An IDR slice of the layer was skipped as not required: the layer decodes from the next picture on.
  void stopWaitingForIdr() { m_bWaitForIdr = false; }
  bool isPictureDone() const { return m_bPictureDone; }
  unsigned getLayer() const { return m_uiLayer; }
  Frame* getWorkFrame(int index) const { return m_apcFrame[static_cast<size_t>(index)].get(); }

  // Inter-layer prediction set-up of a slice.
  StatusCode prepareCropWindow(SliceHeader& sliceHeader, PictureMacroblockData& pictureMbData);
  /// `onlyWhatIsRead`: the up-sampled base picture is made only in the macroblock rows where a macroblock lies over
  /// an intra base macroblock, the only places that decoding reads it (concealment reads all of it).
  StatusCode prepareBaseLayerData(SliceHeader& sliceHeader, PictureControlData& controlData,
                                  SliceHeader*& baseSliceHeader, bool onlyWhatIsRead = false);
  StatusCode upsampleIntraConstrained(Frame& baseReconstruction, Frame& target, const PictureMacroblockData& baseMbData,
                                      ResizeParameters& resize, PictureStructure structure);
  /// The inter predictions of the macroblocks of a picture into `target`; with `residual` (progressive frames only)
  /// the target takes Clip(prediction + residual) in their place.
  StatusCode buildInterPrediction(Frame& target, const ReferenceFrameArray* refList0,
                                  const ReferenceFrameArray* refList1, PictureMacroblockData& pictureMbData,
                                  SliceHeader& sliceHeader, bool flag, const Frame* residual = nullptr);

  static constexpr int kNoConcealment = 100;
  /// Frames 10 and 11 are constrained intra up-sampling's own scratch pictures: it leaves the others as they were.
  static constexpr int kWorkFrames = 12;

private:
  StatusCode decodeScalableSlice(std::unique_ptr<SliceHeader>& sliceHeader, PicBufferEntry*& pictureBuffer,
                                 PicBufferList& outputList, PicBufferList& releaseList, bool fullReconstruction);
  int sliceConcealMode(const SliceHeader& sliceHeader, bool received) const;
  /// The concealment of a slice, into its header; base mode takes layer 0 as the base.
  int chooseConcealMode(SliceHeader& sliceHeader);
  /// A lost slice, or a received one whose base picture was lost.
  StatusCode decodeConcealedSlice(std::unique_ptr<SliceHeader>& sliceHeader, PicBufferEntry*& pictureBuffer,
                                  PicBufferList& outputList, PicBufferList& releaseList, bool fullReconstruction);
  StatusCode finishConcealedPicture(LayerPictureBufferUnit& unit, PicBufferList& outputList, PicBufferList& releaseList,
                                    bool fromFrame0);
  void printConcealedSliceLine(const SliceHeader& sliceHeader) const;
  StatusCode takeBaseWeights(SliceHeader& sliceHeader);
  /// Deblocks `frame` with the picture's residual frame, macroblock data and lists.
  StatusCode deblockPicture(LayerPictureBufferUnit& unit, Frame& frame);
  /// The samples of a complete picture before it is stored: the inter macroblocks of a constrained-intra picture,
  /// the undeblocked copy for the layer above (frame 6), deblocking.
  StatusCode completePictureSamples(LayerPictureBufferUnit& unit, bool deblock);
  /// Keeps a picture whose base quality is complete open for its refinement slices.
  StatusCode openRefinedPicture(LayerPictureBufferUnit& unit, Frame* baseRepresentation, bool qualityRefinement);
  /// The up-sampled base residual of the open picture's residual-predicted inter macroblocks, into the refinement
  /// decoder's base-reference frame.
  StatusCode keepInterLayerResidual(LayerPictureBufferUnit& unit);
  /// A progressive-refinement slice of the open picture.
  StatusCode decodeRefinementSlice(SliceHeader& sliceHeader);
  /// The refined samples of the open picture (prediction, refined residual and the residual-predicted base
  /// residual), then the picture is stored as an unrefined one is.
  StatusCode closeRefinedPicture(PicBufferList& outputList, PicBufferList& releaseList);
  StatusCode rebuildRefinedSamples(LayerPictureBufferUnit& unit);
  /// The prediction of a refined inter key picture (frame 7) gains the attenuated motion-compensated refinement of
  /// its references.
  StatusCode applyAdaptiveReference(LayerPictureBufferUnit& unit);
  /// Stores a complete picture: deblocking, the picture buffer, the base-representation marking.
  StatusCode storeCompletePicture(LayerPictureBufferUnit& unit, Frame* baseRepresentation, bool qualityRefinement,
                                  PicBufferList& outputList, PicBufferList& releaseList);
  /// The base-representation marking of a stored key picture.
  StatusCode closeBaseRepresentations(LayerPictureBufferUnit& unit);
  void printSliceLine(const SliceHeader& sliceHeader) const;
  ResizeParameters& resizeOf(const SliceHeader& sliceHeader);
  void releaseFrames();

  bool m_bBaseLayerLost = false;
  int m_iSliceConcealMode = kNoConcealment;
  int m_iNumTemporalStages = 0;
  int m_iBaseNumTemporalStages = 0;
  int m_iConcealMode = kNoConcealment;
  Components m_cComponents;
  SpatialResampler m_cResampler;
  bool m_bInit = false;
  bool m_bQ1StartsPicture = false;
  bool m_bWaitForIdr = true;
  bool m_bFgsMotionCompensation = false;
  unsigned m_uiMbWidth = 0;
  unsigned m_uiMbHeight = 0;
  unsigned m_uiMbCount = 0;
  bool m_bLayerReady = false;
  unsigned m_uiLayer = 0;
  std::array<std::unique_ptr<Frame>, kWorkFrames> m_apcFrame;
  std::unique_ptr<PictureMacroblockData> m_pcBaseMotionFrame;
  std::unique_ptr<PictureMacroblockData> m_pcBaseMotionField;
  LayerPictureBufferUnit* m_pcCurrUnit = nullptr;
  std::unique_ptr<PictureMacroblockData> m_pcFgsMbData;
  std::array<ResizeParameters*, 4> m_apcResize{};
  unsigned m_uiMaxQualityLevel = 0;
  int m_iDecodedMbs = -1;
  bool m_bPictureDone = true;
  PictureMacroblockData* m_pcFgsRefMbData = nullptr;
  unsigned m_uiTargetLayer = 0;
  bool m_bReconstructInter = true;
  /// The base-layer links of the picture being decoded, set up by its first slice.
  std::vector<uint8_t> m_aucIntraBaseRows;  ///< Per macroblock row: 1 where a macroblock lies over intra base ones.
  bool m_bBaseDataReady = false;
  /// The last finished key picture, whose base-representation marking waits until no higher quality level of the
  /// picture can follow (the next picture of the layer starts); null when nothing waits.
  LayerPictureBufferUnit* m_pcBaseMarkingDue = nullptr;
  std::array<void*, 4> m_apvBaseLinks{};
  // Progressive refinement: the decoder of refinement slices and the picture it keeps open.
  std::unique_ptr<FgsSliceDecoder> m_pcFgsDecoder;
  std::unique_ptr<TransformQuantizer> m_pcFgsTransform;
  std::unique_ptr<Frame> m_pcFgsResidual;
  std::array<YuvBufferLayout*, 8> m_apcFgsLayouts{};
  bool m_bRefinementExpected = false;
  unsigned m_uiRefinementLevels = 3;
  LayerPictureBufferUnit* m_pcRefinedUnit = nullptr;
  /// A refinement slice of the open picture refined its motion: its inter macroblocks are predicted again.
  bool m_bRefinedMotion = false;
  Frame* m_pcRefinedBaseRepresentation = nullptr;
  bool m_bRefinedQualityRefinement = false;
  std::array<int, 2> m_aiBaseSlots{};
};

}  // namespace h264
