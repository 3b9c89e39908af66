// Construction, the sequence's buffers and the group entry points of the layer encoder. Its other jobs have files
// of their own beside this one: the group's set-up (layer_group_setup.cpp), slice headers (layer_slice_headers.cpp),
// reference lists (layer_reference_lists.cpp), QP and lambda (layer_qp.cpp), PSNR and summary
// (layer_statistics.cpp), and the picture coding steps.

#include "encoder/layer/scalable_layer_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "common/macroblock/picture_control_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/layer_config.h"
#include "encoder/layer/layer_encoder_internal.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/refinement/rq_fgs_encoder.h"

namespace h264 {

// These tables are static, so all layer encoders of the process share them. init fills its own
// layer's entry when LARDO is on and reads its base layer's picture size from there.
std::array<int32_t, kMaxLayers> ScalableLayerEncoder::s_aiLossRate{};
std::array<std::array<int, 2>, kMaxLayers> ScalableLayerEncoder::s_aiPictureSize{};
std::array<std::array<double, 2>, kMaxLayers> ScalableLayerEncoder::s_adSizeRatio{};

namespace {

// A layer without a base, or with a base index out of range, has no equal-size base. Extended
// spatial scalability rules it out too, even when the dimensions match.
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

// A destructor cannot report a status, so the result of uninit is dropped.
ScalableLayerEncoder::~ScalableLayerEncoder() {
  (void)uninit();
}

// Copies the configuration into members and builds the helper objects. Nothing here depends on the
// sequence parameter set: picture sizes and buffers follow in prepareSequence, which needs this
// call first.
StatusCode ScalableLayerEncoder::init(const EncodingConfig& config, const LayerConfig& layer,
                                      const Collaborators& collaborators) {
  // Checked before anything is stored, so a refused call leaves the object as it was.
  if (collaborators.core == nullptr || collaborators.pocCounter == nullptr || collaborators.lumaLayout == nullptr ||
      collaborators.secondLayout == nullptr) {
    return fail(StatusCode::Failure, "layer encoder %u: a collaborator is missing", layer.layerId);
  }
  m_cCollaborators = collaborators;
  // Only the addresses are kept, and m_pResize later points into `layer` as well. Both objects
  // must outlive the use of this encoder, since allocateBuffers still reads them.
  m_pConfig = &config;
  m_pLayerConfig = &layer;
  m_pSps = m_pCurrentSps = nullptr;
  m_pKeyPps = m_pPps = m_pCurrentKeyPps = m_pCurrentPps = nullptr;

  m_uiLayerId = layer.layerId;
  m_iBaseLayerId = layer.BaseLayerId == LayerConfig::kNone ? -1 : static_cast<int>(layer.BaseLayerId);
  m_uiBaseQuality = std::min(layer.BaseQuality, 3u);
  // The quality that the next layer up asks of this one, or 3 for the topmost layer. A value below
  // 3 makes allocateBuffers create the full-quality frames.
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
    // Only whole refinement layers count here: 0.5 truncates to 0 and leaves the loss-aware mode
    // on.
    m_bLardo = static_cast<unsigned>(layer.NumFGSLayers) == 0;
    s_aiPictureSize[m_uiLayerId] = {static_cast<int>(layer.SourceWidth), static_cast<int>(layer.SourceHeight)};
    s_adSizeRatio[m_uiLayerId] = {1.0, 1.0};
    // The base layer must have been initialised earlier for its size to be in the table. If it is
    // still 0 the ratio stays 1.0. A 704x576 layer over a 352x288 base gives 2.0 in both
    // directions.
    if (m_uiLayerId > 0 && m_iBaseLayerId >= 0 && m_iBaseLayerId < kMaxLayers) {
      const std::array<int, 2>& base = s_aiPictureSize[static_cast<size_t>(m_iBaseLayerId)];
      if (base[0] > 0 && base[1] > 0) {
        s_adSizeRatio[m_uiLayerId] = {static_cast<double>(layer.SourceWidth) / base[0],
                                      static_cast<double>(layer.SourceHeight) / base[1]};
      }
    }
    // The whole ratio table is handed over, not just this layer's entry, so each later layer's
    // init passes on what has been filled in since.
    if (MacroblockEncoder* encoder = collaborators.sliceCoder->getMbEncoder(); encoder != nullptr) {
      for (unsigned k = 0; k < kMaxLayers; ++k) {
        encoder->setLayerScale(static_cast<int>(k), s_adSizeRatio[k][0], s_adSizeRatio[k][1]);
      }
      // Initialised as off. encodeAccessUnit sets the switch for its own layer before each access
      // unit.
      encoder->setLardo(false, static_cast<int>(m_uiLayerId), s_aiLossRate.data());
    }
  }
  m_uiLoopFilterDisable = config.LoopFilterDisable;
  m_iLoopFilterAlpha = config.LoopFilterAlphaC0Offset;
  m_iLoopFilterBeta = config.LoopFilterBetaOffset;
  // A negative period is taken as 0.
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
  // Looks for a layer above that uses this one as its base at the same size. One match is enough.
  for (unsigned above = m_uiLayerId + 1; above < config.NumLayers && above < kMaxLayers; ++above) {
    const LayerConfig& upper = config.getLayer(above);
    if (upper.BaseLayerId == m_uiLayerId && upper.SourceWidth == layer.SourceWidth &&
        upper.SourceHeight == layer.SourceHeight && upper.resize.m_iExtendedSpatialScalability == 0) {
      m_bUpperSameSize = true;
      break;
    }
  }
  // Either neighbour of equal size makes this layer part of a pair, and the top is the member with
  // no equal-size layer above. If layers 0 and 1 share a size and layer 2 is larger, layers 0 and
  // 1 are in the pair, layer 1 is its top, and layer 2 is in none.
  m_bMgsPair = config.CgsSnrRefinement != 0 && (m_bBaseSameSize || m_bUpperSameSize);
  m_bMgsTop = m_bMgsPair && !m_bUpperSameSize;
  m_uiLevelOffset = 0;
  // Each lower layer takes one row per coded temporal level and quality level. A layer with 4
  // stages, no output shift and one refinement layer uses (4 + 1) * 2 = 10 rows, so the layer
  // above it starts at row 10.
  for (unsigned lower = 0; lower < m_uiLayerId; ++lower) {
    const LayerConfig& l = config.getLayer(lower);
    m_uiLevelOffset += (l.temporalStages - l.outputLevelShift + 1) * (static_cast<unsigned>(l.NumFGSLayers) + 1);
  }

