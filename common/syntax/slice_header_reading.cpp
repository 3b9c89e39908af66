// Reading a slice header: the H.264 header (7.3.3) and the scalable header, with their checks.

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header_syntax.h"
#include "common/syntax/slice_header_syntax_internal.h"

namespace h264 {

// Parses the bits after the NAL unit header into the object's public fields, in bitstream order,
// and stops at the first failed read or out-of-range value. Two paths, one for plain H.264 slices
// and one for scalable slices, share helpers for picture identity, reference counts, weight
// tables, QP and the slice-group cycle. Fields read early decide which later elements exist and
// how wide they are, so the order of calls cannot change. After a failure the fields parsed so far
// keep their new values. The coincidence flags are read by a separate later call through the
// stored reader, which must still exist then and stand just behind the header.
StatusCode SliceHeaderSyntax::read(HeaderSyntaxReaderIf& reader) {
  if (isScalableNalUnit()) {
    m_pReader = &reader;
    return readScalable(reader);
  }
  return readAvc(reader);
}

// Reads the elements that tell which picture the slice belongs to, from frame_num to the direct
// prediction flag. Both paths call it first, because field_pic_flag settles the macroblock range
// here and the MBAFF limits in readReferenceCounts().
StatusCode SliceHeaderSyntax::readPictureIdentity(HeaderSyntaxReaderIf& reader) {
  const SequenceParameterSet& sps = *m_pSps;
  const PictureParameterSet& pps = *m_pPps;
  RETURN_IF_FAILED(reader.readBits(frame_num, sps.log2_max_frame_num, "SH: frame_num"));
  // Both flags are cleared first because a stream with frame_mbs_only_flag set codes neither, and
  // the slice must then count as part of a frame.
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
  // The width of pic_order_cnt_lsb comes from the SPS. The bottom delta is coded for frames only,
  // since a field slice describes a single field. Elements that are not coded leave their fields
  // untouched, so in a new object they stay 0.
  if (sps.pic_order_cnt_type == 0) {
    RETURN_IF_FAILED(reader.readBits(pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb, "SH: pic_order_cnt_lsb"));
    if (pps.pic_order_present_flag && !field_pic_flag) {
      RETURN_IF_FAILED(reader.readSe(delta_pic_order_cnt_bottom, "SH: delta_pic_order_cnt_bottom"));
    }
  }
  // Type 1 derives the order from frame_num and codes only corrections to it; the SPS can declare
  // these to be always zero, and then no bits are present. Type 2 codes nothing in this header.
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
  // The PPS counts are loaded first, so they remain in force when the override flag is 0.
  num_ref_idx_l0_active = m_pPps->num_ref_idx_l0_active;
  num_ref_idx_l1_active = m_pPps->num_ref_idx_l1_active;
  num_ref_idx_active_override_flag = false;
  RETURN_IF_FAILED(reader.readFlag(num_ref_idx_active_override_flag, "SH: num_ref_idx_active_override_flag"));
  if (num_ref_idx_active_override_flag) {
    unsigned value = 0;
    RETURN_IF_FAILED(reader.readUe(value, "SH: num_ref_idx_l0_active_minus1"));
    // The coded value is one less than the count. Anything too large becomes capacity + 1, which
    // the limit check below refuses; adding 1 directly would wrap the largest unsigned value to 0
    // and pass. With a capacity of 64, 63 gives 64 and 64 gives 65.
    num_ref_idx_l0_active = value < kReferenceListCapacity ? value + 1 : kReferenceListCapacity + 1;
    if (slice_type == kB) {
      RETURN_IF_FAILED(reader.readUe(value, "SH: num_ref_idx_l1_active_minus1"));
      num_ref_idx_l1_active = value < kReferenceListCapacity ? value + 1 : kReferenceListCapacity + 1;
    }
  }
  // The PPS count for list 1 was loaded whatever the slice type. It must be dropped for P slices
  // before the limit check, which tests both lists.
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
  // List 1 is emptied even for P slices, so commands from an earlier read into this object do not
  // survive.
  m_acReordering[1].clear();
  if (slice_type == kB) {
    RETURN_IF_FAILED(m_acReordering[1].read(reader, num_ref_idx_l1_active));
  }
  return StatusCode::Ok;
}

// Reads both denominators, resets both tables to default weights and then parses the coded
// entries. The active reference counts must be final, because they say how many entries to parse.
StatusCode SliceHeaderSyntax::readWeightTables(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readUe(luma_log_weight_denom, "PWT: luma_log_weight_denom"));
  RETURN_IF_FAILED(reader.readUe(chroma_log_weight_denom, "PWT: chroma_log_weight_denom"));
  // Checked before use, as the default weight is 1 shifted left by the denominator: 32 for 5, and
  // at most 128 for 7.
  if (luma_log_weight_denom > 7 || chroma_log_weight_denom > 7) {
    return fail(StatusCode::InvalidValue, "PWT: luma_log_weight_denom %u or chroma_log_weight_denom %u above 7",
                luma_log_weight_denom, chroma_log_weight_denom);
  }
  // Both tables are rebuilt at full size, also for a P slice, whose list 1 table then holds
  // defaults only. The defaults depend on the denominators, so this follows their check, and it
  // precedes the reads so that they start from defaults.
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

// Checks the sum rather than the delta, since the permitted delta depends on the PPS. With
// pic_init_qp 28, a delta of -28 gives QP 0 and is accepted, while -29 gives -1 and is refused.
StatusCode SliceHeaderSyntax::readQp(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readSe(slice_qp_delta, "SH: slice_qp_delta"));
  const int qp = getSliceQp();
  if (qp < 0 || qp > 51) {
    return fail(StatusCode::InvalidValue, "SH: slice_qp_delta %d gives QP %d; it must lie in 0..51", slice_qp_delta,
                qp);
  }
  return StatusCode::Ok;
}

