/*
 * Codes the scalability description of a stream: one record per layer, made of fixed fields, a row
 * of presence flags, and sections chosen by those flags. For most sections, a cleared flag means
 * that a delta to another layer is sent instead. Writing emits the deltas as stored, while reading
 * resolves them through sourceLayer and copies the values, so layers must be read in ascending
 * order. writeLayer and readLayer have to keep the same field order and the same conditions, since
 * a difference in either shifts everything after it.
 */
#include "common/syntax/sei/scalability_info_sei.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

namespace {

constexpr unsigned kMax16 = 0xFFFF;

// Caps a value for a 16-bit field, so 70000 is written as 65535 and not as its low 16 bits.
unsigned bounded16(unsigned value) {
  return std::min(value, kMax16);
}

/// Ceil(Log2(n)), at least 1: the length of a slice id.
unsigned sliceIdLength(unsigned numSliceMinus1) {
  // For n slices, bit_width(n - 1) equals Ceil(Log2(n)), so the minus-one count can be used
  // directly. A count of 4 means five slices and gives 3 bits. A count of 0 has a bit width of 0,
  // which the minimum raises to 1.
  return std::max(1u, static_cast<unsigned>(std::bit_width(numSliceMinus1)));
}

}  // namespace

unsigned ScalabilityInfoSei::saturate16(double value) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends up
  // as 0.
  if (!(value > 0)) {
    return 0;
  }
  // The upper limit is tested before the cast, because converting a double that is out of range
  // for unsigned is undefined.
  return value >= kMax16 ? kMax16 : static_cast<unsigned>(value);
}

StatusCode ScalabilityInfoSei::write(HeaderSyntaxWriterIf& writer) const {
  // The count is validated before the first bit is written, so a refusal here leaves the writer
  // untouched. It also covers a negative count, which the cast below would turn into a large code.
  if (num_layers_minus1 < 0 || num_layers_minus1 >= kMaxLayers) {
    return fail(StatusCode::Failure, "ScalableSEI: num_layers_minus1 is %d; 0 to %d", num_layers_minus1,
                kMaxLayers - 1);
  }
  RETURN_IF_FAILED(writer.writeFlag(temporal_level_nesting_flag, "ScalableSEI: temporal_level_nesting_flag"));
  RETURN_IF_FAILED(writer.writeUe(static_cast<unsigned>(num_layers_minus1), "ScalableSEI: num_layers_minus1"));
  for (int i = 0; i <= num_layers_minus1; ++i) {
    const Layer& stored = m_aLayers[static_cast<std::size_t>(i)];
    // Region ids are kept per dependency level, not per layer, so all layers of one level get the
    // same id. The modulo keeps the index below kMaxDependencyLevels.
    const std::vector<unsigned>& roiIds = m_aRoiIds[stored.dependency_level % kMaxDependencyLevels];
    if (roiIds.empty()) {
      RETURN_IF_FAILED(writeLayer(writer, stored));
    } else {
      // The region is put into a copy, as this method is const and the stored layer must keep its
      // own flag and id. Only the first id of the level is written.
      Layer withRoi = stored;
      withRoi.sub_pic_layer_flag = true;
      withRoi.roi_id = roiIds.front();
      RETURN_IF_FAILED(writeLayer(writer, withRoi));
    }
  }
  return StatusCode::Ok;
}

