/*
 * Round-trips slice headers of AVC and scalable NAL units, then checks what is derived from them:
 * macroblock positions, chroma QP, temporal scale factors and picture boundaries. The fixture
 * holds the two parameter sets, pSlice builds a header that uses most optional parts, and
 * roundTrip plays the role of the slice reader by filling in what is known before the header is
 * parsed. Headers look at the fixture's sets and do not keep copies, so a test that changes a set
 * afterwards changes how existing headers are written and evaluated.
 */
#include "common/syntax/slice_header.h"

#include <functional>

#include <gtest/gtest.h>

#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_group_map.h"
#include "tests/support/header_bits.h"

namespace h264 {
namespace {

class SliceHeaderTest : public ::testing::Test {
protected:
  // Many of these settings are here to make an optional header element appear: interlaced coding
  // brings field_pic_flag, pic_order_present_flag the bottom delta, CABAC its cabac_init_idc, and
  // the other two flags the deblocking values and the weight table. Turning one off would quietly
  // remove its element from the tests.
  SliceHeaderTest() {
    sps.profile_idc = 77;
    sps.seq_parameter_set_id = 0;
    sps.log2_max_frame_num = 5;
    sps.log2_max_pic_order_cnt_lsb = 6;
    sps.num_ref_frames = 4;
    sps.PicWidthInMbs = 22;
    sps.FrameHeightInMbs = 18;
    sps.frame_mbs_only_flag = false;
    pps.pic_parameter_set_id = 1;
    pps.seq_parameter_set_id = 0;
    pps.num_ref_idx_l0_active = 2;
    pps.num_ref_idx_l1_active = 1;
    pps.pic_order_present_flag = true;
    pps.entropy_coding_mode_flag = true;
    pps.deblocking_filter_parameters_present_flag = true;
    pps.weighted_pred_flag = true;
    pps.chroma_qp_index_offset = 12;
    pps.second_chroma_qp_index_offset = -3;
  }

  SliceHeader pSlice() {
    SliceHeader header(sps, pps);
    header.nal_unit_type = 1;
    header.nal_ref_idc = 2;
    header.slice_type = 0;
    header.first_mb_in_slice = 17;
    header.frame_num = 9;
    header.pic_order_cnt_lsb = 37;
    header.delta_pic_order_cnt_bottom = -1;
    // The parameter set asks for 2 references, so the override is needed for the 3 used here.
    header.num_ref_idx_active_override_flag = true;
    header.num_ref_idx_l0_active = 3;
    RefPicListReordering& reordering = header.getReordering(0);
    reordering.ref_pic_list_reordering_flag = true;
    // Two commands are set, but the command count read back is 3, because the one that ends the
    // list counts too.
    reordering.set(0, 0, 4);
    reordering.set(1, 1, 0);
    header.luma_log_weight_denom = 6;
    header.chroma_log_weight_denom = 2;
    PredictionWeightTable& table = header.getPredWeightTable(0);
    // One entry for each of the 3 active references. Entry 0 stays at the default, so the test can
    // see what the reader fills in when no weight is sent.
    EXPECT_EQ(table.allocate(3), StatusCode::Ok);
    table.initDefault(6, 2);
    table[1].luma_weight_flag = true;
    // The ends of the 8-bit range: -128 and 127 must pass, while a weight of 128 is refused in a
    // later test.
    table[1].luma_weight = -128;
    table[1].luma_offset = 127;
    table[2].chroma_weight_flag = true;
    table[2].chroma_weight = {3, -7};
    table[2].chroma_offset = {-5, 9};
    header.adaptive_ref_pic_buffering_mode_flag = true;
    // Slots 0 to 64 take an operation, and slot 65 refuses one. The failed call must leave the
    // list intact, as the count is still 65 after the round trip.
    for (unsigned i = 0; i < 65; ++i) {
      EXPECT_EQ(header.m_cMmcoOps.set(i, 1, i), StatusCode::Ok);
    }
    EXPECT_EQ(header.m_cMmcoOps.set(65, 1, 0), StatusCode::Failure);
    header.cabac_init_idc = 2;
    header.slice_qp_delta = -4;
    // Filter mode 2 still sends both offsets. -12 is the lowest offset allowed.
    header.m_cDeblocking = {.disable_deblocking_filter_idc = 2, .slice_alpha_c0_offset = -12, .slice_beta_offset = 6};
    return header;
  }

