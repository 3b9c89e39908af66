#pragma once

#include <array>
#include <vector>

#include "common/base/status.h"
#include "common/syntax/level_limits.h"
#include "common/syntax/scaling_matrix.h"

namespace h264 {

class HeaderSyntaxWriterIf;
class HeaderSyntaxReaderIf;
class ResizeParameters;

/// One vector mode of progressive refinement: the 16 scan positions of a block are split into vectors, either by a
/// grouping size or by explicit lengths.
struct FgsVectorMode {
  bool fgs_coding_mode = false;  ///< false: grouping size; true: explicit vector lengths.
  unsigned GroupingSize = 1;
  unsigned NumPosVectors = 0;
  std::array<unsigned, 16> PosVect{};  ///< Vector lengths in scan positions, summing to 16.

  bool operator==(const FgsVectorMode&) const = default;
};

/// A sequence parameter set (H.264 clause 7.3.2.1) with the scalable extension this system codes (inter-layer
/// deblocking control, extended spatial scalability, progressive-refinement vector modes) and a tail of tool flags
/// after the VUI flag. Values are held as they mean, not as coded (log2_max_frame_num is 4..16, not minus 4).
class SequenceParameterSet {
public:
  SequenceParameterSet() = default;
  virtual ~SequenceParameterSet() = default;

  /// The whole NAL unit from its header on; the NAL unit writer adds the stop bit.
  StatusCode write(HeaderSyntaxWriterIf& writer) const;
  /// The set behind a NAL unit header of type `nalUnitType`. Refuses what this system does not decode (profiles
  /// other than 66, 77, 83, 88 and 100, frame cropping, VUI) and values that cannot be held, with a line that says
  /// which.
  StatusCode read(HeaderSyntaxReaderIf& reader, unsigned nalUnitType);

  /// The level row of `level_idc`; Failure above 51 or for a row without a level (the row is still handed out up to
  /// 51).
  static StatusCode getLevelLimits(const LevelLimits*& row, unsigned level_idc);
  /// The smallest level that fits a picture size, rate, vertical vector range and buffer size; -1 when none does.
  static int findMinimumLevel(unsigned widthInMbs, unsigned heightInMbs, unsigned framesPerSecond, unsigned mvRange,
                              unsigned dpbFrames);
  /// The DPB capacity of the set's level in frames of its size; 0 for a level without a row.
  unsigned getMaxDpbFrames() const;

  void importResizeParameters(const ResizeParameters& resize);
  void exportResizeParameters(ResizeParameters& resize) const;
  /// Cuts the lengths of vector mode `mode` to a sum of 16 and recounts them.
  void normaliseFgsVectorMode(unsigned mode);

  unsigned getMbCount() const { return PicWidthInMbs * FrameHeightInMbs; }
  int getOffsetForRefFrame(unsigned index) const { return offset_for_ref_frame[index]; }
  /// Whether the two sets have the same syntax content (the layer index is not compared).
  bool hasSameSyntax(const SequenceParameterSet& other) const;

  int nal_unit_type = 0;
  int profile_idc = 83;
  bool constrained_set0_flag = false;
  bool constrained_set1_flag = false;
  bool constrained_set2_flag = false;
  bool constrained_set3_flag = false;
  int level_idc = 0;
  int seq_parameter_set_id = -1;  ///< -1: not yet set.
  bool seq_scaling_matrix_present_flag = false;
  ScalingMatrix scalingMatrix;
  unsigned log2_max_frame_num = 0;  ///< 4..16.
  unsigned pic_order_cnt_type = 0;
  unsigned log2_max_pic_order_cnt_lsb = 4;  ///< 4..16.
  bool delta_pic_order_always_zero_flag = false;
  int offset_for_non_ref_pic = 0;
  int offset_for_top_to_bottom_field = 0;
  unsigned num_ref_frames_in_pic_order_cnt_cycle = 0;
  std::vector<int> offset_for_ref_frame;
  unsigned num_ref_frames = 0;  ///< Up to 64.
  bool gaps_in_frame_num_value_allowed_flag = false;
  unsigned PicWidthInMbs = 0;
  unsigned FrameHeightInMbs = 0;  ///< Of a frame, whatever frame_mbs_only_flag says.
  bool direct_8x8_inference_flag = false;
  unsigned extended_spatial_scalability = 0;  ///< 0 none, 1 crop window in this set, 2 crop window per slice.
  unsigned chroma_phase_x_plus1 = 0;
  unsigned chroma_phase_y_plus1 = 1;
  /// The base layer's crop window inside this layer, in units of 2 luma samples.
  int scaled_base_left_offset = 0;
  int scaled_base_top_offset = 0;
  int scaled_base_right_offset = 0;
  int scaled_base_bottom_offset = 0;
  bool interlayer_deblocking_filter_control_present_flag = false;
  bool fgs_info_present = true;
  bool fgs_cycle_aligned_fragment = false;
  unsigned NumFgsVectorModes = 1;  ///< 1..8 (0 once read without fgs_info_present).
  std::array<FgsVectorMode, 8> fgsVectorModes{};
  bool frame_mbs_only_flag = true;
  bool mb_adaptive_frame_field_flag = false;
  bool rdco_block_sizes = false;
  bool rdco_motion_compensation_y = false;
  bool rdco_motion_compensation_c = false;
  bool rdco_deblocking = false;
  bool four_tap_motion_compensation_y = false;  ///< 4tap_motion_compensation_y.

  /// The layer the set belongs to; not coded. A repeated set keeps the index of the one it repeats.
  unsigned m_uiLayerIndex = 0;
};

}  // namespace h264
