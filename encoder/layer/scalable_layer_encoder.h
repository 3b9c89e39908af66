#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"
#include "common/interlayer/spatial_resampler.h"
#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/payload_buffer.h"
#include "common/syntax/sei/non_required_layer_sei.h"
#include "common/syntax/slice_header.h"
#include "encoder/control/encoder_lists.h"
#include "encoder/layer/access_unit_queue.h"
#include "encoder/layer/fgs_rate_file.h"
#include "encoder/layer/group_structure.h"
#include "encoder/layer/picture_qp.h"
#include "encoder/layer/picture_statistics.h"
#include "encoder/layer/reference_marking.h"
#include "encoder/layer/sip_file.h"

namespace h264 {

class DeblockingFilter;
class IntraBorderPadder;
class LayerCoreServices;
class NalUnitWriter;
class PictureOrderCounter;
class PictureParameterSet;
class QuarterPelMotionSearch;
class ReferenceFrameArray;
class ResizeParameters;
class RQFGSEncoder;
class SequenceParameterSet;
class SliceCoder;
class SubPelInterpolator;
class YuvBufferLayout;
struct EncodingConfig;
struct LayerConfig;
struct PicBufferEntry;

/// Pictures of one layer and one group, in display order.
using LayerPictureQueue = std::vector<PicBufferEntry*>;

/// Codes one layer of the scalable stream, group of pictures by group. The scalable encoder core starts a group in
/// every layer with `startGop` and then asks each layer, lowest first, for access unit 0, 1, 2, ... with
/// `encodeAccessUnit`; each call codes at most one picture, the one at that place in the layer's coding order.
///
/// The concerns with state of their own live in small classes: the group's shape (`GroupStructure`), the reordering
/// and marking commands (`ReferenceMarking`), picture QP and lambda (`PictureQp`) and the statistics
/// (`PictureStatistics`).
class ScalableLayerEncoder {
public:
  /// The collaborators, borrowed.
  struct Collaborators {
    LayerCoreServices* core = nullptr;
    SliceCoder* sliceCoder = nullptr;
    RQFGSEncoder* fgsEncoder = nullptr;
    DeblockingFilter* deblockingFilter = nullptr;
    PictureOrderCounter* pocCounter = nullptr;
    NalUnitWriter* nalWriter = nullptr;
    YuvBufferLayout* lumaLayout = nullptr;
    YuvBufferLayout* secondLayout = nullptr;
    SubPelInterpolator* interpolator = nullptr;
    QuarterPelMotionSearch* motionSearch = nullptr;
    IntraBorderPadder* borderPadder = nullptr;
  };

  ScalableLayerEncoder();
  virtual ~ScalableLayerEncoder();
  ScalableLayerEncoder(const ScalableLayerEncoder&) = delete;
  ScalableLayerEncoder& operator=(const ScalableLayerEncoder&) = delete;

  // ---- Set-up and life cycle ----
  /// Failure for a missing collaborator, a motion-information file that cannot be opened, or an `IDRPeriod` that
  /// puts IDR pictures between key pictures.
  StatusCode init(const EncodingConfig& config, const LayerConfig& layer, const Collaborators& collaborators);
  /// Called by the control manager once the layer's parameter sets and layouts exist.
  StatusCode prepareSequence(const SequenceParameterSet& sps, const PictureParameterSet& keyPps,
                             const PictureParameterSet& pps);
  StatusCode setCurrentParameterSets(const SequenceParameterSet& sps, const PictureParameterSet& keyPps,
                                     const PictureParameterSet& pps);
  StatusCode uninit();
  void setBaseLayerIdrPeriod(unsigned period) { m_uiBaseLayerIdrPeriod = period; }

  // ---- Set by the core ----
  void setLayerIdentifiers(unsigned dependencyId, unsigned qualityLevel, int baseDependencyId,
                           unsigned baseQualityLevel) {
    m_uiDependencyId = dependencyId;
    m_uiQualityLevel = qualityLevel;
    m_iBaseDependencyId = baseDependencyId;
    m_uiBaseQualityLevel = baseQualityLevel;
  }
  /// The level below a quality level of the same layer (null otherwise): with `Paff` 2 the quality level codes
  /// each picture as a frame or a field pair as that level did, since the levels of one layer share the structure.
  void setStructureSource(const ScalableLayerEncoder* below) { m_pStructureSource = below; }
  void setNonRequiredMode(unsigned mode) { m_uiNonRequiredMode = mode; }

