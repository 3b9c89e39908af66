/*
 * Turns a sequence parameter set into H.264 header syntax and back, and answers the questions that
 * depend on its level and picture size. write() and read() walk the same fields in the same order,
 * so a field added, moved or made conditional in one needs the same change in the other, and a new
 * member belongs in hasSameSyntax() too. The level functions share one table of limits, in which
 * some rows are marked invalid. The two resize functions translate the spatial scalability fields
 * to and from ResizeParameters, and normaliseFgsVectorMode() brings vector lengths into the shape
 * that the coded form needs.
 */
#include "common/syntax/sequence_parameter_set.h"

#include <bit>
#include <cmath>

#include "common/picture/resize_parameters.h"
#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {
namespace {

// Profiles whose parameter set carries the chroma format, bit depth and scaling matrix fields.
// write() uses this list; read() tests for 83 and 100 alone, because it has already turned down
// 110, 122 and 144 by then.
bool hasHighProfileSyntax(int profile_idc) {
  return profile_idc == 83 || profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144;
}

/// Bits of a vector length while `remainder` scan positions are left: those of remainder - 1.
unsigned vectorLengthBits(unsigned remainder) {
  // A length runs from 1 to remainder and is coded as length - 1, so the largest code is remainder
  // - 1. With 16 left that is 15 in 4 bits, with 9 left 8 in 4 bits, with 8 left 7 in 3 bits.
  // `remainder` must not be 0, since the subtraction would wrap; both callers ask only when more
  // than one position is left.
  return static_cast<unsigned>(std::bit_width(remainder - 1));
}

}  // namespace

// Looks up the limits of one level. A number past the table and a number inside it without a valid
// row fail with the same message.
StatusCode SequenceParameterSet::getLevelLimits(const LevelLimits*& row, unsigned level_idc) {
  // Must come before the lookup, which takes level_idc as the row index.
  if (level_idc >= kLevelCount) {
    return fail(StatusCode::Failure, "level_idc %u has no limits", level_idc);
  }
  // `row` is set before the validity test, so after a failure it can point at an invalid row, or
  // still hold what the caller had in it. Use it only when the result is Ok.
  row = &levelLimitsRow(level_idc);
  if (!row->valid) {
    return fail(StatusCode::Failure, "level_idc %u has no limits", level_idc);
  }
  return StatusCode::Ok;
}

// Tries the levels upwards by level_idc and returns the first that meets the picture size,
// macroblock rate, frame buffer and vertical vector range together, or -1 if none does. Lower
// numbers win because the loop stops at the first match.
int SequenceParameterSet::findMinimumLevel(unsigned widthInMbs, unsigned heightInMbs, unsigned framesPerSecond,
                                           unsigned mvRange, unsigned dpbFrames) {
  // Widening one factor first makes the whole product 64 bits, and the comparisons below inherit
  // that width.
  const uint64_t frameSize = uint64_t{widthInMbs} * heightInMbs;
  for (unsigned level = 0; level < kLevelCount; ++level) {
    const LevelLimits& row = levelLimitsRow(level);
    if (!row.valid) {
      continue;
    }
    // The longest side a level allows, besides its limit on the macroblock count. A MaxFS of 99
    // gives sqrt(792), rounded down to 28, so a picture of 33x3 macroblocks fails on its width
    // although its 99 macroblocks would fit.
    const auto side = static_cast<unsigned>(std::floor(std::sqrt(8.0 * row.MaxFS)));
    // 64 bits: a picture of a million macroblocks at a million frames a second must find no level, not wrap.
    if (side >= widthInMbs && side >= heightInMbs && row.MaxMBPS >= frameSize * framesPerSecond &&
        row.MaxFS >= frameSize && row.DpbCapacity >= 768 * frameSize * dpbFrames && row.MaxVmvR >= mvRange) {
      return static_cast<int>(level);
    }
  }
  return -1;
}

// How many whole frames of this size fit the level's buffer capacity, rounded down. It uses the
// same 768 per macroblock as findMinimumLevel(), so the two must change together. For 22x18
// macroblocks a frame takes 304128, and a capacity of 1000000 would hold 3.
unsigned SequenceParameterSet::getMaxDpbFrames() const {
  const LevelLimits& row = levelLimitsRow(static_cast<unsigned>(level_idc));
  const unsigned frameBytes = PicWidthInMbs * FrameHeightInMbs * 384 * 2;
  // A level without limits yields 0 frames, and so does a picture whose size is not set yet, which
  // would otherwise divide by zero.
  if (!row.valid || frameBytes == 0) {
    return 0;
  }
  return row.DpbCapacity / frameBytes;
}

