// The parameter sets and SEI messages of the scalable stream: which exist, their ids and field values, the order of
// their NAL units and the layer each one's bits are charged to.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "common/macroblock/control_mng_interface.h"
#include "common/picture/payload_buffer.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sei/layer_dependency_change_sei.h"
#include "common/syntax/sei/layers_not_present_sei.h"
#include "common/syntax/sei/motion_constrained_slice_group_set_sei.h"
#include "common/syntax/sei/quality_layer_info_sei.h"
#include "common/syntax/sei/scalability_info_sei.h"
#include "common/syntax/sei/scalable_nesting_sei.h"
#include "common/syntax/sei/scene_information_sei.h"
#include "common/syntax/sei/sub_picture_layer_sei.h"
#include "common/syntax/sequence_parameter_set.h"
#include "encoder/config/encoding_config.h"
#include "encoder/control/scalable_encoder_core.h"
#include "encoder/control/slice_group_settings.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {
namespace {

/// Bits of the log2 of the largest picture order count LSB: room for a group of 2^stages pictures (and picture 0)
/// counted in fields, at least 4 bits, plus 2; 15 at most.
unsigned pocLsbBits(unsigned gopStages) {
  // The group spans picture 0 as well as its 2^stages pictures, so three stages count 9 pictures,
  // not 8. The loop below finds the smallest power of two that holds them, here 16, which gives
  // ceilLog2 = 4.
  const unsigned pictures = (1u << gopStages) + 1;
  unsigned ceilLog2 = 0;
  while ((1u << ceilLog2) < pictures) {
    ++ceilLog2;
  }
  // Three stages give max(4 + 1, 4) + 2 = 7 bits. With no stages, ceilLog2 is 1 and the lower
  // bound takes over: max(2, 4) + 2 = 6.
  return std::min(std::max(ceilLog2 + 1, 4u) + 2, 15u);
}

/// Set for layer 0 when the option is 2 or more (on), for the other layers when it is non-zero (1: enhancement
/// layers only).
bool toolFlag(uint32_t option, unsigned layer, bool refinementSet) {
  // A refinement set belongs to layer 0 and follows the same threshold, so it agrees with the
  // plain set of that layer. With option 1, both of those get false while layer 1 gets true.
  return (layer == 0 || refinementSet) ? option >= 2 : option != 0;
}

/// The largest value of the 8-bit layer ids and quality levels of the scalable SEI messages.
constexpr unsigned kMaxCodedLayerId = 255;

}  // namespace

// Adds the bits to the named layer's encoder through addExtraBits, so that they count in that
// layer's rate. The layer number comes from a parameter set's m_uiLayerIndex or is 0 for SEI
// messages, hence the check for a slot without an encoder. The configuration must be present
// already, since it is read without a test; a configuration with no layers charges nobody and
// succeeds.
StatusCode ScalableEncoderCore::chargeLayer(unsigned layer, uint32_t bits) {
  if (m_pConfig->NumLayers == 0) {
    return StatusCode::Ok;
  }
  if (layer >= kMaxLayers || m_apLayerEncoders[layer] == nullptr) {
    return fail(StatusCode::Failure, "scalable core: a parameter set names layer %u, which has no encoder", layer);
  }
  m_apLayerEncoders[layer]->addExtraBits(bits);
  return StatusCode::Ok;
}

// Works as a small state machine with one step per call. A pending creation run comes first, then
// the region-of-interest messages, then one stored parameter set at a time. The creation step and
// the region messages leave `more` as the caller set it, so a caller that loops on it has to start
// with true.
StatusCode ScalableEncoderCore::emitParameterSets(PayloadBuffer& nalBuffer, bool& more) {
  if (m_pConfig == nullptr) {
    return fail(StatusCode::Failure, "scalable core: not initialised");
  }
  if (m_bCreatePending) {
    // The request is cleared before the work starts, so one setFinalSeiPending buys exactly one
    // creation run.
    m_bCreatePending = false;
    // The sets exist and every layer is prepared after the first run: the final run only measures the rates.
    if (!m_bSetsCreated) {
      RETURN_IF_FAILED(createParameterSets());
      m_bSetsCreated = true;
    }
    // On the first run no output has started, so the buffer stays untouched and the call only
    // creates the sets. Later runs come after output has begun and write the scalability
    // information, whose rate fields need the tables that are filled during coding.
    if (m_bOutputStarted) {
      RETURN_IF_FAILED(writeScalabilityInfoSei(nalBuffer));
    }
    // Layer 0's region count alone decides whether the region messages are sent; once started,
    // they cover each configured layer in turn.
    m_bRoiSeiPending = m_pConfig->getLayer(0).NumROI > 0;
    m_uiRoiSeiCounter = 0;
    return StatusCode::Ok;
  }
  m_bOutputStarted = true;
  if (m_bRoiSeiPending) {
    // The counter encodes both layer and message kind: even values are the sub-picture message of
    // layer n / 2, odd values its slice-group message. With two layers, n runs 0, 1, 2, 3, and the
    // flag drops at n = 3 because (3 + 1) / 2 = 2 reaches NumLayers. That last message is still
    // written by this same call.
    const unsigned n = m_uiRoiSeiCounter;
    const unsigned layer = n / 2;
    if ((n + 1) / 2 >= m_pConfig->NumLayers) {
      m_bRoiSeiPending = false;
    }
    // The index is bounded to the last possible layer, so the lookup stays in range whatever the
    // counter holds.
    const LayerConfig& config = m_pConfig->getLayer(std::min<unsigned>(layer, kMaxLayers - 1));
    if (n % 2 == 0) {
      RETURN_IF_FAILED(writeSubPictureLayerSei(nalBuffer, static_cast<unsigned>(config.roiThird[0])));
    } else {
      RETURN_IF_FAILED(writeMotionConstrainedSliceGroupSetSei(nalBuffer, static_cast<unsigned>(config.roiSecond[0])));
    }
    ++m_uiRoiSeiCounter;
    return StatusCode::Ok;
  }
  // Reaching this point means the caller went on after `more` had become false. It is reported as
  // an error because there is no NAL unit to hand out.
  if (m_uiNextSps >= m_apSpsQueue.size() && m_uiNextPps >= m_apPpsQueue.size()) {
    more = false;
    return fail(StatusCode::Failure, "scalable core: every parameter set is written already");
  }
  RETURN_IF_FAILED(writeParameterSet(nalBuffer));
  // Evaluated after the write, so the call that delivers the last set already returns false and no
  // empty extra call is needed.
  more = m_uiNextSps < m_apSpsQueue.size() || m_uiNextPps < m_apPpsQueue.size();
  return StatusCode::Ok;
}