  // An IDR picture must be a key picture; picture order counts step by 2^(frameRateShift) (twice with fields).
  const unsigned pocStep = 1u << (m_uiFrameRateShift + (layer.resize.m_bInterlaced ? 1 : 0));
  // With a frame rate shift of 1 and an interlaced source, the step passed here is 1 << 2 = 4.
  RETURN_IF_FAILED(checkIdrPeriod(m_uiLayerId, m_uiIdrPeriod, m_uiStages, pocStep));

  // Mode 1 reads the motion file and mode 2 writes it; other modes open nothing. The handle stays
  // open until uninit.
  if (layer.MotionInfoMode == 1 || layer.MotionInfoMode == 2) {
    m_pMotionInfoFile = std::fopen(layer.MotionInfoFile.c_str(), layer.MotionInfoMode == 1 ? "rb" : "wb");
    if (m_pMotionInfoFile == nullptr) {
      std::fprintf(stderr, "\nCANNOT OPEN MOTION INFO FILE \"%s\"\n\n", layer.MotionInfoFile.c_str());
      return failReported(StatusCode::Failure);
    }
  }

  // The analysis modes override the configured inter-layer prediction: 1 forces it on, 2 forces it
  // off along with the adaptive choice. This must come after the members were set from the layer
  // configuration.
  if (layer.sipAnalysisMode == 1) {
    m_bInterLayerPred = true;
  } else if (layer.sipAnalysisMode == 2) {
    m_bInterLayerPred = false;
    m_bAdaptiveInterLayerPred = false;
  }
  m_uiFramesToEncode = config.FramesToBeEncoded;
  m_uiSipAnalysisMode = layer.sipAnalysisMode;
  m_cSipAnalysisFile = layer.sipAnalysisFile;
  // The switch and the file name come from the configuration of the layer above, not from this
  // layer's own.
  m_bSipActive = m_uiLayerId + 1 < config.NumLayers && config.getLayer(m_uiLayerId + 1).sipEnabled;
  m_cSipFile = m_bSipActive ? config.getLayer(m_uiLayerId + 1).sipFile : "none";

