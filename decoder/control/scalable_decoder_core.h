#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"
#include "decoder/control/packet_loss_model.h"
#include "decoder/control/picture_buffer_list.h"

namespace h264 {

class MacroblockParser;
class MacroblockReconstructor;
class DpbEntry;
class FgsSliceDecoder;
class TransformQuantizer;
class YuvBufferLayout;

class ControlMngH264AVCDecoder;
class Frame;
class LayerPictureBufferUnit;
class PictureMacroblockData;
class DeblockingFilter;
class DecodedPictureBuffer;
class MotionCompensator;
class NalUnitReader;
class NonRequiredLayerSei;
class ParameterSetStore;
class PayloadBuffer;
class PayloadIf;
class PictureOrderCounter;
class PredictionWeightTable;
class ScalableLayerDecoder;
class SequenceParameterSet;
class SliceHeader;
class SliceReconstructor;
class SliceSyntaxReader;
class SubPelInterpolator;
class HeaderSyntaxReaderIf;

/// What `ScalableDecoderCore::beginNalUnit` learns of one NAL unit.
struct NalUnitReport {
  uint32_t nalUnitType = 0;
  /// The picture size of a sequence parameter set, in macroblocks.
  uint32_t mbWidth = 0;
  uint32_t mbHeight = 0;
  /// The NAL unit is complete: it is no progressive-refinement fragment with more to come.
  bool ready = false;
  /// The bytes of the packet that belong to the unit to be decoded (the slice data only, for a later fragment).
  uint32_t payloadStart = 0;
  uint32_t payloadEnd = 0;
  bool isFragment = false;
  bool dropped = false;
  bool cycleAlignedFragment = false;
};

/// How `ScalableDecoderCore::beginNalUnit` opens a NAL unit: the first pass over the packet as read (removing
/// emulation prevention and keeping the slice header), the second over the joined, clean bytes to be decoded.
struct NalUnitPass {
  bool firstPass = true;
  bool freshStopBit = false;
  const uint32_t* fragmentCount = nullptr;
  const uint8_t* const* fragmentStarts = nullptr;
};

/// The decoding control of one decoder: it takes the NAL units of an access unit one at a time, keeps the parameter
/// sets, reads slice headers, finds where access units end, and sends H.264/AVC slices through its base-layer path,
/// which also decodes the progressive refinement of H.264/AVC pictures; the slices of scalable layers go to the
/// layer decoders.
class ScalableDecoderCore {
public:
  ScalableDecoderCore();
  virtual ~ScalableDecoderCore();
  ScalableDecoderCore(const ScalableDecoderCore&) = delete;
  ScalableDecoderCore& operator=(const ScalableDecoderCore&) = delete;

  struct Components {
    SliceSyntaxReader* sliceSyntaxReader = nullptr;
    SliceReconstructor* sliceReconstructor = nullptr;
    DecodedPictureBuffer* baseDpb = nullptr;
    NalUnitReader* nalUnitReader = nullptr;
    ControlMngH264AVCDecoder* control = nullptr;
    DeblockingFilter* deblockingFilter = nullptr;
    HeaderSyntaxReaderIf* headerReader = nullptr;
    ParameterSetStore* parameterSets = nullptr;
    PictureOrderCounter* basePoc = nullptr;
    MotionCompensator* motionCompensator = nullptr;
    SubPelInterpolator* interpolator = nullptr;
    /// Told to keep the 16-bit side signals of base pictures when a layer above predicts from them; may be null.
    /// With the parser it also reads and derives the refined motion of base pictures (none without them).
    MacroblockReconstructor* macroblockReconstructor = nullptr;
    MacroblockParser* macroblockParser = nullptr;
    /// The order counters of the layers (entry 0 may equal basePoc); entries may be null.
    std::array<PictureOrderCounter*, kMaxLayers> layerPoc{};
  };
  /// Failure when a component is missing.
  StatusCode init(const Components& components);
  StatusCode uninit();

  /// 100 + the "-ec" mode; mode 0 also switches the loss bookkeeping off.
  void setErrorConcealment(uint32_t mode);
  int32_t getConcealmentMode() const { return m_iConcealmentMode; }

