#pragma once

#include <array>
#include <memory>

#include "common/base/status.h"
#include "common/syntax/deblocking_parameters.h"
#include "common/syntax/memory_management_ops.h"
#include "common/syntax/prediction_weight_table.h"
#include "common/syntax/ref_pic_list_reordering.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;
class SequenceParameterSet;
class PictureParameterSet;
class SliceGroupMap;

/// The working copy of a slice's progressive-refinement vector mode.
struct FgsVectorModeCopy {
  unsigned GroupingSize = 0;
  bool fgs_cycle_aligned_fragment = false;
  bool fgs_coding_mode = false;
  unsigned NumPosVectors = 0;
  std::array<unsigned, 16> PosVect{};
  /// The encoder's lengths may not be changed any more.
  bool frozen = false;
};

/// The syntax of one slice: the NAL unit header with its 3-byte scalable extension, the slice header of NAL unit types
/// 20 and 21 or of plain H.264 (types 1 and 5, clause 7.3.3) and its parts. Field names are the syntax elements'.
class SliceHeaderSyntax {
public:
  SliceHeaderSyntax(const SequenceParameterSet& sps, const PictureParameterSet& pps);
  /// Copies the fields a slice of the same picture shares (not the weight tables, the base-representation marking or
  /// the vector-mode copy); the slice-group map is shared.
  SliceHeaderSyntax(const SliceHeaderSyntax& other);
  SliceHeaderSyntax& operator=(const SliceHeaderSyntax&) = delete;
  virtual ~SliceHeaderSyntax();

  /// The NAL unit from its header to the end of the slice header; types 20 and 21 in the scalable form.
  StatusCode write(HeaderSyntaxWriterIf& writer) const;
  /// The slice header from frame_num on. The caller has set the NAL unit header fields, first_mb_in_slice (as coded),
  /// slice_type and pic_parameter_set_id. A scalable read keeps the reader for readBaseFieldCoincidenceFlags().
  StatusCode read(HeaderSyntaxReaderIf& reader);
  /// The two coincidence flags of a scalable slice, once the base-layer fields are set.
  StatusCode readBaseFieldCoincidenceFlags();

  bool isIdrNalUnit() const { return nal_unit_type == 5 || nal_unit_type == 21; }
  bool isScalableNalUnit() const { return nal_unit_type == 20 || nal_unit_type == 21; }
  /// Takes the slice's slice-group map from its PPS (built there once per geometry).
  StatusCode prepareSliceGroupMap();
  const SliceGroupMap* getSliceGroupMap() const { return m_pSliceGroupMap.get(); }

  /// Encoder: stores both denominators; unless `keep`, replaces list `list`'s table by num_ref_idx_lX_active entries;
  /// copies the weights of `table` and sets the flags where they differ from their defaults.
  StatusCode setPredWeightTable(const PredictionWeightTable& table, unsigned lumaDenominator,
                                unsigned chromaDenominator, unsigned list, bool keep);

