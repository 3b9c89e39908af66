/*
 * Drives the coding of a single-layer AVC stream, from parameter sets to the closing statistics.
 * The calls must come in order: init, emitParameterSets until it reports no more, encodeFrame for
 * each input picture, finish, then uninit. Input pictures wait in a queue until the frame sequence
 * names them, so coding order is independent of arrival order. Each picture then gets a slice
 * header and a store entry, is coded slice by slice as a frame or a field pair, deblocked and
 * measured, and goes to the reference store. All slices share one work block, from which finished
 * NAL units are copied into the access unit list.
 */
#include "encoder/control/avc_mode_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/frame.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sei/scalable_nesting_sei.h"
#include "common/syntax/sei/scene_information_sei.h"
#include "common/syntax/sei_message.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/config/frame_description.h"
#include "encoder/config/frame_sequence.h"
#include "encoder/control/pending_picture_queue.h"
#include "encoder/control/ref_picture_store.h"
#include "encoder/control/slice_group_settings.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/macroblock/slice_coder.h"

namespace h264 {

namespace {

/// H.264 allows reordering and marking lists of any length; the frame sequence holds at most this many commands.
constexpr unsigned kMaxCopiedCommands = 32;

/// The frame sequence's reordering commands name frames; a field picture names each such frame's two fields, its
/// own parity first (picture numbers 2 FrameNumWrap + 1 and 2 FrameNumWrap), counted from CurrPicNum = 2 frame_num + 1
/// (H.264 clause 8.2.4.3.1). Returns the field commands, ended by 3.
void fieldReordering(const RefPicListReordering& frameCommands, int frameNum, int maxFrameNum,
                     RefPicListReordering& target) {
  // The first loop decodes the frame commands into picture numbers and the second encodes them
  // again as field differences. For frame_num 5 and a command that goes back by 2, frame 3 is
  // meant: its fields are 7 and 6. Starting from 11, the result is the commands (0, 3) and (0, 0),
  // then the end command.
  std::vector<int> picNums;
  int predicted = frameNum;
  for (unsigned i = 0; i < kMaxCopiedCommands && frameCommands.get(i).reordering_of_pic_nums_idc != 3; ++i) {
    const ReorderingCommand& command = frameCommands.get(i);
    const int difference = static_cast<int>(command.value) + 1;
    int noWrap = command.reordering_of_pic_nums_idc == 0 ? predicted - difference : predicted + difference;
    // Frame numbers run modulo maxFrameNum. With 16 numbers and frame_num 1, going back by 3 gives
    // -2, which becomes 14; since 14 is greater than 1 it belongs to the previous cycle, and the
    // next line turns it back into -2.
    noWrap += noWrap < 0 ? maxFrameNum : (noWrap >= maxFrameNum ? -maxFrameNum : 0);
    const int wrap = noWrap > frameNum ? noWrap - maxFrameNum : noWrap;
    picNums.push_back(2 * wrap + 1);
    picNums.push_back(2 * wrap);
    // The next command counts from the number before the cycle correction, as the standard's
    // prediction does.
    predicted = noWrap;
  }
  target.clear();
  int pred = 2 * frameNum + 1;
  unsigned count = 0;
  for (const int picNum : picNums) {
    // Keeps one place free for the end command, so a long list is cut short and not left
    // unterminated.
    if (count + 1 >= RefPicListReordering::kMaxCommands) {
      break;
    }
    const int difference = picNum - pred;
    // The sign goes into the command (0 subtracts, 1 adds) and the value holds the distance minus
    // one.
    target.set(count++, difference > 0 ? 1 : 0, static_cast<unsigned>(std::abs(difference) - 1));
    pred = picNum;
  }
  target.set(count, 3, 0);
  target.ref_pic_list_reordering_flag = count > 0;
}

constexpr uint32_t kMaxMacroblockBytes = 2048;
constexpr uint32_t kSliceHeaderBytes = 1024;

/// Empties a buffer that only borrowed its block, without freeing it.
void forget(PayloadBuffer& buffer) {
  // detach hands the pointers to these locals, which are then dropped. m_pWorkBlock remains the
  // owner, so the block is freed once.
  uint8_t* data = nullptr;
  uint8_t* owner = nullptr;
  uint32_t size = 0;
  uint32_t ownerSize = 0;
  (void)buffer.detach(data, size, owner, ownerSize);
}

}  // namespace

AvcModeEncoder::AvcModeEncoder()
    : m_pList0(std::make_unique<ReferenceFrameArray>()), m_pList1(std::make_unique<ReferenceFrameArray>()) {}

AvcModeEncoder::~AvcModeEncoder() {
  // The work buffer only ever borrows the work block.
  forget(m_cWorkBuffer);
}

// Takes over the module pointers, which uninit leaves alone, and creates the helpers. No parameter
// set exists yet after this call; the first emitParameterSets call builds one.
StatusCode AvcModeEncoder::init(const Modules& modules) {
  if (modules.config == nullptr || modules.controlManager == nullptr || modules.sliceCoder == nullptr ||
      modules.deblockingFilter == nullptr || modules.pocCounter == nullptr || modules.nalWriter == nullptr ||
      modules.fullLayout == nullptr || modules.halfLayout == nullptr || modules.interpolator == nullptr ||
      modules.motionSearch == nullptr) {
    return fail(StatusCode::Failure, "AVC mode: a module is missing");
  }
  m_cModules = modules;
  m_pRefStore = std::make_unique<RefPictureStore>();
  m_pFrameSequence = std::make_unique<FrameSequence>();
  m_pPendingPictures = std::make_unique<PendingPictureQueue>();
  RETURN_IF_FAILED(m_pRefStore->init(modules.fullLayout, modules.halfLayout));
  RETURN_IF_FAILED(m_pPendingPictures->init());
  m_dPsnrSumY = m_dPsnrSumU = m_dPsnrSumV = 0;
  m_uiTotalBytes = 0;
  m_uiCodedPictures = 0;
  // Set last, so that a failure in any step before it leaves the encoder refusing to create
  // parameter sets.
  m_bInitialised = true;
  return StatusCode::Ok;
}

// Also works after an init that failed halfway, because each helper is tested before it is used.
// All members are torn down even if one reports an error, and the first error is the one returned.
StatusCode AvcModeEncoder::uninit() {
  // The buffer has to let go of the block before the next line frees it.
  forget(m_cWorkBuffer);
  m_pWorkBlock.reset();
  m_uiWorkBlockSize = 0;
  StatusCode status = StatusCode::Ok;
  if (m_pRefStore && m_pRefStore->isInitialised()) {
    status = m_pRefStore->uninit();
  }
  m_pRefStore.reset();
  m_pSps.reset();
  m_pPps.reset();
  if (m_pFrameSequence) {
    m_pFrameSequence->uninit();
    m_pFrameSequence.reset();
  }
  if (m_pPendingPictures) {
    // Pictures the frame sequence never named are not coded; they stay the program's.
    m_pPendingPictures->clear();
    const StatusCode queueStatus = m_pPendingPictures->uninit();
    if (!failed(status)) {
      status = queueStatus;
    }
    m_pPendingPictures.reset();
  }
  m_pCurrentFrame.reset();
  m_bInitialised = false;
  m_bSequencePrepared = false;
  return status;
}

// Levels above 5 use the last offset. The QP is cut to an integer and clamped, while lambda is
// taken from the uncut value, capped at 52, so fractional settings still act on the mode
// decisions. BasisQP 28 with an offset of 2 gives QP 30 and lambda 0.85 * 2^(30 / 3 - 4) = 54.4.
void AvcModeEncoder::computeQpAndLambda(const EncodingConfig& config, unsigned level, int& qp, double& lambda) {
  const double qpValue = config.BasisQP + config.DeltaLayerQuant[std::min(level, 5u)];
  qp = std::clamp(static_cast<int>(qpValue), 0, 51);
  lambda = 0.85 * std::pow(2.0, std::min(qpValue, 52.0) / 3.0 - 4.0);
}

// Refuses a second call, since later objects are set up from the first set. m_pSps is assigned at
// the very end, and emitParameterSets reads its presence as the sign that this step is done.
StatusCode AvcModeEncoder::createSps() {
  if (!m_bInitialised || m_pSps) {
    return fail(StatusCode::Failure, "AVC mode: the sequence parameter set exists already");
  }
  const EncodingConfig& config = *m_cModules.config;
  const unsigned widthMbs = config.SourceWidth / 16;
  const unsigned heightMbs = config.SourceHeight / 16;
  // The frame rate is rounded up, so 29.97 is judged as 30 and the level is not chosen too low. A
  // negative result means that no level is sufficient.
  const int level = SequenceParameterSet::findMinimumLevel(
      widthMbs, heightMbs, static_cast<unsigned>(std::ceil(config.FrameRate)), config.SearchRange, config.DPBSize);
  if (level < 0) {
    return fail(StatusCode::Failure,
                "AVC mode: no level holds %ux%u macroblocks at %.2f frames per second with %u frames and a search "
                "range of %u",
                widthMbs, heightMbs, config.FrameRate, config.DPBSize, config.SearchRange);
  }
  auto sps = std::make_unique<SequenceParameterSet>();
  sps->nal_unit_type = 7;
  sps->m_uiLayerIndex = 0;
  sps->profile_idc = 100;
  sps->level_idc = level;
  sps->seq_parameter_set_id = 0;
  sps->seq_scaling_matrix_present_flag = config.FRExt > 1;
  sps->log2_max_frame_num = config.Log2MaxFrameNum;
  sps->log2_max_pic_order_cnt_lsb = config.Log2MaxPocLsb;
  sps->num_ref_frames = config.NumRefFrames;
  sps->gaps_in_frame_num_value_allowed_flag = true;
  sps->PicWidthInMbs = widthMbs;
  sps->FrameHeightInMbs = heightMbs;
  // H.264 demands this flag whenever frame_mbs_only_flag is 0, which the MbAff and Paff settings
  // can bring about.
  sps->direct_8x8_inference_flag = true;
  // Interlaced video: MBAFF frames decide frame or field per macroblock pair.
  const LayerConfig& layer = config.getLayer(0);
  sps->frame_mbs_only_flag = layer.MbAff == 0 && layer.Paff == 0;
  sps->mb_adaptive_frame_field_flag = layer.MbAff != 0;
  m_pSps = std::move(sps);
  return StatusCode::Ok;
}

StatusCode AvcModeEncoder::createPps() {
  if (!m_bInitialised || !m_pSps || m_pPps) {
    return fail(StatusCode::Failure, "AVC mode: the picture parameter set exists already or has no sequence set");
  }
  const EncodingConfig& config = *m_cModules.config;
  auto pps = std::make_unique<PictureParameterSet>();
  pps->nal_unit_type = 8;
  pps->pic_parameter_set_id = 0;
  pps->seq_parameter_set_id = m_pSps->seq_parameter_set_id;
  pps->entropy_coding_mode_flag = config.SymbolMode != 0;
  pps->pic_order_present_flag = true;
  pps->num_ref_idx_l0_active = config.MaxRefIdxActiveBL0;
  pps->num_ref_idx_l1_active = config.MaxRefIdxActiveBL1;
  // Slices state their QP as a difference from this value, so prepareSliceHeader subtracts the
  // same field.
  pps->pic_init_qp = std::clamp(static_cast<int>(config.BasisQP), 0, 51);
  pps->chroma_qp_index_offset = 0;
  // When the flag is off, a decoder assumes an active filter with zero offsets, which is just what
  // three zero settings mean. prepareSliceHeader reads the flag to decide whether to fill in the
  // filter fields.
  pps->deblocking_filter_parameters_present_flag =
      config.LoopFilterDisable != 0 || config.LoopFilterAlphaC0Offset != 0 || config.LoopFilterBetaOffset != 0;
  pps->constrained_intra_pred_flag = false;
  pps->redundant_pic_cnt_present_flag = false;
  pps->transform_8x8_mode_flag = config.FRExt != 0;
  pps->pic_scaling_matrix_present_flag = false;
  pps->second_chroma_qp_index_offset = 0;
  setSliceGroups(config.getLayer(0), *pps);
  pps->weighted_pred_flag = config.WeightedPrediction != 0;
  pps->weighted_bipred_idc = config.WeightedBiprediction;
  m_pPps = std::move(pps);
  return StatusCode::Ok;
}

// Writes the unit straight into the caller's buffer and not into the work block, which does not
// exist yet when the parameter sets are written.
StatusCode AvcModeEncoder::writeParameterSet(PayloadBuffer& nalBuffer, bool sps) {
  NalUnitWriter& writer = *m_cModules.nalWriter;
  RETURN_IF_FAILED(writer.startNalUnit(&nalBuffer));
  RETURN_IF_FAILED(sps ? writer.writeSps(*m_pSps) : writer.writePps(*m_pPps));
  uint32_t bits = 0;
  RETURN_IF_FAILED(writer.completeNalUnit(bits));
  // Four bytes are added per unit, matching the 32 bits that encodeSlices adds for each slice, so
  // that the total stays consistent.
  m_uiTotalBytes += bits / 8 + 4;
  return StatusCode::Ok;
}

// Each call writes at most one unit. The first gives the sequence set and reports more; the second
// gives the picture set, prepares the sequence and reports that nothing is left. The existence of
// m_pSps and m_pPps is what tells the calls apart.
StatusCode AvcModeEncoder::emitParameterSets(PayloadBuffer& nalBuffer, bool& more) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "AVC mode: not initialised");
  }
  if (!m_pSps) {
    RETURN_IF_FAILED(createSps());
    RETURN_IF_FAILED(writeParameterSet(nalBuffer, true));
  } else if (!m_pPps) {
    RETURN_IF_FAILED(createPps());
    RETURN_IF_FAILED(writeParameterSet(nalBuffer, false));
    RETURN_IF_FAILED(prepareSequence());
  }
  more = !m_bSequencePrepared;
  return StatusCode::Ok;
}

