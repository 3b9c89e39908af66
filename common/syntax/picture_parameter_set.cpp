/*
 * Copies, compares, reads and writes a picture parameter set and supplies its slice-group maps.
 * read() parses the payload behind the NAL header and range-checks the counts it loops over;
 * write() emits the NAL header and then the elements in the same order. hasTail() decides when the
 * optional end is written, matching the values read() assumes without it. The maps are built on
 * demand and cached in m_apSliceGroupMap; read(), assignment and the array setters drop them,
 * since they depend on the slice-group fields.
 */
#include "common/syntax/picture_parameter_set.h"

#include <algorithm>
#include <bit>

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"
#include "common/syntax/level_limits.h"
#include "common/syntax/slice_group_map.h"

namespace h264 {
namespace {

// A reference list holds 64 pictures.
constexpr unsigned kMaxActiveReferences = 64;

/// Bits of an explicit slice_group_id: Ceil(Log2(num_slice_groups_minus1 + 1)), so that every group's id fits.
unsigned sliceGroupIdBits(unsigned num_slice_groups_minus1) {
  // bit_width(n) equals Ceil(Log2(n + 1)): 4 groups pass 3 and get 2 bits, 5 groups pass 4 and get
  // 3 bits.
  return static_cast<unsigned>(std::bit_width(num_slice_groups_minus1));
}

}  // namespace

PictureParameterSet::~PictureParameterSet() = default;

// The slice-group maps are not copied: they belong to the geometry of the set they were built for.
PictureParameterSet::PictureParameterSet(const PictureParameterSet& other) {
  *this = other;
}

// Copies field by field, so a field added to the class has to be added here too, or copies lose
// it; the copy constructor also comes through here. The self-assignment test keeps a set from
// dropping its own cached maps.
PictureParameterSet& PictureParameterSet::operator=(const PictureParameterSet& other) {
  if (this != &other) {
    nal_unit_type = other.nal_unit_type;
    pic_parameter_set_id = other.pic_parameter_set_id;
    seq_parameter_set_id = other.seq_parameter_set_id;
    entropy_coding_mode_flag = other.entropy_coding_mode_flag;
    pic_order_present_flag = other.pic_order_present_flag;
    num_slice_groups_minus1 = other.num_slice_groups_minus1;
    slice_group_map_type = other.slice_group_map_type;
    run_length_minus1 = other.run_length_minus1;
    top_left = other.top_left;
    bottom_right = other.bottom_right;
    slice_group_change_direction_flag = other.slice_group_change_direction_flag;
    slice_group_change_rate_minus1 = other.slice_group_change_rate_minus1;
    num_slice_group_map_units_minus1 = other.num_slice_group_map_units_minus1;
    slice_group_id = other.slice_group_id;
    num_ref_idx_l0_active = other.num_ref_idx_l0_active;
    num_ref_idx_l1_active = other.num_ref_idx_l1_active;
    weighted_pred_flag = other.weighted_pred_flag;
    weighted_bipred_idc = other.weighted_bipred_idc;
    pic_init_qp = other.pic_init_qp;
    chroma_qp_index_offset = other.chroma_qp_index_offset;
    deblocking_filter_parameters_present_flag = other.deblocking_filter_parameters_present_flag;
    constrained_intra_pred_flag = other.constrained_intra_pred_flag;
    transform_8x8_mode_flag = other.transform_8x8_mode_flag;
    pic_scaling_matrix_present_flag = other.pic_scaling_matrix_present_flag;
    scalingMatrix = other.scalingMatrix;
    second_chroma_qp_index_offset = other.second_chroma_qp_index_offset;
    redundant_pic_cnt_present_flag = other.redundant_pic_cnt_present_flag;
    m_uiLayerIndex = other.m_uiLayerIndex;
    m_apSliceGroupMap = {};
  }
  return *this;
}

// Compares coded content only: nal_unit_type, m_uiLayerIndex and the cached maps play no part, so
// ParameterSetStore treats a set that differs just in these as a repeat. A new syntax element has
// to be added here as well as in operator=.
bool PictureParameterSet::hasSameSyntax(const PictureParameterSet& other) const {
  // The slice-group fields count only with more than one group, as they are not coded otherwise
  // and may hold leftovers. Three groups compare 3 run lengths but 2 pairs of corners, the same
  // numbers that write() emits.
  const unsigned groups = num_slice_groups_minus1 + 1;
  return pic_parameter_set_id == other.pic_parameter_set_id && seq_parameter_set_id == other.seq_parameter_set_id &&
         entropy_coding_mode_flag == other.entropy_coding_mode_flag &&
         pic_order_present_flag == other.pic_order_present_flag &&
         num_slice_groups_minus1 == other.num_slice_groups_minus1 &&
         (groups == 1 ||
          (slice_group_map_type == other.slice_group_map_type &&
           std::equal(run_length_minus1.begin(), run_length_minus1.begin() + groups, other.run_length_minus1.begin()) &&
           std::equal(top_left.begin(), top_left.begin() + groups - 1, other.top_left.begin()) &&
           std::equal(bottom_right.begin(), bottom_right.begin() + groups - 1, other.bottom_right.begin()) &&
           slice_group_change_direction_flag == other.slice_group_change_direction_flag &&
           slice_group_change_rate_minus1 == other.slice_group_change_rate_minus1 &&
           num_slice_group_map_units_minus1 == other.num_slice_group_map_units_minus1 &&
           slice_group_id == other.slice_group_id)) &&
         num_ref_idx_l0_active == other.num_ref_idx_l0_active && num_ref_idx_l1_active == other.num_ref_idx_l1_active &&
         weighted_pred_flag == other.weighted_pred_flag && weighted_bipred_idc == other.weighted_bipred_idc &&
         pic_init_qp == other.pic_init_qp && chroma_qp_index_offset == other.chroma_qp_index_offset &&
         deblocking_filter_parameters_present_flag == other.deblocking_filter_parameters_present_flag &&
         constrained_intra_pred_flag == other.constrained_intra_pred_flag &&
         transform_8x8_mode_flag == other.transform_8x8_mode_flag &&
         pic_scaling_matrix_present_flag == other.pic_scaling_matrix_present_flag &&
         scalingMatrix == other.scalingMatrix && second_chroma_qp_index_offset == other.second_chroma_qp_index_offset &&
         redundant_pic_cnt_present_flag == other.redundant_pic_cnt_present_flag;
}

// num_slice_groups_minus1 has to be set before this call, because it decides how many values are
// taken from the caller's array: 2 means 3 values. The cached maps are dropped since they may rest
// on the former run lengths.
void PictureParameterSet::setRunLengthMinus1(const unsigned* values) {
  std::copy(values, values + std::min(num_slice_groups_minus1 + 1, kMaxSliceGroups), run_length_minus1.begin());
  m_apSliceGroupMap = {};
}

// Takes one value fewer than there are groups, because the last group has no rectangle and gets
// the units the others leave over. With a single group nothing is copied.
void PictureParameterSet::setTopLeft(const unsigned* values) {
  std::copy(values, values + std::min(num_slice_groups_minus1, kMaxSliceGroups - 1), top_left.begin());
  m_apSliceGroupMap = {};
}

void PictureParameterSet::setBottomRight(const unsigned* values) {
  std::copy(values, values + std::min(num_slice_groups_minus1, kMaxSliceGroups - 1), bottom_right.begin());
  m_apSliceGroupMap = {};
}

// num_slice_group_map_units_minus1 has to be set first, and `values` must hold one entry more than
// it says. assign() also sizes the vector, which write() then walks by the same count.
void PictureParameterSet::setSliceGroupIds(const unsigned* values) {
  slice_group_id.assign(values, values + num_slice_group_map_units_minus1 + 1);
  m_apSliceGroupMap = {};
}

// Serves the map from a cache with one entry for frames and one for fields, so slices that
// alternate between the two do not push out each other's map. An entry is reused only while
// isBuiltFor() accepts it for this SPS, field flag and change cycle. The method is const but does
// replace cache entries.
StatusCode PictureParameterSet::getSliceGroupMap(std::shared_ptr<const SliceGroupMap>& map,
                                                 const SequenceParameterSet& sps, bool fieldPicFlag,
                                                 unsigned sliceGroupChangeCycle) const {
  std::shared_ptr<const SliceGroupMap>& cached = m_apSliceGroupMap[fieldPicFlag ? 1 : 0];
  if (!cached || !cached->isBuiltFor(sps, fieldPicFlag, sliceGroupChangeCycle)) {
    auto built = std::make_shared<SliceGroupMap>();
    RETURN_IF_FAILED(built->build(sps, *this, fieldPicFlag, sliceGroupChangeCycle));
    // Replaced only after build() has succeeded: a failure leaves the former map cached and `map`
    // unchanged. Whoever holds the former map keeps it alive through the shared_ptr.
    cached = std::move(built);
  }
  map = cached;
  return StatusCode::Ok;
}

// True when the optional end says something that read() would not assume by itself. With both
// flags off and both chroma offsets at 2 the tail can be left out, because read() copies the first
// offset to the second; with offsets 2 and 3 it has to be written.
bool PictureParameterSet::hasTail() const {
  return transform_8x8_mode_flag || pic_scaling_matrix_present_flag ||
         second_chroma_qp_index_offset != chroma_qp_index_offset;
}

// Checks no ranges, so the fields have to be valid beforehand. The NAL header is written here,
// whereas read() starts behind it and gets the type as an argument. No stop bit is written.
StatusCode PictureParameterSet::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeBits(0, 1, "NALU HEADER: forbidden_zero_bit"));
  RETURN_IF_FAILED(writer.writeBits(3, 2, "NALU HEADER: nal_ref_idc"));
  RETURN_IF_FAILED(writer.writeBits(static_cast<unsigned>(nal_unit_type), 5, "NALU HEADER: nal_unit_type"));
  RETURN_IF_FAILED(writer.writeUe(static_cast<unsigned>(pic_parameter_set_id), "PPS: pic_parameter_set_id"));
  RETURN_IF_FAILED(writer.writeUe(static_cast<unsigned>(seq_parameter_set_id), "PPS: seq_parameter_set_id"));
  RETURN_IF_FAILED(writer.writeFlag(entropy_coding_mode_flag, "PPS: entropy_coding_mode_flag"));
  RETURN_IF_FAILED(writer.writeFlag(pic_order_present_flag, "PPS: pic_order_present_flag"));
  RETURN_IF_FAILED(writer.writeUe(num_slice_groups_minus1, "PPS: num_slice_groups_minus1"));
  if (num_slice_groups_minus1 > 0) {
    RETURN_IF_FAILED(writer.writeUe(slice_group_map_type, "PPS: slice_group_map_type"));
    switch (slice_group_map_type) {
      case 0:
        for (unsigned i = 0; i <= num_slice_groups_minus1; ++i) {
          RETURN_IF_FAILED(writer.writeUe(run_length_minus1[i], "PPS: run_length_minus1 [iSliceGroup]"));
        }
        break;
      case 2:
        for (unsigned i = 0; i < num_slice_groups_minus1; ++i) {
          RETURN_IF_FAILED(writer.writeUe(top_left[i], "PPS: top_left [iSliceGroup]"));
          RETURN_IF_FAILED(writer.writeUe(bottom_right[i], "PPS: bottom_right [iSliceGroup]"));
        }
        break;
      case 3:
      case 4:
      case 5:
        RETURN_IF_FAILED(writer.writeFlag(slice_group_change_direction_flag, "PPS: slice_group_change_direction_flag"));
        RETURN_IF_FAILED(writer.writeUe(slice_group_change_rate_minus1, "PPS: slice_group_change_rate_minus1"));
        break;
      case 6: {
        RETURN_IF_FAILED(writer.writeUe(num_slice_group_map_units_minus1, "PPS: num_slice_group_map_units_minus1"));
        const unsigned bits = sliceGroupIdBits(num_slice_groups_minus1);
        for (unsigned i = 0; i <= num_slice_group_map_units_minus1; ++i) {
          RETURN_IF_FAILED(writer.writeBits(slice_group_id[i], bits, "PPS: slice_group_id[iSliceGroup]"));
        }
        break;
      }
      // Map type 1 has no parameters, so nothing follows the type.
      default:
        break;
    }
  }
  // The members hold counts and the syntax holds counts minus one, so 1 reference is coded as 0.
  // Both members must be at least 1, since the unsigned subtraction wraps at 0.
  RETURN_IF_FAILED(writer.writeUe(num_ref_idx_l0_active - 1, "PPS: num_ref_idx_l0_active_minus1"));
  RETURN_IF_FAILED(writer.writeUe(num_ref_idx_l1_active - 1, "PPS: num_ref_idx_l1_active_minus1"));
  RETURN_IF_FAILED(writer.writeFlag(weighted_pred_flag, "PPS: weighted_pred_flag"));
  RETURN_IF_FAILED(writer.writeBits(weighted_bipred_idc, 2, "PPS: weighted_bipred_idc"));
  // A QP of 30 is coded as 4, and read() adds the 26 again.
  RETURN_IF_FAILED(writer.writeSe(pic_init_qp - 26, "PPS: pic_init_qp_minus26"));
  // The set keeps no QS value: a fixed 0 is written, and read() parses the element only to move
  // past it.
  RETURN_IF_FAILED(writer.writeSe(0, "PPS: pic_init_qs_minus26"));
  RETURN_IF_FAILED(writer.writeSe(chroma_qp_index_offset, "PPS: chroma_qp_index_offset"));
  RETURN_IF_FAILED(
      writer.writeFlag(deblocking_filter_parameters_present_flag, "PPS: deblocking_filter_parameters_present_flag"));
  RETURN_IF_FAILED(writer.writeFlag(constrained_intra_pred_flag, "PPS: constrained_intra_pred_flag"));
  RETURN_IF_FAILED(writer.writeFlag(redundant_pic_cnt_present_flag, "PPS: redundant_pic_cnt_present_flag"));
  if (hasTail()) {
    // The tail is all or nothing: once one of its elements is needed, the others go with it. The
    // 8x8 flag comes first because the coding of the scaling matrix takes it as an input.
    RETURN_IF_FAILED(writer.writeFlag(transform_8x8_mode_flag, "PPS: transform_8x8_mode_flag"));
    RETURN_IF_FAILED(writer.writeFlag(pic_scaling_matrix_present_flag, "PPS: pic_scaling_matrix_present_flag"));
    if (pic_scaling_matrix_present_flag) {
      RETURN_IF_FAILED(scalingMatrix.write(writer, transform_8x8_mode_flag));
    }
    RETURN_IF_FAILED(writer.writeSe(second_chroma_qp_index_offset, "PPS: second_chroma_qp_index_offset"));
  }
  return StatusCode::Ok;
}