// Parses the header of a plain H.264 slice. The caller must have set slice_type, nal_ref_idc and
// nal_unit_type, as they select the optional parts.
StatusCode SliceHeaderSyntax::readAvc(HeaderSyntaxReaderIf& reader) {
  // H.264 also codes slice types as 5 to 9; these are refused here too, so slice_type must arrive
  // already reduced to the range 0 to 4.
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
  // Marking commands of an earlier read are dropped first: a non-reference slice, an IDR slice or
  // a clear mode flag brings no new ones.
  m_cMmcoOps.clear();
  adaptive_ref_pic_buffering_mode_flag = false;
  // With nal_ref_idc 0 the picture is not used for reference, so no marking syntax is present. An
  // IDR slice codes two flags instead of a command list, because the IDR picture already empties
  // the reference buffer.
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
  // Reset to the defaults first, which then apply when the PPS says that slices carry no
  // deblocking parameters.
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
  // Comes from the NAL unit header, so the caller must have set it before read(). Fragments after
  // the first carry neither a QP delta nor refinement parameters.
  const unsigned fragmentOrder = fgs_frag_order;

  RETURN_IF_FAILED(readPictureIdentity(reader));
  if (!refinement) {
    num_ref_idx_l0_active = pps.num_ref_idx_l0_active;
    num_ref_idx_l1_active = 0;
    if (slice_type != kI) {
      RETURN_IF_FAILED(readReferenceCounts(reader));
    }
    // A slice without a base layer codes no base_id, so the base is marked absent and inter-layer
    // prediction is switched off.
    if (layer_base_flag) {
      m_iBaseLayerDependencyId = -1;
      m_uiBaseQualityLevel = 0;
      m_uiBaseFragmentOrder = 0;
      adaptive_prediction_flag = false;
    } else {
      unsigned base_id = 0;
      RETURN_IF_FAILED(reader.readUe(base_id, "SH: base_id"));
      // base_id packs three numbers: the dependency layer above bit 3, then two bits of quality
      // level and two of fragment order. For example, 22 means layer 1, quality 1, fragment 2. The
      // layer may equal the slice's own but not exceed it, and the check comes before the
      // conversion to int.
      if ((base_id >> 4) > dependency_id) {
        return fail(StatusCode::InvalidValue, "SH: base_id %u names dependency layer %u above the slice's %u", base_id,
                    base_id >> 4, dependency_id);
      }
      m_iBaseLayerDependencyId = static_cast<int>(base_id >> 4);
      m_uiBaseQualityLevel = (base_id >> 2) & 3;
      m_uiBaseFragmentOrder = base_id & 3;
      RETURN_IF_FAILED(reader.readFlag(adaptive_prediction_flag, "SH: adaptive_prediction_flag"));
      // Each flag is coded only while the one before it is 0, since a set flag already decides the
      // finer choices. Flags that are not reached keep their earlier values.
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
    // The flag is coded only with adaptive prediction. When it is set, no tables follow in this
    // slice and m_acPredWeightTable is left as it is.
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
      // Type 21 is the IDR form, so only non-IDR slices carry this second set of marking commands,
      // which is kept apart from the picture's own in m_cBaseMmcoOps.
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
  // Later fragments of a refinement slice code no QP delta and leave slice_qp_delta as it was.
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
      // Vertical offsets are coded in units of two rows when the SPS allows field coding, so a
      // coded 3 is stored as 6. Horizontal offsets are never scaled.
      const int fieldFactor = sps.frame_mbs_only_flag ? 1 : 2;
      RETURN_IF_FAILED(reader.readSe(m_iScaledBaseLeftOffset, "SH: ScaledBaseLeftOffset"));
      RETURN_IF_FAILED(reader.readSe(m_iScaledBaseTopOffset, "SH: ScaledBaseTopOffset"));
      RETURN_IF_FAILED(reader.readSe(m_iScaledBaseRightOffset, "SH: ScaledBaseRightOffset"));
      RETURN_IF_FAILED(reader.readSe(m_iScaledBaseBottomOffset, "SH: ScaledBaseBottomOffset"));
      m_iScaledBaseTopOffset *= fieldFactor;
      m_iScaledBaseBottomOffset *= fieldFactor;
    }
  }
  // Only the first fragment of a refinement slice goes on from here.
  if (!refinement || fragmentOrder != 0) {
    return StatusCode::Ok;
  }

  unsigned value = 0;
  RETURN_IF_FAILED(reader.readUe(value, "SH: num_mbs_in_slice_minus1"));
  // Compared before 1 is added, so the largest coded value cannot wrap to 0. In a picture of 99
  // macroblocks, 98 is accepted and stored as 99.
  if (value >= sps.getMbCount()) {
    return fail(StatusCode::InvalidValue, "SH: num_mbs_in_slice_minus1 is %u; the picture has %u macroblocks", value,
                sps.getMbCount());
  }
  num_mbs_in_slice = value + 1;
  RETURN_IF_FAILED(reader.readFlag(luma_chroma_sep_flag, "SH: luma_chroma_sep_flag"));
  // Cleared first because it is coded only with base prediction, and the weights below depend on
  // it.
  adaptive_ref_fgs_flag = false;
  if (use_base_prediction_flag) {
    RETURN_IF_FAILED(reader.readFlag(store_base_rep_flag, "SH: store_base_rep_flag"));
    RETURN_IF_FAILED(reader.readFlag(adaptive_ref_fgs_flag, "SH: adaptive_ref_fgs_flag"));
  }
  m_uiBaseRefWeightZeroBlock = 0;
  m_uiBaseRefWeightZeroCoeff = 0;
  fgs_order_flag = false;
  if (adaptive_ref_fgs_flag) {
    // Maps the 5-bit code to 0 or 2 to 32: 0 stays 0, 1 becomes 2 and 31 becomes 32, so a weight
    // of 1 cannot be expressed.
    auto weight = [](unsigned coded) { return coded > 0 ? coded + 1 : 0; };
    RETURN_IF_FAILED(reader.readBits(value, 5, "SH: base_ref_weight_for_zero_base_block"));
    m_uiBaseRefWeightZeroBlock = weight(value);
    RETURN_IF_FAILED(reader.readBits(value, 5, "SH: base_ref_weight_for_zero_base_coeff"));
    m_uiBaseRefWeightZeroCoeff = weight(value);
    RETURN_IF_FAILED(reader.readFlag(fgs_order_flag, "SH: fgs_order_flag"));
  }
  RETURN_IF_FAILED(reader.readFlag(adaptive_prediction_flag, "SH: motion_refinement_flag"));
  vector_mode_index = 0;
  // With two modes one inverted bit is enough: 1 selects mode 0 and 0 selects mode 1. With more
  // modes the index is an Exp-Golomb code and needs a range check, because it indexes the SPS
  // table below. With fewer, nothing is coded and mode 0 is used.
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
  // The mode decides which fields are copied: a grouping size alone, or a position vector with the
  // grouping size fixed at 1. In the first case the vector fields keep their earlier content.
  if (!mode.fgs_coding_mode) {
    m_cFgsVectorMode.GroupingSize = mode.GroupingSize;
  } else {
    m_cFgsVectorMode.GroupingSize = 1;
    m_cFgsVectorMode.NumPosVectors = mode.NumPosVectors;
    m_cFgsVectorMode.PosVect = mode.PosVect;
  }
  return StatusCode::Ok;
}