  // Packet-loss analysis.
  /// What the analysis did with a NAL unit.
  enum class LossAnalysis {
    Decode,         ///< Decode it (after the lost-packet NAL units put into the list, when there are any).
    TakenCareOf,    ///< It is not decoded in this mode: go on with the next NAL unit.
    NotApplicable,  ///< The bookkeeping is off, or the stream has not one or two dependency layers.
  };
  /// Compares the next NAL unit (empty at the end of the stream) with the predicted picture; for a picture that should
  /// have come first, puts an 11-byte lost-packet NAL unit at the front of `lostPackets`. The packet stays untouched.
  StatusCode analysePacketLoss(PayloadIf& packet, std::list<std::unique_ptr<PayloadBuffer>>& lostPackets,
                               LossAnalysis& result);
  const PacketLossModel& getLossModel() const { return m_cLossModel; }

  // NAL dispatch.
  /// Opens one NAL unit of the access unit: stores parameter sets, reads SEI and slice headers. An empty packet ends
  /// the access unit (the end of the stream).
  StatusCode beginNalUnit(PayloadIf& packet, NalUnitReport& report, uint32_t& bufferSize, const NalUnitPass& pass);
  /// Decodes what beginNalUnit opened. `picture` lends the memory for a new picture; a record that is not used goes
  /// to `releaseListA`. Finished pictures go to `outputList` in output order.
  StatusCode decode(PicBufferEntry* picture, PicBufferList& outputList, PicBufferList& releaseListA,
                    PicBufferList& releaseListB);
  /// The look-ahead after an H.264/AVC picture: `consumed` when the NAL unit is the picture's companion of the
  /// scalable base (type 20 or 21, dependency 0, quality 0), whose marking goes into `mainHeader`.
  StatusCode inspectNextNalUnit(PayloadIf& packet, uint32_t& nalUnitType, bool removeEmulationPrevention,
                                bool freshStopBit, bool& endOfStream, SliceHeader* mainHeader, bool& consumed);
  StatusCode startBitReaderOnPacket(PayloadIf& packet);
  StatusCode computeTargetLayer(uint32_t& dependencyId) const;

  // Access-unit detection.
  /// Whether `packet` starts the next access unit; counts the NAL units of the current one as pending.
  StatusCode isNewPicture(PayloadIf& packet, bool& isNew);
  void resetAccessUnitState();
  /// Recognises a picture sent twice (the repeated-picture flag).
  StatusCode prepareFgsPicture();
  StatusCode computeSlicePoc(uint32_t nalUnitType, SliceHeader& header, int32_t& poc);

  /// Called whenever something else has taken one pending NAL unit (gathering, look-ahead).
  void dropPendingNalUnit() {
    if (m_uiPendingNalUnits > 0) {
      --m_uiPendingNalUnits;
    }
  }
  uint32_t getPendingNalUnits() const { return m_uiPendingNalUnits; }
  bool isNonRequiredSlice() const { return m_bNonRequiredSlice; }
  bool isRepeatedPicture() const { return m_bRepeatedPicture; }
  bool getDecodeAgain() const { return m_bDecodeAgain; }
  SliceHeader* getCurrentSliceHeader() const { return m_pcCurrentHeader.get(); }

  /// Hands the pictures that are finished to `outputList` (in output order) after a failure, leaving out the one still
  /// being decoded.
  StatusCode flushFinishedPictures(PicBufferList& outputList, PicBufferList& releaseList);

  /// The size of the pictures that are output, from the active sequence parameter set of the output layer; 0 before
  /// its first slice.
  uint32_t getOutputMbWidth() const { return m_uiOutputMbWidth; }
  uint32_t getOutputMbHeight() const { return m_uiOutputMbHeight; }

  // Settings made by the control manager.
  void setCurrentLayer(uint32_t layer) { m_uiCurrentLayer = layer; }
  void setBaseLayerIsAvc(bool isAvc) { m_bBaseLayerIsAvc = isAvc; }
  void setTopLayer(uint32_t layer) { m_uiTopLayer = layer; }