// Takes over the scaling mode, chroma phases and crop window. The window arrives as a position and
// a size and is stored as a distance from each of the four edges, in units of two samples.
// PicWidthInMbs and FrameHeightInMbs are not touched, so the caller must set them to match the
// global size for the export to give the same window back.
void SequenceParameterSet::importResizeParameters(const ResizeParameters& resize) {
  extended_spatial_scalability = static_cast<unsigned>(resize.m_iExtendedSpatialScalability);
  // The syntax element is unsigned, so a phase of -1 is stored as 0 and a phase of 0 as 1.
  chroma_phase_x_plus1 = static_cast<unsigned>(resize.m_iChromaPhaseX + 1);
  chroma_phase_y_plus1 = static_cast<unsigned>(resize.m_iChromaPhaseY + 1);
  if (extended_spatial_scalability == 1) {
    // Integer halving drops an odd sample. A window 640 wide at position 32 in a picture 704 wide
    // gives a left offset of 16 and a right offset of (704 - 32 - 640) / 2 = 16.
    scaled_base_left_offset = resize.m_iPosX / 2;
    scaled_base_top_offset = resize.m_iPosY / 2;
    scaled_base_right_offset = (resize.m_iGlobWidth - resize.m_iPosX - resize.m_iOutWidth) / 2;
    scaled_base_bottom_offset = (resize.m_iGlobHeight - resize.m_iPosY - resize.m_iOutHeight) / 2;
  } else {
    // The offsets are coded for mode 1 alone. Clearing them keeps values of an earlier import from
    // making two otherwise equal sets differ in hasSameSyntax().
    scaled_base_left_offset = scaled_base_top_offset = scaled_base_right_offset = scaled_base_bottom_offset = 0;
  }
}

// The inverse of the import, with the global size taken from the macroblock counts rather than
// from a stored value.
void SequenceParameterSet::exportResizeParameters(ResizeParameters& resize) const {
  resize.m_iExtendedSpatialScalability = static_cast<int>(extended_spatial_scalability);
  // True for every mode but 0, while the window itself is specific to mode 1. Another nonzero mode
  // therefore reports cropping with a window that covers the whole picture.
  resize.m_bCrop = extended_spatial_scalability != 0;
  resize.m_iGlobWidth = static_cast<int>(16 * PicWidthInMbs);
  resize.m_iGlobHeight = static_cast<int>(16 * FrameHeightInMbs);
  resize.m_iChromaPhaseX = static_cast<int>(chroma_phase_x_plus1) - 1;
  resize.m_iChromaPhaseY = static_cast<int>(chroma_phase_y_plus1) - 1;
  if (extended_spatial_scalability == 1) {
    resize.m_iPosX = 2 * scaled_base_left_offset;
    resize.m_iPosY = 2 * scaled_base_top_offset;
    // With a width of 704 and both offsets at 16 this is 704 - 32 - 32 = 640, the width that the
    // import started from.
    resize.m_iOutWidth = resize.m_iGlobWidth - 2 * scaled_base_right_offset - 2 * scaled_base_left_offset;
    resize.m_iOutHeight = resize.m_iGlobHeight - 2 * scaled_base_bottom_offset - 2 * scaled_base_top_offset;
  } else {
    resize.m_iPosX = 0;
    resize.m_iPosY = 0;
    resize.m_iOutWidth = resize.m_iGlobWidth;
    resize.m_iOutHeight = resize.m_iGlobHeight;
  }
}

// Makes the vector lengths of one mode add up to exactly 16 scan positions and counts the vectors
// used. Lengths 5, 7, 9 become 5, 7, 4 with a count of 3. `mode` is used as an index without a
// check.
void SequenceParameterSet::normaliseFgsVectorMode(unsigned mode) {
  FgsVectorMode& vectors = fgsVectorModes[mode];
  unsigned sum = 0;
  unsigned count = 0;
  while (sum < 16 && count < 16) {
    unsigned& length = vectors.PosVect[count];
    // A zero before the 16 positions are covered means that the list is incomplete. The whole list
    // is then replaced by sixteen vectors of one position each, including the entries that were
    // already accepted.
    if (length == 0) {
      vectors.PosVect.fill(1);
      vectors.NumPosVectors = 16;
      return;
    }
    // Cuts the vector that would run past position 16. Since `length` is a reference, the
    // shortened value goes straight into the list; entries behind the last vector used stay as
    // they are.
    length = std::min(length, 16 - sum);
    sum += length;
    ++count;
  }
  vectors.NumPosVectors = count;
}