  /// Writes `written` and reads it back as the slice reader does: the NAL unit header and the first three elements
  /// are read outside the header.
  StatusCode roundTrip(const SliceHeader& written, std::unique_ptr<SliceHeader>& read) {
    HeaderBitWriter writer;
    // A refusal by the writer is returned at once, so a test sees either the writer's status or
    // the reader's.
    if (const StatusCode status = written.write(writer); failed(status)) {
      return status;
    }
    writer.finishRbsp();
    // The bytes are kept in the fixture because the reader works on them through a pointer and is
    // itself kept after this function returns.
    m_aBytes = writer.bytes();
    RbspSyntaxReader reader(m_aBytes.data(), m_aBytes.size());
    m_pReader = std::make_unique<RbspSyntaxReader>(reader);
    unsigned header = 0;
    EXPECT_EQ(m_pReader->readBits(header, 8, "header"), StatusCode::Ok);
    read = std::make_unique<SliceHeader>(sps, pps);
    // The low five bits are the type and the two above them nal_ref_idc. Both must be set before
    // read, which depends on them to choose the elements to parse.
    read->nal_unit_type = header & 31;
    read->nal_ref_idc = (header >> 5) & 3;
    if (read->isScalableNalUnit()) {
      unsigned bits = 0;
      // The extension is read as one 24-bit number and taken apart by position, bit 0 being the
      // last bit sent. quality_level, for instance, sits in bits 8 and 9. A change to the header
      // writer must be repeated here.
      EXPECT_EQ(m_pReader->readBits(bits, 24, "extension"), StatusCode::Ok);
      read->dependency_id = (bits >> 10) & 7;
      read->quality_level = (bits >> 8) & 3;
      read->layer_base_flag = (bits >> 7) & 1;
      read->use_base_prediction_flag = (bits >> 6) & 1;
      read->fgs_frag_flag = (bits >> 4) & 1;
      read->fgs_last_frag_flag = (bits >> 3) & 1;
      read->fgs_frag_order = (bits >> 1) & 3;
    }
    EXPECT_EQ(m_pReader->readUe(read->first_mb_in_slice, "first_mb_in_slice"), StatusCode::Ok);
    EXPECT_EQ(m_pReader->readUe(read->slice_type, "slice_type"), StatusCode::Ok);
    EXPECT_EQ(m_pReader->readUe(read->pic_parameter_set_id, "pic_parameter_set_id"), StatusCode::Ok);
    // Types 5 to 9 mean the same as 0 to 4 and add that the whole picture uses that type. Without
    // this, a P slice sent as 5 would not compare equal to 0.
    if (!read->isScalableNalUnit() && read->slice_type > 4) {
      read->slice_type -= 5;
    }
    const StatusCode status = read->read(*m_pReader);
    // After a successful parse only the trailing bits may be left. This catches an element that is
    // written but not read, even when no test compares its value.
    if (!failed(status)) {
      EXPECT_FALSE(m_pReader->moreRbspData()) << "the header did not read all it wrote";
    }
    return status;
  }