// Writes one layer record. The first part has a fixed length of 33 bits: 23 bits of ids, priority
// and levels including the discardable flag, then ten single-bit flags. All presence flags come
// before the first optional section, so a reader knows the layout of the rest of the record.
StatusCode ScalabilityInfoSei::writeLayer(HeaderSyntaxWriterIf& writer, const Layer& l) const {
  RETURN_IF_FAILED(writer.writeBits(l.layer_id, 8, "ScalableSEI: layer_id"));
  RETURN_IF_FAILED(writer.writeBits(l.simple_priority_id, 6, "ScalableSEI: simple_priority_id"));
  RETURN_IF_FAILED(writer.writeFlag(l.discardable_flag, "ScalableSEI: discardable_flag"));
  RETURN_IF_FAILED(writer.writeBits(l.temporal_level, 3, "ScalableSEI: temporal_level"));
  RETURN_IF_FAILED(writer.writeBits(l.dependency_level, 3, "ScalableSEI: dependency_level"));
  RETURN_IF_FAILED(writer.writeBits(l.quality_level, 2, "ScalableSEI: quality_level"));
  RETURN_IF_FAILED(writer.writeFlag(l.sub_pic_layer_flag, "ScalableSEI: sub_pic_layer_flag"));
  RETURN_IF_FAILED(writer.writeFlag(l.sub_region_layer_flag, "ScalableSEI: sub_region_layer_flag"));
  RETURN_IF_FAILED(
      writer.writeFlag(l.iroi_slice_division_info_present_flag, "ScalableSEI: iroi_slice_division_info_present_flag"));
  RETURN_IF_FAILED(writer.writeFlag(l.profile_level_info_present_flag, "ScalableSEI: profile_level_info_present_flag"));
  RETURN_IF_FAILED(writer.writeFlag(l.bitrate_info_present_flag, "ScalableSEI: bitrate_info_present_flag"));
  RETURN_IF_FAILED(writer.writeFlag(l.frm_rate_info_present_flag, "ScalableSEI: frm_rate_info_present_flag"));
  RETURN_IF_FAILED(writer.writeFlag(l.frm_size_info_present_flag, "ScalableSEI: frm_size_info_present_flag"));
  RETURN_IF_FAILED(
      writer.writeFlag(l.layer_dependency_info_present_flag, "ScalableSEI: layer_dependency_info_present_flag"));
  RETURN_IF_FAILED(
      writer.writeFlag(l.init_parameter_sets_info_present_flag, "ScalableSEI: init_parameter_sets_info_present_flag"));
  RETURN_IF_FAILED(writer.writeFlag(l.exact_interlayer_pred_flag, "ScalableSEI: exact_interlayer_pred_flag"));

  if (l.profile_level_info_present_flag) {
    RETURN_IF_FAILED(writer.writeBits(l.layer_profile_idc, 8, "ScalableSEI: layer_profile_idc"));
    RETURN_IF_FAILED(writer.writeFlag(l.layer_constraint_set0_flag, "ScalableSEI: layer_constraint_set0_flag"));
    RETURN_IF_FAILED(writer.writeFlag(l.layer_constraint_set1_flag, "ScalableSEI: layer_constraint_set1_flag"));
    RETURN_IF_FAILED(writer.writeFlag(l.layer_constraint_set2_flag, "ScalableSEI: layer_constraint_set2_flag"));
    RETURN_IF_FAILED(writer.writeFlag(l.layer_constraint_set3_flag, "ScalableSEI: layer_constraint_set3_flag"));
    RETURN_IF_FAILED(writer.writeBits(0, 4, "ScalableSEI: reserved_zero_4bits"));
    RETURN_IF_FAILED(writer.writeBits(l.layer_level_idc, 8, "ScalableSEI: layer_level_idc"));
  } else {
    // The delta is written without being checked against the layers; only readLayer resolves it.
    RETURN_IF_FAILED(
        writer.writeUe(l.profile_level_info_src_layer_id_delta, "ScalableSEI: profile_level_info_src_layer_id_delta"));
  }

  // This section has no alternative branch: when the flag is clear nothing is sent, not even a
  // source delta.
  if (l.bitrate_info_present_flag) {
    RETURN_IF_FAILED(writer.writeBits(bounded16(l.avg_bitrate), 16, "ScalableSEI: avg_bitrate"));
    RETURN_IF_FAILED(writer.writeBits(bounded16(l.max_bitrate_layer), 16, "ScalableSEI: max_bitrate_layer"));
    RETURN_IF_FAILED(
        writer.writeBits(bounded16(l.max_bitrate_decoded_picture), 16, "ScalableSEI: max_bitrate_decoded_picture"));
    RETURN_IF_FAILED(
        writer.writeBits(bounded16(l.max_bitrate_calc_window), 16, "ScalableSEI: max_bitrate_calc_window"));
  }

  if (l.frm_rate_info_present_flag) {
    RETURN_IF_FAILED(writer.writeBits(l.constant_frm_bitrate_idc, 2, "ScalableSEI: constant_frm_bitrate_idc"));
    RETURN_IF_FAILED(writer.writeBits(bounded16(l.avg_frm_rate), 16, "ScalableSEI: avg_frm_rate"));
  } else {
    RETURN_IF_FAILED(
        writer.writeUe(l.frm_rate_info_src_layer_id_delta, "ScalableSEI: frm_rate_info_src_layer_id_delta"));
  }

  if (l.frm_size_info_present_flag) {
    RETURN_IF_FAILED(writer.writeUe(l.frm_width_in_mbs_minus1, "ScalableSEI: frm_width_in_mbs_minus1"));
    RETURN_IF_FAILED(writer.writeUe(l.frm_height_in_mbs_minus1, "ScalableSEI: frm_height_in_mbs_minus1"));
  } else {
    RETURN_IF_FAILED(
        writer.writeUe(l.frm_size_info_src_layer_id_delta, "ScalableSEI: frm_size_info_src_layer_id_delta"));
  }

  // A rectangle is sent only if dynamic_rect_flag is also set; otherwise the section ends after
  // the base region id and that flag.
  if (l.sub_region_layer_flag) {
    RETURN_IF_FAILED(writer.writeBits(l.base_region_layer_id, 8, "ScalableSEI: base_region_layer_id"));
    RETURN_IF_FAILED(writer.writeFlag(l.dynamic_rect_flag, "ScalableSEI: dynamic_rect_flag"));
    if (l.dynamic_rect_flag) {
      RETURN_IF_FAILED(writer.writeBits(bounded16(l.horizontal_offset), 16, "ScalableSEI: horizontal_offset"));
      RETURN_IF_FAILED(writer.writeBits(bounded16(l.vertical_offset), 16, "ScalableSEI: vertical_offset"));
      RETURN_IF_FAILED(writer.writeBits(bounded16(l.region_width), 16, "ScalableSEI: region_width"));
      RETURN_IF_FAILED(writer.writeBits(bounded16(l.region_height), 16, "ScalableSEI: region_height"));
    }
  } else {
    RETURN_IF_FAILED(
        writer.writeUe(l.sub_region_info_src_layer_id_delta, "ScalableSEI: sub_region_info_src_layer_id_delta"));
  }

  // The flag tested here is the one already written above. That is why write sets it in the copy
  // together with the region id, and not the id alone.
  if (l.sub_pic_layer_flag) {
    RETURN_IF_FAILED(writer.writeBits(l.roi_id, 3, "Scalable: roi_id"));
  }

  // The division type decides what follows: 0 sends one grid size, 1 sends position and size for
  // each slice, and 2 sends a list of slice ids. The field has 2 bits, and for type 3 nothing
  // follows it.
  if (l.iroi_slice_division_info_present_flag) {
    RETURN_IF_FAILED(writer.writeBits(l.iroi_slice_division_type, 2, "ScalableSEI:iroi_slice_division_type"));
    if (l.iroi_slice_division_type == 0) {
      RETURN_IF_FAILED(writer.writeUe(l.grid_slice_width_in_mbs_minus1, "ScalableSEI:grid_slice_width_in_mbs_minus1"));
      RETURN_IF_FAILED(
          writer.writeUe(l.grid_slice_height_in_mbs_minus1, "ScalableSEI:grid_slice_height_in_mbs_minus1"));
    } else if (l.iroi_slice_division_type == 1) {
      const unsigned count = l.num_slice_minus1 + 1;
      // The three vectors are parallel and indexed by the same slice number, so each must have at
      // least count entries. This is checked before the count is written, so the stream never
      // announces slices that the vectors cannot supply.
      if (l.first_mb_in_slice.size() < count || l.slice_width_in_mbs_minus1.size() < count ||
          l.slice_height_in_mbs_minus1.size() < count) {
        return fail(StatusCode::Failure, "ScalableSEI: %u slices of division type 1 but fewer slice entries", count);
      }
      RETURN_IF_FAILED(writer.writeUe(l.num_slice_minus1, "ScalableSEI:num_slice_minus1"));
      for (unsigned s = 0; s < count; ++s) {
        RETURN_IF_FAILED(writer.writeUe(l.first_mb_in_slice[s], "ScalableSEI: first_mb_in_slice"));
        RETURN_IF_FAILED(writer.writeUe(l.slice_width_in_mbs_minus1[s], "ScalableSEI:slice_width_in_mbs_minus1"));
        RETURN_IF_FAILED(writer.writeUe(l.slice_height_in_mbs_minus1[s], "ScalableSEI:slice_height_in_mbs_minus1"));
      }
    } else if (l.iroi_slice_division_type == 2) {
      const unsigned count = l.sliceIdCount();
      if (l.slice_id.size() < count) {
        return fail(StatusCode::Failure, "ScalableSEI: %u slice ids of division type 2 but %zu given", count,
                    l.slice_id.size());
      }
      RETURN_IF_FAILED(writer.writeUe(l.num_slice_minus1, "ScalableSEI:num_slice_minus1"));
      // The id length follows from the slice count, which is why the count is written before the
      // ids: readLayer derives the same length from it. With a count of 4 each id takes 3 bits.
      const unsigned length = sliceIdLength(l.num_slice_minus1);
      for (unsigned s = 0; s < count; ++s) {
        RETURN_IF_FAILED(writer.writeBits(l.slice_id[s], length, "ScalableSEI: slice_id"));
      }
    }
  }

  if (l.layer_dependency_info_present_flag) {
    // An oversized count is cut to the limit, not refused. The cut value is both written and used
    // as the loop bound, so the announced number and the entries sent agree.
    const unsigned count = std::min<unsigned>(l.num_directly_dependent_layers, kMaxLayers);
    RETURN_IF_FAILED(writer.writeUe(count, "ScalableSEI: num_directly_dependent_layers"));
    for (unsigned j = 0; j < count; ++j) {
      RETURN_IF_FAILED(
          writer.writeUe(l.directly_dependent_layers_id_delta[j], "ScalableSEI: directly_dependent_layers_id_delta"));
    }
  } else {
    RETURN_IF_FAILED(writer.writeUe(l.layer_dependency_info_src_layer_id_delta,
                                    "ScalableSEI: layer_dependency_info_src_layer_id_delta"));
  }

  if (l.init_parameter_sets_info_present_flag) {
    // The limit is one below the array size because the count is sent minus one and the loop is
    // inclusive. The picture sets below follow the same pattern with their own limit.
    const unsigned sequenceSets = std::min<unsigned>(l.num_init_seq_parameter_set_minus1, kMaxInitSequenceSets - 1);
    RETURN_IF_FAILED(writer.writeUe(sequenceSets, "ScalableSEI: num_init_seq_parameter_set_minus1"));
    for (unsigned j = 0; j <= sequenceSets; ++j) {
      RETURN_IF_FAILED(
          writer.writeUe(l.init_seq_parameter_set_id_delta[j], "ScalableSEI: init_seq_parameter_set_id_delta"));
    }
    const unsigned pictureSets = std::min<unsigned>(l.num_init_pic_parameter_set_minus1, kMaxInitPictureSets - 1);
    RETURN_IF_FAILED(writer.writeUe(pictureSets, "ScalableSEI: num_init_pic_parameter_set_minus1"));
    for (unsigned j = 0; j <= pictureSets; ++j) {
      RETURN_IF_FAILED(
          writer.writeUe(l.init_pic_parameter_set_id_delta[j], "ScalableSEI: init_pic_parameter_set_id_delta"));
    }
  } else {
    RETURN_IF_FAILED(writer.writeUe(l.init_parameter_sets_info_src_layer_id_delta,
                                    "ScalableSEI: init_parameter_sets_info_src_layer_id_delta"));
  }
  return StatusCode::Ok;
}