StatusCode AvcModeEncoder::writeNestedSceneInfoSei(PayloadBuffer& nalBuffer) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "AVC mode: not initialised");
  }
  // The nesting message goes in first, ahead of the message it wraps. It addresses one picture,
  // that of dependency 0 and quality 0, which is how the slice headers here label theirs.
  SeiMessageList messages;
  auto nesting = std::make_unique<ScalableNestingSei>();
  nesting->AllPicturesInAuFlag = false;
  nesting->NumPictures = 1;
  nesting->DependencyId[0] = 0;
  nesting->QualityLevel[0] = 0;
  messages.push_back(std::move(nesting));
  messages.push_back(std::make_unique<SceneInformationSei>());
  NalUnitWriter& writer = *m_cModules.nalWriter;
  RETURN_IF_FAILED(writer.startNalUnit(&nalBuffer));
  RETURN_IF_FAILED(writer.writeNestedSei(messages));
  uint32_t bits = 0;
  RETURN_IF_FAILED(writer.completeNalUnit(bits));
  m_uiTotalBytes += bits / 8 + 4;
  return StatusCode::Ok;
}

// Sets up everything that depends on the finished parameter sets. emitParameterSets calls it right
// after writing the second one.
StatusCode AvcModeEncoder::prepareSequence() {
  const EncodingConfig& config = *m_cModules.config;
  RETURN_IF_FAILED(m_cModules.controlManager->prepareSequenceForEncoding(*m_pSps, m_pPps.get(), m_pPps.get()));
  RETURN_IF_FAILED(m_cModules.pocCounter->applySps(*m_pSps));
  const LayerConfig& layer = config.getLayer(0);
  if (layer.Paff > 2) {
    return fail(StatusCode::Failure, "AVC mode: Paff is %u; 0 frames, 1 field pairs, 2 a choice per picture",
                layer.Paff);
  }
  // The fields of an interlaced frame are half a frame interval apart: the bottom field's count is the top's plus 1,
  // as the encoder's field views of a frame have it.
  m_cModules.pocCounter->m_iBottomFieldOffset = m_pSps->frame_mbs_only_flag ? 0 : 1;
  // Field pairs need this copy too: encodeFieldPicture keeps the coded first field in it as a
  // reference for the second.
  if (!m_pSps->frame_mbs_only_flag) {
    // The MBAFF trials overwrite the picture with reconstructions: they read the input from a copy.
    m_pSourceCopy = std::make_unique<Frame>(*m_cModules.fullLayout, *m_cModules.halfLayout, PictureStructure::Frame);
    RETURN_IF_FAILED(m_pSourceCopy->init());
  }
  m_uiWidthMbs = m_pSps->PicWidthInMbs;
  m_uiHeightMbs = m_pSps->FrameHeightInMbs;
  m_uiMbCount = m_uiWidthMbs * m_uiHeightMbs;
  // The buffer must not go on pointing at a block that the reset below frees.
  forget(m_cWorkBuffer);
  // Room for the costliest slice: at low QP a macroblock of large CAVLC levels takes well over the 384 bytes of
  // its samples (384 levels of up to about 40 bits each), plus the slice header.
  m_uiWorkBlockSize = m_uiMbCount * kMaxMacroblockBytes + kSliceHeaderBytes;
  // A failed allocation gives null here and not an exception, so it can be reported as a status. A
  // 352 x 288 picture has 396 macroblocks and needs 396 * 2048 + 1024 = 812032 bytes.
  m_pWorkBlock.reset(new (std::nothrow) uint8_t[m_uiWorkBlockSize]);
  if (!m_pWorkBlock) {
    return fail(StatusCode::Failure, "AVC mode: out of memory for the NAL unit work block");
  }
  RETURN_IF_FAILED(m_pRefStore->setupFromSps(*m_pSps));
  RETURN_IF_FAILED(m_pFrameSequence->init(config.SequenceFormatString, config.FramesToBeEncoded));
  // A sequence without an IDR picture is refused as well as one with several.
  if (m_pFrameSequence->getIdrCount() != 1) {
    return fail(StatusCode::Failure,
                "AVC mode: the frame sequence has %u IDR pictures among the %u frames; one is needed",
                m_pFrameSequence->getIdrCount(), config.FramesToBeEncoded);
  }
  m_uiFrameNumCounter = 0;
  m_uiIdrPicIdCounter = 0;
  // This flag opens encodeFrame, prepareSliceHeader and finish, so it is set once all the steps
  // before it have succeeded.
  m_bSequencePrepared = true;
  return StatusCode::Ok;
}

