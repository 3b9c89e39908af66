// Writing a slice header: the NAL unit header, the H.264 header (7.3.3) and the scalable header.

#include "common/syntax/header_syntax_writer_if.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header_syntax.h"
#include "common/syntax/slice_header_syntax_internal.h"

namespace h264 {

// Serialises a slice header field by field, with the NAL unit header first and then either the
// plain H.264 syntax or the scalable one. Both bodies share the helpers for picture identity,
// reference counts, weight tables and slice group cycle, so a change in one of those affects both
// kinds of slice. Nearly every condition comes from the parameter sets or from flags written
// earlier, and a parser must be able to repeat it, so order and conditions are part of the format.
// The first write that fails ends the work and its status is returned. Both parameter set pointers
// must be set before the body is written.
StatusCode SliceHeaderSyntax::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writeNalUnitHeader(writer));
  return isScalableNalUnit() ? writeScalable(writer) : writeAvc(writer);
}

StatusCode SliceHeaderSyntax::writeNalUnitHeader(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeBits(0, 1, "NALU HEADER: forbidden_zero_bit"));
  RETURN_IF_FAILED(writer.writeBits(nal_ref_idc, 2, "NALU HEADER: nal_ref_idc"));
  RETURN_IF_FAILED(writer.writeBits(nal_unit_type, 5, "NALU HEADER: nal_unit_type"));
  // A plain unit ends here after 1 + 2 + 5 bits, one byte: nal_ref_idc 3 with nal_unit_type 5
  // gives 0 11 00101, or 0x65.
  if (!isScalableNalUnit()) {
    return StatusCode::Ok;
  }
  const bool refinement = slice_type == kRefinement;
  // A refinement slice states its own quality level, while other slices state the separately held
  // header value. writeScalable makes the same choice and has to stay in step with this one.
  const unsigned headerQuality = refinement ? quality_level : m_uiHeaderQualityLevel;
  // A refinement that is not split is signalled as a single fragment that is also the last one, so
  // both fragment flags below are written as 1 even though fgs_frag_flag is false.
  const bool singleFragment = refinement && !fgs_frag_flag;
  // The extension from here to tl0_pic_idx_present_flag adds 24 bits, three whole bytes;
  // tl0_pic_idx adds a fourth byte when present.
  RETURN_IF_FAILED(writer.writeBits(0, 2, "NALU HEADER: reserved_zero_two_bits"));
  RETURN_IF_FAILED(writer.writeBits(priority_id, 6, "NALU HEADER: priority_id"));
  RETURN_IF_FAILED(writer.writeBits(temporal_level, 3, "NALU HEADER: temporal_level"));
  RETURN_IF_FAILED(
      writer.writeBits(refinement ? dependency_id : m_uiHeaderDependencyId, 3, "NALU HEADER: dependency_id"));
  RETURN_IF_FAILED(writer.writeBits(headerQuality, 2, "NALU HEADER: quality_level"));
  // The flag is set only for quality 0 without a base layer, where -1 stands for "no base layer".
  // The slice header body leaves out base_id under the same condition.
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