  // Services for the layer decoders, which reach the pictures of other layers through the core. For the H.264/AVC
  // base layer the core answers from the base-layer decoded picture buffer.
  StatusCode getPredWeightTable(PredictionWeightTable*& table, uint32_t layer, int listIndex, int32_t poc);
  // `quality` names the quality level of the layer that is asked for: level 0 of an H.264/AVC layer 0 lives in the
  // base-layer buffer, its higher levels in layer 0's decoder.
  StatusCode findUnit(uint32_t layer, int32_t poc, LayerPictureBufferUnit*& unit, uint32_t quality = 0);
  StatusCode getBaseLayerDataDeblocked(Frame*& reconstruction, Frame*& residual, PictureMacroblockData*& mbData,
                                       PictureMacroblockData*& secondMbData, bool& constrainedIntra, bool deblocked,
                                       uint32_t layer, int32_t poc, bool motion, uint32_t quality = 0);
  StatusCode getBaseLayerData(Frame*& frame, PictureMacroblockData*& mbData, bool& available, Frame*& residual,
                              bool& resize, uint32_t currentLayer, uint32_t baseLayer, int32_t poc, bool motion,
                              uint32_t quality = 0);
  /// The base representation of an H.264/AVC key picture: its deblocked samples, as 16-bit samples.
  StatusCode getBaseFrameForPoc(Frame*& frame, Frame*& workingFrame, PictureMacroblockData*& mbData, int32_t poc);
  /// The slice header of `layer`'s picture of `poc`, with its weight tables and their denominators.
  StatusCode getWeightedPredictionHeader(const SliceHeader*& header, uint32_t layer, int32_t poc, uint32_t quality = 0);
  /// The decoders of the scalable layers, borrowed (set by the front end).
  void setLayerDecoder(uint32_t layer, ScalableLayerDecoder* decoder) {
    if (layer < kMaxLayers) {
      m_apcLayerDecoders[layer] = decoder;
    }
  }
  StatusCode storeRefinedPicture();

  static constexpr int32_t kNoConcealment = 100;

private:
  /// The result of reading a slice header for decoding.
  struct HeaderRead {
    bool dropped = false;
    bool ready = true;
    bool redundant = false;  ///< A redundant slice of a picture whose primary slices arrived: not decoded.
  };
  /// What names the picture of the latest primary slice of a layer and quality level; the redundant slices of
  /// that picture (redundant_pic_cnt above 0) repeat it and are dropped.
  struct PrimaryPicture {
    bool seen = false;
    bool idr = false;
    unsigned idrPicId = 0;
    unsigned frameNum = 0;
    bool field = false;
    bool bottom = false;
    unsigned pocLsb = 0;
    int deltaPocBottom = 0;
    std::array<int, 2> deltaPoc{};
    bool operator==(const PrimaryPicture&) const = default;
  };
  using PrimaryPictures = std::array<std::array<PrimaryPicture, 4>, kMaxLayers>;
  static PrimaryPicture primaryPictureOf(const SliceHeader& header);
  /// True for a redundant slice whose primary picture arrived; a primary slice is remembered in `pictures`.
  static bool isRedundantRepeat(const SliceHeader& header, PrimaryPictures& pictures);

  // NAL dispatch.
  StatusCode readSequenceParameterSet(NalUnitReport& report, uint32_t& bufferSize, PayloadIf& packet);
  StatusCode readPictureParameterSet(PayloadIf& packet);
  StatusCode readSeiMessages(NalUnitReport& report);
  StatusCode readSliceHeaderForDecoding(const NalUnitPass& pass, NalUnitReport& report, HeaderRead& read);
  StatusCode checkActiveSequence(const SliceHeader& header);
  void makeCurrentHeaderPrevious();

  // Packet-loss analysis.
  /// A header for the lost-packet NAL unit that the reader has opened.
  StatusCode makeLostSliceHeader(std::unique_ptr<SliceHeader>& header);
  /// Moves the prediction on past a slice of quality level 0 that is decoded, and keeps a copy of a received header
  /// for the parameter sets of made-up ones.
  void advanceLossModel(const SliceHeader& header);
  void readScalabilityInfo(const class ScalabilityInfoSei& sei);

