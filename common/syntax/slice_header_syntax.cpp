#include "common/syntax/slice_header_syntax.h"

#include <cmath>

#include "common/base/types.h"
#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"

namespace h264 {
namespace {

constexpr unsigned kP = static_cast<unsigned>(SliceType::P);
constexpr unsigned kB = static_cast<unsigned>(SliceType::B);
constexpr unsigned kI = static_cast<unsigned>(SliceType::I);
constexpr unsigned kRefinement = static_cast<unsigned>(SliceType::Refinement);
// A reference list holds 64 pictures.
constexpr unsigned kReferenceListCapacity = 64;

}  // namespace

SliceHeaderSyntax::SliceHeaderSyntax(const SequenceParameterSet& sps, const PictureParameterSet& pps)
    : m_pSps(&sps), m_pPps(&pps), pic_parameter_set_id(static_cast<unsigned>(pps.pic_parameter_set_id)) {}

SliceHeaderSyntax::SliceHeaderSyntax(const SliceHeaderSyntax& other)
    : m_pSps(other.m_pSps),
      m_pPps(other.m_pPps),
      nal_ref_idc(other.nal_ref_idc),
      nal_unit_type(other.nal_unit_type),
      dependency_id(other.dependency_id),
      temporal_level(other.temporal_level),
      quality_level(other.quality_level),
      first_mb_in_slice(other.first_mb_in_slice),
      slice_type(other.slice_type),
      pic_parameter_set_id(other.pic_parameter_set_id),
      frame_num(other.frame_num),
      num_mbs_in_slice(other.num_mbs_in_slice),
      luma_chroma_sep_flag(other.luma_chroma_sep_flag),
      idr_pic_id(other.idr_pic_id),
      base_pred_weight_table_flag(other.base_pred_weight_table_flag),
      luma_log_weight_denom(other.luma_log_weight_denom),
      chroma_log_weight_denom(other.chroma_log_weight_denom),
      direct_spatial_mv_pred_flag(other.direct_spatial_mv_pred_flag),
      use_base_prediction_flag(other.use_base_prediction_flag),
      store_base_rep_flag(other.store_base_rep_flag),
      layer_base_flag(other.layer_base_flag),
      m_iBaseLayerDependencyId(other.m_iBaseLayerDependencyId),
      m_uiBaseQualityLevel(other.m_uiBaseQualityLevel),
      m_uiBaseFragmentOrder(other.m_uiBaseFragmentOrder),
      adaptive_prediction_flag(other.adaptive_prediction_flag),
      num_ref_idx_l0_active(other.num_ref_idx_l0_active),
      num_ref_idx_l1_active(other.num_ref_idx_l1_active),
      m_acReordering(other.m_acReordering),
      no_output_of_prior_pics_flag(other.no_output_of_prior_pics_flag),
      adaptive_ref_pic_buffering_mode_flag(other.adaptive_ref_pic_buffering_mode_flag),
      m_cMmcoOps(other.m_cMmcoOps),
      cabac_init_idc(other.cabac_init_idc),
      slice_qp_delta(other.slice_qp_delta),
      m_cDeblocking(other.m_cDeblocking),
      m_cInterLayerDeblocking(other.m_cInterLayerDeblocking),
      slice_group_change_cycle(other.slice_group_change_cycle),
      priority_id(other.priority_id),
      discardable_flag(other.discardable_flag),
      fgs_frag_flag(other.fgs_frag_flag),
      fgs_frag_order(other.fgs_frag_order),
      fgs_last_frag_flag(other.fgs_last_frag_flag),
      tl0_pic_idx_present_flag(other.tl0_pic_idx_present_flag),
      tl0_pic_idx(other.tl0_pic_idx),
      field_pic_flag(other.field_pic_flag),
      bottom_field_flag(other.bottom_field_flag),
      pic_order_cnt_lsb(other.pic_order_cnt_lsb),
      delta_pic_order_cnt_bottom(other.delta_pic_order_cnt_bottom),
      delta_pic_order_cnt(other.delta_pic_order_cnt),
      m_uiHeaderDependencyId(other.m_uiHeaderDependencyId),
      m_uiHeaderQualityLevel(other.m_uiHeaderQualityLevel),
      m_iHeaderBaseDependencyId(other.m_iHeaderBaseDependencyId),
      m_uiHeaderBaseQualityLevel(other.m_uiHeaderBaseQualityLevel),
      constrained_intra_upsampling_flag(other.constrained_intra_upsampling_flag),
      m_uiBaseChromaPhaseXPlus1(other.m_uiBaseChromaPhaseXPlus1),
      m_uiBaseChromaPhaseYPlus1(other.m_uiBaseChromaPhaseYPlus1),
      m_iScaledBaseLeftOffset(other.m_iScaledBaseLeftOffset),
      m_iScaledBaseTopOffset(other.m_iScaledBaseTopOffset),
      m_iScaledBaseRightOffset(other.m_iScaledBaseRightOffset),
      m_iScaledBaseBottomOffset(other.m_iScaledBaseBottomOffset),
      adaptive_ref_fgs_flag(other.adaptive_ref_fgs_flag),
      m_iRefinementInterpolationMode(other.m_iRefinementInterpolationMode),
      m_uiBaseRefWeightZeroBlock(other.m_uiBaseRefWeightZeroBlock),
      m_uiBaseRefWeightZeroCoeff(other.m_uiBaseRefWeightZeroCoeff),
      m_bPocReset(other.m_bPocReset),
      m_pSliceGroupMap(other.m_pSliceGroupMap) {}

SliceHeaderSyntax::~SliceHeaderSyntax() = default;

int SliceHeaderSyntax::getSliceQp() const {
  return m_pPps->pic_init_qp + slice_qp_delta;
}

bool SliceHeaderSyntax::hasExplicitWeights() const {
  return (m_pPps->weighted_pred_flag && slice_type == kP) || (m_pPps->weighted_bipred_idc == 1 && slice_type == kB);
}

bool SliceHeaderSyntax::isMbaffFrameSyntax() const {
  return !m_pSps->frame_mbs_only_flag && m_pSps->mb_adaptive_frame_field_flag && !field_pic_flag;
}

StatusCode SliceHeaderSyntax::prepareSliceGroupMap() {
  return m_pPps->getSliceGroupMap(m_pSliceGroupMap, *m_pSps, field_pic_flag, slice_group_change_cycle);
}

StatusCode SliceHeaderSyntax::setPredWeightTable(const PredictionWeightTable& table, unsigned lumaDenominator,
                                                 unsigned chromaDenominator, unsigned list, bool keep) {
  luma_log_weight_denom = lumaDenominator;
  chroma_log_weight_denom = chromaDenominator;
  PredictionWeightTable& own = m_acPredWeightTable[list];
  if (!keep) {
    own.release();
    RETURN_IF_FAILED(own.allocate(getNumRefIdxActive(list)));
  }
  const unsigned count = std::min(own.getCount(), table.getCount());
  for (unsigned i = 0; i < count; ++i) {
    PredictionWeightEntry& entry = own[i];
    entry.luma_weight = table[i].luma_weight;
    entry.chroma_weight = table[i].chroma_weight;
    entry.luma_weight_flag = entry.luma_weight != (1 << lumaDenominator);
    entry.chroma_weight_flag =
        entry.chroma_weight[0] != (1 << chromaDenominator) || entry.chroma_weight[1] != (1 << chromaDenominator);
  }
  return StatusCode::Ok;
}

unsigned SliceHeaderSyntax::getWrittenFragmentOrder() const {
  return slice_type == kRefinement && !fgs_frag_flag ? 0 : fgs_frag_order;
}

// Clause 7.4.3: Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)) for H.264 slices. Scalable slices multiply
// the frame size by the rate instead, as this system has always coded them.
unsigned SliceHeaderSyntax::getSliceGroupChangeCycleBits() const {
  const uint64_t rate = uint64_t{m_pPps->slice_group_change_rate_minus1} + 1;
  if (isScalableNalUnit()) {
    const double units = static_cast<double>(m_pSps->PicWidthInMbs) * m_pSps->FrameHeightInMbs * rate + 1;
    return static_cast<unsigned>(std::ceil(std::log(units) / std::log(2.0)));
  }
  const uint64_t heightInMapUnits =
      m_pSps->frame_mbs_only_flag ? m_pSps->FrameHeightInMbs : m_pSps->FrameHeightInMbs / 2;
  const uint64_t size = uint64_t{m_pSps->PicWidthInMbs} * heightInMapUnits;
  unsigned bits = 0;
  while ((rate << bits) < size + rate) {
    ++bits;
  }
  return bits;
}

StatusCode SliceHeaderSyntax::writeSliceGroupChangeCycle(HeaderSyntaxWriterIf& writer) const {
  const PictureParameterSet& pps = *m_pPps;
  if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
    RETURN_IF_FAILED(
        writer.writeBits(slice_group_change_cycle, getSliceGroupChangeCycleBits(), "SH: slice_group_change_cycle"));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::readSliceGroupChangeCycle(HeaderSyntaxReaderIf& reader) {
  const PictureParameterSet& pps = *m_pPps;
  if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
    RETURN_IF_FAILED(
        reader.readBits(slice_group_change_cycle, getSliceGroupChangeCycleBits(), "SH: slice_group_change_cycle"));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writeNalUnitHeader(writer));
  return isScalableNalUnit() ? writeScalable(writer) : writeAvc(writer);
}

StatusCode SliceHeaderSyntax::writeNalUnitHeader(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeBits(0, 1, "NALU HEADER: forbidden_zero_bit"));
  RETURN_IF_FAILED(writer.writeBits(nal_ref_idc, 2, "NALU HEADER: nal_ref_idc"));
  RETURN_IF_FAILED(writer.writeBits(nal_unit_type, 5, "NALU HEADER: nal_unit_type"));
  if (!isScalableNalUnit()) {
    return StatusCode::Ok;
  }
  const bool refinement = slice_type == kRefinement;
  const unsigned headerQuality = refinement ? quality_level : m_uiHeaderQualityLevel;
  const bool singleFragment = refinement && !fgs_frag_flag;
  RETURN_IF_FAILED(writer.writeBits(0, 2, "NALU HEADER: reserved_zero_two_bits"));
  RETURN_IF_FAILED(writer.writeBits(priority_id, 6, "NALU HEADER: priority_id"));
  RETURN_IF_FAILED(writer.writeBits(temporal_level, 3, "NALU HEADER: temporal_level"));
  RETURN_IF_FAILED(
      writer.writeBits(refinement ? dependency_id : m_uiHeaderDependencyId, 3, "NALU HEADER: dependency_id"));
  RETURN_IF_FAILED(writer.writeBits(headerQuality, 2, "NALU HEADER: quality_level"));
  RETURN_IF_FAILED(
      writer.writeFlag(m_iBaseLayerDependencyId == -1 && headerQuality == 0, "NALU HEADER: layer_base_flag"));
  RETURN_IF_FAILED(writer.writeFlag(use_base_prediction_flag, "NALU HEADER: use_base_prediction_flag"));
  RETURN_IF_FAILED(writer.writeFlag(discardable_flag, "NALU HEADER: discardable_flag"));
  RETURN_IF_FAILED(writer.writeFlag(singleFragment || fgs_frag_flag, "NALU HEADER: fgs_frag_flag"));
  RETURN_IF_FAILED(writer.writeFlag(singleFragment || fgs_last_frag_flag, "NALU HEADER: fgs_last_frag_flag"));
  RETURN_IF_FAILED(writer.writeBits(getWrittenFragmentOrder(), 2, "NALU HEADER: fgs_frag_order"));
  RETURN_IF_FAILED(writer.writeFlag(tl0_pic_idx_present_flag, "NALU HEADER: tl0_pic_idx_present_flag"));
  if (tl0_pic_idx_present_flag) {
    RETURN_IF_FAILED(writer.writeBits(tl0_pic_idx, 8, "SH: tl0_pic_idx"));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::writePictureIdentity(HeaderSyntaxWriterIf& writer) const {
  const SequenceParameterSet& sps = *m_pSps;
  const PictureParameterSet& pps = *m_pPps;
  RETURN_IF_FAILED(
      writer.writeUe(isMbaffFrameSyntax() ? first_mb_in_slice >> 1 : first_mb_in_slice, "SH: first_mb_in_slice"));
  RETURN_IF_FAILED(writer.writeUe(slice_type, "SH: slice_type"));
  RETURN_IF_FAILED(writer.writeUe(pic_parameter_set_id, "SH: pic_parameter_set_id"));
  RETURN_IF_FAILED(writer.writeBits(frame_num, sps.log2_max_frame_num, "SH: frame_num"));
  if (!sps.frame_mbs_only_flag) {
    RETURN_IF_FAILED(writer.writeFlag(field_pic_flag, "SH: field_pic_flag"));
    if (field_pic_flag) {
      RETURN_IF_FAILED(writer.writeFlag(bottom_field_flag, "SH: bottom_field_flag"));
    }
  }
  if (isIdrNalUnit()) {
    RETURN_IF_FAILED(writer.writeUe(idr_pic_id, "SH: idr_pic_id"));
  }
  if (sps.pic_order_cnt_type == 0) {
    RETURN_IF_FAILED(writer.writeBits(pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb, "SH: pic_order_cnt_lsb"));
    if (pps.pic_order_present_flag && !field_pic_flag) {
      RETURN_IF_FAILED(writer.writeSe(delta_pic_order_cnt_bottom, "SH: delta_pic_order_cnt_bottom"));
    }
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    RETURN_IF_FAILED(writer.writeSe(delta_pic_order_cnt[0], "SH: delta_pic_order_cnt[0]"));
    if (pps.pic_order_present_flag && !field_pic_flag) {
      RETURN_IF_FAILED(writer.writeSe(delta_pic_order_cnt[1], "SH: delta_pic_order_cnt[1]"));
    }
  }
  if (pps.redundant_pic_cnt_present_flag) {
    RETURN_IF_FAILED(writer.writeUe(redundant_pic_cnt, "SH: redundant_pic_cnt"));
  }
  if (slice_type == kB) {
    RETURN_IF_FAILED(writer.writeFlag(direct_spatial_mv_pred_flag, "SH: direct_spatial_mv_pred_flag"));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::writeReferenceCounts(HeaderSyntaxWriterIf& writer) const {
  if (slice_type != kP && slice_type != kB) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(writer.writeFlag(num_ref_idx_active_override_flag, "SH: num_ref_idx_active_override_flag"));
  if (num_ref_idx_active_override_flag) {
    RETURN_IF_FAILED(writer.writeUe(num_ref_idx_l0_active - 1, "SH: num_ref_idx_l0_active_minus1"));
    if (slice_type == kB) {
      RETURN_IF_FAILED(writer.writeUe(num_ref_idx_l1_active - 1, "SH: num_ref_idx_l1_active_minus1"));
    }
  }
  RETURN_IF_FAILED(m_acReordering[0].write(writer));
  if (slice_type == kB) {
    RETURN_IF_FAILED(m_acReordering[1].write(writer));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::writeWeightTables(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeUe(luma_log_weight_denom, "PWT: luma_log_weight_denom"));
  RETURN_IF_FAILED(writer.writeUe(chroma_log_weight_denom, "PWT: chroma_log_weight_denom"));
  RETURN_IF_FAILED(m_acPredWeightTable[0].write(writer, num_ref_idx_l0_active));
  if (slice_type == kB) {
    RETURN_IF_FAILED(m_acPredWeightTable[1].write(writer, num_ref_idx_l1_active));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::writeAvc(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writePictureIdentity(writer));
  RETURN_IF_FAILED(writeReferenceCounts(writer));
  if (hasExplicitWeights()) {
    RETURN_IF_FAILED(writeWeightTables(writer));
  }
  if (nal_ref_idc != 0) {
    if (isIdrNalUnit()) {
      RETURN_IF_FAILED(writer.writeFlag(no_output_of_prior_pics_flag, "DRPM: no_output_of_prior_pics_flag"));
      RETURN_IF_FAILED(writer.writeFlag(false, "DRPM: long_term_reference_flag"));
    } else {
      RETURN_IF_FAILED(
          writer.writeFlag(adaptive_ref_pic_buffering_mode_flag, "DRPM: adaptive_ref_pic_buffering_mode_flag"));
      if (adaptive_ref_pic_buffering_mode_flag) {
        RETURN_IF_FAILED(m_cMmcoOps.write(writer));
      }
    }
  }
  if (m_pPps->entropy_coding_mode_flag && slice_type != kI) {
    RETURN_IF_FAILED(writer.writeUe(cabac_init_idc, "SH: cabac_init_idc"));
  }
  RETURN_IF_FAILED(writer.writeSe(slice_qp_delta, "SH: slice_qp_delta"));
  if (m_pPps->deblocking_filter_parameters_present_flag) {
    RETURN_IF_FAILED(m_cDeblocking.write(writer));
  }
  return writeSliceGroupChangeCycle(writer);
}

StatusCode SliceHeaderSyntax::writeScalable(HeaderSyntaxWriterIf& writer) const {
  const SequenceParameterSet& sps = *m_pSps;
  const PictureParameterSet& pps = *m_pPps;
  if (dependency_id == 0 && quality_level == 0) {
    // Only the marking of the base representation follows an H.264 base-layer picture.
    if (nal_ref_idc != 0 && use_base_prediction_flag && nal_unit_type == 20) {
      RETURN_IF_FAILED(
          writer.writeFlag(adaptive_ref_pic_marking_mode_flag, "DRPM: adaptive_ref_pic_marking_mode_flag"));
      if (adaptive_ref_pic_marking_mode_flag) {
        RETURN_IF_FAILED(m_cBaseMmcoOps.write(writer));
      }
    }
    return StatusCode::Ok;
  }

  const bool refinement = slice_type == kRefinement;
  const unsigned fragmentOrder = getWrittenFragmentOrder();
  const unsigned headerQuality = refinement ? quality_level : m_uiHeaderQualityLevel;
  const bool writtenLayerBase = m_iBaseLayerDependencyId == -1 && headerQuality == 0;

  RETURN_IF_FAILED(writePictureIdentity(writer));
  if (!refinement) {
    RETURN_IF_FAILED(writeReferenceCounts(writer));
    if (!writtenLayerBase) {
      const bool ownIds = m_uiHeaderDependencyId == dependency_id && m_uiHeaderQualityLevel == quality_level;
      const unsigned baseDependency =
          static_cast<unsigned>(ownIds ? m_iBaseLayerDependencyId : m_iHeaderBaseDependencyId);
      const unsigned baseQuality = ownIds ? m_uiBaseQualityLevel : m_uiHeaderBaseQualityLevel;
      RETURN_IF_FAILED(writer.writeUe(baseDependency * 16 + baseQuality * 4 + m_uiBaseFragmentOrder, "SH: base_id"));
      RETURN_IF_FAILED(writer.writeFlag(adaptive_prediction_flag, "SH: adaptive_prediction_flag"));
      if (!adaptive_prediction_flag) {
        RETURN_IF_FAILED(writer.writeFlag(default_base_mode_flag, "SH: default_base_mode_flag"));
        if (!default_base_mode_flag) {
          RETURN_IF_FAILED(writer.writeFlag(adaptive_motion_prediction_flag, "SH: adaptive_motion_prediction_flag"));
          if (!adaptive_motion_prediction_flag) {
            RETURN_IF_FAILED(writer.writeFlag(default_motion_prediction_flag, "SH: default_motion_prediction_flag"));
          }
        }
      }
      RETURN_IF_FAILED(writer.writeFlag(adaptive_residual_prediction_flag, "SH: adaptive_residual_prediction_flag"));
    }
    if (hasExplicitWeights()) {
      const bool baseTableWritten = !writtenLayerBase && adaptive_prediction_flag;
      if (baseTableWritten) {
        RETURN_IF_FAILED(writer.writeFlag(base_pred_weight_table_flag, "PWT: base_pred_weight_table_flag"));
      }
      if (!baseTableWritten || !base_pred_weight_table_flag) {
        RETURN_IF_FAILED(writeWeightTables(writer));
      }
    }
    if (nal_ref_idc != 0) {
      if (isIdrNalUnit()) {
        RETURN_IF_FAILED(writer.writeFlag(no_output_of_prior_pics_flag, "DRPM: no_output_of_prior_pics_flag"));
        RETURN_IF_FAILED(writer.writeFlag(false, "DRPM: long_term_reference_flag"));
      } else {
        RETURN_IF_FAILED(
            writer.writeFlag(adaptive_ref_pic_buffering_mode_flag, "DRPM: adaptive_ref_pic_buffering_mode_flag"));
        if (adaptive_ref_pic_buffering_mode_flag) {
          RETURN_IF_FAILED(m_cMmcoOps.write(writer));
        }
      }
      if (use_base_prediction_flag && nal_unit_type == 20) {
        RETURN_IF_FAILED(
            writer.writeFlag(adaptive_ref_pic_marking_mode_flag, "DRPM: adaptive_ref_pic_marking_mode_flag"));
        if (adaptive_ref_pic_marking_mode_flag) {
          RETURN_IF_FAILED(m_cBaseMmcoOps.write(writer));
        }
      }
    }
    if (pps.entropy_coding_mode_flag && slice_type != kI) {
      RETURN_IF_FAILED(writer.writeUe(cabac_init_idc, "SH: cabac_init_idc"));
    }
  }
  if (!refinement || fragmentOrder == 0) {
    RETURN_IF_FAILED(writer.writeSe(slice_qp_delta, "SH: slice_qp_delta"));
  }
  if (!refinement) {
    if (pps.deblocking_filter_parameters_present_flag) {
      RETURN_IF_FAILED(m_cDeblocking.write(writer));
    }
    if (sps.interlayer_deblocking_filter_control_present_flag) {
      RETURN_IF_FAILED(m_cInterLayerDeblocking.write(writer));
    }
    RETURN_IF_FAILED(writer.writeFlag(constrained_intra_upsampling_flag, "SH: constrained_intra_upsampling_flag"));
  }
  RETURN_IF_FAILED(writeSliceGroupChangeCycle(writer));
  if (!refinement && sps.extended_spatial_scalability > 0) {
    RETURN_IF_FAILED(writer.writeBits(m_uiBaseChromaPhaseXPlus1, 2, "SH: BaseChromaPhaseXPlus1"));
    RETURN_IF_FAILED(writer.writeBits(m_uiBaseChromaPhaseYPlus1, 2, "SH: BaseChromaPhaseXPlus1"));
    if (sps.extended_spatial_scalability == 2) {
      const int fieldDivisor = sps.frame_mbs_only_flag ? 1 : 2;
      RETURN_IF_FAILED(writer.writeSe(m_iScaledBaseLeftOffset, "SH: ScaledBaseLeftOffset"));
      RETURN_IF_FAILED(writer.writeSe(m_iScaledBaseTopOffset / fieldDivisor, "SH: ScaledBaseTopOffset"));
      RETURN_IF_FAILED(writer.writeSe(m_iScaledBaseRightOffset, "SH: ScaledBaseRightOffset"));
      RETURN_IF_FAILED(writer.writeSe(m_iScaledBaseBottomOffset / fieldDivisor, "SH: ScaledBaseBottomOffset"));
    }
  }
  if (refinement) {
    if (fragmentOrder == 0) {
      RETURN_IF_FAILED(writer.writeUe(num_mbs_in_slice - 1, "SH: num_mbs_in_slice_minus1"));
      RETURN_IF_FAILED(writer.writeFlag(luma_chroma_sep_flag, "SH: luma_chroma_sep_flag"));
      if (use_base_prediction_flag) {
        RETURN_IF_FAILED(writer.writeFlag(store_base_rep_flag, "SH: store_base_rep_flag"));
        RETURN_IF_FAILED(writer.writeFlag(adaptive_ref_fgs_flag, "SH: adaptive_ref_fgs_flag"));
        if (adaptive_ref_fgs_flag) {
          auto coded = [](unsigned weight) { return weight > 1 ? weight - 1 : 0; };
          RETURN_IF_FAILED(
              writer.writeBits(coded(m_uiBaseRefWeightZeroBlock), 5, "SH: max_diff_ref_scale_for_zero_base_block"));
          RETURN_IF_FAILED(
              writer.writeBits(coded(m_uiBaseRefWeightZeroCoeff), 5, "SH: max_diff_ref_scale_for_zero_base_coeff"));
          RETURN_IF_FAILED(writer.writeFlag(fgs_order_flag, "SH: fgs_order_flag"));
        }
      }
      RETURN_IF_FAILED(writer.writeFlag(adaptive_prediction_flag, "SH: motion_refinement_flag"));
    }
    return StatusCode::Ok;
  }
  if (!sps.frame_mbs_only_flag && !field_pic_flag && m_bBaseFrameMbsOnlyFlag) {
    RETURN_IF_FAILED(
        writer.writeFlag(base_frame_from_bot_field_coincided_flag, "SH: base_frame_from_bot_field_coincided_flag"));
  }
  if (!m_bBaseFrameMbsOnlyFlag && !m_bBaseFieldPicFlag && sps.frame_mbs_only_flag) {
    RETURN_IF_FAILED(writer.writeFlag(base_bot_field_coincided_flag, "SH: base_bot_field_coincided_flag"));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::read(HeaderSyntaxReaderIf& reader) {
  if (isScalableNalUnit()) {
    m_pReader = &reader;
    return readScalable(reader);
  }
  return readAvc(reader);
}

StatusCode SliceHeaderSyntax::readPictureIdentity(HeaderSyntaxReaderIf& reader) {
  const SequenceParameterSet& sps = *m_pSps;
  const PictureParameterSet& pps = *m_pPps;
  RETURN_IF_FAILED(reader.readBits(frame_num, sps.log2_max_frame_num, "SH: frame_num"));
  field_pic_flag = false;
  bottom_field_flag = false;
  if (!sps.frame_mbs_only_flag) {
    RETURN_IF_FAILED(reader.readFlag(field_pic_flag, "SH: field_pic_flag"));
    if (field_pic_flag) {
      RETURN_IF_FAILED(reader.readFlag(bottom_field_flag, "SH: bottom_field_flag"));
    }
  }
  // first_mb_in_slice is still as coded: a pair address in an MBAFF frame.
  const unsigned codedUnits = sps.getMbCount() >> ((field_pic_flag || isMbaffFrameSyntax()) ? 1 : 0);
  if (first_mb_in_slice >= codedUnits) {
    return fail(StatusCode::InvalidValue, "SH: first_mb_in_slice is %u; the picture has %u %s", first_mb_in_slice,
                codedUnits, isMbaffFrameSyntax() ? "macroblock pairs" : "macroblocks");
  }
  if (isIdrNalUnit()) {
    RETURN_IF_FAILED(reader.readUe(idr_pic_id, "SH: idr_pic_id"));
    if (idr_pic_id > 65535) {
      return fail(StatusCode::InvalidValue, "SH: idr_pic_id is %u; at most 65535", idr_pic_id);
    }
  }
  if (sps.pic_order_cnt_type == 0) {
    RETURN_IF_FAILED(reader.readBits(pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb, "SH: pic_order_cnt_lsb"));
    if (pps.pic_order_present_flag && !field_pic_flag) {
      RETURN_IF_FAILED(reader.readSe(delta_pic_order_cnt_bottom, "SH: delta_pic_order_cnt_bottom"));
    }
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    RETURN_IF_FAILED(reader.readSe(delta_pic_order_cnt[0], "SH: delta_pic_order_cnt[0]"));
    if (pps.pic_order_present_flag && !field_pic_flag) {
      RETURN_IF_FAILED(reader.readSe(delta_pic_order_cnt[1], "SH: delta_pic_order_cnt[1]"));
    }
  }
  if (pps.redundant_pic_cnt_present_flag) {
    RETURN_IF_FAILED(reader.readUe(redundant_pic_cnt, "SH: redundant_pic_cnt"));
    if (redundant_pic_cnt > 127) {
      return fail(StatusCode::InvalidValue, "SH: redundant_pic_cnt is %u; at most 127", redundant_pic_cnt);
    }
  }
  if (slice_type == kB) {
    RETURN_IF_FAILED(reader.readFlag(direct_spatial_mv_pred_flag, "SH: direct_spatial_mv_pred_flag"));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::readReferenceCounts(HeaderSyntaxReaderIf& reader) {
  num_ref_idx_l0_active = m_pPps->num_ref_idx_l0_active;
  num_ref_idx_l1_active = m_pPps->num_ref_idx_l1_active;
  num_ref_idx_active_override_flag = false;
  RETURN_IF_FAILED(reader.readFlag(num_ref_idx_active_override_flag, "SH: num_ref_idx_active_override_flag"));
  if (num_ref_idx_active_override_flag) {
    unsigned value = 0;
    RETURN_IF_FAILED(reader.readUe(value, "SH: num_ref_idx_l0_active_minus1"));
    num_ref_idx_l0_active = value < kReferenceListCapacity ? value + 1 : kReferenceListCapacity + 1;
    if (slice_type == kB) {
      RETURN_IF_FAILED(reader.readUe(value, "SH: num_ref_idx_l1_active_minus1"));
      num_ref_idx_l1_active = value < kReferenceListCapacity ? value + 1 : kReferenceListCapacity + 1;
    }
  }
  if (slice_type != kB) {
    num_ref_idx_l1_active = 0;
  }
  // Field macroblocks of an MBAFF frame address twice as many references, and a list holds 64.
  const unsigned limit = isMbaffFrameSyntax() ? kReferenceListCapacity / 2 : kReferenceListCapacity;
  if (num_ref_idx_l0_active > limit || num_ref_idx_l1_active > limit) {
    return fail(StatusCode::InvalidValue, "SH: %u and %u active references; at most %u", num_ref_idx_l0_active,
                num_ref_idx_l1_active, limit);
  }
  RETURN_IF_FAILED(m_acReordering[0].read(reader, num_ref_idx_l0_active));
  m_acReordering[1].clear();
  if (slice_type == kB) {
    RETURN_IF_FAILED(m_acReordering[1].read(reader, num_ref_idx_l1_active));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::readWeightTables(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readUe(luma_log_weight_denom, "PWT: luma_log_weight_denom"));
  RETURN_IF_FAILED(reader.readUe(chroma_log_weight_denom, "PWT: chroma_log_weight_denom"));
  if (luma_log_weight_denom > 7 || chroma_log_weight_denom > 7) {
    return fail(StatusCode::InvalidValue, "PWT: luma_log_weight_denom %u or chroma_log_weight_denom %u above 7",
                luma_log_weight_denom, chroma_log_weight_denom);
  }
  for (PredictionWeightTable& table : m_acPredWeightTable) {
    table.release();
    RETURN_IF_FAILED(table.allocate(PredictionWeightTable::kMaxEntries));
    table.initDefault(luma_log_weight_denom, chroma_log_weight_denom);
  }
  RETURN_IF_FAILED(m_acPredWeightTable[0].read(reader, num_ref_idx_l0_active));
  if (slice_type == kB) {
    RETURN_IF_FAILED(m_acPredWeightTable[1].read(reader, num_ref_idx_l1_active));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::readQp(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readSe(slice_qp_delta, "SH: slice_qp_delta"));
  const int qp = getSliceQp();
  if (qp < 0 || qp > 51) {
    return fail(StatusCode::InvalidValue, "SH: slice_qp_delta %d gives QP %d; it must lie in 0..51", slice_qp_delta,
                qp);
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::readAvc(HeaderSyntaxReaderIf& reader) {
  if (slice_type > kI) {
    return fail(StatusCode::Failure, "SH: slice_type %u (SP or SI) is not supported", slice_type);
  }
  RETURN_IF_FAILED(readPictureIdentity(reader));
  if (isIdrNalUnit() && frame_num != 0) {
    return fail(StatusCode::Failure, "SH: frame_num of an IDR picture is %u; it must be 0", frame_num);
  }
  num_ref_idx_l0_active = m_pPps->num_ref_idx_l0_active;
  num_ref_idx_l1_active = 0;
  if (slice_type != kI) {
    RETURN_IF_FAILED(readReferenceCounts(reader));
  }
  if (hasExplicitWeights()) {
    RETURN_IF_FAILED(readWeightTables(reader));
  }
  m_cMmcoOps.clear();
  adaptive_ref_pic_buffering_mode_flag = false;
  if (nal_ref_idc != 0) {
    if (isIdrNalUnit()) {
      bool longTerm = false;
      RETURN_IF_FAILED(reader.readFlag(no_output_of_prior_pics_flag, "DRPM: no_output_of_prior_pics_flag"));
      RETURN_IF_FAILED(reader.readFlag(longTerm, "DRPM: long_term_reference_flag"));
      if (longTerm) {
        return fail(StatusCode::Failure, "DRPM: long_term_reference_flag is 1; long-term references are not supported");
      }
    } else {
      RETURN_IF_FAILED(
          reader.readFlag(adaptive_ref_pic_buffering_mode_flag, "DRPM: adaptive_ref_pic_buffering_mode_flag"));
      if (adaptive_ref_pic_buffering_mode_flag) {
        RETURN_IF_FAILED(m_cMmcoOps.read(reader));
      }
    }
  }
  cabac_init_idc = 0;
  if (m_pPps->entropy_coding_mode_flag && slice_type != kI) {
    RETURN_IF_FAILED(reader.readUe(cabac_init_idc, "SH: cabac_init_idc"));
    if (cabac_init_idc > 2) {
      return fail(StatusCode::InvalidValue, "SH: cabac_init_idc is %u; at most 2", cabac_init_idc);
    }
  }
  RETURN_IF_FAILED(readQp(reader));
  m_cDeblocking = {};
  if (m_pPps->deblocking_filter_parameters_present_flag) {
    RETURN_IF_FAILED(m_cDeblocking.read(reader));
  }
  return readSliceGroupChangeCycle(reader);
}

StatusCode SliceHeaderSyntax::readScalable(HeaderSyntaxReaderIf& reader) {
  const SequenceParameterSet& sps = *m_pSps;
  const PictureParameterSet& pps = *m_pPps;
  if (slice_type > kRefinement) {
    return fail(StatusCode::InvalidValue, "SH: slice_type is %u; at most 3 in a scalable slice", slice_type);
  }
  const bool refinement = slice_type == kRefinement;
  const unsigned fragmentOrder = fgs_frag_order;

  RETURN_IF_FAILED(readPictureIdentity(reader));
  if (!refinement) {
    num_ref_idx_l0_active = pps.num_ref_idx_l0_active;
    num_ref_idx_l1_active = 0;
    if (slice_type != kI) {
      RETURN_IF_FAILED(readReferenceCounts(reader));
    }
    if (layer_base_flag) {
      m_iBaseLayerDependencyId = -1;
      m_uiBaseQualityLevel = 0;
      m_uiBaseFragmentOrder = 0;
      adaptive_prediction_flag = false;
    } else {
      unsigned base_id = 0;
      RETURN_IF_FAILED(reader.readUe(base_id, "SH: base_id"));
      if ((base_id >> 4) > dependency_id) {
        return fail(StatusCode::InvalidValue, "SH: base_id %u names dependency layer %u above the slice's %u", base_id,
                    base_id >> 4, dependency_id);
      }
      m_iBaseLayerDependencyId = static_cast<int>(base_id >> 4);
      m_uiBaseQualityLevel = (base_id >> 2) & 3;
      m_uiBaseFragmentOrder = base_id & 3;
      RETURN_IF_FAILED(reader.readFlag(adaptive_prediction_flag, "SH: adaptive_prediction_flag"));
      if (!adaptive_prediction_flag) {
        RETURN_IF_FAILED(reader.readFlag(default_base_mode_flag, "SH: default_base_mode_flag"));
        if (!default_base_mode_flag) {
          RETURN_IF_FAILED(reader.readFlag(adaptive_motion_prediction_flag, "SH: adaptive_motion_prediction_flag"));
          if (!adaptive_motion_prediction_flag) {
            RETURN_IF_FAILED(reader.readFlag(default_motion_prediction_flag, "SH: default_motion_prediction_flag"));
          }
        }
      }
      RETURN_IF_FAILED(reader.readFlag(adaptive_residual_prediction_flag, "SH: adaptive_residual_prediction_flag"));
    }
    base_pred_weight_table_flag = false;
    if (hasExplicitWeights()) {
      if (adaptive_prediction_flag) {
        RETURN_IF_FAILED(reader.readFlag(base_pred_weight_table_flag, "PWT: base_pred_weight_table_flag"));
      }
      if (layer_base_flag || !base_pred_weight_table_flag) {
        RETURN_IF_FAILED(readWeightTables(reader));
      }
    }
    m_cMmcoOps.clear();
    adaptive_ref_pic_buffering_mode_flag = false;
    if (nal_ref_idc != 0) {
      if (isIdrNalUnit()) {
        bool longTerm = false;
        RETURN_IF_FAILED(reader.readFlag(no_output_of_prior_pics_flag, "DRPM: no_output_of_prior_pics_flag"));
        RETURN_IF_FAILED(reader.readFlag(longTerm, "DRPM: long_term_reference_flag"));
        if (longTerm) {
          return fail(StatusCode::Failure,
                      "DRPM: long_term_reference_flag is 1; long-term references are not supported");
        }
      } else {
        RETURN_IF_FAILED(
            reader.readFlag(adaptive_ref_pic_buffering_mode_flag, "DRPM: adaptive_ref_pic_buffering_mode_flag"));
        if (adaptive_ref_pic_buffering_mode_flag) {
          RETURN_IF_FAILED(m_cMmcoOps.read(reader));
        }
      }
      if (use_base_prediction_flag && nal_unit_type == 20) {
        RETURN_IF_FAILED(
            reader.readFlag(adaptive_ref_pic_marking_mode_flag, "DRPM: adaptive_ref_pic_marking_mode_flag"));
        if (adaptive_ref_pic_marking_mode_flag) {
          RETURN_IF_FAILED(m_cBaseMmcoOps.read(reader));
        }
      }
    }
    cabac_init_idc = 0;
    if (pps.entropy_coding_mode_flag && slice_type != kI) {
      RETURN_IF_FAILED(reader.readUe(cabac_init_idc, "SH: cabac_init_idc"));
      if (cabac_init_idc > 2) {
        return fail(StatusCode::InvalidValue, "SH: cabac_init_idc is %u; at most 2", cabac_init_idc);
      }
    }
  }
  if (!refinement || fragmentOrder == 0) {
    RETURN_IF_FAILED(readQp(reader));
  }
  if (!refinement) {
    m_cDeblocking = {};
    if (pps.deblocking_filter_parameters_present_flag) {
      RETURN_IF_FAILED(m_cDeblocking.read(reader));
    }
    m_cInterLayerDeblocking = {};
    if (sps.interlayer_deblocking_filter_control_present_flag) {
      RETURN_IF_FAILED(m_cInterLayerDeblocking.read(reader));
    }
    RETURN_IF_FAILED(reader.readFlag(constrained_intra_upsampling_flag, "SH: constrained_intra_upsampling_flag"));
  }
  RETURN_IF_FAILED(readSliceGroupChangeCycle(reader));
  if (!refinement && sps.extended_spatial_scalability > 0) {
    RETURN_IF_FAILED(reader.readBits(m_uiBaseChromaPhaseXPlus1, 2, "SH: BaseChromaPhaseXPlus1"));
    RETURN_IF_FAILED(reader.readBits(m_uiBaseChromaPhaseYPlus1, 2, "SH: BaseChromaPhaseYPlus1"));
    if (sps.extended_spatial_scalability == 2) {
      const int fieldFactor = sps.frame_mbs_only_flag ? 1 : 2;
      RETURN_IF_FAILED(reader.readSe(m_iScaledBaseLeftOffset, "SH: ScaledBaseLeftOffset"));
      RETURN_IF_FAILED(reader.readSe(m_iScaledBaseTopOffset, "SH: ScaledBaseTopOffset"));
      RETURN_IF_FAILED(reader.readSe(m_iScaledBaseRightOffset, "SH: ScaledBaseRightOffset"));
      RETURN_IF_FAILED(reader.readSe(m_iScaledBaseBottomOffset, "SH: ScaledBaseBottomOffset"));
      m_iScaledBaseTopOffset *= fieldFactor;
      m_iScaledBaseBottomOffset *= fieldFactor;
    }
  }
  if (!refinement || fragmentOrder != 0) {
    return StatusCode::Ok;
  }

  unsigned value = 0;
  RETURN_IF_FAILED(reader.readUe(value, "SH: num_mbs_in_slice_minus1"));
  if (value >= sps.getMbCount()) {
    return fail(StatusCode::InvalidValue, "SH: num_mbs_in_slice_minus1 is %u; the picture has %u macroblocks", value,
                sps.getMbCount());
  }
  num_mbs_in_slice = value + 1;
  RETURN_IF_FAILED(reader.readFlag(luma_chroma_sep_flag, "SH: luma_chroma_sep_flag"));
  adaptive_ref_fgs_flag = false;
  if (use_base_prediction_flag) {
    RETURN_IF_FAILED(reader.readFlag(store_base_rep_flag, "SH: store_base_rep_flag"));
    RETURN_IF_FAILED(reader.readFlag(adaptive_ref_fgs_flag, "SH: adaptive_ref_fgs_flag"));
  }
  m_uiBaseRefWeightZeroBlock = 0;
  m_uiBaseRefWeightZeroCoeff = 0;
  fgs_order_flag = false;
  if (adaptive_ref_fgs_flag) {
    auto weight = [](unsigned coded) { return coded > 0 ? coded + 1 : 0; };
    RETURN_IF_FAILED(reader.readBits(value, 5, "SH: base_ref_weight_for_zero_base_block"));
    m_uiBaseRefWeightZeroBlock = weight(value);
    RETURN_IF_FAILED(reader.readBits(value, 5, "SH: base_ref_weight_for_zero_base_coeff"));
    m_uiBaseRefWeightZeroCoeff = weight(value);
    RETURN_IF_FAILED(reader.readFlag(fgs_order_flag, "SH: fgs_order_flag"));
  }
  RETURN_IF_FAILED(reader.readFlag(adaptive_prediction_flag, "SH: motion_refinement_flag"));
  vector_mode_index = 0;
  if (sps.NumFgsVectorModes == 2) {
    bool bit = false;
    RETURN_IF_FAILED(reader.readFlag(bit, "SH: vector_mode_index"));
    vector_mode_index = bit ? 0 : 1;
  } else if (sps.NumFgsVectorModes > 2) {
    RETURN_IF_FAILED(reader.readUe(vector_mode_index, "SH: vector_mode_index"));
    if (vector_mode_index >= sps.NumFgsVectorModes) {
      return fail(StatusCode::InvalidValue, "SH: vector_mode_index is %u; the SPS has %u vector modes",
                  vector_mode_index, sps.NumFgsVectorModes);
    }
  }
  const FgsVectorMode& mode = sps.fgsVectorModes[vector_mode_index];
  m_cFgsVectorMode.fgs_cycle_aligned_fragment = sps.fgs_cycle_aligned_fragment;
  m_cFgsVectorMode.fgs_coding_mode = mode.fgs_coding_mode;
  if (!mode.fgs_coding_mode) {
    m_cFgsVectorMode.GroupingSize = mode.GroupingSize;
  } else {
    m_cFgsVectorMode.GroupingSize = 1;
    m_cFgsVectorMode.NumPosVectors = mode.NumPosVectors;
    m_cFgsVectorMode.PosVect = mode.PosVect;
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::readBaseFieldCoincidenceFlags() {
  if (slice_type == kRefinement) {
    return StatusCode::Ok;
  }
  if (!m_pReader) {
    return fail(StatusCode::Failure, "SH: the coincidence flags of a slice that was not read");
  }
  base_frame_from_bot_field_coincided_flag = false;
  base_bot_field_coincided_flag = false;
  const SequenceParameterSet& sps = *m_pSps;
  if (!sps.frame_mbs_only_flag && !field_pic_flag && m_bBaseFrameMbsOnlyFlag) {
    RETURN_IF_FAILED(
        m_pReader->readFlag(base_frame_from_bot_field_coincided_flag, "SH: base_frame_from_bot_field_coincided_flag"));
  }
  if (!m_bBaseFrameMbsOnlyFlag && !m_bBaseFieldPicFlag && sps.frame_mbs_only_flag) {
    RETURN_IF_FAILED(m_pReader->readFlag(base_bot_field_coincided_flag, "SH: base_bot_field_coincided_flag"));
  }
  return StatusCode::Ok;
}

}  // namespace h264