// Compares members, not coded bits. Values that write() would skip still count, such as
// log2_max_pic_order_cnt_lsb when pic_order_cnt_type is 2. nal_unit_type is left out, so sets that
// differ in nothing but their NAL unit type are the same here.
bool SequenceParameterSet::hasSameSyntax(const SequenceParameterSet& other) const {
  return profile_idc == other.profile_idc && constrained_set0_flag == other.constrained_set0_flag &&
         constrained_set1_flag == other.constrained_set1_flag && constrained_set2_flag == other.constrained_set2_flag &&
         constrained_set3_flag == other.constrained_set3_flag && level_idc == other.level_idc &&
         seq_parameter_set_id == other.seq_parameter_set_id &&
         seq_scaling_matrix_present_flag == other.seq_scaling_matrix_present_flag &&
         scalingMatrix == other.scalingMatrix && log2_max_frame_num == other.log2_max_frame_num &&
         pic_order_cnt_type == other.pic_order_cnt_type &&
         log2_max_pic_order_cnt_lsb == other.log2_max_pic_order_cnt_lsb &&
         delta_pic_order_always_zero_flag == other.delta_pic_order_always_zero_flag &&
         offset_for_non_ref_pic == other.offset_for_non_ref_pic &&
         offset_for_top_to_bottom_field == other.offset_for_top_to_bottom_field &&
         num_ref_frames_in_pic_order_cnt_cycle == other.num_ref_frames_in_pic_order_cnt_cycle &&
         offset_for_ref_frame == other.offset_for_ref_frame && num_ref_frames == other.num_ref_frames &&
         gaps_in_frame_num_value_allowed_flag == other.gaps_in_frame_num_value_allowed_flag &&
         PicWidthInMbs == other.PicWidthInMbs && FrameHeightInMbs == other.FrameHeightInMbs &&
         direct_8x8_inference_flag == other.direct_8x8_inference_flag &&
         extended_spatial_scalability == other.extended_spatial_scalability &&
         chroma_phase_x_plus1 == other.chroma_phase_x_plus1 && chroma_phase_y_plus1 == other.chroma_phase_y_plus1 &&
         scaled_base_left_offset == other.scaled_base_left_offset &&
         scaled_base_top_offset == other.scaled_base_top_offset &&
         scaled_base_right_offset == other.scaled_base_right_offset &&
         scaled_base_bottom_offset == other.scaled_base_bottom_offset &&
         interlayer_deblocking_filter_control_present_flag == other.interlayer_deblocking_filter_control_present_flag &&
         fgs_info_present == other.fgs_info_present && fgs_cycle_aligned_fragment == other.fgs_cycle_aligned_fragment &&
         NumFgsVectorModes == other.NumFgsVectorModes && fgsVectorModes == other.fgsVectorModes &&
         frame_mbs_only_flag == other.frame_mbs_only_flag &&
         mb_adaptive_frame_field_flag == other.mb_adaptive_frame_field_flag &&
         rdco_block_sizes == other.rdco_block_sizes && rdco_motion_compensation_y == other.rdco_motion_compensation_y &&
         rdco_motion_compensation_c == other.rdco_motion_compensation_c && rdco_deblocking == other.rdco_deblocking &&
         four_tap_motion_compensation_y == other.four_tap_motion_compensation_y;
}