  // Base-layer path.
  StatusCode decodeAvcSlice(SliceHeader& header, SliceHeader* previous, PicBufferEntry*& picture, bool topAndComplete);
  StatusCode concealAvcSlice(SliceHeader& header, SliceHeader* previous, PicBufferEntry*& picture);
  StatusCode refineAvcBaseLayer(PicBufferEntry*& picture);
  StatusCode pictureBoundary(SliceHeader* nextHeader);
  StatusCode finishBaseLayerPicture(bool lastNalUnit, SliceHeader* nextHeader);
  StatusCode finishCompleteAvcPicture(SliceHeader& header);
  /// Keeps the complete base picture open for the refinement slices of its access unit.
  StatusCode openBaseRefinement(SliceHeader& header);
  /// The refined samples of the open base picture, from its prediction and refined residual, into `refined`.
  StatusCode rebuildRefinedBasePicture(DpbEntry& entry, Frame& refined);
  /// The prediction of an inter key picture of the refined base plus the attenuated, motion-compensated difference
  /// between its references' refined pictures and base representations.
  StatusCode applyBaseAdaptiveReference(DpbEntry& entry, Frame& prediction);
  /// The deblocking filter over the refined base picture.
  StatusCode deblockRefinedBasePicture(DpbEntry& entry, Frame& refined);
  /// The current slice is a progressive-refinement slice of an H.264/AVC layer 0.
  bool isBaseRefinementSlice() const;
  /// Hands the base-layer pictures that are due to the output (layer 0 is the output) or back to the program.
  void moveBaseOutput(PicBufferList& outputList, PicBufferList& releaseList);
  /// Selects the H.264/AVC base picture of `poc` for the layer above; NotAvailable when it is not the one decoded.
  StatusCode findAvcBasePicture(int32_t poc);
  StatusCode getAvcBaseLayerData(Frame*& reconstruction, Frame*& residual, PictureMacroblockData*& mbData,
                                 bool& constrainedIntra, bool deblocked, int32_t poc);
  /// Zeroes the samples of every intra macroblock of a frame picture in `frame` (the base residual).
  StatusCode clearIntraMacroblocks(Frame& frame, const PictureMacroblockData& mbData, const SliceHeader& header);
  StatusCode finishAllPictures(PicBufferList& outputList, PicBufferList& releaseListA);
  void printAvcSliceLine(const SliceHeader& header) const;
  /// Whether anything will refine the base picture or predict a layer from it, so that its side pictures are needed.
  bool baseLayerFeedsAnotherLayer() const;
  /// A slice of NAL unit type 20 or 21, by the decoder of its layer; the layers below finish their pictures first.
  StatusCode decodeScalableSlice(PicBufferEntry*& picture, PicBufferList& outputList, PicBufferList& releaseList);
  StatusCode deriveLayerPoc(SliceHeader& header);
  /// Every layer restarts its picture order count in the access unit where layer 0 codes an IDR picture; an IDR
  /// picture of an upper layer alone keeps the running count. `baseIdr` follows the last layer-0 slice and marks the
  /// IDR slices above it.
  static void markPocReset(SliceHeader& header, bool& baseIdr);
  /// Whether the non-required-layer message of the access unit lets the slice be skipped: only the target layer's
  /// entry counts, and the target layer itself is never skipped.
  void applyNonRequiredLayers(const SliceHeader& header);
  /// Takes the output layer's size in macroblocks; fails when it differs from the size taken before.
  StatusCode setOutputSize(uint32_t mbWidth, uint32_t mbHeight);
  /// The end of the stream: every layer finishes and flushes; only the top layer's pictures are output.
  StatusCode finishScalableLayers(PicBufferList& outputList, PicBufferList& releaseList);
  /// The decoder of a scalable layer that is set up, or null (also for an H.264/AVC layer 0).
  ScalableLayerDecoder* scalableLayerDecoder(uint32_t layer) const;
  /// The decoder that holds quality level `quality` of `layer`; null where the base-layer buffer holds it (level 0
  /// of an H.264/AVC layer 0) or the layer is not set up.
  ScalableLayerDecoder* layerDecoderHolding(uint32_t layer, uint32_t quality) const;
  /// Layer 0's decoder when it decodes quality levels over an H.264/AVC base layer, else null.
  ScalableLayerDecoder* avcQualityDecoder() const;

