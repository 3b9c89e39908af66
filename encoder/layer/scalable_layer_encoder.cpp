#include "encoder/layer/scalable_layer_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/layer_config.h"
#include "encoder/layer/layer_core_services.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/refinement/rq_fgs_encoder.h"

namespace h264 {

std::array<int32_t, kMaxLayers> ScalableLayerEncoder::s_aiLossRate{};
std::array<std::array<int, 2>, kMaxLayers> ScalableLayerEncoder::s_aiPictureSize{};
std::array<std::array<double, 2>, kMaxLayers> ScalableLayerEncoder::s_adSizeRatio{};

namespace {

constexpr unsigned kTopField = 1;
constexpr unsigned kBottomField = 2;
constexpr unsigned kFrame = 3;
constexpr unsigned kSliceP = 0;
constexpr unsigned kSliceB = 1;
constexpr unsigned kSliceI = 2;

PictureStructure toStructure(unsigned structure) {
  return structure == kTopField      ? PictureStructure::TopField
         : structure == kBottomField ? PictureStructure::BottomField
                                     : PictureStructure::Frame;
}

bool sameSizeBase(const EncodingConfig& config, const LayerConfig& layer) {
  if (layer.BaseLayerId == LayerConfig::kNone || layer.BaseLayerId >= kMaxLayers) {
    return false;
  }
  const LayerConfig& base = config.getLayer(layer.BaseLayerId);
  return base.SourceWidth == layer.SourceWidth && base.SourceHeight == layer.SourceHeight &&
         layer.resize.m_iExtendedSpatialScalability == 0;
}

}  // namespace

ScalableLayerEncoder::ScalableLayerEncoder() = default;

ScalableLayerEncoder::~ScalableLayerEncoder() {
  (void)uninit();
}

StatusCode ScalableLayerEncoder::init(const EncodingConfig& config, const LayerConfig& layer,
                                      const Collaborators& collaborators) {
  if (collaborators.core == nullptr || collaborators.pocCounter == nullptr || collaborators.lumaLayout == nullptr ||
      collaborators.secondLayout == nullptr) {
    return fail(StatusCode::Failure, "layer encoder %u: a collaborator is missing", layer.layerId);
  }
  m_cCollaborators = collaborators;
  m_pConfig = &config;
  m_pLayerConfig = &layer;
  m_pSps = m_pCurrentSps = nullptr;
  m_pKeyPps = m_pPps = m_pCurrentKeyPps = m_pCurrentPps = nullptr;

  m_uiLayerId = layer.layerId;
  m_iBaseLayerId = layer.BaseLayerId == LayerConfig::kNone ? -1 : static_cast<int>(layer.BaseLayerId);
  m_uiBaseQuality = std::min(layer.BaseQuality, 3u);
  m_uiIlpQualityPoint =
      m_uiLayerId + 1 < config.NumLayers ? std::min(config.getLayer(m_uiLayerId + 1).BaseQuality, 3u) : 3u;
  m_uiStages = layer.temporalStages;
  m_uiFrameRateShift = layer.frameRateShift;
  m_uiOutputLevelShift = layer.outputLevelShift;
  m_uiNumRefFrames = config.NumberReferenceFrames;
  m_uiClosedLoop = layer.ClosedLoop;
  m_bBaseLayer = m_uiLayerId == 0;
  m_bInterLayerPred = layer.InterLayerPred != 0;
  m_bAdaptiveInterLayerPred = layer.InterLayerPred > 1;
  m_bForceReordering = layer.ForceReOrdering != 0;
  m_dFgsLayers = layer.NumFGSLayers;
  m_bLardo = false;
  if (config.LARDO != 0 && m_uiLayerId < kMaxLayers) {
    s_aiLossRate[m_uiLayerId] = static_cast<int32_t>(std::min(layer.PLR, 100u));
    m_bLardo = static_cast<unsigned>(layer.NumFGSLayers) == 0;
    s_aiPictureSize[m_uiLayerId] = {static_cast<int>(layer.SourceWidth), static_cast<int>(layer.SourceHeight)};
    s_adSizeRatio[m_uiLayerId] = {1.0, 1.0};
    if (m_uiLayerId > 0 && m_iBaseLayerId >= 0 && m_iBaseLayerId < kMaxLayers) {
      const std::array<int, 2>& base = s_aiPictureSize[static_cast<size_t>(m_iBaseLayerId)];
      if (base[0] > 0 && base[1] > 0) {
        s_adSizeRatio[m_uiLayerId] = {static_cast<double>(layer.SourceWidth) / base[0],
                                      static_cast<double>(layer.SourceHeight) / base[1]};
      }
    }
    if (MacroblockEncoder* encoder = collaborators.sliceCoder->getMbEncoder(); encoder != nullptr) {
      for (unsigned k = 0; k < kMaxLayers; ++k) {
        encoder->setLayerScale(static_cast<int>(k), s_adSizeRatio[k][0], s_adSizeRatio[k][1]);
      }
      encoder->setLardo(false, static_cast<int>(m_uiLayerId), s_aiLossRate.data());
    }
  }
  m_uiLoopFilterDisable = config.LoopFilterDisable;
  m_iLoopFilterAlpha = config.LoopFilterAlphaC0Offset;
  m_iLoopFilterBeta = config.LoopFilterBetaOffset;
  m_uiIdrPeriod = static_cast<unsigned>(std::max(layer.IDRPeriod, 0));
  m_bGroupBaseMode = layer.sameIdrPeriodAsBelow;
  m_uiPaff = layer.Paff;
  m_pResize = const_cast<ResizeParameters*>(&layer.resize);
  m_bTlPicIdx = config.TLPicIdxEnable != 0;
  m_bConstrainedIntraUps = config.constrainedIntraUpsampling != 0;
  m_uiEncodeKeyPictures = config.EncodeKeyPictures;
  m_uiMgsControl = config.MGSControl;
  m_bMgsKeyPicMotRef = config.MGSKeyPicMotRef != 0;
  m_bDsEnabled = layer.dsEnabled;

  m_bBaseSameSize = sameSizeBase(config, layer);
  m_bUpperSameSize = false;
  for (unsigned above = m_uiLayerId + 1; above < config.NumLayers && above < kMaxLayers; ++above) {
    const LayerConfig& upper = config.getLayer(above);
    if (upper.BaseLayerId == m_uiLayerId && upper.SourceWidth == layer.SourceWidth &&
        upper.SourceHeight == layer.SourceHeight && upper.resize.m_iExtendedSpatialScalability == 0) {
      m_bUpperSameSize = true;
      break;
    }
  }
  m_bMgsPair = config.CgsSnrRefinement != 0 && (m_bBaseSameSize || m_bUpperSameSize);
  m_bMgsTop = m_bMgsPair && !m_bUpperSameSize;
  m_uiLevelOffset = 0;
  for (unsigned lower = 0; lower < m_uiLayerId; ++lower) {
    const LayerConfig& l = config.getLayer(lower);
    m_uiLevelOffset += (l.temporalStages - l.outputLevelShift + 1) * (static_cast<unsigned>(l.NumFGSLayers) + 1);
  }

  // An IDR picture must be a key picture; picture order counts step by 2^(frameRateShift) (twice with fields).
  const unsigned pocStep = 1u << (m_uiFrameRateShift + (layer.resize.m_bInterlaced ? 1 : 0));
  RETURN_IF_FAILED(checkIdrPeriod(m_uiLayerId, m_uiIdrPeriod, m_uiStages, pocStep));

  if (layer.MotionInfoMode == 1 || layer.MotionInfoMode == 2) {
    m_pMotionInfoFile = std::fopen(layer.MotionInfoFile.c_str(), layer.MotionInfoMode == 1 ? "rb" : "wb");
    if (m_pMotionInfoFile == nullptr) {
      std::fprintf(stderr, "\nCANNOT OPEN MOTION INFO FILE \"%s\"\n\n", layer.MotionInfoFile.c_str());
      return failReported(StatusCode::Failure);
    }
  }

  if (layer.sipAnalysisMode == 1) {
    m_bInterLayerPred = true;
  } else if (layer.sipAnalysisMode == 2) {
    m_bInterLayerPred = false;
    m_bAdaptiveInterLayerPred = false;
  }
  m_uiFramesToEncode = config.FramesToBeEncoded;
  m_uiSipAnalysisMode = layer.sipAnalysisMode;
  m_sSipAnalysisFile = layer.sipAnalysisFile;
  m_bSipActive = m_uiLayerId + 1 < config.NumLayers && config.getLayer(m_uiLayerId + 1).sipEnabled;
  m_sSipFile = m_bSipActive ? config.getLayer(m_uiLayerId + 1).sipFile : "none";

  m_cGroup = GroupStructure({.stages = m_uiStages,
                             .outputLevelShift = m_uiOutputLevelShift,
                             .maxDelayFrames = layer.maxDelayFrames,
                             .numRefFrames = m_uiNumRefFrames,
                             .intraPeriodInGops = config.intraPeriodInGops});
  m_cMarking = ReferenceMarking(
      {.forceReordering = m_bForceReordering, .stages = m_uiStages, .outputLevelShift = m_uiOutputLevelShift});
  PictureQp::Settings qp;
  std::copy(layer.MeQP.begin(), layer.MeQP.end(), qp.meQp.begin());
  qp.meQpKey = layer.MeQPLP;
  qp.qp = layer.QP;
  qp.explicitQpCascading = layer.ExplicitQPCascading != 0;
  qp.dqpLevel = layer.DQP4TLevel;
  qp.layerId = m_uiLayerId;
  m_cQp = PictureQp(qp);
  m_cStatistics = PictureStatistics({.layerId = m_uiLayerId,
                                     .baseLayerId = layer.BaseLayerId,
                                     .baseQuality = m_uiBaseQuality,
                                     .stages = m_uiStages,
                                     .outputLevelShift = m_uiOutputLevelShift,
                                     .fgsLayers = m_dFgsLayers,
                                     .frameRateOut = layer.FrameRateOut,
                                     .levelOffset = m_uiLevelOffset});
  m_cStatistics.clear();
  m_uiExtraBits = 0;
  return openFgsRateFile(layer);
}

StatusCode ScalableLayerEncoder::prepareSequence(const SequenceParameterSet& sps, const PictureParameterSet& keyPps,
                                                 const PictureParameterSet& pps) {
  m_pSps = m_pCurrentSps = &sps;
  m_pKeyPps = m_pCurrentKeyPps = &keyPps;
  m_pPps = m_pCurrentPps = &pps;
  m_bFrameMbsOnly = sps.frame_mbs_only_flag;
  // An interlaced layer's frames give their bottom field the next POC, as the reference fields are numbered
  // (Frame::padAndInterpolate) and as the single-layer encoder does: implicit weights and temporal direct of field
  // macroblocks then see the field POCs that the stream says.
  if (m_cCollaborators.pocCounter != nullptr) {
    m_cCollaborators.pocCounter->m_iBottomFieldOffset = sps.frame_mbs_only_flag ? 0 : 1;
  }
  m_uiWidthInMbs = sps.PicWidthInMbs;
  m_uiHeightInMbs = sps.FrameHeightInMbs;
  m_uiMbsInPicture = m_uiWidthInMbs * m_uiHeightInMbs;
  m_cQp.setWidthInMbs(m_uiWidthInMbs);
  m_cStatistics.settings().widthInMbs = m_uiWidthInMbs;
  m_cStatistics.settings().heightInMbs = m_uiHeightInMbs;
  RETURN_IF_FAILED(freeBuffers());
  RETURN_IF_FAILED(allocateBuffers(sps));
  if (m_dFgsLayers > 0.0) {
    if (m_cCollaborators.fgsEncoder == nullptr) {
      return fail(StatusCode::Failure, "layer %u: progressive refinement without its refinement coder", m_uiLayerId);
    }
    RETURN_IF_FAILED(m_cCollaborators.fgsEncoder->setupFromSps(sps));
  }
  m_bSequenceReady = true;
  m_bGopOpen = false;
  resetFirstRefSeen();
  m_cGroup = GroupStructure(m_cGroup.getSettings());
  m_cMarking.resetKeyFrameNums();
  m_uiPictureCounter = 0;
  m_uiFrameNum = 0;
  m_uiIdrPicId = 0;
  m_uiTl0PicIdx = 0;
  m_uiTl0Calls = 0;
  m_bTl0ResetPending = false;
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::setCurrentParameterSets(const SequenceParameterSet& sps,
                                                         const PictureParameterSet& keyPps,
                                                         const PictureParameterSet& pps) {
  m_pCurrentSps = &sps;
  m_pCurrentKeyPps = &keyPps;
  m_pCurrentPps = &pps;
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::uninit() {
  m_bSequenceReady = false;
  (void)freeBuffers();
  if (m_pMotionInfoFile != nullptr) {
    std::fclose(m_pMotionInfoFile);
    m_pMotionInfoFile = nullptr;
  }
  closeFgsRateFile();
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::allocateFrames(std::vector<std::unique_ptr<Frame>>& frames, std::size_t count) {
  frames.clear();
  for (std::size_t i = 0; i < count; ++i) {
    auto frame =
        std::make_unique<Frame>(*m_cCollaborators.lumaLayout, *m_cCollaborators.secondLayout, PictureStructure::Frame);
    RETURN_IF_FAILED(frame->init());
    frames.push_back(std::move(frame));
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::allocatePositionRecords(std::vector<PositionRecord>& records,
                                                         const SequenceParameterSet& sps, bool bottomHeaders) {
  records.clear();
  records.resize(m_cGroup.getFullGroupSize() + 1);
  for (unsigned p = 0; p < records.size(); ++p) {
    PositionRecord& record = records[p];
    record.mbData = std::make_unique<PictureMacroblockData>();
    RETURN_IF_FAILED(record.mbData->init(sps));
    RETURN_IF_FAILED(record.mbData->allocateResidualSaveArrays(m_uiMbsInPicture));
    const PictureParameterSet& pps = p % m_cGroup.getFullGroupSize() == 0 ? *m_pKeyPps : *m_pPps;
    record.header = std::make_unique<SliceHeader>(sps, pps);
    record.control = std::make_unique<PictureControlData>();
    RETURN_IF_FAILED(record.control->init(record.header.get(), record.mbData.get(), 0.0));
    RETURN_IF_FAILED(record.control->allocateResidualSaveArrays(m_uiMbsInPicture));
    if (bottomHeaders && m_uiPaff != 0) {
      record.bottomHeader = std::make_unique<SliceHeader>(sps, pps);
      record.control->setSliceHeaderBottom(record.bottomHeader.get());
    }
    if (m_uiClosedLoop == 2) {
      RETURN_IF_FAILED(record.control->allocateModeSaveArrays(m_uiMbsInPicture));
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::allocateBuffers(const SequenceParameterSet& sps) {
  // Positions 0 to 2^S: the whole group with the previous key picture.
  const std::size_t positions = m_cGroup.getFullGroupSize() + 1;
  RETURN_IF_FAILED(allocateFrames(m_apSourceFrame, positions));
  RETURN_IF_FAILED(allocateFrames(m_apSourceCopyA, positions));
  RETURN_IF_FAILED(allocateFrames(m_apSourceCopyB, positions));
  RETURN_IF_FAILED(allocateFrames(m_apClosedLoopFrame, m_uiClosedLoop == 2 ? positions : 0));
  RETURN_IF_FAILED(allocateFrames(m_apFullQualityFrame, m_uiIlpQualityPoint < 3 || m_bDsEnabled ? positions : 0));
  RETURN_IF_FAILED(allocateFrames(m_apMgsRefFrame, m_uiMgsControl != 0 && !m_bMgsTop ? positions : 0));
  m_abMgsRefreshed.assign(m_apMgsRefFrame.size(), 0);
  RETURN_IF_FAILED(allocateFrames(m_apResidualFrame, positions));
  RETURN_IF_FAILED(allocateFrames(m_apReconFrame, positions));
  RETURN_IF_FAILED(allocateFrames(m_apWorkFrame, 5));
  RETURN_IF_FAILED(allocateFrames(m_apConstrainedIntraFrame, m_bConstrainedIntraUps ? 2 : 0));
  std::vector<std::unique_ptr<Frame>> singles;
  RETURN_IF_FAILED(allocateFrames(singles, 3));
  m_pNextPictureZero = std::move(singles[0]);
  m_pLastKeyPicture = std::move(singles[1]);
  m_pKeyRefFrame = std::move(singles[2]);
  m_pbFieldPair.assign(positions, 0);
  m_aBaseChoice.assign(positions, {});
  RETURN_IF_FAILED(allocatePositionRecords(m_aControl, sps, true));
  // The records of refined motion are asked for only by a layer above one with motion refinement.
  const bool refinedMotion = m_pLayerConfig->FGSMotion != 0 && m_pLayerConfig->NumFGSLayers != 0.0;
  m_aControlB.clear();
  if (refinedMotion) {
    RETURN_IF_FAILED(allocatePositionRecords(m_aControlB, sps, false));
  }
  RETURN_IF_FAILED(allocateFrames(singles, 3));
  m_pBaseReconTemp = std::move(singles[0]);
  m_pBaseResidualTemp = std::move(singles[1]);
  m_pPsnrInput = std::move(singles[2]);
  for (auto* records : {&m_pBaseMotionFrameMbs, &m_pBaseMotionFieldMbs}) {
    *records = std::make_unique<PictureMacroblockData>();
    RETURN_IF_FAILED((*records)->init(sps));
  }
  // The buffer grows when a NAL unit needs more.
  // The analysis keeps one count per POC: with fields, counts run to twice the number of frames.
  const bool interlaced = m_pResize != nullptr && m_pResize->m_bInterlaced;
  m_cSip.resetPictureBits(static_cast<std::size_t>(m_uiFramesToEncode) << (interlaced ? 1 : 0));
  if (m_bSipActive) {
    m_cSip.readSipFile(m_sSipFile);
    m_lSipPocs = m_cSip.getPocs();
  }
  RETURN_IF_FAILED(ensureNalBuffer(static_cast<std::size_t>(m_uiMbsInPicture) * 2048 + 1024));
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::freeBuffers() {
  for (auto* frames : {&m_apSourceFrame, &m_apSourceCopyA, &m_apSourceCopyB, &m_apClosedLoopFrame,
                       &m_apFullQualityFrame, &m_apMgsRefFrame, &m_apResidualFrame, &m_apReconFrame, &m_apWorkFrame}) {
    for (auto& frame : *frames) {
      frame->uninit();
    }
    frames->clear();
  }
  for (auto* frame : {&m_pNextPictureZero, &m_pLastKeyPicture, &m_pKeyRefFrame, &m_pBaseReconTemp, &m_pBaseResidualTemp,
                      &m_pPsnrInput}) {
    if (*frame) {
      (*frame)->uninit();
      frame->reset();
    }
  }
  for (auto* records : {&m_aControl, &m_aControlB}) {
    for (PositionRecord& record : *records) {
      if (record.mbData) {
        RETURN_IF_FAILED(record.mbData->uninit());
      }
    }
    records->clear();
  }
  for (auto* records : {&m_pBaseMotionFrameMbs, &m_pBaseMotionFieldMbs}) {
    if (*records) {
      RETURN_IF_FAILED((*records)->uninit());
      records->reset();
    }
  }
  m_pbFieldPair.clear();
  return StatusCode::Ok;
}

// ---- Group of pictures ----

int ScalableLayerEncoder::absolutePoc(unsigned position) const {
  return m_apSourceFrame[position]->getPoc();
}

void ScalableLayerEncoder::setFence(unsigned position, bool fenced) {
  const uint8_t value = fenced ? 1 : 0;
  for (auto* frames :
       {&m_apSourceFrame, &m_apSourceCopyA, &m_apClosedLoopFrame, &m_apFullQualityFrame, &m_apMgsRefFrame}) {
    if (position < frames->size()) {
      (*frames)[position]->m_ucAttribute = value;
    }
  }
}

bool ScalableLayerEncoder::isFenced(unsigned position) const {
  return m_apSourceFrame[position]->m_ucAttribute != 0;
}

SliceHeader* ScalableLayerEncoder::getHeader(unsigned position, unsigned structure) const {
  if (position >= m_aControl.size()) {
    return nullptr;
  }
  return structure == kBottomField ? m_aControl[position].bottomHeader.get() : m_aControl[position].header.get();
}

StatusCode ScalableLayerEncoder::startGop(AccessUnitQueue& accessUnits, const LayerPictureQueue& input) {
  if (m_bGopOpen) {
    return fail(StatusCode::Failure, "layer %u: a group is already open", m_uiLayerId);
  }
  if (!m_bSequenceReady) {
    return fail(StatusCode::Failure, "layer %u: no sequence is prepared", m_uiLayerId);
  }
  invalidateBaseLayerData();
  RETURN_IF_FAILED(setUpGop(input));
  for (unsigned d = 0; d < m_uiStages; ++d) {
    RETURN_IF_FAILED(computeLevelWeights(d));
  }
  RETURN_IF_FAILED(setRefreshFlags());
  m_abPictureCoded.fill(false);
  if (!m_cGroup.isFirstGroup()) {
    bool coded = false;
    PictureStatisticsList statistics;
    // Position 0 carries the previous group's key picture over; nothing is coded.
    m_abPictureCoded[0] = true;
    m_pLastKeyPicture->m_ucAttribute = m_apSourceFrame[0]->m_ucAttribute;
    RETURN_IF_FAILED(m_apSourceFrame[0]->copyFrom(*m_pLastKeyPicture));
    m_apSourceFrame[0]->setPoc(m_pLastKeyPicture->getPoc());
    m_apSourceFrame[0]->m_ucAttribute = m_pLastKeyPicture->m_ucAttribute;
    (void)accessUnits;
    if (coded) {
      return fail(StatusCode::Failure, "layer %u: the carried-over key picture was coded again", m_uiLayerId);
    }
  }
  m_bGopOpen = true;
  return StatusCode::Ok;
}

/// A copy of a group picture: samples, POC and the fence byte.
static StatusCode copyGroupPicture(Frame& target, const Frame& source) {
  RETURN_IF_FAILED(target.copyFrom(source));
  target.setPoc(source.getPoc());
  target.m_ucAttribute = source.m_ucAttribute;
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::setUpGop(const LayerPictureQueue& input) {
  const bool first = m_cGroup.isFirstGroup();
  if (input.empty()) {
    return fail(StatusCode::Failure, "layer %u: a group without pictures", m_uiLayerId);
  }
  m_cGroup.startGroup(static_cast<unsigned>(input.size()), first);
  const unsigned gopPictures = m_cGroup.getGopPictures();
  if (gopPictures > m_cGroup.getFullGroupSize()) {
    return fail(StatusCode::Failure, "layer %u: %u pictures in a group of %u", m_uiLayerId, gopPictures,
                m_cGroup.getFullGroupSize());
  }
  std::fill(m_pbFieldPair.begin(), m_pbFieldPair.end(), 0);

  if (!first) {
    for (auto* frames : {&m_apSourceFrame, &m_apSourceCopyA, &m_apSourceCopyB}) {
      RETURN_IF_FAILED(copyGroupPicture(*(*frames)[0], *m_pNextPictureZero));
    }
    m_apSourceFrame[0]->m_iFrameIndex = 0;
  }
  const unsigned pocShift = m_uiFrameRateShift + (m_pResize->m_bInterlaced ? 1 : 0);
  unsigned queueIndex = 0;
  for (unsigned p = m_cGroup.getFirstNewPosition(); p <= gopPictures; ++p, ++queueIndex) {
    const int poc = static_cast<int>(m_uiPictureCounter << pocShift);
    for (auto* frames : {&m_apSourceFrame, &m_apSourceCopyA, &m_apSourceCopyB}) {
      Frame& frame = *(*frames)[p];
      RETURN_IF_FAILED(frame.loadFrom8Bit(input[queueIndex]));
      frame.setPoc(poc);
    }
    // A freshly loaded picture precedes no IDR picture yet.
    setFence(p, false);
    m_apSourceFrame[p]->m_iFrameIndex = static_cast<int>(p);
    ++m_uiPictureCounter;
  }
  if (m_cGroup.isFullGroup()) {
    RETURN_IF_FAILED(copyGroupPicture(*m_pNextPictureZero, *m_apSourceFrame[m_cGroup.getFullGroupSize()]));
  }

  // Crop windows of the base layer, by absolute POC.
  ResizeParameters& resize = *m_pResize;
  if (resize.m_pPictureParameterFile == nullptr) {
    for (unsigned p = 0; p < gopPictures; ++p) {
      resize.setPictureParameters(absolutePoc(p), resize.m_iPosX, resize.m_iPosY, resize.m_iOutWidth,
                                  resize.m_iOutHeight, resize.m_iBaseChromaPhaseX, resize.m_iBaseChromaPhaseY);
    }
  } else {
    if (m_cGroup.getGopCounter() == 0) {
      RETURN_IF_FAILED(resize.readPictureParameters(0));
      if (!m_bFrameMbsOnly) {
        resize.roundWindowToFieldRows(0);
      }
    }
    for (unsigned p = 1; p <= gopPictures; ++p) {
      RETURN_IF_FAILED(resize.readPictureParameters(absolutePoc(p)));
      if (!m_bFrameMbsOnly) {
        resize.roundWindowToFieldRows(absolutePoc(p));
      }
    }
    // Fields go by their frame's window: a bottom field's count (the frame's + 1) names the same entry.
    if (!m_bFrameMbsOnly) {
      for (unsigned p = m_cGroup.getGopCounter() == 0 ? 0 : 1; p <= gopPictures; ++p) {
        const unsigned size = ResizeParameters::kPictureTableSize;
        resize.m_aPictureWindows[static_cast<unsigned>(absolutePoc(p) + 1) % size] =
            resize.m_aPictureWindows[static_cast<unsigned>(absolutePoc(p)) % size];
      }
    }
  }

  if (!first && !m_cMarking.getKeyFrameNums().empty()) {
    for (unsigned structure : {kFrame, kBottomField}) {
      if (SliceHeader* header = getHeader(0, structure)) {
        header->frame_num = m_cMarking.getKeyFrameNums().front();
      }
    }
  }

  const std::vector<unsigned> setUpOrder = m_cGroup.getSetUpOrder();
  for (unsigned p : setUpOrder) {
    RETURN_IF_FAILED(setPictureHeaders(p));
  }
  setIdrFence();
  if (m_uiIdrPeriod != 0 && static_cast<unsigned>(absolutePoc(gopPictures)) % m_uiIdrPeriod >= gopPictures) {
    m_bGroupBaseMode = true;
  }
  for (unsigned p : setUpOrder) {
    if (!first && p == 0) {
      continue;
    }
    if (m_pbFieldPair[p]) {
      RETURN_IF_FAILED(setReferenceManagement(p, kTopField));
      RETURN_IF_FAILED(setReferenceManagement(p, kBottomField));
    } else {
      RETURN_IF_FAILED(setReferenceManagement(p, kFrame));
    }
  }
  // The base-layer choice of each position lives beside its control data and survives this reset.
  for (unsigned p = 0; p <= gopPictures; ++p) {
    m_aControl[p].control->reset();
    RETURN_IF_FAILED(m_aControl[p].mbData->reset());
    m_aControl[p].mbData->resetSliceCounters();
  }
  m_cStatistics.startGroupBits(m_uiExtraBits);
  m_uiPendingBaseBits = m_uiExtraBits;
  m_uiBitsForUpperLayer += m_uiExtraBits;
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::setPictureHeaders(unsigned position) {
  const unsigned level = m_cGroup.getTemporalLevel(position);
  bool fieldPair = false;
  if (m_uiPaff == 1) {
    fieldPair = true;
  } else if (m_uiPaff == 2) {
    fieldPair = (std::rand() & 1) != 0;  // unseeded: the same choices in every run
  }
  m_pbFieldPair[position] = fieldPair ? 1 : 0;
  RETURN_IF_FAILED(setPictureSliceHeader(level, position, fieldPair ? kTopField : kFrame));
  if (getHeader(position, kFrame)->isIdrNalUnit()) {
    fenceBefore(position);
  }
  return fieldPair ? setPictureSliceHeader(level, position, kBottomField) : StatusCode::Ok;
}

void ScalableLayerEncoder::fenceBefore(unsigned position) {
  // The pictures coded before an IDR picture: coarser levels, and its own level to its left.
  const unsigned level = m_cGroup.getTemporalLevel(position);
  for (unsigned u = 0; u <= m_cGroup.getGopPictures(); ++u) {
    const unsigned other = m_cGroup.getTemporalLevel(u);
    if (other < level || (other == level && u < position)) {
      setFence(u, true);
    }
  }
}

void ScalableLayerEncoder::setIdrFence() {
  const unsigned gopPictures = m_cGroup.getGopPictures();
  for (unsigned p : m_cGroup.getSetUpOrder()) {
    const SliceHeader* header = getHeader(p, kFrame);
    if (header == nullptr || !header->isIdrNalUnit()) {
      continue;
    }
    for (unsigned u = 0; u <= gopPictures; ++u) {
      const SliceHeader* other = getHeader(u, kFrame);
      if (other->temporal_level < header->temporal_level ||
          (other->temporal_level == header->temporal_level && u < p)) {
        setFence(u, true);
      }
    }
  }
}

StatusCode ScalableLayerEncoder::setRefreshFlags() {
  std::fill(m_abMgsRefreshed.begin(), m_abMgsRefreshed.end(), 1);
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::encodeAccessUnit(unsigned index, AccessUnitQueue& accessUnits,
                                                  const LayerPictureQueue& input, LayerPictureQueue& reconstructions,
                                                  LayerPictureQueue& releaseList, LayerBitTable& layerBits) {
  if (input.empty() || index >= input.size()) {
    return StatusCode::Ok;
  }
  if (!m_bGopOpen) {
    return fail(StatusCode::Failure, "layer %u: access unit %u without an open group", m_uiLayerId, index);
  }
  RETURN_IF_FAILED(addBaseLayerBits());
  RETURN_IF_FAILED(refreshQualityReferences());
  if (MacroblockEncoder* encoder = m_cCollaborators.sliceCoder->getMbEncoder(); encoder != nullptr) {
    // The loss-aware switch and the loss rates belong to the layer being coded.
    encoder->setLardo(m_bLardo, static_cast<int>(m_uiLayerId), s_aiLossRate.data());
    encoder->setLardoMapFrame(nullptr);
  }
  const unsigned fgs = static_cast<unsigned>(m_dFgsLayers);
  const std::vector<GroupStructure::CodedPicture> order = m_cGroup.getCodingOrder();
  if (index < order.size()) {
    const GroupStructure::CodedPicture& picture = order[index];
    PictureStatisticsList statistics;
    if (picture.key) {
      m_uiBitsIndex = m_uiLevelOffset;
      bool coded = false;
      RETURN_IF_FAILED(encodeKeyPicture(coded, picture.keyIndex, accessUnits, statistics));
      if (!coded) {
        return fail(StatusCode::Failure, "layer %u: key picture %u was not coded", m_uiLayerId, picture.keyIndex);
      }
      RETURN_IF_FAILED(calculatePsnr(m_uiStages, picture.keyIndex, input, statistics));
      RETURN_IF_FAILED(printPictureLines(statistics));
      RETURN_IF_FAILED(releaseFrames());
      if (picture.keyIndex == 1) {
        RETURN_IF_FAILED(copyGroupPicture(*m_pLastKeyPicture, *m_apSourceFrame[m_cGroup.getGopPictures()]));
      }
    } else {
      m_uiBitsIndex = m_uiLevelOffset + (fgs + 1) * (m_uiStages - picture.level);
      RETURN_IF_FAILED(estimateMotion(picture.level, picture.index));
      RETURN_IF_FAILED(decomposePicture(picture.level, picture.index));
      RETURN_IF_FAILED(encodeHighPassPicture(picture.level, picture.index, accessUnits, statistics));
      RETURN_IF_FAILED(reconstructPicture(picture.level, picture.index, input));
      RETURN_IF_FAILED(calculatePsnr(picture.level, picture.index, input, statistics));
      RETURN_IF_FAILED(printPictureLines(statistics));
      RETURN_IF_FAILED(releaseFrames());
    }
    m_abPictureCoded[picture.position] = true;
  }
  if (index + 1 == input.size()) {
    m_bGopOpen = false;
    m_uiBitsIndex = m_uiLevelOffset + (m_uiStages - m_uiOutputLevelShift + 1) * (fgs + 1);
    RETURN_IF_FAILED(outputFrames(reconstructions));
    RETURN_IF_FAILED(finishGop(reconstructions, releaseList, layerBits));
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::releaseFrames() {
  const unsigned gopPictures = m_cGroup.getGopPictures();
  for (unsigned p = 0; p <= gopPictures; ++p) {
    for (auto* frames : {&m_apSourceFrame, &m_apResidualFrame, &m_apFullQualityFrame}) {
      if (p < frames->size()) {
        Frame& frame = *(*frames)[p];
        frame.releaseHalfSampleBuffer();
        RETURN_IF_FAILED(frame.releaseFieldChildren());
      }
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::finishGop(LayerPictureQueue& reconstructions, LayerPictureQueue& releaseList,
                                           LayerBitTable& layerBits) {
  const std::size_t keep = (m_cGroup.getGopPictures() >> m_uiOutputLevelShift) + (m_cGroup.isFirstGroup() ? 1 : 0);
  while (reconstructions.size() > keep) {
    releaseList.push_back(reconstructions.back());
    reconstructions.pop_back();
  }
  if (m_cGroup.isFullGroup()) {
    const unsigned last = m_cGroup.getFullGroupSize();
    for (auto* frames : {&m_apClosedLoopFrame, &m_apFullQualityFrame}) {
      if (!frames->empty()) {
        std::swap((*frames)[0], (*frames)[last]);
      }
    }
  }
  m_cStatistics.accumulateGroupBits();
  m_cStatistics.finishGroupBits(layerBits);
  m_uiExtraBits = 0;
  m_cGroup.finishGroup();
  return StatusCode::Ok;
}

// ---- Slice headers ----

StatusCode ScalableLayerEncoder::setPictureSliceHeader(unsigned temporalLevel, unsigned position, unsigned structure) {
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header of structure %u at position %u", m_uiLayerId, structure,
                position);
  }
  const unsigned full = m_cGroup.getFullGroupSize();
  const int poc = absolutePoc(position);
  unsigned count0 = 0;
  unsigned count1 = 0;
  m_cGroup.getReferenceCounts(temporalLevel, position, count0, count1);
  if (temporalLevel > 0) {
    // Pictures before a later IDR picture are fenced off; the lists hold what remains (backward and forward
    // candidates both enter each list).
    unsigned available = 0;
    for (unsigned q = 0; q <= m_cGroup.getGopPictures(); ++q) {
      if (q != position && m_cGroup.getTemporalLevel(q) < temporalLevel && !isFenced(q)) {
        ++available;
      }
    }
    count0 = std::min(count0, available);
    count1 = std::min(count1, available);
  }

  unsigned nalRefIdc = 3;
  if (position != 0 && position != full) {
    const int x =
        static_cast<int>(m_uiStages) - static_cast<int>(m_uiOutputLevelShift) - static_cast<int>(temporalLevel);
    nalRefIdc = x < 0 ? 0 : (x <= 2 ? static_cast<unsigned>(x) : 2);
  }
  const unsigned idrType = m_bBaseLayer ? 5 : 21;
  const unsigned nonIdrType = m_bBaseLayer ? 1 : 20;
  // Where layer 0 codes an IDR picture every layer does, so that all of them restart the picture order count in
  // that access unit (an upper layer restarts it only with an IDR picture).
  const bool baseIdr = poc == 0 || (m_uiBaseLayerIdrPeriod != 0 && poc % static_cast<int>(m_uiBaseLayerIdrPeriod) == 0);
  bool idr = baseIdr || (m_uiIdrPeriod != 0 && poc % static_cast<int>(m_uiIdrPeriod) == 0);
  unsigned sliceType = count1 > 0 ? kSliceB : (count0 > 0 ? kSliceP : kSliceI);
  if (idr && structure != kBottomField) {
    // An IDR picture predicts from nothing and restarts frame_num (clause 7.4.3).
    sliceType = kSliceI;
    count0 = 0;
    count1 = 0;
    m_uiFrameNum = 0;
  }
  if (structure != kFrame && sliceType == kSliceB) {
    count0 *= 2;
    count1 *= 2;
  }
  if (structure == kBottomField && (sliceType == kSliceI || idr)) {
    // The second field of an intra frame predicts from its first field.
    sliceType = kSliceP;
    count0 = 1;
    count1 = 0;
    idr = false;
  }
  const bool baseRepresentation =
      nalRefIdc == 3 &&
      (m_dFgsLayers != 0.0 || (m_uiEncodeKeyPictures >= 1 && m_bMgsPair) || m_uiEncodeKeyPictures == 2);

  header->nal_ref_idc = nalRefIdc;
  header->nal_unit_type = idr ? idrType : nonIdrType;
  header->dependency_id = m_uiLayerId;
  header->temporal_level = temporalLevel;
  header->quality_level = 0;
  header->discardable_flag = false;
  header->tl0_pic_idx_present_flag = m_bTlPicIdx;

  // tl0_pic_idx counts key pictures, modulo 256, from the last picture with POC 0.
  ++m_uiTl0Calls;
  const unsigned current = m_uiTl0PicIdx;
  if (!idr) {
    header->tl0_pic_idx = temporalLevel == 0 ? (current + 1) % 256 : current;
  } else {
    header->tl0_pic_idx = 0;
    if (poc == 0) {
      m_uiTl0PicIdx = 0;
      m_uiTl0Calls = 0;
      m_bTl0ResetPending = false;
    } else {
      m_bTl0ResetPending = true;
    }
  }
  if (m_uiTl0Calls == m_cGroup.getGopPictures()) {
    m_uiTl0PicIdx = (current + 1) % 256;
    m_uiTl0Calls = 0;
    if (m_bTl0ResetPending) {
      m_uiTl0PicIdx = 0;
      m_bTl0ResetPending = false;
    }
  }

  header->priority_id = 0;
  if (!m_pCurrentSps->frame_mbs_only_flag) {
    header->field_pic_flag = m_pbFieldPair[position] != 0;
    header->bottom_field_flag = header->field_pic_flag && structure == kBottomField;
  }
  m_uiMbsInPicture = m_uiWidthInMbs * m_uiHeightInMbs;
  const unsigned mbsInSlice = header->field_pic_flag ? m_uiMbsInPicture / 2 : m_uiMbsInPicture;
  header->first_mb_in_slice = 0;
  header->m_uiLastMbInSlice = mbsInSlice - 1;
  header->num_mbs_in_slice = mbsInSlice;
  header->slice_type = sliceType;
  header->frame_num = m_uiFrameNum;
  header->idr_pic_id = 0;
  if (idr) {
    // Consecutive IDR pictures differ in idr_pic_id (clause 7.4.3).
    header->idr_pic_id = m_uiIdrPicId;
    m_uiIdrPicId = (m_uiIdrPicId + 1) % 65536;
  }
  header->direct_spatial_mv_pred_flag = true;
  header->use_base_prediction_flag = baseRepresentation;
  header->store_base_rep_flag = baseRepresentation;
  header->num_ref_idx_active_override_flag = false;
  header->cabac_init_idc = 0;
  const PictureParameterSet& pps = header->getPps();
  header->slice_qp_delta = -pps.pic_init_qp;
  header->fgs_frag_order = 0;
  header->m_uiHeaderDependencyId = m_uiDependencyId;
  header->m_uiHeaderQualityLevel = m_uiQualityLevel;
  header->m_iHeaderBaseDependencyId = m_iBaseDependencyId;
  header->m_uiHeaderBaseQualityLevel = m_uiBaseQualityLevel;
  if (pps.redundant_pic_cnt_present_flag) {
    header->redundant_pic_cnt = 0;
  }
  header->constrained_intra_upsampling_flag = m_bConstrainedIntraUps;
  header->num_ref_idx_l0_active = 0;
  header->num_ref_idx_l1_active = 0;
  const unsigned counts[2] = {count0, count1};
  for (unsigned list = 0; list < 2; ++list) {
    if (sliceType == kSliceI || (list == 1 && sliceType != kSliceB)) {
      continue;
    }
    if (counts[list] == 0) {
      return fail(StatusCode::Failure, "layer %u: no list-%u reference for the picture at position %u", m_uiLayerId,
                  list, position);
    }
    (list == 0 ? header->num_ref_idx_l0_active : header->num_ref_idx_l1_active) = counts[list];
    const unsigned defaultCount = list == 0 ? pps.num_ref_idx_l0_active : pps.num_ref_idx_l1_active;
    if (counts[list] != defaultCount) {
      header->num_ref_idx_active_override_flag = true;
    }
  }
  if (pps.deblocking_filter_parameters_present_flag) {
    header->m_cDeblocking.disable_deblocking_filter_idc = m_uiLoopFilterDisable;
    header->m_cDeblocking.slice_alpha_c0_offset = 2 * m_iLoopFilterAlpha;
    header->m_cDeblocking.slice_beta_offset = 2 * m_iLoopFilterBeta;
  }
  // Every layer restarts its picture order count where layer 0 codes an IDR picture, so the layers of an access
  // unit keep equal counts; an IDR picture of an upper layer alone keeps the running count.
  header->m_bPocReset = idr && baseIdr;
  RETURN_IF_FAILED(m_cCollaborators.pocCounter->writePocSyntax(*header, poc));
  if (position < m_apClosedLoopFrame.size()) {
    m_apClosedLoopFrame[position]->setPoc(poc);
  }
  RETURN_IF_FAILED(setBaseLayerFields(position, structure));
  if (!m_bBaseLayer) {
    // The window table is kept by absolute POC, which no reset changes.
    const int entry = poc % ResizeParameters::kPictureTableSize;
    const ResizeParameters::PictureWindow& window = m_pResize->m_aPictureWindows[static_cast<std::size_t>(
        entry < 0 ? entry + ResizeParameters::kPictureTableSize : entry)];
    header->m_iScaledBaseLeftOffset = window.m_iPosX / 2;
    header->m_iScaledBaseTopOffset = window.m_iPosY / 2;
    header->m_iScaledBaseRightOffset = (m_pResize->m_iGlobWidth - window.m_iPosX - window.m_iOutWidth) / 2;
    header->m_iScaledBaseBottomOffset = (m_pResize->m_iGlobHeight - window.m_iPosY - window.m_iOutHeight) / 2;
    header->m_uiBaseChromaPhaseXPlus1 = static_cast<unsigned>(m_pResize->m_iBaseChromaPhaseX + 1);
    header->m_uiBaseChromaPhaseYPlus1 = static_cast<unsigned>(m_pResize->m_iBaseChromaPhaseY + 1);
    // A bottom field goes by its frame's window, which the group's set-up also put at the field's own count.
  }
  if (nalRefIdc != 0 && structure != kTopField) {
    m_uiFrameNum = (m_uiFrameNum + 1) % (1u << m_pCurrentSps->log2_max_frame_num);
  }
  header->base_frame_from_bot_field_coincided_flag = false;
  header->base_bot_field_coincided_flag = false;
  header->m_bBaseFrameMbsOnlyFlag = true;
  header->m_bBaseFieldPicFlag = false;
  header->m_bBaseBottomFieldFlag = false;
  header->slice_group_change_cycle = 1;
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  if (isSipPicture(poc)) {
    header->discardable_flag = true;
  }
  return StatusCode::Ok;
}

void ScalableLayerEncoder::selectBaseChoice(unsigned position, PictureStructure structure) {
  const BaseChoice& choice = m_aBaseChoice[position][structure == PictureStructure::BottomField ? 1 : 0];
  PictureControlData& control = *m_aControl[position].control;
  control.m_iBaseLayerId = choice.baseLayer;
  control.m_iMotionBaseLayerId = choice.motionBaseLayer;
  control.m_iSpatialScalabilityType = choice.spatialType;
  control.m_bSpatialResampling = choice.spatialType > 0 ? 1 : 0;
}

StatusCode ScalableLayerEncoder::setBaseLayerFields(unsigned position, unsigned structure) {
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
  }
  BaseChoice& choice = m_aBaseChoice[position][structure == kBottomField ? 1 : 0];
  if (!m_bInterLayerPred) {
    header->m_uiBaseQualityLevel = 0;
    header->adaptive_prediction_flag = false;
    header->adaptive_residual_prediction_flag = false;
    header->m_iBaseLayerDependencyId = -1;
    header->layer_base_flag = true;
    choice = {};
    PictureControlData& control = *m_aControl[position].control;
    control.m_iBaseLayerId = -1;
    control.m_iMotionBaseLayerId = -1;
    control.m_iSpatialScalabilityType = 0;
    control.m_bSpatialResampling = 0;
    return StatusCode::Ok;
  }
  // Layers meet by the absolute POC of the picture (a field's own), which no POC reset changes.
  const int frame = absoluteStructurePoc(position, toStructure(structure));
  int base = m_iBaseLayerId;
  int motionBase = m_iBaseLayerId;
  int type = 0;
  RETURN_IF_FAILED(m_cCollaborators.core->getBaseLayerPredictionIds(base, motionBase, type, m_uiLayerId, frame,
                                                                    toStructure(structure)));
  bool adaptive = m_bAdaptiveInterLayerPred;
  if (base != -1 && header->temporal_level == 0 && m_bMgsPair && m_bBaseSameSize && m_uiEncodeKeyPictures > 0 &&
      !m_bMgsKeyPicMotRef) {
    adaptive = false;  // MGS key pictures then always predict from the base layer
  }
  if (base != motionBase && (adaptive || type != 0)) {
    motionBase = base;
  }
  header->m_iBaseLayerDependencyId = base;
  header->layer_base_flag = base == -1;
  header->m_uiBaseQualityLevel = m_uiBaseQuality;
  header->adaptive_prediction_flag = base != -1 && adaptive;
  header->adaptive_residual_prediction_flag = base != -1 && adaptive;
  choice = {.baseLayer = base, .motionBaseLayer = motionBase, .spatialType = type};
  PictureControlData& control = *m_aControl[position].control;
  control.m_iBaseLayerId = base;
  control.m_iMotionBaseLayerId = motionBase;
  control.m_iSpatialScalabilityType = type;
  control.m_bSpatialResampling = type > 0 ? 1 : 0;
  return StatusCode::Ok;
}

// ---- References ----

std::vector<ReferenceMarking::PositionView> ScalableLayerEncoder::getPositionViews() const {
  std::vector<ReferenceMarking::PositionView> views(m_cGroup.getGopPictures() + 1);
  for (unsigned p = 0; p < views.size(); ++p) {
    const SliceHeader* header = getHeader(p, kFrame);
    views[p] = {.temporalLevel = header->temporal_level, .frameNum = header->frame_num, .fenced = isFenced(p)};
  }
  return views;
}

StatusCode ScalableLayerEncoder::setReferenceManagement(unsigned position, unsigned structure) {
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header at position %u", m_uiLayerId, position);
  }
  const std::vector<ReferenceMarking::PositionView> views = getPositionViews();
  return m_cMarking.setReferenceManagement(*header, toStructure(structure), position,
                                           getHeader(position, kFrame)->isIdrNalUnit(), views);
}

StatusCode ScalableLayerEncoder::prepareReference(Frame& frame, PictureStructure structure, bool prepareForSearch) {
  if (frame.isPadded()) {
    return StatusCode::Ok;
  }
  if (prepareForSearch) {
    return prepareSearchReference(frame, structure, m_pCurrentSps->frame_mbs_only_flag);
  }
  (void)m_cCollaborators.lumaLayout->setMacroblock(0, 0, false);
  return frame.padAndInterpolate(nullptr, structure, m_pCurrentSps->frame_mbs_only_flag);
}

StatusCode ScalableLayerEncoder::collectFrames(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                               unsigned index, std::vector<std::unique_ptr<Frame>>& frames,
                                               unsigned mgsThreshold, bool prepareForSearch, bool closedLoop) {
  list0.clear();
  list1.clear();
  const unsigned position = index << level;
  const SliceHeader* header = getHeader(position, kFrame);
  if (header == nullptr || frames.size() <= m_cGroup.getGopPictures()) {
    return fail(StatusCode::Failure, "layer %u: no frames for the lists of position %u", m_uiLayerId, position);
  }
  const unsigned active[2] = {header->num_ref_idx_l0_active, header->num_ref_idx_l1_active};
  std::vector<unsigned> all0;
  std::vector<unsigned> all1;
  orderReferenceFrames(level, index, all0, all1);
  const auto select = [&](unsigned q) -> Frame* {
    if (!closedLoop && m_uiMgsControl >= mgsThreshold && !m_apMgsRefFrame.empty() && !m_abMgsRefreshed[q]) {
      return m_apMgsRefFrame[q].get();
    }
    return frames[q].get();
  };
  const auto fill = [&](ReferenceFrameArray& list, unsigned count,
                        const std::vector<unsigned>& candidates) -> StatusCode {
    for (unsigned q : candidates) {
      if (static_cast<unsigned>(list.size()) >= count) {
        break;
      }
      Frame* frame = select(q);
      RETURN_IF_FAILED(closedLoop ? prepareReference(*frame, PictureStructure::Frame, false)
                                  : prepareReference(*frame, PictureStructure::Frame, prepareForSearch));
      RETURN_IF_FAILED(list.push(frame));
    }
    if (static_cast<unsigned>(list.size()) < count) {
      return fail(StatusCode::Failure, "layer %u: %d references for %u at position %u", m_uiLayerId, list.size(), count,
                  position);
    }
    return StatusCode::Ok;
  };
  RETURN_IF_FAILED(fill(list0, active[0], all0));
  RETURN_IF_FAILED(fill(list1, active[1], all1));
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::buildFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                                 unsigned index, unsigned mgsThreshold, bool prepareForSearch) {
  return collectFrames(list0, list1, level, index, m_apSourceFrame, mgsThreshold, prepareForSearch, false);
}

StatusCode ScalableLayerEncoder::buildFullQualityFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                            unsigned level, unsigned index, unsigned mgsThreshold,
                                                            bool prepareForSearch) {
  return collectFrames(list0, list1, level, index, m_apFullQualityFrame, mgsThreshold, prepareForSearch, false);
}

StatusCode ScalableLayerEncoder::buildClosedLoopFrameLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1,
                                                           unsigned level, unsigned index) {
  return collectFrames(list0, list1, level, index, m_apClosedLoopFrame, 0, false, true);
}

StatusCode ScalableLayerEncoder::buildFieldLists(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                                 unsigned index, unsigned mgsThreshold, bool prepareForSearch,
                                                 Frame& /*frame*/, unsigned parity) {
  return collectFields(list0, list1, level, index, m_apSourceFrame, mgsThreshold, prepareForSearch, false, parity);
}

void ScalableLayerEncoder::orderReferenceFrames(unsigned level, unsigned index, std::vector<unsigned>& frames0,
                                                std::vector<unsigned>& frames1) const {
  frames0.clear();
  std::vector<unsigned> forward;
  for (int j = static_cast<int>(index) - 1; j >= 0; j -= 2) {
    if (!isFenced(static_cast<unsigned>(j) << level)) {
      frames0.push_back(static_cast<unsigned>(j) << level);
    }
  }
  for (unsigned j = index + 1; (j << level) <= m_cGroup.getGopPictures(); j += 2) {
    if (!isFenced(j << level)) {
      forward.push_back(j << level);
    }
  }
  frames1 = forward;
  frames1.insert(frames1.end(), frames0.begin(), frames0.end());
  frames0.insert(frames0.end(), forward.begin(), forward.end());
  // A full list 1 equal to list 0 with more than one entry swaps its first two entries, before the lists are cut
  // to their active counts (after a later IDR picture only forward pictures remain in both).
  if (frames1.size() > 1 && frames1 == frames0) {
    std::swap(frames1[0], frames1[1]);
  }
}

void ScalableLayerEncoder::orderReferenceFields(unsigned level, unsigned index, PictureStructure same,
                                                std::vector<ReferenceField>& fields0,
                                                std::vector<ReferenceField>& fields1) const {
  const PictureStructure opposite =
      same == PictureStructure::TopField ? PictureStructure::BottomField : PictureStructure::TopField;
  // Fields alternate in parity, starting with the current one, each parity taking the next frame of its own run
  // (H.264 clause 8.2.4.2.5). The runs are the decoder's frame lists: nearest first in the list's own direction,
  // then the other direction.
  const auto alternate = [&](const std::vector<unsigned>& run) {
    std::vector<ReferenceField> fields;
    std::size_t next[2] = {0, 0};
    for (unsigned turn = 0; next[0] < run.size() || next[1] < run.size(); ++turn) {
      const unsigned which = turn % 2;
      if (next[which] < run.size()) {
        fields.push_back({run[next[which]++], which == 0 ? same : opposite});
      }
    }
    return fields;
  };
  std::vector<unsigned> backward;
  std::vector<unsigned> forward;
  for (int j = static_cast<int>(index) - 1; j >= 0; j -= 2) {
    if (!isFenced(static_cast<unsigned>(j) << level)) {
      backward.push_back(static_cast<unsigned>(j) << level);
    }
  }
  for (unsigned j = index + 1; (j << level) <= m_cGroup.getGopPictures(); j += 2) {
    if (!isFenced(j << level)) {
      forward.push_back(j << level);
    }
  }
  std::vector<unsigned> frames0 = backward;
  frames0.insert(frames0.end(), forward.begin(), forward.end());
  std::vector<unsigned> frames1 = forward;
  frames1.insert(frames1.end(), backward.begin(), backward.end());
  fields0 = alternate(frames0);
  fields1 = alternate(frames1);
  // H.264 clause 8.2.4.2.4: the full list 1 swaps its first two fields when it equals list 0, before both are cut.
  // In the H.264/AVC layer the second field of a reference frame also finds its own first field in the decoder's
  // full lists (clause 8.2.4.2.4), at an earlier place in list 0 than in list 1, so those lists never match there:
  // with only forward frames left after a later IDR picture its list 1 keeps the order of list 0. The lists of the
  // scalable layers hold other frames only.
  const SliceHeader* second =
      m_bBaseLayer && same == PictureStructure::BottomField ? getHeader(index << level, kBottomField) : nullptr;
  const bool ownFirstField = second != nullptr && second->nal_ref_idc != 0;
  if (fields1.size() > 1 && fields1 == fields0 && !ownFirstField) {
    std::swap(fields1[0], fields1[1]);
  }
}

StatusCode ScalableLayerEncoder::collectFields(ReferenceFrameArray& list0, ReferenceFrameArray& list1, unsigned level,
                                               unsigned index, std::vector<std::unique_ptr<Frame>>& frames,
                                               unsigned mgsThreshold, bool prepareForSearch, bool closedLoop,
                                               unsigned parity) {
  list0.clear();
  list1.clear();
  const unsigned position = index << level;
  const SliceHeader* header = getHeader(position, parity);
  if (header == nullptr || (parity != kTopField && parity != kBottomField)) {
    return fail(StatusCode::Failure, "layer %u: no field header of parity %u at position %u", m_uiLayerId, parity,
                position);
  }
  if (frames.size() <= m_cGroup.getGopPictures()) {
    return fail(StatusCode::Failure, "layer %u: no frames for the field lists of position %u", m_uiLayerId, position);
  }
  const auto select = [&](unsigned q) -> Frame* {
    if (!closedLoop && m_uiMgsControl >= mgsThreshold && !m_apMgsRefFrame.empty() && !m_abMgsRefreshed[q]) {
      return m_apMgsRefFrame[q].get();
    }
    return frames[q].get();
  };
  std::vector<ReferenceField> fields0;
  std::vector<ReferenceField> fields1;
  orderReferenceFields(level, index, toStructure(parity), fields0, fields1);
  const auto fill = [&](ReferenceFrameArray& list, unsigned count,
                        const std::vector<ReferenceField>& fields) -> StatusCode {
    if (fields.size() < count || count > static_cast<unsigned>(ReferenceFrameArray::kCapacity)) {
      return fail(StatusCode::Failure, "layer %u: %zu field references for %u at position %u", m_uiLayerId,
                  fields.size(), count, position);
    }
    for (unsigned i = 0; i < count; ++i) {
      Frame* reference = select(fields[i].position);
      RETURN_IF_FAILED(prepareReference(*reference, fields[i].structure, prepareForSearch && !closedLoop));
      if (reference->getPictureOfStructure(fields[i].structure) == nullptr) {
        RETURN_IF_FAILED(reference->createFieldChild(fields[i].structure));
      }
      RETURN_IF_FAILED(list.push(reference->getPictureOfStructure(fields[i].structure)));
    }
    return StatusCode::Ok;
  };
  RETURN_IF_FAILED(fill(list0, header->num_ref_idx_l0_active, fields0));
  return fill(list1, header->slice_type == kSliceB ? header->num_ref_idx_l1_active : 0, fields1);
}

// ---- QP and lambda ----

StatusCode ScalableLayerEncoder::computeLevelWeights(unsigned level) {
  const unsigned gopPictures = m_cGroup.getGopPictures();
  std::vector<double> weights(gopPictures + 1);
  for (unsigned p = 0; p <= gopPictures; ++p) {
    weights[p] = m_aControl[p].control->m_dWeight;
  }
  m_cQp.computeLevelWeights(level, gopPictures, weights);
  for (unsigned p = 0; p <= gopPictures; ++p) {
    m_aControl[p].control->m_dWeight = weights[p];
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::setPictureQp(SliceHeader& header, const PictureQp::Choice& choice, unsigned position) {
  header.slice_qp_delta = choice.qp - header.getPps().pic_init_qp;
  m_aControl[position].control->m_dLambda = choice.lambda;
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::setMotionEstimationQp(unsigned level, unsigned index, bool fetchBaseData,
                                                       unsigned structure) {
  const unsigned position = index << level;
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr || level >= 6) {
    return fail(StatusCode::Failure, "layer %u: no slice header for the QP of position %u", m_uiLayerId, position);
  }
  const double weight = m_aControl[position].control->m_dWeight;
  RETURN_IF_FAILED(setPictureQp(*header, m_cQp.forMotionEstimation(level, weight, m_uiStages - level), position));
  if (!fetchBaseData) {
    return StatusCode::Ok;
  }
  return fetchBaseLayerData(*m_aControl[position].control, level, index, true, toStructure(structure));
}

StatusCode ScalableLayerEncoder::setKeyPictureQp(unsigned position, unsigned structure) {
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header for the QP of position %u", m_uiLayerId, position);
  }
  PictureControlData& control = *m_aControl[position].control;
  RETURN_IF_FAILED(setPictureQp(*header, m_cQp.forKeyPicture(control.m_dWeight), position));
  // A key picture is named by the coarsest level and its key index.
  RETURN_IF_FAILED(fetchBaseLayerData(control, m_uiStages, position >> m_uiStages, true, toStructure(structure)));
  return setKeyPictureWeights(*header, position);
}

StatusCode ScalableLayerEncoder::setKeyPictureWeights(SliceHeader& header, unsigned position) {
  PictureControlData& control = *m_aControl[position].control;
  ReferenceFrameArray& list0 = control.getRefFrameList(0);
  ReferenceFrameArray& list1 = control.getRefFrameList(1);
  list0.clear();
  RETURN_IF_FAILED(list0.push(m_pKeyRefFrame.get()));
  if (!m_bBaseLayer && m_bBaseLayerWeightedPrediction && control.m_iMotionBaseLayerId != -1) {
    header.base_pred_weight_table_flag = true;
  } else {
    if (m_cCollaborators.sliceCoder == nullptr) {
      list0.clear();
      return fail(StatusCode::Failure, "layer %u: no slice coder for the key picture's weights", m_uiLayerId);
    }
    const StatusCode status =
        m_cCollaborators.sliceCoder->initWeightedPrediction(header, m_apSourceFrame[position].get(), list0, list1);
    header.base_pred_weight_table_flag = false;
    list0.clear();
    return status;
  }
  list0.clear();
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::setHighPassQp(unsigned position, unsigned level, unsigned index, unsigned structure) {
  (void)index;
  SliceHeader* header = getHeader(position, structure);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no slice header for the QP of position %u", m_uiLayerId, position);
  }
  const double weight = m_aControl[position].control->m_dWeight;
  RETURN_IF_FAILED(setPictureQp(*header, m_cQp.forHighPassPicture(weight, m_uiStages - level), position));
  return fetchBaseLayerData(*m_aControl[position].control, level, index, true, toStructure(structure));
}

// ---- Statistics ----

StatusCode ScalableLayerEncoder::calculatePsnr(unsigned level, unsigned index, const LayerPictureQueue& input,
                                               PictureStatisticsList& statistics) {
  (void)m_cCollaborators.lumaLayout->setMacroblock(0, 0, false);
  const unsigned position = index << level;
  const std::vector<std::unique_ptr<Frame>>& frames =
      m_apFullQualityFrame.empty() ? m_apSourceFrame : m_apFullQualityFrame;
  const SliceHeader* header = getHeader(position, kFrame);
  if (position >= frames.size() || header == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no picture at position %u", m_uiLayerId, position);
  }
  const int poc = header->field_pic_flag
                      ? header->getPictureOrderCount(header->bottom_field_flag ? PictureStructure::BottomField
                                                                               : PictureStructure::TopField)
                      : std::min(header->m_iTopFieldPoc, header->m_iBottomFieldPoc);
  const unsigned entry = position - (m_cGroup.isFirstGroup() ? 0 : 1);
  if (entry >= input.size() || input[entry] == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no input picture for position %u", m_uiLayerId, position);
  }
  // The lent 8-bit input is widened into a work frame first.
  Frame& original = *m_pPsnrInput;
  RETURN_IF_FAILED(original.loadFrom8Bit(input[entry]));
  double y = 0.0;
  double u = 0.0;
  double v = 0.0;
  const YuvPlanes<const int16_t> inputPlanes = original.getFullSamplePicture().planes();
  const YuvPlanes<const int16_t> reconstruction = frames[position]->getFullSamplePicture().planes();
  m_cStatistics.computePsnr(inputPlanes, reconstruction, y, u, v);
  return m_cStatistics.addPicturePsnr(m_uiStages - level, poc, y, u, v, statistics);
}

StatusCode ScalableLayerEncoder::printSummary(unsigned& pictureCount, double& frameRate,
                                              std::span<double> seiFrameRates, std::span<double> seiBitrates,
                                              const LayerBitTable& layerBits, SummaryTables& tables) {
  RETURN_IF_FAILED(m_cStatistics.printSummary(pictureCount, frameRate, seiFrameRates, seiBitrates, layerBits, tables));
  if (m_uiSipAnalysisMode != 0) {
    m_cSip.writeAnalysisFile(m_sSipAnalysisFile);
  }
  return StatusCode::Ok;
}

}  // namespace h264