  // ---- Group of pictures ----
  StatusCode startGop(AccessUnitQueue& accessUnits, const LayerPictureQueue& input);
  /// Codes the picture at place `index` of the coding order, if any; the last index closes the group.
  StatusCode encodeAccessUnit(unsigned index, AccessUnitQueue& accessUnits, const LayerPictureQueue& input,
                              LayerPictureQueue& reconstructions, LayerPictureQueue& releaseList,
                              LayerBitTable& layerBits);
  void getReferenceCounts(unsigned temporalLevel, unsigned position, unsigned& count0, unsigned& count1) const {
    m_cGroup.getReferenceCounts(temporalLevel, position, count0, count1);
  }

  // ---- Slice headers ----
  /// structure: 1 top field, 2 bottom field, 3 frame.
  StatusCode setPictureSliceHeader(unsigned temporalLevel, unsigned position, unsigned structure);
  StatusCode setBaseLayerFields(unsigned position, unsigned structure);

  // ---- References ----
  StatusCode setReferenceManagement(unsigned position, unsigned structure);
  StatusCode buildFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level, unsigned index,
                             unsigned mgsThreshold, bool prepareForSearch);
  StatusCode buildFullQualityFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                        unsigned index, unsigned mgsThreshold, bool prepareForSearch);
  StatusCode buildClosedLoopFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                       unsigned index);
  StatusCode buildFieldLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level, unsigned index,
                             unsigned mgsThreshold, bool prepareForSearch, Frame& frame, unsigned parity);
  /// Called by the key-picture coding of layer 0 with `MMCOBaseEnable`.
  StatusCode setBaseRepMarking(SliceHeader& header, unsigned previousKeyFrameNum) const {
    return m_cMarking.setBaseRepMarking(header, previousKeyFrameNum);
  }

  // ---- QP and lambda ----
  StatusCode computeLevelWeights(unsigned level);
  StatusCode setMotionEstimationQp(unsigned level, unsigned index, bool fetchBaseData, unsigned structure);
  StatusCode setKeyPictureQp(unsigned position, unsigned structure);
  StatusCode setHighPassQp(unsigned position, unsigned level, unsigned index, unsigned structure);

  // ---- Picture coding (motion estimation, prediction, reconstruction, key and high-pass pictures) ----
  StatusCode encodeKeyPicture(bool& coded, unsigned keyIndex, AccessUnitQueue& accessUnits,
                              PictureStatisticsList& statistics);
  StatusCode estimateMotion(unsigned level, unsigned index);
  StatusCode decomposePicture(unsigned level, unsigned index);
  StatusCode encodeHighPassPicture(unsigned level, unsigned index, AccessUnitQueue& accessUnits,
                                   PictureStatisticsList& statistics);
  StatusCode reconstructPicture(unsigned level, unsigned index, const LayerPictureQueue& input);
  StatusCode outputFrames(LayerPictureQueue& reconstructions);
  /// The per-picture coding steps and their state.
#include "encoder/layer/layer_picture_steps.inc"
  /// Writing NAL units into access units, the bit hand-over and the supplementary units.