// Writes the next queued set as one NAL unit. The sequence sets go first, until their queue is
// used up, because a picture set refers to a sequence set by id and a reader should know that one
// beforehand. The caller must make sure that at least one queue still has an entry.
StatusCode ScalableEncoderCore::writeParameterSet(PayloadBuffer& nalBuffer) {
  NalUnitWriter& writer = *m_pNalWriter;
  uint32_t bits = 0;
  if (m_uiNextSps < m_apSpsQueue.size()) {
    const SequenceParameterSet& sps = *m_apSpsQueue[m_uiNextSps];
    // In H.264 syntax the macroblock-adaptive flag is only transmitted when frame_mbs_only_flag is
    // 0, so the two must not both be set. The queue holds const pointers, which is why the stored
    // set is looked up by id to change it.
    if (sps.mb_adaptive_frame_field_flag) {
      if (SequenceParameterSet* stored = m_pParameterSets->findSps(static_cast<unsigned>(sps.seq_parameter_set_id));
          stored != nullptr) {
        stored->frame_mbs_only_flag = false;
      }
    }
    RETURN_IF_FAILED(writer.startNalUnit(&nalBuffer));
    RETURN_IF_FAILED(writer.writeSps(sps));
    RETURN_IF_FAILED(writer.completeNalUnit(bits));
    // The unit's own bit count plus 32 goes to the layer; picture sets and the charged SEI
    // messages use the same addition, so the rates stay comparable.
    RETURN_IF_FAILED(chargeLayer(sps.m_uiLayerIndex, bits + 32));
    // The index moves only after the write and the charge succeed; an earlier return leaves this
    // set next in line.
    ++m_uiNextSps;
    return StatusCode::Ok;
  }
  const PictureParameterSet& pps = *m_apPpsQueue[m_uiNextPps];
  const SequenceParameterSet* sps = nullptr;
  // The picture set is charged to the layer of the sequence set it refers to, so that set must
  // still be in the store under the same id.
  RETURN_IF_FAILED(m_pParameterSets->getSps(sps, static_cast<unsigned>(pps.seq_parameter_set_id)));
  RETURN_IF_FAILED(writer.startNalUnit(&nalBuffer));
  RETURN_IF_FAILED(writer.writePps(pps));
  RETURN_IF_FAILED(writer.completeNalUnit(bits));
  RETURN_IF_FAILED(chargeLayer(sps->m_uiLayerIndex, bits + 32));
  ++m_uiNextPps;
  return StatusCode::Ok;
}

