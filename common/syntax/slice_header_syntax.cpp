// The slice header's state shared by its reader and writer: copies, weights, slice-group change cycles.

#include "common/syntax/slice_header_syntax.h"

#include <cmath>

#include "common/base/types.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header_syntax_internal.h"

namespace h264 {

// Holds the parts of a slice header that do not touch the bitstream: construction, copying, and
// values derived from the slice fields together with the SPS and PPS. The object keeps plain
// pointers to both parameter sets, so they must outlive it and its copies. The derived values are
// computed afresh on each call and follow the current slice_type, field_pic_flag and
// slice_qp_delta, so they are meaningful only once those fields are set. The slice-group map is
// the exception: it is fetched on request and then kept.
SliceHeaderSyntax::SliceHeaderSyntax(const SequenceParameterSet& sps, const PictureParameterSet& pps)
    : m_pSps(&sps), m_pPps(&pps), pic_parameter_set_id(static_cast<unsigned>(pps.pic_parameter_set_id)) {}

// Lists its members by hand, so a new field is copied only if it is added here; members left out
// start from their initial values in the class. The reader pointer is one of these, so a copy must
// be read itself before readBaseFieldCoincidenceFlags() can parse anything for it.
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

// Depends on field_pic_flag, so while a header is being parsed the answer holds only after that
// flag has been read.
bool SliceHeaderSyntax::isMbaffFrameSyntax() const {
  return !m_pSps->frame_mbs_only_flag && m_pSps->mb_adaptive_frame_field_flag && !field_pic_flag;
}

// Call it after the header has been read, because the map depends on field_pic_flag and
// slice_group_change_cycle. Call it again when either changes, as the stored map does not follow
// them.
StatusCode SliceHeaderSyntax::prepareSliceGroupMap() {
  return m_pPps->getSliceGroupMap(m_pSliceGroupMap, *m_pSps, field_pic_flag, slice_group_change_cycle);
}

// The slice_type plays no part here; the caller picks the list, which must be 0 or 1. Both lists
// share one pair of denominators, so a call for one list also changes those of the other.
StatusCode SliceHeaderSyntax::setPredWeightTable(const PredictionWeightTable& table, unsigned lumaDenominator,
                                                 unsigned chromaDenominator, unsigned list, bool keep) {
  luma_log_weight_denom = lumaDenominator;
  chroma_log_weight_denom = chromaDenominator;
  PredictionWeightTable& own = m_acPredWeightTable[list];
  // The new table is sized by the active reference count, which must therefore be set first. If
  // the allocation fails, the denominators have already changed and the old table is gone.
  if (!keep) {
    own.release();
    RETURN_IF_FAILED(own.allocate(getNumRefIdxActive(list)));
  }
  // A kept table may differ in length from the source, so only the entries both have are copied.
  // Further entries of the slice's own table stay as they are.
  const unsigned count = std::min(own.getCount(), table.getCount());
  for (unsigned i = 0; i < count; ++i) {
    PredictionWeightEntry& entry = own[i];
    entry.luma_weight = table[i].luma_weight;
    entry.chroma_weight = table[i].chroma_weight;
    // The default weight is 1 shifted left by the denominator, so with denominator 5 a weight of
    // 32 leaves the flag clear and 33 sets it. One flag covers both chroma components, so either
    // of them differing is enough.
    entry.luma_weight_flag = entry.luma_weight != (1 << lumaDenominator);
    entry.chroma_weight_flag =
        entry.chroma_weight[0] != (1 << chromaDenominator) || entry.chroma_weight[1] != (1 << chromaDenominator);
  }
  return StatusCode::Ok;
}

// The condition covers both tests: the order is 0 only for a refinement slice that is not
// fragmented. Any other slice gives fgs_frag_order unchanged.
unsigned SliceHeaderSyntax::getWrittenFragmentOrder() const {
  return slice_type == kRefinement && !fgs_frag_flag ? 0 : fgs_frag_order;
}

// Clause 7.4.3: Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)) for H.264 slices. Scalable slices multiply
// the frame size by the rate instead, as this system has always coded them.
unsigned SliceHeaderSyntax::getSliceGroupChangeCycleBits() const {
  // Widened before 1 is added, so the largest 32-bit value cannot wrap to a rate of 0, which would
  // keep the loop below from ending.
  const uint64_t rate = uint64_t{m_pPps->slice_group_change_rate_minus1} + 1;
  if (isScalableNalUnit()) {
    // For a frame of 11 by 9 macroblocks and a rate of 10 this gives 991, hence 10 bits, where the
    // H.264 rule below needs 4. Reader and writer must agree on this width.
    const double units = static_cast<double>(m_pSps->PicWidthInMbs) * m_pSps->FrameHeightInMbs * rate + 1;
    return static_cast<unsigned>(std::ceil(std::log(units) / std::log(2.0)));
  }
  // Without frame_mbs_only_flag a map unit spans two macroblock rows, so the height is halved.
  const uint64_t heightInMapUnits =
      m_pSps->frame_mbs_only_flag ? m_pSps->FrameHeightInMbs : m_pSps->FrameHeightInMbs / 2;
  const uint64_t size = uint64_t{m_pSps->PicWidthInMbs} * heightInMapUnits;
  unsigned bits = 0;
  // Finds the smallest width with 2^bits >= size / rate + 1, multiplied through by the rate to
  // stay in exact integers. With size 99 and rate 10 the target is 109: 10 << 3 is 80 and too
  // small, 10 << 4 is 160, so the result is 4.
  while ((rate << bits) < size + rate) {
    ++bits;
  }
  return bits;
}

}  // namespace h264