// Writes the leading fields that the plain and the scalable header have in common. Field widths
// and optional fields follow the active parameter sets, so a parser needs the same sets to stay
// aligned.
StatusCode SliceHeaderSyntax::writePictureIdentity(HeaderSyntaxWriterIf& writer) const {
  const SequenceParameterSet& sps = *m_pSps;
  const PictureParameterSet& pps = *m_pPps;
  // In MBAFF frames the position is coded in macroblock pairs, so a slice starting at macroblock
  // 46 is written as 23.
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
  // Type 0 sends the low bits of the count and type 1 sends deltas, unless the SPS declares them
  // always zero. Any other type writes nothing here. The second value is for frames only, since a
  // single field has no bottom field to offset.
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

// Writes list sizes and reordering commands, for P and B slices only; the other types return
// without writing a bit. Without the override flag no counts are sent, and the parser falls back
// on the defaults of the PPS.
StatusCode SliceHeaderSyntax::writeReferenceCounts(HeaderSyntaxWriterIf& writer) const {
  if (slice_type != kP && slice_type != kB) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(writer.writeFlag(num_ref_idx_active_override_flag, "SH: num_ref_idx_active_override_flag"));
  if (num_ref_idx_active_override_flag) {
    // The count is coded less one, so it must be at least 1 here: three active references are
    // written as 2.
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

// Callers must check hasExplicitWeights() first, since nothing here tests whether weights apply.
// Each table is written for the number of active references, so those counts must match what
// writeReferenceCounts signalled.
StatusCode SliceHeaderSyntax::writeWeightTables(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeUe(luma_log_weight_denom, "PWT: luma_log_weight_denom"));
  RETURN_IF_FAILED(writer.writeUe(chroma_log_weight_denom, "PWT: chroma_log_weight_denom"));
  RETURN_IF_FAILED(m_acPredWeightTable[0].write(writer, num_ref_idx_l0_active));
  if (slice_type == kB) {
    RETURN_IF_FAILED(m_acPredWeightTable[1].write(writer, num_ref_idx_l1_active));
  }
  return StatusCode::Ok;
}

// Writes the body of a plain H.264 slice header, in the order of the standard's syntax table.
StatusCode SliceHeaderSyntax::writeAvc(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writePictureIdentity(writer));
  RETURN_IF_FAILED(writeReferenceCounts(writer));
  if (hasExplicitWeights()) {
    RETURN_IF_FAILED(writeWeightTables(writer));
  }
  // Marking commands exist only for reference pictures; with nal_ref_idc 0 a parser goes straight
  // on to the next field.
  if (nal_ref_idc != 0) {
    if (isIdrNalUnit()) {
      RETURN_IF_FAILED(writer.writeFlag(no_output_of_prior_pics_flag, "DRPM: no_output_of_prior_pics_flag"));
      // The value is fixed, so an IDR picture is always marked as a short-term reference.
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

// Writes the body for a scalable unit in one of three shapes: almost nothing for dependency 0 and
// quality 0, a full header with inter-layer fields for ordinary slices, and a short one for
// refinement slices.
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
  // The same helper supplies fgs_frag_order in the NAL unit header, so the fields left out of
  // later fragments agree with the order a parser has read.
  const unsigned fragmentOrder = getWrittenFragmentOrder();
  const unsigned headerQuality = refinement ? quality_level : m_uiHeaderQualityLevel;
  // Repeats the condition of layer_base_flag. If the two differed, a parser would expect base_id
  // where none was written, or the reverse.
  const bool writtenLayerBase = m_iBaseLayerDependencyId == -1 && headerQuality == 0;

  RETURN_IF_FAILED(writePictureIdentity(writer));
  if (!refinement) {
    RETURN_IF_FAILED(writeReferenceCounts(writer));
    if (!writtenLayerBase) {
      // When the identifiers in the NAL unit header are the slice's own, its real base layer is
      // named. Otherwise the base held for the header is used, so that base_id fits the
      // identifiers actually written.
      const bool ownIds = m_uiHeaderDependencyId == dependency_id && m_uiHeaderQualityLevel == quality_level;
      const unsigned baseDependency =
          static_cast<unsigned>(ownIds ? m_iBaseLayerDependencyId : m_iHeaderBaseDependencyId);
      const unsigned baseQuality = ownIds ? m_uiBaseQualityLevel : m_uiHeaderBaseQualityLevel;
      // Packs three numbers into one, with two bits each for quality and fragment: dependency 1,
      // quality 2, fragment 0 gives 16 + 8 + 0 = 24.
      RETURN_IF_FAILED(writer.writeUe(baseDependency * 16 + baseQuality * 4 + m_uiBaseFragmentOrder, "SH: base_id"));
      RETURN_IF_FAILED(writer.writeFlag(adaptive_prediction_flag, "SH: adaptive_prediction_flag"));
      // Each flag is sent only while the one before it is 0. With adaptive_prediction_flag set
      // none of the three follows, because the choices are then left to the macroblocks.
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
      // Weights can be taken from the base layer only if there is one and prediction is adaptive.
      // In that case a flag comes first, and the slice's own tables follow only when it is 0.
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
      // The base representation has its own command list, separate from the marking of the picture
      // itself just above.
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
  // Later fragments of a refinement continue the first one, so only fragment 0 carries the QP.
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
      // When the SPS allows field coding, the vertical offsets are sent in halved units: a top
      // offset of 8 is written as 4. Horizontal offsets are not scaled.
      const int fieldDivisor = sps.frame_mbs_only_flag ? 1 : 2;
      RETURN_IF_FAILED(writer.writeSe(m_iScaledBaseLeftOffset, "SH: ScaledBaseLeftOffset"));
      RETURN_IF_FAILED(writer.writeSe(m_iScaledBaseTopOffset / fieldDivisor, "SH: ScaledBaseTopOffset"));
      RETURN_IF_FAILED(writer.writeSe(m_iScaledBaseRightOffset, "SH: ScaledBaseRightOffset"));
      RETURN_IF_FAILED(writer.writeSe(m_iScaledBaseBottomOffset / fieldDivisor, "SH: ScaledBaseBottomOffset"));
    }
  }
  if (refinement) {
    // Later fragments carry none of these fields, so a reader has to keep the values of the first
    // one; the access unit scan does so with the macroblock count.
    if (fragmentOrder == 0) {
      RETURN_IF_FAILED(writer.writeUe(num_mbs_in_slice - 1, "SH: num_mbs_in_slice_minus1"));
      RETURN_IF_FAILED(writer.writeFlag(luma_chroma_sep_flag, "SH: luma_chroma_sep_flag"));
      if (use_base_prediction_flag) {
        RETURN_IF_FAILED(writer.writeFlag(store_base_rep_flag, "SH: store_base_rep_flag"));
        RETURN_IF_FAILED(writer.writeFlag(adaptive_ref_fgs_flag, "SH: adaptive_ref_fgs_flag"));
        if (adaptive_ref_fgs_flag) {
          // Weights are coded less one to fit five bits: 32 becomes 31, while 0 and 1 both become
          // 0.
          auto coded = [](unsigned weight) { return weight > 1 ? weight - 1 : 0; };
          RETURN_IF_FAILED(
              writer.writeBits(coded(m_uiBaseRefWeightZeroBlock), 5, "SH: max_diff_ref_scale_for_zero_base_block"));
          RETURN_IF_FAILED(
              writer.writeBits(coded(m_uiBaseRefWeightZeroCoeff), 5, "SH: max_diff_ref_scale_for_zero_base_coeff"));
          RETURN_IF_FAILED(writer.writeFlag(fgs_order_flag, "SH: fgs_order_flag"));
        }
      }
      // Refinement slices reuse adaptive_prediction_flag to say that motion is refined as well.
      RETURN_IF_FAILED(writer.writeFlag(adaptive_prediction_flag, "SH: motion_refinement_flag"));
    }
    return StatusCode::Ok;
  }
  // This flag and the next exclude each other: the first needs an interlace-capable SPS over a
  // frame-only base, the second a frame-only SPS over a base frame that may hold fields.
  if (!sps.frame_mbs_only_flag && !field_pic_flag && m_bBaseFrameMbsOnlyFlag) {
    RETURN_IF_FAILED(
        writer.writeFlag(base_frame_from_bot_field_coincided_flag, "SH: base_frame_from_bot_field_coincided_flag"));
  }
  if (!m_bBaseFrameMbsOnlyFlag && !m_bBaseFieldPicFlag && sps.frame_mbs_only_flag) {
    RETURN_IF_FAILED(writer.writeFlag(base_bot_field_coincided_flag, "SH: base_bot_field_coincided_flag"));
  }
  return StatusCode::Ok;
}

StatusCode SliceHeaderSyntax::writeSliceGroupChangeCycle(HeaderSyntaxWriterIf& writer) const {
  const PictureParameterSet& pps = *m_pPps;
  // Only map types 3 to 5 describe slice groups that change over time, so only they need the
  // current cycle. The bit count comes from a helper, not from a fixed width.
  if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
    RETURN_IF_FAILED(
        writer.writeBits(slice_group_change_cycle, getSliceGroupChangeCycleBits(), "SH: slice_group_change_cycle"));
  }
  return StatusCode::Ok;
}

}  // namespace h264