#include "encoder/layer/layer_output_steps.inc"

  // ---- Statistics ----
  StatusCode calculatePsnr(unsigned level, unsigned index, const LayerPictureQueue& input,
                           PictureStatisticsList& statistics);
  StatusCode printPictureLines(PictureStatisticsList& statistics) {
    m_cStatistics.printPictureLines(statistics);
    return StatusCode::Ok;
  }
  StatusCode printSummary(unsigned& pictureCount, double& frameRate, std::span<double> seiFrameRates,
                          std::span<double> seiBitrates, const LayerBitTable& layerBits, SummaryTables& tables);
  StatusCode storeLayerRates(const LayerBitTable& layerBits, LayerBitTable& rates) const {
    m_cStatistics.storeLayerRates(layerBits, rates);
    return StatusCode::Ok;
  }
  // ---- Selective inter-layer prediction ----
  bool isSipPicture(int poc) const {
    return m_bSipActive && m_cSip.isSipPicture(poc);
  }
  /// The SIP list of the layer above (read in allocateBuffers when it has one); see getBaseLayerAvailability.
  /// The analysis mode's bit count of a written slice NAL unit.
  void recordPictureBits(int poc, unsigned bits) {
    if (m_uiSipAnalysisMode != 0) {
      m_cSip.recordPictureBits(poc, bits);
    }
  }

  /// Parameter-set and SEI bits to book with the next group.
  void addExtraBits(unsigned bits) {
    m_uiExtraBits += bits;
  }
  unsigned getExtraBits() const {
    return m_uiExtraBits;
  }

  // ---- Helpers of the coding steps ----
  SliceHeader* getHeader(unsigned position, unsigned structure) const;
  /// The record of the modes and motion at the inter-layer quality point of a refined picture, or null when the layer
  /// never refines motion.
  PictureMacroblockData* refinedMotionRecord(unsigned position) const {
    return position < m_aControlB.size() ? m_aControlB[position].mbData.get() : nullptr;
  }
  /// Padding (and, for search, interpolation) of a reference before it enters a list.
  StatusCode prepareReference(Frame& frame, PictureStructure structure, bool prepareForSearch);
  /// The picture's POC as loaded: no POC reset changes it, so the layers and tables meet by it.
  int absolutePoc(unsigned position) const;

  // ---- State the core and the coding steps read ----
  unsigned getLayerId() const {
    return m_uiLayerId;
  }
  unsigned getGopPictures() const {
    return m_cGroup.getGopPictures();
  }
  bool isPictureCoded(unsigned position) const {
    return position < m_abPictureCoded.size() && m_abPictureCoded[position];
  }
  bool isSequenceReady() const {
    return m_bSequenceReady;
  }
  bool isGopOpen() const {
    return m_bGopOpen;
  }
  unsigned getBitsForUpperLayer() const {
    return m_uiBitsForUpperLayer;
  }
  unsigned getPositionCount() const {
    return static_cast<unsigned>(m_aControl.size());
  }
  PictureControlData& getControlData(unsigned position) {
    return *m_aControl[position].control;
  }
  Frame* getSourceFrame(unsigned position) const {
    return m_apSourceFrame[position].get();
  }
  const GroupStructure& getGroupStructure() const {
    return m_cGroup;
  }
  const ReferenceMarking& getReferenceMarking() const {
    return m_cMarking;
  }
  PictureStatistics& getStatistics() {
    return m_cStatistics;
  }
  unsigned getFrameNum() const {
    return m_uiFrameNum;
  }

  /// Loss-aware decision in this layer: `LARDO` set and no progressive refinement. The front end switches it off in
  /// every layer when one layer lacks it.
  bool isLardo() const {
    return m_bLardo;
  }
  void setLardo(bool on) {
    m_bLardo = on;
  }

  /// Geometry for tests and for layers whose buffers are set up elsewhere.
  unsigned getWidthInMbs() const {
    return m_uiWidthInMbs;
  }
  unsigned getHeightInMbs() const {
    return m_uiHeightInMbs;
  }