// Queues one picture, then codes as many as the sequence allows. If frame 4 is next in coding
// order, the calls that bring frames 1 to 3 only queue them; the call that brings 4 codes it and
// then goes on with those queued frames for as long as the next one named is there.
StatusCode AvcModeEncoder::encodeFrame(PicBufferEntry* inputPicture, PictureList& outputList, PictureList& releaseList,
                                       AccessUnitList& accessUnits) {
  if (!m_bSequencePrepared) {
    return fail(StatusCode::Failure, "AVC mode: a picture before the parameter sets");
  }
  RETURN_IF_FAILED(m_pPendingPictures->insert(inputPicture));
  while (!m_pPendingPictures->isEmpty()) {
    // The description survives from call to call while its picture has not arrived. Asking the
    // sequence again would move on and lose the frame.
    if (!m_pCurrentFrame) {
      const FrameSpec& next = m_pFrameSequence->nextFrame();
      if (!next.isValid()) {
        // Every frame of the sequence is coded; what else arrives is never coded.
        return StatusCode::Ok;
      }
      m_pCurrentFrame = std::make_unique<FrameSpec>(next);
    }
    // No item means that the wanted picture is still to come. This is not an error, and
    // m_pCurrentFrame stays set for the next call.
    std::unique_ptr<PendingPictureItem> item = m_pPendingPictures->take(m_pCurrentFrame->getFrameNumber());
    if (!item) {
      return StatusCode::Ok;
    }
    // Field pairs: always with Paff 1; with Paff 2 when the C runtime's generator, never seeded, gives an odd number.
    const unsigned paff = m_cModules.config->getLayer(0).Paff;
    // The generator is drawn from only with Paff 2, once per picture; an extra draw elsewhere
    // would change which pictures become field pairs.
    if (paff == 1 || (paff == 2 && (std::rand() & 1) != 0)) {
      RETURN_IF_FAILED(encodeFieldPair(*item, outputList, releaseList, accessUnits));
      m_pCurrentFrame.reset();
      continue;
    }
    std::unique_ptr<SliceHeader> sliceHeader;
    double lambda = 0;
    // The header comes first because the store uses it to set up the entry for this picture.
    // Coding then fills the entry, and store applies the marking afterwards, so the picture cannot
    // disturb the references it is predicted from.
    RETURN_IF_FAILED(prepareSliceHeader(*m_pCurrentFrame, sliceHeader, lambda));
    RefPictureStoreEntry* entry = nullptr;
    RETURN_IF_FAILED(m_pRefStore->initCurrent(entry, item->m_pPicture, *sliceHeader, outputList, releaseList));
    uint32_t bits = 0;
    RETURN_IF_FAILED(encodePicture(accessUnits, *entry, *sliceHeader, lambda, bits));
    m_uiTotalBytes += bits / 8;
    RETURN_IF_FAILED(m_pRefStore->store(entry, *sliceHeader, outputList, releaseList));
    m_pCurrentFrame.reset();
  }
  return StatusCode::Ok;
}