// Finds the layer from which an omitted section is inherited. The layer id minus the delta is used
// directly as an index into m_aLayers: with id 3 and delta 2 the source is entry 1. `source` is
// set only on success, and `what` serves only the error text.
StatusCode ScalabilityInfoSei::sourceLayer(int index, unsigned delta, const char* what, const Layer*& source) const {
  // Capping the delta keeps the cast and the subtraction within int. The result is unaffected: a
  // layer id read from 8 bits is at most 255, so any delta of 1024 or more gives a negative index
  // either way.
  const int sourceIndex =
      static_cast<int>(m_aLayers[static_cast<std::size_t>(index)].layer_id) - static_cast<int>(std::min(delta, 1024u));
  // Entries after `index` have not been read for this message yet, so they are refused. With id 5
  // at index 2 and delta 1, the result 4 is rejected. The layer itself is allowed: its copies then
  // change nothing, and the section keeps its constructed values.
  if (sourceIndex < 0 || sourceIndex > index) {
    return fail(StatusCode::InvalidValue, "ScalableSEI: %s_src_layer_id_delta %u of layer %d names no layer read", what,
                delta, index);
  }
  source = &m_aLayers[static_cast<std::size_t>(sourceIndex)];
  return StatusCode::Ok;
}

StatusCode ScalabilityInfoSei::read(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readFlag(temporal_level_nesting_flag, ""));
  unsigned count = 0;
  RETURN_IF_FAILED(reader.readUe(count, ""));
  // The unsigned count is tested before it is narrowed to int and before any layer is touched. The
  // limit itself is refused because the value is one less than the number of layers.
  if (count >= kMaxLayers) {
    return fail(StatusCode::InvalidValue, "ScalableSEI: num_layers_minus1 is %u; at most %d", count, kMaxLayers - 1);
  }
  num_layers_minus1 = static_cast<int>(count);
  for (int i = 0; i <= num_layers_minus1; ++i) {
    // Each entry is reset before it is read, so sections that are absent do not show values from
    // an earlier message and the slice vectors start empty. Since sourceLayer never looks past the
    // current index, stale entries further on are not consulted.
    m_aLayers[static_cast<std::size_t>(i)] = Layer{};
    RETURN_IF_FAILED(readLayer(reader, i));
  }
  return StatusCode::Ok;
}

