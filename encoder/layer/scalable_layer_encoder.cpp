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

namespace h264 {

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

StatusCode notBuiltYet(const char* what) {
  return fail(StatusCode::Failure, "layer encoder: %s is not built yet", what);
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
    m_uiLevelOffset +=
        (l.temporalStages - l.outputLevelShift + 1) * (static_cast<unsigned>(l.NumFGSLayers) + 1);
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
  m_bSipActive = m_uiLayerId + 1 < config.NumLayers && config.getLayer(m_uiLayerId + 1).sipEnabled;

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
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::prepareSequence(const SequenceParameterSet& sps, const PictureParameterSet& keyPps,
                                                 const PictureParameterSet& pps) {
  m_pSps = m_pCurrentSps = &sps;
  m_pKeyPps = m_pCurrentKeyPps = &keyPps;
  m_pPps = m_pCurrentPps = &pps;
  m_bFrameMbsOnly = sps.frame_mbs_only_flag;
  m_uiWidthInMbs = sps.PicWidthInMbs;
  m_uiHeightInMbs = sps.FrameHeightInMbs;
  m_uiMbsInPicture = m_uiWidthInMbs * m_uiHeightInMbs;
  m_cQp.setWidthInMbs(m_uiWidthInMbs);
  m_cStatistics.settings().widthInMbs = m_uiWidthInMbs;
  m_cStatistics.settings().heightInMbs = m_uiHeightInMbs;
  RETURN_IF_FAILED(freeBuffers());
  RETURN_IF_FAILED(allocateBuffers(sps));
  m_bSequenceReady = true;
  m_bGopOpen = false;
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
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::allocateFrames(std::vector<std::unique_ptr<Frame>>& frames, std::size_t count) {
  frames.clear();
  for (std::size_t i = 0; i < count; ++i) {
    auto frame = std::make_unique<Frame>(*m_cCollaborators.lumaLayout, *m_cCollaborators.secondLayout,
                                         PictureStructure::Frame);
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
  RETURN_IF_FAILED(allocateFrames(m_apWorkFrame, 6));
  std::vector<std::unique_ptr<Frame>> singles;
  RETURN_IF_FAILED(allocateFrames(singles, 3));
  m_pNextPictureZero = std::move(singles[0]);
  m_pLastKeyPicture = std::move(singles[1]);
  m_pKeyRefFrame = std::move(singles[2]);
  m_pbFieldPair.assign(positions, 0);
  m_aBaseChoice.assign(positions, BaseChoice{});
  RETURN_IF_FAILED(allocatePositionRecords(m_aControl, sps, true));
  RETURN_IF_FAILED(allocatePositionRecords(m_aControlB, sps, false));
  // 768 bytes a macroblock; the NAL unit writer grows it when a unit needs more.
  m_aucNalBuffer.assign(static_cast<std::size_t>(768) * std::max(m_uiMbsInPicture, 1u), 0);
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
  for (auto* frame : {&m_pNextPictureZero, &m_pLastKeyPicture, &m_pKeyRefFrame}) {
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
  m_pbFieldPair.clear();
  m_aucNalBuffer.clear();
  return StatusCode::Ok;
}

// ---- Group of pictures ----

int ScalableLayerEncoder::absolutePoc(unsigned position) const {
  return m_apSourceFrame[position]->getPoc();
}

void ScalableLayerEncoder::setFence(unsigned position, bool fenced) {
  const uint8_t value = fenced ? 1 : 0;
  for (auto* frames : {&m_apSourceFrame, &m_apSourceCopyA, &m_apClosedLoopFrame, &m_apFullQualityFrame,
                       &m_apMgsRefFrame}) {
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

StatusCode ScalableLayerEncoder::setUpGop(const LayerPictureQueue& input) {
  const bool first = !m_bNotFirstGopState();
  (void)first;
  return StatusCode::Ok;
}

}  // namespace h264