// Builds a complete header and also advances the frame_num and idr_pic_id counters. It must
// therefore run exactly once per frame, or once per field with the top field first, in coding
// order; a header made and thrown away would leave a gap in the numbering.
StatusCode AvcModeEncoder::prepareSliceHeader(const FrameSpec& frame, std::unique_ptr<SliceHeader>& sliceHeader,
                                              double& lambda, PictureStructure structure) {
  if (!m_bSequencePrepared) {
    return fail(StatusCode::Failure, "AVC mode: a slice header before the parameter sets");
  }
  const EncodingConfig& config = *m_cModules.config;
  if (frame.getSliceType() < 0 || frame.getSliceType() > 2 || frame.getNalUnitType() < 0) {
    return fail(StatusCode::Failure, "AVC mode: frame %d has a letter that cannot be coded", frame.getFrameNumber());
  }
  auto header = std::make_unique<SliceHeader>(*m_pSps, *m_pPps);
  const unsigned level = static_cast<unsigned>(std::max(frame.getLevel(), 0));
  int qp = 0;
  computeQpAndLambda(config, level, qp, lambda);

  const unsigned sliceType = static_cast<unsigned>(frame.getSliceType());
  unsigned active0 = 0;
  unsigned active1 = 0;
  if (sliceType == 0) {
    active0 = config.MaxRefIdxActiveP;
  } else if (sliceType == 1) {
    active0 = config.MaxRefIdxActiveBL0;
    active1 = config.MaxRefIdxActiveBL1;
  }

  const bool fieldPicture = structure != PictureStructure::Frame;
  const unsigned mbCount = fieldPicture ? m_uiMbCount / 2 : m_uiMbCount;
  header->nal_ref_idc = static_cast<unsigned>(frame.getNalRefIdc());
  header->nal_unit_type = static_cast<unsigned>(frame.getNalUnitType());
  // The second field of an IDR frame is no IDR picture: it follows the first in the same coded video sequence.
  if (structure == PictureStructure::BottomField && (header->nal_unit_type == 5 || header->nal_unit_type == 21)) {
    header->nal_unit_type = 1;
  }
  header->slice_type = sliceType;
  header->temporal_level = level;
  header->first_mb_in_slice = 0;
  header->m_uiLastMbInSlice = mbCount - 1;
  // Takes the counter as it stands; it moves on further down, after the commands that count from
  // this number have been built.
  header->frame_num = m_uiFrameNumCounter;
  header->idr_pic_id = m_uiIdrPicIdCounter;
  header->direct_spatial_mv_pred_flag = true;
  header->m_iBaseLayerDependencyId = -1;
  header->m_iHeaderBaseDependencyId = -1;
  header->layer_base_flag = true;
  header->field_pic_flag = fieldPicture;
  header->bottom_field_flag = structure == PictureStructure::BottomField;
  header->adaptive_prediction_flag = false;
  header->no_output_of_prior_pics_flag = true;
  header->cabac_init_idc = 0;
  // The decoder adds this to the picture set's QP: with pic_init_qp 28 and QP 30 the difference is
  // 2.
  header->slice_qp_delta = qp - m_pPps->pic_init_qp;
  header->dependency_id = 0;
  header->quality_level = 0;
  header->priority_id = 0;
  header->discardable_flag = false;
  header->fgs_frag_flag = false;
  header->luma_chroma_sep_flag = false;
  header->fgs_last_frag_flag = true;
  header->num_mbs_in_slice = mbCount;
  header->use_base_prediction_flag = level == 0;
  header->store_base_rep_flag = level == 0;
  header->num_ref_idx_active_override_flag = false;
  header->num_ref_idx_l0_active = active0;
  header->num_ref_idx_l1_active = active1;
  // The configuration holds the halved offsets of the syntax while these fields hold the full
  // ones, so 6 becomes 12.
  if (m_pPps->deblocking_filter_parameters_present_flag) {
    header->m_cDeblocking.disable_deblocking_filter_idc = config.LoopFilterDisable;
    header->m_cDeblocking.slice_alpha_c0_offset = 2 * config.LoopFilterAlphaC0Offset;
    header->m_cDeblocking.slice_beta_offset = 2 * config.LoopFilterBetaOffset;
  }
  // Read after the type was changed for a bottom field, so the second field of an IDR frame does
  // not reset the count again.
  header->m_bPocReset = header->isIdrNalUnit();
  // Counting by two leaves room for the bottom field between frames: frame 3 has count 6, and its
  // bottom field can have 7.
  RETURN_IF_FAILED(m_cModules.pocCounter->writePocSyntax(*header, 2 * frame.getFrameNumber()));

  // A field pair's marking goes with its first field and names both fields of each frame (difference 2d + 1 for
  // the same parity, 2d + 2 for the other, of a frame difference d); the second field marks nothing.
  const MemoryManagementOps* marking = frame.getMmcoList();
  if (marking != nullptr && marking->getCount() > 0 && structure != PictureStructure::BottomField) {
    header->adaptive_ref_pic_buffering_mode_flag = true;
    header->m_cMmcoOps.clear();
    unsigned count = 0;
    // Operation 0 ends the list; the bound stops a list that lacks it.
    for (unsigned i = 0; i < kMaxCopiedCommands && marking->get(i).memory_management_control_operation != 0; ++i) {
      const MemoryManagementOp& op = marking->get(i);
      if (!fieldPicture) {
        RETURN_IF_FAILED(header->m_cMmcoOps.set(count++, op.memory_management_control_operation, op.param1, op.param2));
        continue;
      }
      // Operation 1 is the one whose argument is converted to field numbers below. Others are
      // refused, as copying their frame arguments would name the wrong fields.
      if (op.memory_management_control_operation != 1) {
        return fail(StatusCode::Failure, "AVC mode: marking operation %u in a field picture; only 1 is supported",
                    op.memory_management_control_operation);
      }
      // With frame_num 5 and param1 0, frame 4 is meant. The top field's own number is 11 and the
      // fields of frame 4 are 9 and 8; the distances 2 and 3, each less one, give 1 and 2.
      RETURN_IF_FAILED(header->m_cMmcoOps.set(count++, 1, 2 * op.param1 + 1));
      RETURN_IF_FAILED(header->m_cMmcoOps.set(count++, 1, 2 * op.param1 + 2));
    }
  }
  for (unsigned list = 0; list < 2; ++list) {
    const RefPicListReordering* commands = frame.getReorderingList(list);
    const bool listUsed = sliceType == 1 || (sliceType == 0 && list == 0);
    if (!listUsed || commands == nullptr || commands->get(0).reordering_of_pic_nums_idc == 3) {
      continue;
    }
    RefPicListReordering& target = header->getReordering(list);
    if (fieldPicture) {
      // For both fields frame_num is the same, and fieldReordering starts counting from 2 *
      // frame_num + 1.
      fieldReordering(*commands, static_cast<int>(header->frame_num), 1 << config.Log2MaxFrameNum, target);
      continue;
    }
    target.clear();
    target.ref_pic_list_reordering_flag = true;
    for (unsigned i = 0; i < kMaxCopiedCommands && commands->get(i).reordering_of_pic_nums_idc != 3; ++i) {
      target.set(i, commands->get(i).reordering_of_pic_nums_idc, commands->get(i).value);
    }
  }
  // Box-out, raster and wipe groups (map types 3 to 5) stand still at one change cycle.
  header->slice_group_change_cycle = 1;
  // Built after the change cycle and the field flag are set, since the map depends on both.
  // encodeSlices reads it to find the slices.
  RETURN_IF_FAILED(header->prepareSliceGroupMap());
  header->selectScalingLists();

  // Both fields of a frame share its frame_num.
  if (header->nal_ref_idc != 0 && structure != PictureStructure::TopField) {
    // Non-reference pictures do not move the counter. A top field leaves it alone, so that its
    // bottom field reads the same number and then advances it. With Log2MaxFrameNum 4, 15 is
    // followed by 0.
    m_uiFrameNumCounter = (m_uiFrameNumCounter + 1) % (1u << config.Log2MaxFrameNum);
  }
  if (header->isIdrNalUnit()) {
    // Neighbouring IDR pictures must differ in this id, and cycling through 0, 1 and 2 ensures it.
    // The bottom field of an IDR pair has type 1 by now, so a pair counts once.
    m_uiIdrPicIdCounter = (m_uiIdrPicIdCounter + 1) % 3;
  }
  sliceHeader = std::move(header);
  return StatusCode::Ok;
}

