/*
 * Writes scalability information SEI messages and reads them back, checking inherited layer
 * fields, refused references, saturated rates, slice id widths and region-of-interest layers. A
 * layer either carries a group of fields or names a source layer by a delta that is subtracted
 * from its own layer_id, and the reader copies the group from that source. The source must
 * therefore have been read earlier. The local roundTrip() helper drives these checks and returns
 * the payload size, which one test uses to measure a field's width.
 */
#include "common/syntax/sei/scalability_info_sei.h"

#include <bit>

#include <gtest/gtest.h>

#include "tests/support/header_bits.h"

namespace h264 {
namespace {

/// Writes `written` and reads it into `read`; the writer's bit count is returned.
unsigned roundTrip(const ScalabilityInfoSei& written, ScalabilityInfoSei& read, StatusCode expected = StatusCode::Ok) {
  HeaderBitWriter writer;
  // EXPECT is used because googletest's ASSERT macros need a function that returns void. A failed
  // write is recorded and the read still runs.
  EXPECT_EQ(written.write(writer), StatusCode::Ok);
  // The count is taken before finishRbsp() so that the stop bit and padding stay out of it.
  const unsigned bits = writer.getWrittenBitCount();
  writer.finishRbsp();
  HeaderBitReader reader(writer.bytes());
  EXPECT_EQ(read.read(reader.reader()), expected);
  return bits;
}

/// Layer 0 carries everything; the others take their groups from the layer below.
void fillTwoLayers(ScalabilityInfoSei& sei) {
  sei.num_layers_minus1 = 1;
  ScalabilityInfoSei::Layer& base = sei.layer(0);
  base.profile_level_info_present_flag = true;
  base.layer_profile_idc = 83;
  base.layer_constraint_set1_flag = true;
  base.layer_level_idc = 30;
  base.frm_rate_info_present_flag = true;
  // The rate is in units of 1/256 frame per second, so this is 30 frames per second.
  base.avg_frm_rate = 30 * 256;
  base.frm_size_info_present_flag = true;
  // The size fields hold macroblock counts less one: 22 x 18 macroblocks is 352 x 288 samples, so
  // the region width below spans the whole picture.
  base.frm_width_in_mbs_minus1 = 21;
  base.frm_height_in_mbs_minus1 = 17;
  base.sub_region_layer_flag = true;
  base.base_region_layer_id = 4;
  base.dynamic_rect_flag = true;
  base.horizontal_offset = 16;
  base.region_width = 352;
  base.layer_dependency_info_present_flag = true;
  base.num_directly_dependent_layers = 2;
  // Entry 0 keeps its default. Using the second entry shows that the whole array is carried over,
  // not just its first element.
  base.directly_dependent_layers_id_delta[1] = 7;
  base.init_parameter_sets_info_present_flag = true;
  base.num_init_pic_parameter_set_minus1 = 1;
  base.init_pic_parameter_set_id_delta[1] = 3;
  ScalabilityInfoSei::Layer& top = sei.layer(1);
  top.layer_id = 1;
  top.temporal_level = 1;
  // With layer_id 1 and a delta of 1, the source is layer_id 0, the base layer. The same holds for
  // the deltas below.
  top.profile_level_info_src_layer_id_delta = 1;
  top.frm_rate_info_src_layer_id_delta = 1;
  top.frm_size_info_src_layer_id_delta = 1;
  top.sub_region_info_src_layer_id_delta = 1;
  top.layer_dependency_info_src_layer_id_delta = 1;
  top.init_parameter_sets_info_src_layer_id_delta = 1;
}

TEST(ScalabilityInfoSei, LayersWithoutTheirOwnFieldsTakeThemFromTheSourceLayer) {
  ScalabilityInfoSei written;
  fillTwoLayers(written);
  ScalabilityInfoSei read;
  roundTrip(written, read);
  ASSERT_EQ(read.num_layers_minus1, 1);
  const ScalabilityInfoSei::Layer& top = read.layer(1);
  EXPECT_EQ(top.layer_id, 1u);
  EXPECT_EQ(top.temporal_level, 1u);
  // The flag stays false although the values below are filled in, so it tells whether the layer
  // carried the group itself, not whether the values are usable.
  EXPECT_FALSE(top.profile_level_info_present_flag);
  EXPECT_EQ(top.layer_profile_idc, 83u);
  EXPECT_TRUE(top.layer_constraint_set1_flag);
  EXPECT_EQ(top.layer_level_idc, 30u);
  EXPECT_EQ(top.avg_frm_rate, 30u * 256);
  EXPECT_EQ(top.frm_width_in_mbs_minus1, 21u);
  EXPECT_EQ(top.frm_height_in_mbs_minus1, 17u);
  EXPECT_EQ(top.base_region_layer_id, 4u);
  EXPECT_TRUE(top.dynamic_rect_flag);
  EXPECT_EQ(top.horizontal_offset, 16u);
  EXPECT_EQ(top.region_width, 352u);
  EXPECT_EQ(top.num_directly_dependent_layers, 2u);
  EXPECT_EQ(top.directly_dependent_layers_id_delta[1], 7u);
  EXPECT_EQ(top.num_init_pic_parameter_set_minus1, 1u);
  EXPECT_EQ(top.init_pic_parameter_set_id_delta[1], 3u);
}

TEST(ScalabilityInfoSei, RefusesWhatItCannotExpress) {
  {
    ScalabilityInfoSei sei;
    // The field holds the count less one, so -1 stands for a message without layers, which the
    // writer refuses.
    sei.num_layers_minus1 = -1;
    HeaderBitWriter writer;
    EXPECT_EQ(sei.write(writer), StatusCode::Failure);
  }
  {
    // Layer 1 names layer_id 1 - 3, which does not exist.
    ScalabilityInfoSei written;
    fillTwoLayers(written);
    written.layer(1).frm_size_info_src_layer_id_delta = 3;
    ScalabilityInfoSei read;
    // The writer accepts the bad delta, since roundTrip() expects its write to succeed. The
    // reference is checked on reading.
    roundTrip(written, read, StatusCode::InvalidValue);
  }
  {
    // A delta that names a layer not read yet.
    ScalabilityInfoSei written;
    fillTwoLayers(written);
    written.layer(1).layer_id = 5;
    // The delta points at layer_id 5 - 2 = 3, while layer 0 is the one that has been read by then.
    written.layer(1).profile_level_info_src_layer_id_delta = 2;
    ScalabilityInfoSei read;
    roundTrip(written, read, StatusCode::InvalidValue);
  }
}

TEST(ScalabilityInfoSei, SixteenBitRatesSaturate) {
  EXPECT_EQ(ScalabilityInfoSei::saturate16(70000.4), 65535u);
  EXPECT_EQ(ScalabilityInfoSei::saturate16(-3.0), 0u);
  // The fraction is cut off, not rounded.
  EXPECT_EQ(ScalabilityInfoSei::saturate16(1234.9), 1234u);
  ScalabilityInfoSei written;
  written.layer(0).bitrate_info_present_flag = true;
  written.layer(0).avg_bitrate = 70000;
  // One more than 16 bits can hold. Plain truncation would turn it into 0, so reading 65535 shows
  // that the writer clamps.
  written.layer(0).max_bitrate_layer = 65536;
  written.layer(0).frm_rate_info_present_flag = true;
  written.layer(0).avg_frm_rate = 100 * 256;
  ScalabilityInfoSei read;
  roundTrip(written, read);
  EXPECT_EQ(read.layer(0).avg_bitrate, 65535u);
  EXPECT_EQ(read.layer(0).max_bitrate_layer, 65535u);
  EXPECT_EQ(read.layer(0).avg_frm_rate, 25600u);
}

TEST(ScalabilityInfoSei, SliceIdsOfDivisionTypeTwoTakeCeilLog2Bits) {
  // One slice id per macroblock of the 2 x 3 frame.
  for (const auto& [numSliceMinus1, bitsPerId] : {std::pair{4u, 3u}, std::pair{0u, 1u}, std::pair{7u, 3u}}) {
    ScalabilityInfoSei sei;
    ScalabilityInfoSei::Layer& layer = sei.layer(0);
    layer.frm_size_info_present_flag = true;
    layer.frm_width_in_mbs_minus1 = 1;
    layer.frm_height_in_mbs_minus1 = 2;
    layer.iroi_slice_division_info_present_flag = true;
    layer.iroi_slice_division_type = 2;
    layer.num_slice_minus1 = numSliceMinus1;
    layer.slice_id = {0, 1, 0, numSliceMinus1, 1, 0};
    ScalabilityInfoSei withoutIds = sei;
    // The two messages differ in this flag, so subtracting their sizes leaves just the bits of the
    // division fields.
    withoutIds.layer(0).iroi_slice_division_info_present_flag = false;
    ScalabilityInfoSei read;
    const unsigned plain = roundTrip(withoutIds, read);
    const unsigned divided = roundTrip(sei, read);
    const unsigned numSliceBits = 2 * std::bit_width(numSliceMinus1 + 1) - 1;
    // The 2 is the width of the division type. For five slices the sum is 2 + 5 + 6 * 3 = 25 bits,
    // and for one slice it is 2 + 1 + 6 = 9.
    EXPECT_EQ(divided - plain, 2 + numSliceBits + 6 * bitsPerId) << numSliceMinus1;
    EXPECT_EQ(read.layer(0).slice_id, layer.slice_id);
  }
}

TEST(ScalabilityInfoSei, RegionsOfInterestMakeSubPictureLayers) {
  ScalabilityInfoSei written;
  written.num_layers_minus1 = 1;
  written.layer(1).dependency_level = 1;
  // Layer 1 carries none of these groups, so each delta must lead to layer 0 or the reader would
  // refuse the message.
  written.layer(1).profile_level_info_src_layer_id_delta = 1;
  written.layer(1).frm_rate_info_src_layer_id_delta = 1;
  written.layer(1).frm_size_info_src_layer_id_delta = 1;
  written.layer(1).sub_region_info_src_layer_id_delta = 1;
  written.layer(1).layer_dependency_info_src_layer_id_delta = 1;
  written.layer(1).init_parameter_sets_info_src_layer_id_delta = 1;
  written.layer(1).layer_id = 1;
  // Layer 1 becomes a sub-picture layer and takes the first id of the list, 5, while layer 0 is
  // left alone.
  written.setRoiIds(1, {5, 2});
  ScalabilityInfoSei read;
  roundTrip(written, read);
  EXPECT_FALSE(read.layer(0).sub_pic_layer_flag);
  EXPECT_TRUE(read.layer(1).sub_pic_layer_flag);
  EXPECT_EQ(read.layer(1).roi_id, 5u);
}

TEST(ScalabilityInfoSei, TheFactoryReadsPayloadType22) {
  const std::unique_ptr<SeiMessage> message = createSeiMessage(SeiMessage::kScalabilityInfo, 10);
  // The cast yields null for a message of another type and for a null message, so one check covers
  // both.
  EXPECT_NE(dynamic_cast<ScalabilityInfoSei*>(message.get()), nullptr);
}

}  // namespace
}  // namespace h264