  const SequenceParameterSet& getSps() const { return *m_pSps; }
  const PictureParameterSet& getPps() const { return *m_pPps; }
  unsigned getNumRefIdxActive(unsigned list) const { return list == 0 ? num_ref_idx_l0_active : num_ref_idx_l1_active; }
  /// pic_init_qp + slice_qp_delta.
  int getSliceQp() const;
  /// (PPS weighted_pred_flag and P) or (weighted_bipred_idc 1 and B).
  bool hasExplicitWeights() const;
  /// In an MBAFF frame: the SPS allows it and the slice is not a field.
  bool isMbaffFrameSyntax() const;
  PredictionWeightTable& getPredWeightTable(unsigned list) { return m_acPredWeightTable[list]; }
  const PredictionWeightTable& getPredWeightTable(unsigned list) const { return m_acPredWeightTable[list]; }
  RefPicListReordering& getReordering(unsigned list) { return m_acReordering[list]; }
  const RefPicListReordering& getReordering(unsigned list) const { return m_acReordering[list]; }

protected:
  const SequenceParameterSet* m_pSps;
  const PictureParameterSet* m_pPps;
  HeaderSyntaxReaderIf* m_pReader = nullptr;

public:
  unsigned nal_ref_idc = 0;
  unsigned nal_unit_type = 0;
  unsigned dependency_id = 0;
  unsigned temporal_level = 0;
  unsigned quality_level = 0;
  /// The macroblock address; in an MBAFF frame the top macroblock of the pair, twice the coded value.
  unsigned first_mb_in_slice = 0;
  unsigned slice_type = 1;  ///< 0 P, 1 B, 2 I, 3 progressive refinement.
  unsigned pic_parameter_set_id = 0;
  unsigned frame_num = 0;
  unsigned num_mbs_in_slice = 0;
  bool luma_chroma_sep_flag = false;
  unsigned idr_pic_id = 0;
  bool base_pred_weight_table_flag = false;
  unsigned luma_log_weight_denom = 5;
  unsigned chroma_log_weight_denom = 5;
  std::array<PredictionWeightTable, 2> m_acPredWeightTable;
  bool direct_spatial_mv_pred_flag = true;
  bool use_base_prediction_flag = false;
  bool store_base_rep_flag = false;
  bool layer_base_flag = false;
  /// The parts of base_id; -1: no base layer.
  int m_iBaseLayerDependencyId = -1;
  unsigned m_uiBaseQualityLevel = 0;
  unsigned m_uiBaseFragmentOrder = 0;
  /// Doubles as motion_refinement_flag in progressive-refinement slices.
  bool adaptive_prediction_flag = false;
  bool adaptive_residual_prediction_flag = false;
  bool default_base_mode_flag = true;
  bool adaptive_motion_prediction_flag = true;
  bool default_motion_prediction_flag = false;
  bool num_ref_idx_active_override_flag = false;
  unsigned num_ref_idx_l0_active = 0;  ///< The count, not minus 1.
  unsigned num_ref_idx_l1_active = 0;
  std::array<RefPicListReordering, 2> m_acReordering;
  bool no_output_of_prior_pics_flag = false;
  /// The picture's marking: adaptive_ref_pic_marking_mode_flag of H.264.
  bool adaptive_ref_pic_buffering_mode_flag = false;
  /// The base representation's marking.
  bool adaptive_ref_pic_marking_mode_flag = false;
  MemoryManagementOps m_cBaseMmcoOps;
  MemoryManagementOps m_cMmcoOps;
  unsigned cabac_init_idc = 0;
  int slice_qp_delta = 0;
  DeblockingParameters m_cDeblocking;
  DeblockingParameters m_cInterLayerDeblocking;
  unsigned slice_group_change_cycle = 0;
  unsigned priority_id = 0;
  bool discardable_flag = false;
  bool fgs_frag_flag = false;
  unsigned fgs_frag_order = 0;
  bool fgs_last_frag_flag = true;
  bool tl0_pic_idx_present_flag = false;
  unsigned tl0_pic_idx = 0;
  unsigned redundant_pic_cnt = 0;
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  unsigned pic_order_cnt_lsb = 0;
  int delta_pic_order_cnt_bottom = 0;
  std::array<int, 2> delta_pic_order_cnt{};
  /// Written into the NAL unit header of slices of types 0 to 2 by the encoder.
  unsigned m_uiHeaderDependencyId = 0;
  unsigned m_uiHeaderQualityLevel = 0;
  int m_iHeaderBaseDependencyId = -1;
  unsigned m_uiHeaderBaseQualityLevel = 0;
  bool constrained_intra_upsampling_flag = false;
  bool base_frame_from_bot_field_coincided_flag = false;
  bool base_bot_field_coincided_flag = false;
  /// The base layer's fields, set before the coincidence flags are written or read.
  bool m_bBaseFrameMbsOnlyFlag = true;
  bool m_bBaseFieldPicFlag = false;
  bool m_bBaseBottomFieldFlag = false;
  unsigned m_uiBaseChromaPhaseXPlus1 = 0;
  unsigned m_uiBaseChromaPhaseYPlus1 = 1;
  /// The base layer's crop window for this slice.
  int m_iScaledBaseLeftOffset = 0;
  int m_iScaledBaseTopOffset = 0;
  int m_iScaledBaseRightOffset = 0;
  int m_iScaledBaseBottomOffset = 0;
  bool adaptive_ref_fgs_flag = false;
  bool fgs_order_flag = false;
  int m_iRefinementInterpolationMode = 1;
  /// max_diff_ref_scale_for_zero_base_block and _coeff.
  unsigned m_uiBaseRefWeightZeroBlock = 0;
  unsigned m_uiBaseRefWeightZeroCoeff = 0;
  unsigned vector_mode_index = 0;
  /// Set on the slices of an IDR access unit that restart the picture order count.
  bool m_bPocReset = false;
  FgsVectorModeCopy m_cFgsVectorMode;

protected:
  std::shared_ptr<const SliceGroupMap> m_pSliceGroupMap;

private:
  StatusCode writeNalUnitHeader(HeaderSyntaxWriterIf& writer) const;
  StatusCode writeScalable(HeaderSyntaxWriterIf& writer) const;
  StatusCode writeAvc(HeaderSyntaxWriterIf& writer) const;
  StatusCode readScalable(HeaderSyntaxReaderIf& reader);
  StatusCode readAvc(HeaderSyntaxReaderIf& reader);
  StatusCode writePictureIdentity(HeaderSyntaxWriterIf& writer) const;
  StatusCode readPictureIdentity(HeaderSyntaxReaderIf& reader);
  StatusCode writeReferenceCounts(HeaderSyntaxWriterIf& writer) const;
  StatusCode readReferenceCounts(HeaderSyntaxReaderIf& reader);
  StatusCode writeWeightTables(HeaderSyntaxWriterIf& writer) const;
  StatusCode readWeightTables(HeaderSyntaxReaderIf& reader);
  StatusCode readQp(HeaderSyntaxReaderIf& reader);
  StatusCode writeSliceGroupChangeCycle(HeaderSyntaxWriterIf& writer) const;
  StatusCode readSliceGroupChangeCycle(HeaderSyntaxReaderIf& reader);
  unsigned getSliceGroupChangeCycleBits() const;
  unsigned getWrittenFragmentOrder() const;
};

}  // namespace h264