  // Collaborators.
  SliceSyntaxReader* m_pcSliceSyntaxReader = nullptr;
  SliceReconstructor* m_pcSliceReconstructor = nullptr;
  DecodedPictureBuffer* m_pcBaseDpb = nullptr;
  NalUnitReader* m_pcNalUnitReader = nullptr;
  ControlMngH264AVCDecoder* m_pcControl = nullptr;
  DeblockingFilter* m_pcDeblockingFilter = nullptr;
  HeaderSyntaxReaderIf* m_pcHeaderReader = nullptr;
  ParameterSetStore* m_pcParameterSets = nullptr;
  PictureOrderCounter* m_pcBasePoc = nullptr;
  MotionCompensator* m_pcMotionCompensator = nullptr;
  SubPelInterpolator* m_pcInterpolator = nullptr;
  MacroblockReconstructor* m_pcMacroblockReconstructor = nullptr;
  MacroblockParser* m_pcMacroblockParser = nullptr;
  /// The H.264/AVC base picture that the layer above reads: its entry, POC and whether it is complete. Its
  /// undeblocked 16-bit samples are the buffer's first work frame.
  DpbEntry* m_pcBaseEntry = nullptr;
  int32_t m_iBaseEntryPoc = 0;
  bool m_bBaseEntryReady = false;
  /// The third work frame holds the deblocked samples of the base picture (a key picture's base representation).
  bool m_bBaseKeyFrameReady = false;
  bool m_bBaseResize = false;
  std::array<ScalableLayerDecoder*, kMaxLayers> m_apcLayerDecoders{};
  std::array<PictureOrderCounter*, kMaxLayers> m_apcLayerPoc{};
  std::array<const SequenceParameterSet*, kMaxLayers> m_apcLayerPocSps{};
  bool m_bInitialised = false;

  // NAL dispatch state.
  int32_t m_iConcealmentMode = kNoConcealment;
  PacketLossModel m_cLossModel;
  /// Cleared by a scalable SPS of id 0: the lowest layer then has no H.264/AVC pictures.
  bool m_bLossBaseIsAvc = true;
  /// The layer of the lost picture announced last.
  uint32_t m_uiLostLayer = 0;
  /// The last header read from the stream per layer; made-up headers take its parameter sets.
  std::array<std::unique_ptr<SliceHeader>, 2> m_apcReceivedHeader;
  uint32_t m_uiDependencyLayerCount = 0;
  std::array<uint32_t, kMaxLayers> m_auiTemporalLevels;
  std::array<uint32_t, kMaxLayers> m_auiGopSize;
  uint32_t m_uiTopTemporalLevels = 4;
  uint32_t m_uiTopGopSize = 16;
  std::unique_ptr<SliceHeader> m_pcCurrentHeader;
  std::unique_ptr<SliceHeader> m_pcPreviousHeader;
  /// The key fields of the last decoded picture, to recognise a picture that is sent again.
  std::unique_ptr<SliceHeader> m_pcAccessUnitKey;
  bool m_bNonRequiredSlice = false;
  uint32_t m_uiPreviousLayerKey = 0;
  /// The non-required-layer message that arrived for the coming access unit, and the one that applies.
  std::unique_ptr<NonRequiredLayerSei> m_pcPendingNonRequiredSei;
  std::unique_ptr<NonRequiredLayerSei> m_pcNonRequiredSei;
  uint32_t m_uiTargetDependency = 0;
  uint32_t m_uiLastFragmentOrder = 0;
  uint32_t m_uiFirstFragmentMbCount = 0;
  bool m_bFirstFragmentFlag = false;
  std::array<std::array<uint32_t, 4>, kMaxLayers> m_aauiFragmentCount{};
  /// The primary pictures that the scan for the end of the access unit met, and those that were decoded: redundant
  /// slices are neither counted in the access unit nor decoded.
  PrimaryPictures m_aacScannedPrimary{};
  PrimaryPictures m_aacDecodedPrimary{};
  /// The companion unit that follows a redundant H.264/AVC slice goes with it.
  bool m_bScanSkipsCompanion = false;
  bool m_bDispatchDropsCompanion = false;
  uint32_t m_uiTopLayer = 0;
  uint32_t m_uiCurrentLayer = 0;
  bool m_bBaseLayerIsAvc = true;
  bool m_bAvcBaseLayer = false;
  /// Set by the end of the stream: the next decode finishes every picture.
  bool m_bPictureComplete = false;
  bool m_bDecodeAgain = false;
  bool m_bDecodeAgainServed = false;
  bool m_bLastSliceOfAccessUnit = false;
  /// The last layer-0 picture decoded (and the last one scanned) is an IDR picture.
  bool m_bBaseIdrDecoded = false;
  bool m_bBaseIdrScanned = false;
  /// The sequence parameter set that each layer decodes with; a slice may not change its size or buffer needs.
  std::array<const SequenceParameterSet*, kMaxLayers> m_apcActiveSps{};
  uint32_t m_uiOutputMbWidth = 0;
  uint32_t m_uiOutputMbHeight = 0;
  std::unique_ptr<PredictionWeightTable> m_apcWeightTables[2];