// Writes the NAL unit header as well as the payload, whereas read() starts at profile_idc and is
// told the NAL unit type. Fields go out as they are reached, so a failure part of the way leaves
// the earlier ones in the writer.
StatusCode SequenceParameterSet::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeBits(0, 1, "NALU HEADER: forbidden_zero_bit"));
  RETURN_IF_FAILED(writer.writeBits(3, 2, "NALU HEADER: nal_ref_idc"));
  RETURN_IF_FAILED(writer.writeBits(static_cast<unsigned>(nal_unit_type), 5, "NALU HEADER: nal_unit_type"));
  RETURN_IF_FAILED(writer.writeBits(static_cast<unsigned>(profile_idc), 8, "SPS: profile_idc"));
  RETURN_IF_FAILED(writer.writeFlag(constrained_set0_flag, "SPS: constrained_set0_flag"));
  RETURN_IF_FAILED(writer.writeFlag(constrained_set1_flag, "SPS: constrained_set1_flag"));
  RETURN_IF_FAILED(writer.writeFlag(constrained_set2_flag, "SPS: constrained_set2_flag"));
  RETURN_IF_FAILED(writer.writeFlag(constrained_set3_flag, "SPS: constrained_set3_flag"));
  RETURN_IF_FAILED(writer.writeBits(0, 4, "SPS: reserved_zero_4bits"));
  RETURN_IF_FAILED(writer.writeBits(static_cast<unsigned>(level_idc), 8, "SPS: level_idc"));
  RETURN_IF_FAILED(writer.writeUe(static_cast<unsigned>(seq_parameter_set_id), "SPS: seq_parameter_set_id"));

  if (hasHighProfileSyntax(profile_idc)) {
    // Chroma format, bit depths and transform bypass are constants, not members: 4:2:0, 8 bits and
    // off, the one combination that read() accepts.
    RETURN_IF_FAILED(writer.writeUe(1, "SPS: chroma_format_idc"));
    RETURN_IF_FAILED(writer.writeUe(0, "SPS: bit_depth_luma_minus8"));
    RETURN_IF_FAILED(writer.writeUe(0, "SPS: bit_depth_chroma_minus8"));
    RETURN_IF_FAILED(writer.writeFlag(false, "SPS: qpprime_y_zero_transform_bypass_flag"));
    RETURN_IF_FAILED(writer.writeFlag(seq_scaling_matrix_present_flag, "SPS: seq_scaling_matrix_present_flag"));
    if (seq_scaling_matrix_present_flag) {
      RETURN_IF_FAILED(scalingMatrix.write(writer, true));
    }
  }

  if (profile_idc == 83) {
    RETURN_IF_FAILED(writer.writeFlag(interlayer_deblocking_filter_control_present_flag,
                                      "SPS: interlayer_deblocking_filter_control_present_flag"));
    RETURN_IF_FAILED(writer.writeBits(extended_spatial_scalability, 2, "SPS: extended_spatial_scalability"));
    RETURN_IF_FAILED(writer.writeBits(chroma_phase_x_plus1, 2, "SPS: chroma_phase_x_plus1"));
    RETURN_IF_FAILED(writer.writeBits(chroma_phase_y_plus1, 2, "SPS: chroma_phase_y_plus1"));
    // The offsets follow only in mode 1, and read() decides by the same test. They are signed, so
    // a window may reach beyond the picture.
    if (extended_spatial_scalability == 1) {
      RETURN_IF_FAILED(writer.writeSe(scaled_base_left_offset, "SPS: scaled_base_left_offset"));
      RETURN_IF_FAILED(writer.writeSe(scaled_base_top_offset, "SPS: scaled_base_top_offset"));
      RETURN_IF_FAILED(writer.writeSe(scaled_base_right_offset, "SPS: scaled_base_right_offset"));
      RETURN_IF_FAILED(writer.writeSe(scaled_base_bottom_offset, "SPS: scaled_base_bottom_offset"));
    }
    RETURN_IF_FAILED(writer.writeFlag(fgs_info_present, "SPS: fgs_info_present"));
    if (fgs_info_present) {
      RETURN_IF_FAILED(writer.writeFlag(fgs_cycle_aligned_fragment, "SPS: fgs_cycle_aligned_fragment"));
      RETURN_IF_FAILED(writer.writeUe(NumFgsVectorModes - 1, "SPS: fgs_number_vector_modes"));
      for (unsigned mode = 0; mode < NumFgsVectorModes; ++mode) {
        const FgsVectorMode& vectors = fgsVectorModes[mode];
        RETURN_IF_FAILED(writer.writeFlag(vectors.fgs_coding_mode, "SPS: fgs_coding_mode"));
        // A mode carries either a grouping size or a list of vectors, never both.
        if (!vectors.fgs_coding_mode) {
          RETURN_IF_FAILED(writer.writeUe(vectors.GroupingSize - 1, "SPS: GroupingSizeMinus1"));
          continue;
        }
        // Last vector first, each in the bits that the positions still left need.
        unsigned remainder = 16;
        // Lengths 5, 7, 4 go out as 3 in 4 bits (16 left), 6 in 4 bits (12 left) and 4 in 3 bits
        // (5 left). The lengths must add up to 16, as normaliseFgsVectorMode() leaves them,
        // because read() goes on until 16 positions are covered.
        for (unsigned index = vectors.NumPosVectors; index-- > 0 && remainder > 0;) {
          const unsigned length = vectors.PosVect[index];
          // With a single position left the length can only be 1, so no bits are spent and read()
          // fills in the 1 by itself.
          if (remainder > 1) {
            RETURN_IF_FAILED(writer.writeBits(length - 1, vectorLengthBits(remainder), "SPS: ReverseVectLen"));
          }
          // The limit keeps the unsigned remainder from wrapping when a length is larger than what
          // is left.
          remainder -= std::min(length, remainder);
        }
      }
    }
  }

  // The element holds the value minus 4, and a smaller value would wrap to a huge unsigned number.
  if (log2_max_frame_num < 4) {
    return fail(StatusCode::Failure, "SPS: log2_max_frame_num is %u; at least 4", log2_max_frame_num);
  }
  RETURN_IF_FAILED(writer.writeUe(log2_max_frame_num - 4, "SPS: log2_max_frame_num_minus_4"));
  RETURN_IF_FAILED(writer.writeUe(pic_order_cnt_type, "SPS: pic_order_cnt_type"));
  // Types 0 and 1 have fields of their own; type 2 adds nothing.
  if (pic_order_cnt_type == 0) {
    RETURN_IF_FAILED(writer.writeUe(log2_max_pic_order_cnt_lsb - 4, "SPS: log2_max_pic_order_cnt_lsb_minus4"));
  } else if (pic_order_cnt_type == 1) {
    RETURN_IF_FAILED(writer.writeFlag(delta_pic_order_always_zero_flag, "SPS: delta_pic_order_always_zero_flag"));
    RETURN_IF_FAILED(writer.writeSe(offset_for_non_ref_pic, "SPS: offset_for_non_ref_pic"));
    RETURN_IF_FAILED(writer.writeSe(offset_for_top_to_bottom_field, "SPS: offset_for_top_to_bottom_field"));
    RETURN_IF_FAILED(
        writer.writeUe(num_ref_frames_in_pic_order_cnt_cycle, "SPS: num_ref_frames_in_pic_order_cnt_cycle"));
    // offset_for_ref_frame must hold at least as many entries as the count just written.
    for (unsigned i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      RETURN_IF_FAILED(writer.writeSe(offset_for_ref_frame[i], "SPS: offset_for_ref_frame"));
    }
  }
  RETURN_IF_FAILED(writer.writeUe(num_ref_frames, "SPS: num_ref_frames"));
  RETURN_IF_FAILED(writer.writeFlag(gaps_in_frame_num_value_allowed_flag, "SPS: gaps_in_frame_num_value_allowed_flag"));
  RETURN_IF_FAILED(writer.writeUe(PicWidthInMbs - 1, "SPS: pic_width_in_mbs_minus_1"));
  // Without frame_mbs_only_flag a map unit spans two macroblock rows. A height of 36 is then coded
  // as 35 >> 1 = 17, and read() restores 2 * 17 + 2 = 36. An odd height would come back one row
  // larger, so it has to be even in that case.
  RETURN_IF_FAILED(
      writer.writeUe((FrameHeightInMbs - 1) >> (frame_mbs_only_flag ? 0 : 1), "SPS: pic_height_in_map_units_minus1"));
  RETURN_IF_FAILED(writer.writeFlag(frame_mbs_only_flag, "SPS: frame_mbs_only_flag"));
  if (!frame_mbs_only_flag) {
    RETURN_IF_FAILED(writer.writeFlag(mb_adaptive_frame_field_flag, "SPS: mb_adaptive_frame_field_flag"));
  }
  RETURN_IF_FAILED(writer.writeFlag(direct_8x8_inference_flag, "SPS: direct_8x8_inference_flag"));
  // Cropping and VUI are written as absent, in line with read(), which turns down a set that has
  // either.
  RETURN_IF_FAILED(writer.writeFlag(false, "SPS: frame_cropping_flag"));
  RETURN_IF_FAILED(writer.writeFlag(false, "SPS: vui_parameters_present_flag"));

  // The optional tail has three forms: nothing, the four-tap flag alone, or the four-tap flag and
  // all four rdco flags. The four-tap flag must go out, even when false, as soon as one rdco flag
  // is set, because read() takes the first extra bit for it.
  const bool anyRdco = rdco_block_sizes || rdco_motion_compensation_y || rdco_motion_compensation_c || rdco_deblocking;
  if (anyRdco || four_tap_motion_compensation_y) {
    RETURN_IF_FAILED(writer.writeFlag(four_tap_motion_compensation_y, "4TAPMC: 4tap_motion_compensation_y"));
  }
  if (anyRdco) {
    RETURN_IF_FAILED(writer.writeFlag(rdco_block_sizes, "RCDO: rdco_block_sizes"));
    RETURN_IF_FAILED(writer.writeFlag(rdco_motion_compensation_y, "RCDO: rdco_motion_compensation_y"));
    RETURN_IF_FAILED(writer.writeFlag(rdco_motion_compensation_c, "RCDO: rdco_motion_compensation_c"));
    RETURN_IF_FAILED(writer.writeFlag(rdco_deblocking, "RCDO: rdco_deblocking"));
  }
  return StatusCode::Ok;
}