// Builds one sequence set and one or two picture sets for a layer, moves them into the store and
// passes the stored objects to the control manager. Both id counters are advanced in place, so ids
// run on across layers: if layer 0 takes sequence id 0 and picture ids 0 and 1, layer 1 starts at
// 1 and 2.
StatusCode ScalableEncoderCore::createLayerParameterSets(unsigned layer, unsigned& spsId, unsigned& ppsId,
                                                         bool refinementSets) {
  const EncodingConfig& config = *m_pConfig;
  const LayerConfig& L = config.getLayer(layer);
  const unsigned widthMbs = L.SourceWidth / 16;
  const unsigned heightMbs = L.SourceHeight / 16;
  // Rounded up so that the level is chosen for at least the real rate: 29.97 counts as 30.
  const auto rate = static_cast<unsigned>(std::ceil(L.FrameRateOut));
  // Two frames at least, then a doubling per temporal stage: 0 or 1 stage gives 2, 3 stages give
  // 8, 4 give 16. A fifth stage gives 32, which the check below refuses for a refinement set when
  // BaseLayerMode is non-zero.
  const unsigned refFrames = 1u << std::max(L.temporalStages, 1u);
  if (refinementSets && config.BaseLayerMode != 0 && refFrames > 16) {
    return fail(StatusCode::Failure,
                "layer %u: the refinement layers' sequence set needs %u reference frames; with BaseLayerMode %u at "
                "most 16 are possible",
                layer, refFrames, config.BaseLayerMode);
  }
  // The level is searched before anything is allocated or stored, so a configuration that fits no
  // level leaves the store and both id counters unchanged for this layer.
  const int level =
      SequenceParameterSet::findMinimumLevel(widthMbs, heightMbs, rate, config.SearchRange / 4, refFrames);
  if (level < 0) {
    return fail(StatusCode::Failure,
                "layer %u: no level holds %ux%u macroblocks at %u frames per second with %u reference frames and a "
                "vertical vector range of %u",
                layer, widthMbs, heightMbs, rate, refFrames, config.SearchRange / 4);
  }

  auto sps = std::make_unique<SequenceParameterSet>();
  sps->nal_unit_type = 7;
  // writeParameterSet later passes this value to chargeLayer, so it has to name a slot that has a
  // layer encoder.
  sps->m_uiLayerIndex = L.layerId;
  // H.264 profile numbers: 77 is Main, 100 is High, 83 is a scalable profile. Layer 0 of a plain
  // set stays readable for a decoder without scalability; the refinement set and higher layers
  // need 83.
  sps->profile_idc = refinementSets ? 83 : (layer == 0 ? (L.FRExt != 0 ? 100 : 77) : 83);
  sps->constrained_set0_flag = false;
  sps->constrained_set1_flag = refinementSets || layer == 0;
  sps->constrained_set2_flag = false;
  sps->constrained_set3_flag = false;
  sps->level_idc = level;
  sps->seq_scaling_matrix_present_flag = L.FRExt > 1;
  // frame_num wraps at 2^9 = 512.
  sps->log2_max_frame_num = 9;
  sps->log2_max_pic_order_cnt_lsb = pocLsbBits(config.gopStages);
  sps->num_ref_frames = refFrames;
  // Removing temporal levels from the stream leaves holes in frame_num; with this flag a decoder
  // accepts them instead of taking them for lost pictures.
  sps->gaps_in_frame_num_value_allowed_flag = true;
  sps->PicWidthInMbs = widthMbs;
  sps->FrameHeightInMbs = heightMbs;
  // H.264 requires this flag whenever frame_mbs_only_flag is 0, so a constant true fits both the
  // frame-only and the interlaced case.
  sps->direct_8x8_inference_flag = true;
  sps->importResizeParameters(L.resize);
  // A refinement set leaves both interlace flags at the values the set was constructed with.
  if (!refinementSets) {
    sps->frame_mbs_only_flag = L.MbAff == 0 && L.Paff == 0;
    sps->mb_adaptive_frame_field_flag = L.MbAff != 0;
    // Macroblock-adaptive coding works on vertical pairs of macroblocks, so it needs an even
    // number of rows: 288 lines are 18 rows and qualify, 240 lines are 15 and do not.
    if (sps->mb_adaptive_frame_field_flag && heightMbs % 2 != 0) {
      std::printf(" MBAFF ignored ");
      sps->mb_adaptive_frame_field_flag = false;
    }
  }
  sps->fgs_info_present = true;
  sps->fgs_cycle_aligned_fragment = config.cafEnabled;
  sps->NumFgsVectorModes = 1;
  // A reference into the set, not a copy: the assignments here, and the reset further down for
  // plain profiles, change the stored mode directly.
  FgsVectorMode& vectors = sps->fgsVectorModes[0];
  vectors.fgs_coding_mode = L.FGSVectorMode != 0;
  vectors.GroupingSize = L.FGSGroupingSize;
  for (std::size_t k = 0; k < vectors.PosVect.size(); ++k) {
    vectors.PosVect[k] = L.FGSVector[k];
  }
  sps->normaliseFgsVectorMode(0);
  if (sps->profile_idc != 83) {
    // A plain H.264 set carries no refinement fields: refinement slices that refer to it (layer 0 of a stream of
    // several layers) read as grouping size 1 without cycle-aligned fragments.
    if (config.NumLayers > 1 && L.NumFGSLayers > 0.0 &&
        (L.FGSVectorMode != 0 || L.FGSGroupingSize != 1 || config.cafEnabled)) {
      std::printf(
          "Warning: layer %u refines with grouping size 1 and without cycle-aligned fragments (its "
          "sequence parameter set has no refinement fields)\n",
          layer);
    }
    sps->fgs_cycle_aligned_fragment = false;
    vectors = FgsVectorMode();
  }
  sps->rdco_block_sizes = toolFlag(config.RCDOBlockSizes, layer, refinementSets);
  sps->rdco_motion_compensation_y = toolFlag(config.RCDOMotionCompensationY, layer, refinementSets);
  sps->rdco_motion_compensation_c = toolFlag(config.RCDOMotionCompensationC, layer, refinementSets);
  sps->rdco_deblocking = toolFlag(config.RCDODeblocking, layer, refinementSets);
  sps->four_tap_motion_compensation_y = toolFlag(config.FourTapMotionCompensationY, layer, refinementSets);

  auto ppsA = std::make_unique<PictureParameterSet>();
  ppsA->nal_unit_type = 8;
  ppsA->m_uiLayerIndex = L.layerId;
  ppsA->entropy_coding_mode_flag = L.SymbolMode == 1;
  ppsA->pic_order_present_flag = true;
  ppsA->num_ref_idx_l0_active = config.NumberReferenceFrames;
  ppsA->num_ref_idx_l1_active = config.NumberReferenceFrames;
  // The initial QP must lie in the 8-bit H.264 range, so a configured 55 becomes 51 and a negative
  // value becomes 0.
  ppsA->pic_init_qp = std::clamp(static_cast<int>(L.QP), 0, 51);
  ppsA->chroma_qp_index_offset = 0;
  // Slice headers can carry the filter switch and the two offsets only if this flag is set;
  // otherwise a decoder assumes 0 for them. Any non-zero filter option therefore turns it on.
  ppsA->deblocking_filter_parameters_present_flag =
      config.LoopFilterDisable != 0 || config.LoopFilterAlphaC0Offset != 0 || config.LoopFilterBetaOffset != 0;
  ppsA->constrained_intra_pred_flag = true;
  ppsA->redundant_pic_cnt_present_flag = L.UseRedundantSlc == 1;
  ppsA->transform_8x8_mode_flag = L.FRExt != 0;
  ppsA->pic_scaling_matrix_present_flag = false;
  ppsA->second_chroma_qp_index_offset = 0;
  ppsA->weighted_pred_flag = config.WeightedPrediction != 0;
  ppsA->weighted_bipred_idc = config.WeightedBiprediction;
  setSliceGroups(L, *ppsA);
  // Uses the sequence id before it is advanced further down. The second picture set is copied from
  // this one after the id and slice groups are filled in, so both refer to the same sequence set.
  ppsA->seq_parameter_set_id = static_cast<int>(spsId);
  ppsA->pic_parameter_set_id = static_cast<int>(ppsId++);

  std::unique_ptr<PictureParameterSet> ppsB;
  // The second set differs from the first only in its id and in allowing intra prediction from
  // inter-coded neighbours. It is left out when the layer asks for constrained intra prediction
  // for its base pictures too.
  if (!L.constrainedIntraForBase) {
    ppsB = std::make_unique<PictureParameterSet>(*ppsA);
    ppsB->constrained_intra_pred_flag = false;
    ppsB->pic_parameter_set_id = static_cast<int>(ppsId++);
  }
  sps->seq_parameter_set_id = static_cast<int>(spsId++);

  // The ids are noted now because the moves below leave the local pointers empty.
  const auto spsSlot = static_cast<unsigned>(sps->seq_parameter_set_id);
  const auto ppsASlot = static_cast<unsigned>(ppsA->pic_parameter_set_id);
  const int ppsBSlot = ppsB ? ppsB->pic_parameter_set_id : -1;
  RETURN_IF_FAILED(m_pParameterSets->storePps(std::move(ppsA)));
  if (ppsB) {
    RETURN_IF_FAILED(m_pParameterSets->storePps(std::move(ppsB)));
  }
  RETURN_IF_FAILED(m_pParameterSets->storeSps(std::move(sps)));

  // The control manager must receive the objects the store holds, so they are fetched back by id
  // rather than taken from the locals, which no longer own anything.
  const SequenceParameterSet* storedSps = nullptr;
  const PictureParameterSet* storedA = nullptr;
  const PictureParameterSet* storedB = nullptr;
  RETURN_IF_FAILED(m_pParameterSets->getSps(storedSps, spsSlot));
  RETURN_IF_FAILED(m_pParameterSets->getPps(storedA, ppsASlot));
  if (ppsBSlot >= 0) {
    RETURN_IF_FAILED(m_pParameterSets->getPps(storedB, static_cast<unsigned>(ppsBSlot)));
  } else {
    // With a single picture set, both roles share it.
    storedB = storedA;
  }
  // The set without constrained intra prediction serves the key pictures.
  if (refinementSets) {
    // createParameterSets makes layer 0's plain set first, so by the time a refinement set arrives
    // here prepareSequenceForEncoding has already run for that layer.
    return m_pControlManager->setLayerParameterSets(*storedSps, storedB, storedA);
  }
  return m_pControlManager->prepareSequenceForEncoding(*storedSps, storedB, storedA);
}