// Overwrites the set while parsing, so after a failure it holds a mix of new and former values.
// The ids, the reference counts and pic_init_qp pass through locals and are stored only once they
// are in range; the other fields are filled directly and checked afterwards.
StatusCode PictureParameterSet::read(HeaderSyntaxReaderIf& reader, unsigned nalUnitType) {
  nal_unit_type = static_cast<int>(nalUnitType);
  m_apSliceGroupMap = {};
  unsigned value = 0;
  int signedValue = 0;

  RETURN_IF_FAILED(reader.readUe(value, "PPS: pic_parameter_set_id"));
  if (value > 255) {
    return fail(StatusCode::Failure, "PPS: pic_parameter_set_id is %u; at most 255", value);
  }
  pic_parameter_set_id = static_cast<int>(value);
  RETURN_IF_FAILED(reader.readUe(value, "PPS: seq_parameter_set_id"));
  if (value > 31) {
    return fail(StatusCode::Failure, "PPS: seq_parameter_set_id is %u; at most 31", value);
  }
  seq_parameter_set_id = static_cast<int>(value);
  RETURN_IF_FAILED(reader.readFlag(entropy_coding_mode_flag, "PPS: entropy_coding_mode_flag"));
  RETURN_IF_FAILED(reader.readFlag(pic_order_present_flag, "PPS: pic_order_present_flag"));
  RETURN_IF_FAILED(reader.readUe(num_slice_groups_minus1, "PPS: num_slice_groups_minus1"));
  // Has to come before the loops below, which index the per-group arrays up to this count.
  if (num_slice_groups_minus1 >= kMaxSliceGroups) {
    return fail(StatusCode::Failure, "PPS: num_slice_groups_minus1 is %u; at most %u", num_slice_groups_minus1,
                kMaxSliceGroups - 1);
  }
  // With one group the element is absent, and a reused set could still hold a former type.
  slice_group_map_type = 0;
  if (num_slice_groups_minus1 > 0) {
    RETURN_IF_FAILED(reader.readUe(slice_group_map_type, "PPS: slice_group_map_type"));
    switch (slice_group_map_type) {
      case 0:
        for (unsigned i = 0; i <= num_slice_groups_minus1; ++i) {
          RETURN_IF_FAILED(reader.readUe(run_length_minus1[i], "PPS: run_length_minus1 [i]"));
          if (run_length_minus1[i] >= kLargestLevelFrameSize) {
            return fail(StatusCode::Failure, "PPS: run_length_minus1 [%u] is %u; at most %u", i, run_length_minus1[i],
                        kLargestLevelFrameSize - 1);
          }
        }
        break;
      case 1:
        break;
      case 2:
        for (unsigned i = 0; i < num_slice_groups_minus1; ++i) {
          RETURN_IF_FAILED(reader.readUe(top_left[i], "PPS: top_left [i]"));
          RETURN_IF_FAILED(reader.readUe(bottom_right[i], "PPS: bottom_right [i]"));
          // Equal corners are allowed and mean a single unit. Only their order is checked here, as
          // the picture size comes from the SPS, which read() is not given.
          if (top_left[i] > bottom_right[i]) {
            return fail(StatusCode::Failure, "PPS: top_left [%u] is %u, beyond bottom_right %u", i, top_left[i],
                        bottom_right[i]);
          }
        }
        break;
      case 3:
      case 4:
      case 5:
        RETURN_IF_FAILED(reader.readFlag(slice_group_change_direction_flag, "PPS: slice_group_change_direction_flag"));
        RETURN_IF_FAILED(reader.readUe(slice_group_change_rate_minus1, "PPS: slice_group_change_rate_minus1"));
        if (slice_group_change_rate_minus1 >= kLargestLevelFrameSize) {
          return fail(StatusCode::Failure, "PPS: slice_group_change_rate_minus1 is %u; at most %u",
                      slice_group_change_rate_minus1, kLargestLevelFrameSize - 1);
        }
        break;
      case 6: {
        RETURN_IF_FAILED(reader.readUe(num_slice_group_map_units_minus1, "PPS: num_slice_group_map_units_minus1"));
        // Tested before the vector is sized: the count from the stream can ask for 36864 entries
        // at most, and the + 1 below cannot wrap.
        if (num_slice_group_map_units_minus1 >= kLargestLevelFrameSize) {
          return fail(StatusCode::Failure, "PPS: num_slice_group_map_units_minus1 is %u; at most %u",
                      num_slice_group_map_units_minus1, kLargestLevelFrameSize - 1);
        }
        const unsigned bits = sliceGroupIdBits(num_slice_groups_minus1);
        slice_group_id.assign(num_slice_group_map_units_minus1 + 1, 0);
        for (unsigned& id : slice_group_id) {
          RETURN_IF_FAILED(reader.readBits(id, bits, "PPS: slice_group_id[i]"));
          // The bit width can hold more than the valid ids: 3 groups use 2 bits, so a 3 can be
          // read although the largest id is 2.
          if (id > num_slice_groups_minus1) {
            return fail(StatusCode::Failure, "PPS: slice_group_id is %u; at most num_slice_groups_minus1 %u", id,
                        num_slice_groups_minus1);
          }
        }
        break;
      }
      default:
        // An unknown type has to end the parsing, because the layout of the bits that follow it is
        // not known.
        return fail(StatusCode::Failure, "PPS: slice_group_map_type is %u; at most 6", slice_group_map_type);
    }
  }
  RETURN_IF_FAILED(reader.readUe(value, "PPS: num_ref_idx_l0_active_minus1"));
  // Tested before the 1 is added: 63 gives 64 references, the most a list holds, and a huge value
  // cannot wrap to a small count.
  if (value >= kMaxActiveReferences) {
    return fail(StatusCode::Failure, "PPS: num_ref_idx_l0_active_minus1 is %u; at most %u", value,
                kMaxActiveReferences - 1);
  }
  num_ref_idx_l0_active = value + 1;
  RETURN_IF_FAILED(reader.readUe(value, "PPS: num_ref_idx_l1_active_minus1"));
  if (value >= kMaxActiveReferences) {
    return fail(StatusCode::Failure, "PPS: num_ref_idx_l1_active_minus1 is %u; at most %u", value,
                kMaxActiveReferences - 1);
  }
  num_ref_idx_l1_active = value + 1;
  RETURN_IF_FAILED(reader.readFlag(weighted_pred_flag, "PPS: weighted_pred_flag"));
  RETURN_IF_FAILED(reader.readBits(weighted_bipred_idc, 2, "PPS: weighted_bipred_idc"));
  // Two bits can also hold 3, which is not a valid mode.
  if (weighted_bipred_idc > 2) {
    return fail(StatusCode::Failure, "PPS: weighted_bipred_idc is %u; at most 2", weighted_bipred_idc);
  }
  RETURN_IF_FAILED(reader.readSe(signedValue, "PPS: pic_init_qp_minus26"));
  // The bounds keep pic_init_qp within 0..51.
  if (signedValue < -26 || signedValue > 25) {
    return fail(StatusCode::Failure, "PPS: pic_init_qp_minus26 is %d; it must lie in -26..25", signedValue);
  }
  pic_init_qp = 26 + signedValue;
  RETURN_IF_FAILED(reader.readSe(signedValue, "PPS: pic_init_qs_minus26"));
  RETURN_IF_FAILED(reader.readSe(chroma_qp_index_offset, "PPS: chroma_qp_index_offset"));
  if (chroma_qp_index_offset < -12 || chroma_qp_index_offset > 12) {
    return fail(StatusCode::Failure, "PPS: chroma_qp_index_offset is %d; it must lie in -12..12",
                chroma_qp_index_offset);
  }
  RETURN_IF_FAILED(
      reader.readFlag(deblocking_filter_parameters_present_flag, "PPS: deblocking_filter_parameters_present_flag"));
  RETURN_IF_FAILED(reader.readFlag(constrained_intra_pred_flag, "PPS: constrained_intra_pred_flag"));
  RETURN_IF_FAILED(reader.readFlag(redundant_pic_cnt_present_flag, "PPS: redundant_pic_cnt_present_flag"));

  // These values hold when the tail is absent. They are set before the test so that a reused set
  // does not keep its former tail, and after chroma_qp_index_offset has been checked, since the
  // second offset is copied from it.
  transform_8x8_mode_flag = false;
  pic_scaling_matrix_present_flag = false;
  scalingMatrix.setFlat();
  second_chroma_qp_index_offset = chroma_qp_index_offset;
  // No flag announces the tail; only data left before the stop bit shows that it is there. The
  // question therefore has to be asked exactly here, after the last element that is always
  // present.
  if (reader.moreRbspData()) {
    RETURN_IF_FAILED(reader.readFlag(transform_8x8_mode_flag, "PPS: transform_8x8_mode_flag"));
    RETURN_IF_FAILED(reader.readFlag(pic_scaling_matrix_present_flag, "PPS: pic_scaling_matrix_present_flag"));
    if (pic_scaling_matrix_present_flag) {
      RETURN_IF_FAILED(scalingMatrix.read(reader, transform_8x8_mode_flag));
    }
    RETURN_IF_FAILED(reader.readSe(second_chroma_qp_index_offset, "PPS: second_chroma_qp_index_offset"));
    if (second_chroma_qp_index_offset < -12 || second_chroma_qp_index_offset > 12) {
      return fail(StatusCode::Failure, "PPS: second_chroma_qp_index_offset is %d; it must lie in -12..12",
                  second_chroma_qp_index_offset);
    }
  }
  return StatusCode::Ok;
}

}  // namespace h264