  m_cGroup = GroupStructure({.stages = m_uiStages,
                             .outputLevelShift = m_uiOutputLevelShift,
                             .maxDelayFrames = layer.maxDelayFrames,
                             .numRefFrames = m_uiNumRefFrames,
                             .intraPeriodInGops = config.intraPeriodInGops});
  // Takes the same stages and output shift as the group, because the marking skips levels beyond
  // their difference.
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
  // The picture size in macroblocks is still 0 here and is filled in by prepareSequence. The first
  // row must already be computed.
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

// Starts a sequence: buffers are rebuilt for the new picture size, and the group, frame_num and
// index counters return to their start. It can follow an earlier sequence, since the old buffers
// are freed before new ones are allocated.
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
  // Must be set before allocateBuffers, which sizes the residual arrays and the NAL buffer by it.
  m_uiMbsInPicture = m_uiWidthInMbs * m_uiHeightInMbs;
  m_cQp.setWidthInMbs(m_uiWidthInMbs);
  m_cStatistics.settings().widthInMbs = m_uiWidthInMbs;
  m_cStatistics.settings().heightInMbs = m_uiHeightInMbs;
  RETURN_IF_FAILED(freeBuffers());
  RETURN_IF_FAILED(allocateBuffers(sps));
  // A fractional count such as 0.5 also needs the refinement coder, although it truncates to 0
  // whole layers elsewhere.
  if (m_dFgsLayers > 0.0) {
    if (m_cCollaborators.fgsEncoder == nullptr) {
      return fail(StatusCode::Failure, "layer %u: progressive refinement without its refinement coder", m_uiLayerId);
    }
    RETURN_IF_FAILED(m_cCollaborators.fgsEncoder->setupFromSps(sps));
  }
  // startGop refuses to open a group until this is set.
  m_bSequenceReady = true;
  m_bGopOpen = false;
  resetFirstRefSeen();
  // Rebuilding the group from its own settings drops the progress of an earlier sequence and keeps
  // what init configured. The old key frame_nums go too, since new pictures cannot refer to them.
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

// Changes only the current sets. The buffers stay as prepareSequence built them from the sets
// given there. Addresses are kept, so the sets must stay alive.
StatusCode ScalableLayerEncoder::setCurrentParameterSets(const SequenceParameterSet& sps,
                                                         const PictureParameterSet& keyPps,
                                                         const PictureParameterSet& pps) {
  m_pCurrentSps = &sps;
  m_pCurrentKeyPps = &keyPps;
  m_pCurrentPps = &pps;
  return StatusCode::Ok;
}

// After this, startGop fails until prepareSequence has run again.
StatusCode ScalableLayerEncoder::uninit() {
  m_bSequenceReady = false;
  (void)freeBuffers();
  if (m_pMotionInfoFile != nullptr) {
    std::fclose(m_pMotionInfoFile);
    // Cleared because the destructor calls uninit once more and would otherwise close the file
    // twice.
    m_pMotionInfoFile = nullptr;
  }
  closeFgsRateFile();
  return StatusCode::Ok;
}

// Replaces the list by `count` initialised frames. A count of 0 leaves it empty, which is how
// optional stores are switched off. On failure the frames made so far remain in the list.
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

// Builds one record for each position of a full group, both ends included. Each record owns its
// macroblock data, header and control data.
StatusCode ScalableLayerEncoder::allocatePositionRecords(std::vector<PositionRecord>& records,
                                                         const SequenceParameterSet& sps, bool bottomHeaders) {
  records.clear();
  records.resize(m_cGroup.getFullGroupSize() + 1);
  for (unsigned p = 0; p < records.size(); ++p) {
    PositionRecord& record = records[p];
    record.mbData = std::make_unique<PictureMacroblockData>();
    RETURN_IF_FAILED(record.mbData->init(sps));
    RETURN_IF_FAILED(record.mbData->allocateResidualSaveArrays(m_uiMbsInPicture));
    // The remainder is 0 at both ends of the group, the key positions. In a group of 8, positions
    // 0 and 8 get the key parameter set and positions 1 to 7 the other one.
    const PictureParameterSet& pps = p % m_cGroup.getFullGroupSize() == 0 ? *m_pKeyPps : *m_pPps;
    record.header = std::make_unique<SliceHeader>(sps, pps);
    record.control = std::make_unique<PictureControlData>();
    // The control data receives plain pointers to the header and macroblock data, which the same
    // record owns, so the three must be replaced together.
    RETURN_IF_FAILED(record.control->init(record.header.get(), record.mbData.get(), 0.0));
    RETURN_IF_FAILED(record.control->allocateResidualSaveArrays(m_uiMbsInPicture));
    // Only field coding needs a second header. The records for refined motion are made without
    // one.
    if (bottomHeaders && m_uiPaff != 0) {
      record.bottomHeader = std::make_unique<SliceHeader>(sps, pps);
      record.control->setSliceHeaderBottom(record.bottomHeader.get());
    }
    // Closed-loop mode 2 also saves modes, matching the extra closed-loop frames that
    // allocateBuffers makes for it.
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
  // This store and the next two exist only for the settings that need them and are empty
  // otherwise, so code that uses them has to check their size first.
  RETURN_IF_FAILED(allocateFrames(m_apClosedLoopFrame, m_uiClosedLoop == 2 ? positions : 0));
  RETURN_IF_FAILED(allocateFrames(m_apFullQualityFrame, m_uiIlpQualityPoint < 3 || m_bDsEnabled ? positions : 0));
  RETURN_IF_FAILED(allocateFrames(m_apMgsRefFrame, m_uiMgsControl != 0 && !m_bMgsTop ? positions : 0));
  // One flag for each MGS reference frame, so the array is empty whenever that store is.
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
  // The vector is used a second time. allocateFrames clears it first, which discards the null
  // pointers left by the moves above.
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
    m_cSip.readSipFile(m_cSipFile);
    m_lSipPocs = m_cSip.getPocs();
  }
  // The count is widened before the multiplication, so large pictures do not overflow 32 bits. A
  // picture of 396 macroblocks asks for 396 * 2048 + 1024 = 812032.
  RETURN_IF_FAILED(ensureNalBuffer(static_cast<std::size_t>(m_uiMbsInPicture) * 2048 + 1024));
  return StatusCode::Ok;
}

// Works when nothing has been allocated: the loops find empty lists and null pointers are skipped.
// prepareSequence relies on this the first time it runs.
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
      // The macroblock data is shut down explicitly. The headers and control data go with the
      // record when the list is cleared.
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

// Opens a group. The caller then runs encodeAccessUnit for each index of the same input, and the
// last index closes the group again.
StatusCode ScalableLayerEncoder::startGop(AccessUnitQueue& accessUnits, const LayerPictureQueue& input) {
  if (m_bGopOpen) {
    return fail(StatusCode::Failure, "layer %u: a group is already open", m_uiLayerId);
  }
  if (!m_bSequenceReady) {
    return fail(StatusCode::Failure, "layer %u: no sequence is prepared", m_uiLayerId);
  }
  invalidateBaseLayerData();
  RETURN_IF_FAILED(setUpGop(input));
  // The weights are computed once per decomposition level, after setUpGop has taken in the new
  // input.
  for (unsigned d = 0; d < m_uiStages; ++d) {
    RETURN_IF_FAILED(computeLevelWeights(d));
  }
  RETURN_IF_FAILED(setRefreshFlags());
  m_abPictureCoded.fill(false);
  // The first group has no earlier key picture to carry over, so position 0 is not marked as coded
  // here.
  if (!m_cGroup.isFirstGroup()) {
    bool coded = false;
    PictureStatisticsList statistics;
    // Position 0 carries the previous group's key picture over; nothing is coded.
    m_abPictureCoded[0] = true;
    m_pLastKeyPicture->m_ucAttribute = m_apSourceFrame[0]->m_ucAttribute;
    // m_pLastKeyPicture was filled by encodeAccessUnit when the previous group's closing key
    // picture was coded.
    RETURN_IF_FAILED(m_apSourceFrame[0]->copyFrom(*m_pLastKeyPicture));
    m_apSourceFrame[0]->setPoc(m_pLastKeyPicture->getPoc());
    m_apSourceFrame[0]->m_ucAttribute = m_pLastKeyPicture->m_ucAttribute;
    (void)accessUnits;
    if (coded) {
      return fail(StatusCode::Failure, "layer %u: the carried-over key picture was coded again", m_uiLayerId);
    }
  }
  // Set only when every step succeeded, so a failed set-up does not leave the group open.
  m_bGopOpen = true;
  return StatusCode::Ok;
}

// Codes the picture at `index` of the group's coding order, from motion search to printed
// statistics. Indexes should run upwards to input.size() - 1, because later pictures use the
// results of earlier ones and the last index finishes the group.
StatusCode ScalableLayerEncoder::encodeAccessUnit(unsigned index, AccessUnitQueue& accessUnits,
                                                  const LayerPictureQueue& input, LayerPictureQueue& reconstructions,
                                                  LayerPictureQueue& releaseList, LayerBitTable& layerBits) {
  // An empty input or an index past its end counts as nothing to do, not as an error, and is
  // accepted even without an open group.
  if (input.empty() || index >= input.size()) {
    return StatusCode::Ok;
  }
  if (!m_bGopOpen) {
    return fail(StatusCode::Failure, "layer %u: access unit %u without an open group", m_uiLayerId, index);
  }
  RETURN_IF_FAILED(addBaseLayerBits());
  RETURN_IF_FAILED(refreshQualityReferences());
  // Set again for each access unit, because init leaves the switch off.
  if (MacroblockEncoder* encoder = m_cCollaborators.sliceCoder->getMbEncoder(); encoder != nullptr) {
    // The loss-aware switch and the loss rates belong to the layer being coded.
    encoder->setLardo(m_bLardo, static_cast<int>(m_uiLayerId), s_aiLossRate.data());
    encoder->setLardoMapFrame(nullptr);
  }
  const unsigned fgs = static_cast<unsigned>(m_dFgsLayers);
  const std::vector<GroupStructure::CodedPicture> order = m_cGroup.getCodingOrder();
  // The input may hold more entries than the coding order. Such an index codes nothing, but the
  // closing step below still runs if it is the last.
  if (index < order.size()) {
    const GroupStructure::CodedPicture& picture = order[index];
    PictureStatisticsList statistics;
    if (picture.key) {
      // Key pictures count in the layer's first bit-table row, that of temporal level 0.
      m_uiBitsIndex = m_uiLevelOffset;
      bool coded = false;
      RETURN_IF_FAILED(encodeKeyPicture(coded, picture.keyIndex, accessUnits, statistics));
      if (!coded) {
        return fail(StatusCode::Failure, "layer %u: key picture %u was not coded", m_uiLayerId, picture.keyIndex);
      }
      // Key pictures pass the number of stages as their level, one above the highest decomposition
      // level.
      RETURN_IF_FAILED(calculatePsnr(m_uiStages, picture.keyIndex, input, statistics));
      RETURN_IF_FAILED(printPictureLines(statistics));
      RETURN_IF_FAILED(releaseFrames());
      // The key picture with index 1 ends the group. It is saved here so that startGop can place
      // it at position 0 of the next one.
      if (picture.keyIndex == 1) {
        RETURN_IF_FAILED(copyGroupPicture(*m_pLastKeyPicture, *m_apSourceFrame[m_cGroup.getGopPictures()]));
      }
    } else {
      // Decomposition levels count against temporal levels. With 4 stages and no refinement
      // layers, level 3 goes to row 1 and level 0 to row 4, counted from the layer's first row.
      m_uiBitsIndex = m_uiLevelOffset + (fgs + 1) * (m_uiStages - picture.level);
      // The order matters: decomposition uses the motion just found, coding works on the resulting
      // residual, and reconstruction must be done before the PSNR is taken.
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
  // Closing depends on the last index alone. If it is left out, the group stays open and the next
  // startGop fails.
  if (index + 1 == input.size()) {
    m_bGopOpen = false;
    // The first row after this layer's own, computed in the same way as the offset in init.
    m_uiBitsIndex = m_uiLevelOffset + (m_uiStages - m_uiOutputLevelShift + 1) * (fgs + 1);
    // Output comes first, because finishGop trims the queue that this call fills.
    RETURN_IF_FAILED(outputFrames(reconstructions));
    RETURN_IF_FAILED(finishGop(reconstructions, releaseList, layerBits));
  }
  return StatusCode::Ok;
}

// Drops the interpolated samples and field views after each picture, over all positions of the
// group. The frames themselves stay.
StatusCode ScalableLayerEncoder::releaseFrames() {
  const unsigned gopPictures = m_cGroup.getGopPictures();
  for (unsigned p = 0; p <= gopPictures; ++p) {
    for (auto* frames : {&m_apSourceFrame, &m_apResidualFrame, &m_apFullQualityFrame}) {
      // Optional stores may be empty, so the position is checked against each list.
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
  // The number of pictures at the output rate, plus the opening key picture in the first group.
  // With 8 pictures and a shift of 1, the first group keeps 5 and later ones keep 4.
  const std::size_t keep = (m_cGroup.getGopPictures() >> m_uiOutputLevelShift) + (m_cGroup.isFirstGroup() ? 1 : 0);
  // Surplus pictures are taken from the back and given to the caller through the release list.
  while (reconstructions.size() > keep) {
    releaseList.push_back(reconstructions.back());
    reconstructions.pop_back();
  }
  // The frame of the closing key picture becomes position 0 of the next group. Swapping the
  // pointers saves copying the samples, and the old frame is used again at the end position.
  if (m_cGroup.isFullGroup()) {
    const unsigned last = m_cGroup.getFullGroupSize();
    for (auto* frames : {&m_apClosedLoopFrame, &m_apFullQualityFrame}) {
      if (!frames->empty()) {
        std::swap((*frames)[0], (*frames)[last]);
      }
    }
  }
  // The run's sums must include this group before finishGroupBits writes the accumulated values to
  // the table.
  m_cStatistics.accumulateGroupBits();
  m_cStatistics.finishGroupBits(layerBits);
  m_uiExtraBits = 0;
  // Called last, since the steps above still ask for the size and kind of the group being closed.
  m_cGroup.finishGroup();
  return StatusCode::Ok;
}

}  // namespace h264