  // Access-unit detection state.
  uint32_t m_uiPendingNalUnits = 0;
  bool m_bAccessUnitComplete = false;
  bool m_bAccessUnitStarted = false;
  bool m_bRefinementSlice = false;
  /// The first fragment of a cycle-aligned refinement slice arrived and its last has not; a fragment was missing.
  bool m_bFragmentSetOpen = false;
  bool m_bFragmentGap = false;
  /// A progressive-refinement unit whose header ends before it is read whole.
  bool isCutRefinementHeader(StatusCode status, const SliceHeader* header) const;
  /// Progressive-refinement slices of each dependency layer in the access unit being decoded.
  std::array<uint32_t, kMaxLayers> m_auiRefinementSlices{};
  /// Per dependency layer the highest quality level a layer above predicts from in the access unit.
  std::array<uint32_t, kMaxLayers> m_auiQualityForAbove{};
  bool m_bQualityRefinements = false;
  int32_t m_iAccessUnitPoc = 0;
  uint32_t m_uiFirstDependency = 0;
  bool m_bFirstIsAvc = false;
  uint32_t m_uiLastDependency = 0;
  std::array<int32_t, kMaxLayers> m_aiBaseLayer;
  std::array<uint32_t, kMaxLayers> m_auiBaseQuality{};
  std::array<uint32_t, kMaxLayers> m_auiReconstructQuality{};
  uint32_t m_uiBaseLayerQuality = 0;
  /// Dependency and POC of the first and second slice since the last reset, and the first one's first_mb_in_slice.
  int32_t m_iFirstTrackedDependency = -1;
  int32_t m_iFirstTrackedPoc = -1;
  int32_t m_iFirstTrackedMb = -1;
  int32_t m_iSecondTrackedDependency = -1;
  int32_t m_iSecondTrackedPoc = -1;
  /// The key of the last slice that the scan read, to end an access unit at a new picture of the same POC.
  std::unique_ptr<SliceHeader> m_pcLastScannedHeader;
  std::array<uint32_t, 32> m_auiSeenSpsIds{};
  uint32_t m_uiSeenSpsCount = 0;
  std::array<uint32_t, 32> m_auiSpsLayer{};
  bool m_bFirstPicture = true;
  bool m_bRepeatedPicture = false;

  // Base-layer path state.
  bool m_bNewSps = false;
  /// "The previous frame is complete": a new frame may start. True at the start.
  bool m_bAvcRefinementPending = true;
  bool m_bDeblockAtEnd = true;
  bool m_bScalableProfileSps = false;
  PicBufferEntry* m_pcHeldPicture = nullptr;
  /// The header of the last base slice while something reads its picture through it (the macroblock data points to
  /// it): the layer above or the refinement. The current header is then a copy of it.
  std::unique_ptr<SliceHeader> m_pcBaseSliceHeader;
  /// Progressive refinement of H.264/AVC base pictures: the slice decoder, its transform and layouts, the refined
  /// residual, and the header of the last slice of the picture it refines.
  std::unique_ptr<FgsSliceDecoder> m_pcBaseFgsDecoder;
  std::unique_ptr<TransformQuantizer> m_pcBaseFgsTransform;
  std::array<YuvBufferLayout*, kMaxLayers> m_apcBaseFgsLayouts{};
  std::unique_ptr<Frame> m_pcBaseFgsResidual;
  SliceHeader* m_pcRefinedBaseHeader = nullptr;
  /// Frames without samples that stand for the stored pictures in the reference lists of the refined picture's
  /// deblocking.
  std::vector<std::unique_ptr<Frame>> m_apcBaseReferenceKeys;
  /// The base picture of the access unit waits for its refinement slices; one of them refined its motion.
  bool m_bBaseRefinementOpen = false;
  bool m_bBaseMotionRefined = false;
  /// A base picture has started and is not complete yet.
  bool m_bPictureOpen = false;
  bool m_bScalableSliceSeen = false;
  /// The sequence parameter set that the base layer's order counter was set up for.
  const SequenceParameterSet* m_pcPocSps = nullptr;
  uint32_t m_uiLastNalUnitType = 0;
};

}  // namespace h264