private:
  /// The records of one position: its control data, macroblock data and slice headers.
  struct PositionRecord {
    std::unique_ptr<PictureControlData> control;
    std::unique_ptr<PictureMacroblockData> mbData;
    std::unique_ptr<SliceHeader> header;
    std::unique_ptr<SliceHeader> bottomHeader;
  };
  /// Base-layer choice stored with a position's headers; kept across the reset of its control data.
  struct BaseChoice {
    int baseLayer = -1;
    int motionBaseLayer = -1;
    int spatialType = 0;
  };

  /// Loads the control data of `position` with the base-layer choice of `structure`.
  void selectBaseChoice(unsigned position, PictureStructure structure);
  StatusCode allocateBuffers(const SequenceParameterSet& sps);
  StatusCode freeBuffers();
  StatusCode allocateFrames(std::vector<std::unique_ptr<Frame>>& frames, std::size_t count);
  StatusCode allocatePositionRecords(std::vector<PositionRecord>& records, const SequenceParameterSet& sps,
                                     bool bottomHeaders);

  StatusCode setUpGop(const LayerPictureQueue& input);
  StatusCode finishGop(LayerPictureQueue& reconstructions, LayerPictureQueue& releaseList, LayerBitTable& layerBits);
  StatusCode releaseFrames();
  StatusCode setRefreshFlags();
  StatusCode setPictureHeaders(unsigned position);
  void setIdrFence();
  void fenceBefore(unsigned position);
  /// Fence flag of the frame arrays: the picture precedes an IDR picture in coding order.
  void setFence(unsigned position, bool fenced);
  bool isFenced(unsigned position) const;
  std::vector<ReferenceMarking::PositionView> getPositionViews() const;
  /// The key picture's weighted-prediction table: the base layer's, or one of its own against the key reference.
  StatusCode setKeyPictureWeights(SliceHeader& header, unsigned position);
  StatusCode setPictureQp(SliceHeader& header, const PictureQp::Choice& choice, unsigned position);
  StatusCode collectFrames(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level, unsigned index,
                           std::vector<std::unique_ptr<Frame>>& frames, unsigned mgsThreshold, bool prepareForSearch,
                           bool closedLoop);
  /// One reference field of a field picture's lists: the position of its frame and its parity.
  struct ReferenceField {
    unsigned position;
    PictureStructure structure;
    bool operator==(const ReferenceField&) const = default;
  };
  /// The full field lists of the non-key field picture (level, index) of parity `same`, before they are cut to the
  /// active counts.
  /// The positions of the default frame lists of a picture, before they are cut to their active counts: list 0
  /// backward first, list 1 forward first, fenced pictures left out, list 1 with its first two swapped when it
  /// equals list 0 (H.264 8.2.4.2.3).
  void orderReferenceFrames(unsigned level, unsigned index, std::vector<unsigned>& frames0,
                            std::vector<unsigned>& frames1) const;
  void orderReferenceFields(unsigned level, unsigned index, PictureStructure same, std::vector<ReferenceField>& fields0,
                            std::vector<ReferenceField>& fields1) const;
  /// The field lists of `buildFieldLists` from `frames` (the source, closed-loop or full-quality frames); closed-loop
  /// lists take no MGS reference frames.
  StatusCode collectFields(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level, unsigned index,
                           std::vector<std::unique_ptr<Frame>>& frames, unsigned mgsThreshold, bool prepareForSearch,
                           bool closedLoop, unsigned parity);