// Creates the sets layer by layer with shared id counters, then lists the store's contents into
// the two queues that writeParameterSet walks, starting again from their first entries.
StatusCode ScalableEncoderCore::createParameterSets() {
  const EncodingConfig& config = *m_pConfig;
  unsigned spsId = 0;
  unsigned ppsId = 0;
  for (unsigned layer = 0; layer < config.NumLayers; ++layer) {
    RETURN_IF_FAILED(createLayerParameterSets(layer, spsId, ppsId, false));
  }
  // A single layer's plain set has profile 77 or 100 and drops the refinement fields, so a second
  // set with profile 83 is made to carry them.
  if (config.NumLayers == 1 && config.getLayer(0).NumFGSLayers > 0.0) {
    RETURN_IF_FAILED(createLayerParameterSets(0, spsId, ppsId, true));
  }
  m_uiNextSps = 0;
  m_uiNextPps = 0;
  return m_pParameterSets->listParameterSets(m_apSpsQueue, m_apPpsQueue);
}

// Works in two passes over the layers: the first counts the entries and collects region ids, the
// second fills one entry per dependency, temporal and quality level. Rates come from the tables
// the layer encoders fill, so the figures are final only after coding has finished. Needs an
// initialised core, since the configuration is used without a test.
StatusCode ScalableEncoderCore::writeScalabilityInfoSei(PayloadBuffer& nalBuffer) {
  const EncodingConfig& config = *m_pConfig;
  auto message = std::make_unique<ScalabilityInfoSei>();
  ScalabilityInfoSei& sei = *message;
  const bool cgs = config.CgsSnrRefinement != 0;

  for (auto& levels : m_aaaiSeiLayerIds) {
    for (auto& qualities : levels) {
      // -1 marks a combination without an entry; 0 cannot serve because it is the id of the first
      // layer.
      qualities.fill(-1);
    }
  }
  int count = 0;
  for (unsigned d = 0; d < config.NumLayers; ++d) {
    const LayerConfig& L = config.getLayer(d);
    // Three temporal stages with no output shift give 4 levels.
    const unsigned levels = L.temporalStages - L.outputLevelShift + 1;
    // The layer count can be fractional and is cut to whole layers, so 1.5 gives 2 qualities, base
    // included. With CgsSnrRefinement each configured layer is a single quality of its own.
    const unsigned qualities = cgs ? 1u : static_cast<unsigned>(L.NumFGSLayers) + 1;
    count += static_cast<int>(levels * qualities);
    std::vector<unsigned> roiIds;
    for (unsigned k = 0; k < L.NumROI && k < L.roiFirst.size(); ++k) {
      roiIds.push_back(static_cast<unsigned>(L.roiFirst[k]));
    }
    sei.setRoiIds(cgs ? L.dependencyId : d, roiIds);
  }
  // Checked before the second pass, which uses the running number to index both the message's
  // layers and the frame-rate table.
  if (count > ScalabilityInfoSei::kMaxLayers || static_cast<std::size_t>(count) > kMaxSeiLayers) {
    return fail(StatusCode::Failure, "scalability information: %d layers; at most %zu are possible", count,
                kMaxSeiLayers);
  }
  sei.num_layers_minus1 = count - 1;

  int i = 0;
  for (unsigned d = 0; d < config.NumLayers; ++d) {
    const LayerConfig& L = config.getLayer(d);
    const unsigned levels = L.temporalStages - L.outputLevelShift + 1;
    const unsigned qualities = cgs ? 1u : static_cast<unsigned>(L.NumFGSLayers) + 1;
    const unsigned D = cgs ? L.dependencyId : d;
    // A negative base means none; it fails the baseKnown test below, so no inter-layer dependency
    // is written.
    int bD = -1;
    unsigned bQ = 0;
    if (cgs) {
      bD = L.baseDependencyId;
      bQ = L.baseQualityLevel;
    } else if (L.BaseLayerId != LayerConfig::kNone) {
      bD = static_cast<int>(L.BaseLayerId);
      const auto baseQualities = static_cast<unsigned>(config.getLayer(L.BaseLayerId).NumFGSLayers);
      // The requested base quality is held to what the base layer has: asking for 3 from a base
      // with one refinement layer gives 1.
      bQ = std::min(L.BaseQuality, baseQualities);
    }
    for (unsigned t = 0; t < levels; ++t) {
      // The running id counts quality fastest, then temporal level, then layer. With 4 levels of 3
      // qualities in layer 0, level 1 with quality 2 is id 5 and the next layer starts at 12.
      for (unsigned q = 0; q < qualities; ++q, ++i) {
        const unsigned Q = cgs ? L.qualityLevel : q;
        // These bounds match the dimensions of m_aaaiSeiLayerIds, which is indexed with the three
        // values just below.
        if (D >= 8 || t >= 8 || Q >= 4) {
          return fail(StatusCode::Failure,
                      "scalability information: dependency %u, temporal level %u, quality %u are out of range", D, t,
                      Q);
        }
        ScalabilityInfoSei::Layer& layer = sei.layer(i);
        layer.layer_id = static_cast<unsigned>(i);
        layer.simple_priority_id = 0;
        layer.discardable_flag = static_cast<double>(q) > L.NumFGSLayers;
        layer.temporal_level = t;
        layer.dependency_level = D;
        layer.quality_level = Q;
        m_aaaiSeiLayerIds[D][t][Q] = i;
        // Only entry 0 spells out profile, sub-region and parameter-set details; the later entries
        // write a source delta of 0 in their place.
        const bool first = i == 0;
        layer.sub_region_layer_flag = first;
        layer.profile_level_info_present_flag = first;
        layer.init_parameter_sets_info_present_flag = first;
        layer.iroi_slice_division_info_present_flag = L.iroiEnabled;
        layer.bitrate_info_present_flag = true;
        layer.frm_rate_info_present_flag = true;
        layer.frm_size_info_present_flag = true;
        layer.layer_dependency_info_present_flag = true;
        layer.exact_interlayer_pred_flag = true;
        if (first) {
          layer.layer_profile_idc = 0;
          layer.layer_constraint_set0_flag = false;
          layer.layer_constraint_set1_flag = true;
          layer.layer_constraint_set2_flag = false;
          layer.layer_constraint_set3_flag = false;
          layer.layer_level_idc = 0;
        } else {
          layer.profile_level_info_src_layer_id_delta = 0;
        }
        // Both rates are 16-bit fields: saturate rather than wrap.
        layer.avg_bitrate = ScalabilityInfoSei::saturate16(m_aadLayerRateTable[d][t][q] + 0.5);
        layer.max_bitrate_layer = 0;
        layer.max_bitrate_decoded_picture = 0;
        layer.max_bitrate_calc_window = 0;
        layer.constant_frm_bitrate_idc = 0;
        // The frame rate is coded in units of 1/256 frame per second: 30 becomes 7680. Rates from
        // 256 upwards no longer fit into 16 bits and saturate.
        layer.avg_frm_rate =
            ScalabilityInfoSei::saturate16(m_adSeiLayerFrameRates[static_cast<std::size_t>(i)] * 256 + 0.5);
        layer.frm_width_in_mbs_minus1 = L.SourceWidth / 16 - 1;
        layer.frm_height_in_mbs_minus1 = L.SourceHeight / 16 - 1;
        if (first) {
          layer.base_region_layer_id = 0;
          layer.dynamic_rect_flag = false;
        } else {
          layer.sub_region_info_src_layer_id_delta = 0;
        }
        if (layer.iroi_slice_division_info_present_flag) {
          layer.iroi_slice_division_type = L.iroiDivisionType;
          // Type 0 describes a regular grid by one slice size, type 1 lists a start and size for
          // each slice, type 2 maps each macroblock to a slice. Configuration lists that are too
          // short are filled up with 0.
          if (L.iroiDivisionType == 0) {
            layer.grid_slice_width_in_mbs_minus1 = L.iroiSliceWidthMinus1.empty() ? 0 : L.iroiSliceWidthMinus1[0];
            layer.grid_slice_height_in_mbs_minus1 = L.iroiSliceHeightMinus1.empty() ? 0 : L.iroiSliceHeightMinus1[0];
          } else if (L.iroiDivisionType == 1) {
            layer.num_slice_minus1 = L.iroiSliceCountMinus1;
            const std::size_t slices = L.iroiSliceCountMinus1 + 1;
            layer.first_mb_in_slice.assign(slices, 0);
            layer.slice_width_in_mbs_minus1.assign(slices, 0);
            layer.slice_height_in_mbs_minus1.assign(slices, 0);
            for (std::size_t s = 0; s < slices; ++s) {
              layer.first_mb_in_slice[s] = s < L.iroiFirstMb.size() ? L.iroiFirstMb[s] : 0;
              layer.slice_width_in_mbs_minus1[s] = s < L.iroiSliceWidthMinus1.size() ? L.iroiSliceWidthMinus1[s] : 0;
              layer.slice_height_in_mbs_minus1[s] = s < L.iroiSliceHeightMinus1.size() ? L.iroiSliceHeightMinus1[s] : 0;
            }
          } else if (L.iroiDivisionType == 2) {
            layer.num_slice_minus1 = L.iroiSliceCountMinus1;
            layer.slice_id.assign(layer.sliceIdCount(), 0);
            // Stops at the shorter of the two lists, so macroblocks the configured map does not
            // reach stay in slice 0.
            for (std::size_t mb = 0; mb < layer.slice_id.size() && mb < L.iroiMbSliceMap.size(); ++mb) {
              layer.slice_id[mb] = L.iroiMbSliceMap[mb];
            }
          }
        }
        // Layer dependency: the quality level below, the temporal level below and the base layer.
        unsigned dependent = 0;
        // Dependencies are coded as a distance back from the current id. The table gains ids in
        // loop order, so levels not yet visited still read -1 and are skipped by the tests below.
        // For id 5 above (level 1, quality 2) the quality below is id 4 and the level below id 2,
        // giving deltas 1 and 3.
        auto addDependency = [&](int id) {
          layer.directly_dependent_layers_id_delta[dependent++] = static_cast<unsigned>(i - id);
        };
        const bool baseKnown = bD >= 0 && bD < 8 && bQ < 4;
        // A refinement quality does not name the base layer itself; that link is made by the
        // entries with quality 0.
        if (Q > 0) {
          if (m_aaaiSeiLayerIds[D][t][Q - 1] >= 0) {
            addDependency(m_aaaiSeiLayerIds[D][t][Q - 1]);
          }
          if (t > 0 && m_aaaiSeiLayerIds[D][t - 1][Q] >= 0) {
            addDependency(m_aaaiSeiLayerIds[D][t - 1][Q]);
          }
        } else if (t > 0) {
          if (m_aaaiSeiLayerIds[D][t - 1][0] >= 0) {
            addDependency(m_aaaiSeiLayerIds[D][t - 1][0]);
          }
          if (D > 0 && baseKnown && m_aaaiSeiLayerIds[bD][t][bQ] >= 0) {
            addDependency(m_aaaiSeiLayerIds[bD][t][bQ]);
          }
        } else if (D > 0 && baseKnown && m_aaaiSeiLayerIds[bD][0][bQ] >= 0) {
          addDependency(m_aaaiSeiLayerIds[bD][0][bQ]);
        }
        layer.num_directly_dependent_layers = dependent;
        if (first) {
          layer.num_init_seq_parameter_set_minus1 = 0;
          layer.init_seq_parameter_set_id_delta[0] = 0;
          layer.num_init_pic_parameter_set_minus1 = 0;
          layer.init_pic_parameter_set_id_delta[0] = 0;
        } else {
          layer.init_parameter_sets_info_src_layer_id_delta = 0;
        }
      }
    }
  }
  return writeSingleSei(nalBuffer, std::move(message), true);
}

