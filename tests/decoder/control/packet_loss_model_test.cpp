#include "decoder/control/packet_loss_model.h"

#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

struct Arrival {
  uint32_t layer;
  uint32_t frameNum;
  uint32_t poc;
  bool idr = false;
};

/// Feeds the pictures in decoding order as the decoder does: each announced loss is concealed (the prediction moves
/// on) before the received picture is asked about again. Returns the announced pictures.
std::vector<PacketLossModel::Picture> feed(PacketLossModel& model, const std::vector<Arrival>& arrivals) {
  std::vector<PacketLossModel::Picture> announced;
  for (const Arrival& arrival : arrivals) {
    const PacketLossModel::Received received{.idr = arrival.idr,
                                             .frameNum = arrival.frameNum,
                                             .dependencyId = arrival.layer,
                                             .pocLsb = arrival.poc,
                                             .log2MaxFrameNum = 4,
                                             .log2MaxPocLsb = 8};
    PacketLossModel::Picture lost;
    for (int guard = 0; guard < 100 && model.analyse(received, lost) == PacketLossModel::Verdict::Lost; ++guard) {
      announced.push_back(lost);
      model.advance(lost.layer, false, 4);
    }
    model.advance(arrival.layer, arrival.idr, 4);
  }
  return announced;
}

PacketLossModel oneLayerOfGroupsOf4() {
  PacketLossModel model;
  model.setStructure(1, 2, 2);
  model.buildTables();
  return model;
}

TEST(PacketLossModel, AnnouncesEachMissingPictureOfAGroupOnce) {
  PacketLossModel model = oneLayerOfGroupsOf4();
  // Coding order of groups of 4: POC 0 (IDR), 4, 2, 1, 3, 8, 6, 5, 7; POC 1 and POC 8 with 6 are missing.
  const std::vector<PacketLossModel::Picture> announced =
      feed(model, {{0, 0, 0, true}, {0, 1, 4}, {0, 2, 2}, {0, 3, 3}, {0, 5, 5}, {0, 5, 7}});
  ASSERT_EQ(announced.size(), 3u);
  EXPECT_EQ(announced[0].pocPosition, 1u);
  EXPECT_EQ(announced[0].frameNum, 3u);
  EXPECT_EQ(announced[0].temporalLevel, 2u);
  EXPECT_EQ(announced[1].pocPosition, 8u);
  EXPECT_EQ(announced[1].frameNum, 3u);
  EXPECT_EQ(announced[1].temporalLevel, 0u);
  EXPECT_EQ(announced[2].pocPosition, 6u);
  EXPECT_EQ(announced[2].frameNum, 4u);
  EXPECT_TRUE(model.applies());
}

TEST(PacketLossModel, AMissingBasePictureIsFoundByTheLayerAbove) {
  PacketLossModel model;
  model.setStructure(2, 2, 2);
  model.buildTables();
  const std::vector<PacketLossModel::Picture> announced =
      feed(model, {{0, 0, 0, true}, {1, 0, 0, true}, {0, 1, 4}, {1, 1, 4}, {0, 2, 2}, {1, 2, 2}, {1, 3, 1}});
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].layer, 0u);
  EXPECT_EQ(announced[0].pocPosition, 1u);
}

/// The end of the stream as the decoder meets it: every announced picture is concealed before it asks again.
std::vector<PacketLossModel::Picture> finish(PacketLossModel& model) {
  std::vector<PacketLossModel::Picture> announced;
  PacketLossModel::Picture lost;
  for (int guard = 0; guard < 100 && model.analyseEnd(lost) == PacketLossModel::Verdict::Lost; ++guard) {
    announced.push_back(lost);
    model.advance(lost.layer, false, 4);
  }
  return announced;
}