public:
  // Read by the coding steps defined beside this file.
  Collaborators m_cCollaborators;
  const EncodingConfig* m_pConfig = nullptr;
  const LayerConfig* m_pLayerConfig = nullptr;
  /// Recorded by the base-layer fetch: the base layer's picture carries explicit weights.
  bool m_bBaseLayerWeightedPrediction = false;
  const SequenceParameterSet* m_pSps = nullptr;
  const PictureParameterSet* m_pKeyPps = nullptr;
  const PictureParameterSet* m_pPps = nullptr;
  const SequenceParameterSet* m_pCurrentSps = nullptr;
  const PictureParameterSet* m_pCurrentKeyPps = nullptr;
  const PictureParameterSet* m_pCurrentPps = nullptr;
  ResizeParameters* m_pResize = nullptr;

  GroupStructure m_cGroup;
  ReferenceMarking m_cMarking;
  PictureQp m_cQp;
  PictureStatistics m_cStatistics;

  // Layer settings.
  unsigned m_uiLayerId = 0;
  int m_iBaseLayerId = -1;
  unsigned m_uiBaseQuality = 3;
  unsigned m_uiIlpQualityPoint = 3;
  unsigned m_uiStages = 0;
  unsigned m_uiFrameRateShift = 0;
  unsigned m_uiOutputLevelShift = 0;
  unsigned m_uiNumRefFrames = 1;
  unsigned m_uiClosedLoop = 1;
  bool m_bBaseLayer = true;
  bool m_bInterLayerPred = true;
  bool m_bAdaptiveInterLayerPred = true;
  bool m_bForceReordering = false;
  double m_dFgsLayers = 0.0;
  bool m_bLardo = false;
  /// The loss-aware tables of the program's layers, shared by every layer encoder: loss rate (percent), picture size
  /// and size ratio to the base layer.
  static std::array<int32_t, kMaxLayers> s_aiLossRate;
  static std::array<std::array<int, 2>, kMaxLayers> s_aiPictureSize;
  static std::array<std::array<double, 2>, kMaxLayers> s_adSizeRatio;
  unsigned m_uiLoopFilterDisable = 0;
  int m_iLoopFilterAlpha = 0;
  int m_iLoopFilterBeta = 0;
  unsigned m_uiIdrPeriod = 0;
  unsigned m_uiBaseLayerIdrPeriod = 0;
  bool m_bGroupBaseMode = false;
  unsigned m_uiPaff = 0;
  bool m_bTlPicIdx = false;
  bool m_bConstrainedIntraUps = false;
  unsigned m_uiEncodeKeyPictures = 0;
  unsigned m_uiMgsControl = 0;
  bool m_bMgsKeyPicMotRef = true;
  bool m_bBaseSameSize = false;
  bool m_bUpperSameSize = false;
  bool m_bMgsPair = false;
  bool m_bMgsTop = false;
  bool m_bDsEnabled = false;
  unsigned m_uiLevelOffset = 0;
  unsigned m_uiDependencyId = 0;
  unsigned m_uiQualityLevel = 0;
  int m_iBaseDependencyId = -1;
  unsigned m_uiBaseQualityLevel = 0;
  unsigned m_uiNonRequiredMode = 0;
  bool m_bSipActive = false;
  std::string m_cSipFile = "none";
  unsigned m_uiSipAnalysisMode = 0;
  std::string m_cSipAnalysisFile = "none";
  unsigned m_uiFramesToEncode = 0;
  SipFile m_cSip;
  std::list<int> m_lSipPocs;  ///< The SIP list of the layer above, as read.

  // Sequence geometry.
  bool m_bFrameMbsOnly = true;
  unsigned m_uiWidthInMbs = 0;
  unsigned m_uiHeightInMbs = 0;
  unsigned m_uiMbsInPicture = 0;

  // Group state.
  bool m_bSequenceReady = false;
  bool m_bGopOpen = false;
  unsigned m_uiPictureCounter = 0;
  unsigned m_uiFrameNum = 0;
  unsigned m_uiIdrPicId = 0;
  bool m_bIdrSeen = false;
  unsigned m_uiTl0PicIdx = 0;
  unsigned m_uiTl0Calls = 0;
  bool m_bTl0ResetPending = false;
  unsigned m_uiBitsIndex = 0;
  unsigned m_uiExtraBits = 0;
  unsigned m_uiBitsForUpperLayer = 0;
  unsigned m_uiPendingBaseBits = 0;
  std::array<bool, 65> m_abPictureCoded{};
  std::vector<uint8_t> m_pbFieldPair;
  const ScalableLayerEncoder* m_pStructureSource = nullptr;
  /// Per position: the choice of the frame or top field, then the bottom field's (a field pair's two fields may
  /// differ: a bottom field over a frame base has none).
  std::vector<std::array<BaseChoice, 2>> m_aBaseChoice;

  // Picture buffers (2^S + 1 positions).
  std::vector<std::unique_ptr<Frame>> m_apSourceFrame;
  std::vector<std::unique_ptr<Frame>> m_apSourceCopyA;
  std::vector<std::unique_ptr<Frame>> m_apSourceCopyB;
  std::vector<std::unique_ptr<Frame>> m_apClosedLoopFrame;
  std::vector<std::unique_ptr<Frame>> m_apFullQualityFrame;
  std::vector<std::unique_ptr<Frame>> m_apMgsRefFrame;
  std::vector<uint8_t> m_abMgsRefreshed;
  std::vector<std::unique_ptr<Frame>> m_apResidualFrame;
  std::vector<std::unique_ptr<Frame>> m_apReconFrame;
  std::vector<std::unique_ptr<Frame>> m_apWorkFrame;
  /// Constrained intra up-sampling's own scratch pictures (the base at the origin, the result slice by slice), so
  /// that it leaves every work frame as it was.
  std::vector<std::unique_ptr<Frame>> m_apConstrainedIntraFrame;
  std::unique_ptr<Frame> m_pNextPictureZero;
  std::unique_ptr<Frame> m_pLastKeyPicture;
  std::unique_ptr<Frame> m_pKeyRefFrame;
  std::unique_ptr<Frame> m_pPsnrInput;  ///< The input picture, widened for the PSNR.
  std::vector<PositionRecord> m_aControl;
  std::vector<PositionRecord> m_aControlB;
  std::vector<uint8_t> m_aucNalBuffer;
  std::FILE* m_pMotionInfoFile = nullptr;
};

}  // namespace h264