// Codes one whole frame into its store entry: reference lists, reference preparation, slices, then
// deblocking and measurement. The cost is added to bits, so the caller must start it at zero.
StatusCode AvcModeEncoder::encodePicture(AccessUnitList& accessUnits, RefPictureStoreEntry& entry,
                                         SliceHeader& sliceHeader, double lambda, uint32_t& bits) {
  ReferenceFrameArray& list0 = *m_pList0;
  ReferenceFrameArray& list1 = *m_pList1;
  RETURN_IF_FAILED(m_pRefStore->buildReferenceLists(list0, list1, sliceHeader));
  // The half-sample pictures of a reference are built once and kept while it serves as a reference.
  for (ReferenceFrameArray* list : {&list0, &list1}) {
    // Entries of a reference list are numbered from 1.
    for (int index = 1; index <= list->size(); ++index) {
      Frame& frame = *list->getFrame(index);
      // finishPicture clears the padded mark of each new frame, so its first use as a reference
      // gets past this test and later uses stop here.
      if (frame.isPadded() && frame.isHalfSampleValid()) {
        continue;
      }
      if (!frame.isHalfSampleValid()) {
        RETURN_IF_FAILED(frame.allocateHalfSampleBuffer());
      }
      // Field macroblocks of MBAFF frames predict from the fields, which get padding of their own.
      RETURN_IF_FAILED(
          frame.padAndInterpolate(m_cModules.interpolator, PictureStructure::Frame, !sliceHeader.isMbaffFrame()));
    }
  }
  PictureMacroblockData& mbData = entry.getMbData();
  // The entry may have served an earlier picture, whose macroblock data must not reach the
  // prediction of this one.
  mbData.resetSliceCounters();
  RETURN_IF_FAILED(mbData.reset());

  if (sliceHeader.slice_type <= 1) {
    RETURN_IF_FAILED(m_cModules.sliceCoder->initWeightedPrediction(sliceHeader, entry.m_pFrame.get(), list0, list1));
  }

  Frame* source = nullptr;
  // The copy has to be taken before the first slice, while the frame still holds the input. In
  // other frames source stays null.
  if (sliceHeader.isMbaffFrame()) {
    RETURN_IF_FAILED(m_pSourceCopy->copyFrom(*entry.m_pFrame));
    source = m_pSourceCopy.get();
  }

  uint32_t pictureBits = 0;
  RETURN_IF_FAILED(
      encodeSlices(accessUnits, sliceHeader, entry.m_pFrame.get(), mbData, list0, list1, lambda, source, pictureBits));
  RETURN_IF_FAILED(finishPicture(entry, sliceHeader, pictureBits));
  bits += pictureBits;
  return StatusCode::Ok;
}

