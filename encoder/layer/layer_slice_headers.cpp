// The slice header of each picture of a layer's group: NAL unit type and reference idc, slice type and reference
// counts (fewer beside an IDR picture's fence), frame_num, tl0_pic_idx, POC, the crop window's offsets, and the
// base layer the picture predicts from.

#include <algorithm>
#include <cstddef>

#include "common/macroblock/picture_control_data.h"
#include "common/picture/frame.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/layer/layer_core_services.h"
#include "encoder/layer/layer_encoder_internal.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {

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
  // The closed-loop and full-refinement pictures enter reference lists too: direct prediction finds the
  // co-located picture, and scales its vectors, by their counts.
  for (auto* frames : {&m_apClosedLoopFrame, &m_apFullQualityFrame}) {
    if (position < frames->size()) {
      (*frames)[position]->setPoc(poc);
    }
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

}  // namespace h264
