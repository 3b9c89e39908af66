/*
 * Writes picture parameter sets and reads them back to check the optional tail, the width of slice
 * group ids and the accepted ranges, then exercises ParameterSetStore. The PPS tests start from
 * basePps(), change a few fields and pass the set through roundTrip(), which returns the first
 * failure from either side. The store test follows one SPS id through first storage, an identical
 * repeat, a replacement and uninit(), holding on to a raw pointer to see how long the replaced set
 * stays readable.
 */
#include "common/syntax/picture_parameter_set.h"

#include <bit>
#include <functional>

#include <gtest/gtest.h>

#include "common/syntax/parameter_set_store.h"
#include "tests/support/header_bits.h"

namespace h264 {
namespace {

PictureParameterSet basePps() {
  PictureParameterSet pps;
  pps.nal_unit_type = 8;
  pps.pic_parameter_set_id = 5;
  pps.seq_parameter_set_id = 2;
  pps.num_ref_idx_l0_active = 3;
  pps.num_ref_idx_l1_active = 1;
  pps.chroma_qp_index_offset = -2;
  // Equal offsets, together with no 8x8 transform and no scaling matrix, mean that the PPS needs
  // no tail.
  pps.second_chroma_qp_index_offset = -2;
  return pps;
}

StatusCode roundTrip(const PictureParameterSet& written, PictureParameterSet& read, HeaderBitWriter* out = nullptr) {
  HeaderBitWriter writer;
  // A refusal by the writer ends here, so a caller that expects Failure cannot tell whether the
  // writer or the reader refused.
  if (const StatusCode status = written.write(writer); failed(status)) {
    return status;
  }
  writer.finishRbsp();
  if (out) {
    *out = writer;
  }
  HeaderBitReader bits(writer.bytes());
  unsigned header = 0;
  EXPECT_EQ(bits.reader().readBits(header, 8, "header"), StatusCode::Ok);
  // The low five bits of the header byte are the NAL unit type. The byte is consumed first because
  // read() starts at the payload.
  return read.read(bits.reader(), header & 31);
}

TEST(PictureParameterSetTest, WithoutTailEndsAtRedundantPicCntAndCrTakesTheCbOffset) {
  PictureParameterSet written = basePps();
  HeaderBitWriter bits;
  PictureParameterSet read;
  // The stale 7 shows that the reader overwrites the second offset with the first one when the
  // tail is absent, instead of leaving the field as it was.
  read.second_chroma_qp_index_offset = 7;
  ASSERT_EQ(roundTrip(written, read, &bits), StatusCode::Ok) << failureReason();
  EXPECT_EQ(bits.labels().back(), "PPS: redundant_pic_cnt_present_flag");
  EXPECT_TRUE(read.hasSameSyntax(written));
  EXPECT_EQ(read.getChromaQpIndexOffset(1), -2);
  EXPECT_FALSE(read.transform_8x8_mode_flag);
}

TEST(PictureParameterSetTest, TailWithSecondOffsetAndScalingListsRoundTrips) {
  PictureParameterSet written = basePps();
  written.entropy_coding_mode_flag = true;
  written.weighted_pred_flag = true;
  written.weighted_bipred_idc = 2;
  // The lowest accepted value. It is coded relative to 26, so it travels as -26.
  written.pic_init_qp = 0;
  written.deblocking_filter_parameters_present_flag = true;
  written.transform_8x8_mode_flag = true;
  written.pic_scaling_matrix_present_flag = true;
  written.scalingMatrix.fillList(3, 9);
  // List 7 is an 8x8 list and is coded because transform_8x8_mode_flag is set above.
  written.scalingMatrix.fillList(7, 40);
  written.second_chroma_qp_index_offset = 12;
  PictureParameterSet read;
  ASSERT_EQ(roundTrip(written, read), StatusCode::Ok) << failureReason();
  EXPECT_TRUE(read.hasSameSyntax(written));
  EXPECT_EQ(read.getChromaQpIndexOffset(0), -2);
  EXPECT_EQ(read.getChromaQpIndexOffset(1), 12);
}

TEST(PictureParameterSetTest, ExplicitSliceGroupIdsUseTheBitsTheGroupCountNeeds) {
  struct Case {
    unsigned groups;
    unsigned bits;
  };
  // The id width is the base-2 logarithm of the group count, rounded up, so it steps up just past
  // a power of two: 4 groups need 2 bits and 5 need 3, 8 need 3 and 9 need 4.
  for (const Case c : {Case{2, 1}, Case{3, 2}, Case{4, 2}, Case{5, 3}, Case{8, 3}, Case{9, 4}}) {
    PictureParameterSet written = basePps();
    written.num_slice_groups_minus1 = c.groups - 1;
    written.slice_group_map_type = 6;
    written.num_slice_group_map_units_minus1 = 9;
    std::vector<unsigned> ids(10);
    for (unsigned i = 0; i < ids.size(); ++i) {
      ids[i] = i % c.groups;
    }
    // The call takes no length, so the array must hold as many ids as
    // num_slice_group_map_units_minus1 + 1, ten here, and that field is set first.
    written.setSliceGroupIds(ids.data());
    HeaderBitWriter without;
    PictureParameterSet noGroups = basePps();
    ASSERT_EQ(noGroups.write(without), StatusCode::Ok);
    HeaderBitWriter with;
    ASSERT_EQ(written.write(with), StatusCode::Ok);
    // Beyond the one-bit ue(0) of one group: ue(groups - 1), ue(6) = 5 bits, ue(9) = 7 bits, then the ids.
    const unsigned groupsBits = static_cast<unsigned>(2 * std::bit_width(c.groups) - 1);
    // For 5 groups, ue(4) takes 5 bits, so the difference is 5 - 1 + 5 + 7 + 10 * 3 = 46 bits.
    EXPECT_EQ(with.getWrittenBitCount() - without.getWrittenBitCount(), groupsBits - 1 + 5 + 7 + 10 * c.bits)
        << c.groups;
    PictureParameterSet read;
    ASSERT_EQ(roundTrip(written, read), StatusCode::Ok) << failureReason();
    EXPECT_EQ(read.slice_group_id, ids);
  }
}

TEST(PictureParameterSetTest, RefusesValuesOutOfRange) {
  struct Case {
    const char* name;
    std::function<void(PictureParameterSet&)> change;
    StatusCode expected;
  };
  // The cases sit on both sides of a limit where possible: -12 and 12 pass while -13 and 13 fail,
  // and 9 groups pass while 10 fail. The two accepted chroma cases change both offsets together,
  // which keeps the set free of a tail.
  const Case cases[] = {
      {"chroma offset -12",
       [](PictureParameterSet& p) { p.chroma_qp_index_offset = p.second_chroma_qp_index_offset = -12; },
       StatusCode::Ok},
      {"chroma offset 12",
       [](PictureParameterSet& p) { p.chroma_qp_index_offset = p.second_chroma_qp_index_offset = 12; }, StatusCode::Ok},
      {"chroma offset -13", [](PictureParameterSet& p) { p.chroma_qp_index_offset = -13; }, StatusCode::Failure},
      {"second offset 13", [](PictureParameterSet& p) { p.second_chroma_qp_index_offset = 13; }, StatusCode::Failure},
      {"9 slice groups",
       [](PictureParameterSet& p) {
         p.num_slice_groups_minus1 = 8;
         p.slice_group_map_type = 1;
       },
       StatusCode::Ok},
      {"10 slice groups", [](PictureParameterSet& p) { p.num_slice_groups_minus1 = 9; }, StatusCode::Failure},
      {"map type 7",
       [](PictureParameterSet& p) {
         p.num_slice_groups_minus1 = 1;
         p.slice_group_map_type = 7;
       },
       StatusCode::Failure},
      {"weighted_bipred_idc 3", [](PictureParameterSet& p) { p.weighted_bipred_idc = 3; }, StatusCode::Failure},
      {"pic_init_qp 52", [](PictureParameterSet& p) { p.pic_init_qp = 52; }, StatusCode::Failure},
      {"65 references", [](PictureParameterSet& p) { p.num_ref_idx_l0_active = 65; }, StatusCode::Failure},
      {"slice_group_id 3 of 3 groups",
       [](PictureParameterSet& p) {
         p.num_slice_groups_minus1 = 2;
         p.slice_group_map_type = 6;
         p.num_slice_group_map_units_minus1 = 0;
         // Three groups use two-bit ids, and two bits can hold 3, so the field width alone does
         // not stop this value. It takes a comparison with the group count.
         p.slice_group_id = {3};
       },
       StatusCode::Failure},
  };
  for (const Case& c : cases) {
    // A fresh base set for each case keeps one change from hiding or causing another's failure.
    PictureParameterSet written = basePps();
    c.change(written);
    PictureParameterSet read;
    EXPECT_EQ(roundTrip(written, read), c.expected) << c.name << ": " << failureReason();
  }
}

TEST(ParameterSetStoreTest, ReplacedSetsStayValidAndIdenticalRepeatsKeepTheFirst) {
  ParameterSetStore store;
  auto first = std::make_unique<SequenceParameterSet>();
  first->seq_parameter_set_id = 4;
  first->m_uiLayerIndex = 2;
  // The store takes ownership below, so this raw pointer is the way to recognise the first object
  // later.
  const SequenceParameterSet* firstPointer = first.get();
  ASSERT_EQ(store.storeSps(std::move(first)), StatusCode::Ok);

  // The repeat leaves m_uiLayerIndex unset, yet it still counts as identical, so that field plays
  // no part in the comparison. The store keeps the first object, and pointers handed out earlier
  // stay current.
  auto repeat = std::make_unique<SequenceParameterSet>();
  repeat->seq_parameter_set_id = 4;
  bool repeated = false;
  ASSERT_EQ(store.storeSps(std::move(repeat), &repeated), StatusCode::Ok);
  EXPECT_TRUE(repeated);
  const SequenceParameterSet* found = nullptr;
  ASSERT_EQ(store.getSps(found, 4), StatusCode::Ok);
  EXPECT_EQ(found, firstPointer);
  EXPECT_EQ(found->m_uiLayerIndex, 2u);

  auto different = std::make_unique<SequenceParameterSet>();
  different->seq_parameter_set_id = 4;
  different->num_ref_frames = 3;
  // The flag is still true from the previous call, so the check below also shows that the store
  // resets it.
  ASSERT_EQ(store.storeSps(std::move(different), &repeated), StatusCode::Ok);
  EXPECT_FALSE(repeated);
  ASSERT_EQ(store.getSps(found, 4), StatusCode::Ok);
  EXPECT_EQ(found->num_ref_frames, 3u);
  // The replaced set waits in a pending list instead of being destroyed, because slices may still
  // refer to it.
  EXPECT_EQ(store.getPendingSpsCount(), 1u);
  EXPECT_EQ(firstPointer->m_uiLayerIndex, 2u);  // parked, still readable

  // Id 5 is valid but empty, while 32 is past the last SPS id, 31. Both give Failure.
  EXPECT_EQ(store.getSps(found, 5), StatusCode::Failure);
  EXPECT_EQ(store.getSps(found, 32), StatusCode::Failure);
  // A set whose id was never assigned is refused.
  auto unset = std::make_unique<SequenceParameterSet>();
  EXPECT_EQ(store.storeSps(std::move(unset)), StatusCode::Failure);

  auto pps = std::make_unique<PictureParameterSet>();
  pps->pic_parameter_set_id = 255;
  ASSERT_EQ(store.storePps(std::move(pps)), StatusCode::Ok);
  const PictureParameterSet* foundPps = nullptr;
  EXPECT_EQ(store.getPps(foundPps, 255), StatusCode::Ok);
  EXPECT_EQ(store.releasePps(255), StatusCode::Ok);
  EXPECT_EQ(store.getPps(foundPps, 255), StatusCode::Failure);
  // Releasing an id that holds nothing is not an error.
  EXPECT_EQ(store.releasePps(255), StatusCode::Ok);

  // The list starts with one stale entry. A size of 1 afterwards shows that the call replaces the
  // contents instead of appending.
  std::vector<const SequenceParameterSet*> spsList{nullptr};
  std::vector<const PictureParameterSet*> ppsList;
  ASSERT_EQ(store.listParameterSets(spsList, ppsList), StatusCode::Ok);
  EXPECT_EQ(spsList.size(), 1u);
  EXPECT_TRUE(ppsList.empty());
  // This drops the parked sets along with the current ones, so firstPointer must not be read from
  // here on.
  ASSERT_EQ(store.uninit(), StatusCode::Ok);
  EXPECT_EQ(store.getSps(found, 4), StatusCode::Failure);
  EXPECT_EQ(store.getPendingSpsCount(), 0u);
}

}  // namespace
}  // namespace h264