// Continues parsing where readScalable() stopped, so nothing else may be read from the reader in
// between. The base-layer fields must be set first, since they decide whether a flag is present.
// Refinement slices have no such flags and succeed at once.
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
  // The two conditions need opposite values of m_bBaseFrameMbsOnlyFlag, so at most one flag is
  // read. This one belongs to a frame slice in a stream that allows fields, above a frame-only
  // base; the other to a frame-only stream above a base frame that allows fields.
  if (!sps.frame_mbs_only_flag && !field_pic_flag && m_bBaseFrameMbsOnlyFlag) {
    RETURN_IF_FAILED(
        m_pReader->readFlag(base_frame_from_bot_field_coincided_flag, "SH: base_frame_from_bot_field_coincided_flag"));
  }
  if (!m_bBaseFrameMbsOnlyFlag && !m_bBaseFieldPicFlag && sps.frame_mbs_only_flag) {
    RETURN_IF_FAILED(m_pReader->readFlag(base_bot_field_coincided_flag, "SH: base_bot_field_coincided_flag"));
  }
  return StatusCode::Ok;
}

// The cycle exists only for several slice groups with map types 3 to 5, whose groups change shape
// over time. A wrong width would shift all the bits that follow, so it comes from
// getSliceGroupChangeCycleBits().
StatusCode SliceHeaderSyntax::readSliceGroupChangeCycle(HeaderSyntaxReaderIf& reader) {
  const PictureParameterSet& pps = *m_pPps;
  if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
    RETURN_IF_FAILED(
        reader.readBits(slice_group_change_cycle, getSliceGroupChangeCycleBits(), "SH: slice_group_change_cycle"));
  }
  return StatusCode::Ok;
}

}  // namespace h264
