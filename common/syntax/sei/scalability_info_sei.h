#pragma once

#include <array>
#include <vector>

#include "common/syntax/sei_message.h"

namespace h264 {

/// The scalability information of a scalable stream (payload type 22): for every layer of the message its
/// identifiers, profile and level, bit and frame rates, frame size, sub-region, region-of-interest slice division,
/// layer dependencies and initial parameter sets. The encoder builds it once at the end of coding from its
/// configuration and measured rates; the decoder reads it like any SEI message.
///
/// Fields that a layer does not carry itself come from an earlier layer named by a "src_layer_id_delta"; the reader
/// copies them and refuses a delta that names no layer read so far. 16-bit fields saturate when written.
class ScalabilityInfoSei final : public SeiMessage {
public:
  static constexpr int kMaxLayers = 256;
  static constexpr int kMaxDependencyLevels = 8;
  static constexpr int kMaxInitSequenceSets = 32;
  static constexpr int kMaxInitPictureSets = 256;
  /// More slice ids than a picture of the largest level has macroblocks are refused.
  static constexpr unsigned kMaxSliceIds = 139264;

  struct Layer {
    unsigned layer_id = 0;
    unsigned simple_priority_id = 0;
    bool discardable_flag = false;
    unsigned temporal_level = 0;
    unsigned dependency_level = 0;
    unsigned quality_level = 0;

    bool sub_pic_layer_flag = false;
    bool sub_region_layer_flag = false;
    bool iroi_slice_division_info_present_flag = false;
    bool profile_level_info_present_flag = false;
    bool bitrate_info_present_flag = false;
    bool frm_rate_info_present_flag = false;
    bool frm_size_info_present_flag = false;
    bool layer_dependency_info_present_flag = false;
    bool init_parameter_sets_info_present_flag = false;
    bool exact_interlayer_pred_flag = false;

    unsigned layer_profile_idc = 0;
    bool layer_constraint_set0_flag = false;
    bool layer_constraint_set1_flag = false;
    bool layer_constraint_set2_flag = false;
    bool layer_constraint_set3_flag = false;
    unsigned layer_level_idc = 0;
    unsigned profile_level_info_src_layer_id_delta = 0;

    unsigned avg_bitrate = 0;
    unsigned max_bitrate_layer = 0;
    unsigned max_bitrate_decoded_picture = 0;
    unsigned max_bitrate_calc_window = 0;

    unsigned constant_frm_bitrate_idc = 0;
    unsigned avg_frm_rate = 0;
    unsigned frm_rate_info_src_layer_id_delta = 0;

    unsigned frm_width_in_mbs_minus1 = 0;
    unsigned frm_height_in_mbs_minus1 = 0;
    unsigned frm_size_info_src_layer_id_delta = 0;

    unsigned base_region_layer_id = 0;
    bool dynamic_rect_flag = false;
    unsigned horizontal_offset = 0;
    unsigned vertical_offset = 0;
    unsigned region_width = 0;
    unsigned region_height = 0;
    unsigned sub_region_info_src_layer_id_delta = 0;

    unsigned roi_id = 0;

    unsigned iroi_slice_division_type = 0;
    unsigned grid_slice_width_in_mbs_minus1 = 0;
    unsigned grid_slice_height_in_mbs_minus1 = 0;
    unsigned num_slice_minus1 = 0;
    std::vector<unsigned> first_mb_in_slice;
    std::vector<unsigned> slice_width_in_mbs_minus1;
    std::vector<unsigned> slice_height_in_mbs_minus1;
    /// Division type 2: one id per macroblock of the layer's frame.
    std::vector<unsigned> slice_id;

    unsigned num_directly_dependent_layers = 0;
    std::array<unsigned, kMaxLayers> directly_dependent_layers_id_delta{};
    unsigned layer_dependency_info_src_layer_id_delta = 0;

    unsigned num_init_seq_parameter_set_minus1 = 0;
    std::array<unsigned, kMaxInitSequenceSets> init_seq_parameter_set_id_delta{};
    unsigned num_init_pic_parameter_set_minus1 = 0;
    std::array<unsigned, kMaxInitPictureSets> init_pic_parameter_set_id_delta{};
    unsigned init_parameter_sets_info_src_layer_id_delta = 0;

    /// The number of slice ids of division type 2: the macroblocks of the layer's frame.
    unsigned sliceIdCount() const { return (frm_width_in_mbs_minus1 + 1) * (frm_height_in_mbs_minus1 + 1); }
  };

  ScalabilityInfoSei() : SeiMessage(kScalabilityInfo), m_aLayers(kMaxLayers) {}

  StatusCode write(HeaderSyntaxWriterIf& writer) const override;
  StatusCode read(HeaderSyntaxReaderIf& reader) override;

  /// The value of a 16-bit field: larger values become 65535.
  static unsigned saturate16(double value);

  Layer& layer(int index) { return m_aLayers[static_cast<std::size_t>(index)]; }
  const Layer& layer(int index) const { return m_aLayers[static_cast<std::size_t>(index)]; }
  /// The regions of interest of a dependency level (encoder only): the first one's id goes to every layer of the
  /// level, which is then written as a sub-picture layer.
  void setRoiIds(unsigned dependencyLevel, const std::vector<unsigned>& roiIds) {
    m_aRoiIds[dependencyLevel % kMaxDependencyLevels] = roiIds;
  }

  bool temporal_level_nesting_flag = false;
  int num_layers_minus1 = 0;  ///< -1 makes `write` fail.

private:
  StatusCode writeLayer(HeaderSyntaxWriterIf& writer, const Layer& layer) const;
  StatusCode readLayer(HeaderSyntaxReaderIf& reader, int index);
  /// The layer that a source delta names from layer `index`: Failure when it is not one read so far.
  StatusCode sourceLayer(int index, unsigned delta, const char* what, const Layer*& source) const;

  std::vector<Layer> m_aLayers;
  std::array<std::vector<unsigned>, kMaxDependencyLevels> m_aRoiIds;
};

}  // namespace h264