// Codes one slice, and so one NAL unit, for each slice group that has macroblocks. The header is
// reused: its first, last and count fields are overwritten for each group, and after the call they
// describe the last group coded.
StatusCode AvcModeEncoder::encodeSlices(AccessUnitList& accessUnits, SliceHeader& sliceHeader, Frame* picture,
                                        PictureMacroblockData& mbData, ReferenceFrameArray& list0,
                                        ReferenceFrameArray& list1, double lambda, Frame* source, uint32_t& bits) {
  const SliceGroupMap& map = *sliceHeader.getSliceGroupMap();
  // A group may hold no macroblock (a box-out or wipe group at a small change cycle): it gets no slice, and the
  // groups after it still do.
  for (int group = 0; group < map.getNumSliceGroups(); ++group) {
    if (map.isSliceGroupEmpty(group)) {
      continue;
    }
    sliceHeader.first_mb_in_slice = static_cast<unsigned>(map.getFirstMb(group));
    sliceHeader.m_uiLastMbInSlice = static_cast<unsigned>(map.getLastMb(group));
    sliceHeader.num_mbs_in_slice = static_cast<unsigned>(map.getSliceGroupMbCount(group));
    // Every slice starts again at the beginning of the same block. That works because
    // appendNalUnit has already copied the previous slice out.
    m_cWorkBuffer.assign(m_pWorkBlock.get(), m_uiWorkBlockSize, m_pWorkBlock.get(), m_uiWorkBlockSize);
    NalUnitWriter& writer = *m_cModules.nalWriter;
    // The status is carried along, with no early return, so that the buffer gives up the borrowed
    // block below on failure as well as on success.
    StatusCode status = writer.startNalUnit(&m_cWorkBuffer);
    if (!failed(status)) {
      status = writer.writeSliceHeader(sliceHeader);
    }
    if (!failed(status)) {
      status = m_cModules.sliceCoder->encodeAvcSlice(sliceHeader, picture, &mbData, list0, list1, m_uiWidthMbs, lambda,
                                                     source);
    }
    uint32_t nalBits = 0;
    if (!failed(status)) {
      status = writer.completeNalUnit(nalBits);
    }
    if (!failed(status)) {
      status = appendNalUnit(accessUnits);
    }
    forget(m_cWorkBuffer);
    RETURN_IF_FAILED(status);
    bits += nalBits + 32;
  }
  return StatusCode::Ok;
}

