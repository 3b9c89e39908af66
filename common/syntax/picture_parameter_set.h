#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/syntax/scaling_matrix.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;
class SequenceParameterSet;
class SliceGroupMap;

/// A picture parameter set (H.264 clause 7.3.2.2) with the slice-group syntax and the high-profile tail.
class PictureParameterSet {
public:
  static constexpr unsigned kMaxSliceGroups = 9;

  PictureParameterSet() = default;
  virtual ~PictureParameterSet();
  PictureParameterSet(const PictureParameterSet& other);
  PictureParameterSet& operator=(const PictureParameterSet& other);

  /// The whole NAL unit from its header on.
  StatusCode write(HeaderSyntaxWriterIf& writer) const;
  /// The set behind a NAL unit header of type `nalUnitType`; refuses values that cannot be held.
  StatusCode read(HeaderSyntaxReaderIf& reader, unsigned nalUnitType);

  /// Copy num_slice_groups_minus1 + 1 values.
  void setRunLengthMinus1(const unsigned* values);
  /// Copy num_slice_groups_minus1 values.
  void setTopLeft(const unsigned* values);
  void setBottomRight(const unsigned* values);
  /// Copy num_slice_group_map_units_minus1 + 1 values.
  void setSliceGroupIds(const unsigned* values);

  /// The slice-group map of pictures of `sps` with this set; built once and kept while the picture geometry, field
  /// flag and change cycle stay the same.
  StatusCode getSliceGroupMap(std::shared_ptr<const SliceGroupMap>& map, const SequenceParameterSet& sps,
                              bool fieldPicFlag, unsigned sliceGroupChangeCycle) const;

  /// The chroma QP offset of Cb (component 0) or Cr (component 1).
  int getChromaQpIndexOffset(int chromaComponent) const {
    return chromaComponent == 0 ? chroma_qp_index_offset : second_chroma_qp_index_offset;
  }
  /// Whether the two sets have the same syntax content (the layer index is not compared).
  bool hasSameSyntax(const PictureParameterSet& other) const;

  int nal_unit_type = 0;
  int pic_parameter_set_id = -1;  ///< 0..255 once set.
  int seq_parameter_set_id = -1;  ///< 0..31 once set.
  bool entropy_coding_mode_flag = false;
  bool pic_order_present_flag = false;
  unsigned num_slice_groups_minus1 = 0;  ///< 0..8.
  unsigned slice_group_map_type = 0;     ///< 0..6.
  std::array<unsigned, kMaxSliceGroups> run_length_minus1{};
  std::array<unsigned, kMaxSliceGroups - 1> top_left{};
  std::array<unsigned, kMaxSliceGroups - 1> bottom_right{};
  bool slice_group_change_direction_flag = false;
  unsigned slice_group_change_rate_minus1 = 0;
  unsigned num_slice_group_map_units_minus1 = 0;
  std::vector<unsigned> slice_group_id;
  unsigned num_ref_idx_l0_active = 0;  ///< The count, not minus 1.
  unsigned num_ref_idx_l1_active = 0;
  bool weighted_pred_flag = false;
  unsigned weighted_bipred_idc = 0;  ///< 0..2.
  int pic_init_qp = 26;
  int chroma_qp_index_offset = 0;  ///< -12..12.
  bool deblocking_filter_parameters_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  ScalingMatrix scalingMatrix;
  /// For Cr; equals chroma_qp_index_offset when the set has no high-profile tail.
  int second_chroma_qp_index_offset = 0;
  bool redundant_pic_cnt_present_flag = false;

  /// The layer the set belongs to; not coded. A repeated set keeps the index of the one it repeats.
  unsigned m_uiLayerIndex = 0;

private:
  bool hasTail() const;

  /// By field_pic_flag.
  mutable std::array<std::shared_ptr<const SliceGroupMap>, 2> m_apSliceGroupMap;
};

}  // namespace h264
