#include "encoder/layer/group_structure.h"

#include <vector>

#include <gtest/gtest.h>

namespace h264 {
namespace {

std::vector<unsigned> positions(const GroupStructure& group) {
  std::vector<unsigned> out;
  for (const GroupStructure::CodedPicture& picture : group.getCodingOrder()) {
    out.push_back(picture.position);
  }
  return out;
}

TEST(GroupStructureTest, CodingOrderOfGroups) {
  struct Row {
    const char* name;
    GroupStructure::Settings settings;
    unsigned inputPictures;
    bool firstGroup;
    std::vector<unsigned> order;
  };
  const std::vector<Row> rows = {
      {"FirstGroup", {.stages = 3}, 9, true, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
      {"LaterGroup", {.stages = 3}, 8, false, {8, 4, 2, 6, 1, 3, 5, 7}},
      {"ShortLastGroup", {.stages = 2}, 3, false, {2, 1, 3}},
      {"HalfOutputRate", {.stages = 2, .outputLevelShift = 1}, 4, false, {4, 2}},
      {"OnePicture", {.stages = 0}, 1, true, {0}},
  };
  for (const Row& row : rows) {
    GroupStructure group(row.settings);
    if (!row.firstGroup) {
      group.startGroup(1 + (1u << row.settings.stages), true);
      group.finishGroup();
    }
    group.startGroup(row.inputPictures, row.firstGroup);
    EXPECT_EQ(positions(group), row.order) << row.name;
  }
}

TEST(GroupStructureTest, TemporalLevelsAndSetUpOrder) {
  GroupStructure group({.stages = 3});
  group.startGroup(9, true);
  const std::vector<unsigned> levels = {0, 3, 2, 3, 1, 3, 2, 3, 0};
  for (unsigned p = 0; p <= 8; ++p) {
    EXPECT_EQ(group.getTemporalLevel(p), levels[p]) << p;
  }
  EXPECT_EQ(group.getSetUpOrder(), (std::vector<unsigned>{0, 8, 4, 2, 6, 1, 3, 5, 7}));
}

TEST(GroupStructureTest, ReferenceCounts) {
  GroupStructure group({.stages = 3, .maxDelayFrames = 1000, .numRefFrames = 2});
  group.startGroup(9, true);
  unsigned count0 = 0;
  unsigned count1 = 0;
  group.getReferenceCounts(0, 8, count0, count1);  // the last key picture of the group: nothing later
  EXPECT_EQ(count0, 1u);
  EXPECT_EQ(count1, 0u);
  group.getReferenceCounts(1, 4, count0, count1);
  EXPECT_EQ(count0, 1u);
  EXPECT_EQ(count1, 1u);
  group.getReferenceCounts(3, 5, count0, count1);
  EXPECT_EQ(count0, 2u);
  EXPECT_EQ(count1, 2u);

  // Low delay: no picture waits for a later one.
  GroupStructure lowDelay({.stages = 2, .maxDelayFrames = 0, .numRefFrames = 1});
  lowDelay.startGroup(5, true);
  lowDelay.getReferenceCounts(2, 1, count0, count1);
  EXPECT_EQ(count0, 1u);
  EXPECT_EQ(count1, 0u);
}

TEST(GroupStructureTest, IntraPeriodClearsReferenceCounts) {
  // IntraPeriod 16 with GOPSize 8: sequence indices 0, 16, 32, ... code no references.
  GroupStructure group({.stages = 3, .maxDelayFrames = 1000, .numRefFrames = 1, .intraPeriodInGops = 1});
  group.startGroup(9, true);
  const std::vector<std::pair<unsigned, bool>> expected = {{0, true}, {1, true}, {2, false}, {3, true}};
  for (const auto& [gop, intra] : expected) {
    unsigned count0 = 9;
    unsigned count1 = 9;
    group.getReferenceCounts(0, gop == 0 ? 0 : 8, count0, count1);
    EXPECT_EQ(count0 == 0 && count1 == 0, intra) << "group " << gop;
    group.finishGroup();
    group.startGroup(8, false);
  }
}

TEST(GroupStructureTest, IdrPeriodMustHitKeyPictures) {
  struct Row {
    unsigned period, stages, pocStep;
    bool ok;
  };
  const std::vector<Row> rows = {
      {0, 3, 1, true},  {16, 3, 1, true}, {8, 3, 1, true},  {4, 3, 1, false}, {12, 3, 1, false},
      {16, 3, 2, true}, {8, 3, 2, false}, {24, 3, 1, true}, {1, 0, 1, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(checkIdrPeriod(0, row.period, row.stages, row.pocStep) == StatusCode::Ok, row.ok)
        << row.period << " " << row.stages << " " << row.pocStep;
  }
}

}  // namespace
}  // namespace h264