// Codes one input frame as two field pictures that share a store entry. The frame is measured,
// counted and printed once, after both fields are done.
StatusCode AvcModeEncoder::encodeFieldPair(PendingPictureItem& item, PictureList& outputList, PictureList& releaseList,
                                           AccessUnitList& accessUnits) {
  std::unique_ptr<SliceHeader> top;
  std::unique_ptr<SliceHeader> bottom;
  double lambda = 0;
  // Both headers are made before anything is coded, top first: the bottom one shares the top's
  // frame_num and then moves the counter on.
  RETURN_IF_FAILED(prepareSliceHeader(*m_pCurrentFrame, top, lambda, PictureStructure::TopField));
  RETURN_IF_FAILED(prepareSliceHeader(*m_pCurrentFrame, bottom, lambda, PictureStructure::BottomField));
  RefPictureStoreEntry* entry = nullptr;
  RETURN_IF_FAILED(m_pRefStore->initCurrent(entry, item.m_pPicture, *top, outputList, releaseList));
  // initCurrent was given the top header alone, so the bottom header has to be pointed at the same
  // entry by hand.
  bottom->m_pCurrentDpbEntry = top->m_pCurrentDpbEntry;
  uint32_t bits = 0;
  RETURN_IF_FAILED(encodeFieldPicture(accessUnits, *entry, *top, lambda, false, bits));
  // Has to happen between the fields: the top header carries the marking of the pair, and the
  // second field's lists are built on the state it leaves.
  RETURN_IF_FAILED(m_pRefStore->markFirstField(*top));
  RETURN_IF_FAILED(encodeFieldPicture(accessUnits, *entry, *bottom, lambda, true, bits));
  m_uiTotalBytes += bits / 8;
  // Both fields have been rewritten, so an earlier padding no longer fits; encodePicture pads the
  // frame again before it is used as a reference.
  entry->m_pFrame->setPadded(false);
  double psnrY = 0;
  double psnrU = 0;
  double psnrV = 0;
  computePsnr(*entry, psnrY, psnrU, psnrV);
  m_dPsnrSumY += psnrY;
  m_dPsnrSumU += psnrU;
  m_dPsnrSumV += psnrV;
  const char type = top->slice_type == 2 ? 'I' : top->slice_type == 0 ? 'P' : 'B';
  // Judged by the top field, since the bottom field of an IDR pair carries type 1.
  const char* kind = top->nal_unit_type == 5 ? "IDR" : top->nal_ref_idc != 0 ? "REF" : "   ";
  std::printf("%4d %c %s %4d  QP%3d  Y %7.4lf dB  U %7.4lf dB  V %7.4lf dB   bits%8d  (field pair)\n",
              static_cast<int>(m_uiCodedPictures), type, kind, top->getPictureOrderCount(), top->getSliceQp(), psnrY,
              psnrU, psnrV, static_cast<int>(bits));
  ++m_uiCodedPictures;
  // Marked and output as a frame, with the first field's header (an IDR pair outputs what waits).
  return m_pRefStore->store(entry, *top, outputList, releaseList);
}

// Codes one field inside the entry's frame. The call for the first field also leaves a prepared
// copy in m_pSourceCopy, which the call for the second field hands to the list building; the two
// calls must therefore follow each other without another picture in between.
StatusCode AvcModeEncoder::encodeFieldPicture(AccessUnitList& accessUnits, RefPictureStoreEntry& entry,
                                              SliceHeader& sliceHeader, double lambda, bool secondField,
                                              uint32_t& bits) {
  ReferenceFrameArray& list0 = *m_pList0;
  ReferenceFrameArray& list1 = *m_pList1;
  RETURN_IF_FAILED(m_pRefStore->buildFieldReferenceLists(
      list0, list1, sliceHeader, secondField ? m_pSourceCopy.get() : nullptr, m_cModules.interpolator));
  const PictureStructure structure = sliceHeader.getPictureStructure();
  PictureMacroblockData& mbData = entry.getMbData();
  if (!secondField) {
    // Both fields keep their macroblocks in the frame's data, row by row.
    mbData.resetSliceCounters();
    // Left out for the second field, as it would wipe the macroblocks of the first.
    RETURN_IF_FAILED(mbData.reset());
  }
  // The field is a view into the frame, so what is coded into it lands in the frame's own lines.
  RETURN_IF_FAILED(entry.m_pFrame->createFieldChild(structure));
  Frame* field = entry.m_pFrame->getPictureOfStructure(structure);
  if (sliceHeader.slice_type <= 1) {
    RETURN_IF_FAILED(m_cModules.sliceCoder->initWeightedPrediction(sliceHeader, field, list0, list1));
  }
  // A field's slice-group map has one map unit per macroblock of the field (H.264 clause 8.2.2.8).
  RETURN_IF_FAILED(encodeSlices(accessUnits, sliceHeader, field, mbData, list0, list1, lambda, nullptr, bits));
  // Filtering comes before the copy below, because the second field must predict from the same
  // filtered samples that a decoder has.
  RETURN_IF_FAILED(m_cModules.deblockingFilter->filterPicture(sliceHeader, entry.m_pFrame.get(), true));
  if (!secondField) {
    // The second field predicts from the first: a padded copy of the frame whose top field is the coded one.
    RETURN_IF_FAILED(m_pSourceCopy->copyFrom(*entry.m_pFrame));
    m_pSourceCopy->setPoc(entry.m_pFrame->getPoc());
    if (!m_pSourceCopy->isHalfSampleValid()) {
      RETURN_IF_FAILED(m_pSourceCopy->allocateHalfSampleBuffer());
    }
    // The last argument is false as for MBAFF frames in encodePicture, since here too the
    // prediction reads single fields, which need padding of their own.
    RETURN_IF_FAILED(m_pSourceCopy->padAndInterpolate(m_cModules.interpolator, PictureStructure::Frame, false));
  }
  return StatusCode::Ok;
}

// Copies the finished unit out of the work block, which the next slice overwrites, into a block of
// exactly its size.
StatusCode AvcModeEncoder::appendNalUnit(AccessUnitList& accessUnits) {
  const uint8_t* data = m_cWorkBuffer.getData();
  const uint32_t size = m_cWorkBuffer.getSize();
  if (data == nullptr || size == 0) {
    return fail(StatusCode::Failure, "AVC mode: an empty NAL unit");
  }
  auto block = std::make_unique<uint8_t[]>(size);
  std::memcpy(block.get(), data, size);
  auto view = std::make_unique<TaggedPayloadView>();
  // Until the view holds the block, the local pointer frees it on an early exit. After that both
  // locals let go, and ownership passes to the access unit list.
  view->init(block.get(), size);
  block.release();
  accessUnits.push_back(view.release());
  return StatusCode::Ok;
}

