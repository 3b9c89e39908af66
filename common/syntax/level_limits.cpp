/*
 * Finds the limits of a level by using level_idc directly as an index into a table of 52 rows
 * built at compile time. makeTable() starts with rows that are not valid and fills in the listed
 * levels, so an id between them, such as 14, gives a row whose `valid` is false. Callers have to
 * test that flag before they use the numbers.
 */
#include "common/syntax/level_limits.h"

#include <array>

namespace h264 {
namespace {

struct LevelRow {
  unsigned level_idc;
  LevelLimits limits;
};

constexpr LevelRow kRows[] = {
    {10, {true, 1485, 99, 304128, 64, 175, 256, 2, -1}},
    {11, {true, 3000, 396, 691200, 192, 500, 512, 2, -1}},
    {12, {true, 6000, 396, 1824768, 384, 1000, 512, 2, -1}},
    {13, {true, 11880, 396, 1824768, 768, 2000, 512, 2, -1}},
    {20, {true, 11880, 396, 1824768, 2000, 2000, 512, 2, -1}},
    {21, {true, 19800, 792, 3649536, 4000, 4000, 1024, 2, -1}},
    {22, {true, 20250, 1620, 6220800, 4000, 4000, 1024, 2, -1}},
    {30, {true, 40500, 1620, 6220800, 10000, 10000, 1024, 2, 32}},
    {31, {true, 108000, 3600, 13824000, 14000, 14000, 2048, 4, 16}},
    {32, {true, 216000, 5120, 15728640, 20000, 20000, 2048, 4, 16}},
    {40, {true, 245760, 8192, 25165824, 20000, 25000, 2048, 4, 16}},
    {41, {true, 245760, 8192, 25165824, 50000, 62500, 2048, 2, 16}},
    {42, {true, 491520, 8192, 25165824, 50000, 62500, 2048, 2, 16}},
    {50, {true, 589824, 22080, 84602880, 135000, 135000, 2048, 2, 16}},
    {51, {true, 983040, 36864, 141557760, 240000, 240000, 2048, 2, 16}},
};

constexpr std::array<LevelLimits, kLevelCount> makeTable() {
  std::array<LevelLimits, kLevelCount> table{};
  for (const LevelRow& row : kRows) {
    // kTable is constexpr, so a row whose level_idc is 52 or more stops the build.
    table[row.level_idc] = row.limits;
  }
  return table;
}

constexpr std::array<LevelLimits, kLevelCount> kTable = makeTable();
constexpr LevelLimits kNoLevel{};

}  // namespace

const LevelLimits& levelLimitsRow(unsigned level_idc) {
  // Both results have static storage, so the reference may be kept.
  return level_idc < kLevelCount ? kTable[level_idc] : kNoLevel;
}

}  // namespace h264