// Shared last step of the one-message writers: wraps the message in a list, writes it as one NAL
// unit and, if asked, charges layer 0. Several callers fill their message without testing for
// initialisation and rely on the check here, which comes before the writer is used.
StatusCode ScalableEncoderCore::writeSingleSei(PayloadBuffer& nalBuffer, std::unique_ptr<SeiMessage> message,
                                               bool chargeLayer0) {
  if (m_pConfig == nullptr) {
    return fail(StatusCode::Failure, "scalable core: not initialised");
  }
  if (!message) {
    return fail(StatusCode::Failure, "scalable core: out of memory for an SEI message");
  }
  SeiMessageList messages;
  messages.push_back(std::move(message));
  NalUnitWriter& writer = *m_pNalWriter;
  RETURN_IF_FAILED(writer.startNalUnit(&nalBuffer));
  RETURN_IF_FAILED(writer.writeSei(messages));
  uint32_t bits = 0;
  RETURN_IF_FAILED(writer.completeNalUnit(bits));
  // Charging has to follow completeNalUnit, which supplies the bit count.
  return chargeLayer0 ? chargeLayer(0, bits + 32) : StatusCode::Ok;
}

// Builds its own list instead of using writeSingleSei because two messages share the NAL unit: the
// nesting message goes first and names the picture, dependency 0 at quality 0, to which the scene
// message after it applies. The scene id is the constant 1 on each call.
StatusCode ScalableEncoderCore::writeNestedSceneInfoSei(PayloadBuffer& nalBuffer) {
  if (m_pConfig == nullptr) {
    return fail(StatusCode::Failure, "scalable core: not initialised");
  }
  auto nesting = std::make_unique<ScalableNestingSei>();
  nesting->AllPicturesInAuFlag = false;
  nesting->NumPictures = 1;
  nesting->DependencyId[0] = 0;
  nesting->QualityLevel[0] = 0;
  auto scene = std::make_unique<SceneInformationSei>();
  scene->SceneInfoPresentFlag = true;
  scene->SceneId = 1;
  scene->SceneTransitionType = 0;
  SeiMessageList messages;
  messages.push_back(std::move(nesting));
  messages.push_back(std::move(scene));
  NalUnitWriter& writer = *m_pNalWriter;
  RETURN_IF_FAILED(writer.startNalUnit(&nalBuffer));
  RETURN_IF_FAILED(writer.writeNestedSei(messages));
  uint32_t bits = 0;
  RETURN_IF_FAILED(writer.completeNalUnit(bits));
  return chargeLayer(0, bits + 32);
}

