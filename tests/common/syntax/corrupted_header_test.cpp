/*
 * Writes one valid SPS, PPS and slice header, then feeds damaged copies of them to the readers for
 * 3000 rounds. The rounds cycle through the three sources by round % 3. Each round flips one to
 * four bits, shortens the copy and parses it with the matching reader, and a set that still parses
 * is used to build a slice group map. The same bytes then go through the SEI reader. Parse results
 * are not asserted.
 */
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sei_message.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "common/syntax/slice_header.h"
#include "tests/support/header_bits.h"

namespace h264 {
namespace {

// Every reader must refuse or accept corrupted bits without reading or writing out of bounds; the sanitizer build
// turns a fault into a failure.
TEST(CorruptedHeaderTest, ReadersSurviveFlippedBits) {
  SequenceParameterSet sps;
  sps.nal_unit_type = 7;
  sps.profile_idc = 100;
  sps.seq_parameter_set_id = 0;
  sps.log2_max_frame_num = 6;
  sps.pic_order_cnt_type = 1;
  sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
  sps.offset_for_ref_frame = {2, 2};
  sps.PicWidthInMbs = 20;
  sps.FrameHeightInMbs = 16;
  sps.frame_mbs_only_flag = false;
  sps.mb_adaptive_frame_field_flag = true;
  PictureParameterSet pps;
  pps.nal_unit_type = 8;
  pps.pic_parameter_set_id = 0;
  pps.seq_parameter_set_id = 0;
  pps.num_slice_groups_minus1 = 2;
  pps.slice_group_map_type = 2;
  // With rows of 20 units, group 0 spans row 1, column 1 to row 3, column 3 (21 and 63), and group
  // 1 spans row 2, column 4 to row 4, column 10.
  pps.top_left = {21, 44};
  pps.bottom_right = {63, 90};
  pps.num_ref_idx_l0_active = 4;
  pps.num_ref_idx_l1_active = 2;
  pps.weighted_bipred_idc = 1;
  pps.entropy_coding_mode_flag = true;
  pps.transform_8x8_mode_flag = true;
  HeaderBitWriter spsBits;
  ASSERT_EQ(sps.write(spsBits), StatusCode::Ok);
  spsBits.finishRbsp();
  HeaderBitWriter ppsBits;
  ASSERT_EQ(pps.write(ppsBits), StatusCode::Ok);
  ppsBits.finishRbsp();
  SliceHeader slice(sps, pps);
  slice.nal_unit_type = 1;
  slice.nal_ref_idc = 1;
  slice.slice_type = 1;
  // The table sizes match the PPS's active counts, 4 for list 0 and 2 for list 1.
  ASSERT_EQ(slice.getPredWeightTable(0).allocate(4), StatusCode::Ok);
  ASSERT_EQ(slice.getPredWeightTable(1).allocate(2), StatusCode::Ok);
  HeaderBitWriter sliceBits;
  ASSERT_EQ(slice.write(sliceBits), StatusCode::Ok);
  sliceBits.finishRbsp();

  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const HeaderBitWriter& source = round % 3 == 0 ? spsBits : round % 3 == 1 ? ppsBits : sliceBits;
    std::vector<uint8_t> bytes = source.bytes();
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
      // Index 0 is left out so that the header byte stays intact.
      bytes[1 + random() % (bytes.size() - 1)] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    // The new size lies between 1 and the old size, so the header byte survives and the reader
    // below may get zero bytes.
    bytes.resize(1 + random() % bytes.size());
    RbspSyntaxReader reader(bytes.data() + 1, bytes.size() - 1);
    if (round % 3 == 0) {
      SequenceParameterSet read;
      if (!failed(read.read(reader, 7))) {
        SliceGroupMap map;
        (void)map.build(read, pps, false, 0);
      }
    } else if (round % 3 == 1) {
      PictureParameterSet read;
      if (!failed(read.read(reader, 8))) {
        std::shared_ptr<const SliceGroupMap> map;
        if (!failed(read.getSliceGroupMap(map, sps, round % 2 == 0, 0))) {
          // The walk ends at a negative index, so a chain of macroblocks that looped back would
          // hang here.
          for (int mb = map->getFirstMb(0); mb >= 0; mb = map->getNextMb(mb)) {
          }
        }
      }
    } else {
      SliceHeader read(sps, pps);
      read.nal_unit_type = 1;
      read.nal_ref_idc = 1;
      read.slice_type = round % 4 == 0 ? 0 : 1;
      (void)read.read(reader);
    }
    RbspSyntaxReader seiReader(bytes.data(), bytes.size());
    SeiMessageList messages;
    (void)readSeiNalUnit(&seiReader, messages);
  }
}

}  // namespace
}  // namespace h264