// Parses the set from profile_idc on; the caller has consumed the NAL unit header and passes its
// type. Members are overwritten as the fields arrive, so after a failure the object holds a mix of
// new and earlier values and must not be used as a parameter set.
StatusCode SequenceParameterSet::read(HeaderSyntaxReaderIf& reader, unsigned nalUnitType) {
  nal_unit_type = static_cast<int>(nalUnitType);
  // This field is present for profile 83 alone. Resetting it keeps a reused object from reporting
  // spatial scalability, and so a crop window, for another profile.
  extended_spatial_scalability = 0;
  unsigned value = 0;
  bool flag = false;

  RETURN_IF_FAILED(reader.readBits(value, 8, "SPS: profile_idc"));
  profile_idc = static_cast<int>(value);
  // The profile decides which fields follow, so an unknown one has to stop the parse here, before
  // later bits are taken for the wrong fields.
  if (profile_idc != 66 && profile_idc != 77 && profile_idc != 83 && profile_idc != 88 && profile_idc != 100) {
    return fail(StatusCode::Failure, "SPS: profile_idc %d is not supported", profile_idc);
  }
  RETURN_IF_FAILED(reader.readFlag(constrained_set0_flag, "SPS: constrained_set0_flag"));
  RETURN_IF_FAILED(reader.readFlag(constrained_set1_flag, "SPS: constrained_set1_flag"));
  RETURN_IF_FAILED(reader.readFlag(constrained_set2_flag, "SPS: constrained_set2_flag"));
  RETURN_IF_FAILED(reader.readFlag(constrained_set3_flag, "SPS: constrained_set3_flag"));
  RETURN_IF_FAILED(reader.readBits(value, 4, "SPS: reserved_zero_4bits"));
  if (value != 0) {
    return fail(StatusCode::Failure, "SPS: reserved_zero_4bits is %u; it must be 0", value);
  }
  RETURN_IF_FAILED(reader.readBits(value, 8, "SPS: level_idc"));
  level_idc = static_cast<int>(value);
  RETURN_IF_FAILED(reader.readUe(value, "SPS: seq_parameter_set_id"));
  if (value > 31) {
    return fail(StatusCode::Failure, "SPS: seq_parameter_set_id is %u; at most 31", value);
  }
  seq_parameter_set_id = static_cast<int>(value);

  if (profile_idc == 83 || profile_idc == 100) {
    RETURN_IF_FAILED(reader.readUe(value, "SPS: chroma_format_idc"));
    // Other chroma formats and bit depths are refused at once, which is why none of these values
    // is stored.
    if (value != 1) {
      return fail(StatusCode::Failure, "SPS: chroma_format_idc %u is not supported; only 4:2:0 (1)", value);
    }
    RETURN_IF_FAILED(reader.readUe(value, "SPS: bit_depth_luma_minus8"));
    if (value != 0) {
      return fail(StatusCode::Failure, "SPS: bit_depth_luma_minus8 %u is not supported; only 8-bit video", value);
    }
    RETURN_IF_FAILED(reader.readUe(value, "SPS: bit_depth_chroma_minus8"));
    if (value != 0) {
      return fail(StatusCode::Failure, "SPS: bit_depth_chroma_minus8 %u is not supported; only 8-bit video", value);
    }
    RETURN_IF_FAILED(reader.readFlag(flag, "SPS: qpprime_y_zero_transform_bypass_flag"));
    if (flag) {
      return fail(StatusCode::Failure, "SPS: qpprime_y_zero_transform_bypass_flag 1 is not supported");
    }
    RETURN_IF_FAILED(reader.readFlag(seq_scaling_matrix_present_flag, "SPS: seq_scaling_matrix_present_flag"));
    if (seq_scaling_matrix_present_flag) {
      RETURN_IF_FAILED(scalingMatrix.read(reader, true));
    }
  }

  if (profile_idc == 83) {
    RETURN_IF_FAILED(reader.readFlag(interlayer_deblocking_filter_control_present_flag,
                                     "SPS: interlayer_deblocking_filter_control_present_flag"));
    RETURN_IF_FAILED(reader.readBits(extended_spatial_scalability, 2, "SPS: extended_spatial_scalability"));
    RETURN_IF_FAILED(reader.readBits(chroma_phase_x_plus1, 2, "SPS: chroma_phase_x_plus1"));
    RETURN_IF_FAILED(reader.readBits(chroma_phase_y_plus1, 2, "SPS: chroma_phase_y_plus1"));
    if (extended_spatial_scalability == 1) {
      RETURN_IF_FAILED(reader.readSe(scaled_base_left_offset, "SPS: scaled_base_left_offset"));
      RETURN_IF_FAILED(reader.readSe(scaled_base_top_offset, "SPS: scaled_base_top_offset"));
      RETURN_IF_FAILED(reader.readSe(scaled_base_right_offset, "SPS: scaled_base_right_offset"));
      RETURN_IF_FAILED(reader.readSe(scaled_base_bottom_offset, "SPS: scaled_base_bottom_offset"));
    }
    RETURN_IF_FAILED(reader.readFlag(fgs_info_present, "SPS: fgs_info_present"));
    if (fgs_info_present) {
      RETURN_IF_FAILED(reader.readFlag(fgs_cycle_aligned_fragment, "SPS: fgs_cycle_aligned_fragment"));
      RETURN_IF_FAILED(reader.readUe(value, "SPS: fgs_number_fgs_vector_modes"));
      // Allows 8 modes at most, which keeps the index into fgsVectorModes below within 0 to 7.
      if (value > 7) {
        return fail(StatusCode::Failure, "SPS: fgs_number_fgs_vector_modes is %u; at most 7", value);
      }
      NumFgsVectorModes = value + 1;
      for (unsigned mode = 0; mode < NumFgsVectorModes; ++mode) {
        FgsVectorMode& vectors = fgsVectorModes[mode];
        // Clears what an earlier parse left, since each coding mode fills in only its own half of
        // the entry.
        vectors = {};
        RETURN_IF_FAILED(reader.readFlag(vectors.fgs_coding_mode, "SPS: fgs_coding_mode"));
        if (!vectors.fgs_coding_mode) {
          RETURN_IF_FAILED(reader.readUe(value, "SPS: GroupingSizeMinus1"));
          if (value > 15) {
            return fail(StatusCode::Failure, "SPS: GroupingSizeMinus1 is %u; at most 15", value);
          }
          vectors.GroupingSize = value + 1;
          continue;
        }
        // The stream holds the last vector first, and how many there are is known only at the end.
        // The lengths are therefore collected in stream order and turned round afterwards.
        std::array<unsigned, 16> reversed{};
        unsigned count = 0;
        // Runs until all 16 positions are covered. Each length is at least 1, so there are at most
        // 16 rounds and `reversed` cannot overflow.
        for (unsigned remainder = 16; remainder > 0; ++count) {
          unsigned length = 1;
          if (remainder > 1) {
            RETURN_IF_FAILED(reader.readBits(value, vectorLengthBits(remainder), "SPS: ReverseVectLen"));
            length = value + 1;
          }
          // The bit count can express more than what is left: with 12 positions left, 4 bits reach
          // a length of 16. Without this test the subtraction below would wrap and the loop would
          // run on.
          if (length > remainder) {
            return fail(StatusCode::Failure, "SPS: ReverseVectLen gives a vector of %u positions; %u are left", length,
                        remainder);
          }
          reversed[count] = length;
          remainder -= length;
        }
        vectors.NumPosVectors = count;
        for (unsigned i = 0; i < count; ++i) {
          // Codes 3, 6 and 4 were collected as 4, 7, 5 and end up as 5, 7, 4, the order that
          // write() started from.
          vectors.PosVect[i] = reversed[count - 1 - i];
        }
      }
    } else {
      NumFgsVectorModes = 0;
    }
  }

  RETURN_IF_FAILED(reader.readUe(value, "SPS: log2_max_frame_num_minus_4"));
  // Limits the stored exponent to the range 4 to 16.
  if (value > 12) {
    return fail(StatusCode::Failure, "SPS: log2_max_frame_num_minus_4 is %u; at most 12", value);
  }
  log2_max_frame_num = value + 4;
  RETURN_IF_FAILED(reader.readUe(pic_order_cnt_type, "SPS: pic_order_cnt_type"));
  if (pic_order_cnt_type > 2) {
    return fail(StatusCode::Failure, "SPS: pic_order_cnt_type is %u; at most 2", pic_order_cnt_type);
  }
  if (pic_order_cnt_type == 0) {
    RETURN_IF_FAILED(reader.readUe(value, "SPS: log2_max_pic_order_cnt_lsb_minus4"));
    if (value > 12) {
      return fail(StatusCode::Failure, "SPS: log2_max_pic_order_cnt_lsb_minus4 is %u; at most 12", value);
    }
    log2_max_pic_order_cnt_lsb = value + 4;
  } else if (pic_order_cnt_type == 1) {
    RETURN_IF_FAILED(reader.readFlag(delta_pic_order_always_zero_flag, "SPS: delta_pic_order_always_zero_flag"));
    RETURN_IF_FAILED(reader.readSe(offset_for_non_ref_pic, "SPS: offset_for_non_ref_pic"));
    RETURN_IF_FAILED(reader.readSe(offset_for_top_to_bottom_field, "SPS: offset_for_top_to_bottom_field"));
    RETURN_IF_FAILED(
        reader.readUe(num_ref_frames_in_pic_order_cnt_cycle, "SPS: num_ref_frames_in_pic_order_cnt_cycle"));
    // Checked before the vector is sized, so a damaged count cannot ask for a huge allocation.
    if (num_ref_frames_in_pic_order_cnt_cycle > 255) {
      return fail(StatusCode::Failure, "SPS: num_ref_frames_in_pic_order_cnt_cycle is %u; at most 255",
                  num_ref_frames_in_pic_order_cnt_cycle);
    }
    // Replaces the offsets of any earlier parse and gives the loop exactly one slot for each coded
    // value.
    offset_for_ref_frame.assign(num_ref_frames_in_pic_order_cnt_cycle, 0);
    for (int& offset : offset_for_ref_frame) {
      RETURN_IF_FAILED(reader.readSe(offset, "SPS: offset_for_ref_frame"));
    }
  }
  RETURN_IF_FAILED(reader.readUe(num_ref_frames, "SPS: num_ref_frames"));
  if (num_ref_frames > 64) {
    return fail(StatusCode::Failure, "SPS: num_ref_frames is %u; at most 64", num_ref_frames);
  }
  RETURN_IF_FAILED(reader.readFlag(gaps_in_frame_num_value_allowed_flag, "SPS: gaps_in_frame_num_value_allowed_flag"));
  RETURN_IF_FAILED(reader.readUe(value, "SPS: pic_width_in_mbs_minus1"));
  // Tested before 1 is added, so the addition cannot wrap and the macroblock count below is built
  // from a bounded width.
  if (value >= kLargestLevelSideInMbs) {
    return fail(StatusCode::Failure, "SPS: pic_width_in_mbs_minus1 is %u; at most %u", value,
                kLargestLevelSideInMbs - 1);
  }
  PicWidthInMbs = value + 1;
  // Kept aside because frame_mbs_only_flag, which says whether a map unit is one macroblock row or
  // two, comes after the height in the stream.
  unsigned heightInMapUnitsMinus1 = 0;
  RETURN_IF_FAILED(reader.readUe(heightInMapUnitsMinus1, "SPS: pic_height_in_map_units_minus1"));
  if (heightInMapUnitsMinus1 >= kLargestLevelSideInMbs) {
    return fail(StatusCode::Failure, "SPS: pic_height_in_map_units_minus1 is %u; at most %u", heightInMapUnitsMinus1,
                kLargestLevelSideInMbs - 1);
  }
  RETURN_IF_FAILED(reader.readFlag(frame_mbs_only_flag, "SPS: frame_mbs_only_flag"));
  if (frame_mbs_only_flag) {
    FrameHeightInMbs = heightInMapUnitsMinus1 + 1;
    // The flag is not in the stream for frame-only sets, so it is set to false rather than left at
    // its earlier value.
    mb_adaptive_frame_field_flag = false;
  } else {
    FrameHeightInMbs = 2 * heightInMapUnitsMinus1 + 2;
    RETURN_IF_FAILED(reader.readFlag(mb_adaptive_frame_field_flag, "SPS: mb_adaptive_frame_field_flag"));
  }
  // The height needs a second look because a map unit of two rows can double it past the side
  // limit. The count is tested as well, since two sides that are each allowed can still make too
  // large a picture.
  if (FrameHeightInMbs > kLargestLevelSideInMbs || getMbCount() > kLargestLevelFrameSize) {
    return fail(StatusCode::Failure, "SPS: a picture of %ux%u macroblocks is larger than any level allows (%u)",
                PicWidthInMbs, FrameHeightInMbs, kLargestLevelFrameSize);
  }
  RETURN_IF_FAILED(reader.readFlag(direct_8x8_inference_flag, "SPS: direct_8x8_inference_flag"));
  RETURN_IF_FAILED(reader.readFlag(flag, "SPS: frame_cropping_flag"));
  // With the flag set, crop offsets would follow, and the code below would take their bits for the
  // VUI flag.
  if (flag) {
    return fail(StatusCode::Failure, "SPS: frame_cropping_flag is 1; frame cropping is not supported");
  }
  RETURN_IF_FAILED(reader.readFlag(flag, "SPS: vui_parameters_present_flag"));
  if (flag) {
    return fail(StatusCode::Failure, "SPS: vui_parameters_present_flag is 1; VUI parameters are not supported");
  }

  // The extra flags exist only if data is left in the payload, so the four-tap flag is off unless
  // the stream says otherwise.
  four_tap_motion_compensation_y = false;
  if (!reader.moreRbspData()) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(reader.readFlag(four_tap_motion_compensation_y, "4TAPMC: 4tap_motion_compensation_y"));
  rdco_block_sizes = rdco_motion_compensation_y = rdco_motion_compensation_c = rdco_deblocking = false;
  // One extra flag means four-tap alone; anything behind it is read as the complete group of four
  // rdco flags, as write() puts them out.
  if (reader.moreRbspData()) {
    RETURN_IF_FAILED(reader.readFlag(rdco_block_sizes, "RCDO: rdco_block_sizes"));
    RETURN_IF_FAILED(reader.readFlag(rdco_motion_compensation_y, "RCDO: rdco_motion_compensation_y"));
    RETURN_IF_FAILED(reader.readFlag(rdco_motion_compensation_c, "RCDO: rdco_motion_compensation_c"));
    RETURN_IF_FAILED(reader.readFlag(rdco_deblocking, "RCDO: rdco_deblocking"));
  }
  return StatusCode::Ok;
}

}  // namespace h264