StatusCode ScalableEncoderCore::writeSubPictureLayerSei(PayloadBuffer& nalBuffer, unsigned layerId) {
  auto message = std::make_unique<SubPictureLayerSei>();
  message->m_uiLayerId = layerId;
  // Region messages are not charged, so they do not show up in layer 0's rate.
  return writeSingleSei(nalBuffer, std::move(message), false);
}

StatusCode ScalableEncoderCore::writeSubPictureLayerSeiDefault(PayloadBuffer& nalBuffer) {
  return writeSubPictureLayerSei(nalBuffer, 0);
}

StatusCode ScalableEncoderCore::writeMotionConstrainedSliceGroupSetSei(PayloadBuffer& nalBuffer,
                                                                       unsigned sliceGroupId) {
  auto message = std::make_unique<MotionConstrainedSliceGroupSetSei>();
  message->setSliceGroupId(sliceGroupId);
  return writeSingleSei(nalBuffer, std::move(message), false);
}

StatusCode ScalableEncoderCore::writeLayersNotPresentSei(PayloadBuffer& nalBuffer, unsigned count,
                                                         const unsigned* layerIds) {
  auto message = std::make_unique<LayersNotPresentSei>();
  // An empty list is accepted, and then the id pointer may be null.
  if (count > message->layer_id.size() || (count > 0 && layerIds == nullptr)) {
    return fail(StatusCode::Failure, "layers-not-present message: %u layers; 0 to %zu are possible", count,
                message->layer_id.size());
  }
  message->num_layers = count;
  for (unsigned k = 0; k < count; ++k) {
    // The ids are tested while the message is being filled, before the NAL unit is started, so a
    // refused id leaves the caller's buffer untouched.
    if (layerIds[k] > kMaxCodedLayerId) {
      return fail(StatusCode::InvalidValue, "layers-not-present message: layer_id %u; at most %u (8 bits)", layerIds[k],
                  kMaxCodedLayerId);
    }
    message->layer_id[k] = layerIds[k];
  }
  return writeSingleSei(nalBuffer, std::move(message), true);
}

