/*
 * Fills, writes and reads the sub-sequence payload: two Exp-Golomb layer values, four flags and an
 * optional frame number. `write` and `read` list the fields in the same order, which is the
 * bitstream order, so a change to one needs the same change in the other.
 */
#include "common/syntax/sei/sub_sequence_info_sei.h"

#include "common/syntax/header_syntax_reader_if.h"
#include "common/syntax/header_syntax_writer_if.h"

namespace h264 {

// Overwrites all seven fields, so a reused object keeps nothing from an earlier picture. Values
// are stored unchecked, and `frameNum` is kept even when `frameNumFlag` is false, though `write`
// then leaves it out.
void SubSequenceInfoSei::setFields(unsigned layerNum, unsigned layerId, bool firstRefPic, bool leadingNonRefPic,
                                   bool lastPic, bool frameNumFlag, unsigned frameNum) {
  sub_seq_layer_num = layerNum;
  sub_seq_layer_id = layerId;
  first_ref_pic_flag = firstRefPic;
  leading_non_ref_pic_flag = leadingNonRefPic;
  last_pic_flag = lastPic;
  sub_seq_frame_num_flag = frameNumFlag;
  sub_seq_frame_num = frameNum;
}

StatusCode SubSequenceInfoSei::write(HeaderSyntaxWriterIf& writer) const {
  RETURN_IF_FAILED(writer.writeUe(sub_seq_layer_num, "SubSeqSEI: sub_seq_layer_num"));
  RETURN_IF_FAILED(writer.writeUe(sub_seq_layer_id, "SubSeqSEI: sub_seq_layer_id"));
  RETURN_IF_FAILED(writer.writeFlag(first_ref_pic_flag, "SubSeqSEI: first_ref_pic_flag"));
  RETURN_IF_FAILED(writer.writeFlag(leading_non_ref_pic_flag, "SubSeqSEI: leading_non_ref_pic_flag"));
  RETURN_IF_FAILED(writer.writeFlag(last_pic_flag, "SubSeqSEI: last_pic_flag"));
  RETURN_IF_FAILED(writer.writeFlag(sub_seq_frame_num_flag, "SubSeqSEI: sub_seq_frame_num_flag"));
  // With both layer values 0 the payload is 1 + 1 + 4 = 6 bits; a frame number of 2 adds the three
  // bits 011.
  if (sub_seq_frame_num_flag) {
    RETURN_IF_FAILED(writer.writeUe(sub_seq_frame_num, "SubSeqSEI: sub_seq_frame_num"));
  }
  return StatusCode::Ok;
}

StatusCode SubSequenceInfoSei::read(HeaderSyntaxReaderIf& reader) {
  RETURN_IF_FAILED(reader.readUe(sub_seq_layer_num, "SubSeqSEI: sub_seq_layer_num"));
  RETURN_IF_FAILED(reader.readUe(sub_seq_layer_id, "SubSeqSEI: sub_seq_layer_id"));
  RETURN_IF_FAILED(reader.readFlag(first_ref_pic_flag, "SubSeqSEI: first_ref_pic_flag"));
  RETURN_IF_FAILED(reader.readFlag(leading_non_ref_pic_flag, "SubSeqSEI: leading_non_ref_pic_flag"));
  RETURN_IF_FAILED(reader.readFlag(last_pic_flag, "SubSeqSEI: last_pic_flag"));
  RETURN_IF_FAILED(reader.readFlag(sub_seq_frame_num_flag, "SubSeqSEI: sub_seq_frame_num_flag"));
  // Without the flag the frame number is not touched, so test the flag before using it.
  if (sub_seq_frame_num_flag) {
    RETURN_IF_FAILED(reader.readUe(sub_seq_frame_num, "SubSeqSEI: sub_seq_frame_num"));
  }
  return StatusCode::Ok;
}

}  // namespace h264