// Parses one layer record and completes it, so that inherited sections hold actual values and not
// just a delta. On failure the entry keeps whatever was read up to that point.
StatusCode ScalabilityInfoSei::readLayer(HeaderSyntaxReaderIf& reader, int index) {
  Layer& l = m_aLayers[static_cast<std::size_t>(index)];
  // Shared by all inherited sections; each one sets it again through sourceLayer before using it.
  const Layer* source = nullptr;
  RETURN_IF_FAILED(reader.readBits(l.layer_id, 8, ""));
  RETURN_IF_FAILED(reader.readBits(l.simple_priority_id, 6, ""));
  RETURN_IF_FAILED(reader.readFlag(l.discardable_flag, ""));
  RETURN_IF_FAILED(reader.readBits(l.temporal_level, 3, ""));
  RETURN_IF_FAILED(reader.readBits(l.dependency_level, 3, ""));
  RETURN_IF_FAILED(reader.readBits(l.quality_level, 2, ""));
  RETURN_IF_FAILED(reader.readFlag(l.sub_pic_layer_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.sub_region_layer_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.iroi_slice_division_info_present_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.profile_level_info_present_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.bitrate_info_present_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.frm_rate_info_present_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.frm_size_info_present_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.layer_dependency_info_present_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.init_parameter_sets_info_present_flag, ""));
  RETURN_IF_FAILED(reader.readFlag(l.exact_interlayer_pred_flag, ""));

  if (l.profile_level_info_present_flag) {
    unsigned reserved = 0;
    RETURN_IF_FAILED(reader.readBits(l.layer_profile_idc, 8, ""));
    RETURN_IF_FAILED(reader.readFlag(l.layer_constraint_set0_flag, ""));
    RETURN_IF_FAILED(reader.readFlag(l.layer_constraint_set1_flag, ""));
    RETURN_IF_FAILED(reader.readFlag(l.layer_constraint_set2_flag, ""));
    RETURN_IF_FAILED(reader.readFlag(l.layer_constraint_set3_flag, ""));
    // The four reserved bits must be consumed to keep the reader aligned, but their value is
    // neither checked nor kept.
    RETURN_IF_FAILED(reader.readBits(reserved, 4, ""));
    RETURN_IF_FAILED(reader.readBits(l.layer_level_idc, 8, ""));
  } else {
    RETURN_IF_FAILED(reader.readUe(l.profile_level_info_src_layer_id_delta, ""));
    RETURN_IF_FAILED(sourceLayer(index, l.profile_level_info_src_layer_id_delta, "profile_level_info", source));
    // The source was completed in its own turn, so a chain of references needs no recursion: if
    // layer 2 refers to layer 1 and layer 1 to layer 0, layer 2 still gets the values of layer 0.
    l.layer_profile_idc = source->layer_profile_idc;
    l.layer_constraint_set0_flag = source->layer_constraint_set0_flag;
    l.layer_constraint_set1_flag = source->layer_constraint_set1_flag;
    l.layer_constraint_set2_flag = source->layer_constraint_set2_flag;
    l.layer_constraint_set3_flag = source->layer_constraint_set3_flag;
    l.layer_level_idc = source->layer_level_idc;
  }

  // There is no delta to read for bitrates, so without the flag they stay as constructed and
  // nothing is inherited.
  if (l.bitrate_info_present_flag) {
    RETURN_IF_FAILED(reader.readBits(l.avg_bitrate, 16, ""));
    RETURN_IF_FAILED(reader.readBits(l.max_bitrate_layer, 16, ""));
    RETURN_IF_FAILED(reader.readBits(l.max_bitrate_decoded_picture, 16, ""));
    RETURN_IF_FAILED(reader.readBits(l.max_bitrate_calc_window, 16, ""));
  }

  if (l.frm_rate_info_present_flag) {
    RETURN_IF_FAILED(reader.readBits(l.constant_frm_bitrate_idc, 2, ""));
    RETURN_IF_FAILED(reader.readBits(l.avg_frm_rate, 16, ""));
  } else {
    RETURN_IF_FAILED(reader.readUe(l.frm_rate_info_src_layer_id_delta, ""));
    RETURN_IF_FAILED(sourceLayer(index, l.frm_rate_info_src_layer_id_delta, "frm_rate_info", source));
    l.constant_frm_bitrate_idc = source->constant_frm_bitrate_idc;
    l.avg_frm_rate = source->avg_frm_rate;
  }

  if (l.frm_size_info_present_flag) {
    RETURN_IF_FAILED(reader.readUe(l.frm_width_in_mbs_minus1, ""));
    RETURN_IF_FAILED(reader.readUe(l.frm_height_in_mbs_minus1, ""));
  } else {
    RETURN_IF_FAILED(reader.readUe(l.frm_size_info_src_layer_id_delta, ""));
    RETURN_IF_FAILED(sourceLayer(index, l.frm_size_info_src_layer_id_delta, "frm_size_info", source));
    // The frame size must be settled at this point, whether read or inherited, because division
    // type 2 below derives its number of slice ids from it.
    l.frm_width_in_mbs_minus1 = source->frm_width_in_mbs_minus1;
    l.frm_height_in_mbs_minus1 = source->frm_height_in_mbs_minus1;
  }

  if (l.sub_region_layer_flag) {
    RETURN_IF_FAILED(reader.readBits(l.base_region_layer_id, 8, ""));
    RETURN_IF_FAILED(reader.readFlag(l.dynamic_rect_flag, ""));
    if (l.dynamic_rect_flag) {
      RETURN_IF_FAILED(reader.readBits(l.horizontal_offset, 16, ""));
      RETURN_IF_FAILED(reader.readBits(l.vertical_offset, 16, ""));
      RETURN_IF_FAILED(reader.readBits(l.region_width, 16, ""));
      RETURN_IF_FAILED(reader.readBits(l.region_height, 16, ""));
    }
  } else {
    RETURN_IF_FAILED(reader.readUe(l.sub_region_info_src_layer_id_delta, ""));
    RETURN_IF_FAILED(sourceLayer(index, l.sub_region_info_src_layer_id_delta, "sub_region_info", source));
    l.base_region_layer_id = source->base_region_layer_id;
    l.dynamic_rect_flag = source->dynamic_rect_flag;
    // The rectangle is copied only when the source has one, matching the case in which it would
    // have been coded; otherwise the four values stay as constructed.
    if (l.dynamic_rect_flag) {
      l.horizontal_offset = source->horizontal_offset;
      l.vertical_offset = source->vertical_offset;
      l.region_width = source->region_width;
      l.region_height = source->region_height;
    }
  }

  if (l.sub_pic_layer_flag) {
    RETURN_IF_FAILED(reader.readBits(l.roi_id, 3, ""));
  }

  if (l.iroi_slice_division_info_present_flag) {
    RETURN_IF_FAILED(reader.readBits(l.iroi_slice_division_type, 2, "ScalableSEI:iroi_slice_division_type"));
    if (l.iroi_slice_division_type == 0) {
      RETURN_IF_FAILED(reader.readUe(l.grid_slice_width_in_mbs_minus1, "ScalableSEI:grid_slice_width_in_mbs_minus1"));
      RETURN_IF_FAILED(reader.readUe(l.grid_slice_height_in_mbs_minus1, "ScalableSEI:grid_slice_height_in_mbs_minus1"));
    } else if (l.iroi_slice_division_type == 1) {
      RETURN_IF_FAILED(reader.readUe(l.num_slice_minus1, "ScalableSEI:num_slice_minus1"));
      // The limit is applied before the vectors are sized, so a huge code cannot trigger a huge
      // allocation. It also keeps the addition below from wrapping.
      if (l.num_slice_minus1 >= kMaxSliceIds) {
        return fail(StatusCode::InvalidValue, "ScalableSEI: num_slice_minus1 is %u; at most %u", l.num_slice_minus1,
                    kMaxSliceIds - 1);
      }
      const unsigned count = l.num_slice_minus1 + 1;
      l.first_mb_in_slice.assign(count, 0);
      l.slice_width_in_mbs_minus1.assign(count, 0);
      l.slice_height_in_mbs_minus1.assign(count, 0);
      for (unsigned s = 0; s < count; ++s) {
        RETURN_IF_FAILED(reader.readUe(l.first_mb_in_slice[s], "ScalableSEI: first_mb_in_slice"));
        RETURN_IF_FAILED(reader.readUe(l.slice_width_in_mbs_minus1[s], "ScalableSEI:slice_width_in_mbs_minus1"));
        RETURN_IF_FAILED(reader.readUe(l.slice_height_in_mbs_minus1[s], "ScalableSEI:slice_height_in_mbs_minus1"));
      }
    } else if (l.iroi_slice_division_type == 2) {
      RETURN_IF_FAILED(reader.readUe(l.num_slice_minus1, "ScalableSEI:num_slice_minus1"));
      // One slice id is read per macroblock of the frame, so the number comes from the frame size
      // and not from num_slice_minus1. Adding 1ull widens both factors to 64 bits: a frame of
      // 65536 by 65536 macroblocks gives 4294967296, where 32-bit arithmetic would give 0 and pass
      // the limit.
      const uint64_t count = uint64_t{l.frm_width_in_mbs_minus1 + 1ull} * (l.frm_height_in_mbs_minus1 + 1ull);
      if (count > kMaxSliceIds) {
        return fail(StatusCode::InvalidValue, "ScalableSEI: %llu slice ids; at most %u",
                    static_cast<unsigned long long>(count), kMaxSliceIds);
      }
      l.slice_id.assign(static_cast<std::size_t>(count), 0);
      // Here num_slice_minus1 sets only the width of each id, using the same rule as writeLayer.
      const unsigned length = sliceIdLength(l.num_slice_minus1);
      for (unsigned& id : l.slice_id) {
        RETURN_IF_FAILED(reader.readBits(id, length, ""));
      }
    }
  }

  if (l.layer_dependency_info_present_flag) {
    RETURN_IF_FAILED(reader.readUe(l.num_directly_dependent_layers, ""));
    // A plain count, so kMaxLayers itself is accepted, unlike the minus-one counts of the
    // parameter sets below, where reaching the limit is already an error.
    if (l.num_directly_dependent_layers > kMaxLayers) {
      return fail(StatusCode::InvalidValue, "ScalableSEI: num_directly_dependent_layers is %u; at most %d",
                  l.num_directly_dependent_layers, kMaxLayers);
    }
    for (unsigned j = 0; j < l.num_directly_dependent_layers; ++j) {
      RETURN_IF_FAILED(reader.readUe(l.directly_dependent_layers_id_delta[j], ""));
    }
  } else {
    RETURN_IF_FAILED(reader.readUe(l.layer_dependency_info_src_layer_id_delta, ""));
    RETURN_IF_FAILED(sourceLayer(index, l.layer_dependency_info_src_layer_id_delta, "layer_dependency_info", source));
    // The count and the array must be copied together. The deltas are taken over unchanged and not
    // recomputed for this layer's id.
    l.num_directly_dependent_layers = source->num_directly_dependent_layers;
    l.directly_dependent_layers_id_delta = source->directly_dependent_layers_id_delta;
  }

  if (l.init_parameter_sets_info_present_flag) {
    RETURN_IF_FAILED(reader.readUe(l.num_init_seq_parameter_set_minus1, ""));
    // The check must precede the loop, which is inclusive: a value equal to the limit would index
    // one entry past the last.
    if (l.num_init_seq_parameter_set_minus1 >= kMaxInitSequenceSets) {
      return fail(StatusCode::InvalidValue, "ScalableSEI: num_init_seq_parameter_set_minus1 is %u; at most %d",
                  l.num_init_seq_parameter_set_minus1, kMaxInitSequenceSets - 1);
    }
    for (unsigned j = 0; j <= l.num_init_seq_parameter_set_minus1; ++j) {
      RETURN_IF_FAILED(reader.readUe(l.init_seq_parameter_set_id_delta[j], ""));
    }
    RETURN_IF_FAILED(reader.readUe(l.num_init_pic_parameter_set_minus1, ""));
    if (l.num_init_pic_parameter_set_minus1 >= kMaxInitPictureSets) {
      return fail(StatusCode::InvalidValue, "ScalableSEI: num_init_pic_parameter_set_minus1 is %u; at most %d",
                  l.num_init_pic_parameter_set_minus1, kMaxInitPictureSets - 1);
    }
    for (unsigned j = 0; j <= l.num_init_pic_parameter_set_minus1; ++j) {
      RETURN_IF_FAILED(reader.readUe(l.init_pic_parameter_set_id_delta[j], ""));
    }
  } else {
    RETURN_IF_FAILED(reader.readUe(l.init_parameter_sets_info_src_layer_id_delta, ""));
    // A single delta covers both the sequence and the picture parameter sets, so all four members
    // come from the same source layer.
    RETURN_IF_FAILED(
        sourceLayer(index, l.init_parameter_sets_info_src_layer_id_delta, "init_parameter_sets_info", source));
    l.num_init_seq_parameter_set_minus1 = source->num_init_seq_parameter_set_minus1;
    l.init_seq_parameter_set_id_delta = source->init_seq_parameter_set_id_delta;
    l.num_init_pic_parameter_set_minus1 = source->num_init_pic_parameter_set_minus1;
    l.init_pic_parameter_set_id_delta = source->init_pic_parameter_set_id_delta;
  }
  return StatusCode::Ok;
}

}  // namespace h264