StatusCode ScalableEncoderCore::writeDependencyChangeSei(PayloadBuffer& nalBuffer, unsigned count,
                                                         const unsigned* layerIds, const bool* presentFlags,
                                                         const unsigned* dependentCounts,
                                                         const unsigned (*dependentDeltas)[256],
                                                         const unsigned* sourceDeltas) {
  auto message = std::make_unique<LayerDependencyChangeSei>();
  // An empty list is refused here because the count is coded minus one. The five arrays must be
  // present even if the flags mean that one of them is never read.
  if (count == 0 || count > message->layers.size() || layerIds == nullptr || presentFlags == nullptr ||
      dependentCounts == nullptr || dependentDeltas == nullptr || sourceDeltas == nullptr) {
    return fail(StatusCode::Failure, "layer-dependency-change message: %u layers; 1 to %zu are possible", count,
                message->layers.size());
  }
  message->num_layers_minus1 = static_cast<int>(count) - 1;
  for (unsigned k = 0; k < count; ++k) {
    LayerDependencyChangeSei::Layer& layer = message->layers[k];
    if (layerIds[k] > kMaxCodedLayerId) {
      return fail(StatusCode::InvalidValue, "layer-dependency-change message: layer_id %u; at most %u (8 bits)",
                  layerIds[k], kMaxCodedLayerId);
    }
    layer.layer_id = layerIds[k];
    layer.layer_dependency_info_present_flag = presentFlags[k];
    // A layer either lists its own dependencies, taken from row k of the delta table, or points to
    // another layer whose information it shares. In both cases the caller passes the deltas
    // already reduced by one, as they are copied unchanged into the minus1 fields.
    if (presentFlags[k]) {
      if (dependentCounts[k] > layer.directly_dependent_layer_id_delta_minus1.size()) {
        return fail(StatusCode::Failure, "layer-dependency-change message: %u dependent layers", dependentCounts[k]);
      }
      layer.num_directly_dependent_layers = dependentCounts[k];
      for (unsigned j = 0; j < dependentCounts[k]; ++j) {
        layer.directly_dependent_layer_id_delta_minus1[j] = dependentDeltas[k][j];
      }
    } else {
      layer.layer_dependency_info_src_layer_id_delta_minus1 = sourceDeltas[k];
    }
  }
  return writeSingleSei(nalBuffer, std::move(message), true);
}