  SequenceParameterSet sps;
  PictureParameterSet pps;
  std::vector<uint8_t> m_aBytes;
  std::unique_ptr<RbspSyntaxReader> m_pReader;
};

TEST_F(SliceHeaderTest, PredictedSliceRoundTrips) {
  const SliceHeader written = pSlice();
  std::unique_ptr<SliceHeader> read;
  ASSERT_EQ(roundTrip(written, read), StatusCode::Ok) << failureReason();
  EXPECT_EQ(read->frame_num, 9u);
  EXPECT_EQ(read->first_mb_in_slice, 17u);
  EXPECT_EQ(read->pic_order_cnt_lsb, 37u);
  EXPECT_EQ(read->delta_pic_order_cnt_bottom, -1);
  EXPECT_EQ(read->num_ref_idx_l0_active, 3u);
  // A P slice has no second list, so the 1 from the parameter set must not show up here.
  EXPECT_EQ(read->num_ref_idx_l1_active, 0u);
  EXPECT_EQ(read->getReordering(0), written.getReordering(0));
  EXPECT_EQ(read->getReordering(0).getCommandCount(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(read->getPredWeightTable(0)[i], written.getPredWeightTable(0)[i]) << i;
  }
  // The default weight is 1 shifted by the denominator: 1 << 6 = 64.
  EXPECT_EQ(read->getPredWeightTable(0)[0].luma_weight, 64);
  EXPECT_EQ(read->m_cMmcoOps, written.m_cMmcoOps);
  EXPECT_EQ(read->m_cMmcoOps.getCount(), 65u);
  EXPECT_EQ(read->cabac_init_idc, 2u);
  // The initial QP of 26 plus the delta of -4.
  EXPECT_EQ(read->getSliceQp(), 22);
  EXPECT_EQ(read->m_cDeblocking, written.m_cDeblocking);
}

TEST_F(SliceHeaderTest, BidirectionalFieldSliceWithPocTypeOneRoundTrips) {
  sps.pic_order_cnt_type = 1;
  pps.redundant_pic_cnt_present_flag = true;
  pps.weighted_bipred_idc = 1;
  SliceHeader written(sps, pps);
  // An IDR unit, which brings in idr_pic_id and no_output_of_prior_pics_flag. The id is tested at
  // its maximum, 65535.
  written.nal_unit_type = 5;
  written.nal_ref_idc = 3;
  written.slice_type = 1;
  written.field_pic_flag = true;
  written.bottom_field_flag = true;
  written.idr_pic_id = 65535;
  written.delta_pic_order_cnt = {-3, 5};
  written.redundant_pic_cnt = 127;
  written.direct_spatial_mv_pred_flag = false;
  written.no_output_of_prior_pics_flag = true;
  // The table sizes follow the active counts of the parameter set, 2 and 1, as this header does
  // not override them.
  ASSERT_EQ(written.getPredWeightTable(0).allocate(2), StatusCode::Ok);
  ASSERT_EQ(written.getPredWeightTable(1).allocate(1), StatusCode::Ok);
  written.getPredWeightTable(1)[0].luma_weight_flag = true;
  written.getPredWeightTable(1)[0].luma_weight = 7;
  // Mode 1 turns the filter off, so no offsets follow it.
  written.m_cDeblocking.disable_deblocking_filter_idc = 1;
  std::unique_ptr<SliceHeader> read;
  ASSERT_EQ(roundTrip(written, read), StatusCode::Ok) << failureReason();
  EXPECT_EQ(read->slice_type, 1u);
  EXPECT_EQ(read->getPictureStructure(), PictureStructure::BottomField);
  EXPECT_EQ(read->idr_pic_id, 65535u);
  EXPECT_EQ(read->delta_pic_order_cnt[0], -3);
  EXPECT_EQ(read->delta_pic_order_cnt[1], 0);  // not coded for a field
  EXPECT_EQ(read->redundant_pic_cnt, 127u);
  EXPECT_FALSE(read->direct_spatial_mv_pred_flag);
  EXPECT_EQ(read->num_ref_idx_l1_active, 1u);
  EXPECT_EQ(read->getPredWeightTable(1)[0].luma_weight, 7);
  EXPECT_TRUE(read->no_output_of_prior_pics_flag);
}

TEST_F(SliceHeaderTest, MbaffFrameCodesPairAddresses) {
  sps.mb_adaptive_frame_field_flag = true;
  SliceHeader written = pSlice();
  // In an adaptive frame the header sends the number of the macroblock pair, 44 / 2 = 22, while
  // the field in memory keeps the macroblock address.
  written.first_mb_in_slice = 44;
  HeaderBitWriter writer;
  ASSERT_EQ(written.write(writer), StatusCode::Ok);
  writer.finishRbsp();
  RbspSyntaxReader reader(writer.bytes().data(), writer.bytes().size());
  unsigned value = 0;
  ASSERT_EQ(reader.readBits(value, 8, "header"), StatusCode::Ok);
  ASSERT_EQ(reader.readUe(value, "first_mb_in_slice"), StatusCode::Ok);
  EXPECT_EQ(value, 22u);

  SliceHeader header(sps, pps);
  header.first_mb_in_slice = 0;
  unsigned row = 0, column = 0, raster = 0;
  // The header sees the new width at once. With 11 pairs in a row, address 22 begins the second
  // row of pairs.
  sps.PicWidthInMbs = 11;
  // An odd address is the lower macroblock of its pair: 23 is pair 11, row 1 of pairs and column
  // 0, so macroblock row 2 + 1 = 3.
  header.getMbPosition(row, column, 23);
  EXPECT_EQ(row, 3u);
  EXPECT_EQ(column, 0u);
  header.getMbPosition(row, column, raster, 22);
  EXPECT_EQ(row, 2u);
  EXPECT_EQ(column, 0u);
  EXPECT_EQ(raster, 22u);
  // 25 is the lower half of pair 12, which puts it in row 3, column 1, and the raster address is
  // 34.
  EXPECT_EQ(header.getRasterMbAddress(25), 11u * 3 + 1);
  EXPECT_EQ(header.getPicSizeInMbs(), 198u);
}

TEST_F(SliceHeaderTest, RefusesValuesItCannotUse) {
  struct Case {
    const char* name;
    std::function<void(SliceHeader&)> change;
    StatusCode expected;
  };
  // Each entry spoils one thing in the header from pSlice, and the expected code is the one
  // returned by whichever side refuses first. The QP limits follow from the initial 26: 26 + 26 =
  // 52 and 26 - 27 = -1. Address 396 is the first one outside 22 * 18 macroblocks.
  const Case cases[] = {
      {"cabac_init_idc 3", [](SliceHeader& h) { h.cabac_init_idc = 3; }, StatusCode::InvalidValue},
      {"QP 52", [](SliceHeader& h) { h.slice_qp_delta = 26; }, StatusCode::InvalidValue},
      {"QP -1", [](SliceHeader& h) { h.slice_qp_delta = -27; }, StatusCode::InvalidValue},
      {"first_mb_in_slice beyond the picture", [](SliceHeader& h) { h.first_mb_in_slice = 396; },
       StatusCode::InvalidValue},
      {"65 references",
       [](SliceHeader& h) {
         // The table is replaced by one of 65 entries along with the count, so that the refusal
         // concerns the number of references and not a table that is too short.
         h.num_ref_idx_l0_active = 65;
         h.getPredWeightTable(0).release();
         (void)h.getPredWeightTable(0).allocate(65);
       },
       StatusCode::InvalidValue},
      {"reordering beyond the active count",
       [](SliceHeader& h) {
         // Slots 0 and 1 are already in use, so these make four commands for three active
         // references.
         h.getReordering(0).set(2, 0, 1);
         h.getReordering(0).set(3, 0, 1);
       },
       StatusCode::InvalidValue},
      {"SP slice", [](SliceHeader& h) { h.slice_type = 3; }, StatusCode::Failure},
      {"marking operation 7", [](SliceHeader& h) { (void)h.m_cMmcoOps.set(3, 7, 0); }, StatusCode::InvalidValue},
      {"alpha offset 14", [](SliceHeader& h) { h.m_cDeblocking.slice_alpha_c0_offset = 14; }, StatusCode::Failure},
      {"luma weight 128", [](SliceHeader& h) { h.getPredWeightTable(0)[1].luma_weight = 128; },
       StatusCode::InvalidValue},
      {"IDR with frame_num 9", [](SliceHeader& h) { h.nal_unit_type = 5; }, StatusCode::Failure},
  };
  for (const Case& c : cases) {
    SliceHeader written = pSlice();
    c.change(written);
    std::unique_ptr<SliceHeader> read;
    EXPECT_EQ(roundTrip(written, read), c.expected) << c.name << ": " << failureReason();
  }
}

TEST_F(SliceHeaderTest, RefinementSliceCarriesItsOwnRows) {
  sps.profile_idc = 83;
  SliceHeader written(sps, pps);
  written.nal_unit_type = 20;
  written.nal_ref_idc = 1;
  // In a scalable unit type 3 stands for a refinement slice, while the same number in an AVC unit
  // is the SP slice refused above. That is why roundTrip adjusts slice types only for AVC units.
  written.slice_type = 3;
  written.dependency_id = 1;
  written.quality_level = 1;
  written.m_iBaseLayerDependencyId = 1;
  written.use_base_prediction_flag = true;
  written.num_mbs_in_slice = 396;
  written.adaptive_ref_fgs_flag = true;
  written.m_uiBaseRefWeightZeroBlock = 1;
  written.m_uiBaseRefWeightZeroCoeff = 5;
  written.adaptive_prediction_flag = true;
  written.slice_qp_delta = 3;
  HeaderBitWriter writer;
  ASSERT_EQ(written.write(writer), StatusCode::Ok);
  // Eight elements come before this one in the NAL unit header, which fixes the order of the
  // extension.
  EXPECT_EQ(writer.labels()[8], "NALU HEADER: layer_base_flag");
  EXPECT_EQ(writer.labels().back(), "SH: motion_refinement_flag");
  std::unique_ptr<SliceHeader> read;
  ASSERT_EQ(roundTrip(written, read), StatusCode::Ok) << failureReason();
  // The test sets neither fragment flag, yet both come back as true: a slice sent in one piece is
  // marked as a fragment that is also the last.
  EXPECT_TRUE(read->fgs_frag_flag);
  EXPECT_TRUE(read->fgs_last_frag_flag);
  EXPECT_EQ(read->num_mbs_in_slice, 396u);
  // The block weight of 1 does not survive the trip and comes back as 0, whereas the coefficient
  // weight of 5 does.
  EXPECT_EQ(read->m_uiBaseRefWeightZeroBlock, 0u);
  EXPECT_EQ(read->m_uiBaseRefWeightZeroCoeff, 5u);
  EXPECT_TRUE(read->adaptive_prediction_flag);
  EXPECT_EQ(read->slice_qp_delta, 3);
}

TEST_F(SliceHeaderTest, LaterFragmentCarriesThePictureRowsAndTheChangeCycle) {
  sps.profile_idc = 83;
  pps.num_slice_groups_minus1 = 1;
  // Two groups with a changing map type are what makes the change cycle part of the header.
  pps.slice_group_map_type = 4;
  SliceHeader written(sps, pps);
  written.nal_unit_type = 20;
  written.slice_type = 3;
  written.dependency_id = 1;
  written.fgs_frag_flag = true;
  // A fragment order above 0 marks a later fragment. Its header stops after the change cycle and
  // leaves out the refinement elements that end the header in the test before.
  written.fgs_frag_order = 1;
  written.slice_group_change_cycle = 100;
  HeaderBitWriter writer;
  ASSERT_EQ(written.write(writer), StatusCode::Ok);
  EXPECT_EQ(writer.labels().back(), "SH: slice_group_change_cycle");
  std::unique_ptr<SliceHeader> read;
  ASSERT_EQ(roundTrip(written, read), StatusCode::Ok) << failureReason();
  EXPECT_EQ(read->slice_group_change_cycle, 100u);
}

TEST_F(SliceHeaderTest, BaseLayerCompanionCarriesOnlyTheBaseMarking) {
  sps.profile_idc = 83;
  // Dependency and quality are left at their defaults, which makes this unit a companion of the
  // base layer. Such a header holds just the marking of base pictures.
  SliceHeader written(sps, pps);
  written.nal_unit_type = 20;
  written.nal_ref_idc = 2;
  written.use_base_prediction_flag = true;
  written.adaptive_ref_pic_marking_mode_flag = true;
  ASSERT_EQ(written.m_cBaseMmcoOps.set(0, 1, 3), StatusCode::Ok);
  HeaderBitWriter writer;
  ASSERT_EQ(written.write(writer), StatusCode::Ok);
  // 8 + 24 header bits, the flag, ue(1) ue(3) ue(0).
  EXPECT_EQ(writer.getWrittenBitCount(), 32u + 1 + 3 + 5 + 1);
}

TEST_F(SliceHeaderTest, AvcSliceGroupChangeCycleUsesTheQuotientOfTheRate) {
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 3;
  pps.slice_group_change_rate_minus1 = 9;
  SliceHeader written = pSlice();
  written.slice_group_change_cycle = 20;  // 198 map units / 10 + 1: 5 bits
  HeaderBitWriter without;
  // The same header is written twice with only the parameter set changed in between, so the
  // difference in length is the change cycle alone. The group count has to be restored before the
  // second write and the round trip.
  pps.num_slice_groups_minus1 = 0;
  ASSERT_EQ(written.write(without), StatusCode::Ok);
  pps.num_slice_groups_minus1 = 1;
  HeaderBitWriter with;
  ASSERT_EQ(written.write(with), StatusCode::Ok);
  EXPECT_EQ(with.getWrittenBitCount() - without.getWrittenBitCount(), 5u);
  std::unique_ptr<SliceHeader> read;
  ASSERT_EQ(roundTrip(written, read), StatusCode::Ok) << failureReason();
  EXPECT_EQ(read->slice_group_change_cycle, 20u);
  // The map has to be prepared before it is fetched. 20 steps of 10 units are 200, two more than
  // the picture has, and the build must still succeed.
  ASSERT_EQ(read->prepareSliceGroupMap(), StatusCode::Ok);
  EXPECT_EQ(read->getSliceGroupMap()->getNumSliceGroups(), 2);
}

TEST_F(SliceHeaderTest, ChromaQpOfBothComponents) {
  const SliceHeader header(sps, pps);
  // 51 + 12 is first limited to 51, for which the chroma table gives 39. The second component has
  // its own offset, 30 - 3 = 27, and values below 30 pass through the table unchanged.
  EXPECT_EQ(header.getChromaQp(51, 0), 39);
  EXPECT_EQ(header.getChromaQp(30, 1), 27);
  pps.chroma_qp_index_offset = -12;
  // 0 - 12 is limited to 0 instead of going negative.
  EXPECT_EQ(header.getChromaQp(0, 0), 0);
}

// The arguments are the current picture's order count and those of the two references. For (4, 0,
// 8) the distances are 4 and 8: (16384 + 4) / 8 = 2048, and (4 * 2048 + 32) >> 6 = 128. With both
// signs reversed the result is the same.
TEST(DistScaleFactorTest, FollowsTheClauseAndItsFrameListRounding) {
  EXPECT_EQ(SliceHeader::computeDistScaleFactor(4, 0, 8), 128);
  EXPECT_EQ(SliceHeader::computeDistScaleFactor(-4, 0, -8), 128);
  // Here the sum before the last step is -26184. The shift by 6 rounds down to -410, while the
  // frame list variant rounds towards zero and gives -409.
  EXPECT_EQ(SliceHeader::computeDistScaleFactor(8, 0, -5), -410);
  EXPECT_EQ(SliceHeader::computeDistScaleFactor(8, 0, -5, true), -409);
  // Equal references would mean a division by zero, so a fixed 1024 is returned. It lies outside
  // the range of computed factors, whose upper limit is 1023.
  EXPECT_EQ(SliceHeader::computeDistScaleFactor(8, 3, 3), 1024);
  // The distance of 500 is first cut to 127, and the result is still far above the limit, so it
  // ends at 1023.
  EXPECT_EQ(SliceHeader::computeDistScaleFactor(500, 0, 1), 1023);
}

TEST_F(SliceHeaderTest, NewPictureAndAccessUnitKey) {
  SliceHeader top(sps, pps);
  top.nal_unit_type = 1;
  top.nal_ref_idc = 1;
  top.frame_num = 3;
  top.field_pic_flag = true;
  top.pic_order_cnt_lsb = 6;
  SliceHeader bottom(top);
  bottom.bottom_field_flag = true;
  SliceHeader sameField(top);
  sameField.first_mb_in_slice = 10;
  bool newPicture = false;
  bool newFrame = false;
  // The opposite field with the same frame_num is a new picture but belongs to the same frame, so
  // the two results differ.
  ASSERT_EQ(bottom.detectNewPicture(&top, newPicture, newFrame), StatusCode::Ok);
  EXPECT_TRUE(newPicture);
  EXPECT_FALSE(newFrame);
  // The check works in both directions, as either field may come first. A full frame has no second
  // field.
  EXPECT_TRUE(bottom.isSecondFieldOf(3, PictureStructure::TopField, true));
  EXPECT_TRUE(top.isSecondFieldOf(3, PictureStructure::BottomField, true));
  EXPECT_FALSE(bottom.isSecondFieldOf(3, PictureStructure::Frame, true));
  // Another first_mb_in_slice only means another slice of the same picture.
  ASSERT_EQ(sameField.detectNewPicture(&top, newPicture, newFrame), StatusCode::Ok);
  EXPECT_FALSE(newPicture);
  EXPECT_FALSE(newFrame);
  // Without a previous slice, both a picture and a frame begin.
  ASSERT_EQ(top.detectNewPicture(nullptr, newPicture, newFrame), StatusCode::Ok);
  EXPECT_TRUE(newPicture && newFrame);
  SliceHeader idr(top);
  idr.nal_unit_type = 5;
  SliceHeader nextIdr(idr);
  nextIdr.idr_pic_id = 1;
  // Two IDR pictures in a row can agree in everything else, so idr_pic_id is what separates them.
  ASSERT_EQ(nextIdr.detectNewPicture(&idr, newPicture, newFrame), StatusCode::Ok);
  EXPECT_TRUE(newPicture);

  bool differs = false;
  // The key is stricter than the picture check above: it also compares first_mb_in_slice, so two
  // slices of one picture have different keys.
  ASSERT_EQ(top.compareAccessUnitKey(&sameField, differs), StatusCode::Ok);
  EXPECT_TRUE(differs);  // first_mb_in_slice
  SliceHeader key(sps, pps);
  // The copy must carry each field that the comparison looks at. A field added to one and not the
  // other would make a slice differ from its own key.
  ASSERT_EQ(top.copyAccessUnitKey(key), StatusCode::Ok);
  ASSERT_EQ(top.compareAccessUnitKey(&key, differs), StatusCode::Ok);
  EXPECT_FALSE(differs);
  // Changes one key field at a time on a new copy, so a field missing from the comparison cannot
  // hide behind another.
  for (const auto& change : std::vector<std::function<void(SliceHeader&)>>{
           [](SliceHeader& h) { h.bottom_field_flag = true; }, [](SliceHeader& h) { h.field_pic_flag = false; },
           [](SliceHeader& h) { h.delta_pic_order_cnt_bottom = 1; }, [](SliceHeader& h) { h.nal_unit_type = 5; },
           [](SliceHeader& h) { h.delta_pic_order_cnt[1] = 2; }}) {
    SliceHeader other(key);
    change(other);
    ASSERT_EQ(top.compareAccessUnitKey(&other, differs), StatusCode::Ok);
    EXPECT_TRUE(differs);
  }
  // No key to compare with counts as a difference and not as an error.
  ASSERT_EQ(top.compareAccessUnitKey(nullptr, differs), StatusCode::Ok);
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace h264