// Deblocks the coded frame, then measures and prints it. The order matters: the figures are meant
// for the filtered picture, which is also the one later pictures predict from.
StatusCode AvcModeEncoder::finishPicture(RefPictureStoreEntry& entry, SliceHeader& sliceHeader, uint32_t pictureBits) {
  // Deblocking compares reference pictures through the slice header's lists, which name the same pictures as the
  // frame lists.
  RETURN_IF_FAILED(m_cModules.deblockingFilter->filterPicture(sliceHeader, entry.m_pFrame.get(), true));
  // The frame is padded again when it serves as a reference.
  entry.m_pFrame->setPadded(false);
  double psnrY = 0;
  double psnrU = 0;
  double psnrV = 0;
  computePsnr(entry, psnrY, psnrU, psnrV);
  // These sums grow by one value per coded frame, in step with m_uiCodedPictures, and finish
  // divides them by that count.
  m_dPsnrSumY += psnrY;
  m_dPsnrSumU += psnrU;
  m_dPsnrSumV += psnrV;
  const char type = sliceHeader.slice_type == 2 ? 'I' : sliceHeader.slice_type == 0 ? 'P' : 'B';
  const char* kind = sliceHeader.nal_unit_type == 5 ? "IDR" : sliceHeader.nal_ref_idc != 0 ? "REF" : "   ";
  std::printf("%4d %c %s %4d  QP%3d  Y %7.4lf dB  U %7.4lf dB  V %7.4lf dB   bits%8d\n",
              static_cast<int>(m_uiCodedPictures), type, kind, sliceHeader.getPictureOrderCount(),
              sliceHeader.getSliceQp(), psnrY, psnrU, psnrV, static_cast<int>(pictureBits));
  ++m_uiCodedPictures;
  return StatusCode::Ok;
}

namespace {

// Identical planes would give an infinite ratio, so 99.99 is returned for them. A mean squared
// error of 1 gives 10 * log10(65025), about 48.13 dB.
double psnrOf(uint64_t sse, double samples) {
  return sse == 0 ? 99.99 : 10.0 * std::log10(255.0 * 255.0 * samples / static_cast<double>(sse));
}

uint64_t planeSse(const uint8_t* input, std::ptrdiff_t inputStride, Plane<const int16_t> reconstruction, int width,
                  int height) {
  uint64_t sse = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = input + y * inputStride;
    const int16_t* b = reconstruction.row(y);
    // One squared difference is at most 65025, so the 32-bit row sum holds up to 66051 samples;
    // the rows are added up in 64 bits.
    uint32_t line = 0;
    for (int x = 0; x < width; ++x) {
      // The reconstruction has 16-bit samples, which are limited to the 8-bit range of the input
      // before they are compared.
      const int d = static_cast<int>(a[x]) - std::clamp<int>(b[x], 0, 255);
      line += static_cast<uint32_t>(d * d);
    }
    sse += line;
  }
  return sse;
}

}  // namespace

// Compares the program's input buffer with the reconstruction in the entry, so the input must stay
// unchanged until its picture is finished.
void AvcModeEncoder::computePsnr(const RefPictureStoreEntry& entry, double& psnrY, double& psnrU, double& psnrV) const {
  const PictureBuffer16& picture = entry.m_pFrame->getFullSamplePicture();
  const YuvBufferLayout& layout = *m_cModules.fullLayout;
  const uint8_t* input = entry.m_pPicture->m_pucBuffer;
  const int width = picture.width();
  const int height = picture.height();
  const std::ptrdiff_t stride = layout.frameStride();
  const YuvPlanes<const int16_t> planes = picture.planes();
  // A macroblock has 256 luma samples, and each chroma plane has a quarter of that. For 396
  // macroblocks this makes 101376 luma samples and 25344 in each chroma plane.
  const double samples = static_cast<double>(m_uiMbCount) * 256;
  psnrY = psnrOf(planeSse(input + layout.getLumaOrigin(PictureStructure::Frame), stride, planes.luma, width, height),
                 samples);
  psnrU = psnrOf(
      planeSse(input + layout.getCbOrigin(PictureStructure::Frame), stride / 2, planes.cb, width / 2, height / 2),
      samples / 4);
  psnrV = psnrOf(
      planeSse(input + layout.getCrOrigin(PictureStructure::Frame), stride / 2, planes.cr, width / 2, height / 2),
      samples / 4);
}

// Releases the pictures still held back by the store and prints the averages. Input pictures that
// the sequence never named stay in the queue until uninit.
StatusCode AvcModeEncoder::finish(PictureList& outputList, PictureList& releaseList) {
  if (!m_bSequencePrepared) {
    return fail(StatusCode::Failure, "AVC mode: finished before the parameter sets");
  }
  RETURN_IF_FAILED(m_pRefStore->flush(outputList, releaseList));
  const EncodingConfig& config = *m_cModules.config;
  // Avoids a division by zero when nothing was coded; the averages then come out as 0.
  const double pictures = m_uiCodedPictures == 0 ? 1.0 : static_cast<double>(m_uiCodedPictures);
  // The factor 0.008 turns bytes into kilobits. With 150000 bytes for 300 pictures at 30 per
  // second, the rate is 30 * 150000 * 0.008 / 300 = 120 kbit/s over 10 seconds.
  std::printf(
      "\n %5d frames encoded:  Y %7.4lf dB  U %7.4lf dB  V %7.4lf dB\n\n     average bit rate:  %.4lf kbit/s  [%d byte "
      "for %.3lf sec]\n\n",
      static_cast<int>(m_uiCodedPictures), m_dPsnrSumY / pictures, m_dPsnrSumU / pictures, m_dPsnrSumV / pictures,
      config.FrameRate * m_uiTotalBytes * 0.008 / pictures, static_cast<int>(m_uiTotalBytes),
      config.FrameRate > 0 ? m_uiCodedPictures / config.FrameRate : 0.0);
  return StatusCode::Ok;
}

}  // namespace h264