StatusCode ScalableEncoderCore::writeQualityLayerSei(PayloadBuffer& nalBuffer, const unsigned* qualityLevels,
                                                     const unsigned* deltaBytes, unsigned numLevels,
                                                     unsigned dependencyId) {
  // DependencyId is 3 bits, NumLevels 4 and each QualityLevel 8: a larger value would be cut and mislead a reader.
  constexpr unsigned kMaxDependencyId = 7;
  constexpr unsigned kMaxLevels = 15;
  auto message = std::make_unique<QualityLayerInfoSei>();
  // With 0 levels both arrays may be null, since the loop below then reads nothing.
  if (numLevels > kMaxLevels || (numLevels > 0 && (qualityLevels == nullptr || deltaBytes == nullptr))) {
    return fail(StatusCode::InvalidValue, "quality-layer message: %u levels; 0 to %u are possible", numLevels,
                kMaxLevels);
  }
  if (dependencyId > kMaxDependencyId) {
    return fail(StatusCode::InvalidValue, "quality-layer message: DependencyId %u; at most %u", dependencyId,
                kMaxDependencyId);
  }
  message->DependencyId = dependencyId;
  message->NumLevels = numLevels;
  for (unsigned k = 0; k < numLevels; ++k) {
    if (qualityLevels[k] > kMaxCodedLayerId) {
      return fail(StatusCode::InvalidValue, "quality-layer message: QualityLevel %u; at most %u (8 bits)",
                  qualityLevels[k], kMaxCodedLayerId);
    }
    message->QualityLevel[k] = qualityLevels[k];
    message->DeltaBytesRateOfLevel[k] = deltaBytes[k];
  }
  // Not charged to layer 0, unlike the dependency messages above.
  return writeSingleSei(nalBuffer, std::move(message), false);
}

}  // namespace h264