TEST(PacketLossModel, TheEndOfTheStreamAnnouncesTheRestOfTheOpenGroupOnly) {
  // One layer: a whole last group leaves nothing; one whose last two pictures never came announces both, once.
  PacketLossModel whole = oneLayerOfGroupsOf4();
  EXPECT_TRUE(feed(whole, {{0, 0, 0, true}, {0, 1, 4}, {0, 2, 2}, {0, 3, 1}, {0, 3, 3}}).empty());
  EXPECT_TRUE(finish(whole).empty());
  PacketLossModel cut = oneLayerOfGroupsOf4();
  EXPECT_TRUE(feed(cut, {{0, 0, 0, true}, {0, 1, 4}, {0, 2, 2}, {0, 3, 1}, {0, 3, 3}, {0, 3, 8}, {0, 4, 6}}).empty());
  const std::vector<PacketLossModel::Picture> tail = finish(cut);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].pocPosition, 5u);
  EXPECT_EQ(tail[0].frameNum, 5u);
  EXPECT_EQ(tail[1].pocPosition, 7u);
  EXPECT_EQ(tail[1].frameNum, 5u);
  EXPECT_TRUE(finish(cut).empty());
  EXPECT_TRUE(cut.applies());
  // Frames left over at the end come as a shorter group (POC 6, then 5): nothing after them can be told lost.
  PacketLossModel shorter = oneLayerOfGroupsOf4();
  EXPECT_TRUE(
      feed(shorter, {{0, 0, 0, true}, {0, 1, 4}, {0, 2, 2}, {0, 3, 1}, {0, 3, 3}, {0, 3, 6}, {0, 4, 5}}).empty());
  EXPECT_TRUE(finish(shorter).empty());
  // But a picture missing before the last one received is (POC 5 before 6), and nothing after it.
  PacketLossModel hole = oneLayerOfGroupsOf4();
  EXPECT_TRUE(feed(hole, {{0, 0, 0, true}, {0, 1, 4}, {0, 2, 2}, {0, 3, 1}, {0, 3, 3}, {0, 3, 6}}).empty());
  const std::vector<PacketLossModel::Picture> gap = finish(hole);
  ASSERT_EQ(gap.size(), 1u);
  EXPECT_EQ(gap[0].pocPosition, 5u);
  EXPECT_EQ(gap[0].frameNum, 4u);

  // Two layers: the last access unit lost its upper picture, then both pictures of the one before it are gone too.
  for (const bool twoUnits : {false, true}) {
    PacketLossModel model;
    model.setStructure(2, 2, 2);
    model.buildTables();
    std::vector<Arrival> arrivals{{0, 0, 0, true}, {1, 0, 0, true}, {0, 1, 4}, {1, 1, 4}, {0, 2, 2}, {1, 2, 2}};
    if (!twoUnits) {
      arrivals.insert(arrivals.end(), {{0, 3, 1}, {1, 3, 1}, {0, 3, 3}});
    }
    EXPECT_TRUE(feed(model, arrivals).empty());
    const std::vector<PacketLossModel::Picture> lost = finish(model);
    ASSERT_EQ(lost.size(), twoUnits ? 4u : 1u);
    EXPECT_EQ(lost.back().layer, 1u);
    EXPECT_EQ(lost.back().pocPosition, 3u);
    if (twoUnits) {
      EXPECT_EQ(lost[0].layer, 0u);
      EXPECT_EQ(lost[0].pocPosition, 1u);
      EXPECT_EQ(lost[2].layer, 0u);
      EXPECT_EQ(lost[2].pocPosition, 3u);
    }
  }
}

TEST(PacketLossModel, StreamsThatDoNotFitSwitchTheBookkeepingOff) {
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
  };
  const std::vector<Case> cases = {
      {"the first picture after the IDR picture is not at the group size", {{0, 0, 0, true}, {0, 1, 12}}},
      {"a picture at a position the group does not have", {{0, 0, 0, true}, {0, 1, 4}, {0, 2, 6}}},
      {"frame numbers that never catch up", {{0, 0, 0, true}, {0, 1, 4}, {0, 9, 8}}},
  };
  for (const Case& c : cases) {
    PacketLossModel model = oneLayerOfGroupsOf4();
    const std::vector<PacketLossModel::Picture> announced = feed(model, c.arrivals);
    EXPECT_FALSE(model.applies()) << c.what;
    // Never more announcements than one frame_num cycle holds.
    EXPECT_LE(announced.size(), 16u) << c.what;
  }
}

TEST(PacketLossModel, MoreThanTwoLayersOrNoneAreNotModelled) {
  for (const uint32_t layers : {0u, 3u}) {
    PacketLossModel model;
    model.setStructure(layers, 2, 2);
    model.buildTables();
    EXPECT_FALSE(model.applies()) << layers;
  }
}

}  // namespace
}  // namespace h264
