/*
 * Checks how CABAC context states are set up from (m, n) pairs and a QP: first one state against
 * worked values, then arrays filled from a run of pairs, then the lookup of the pairs by slice
 * type, cabac_init_idc and ctxIdx.
 */
#include <gtest/gtest.h>

#include "common/macroblock/cabac_context_array.h"
#include "common/macroblock/cabac_context_init_table.h"

namespace h264 {
namespace {

TEST(CabacContextState, InitialisationClipsAndSplitsTheState) {
  struct Case {
    int16_t m;
    int16_t n;
    int qp;
    uint8_t state;
  };
  // For {-28, 127} at QP 26, -728 >> 4 rounds down to -46, giving 81; that is 17 above 64 with the
  // top bit value 1, so 2 * 17 + 1 = 35. The sums 0 and 127 are clipped to 1 and 126.
  const Case cases[] = {
      {0, 64, 40, 1}, {0, 0, 26, 124}, {0, 127, 26, 125}, {-28, 127, 26, 35}, {20, -15, 51, 30}, {0, 63, 0, 0},
  };
  for (const Case& c : cases) {
    CabacContextState state;
    // A non-zero count, so that the reset by init is visible.
    state.m_uiCount = 7;
    const int16_t mn[2] = {c.m, c.n};
    state.init(mn, c.qp);
    EXPECT_EQ(state.m_ucState, c.state) << c.m << ", " << c.n << " at " << c.qp;
    EXPECT_EQ(state.m_uiCount, 0u);
  }
}

TEST(CabacContextArray, InitialisesInStorageOrder) {
  CabacContextArray empty(0, 4);
  EXPECT_EQ(empty.init(kCabacContextInit[0][0], 26), StatusCode::Failure);

  // mb_type of I slices, ctxIdx 3..10, as one row of 8.
  CabacContextArray mbTypeI(1, 8);
  ASSERT_EQ(mbTypeI.init(cabacContextInit(2, 0, 3), 26), StatusCode::Ok);
  CabacContextState expected;
  const int16_t mn[2] = {-28, 127};  // ctxIdx 6
  expected.init(mn, 26);
  // The row starts at ctxIdx 3, so column 3 holds ctxIdx 6.
  EXPECT_EQ(mbTypeI.get(0, 3).m_ucState, expected.m_ucState);

  CabacContextArray grid(2, 3);
  // Six pairs, row by row: get(1, 0) takes the fourth, (0, 1). Every m is 0, so the QP has no
  // influence.
  const int16_t table[12] = {0, 0, 0, 64, 0, 127, 0, 1, 0, 2, 0, 126};
  ASSERT_EQ(grid.init(table, 30), StatusCode::Ok);
  EXPECT_EQ(grid.get(0, 1).m_ucState, 1);
  EXPECT_EQ(grid.get(1, 0).m_ucState, 124);
  EXPECT_EQ(grid.get(1, 2).m_ucState, 125);
}

TEST(CabacContextInitTable, ModelsFollowSliceTypeAndIdc) {
  // ctxIdx 11 (mb_skip_flag of P slices) has no I-slice value and differs with cabac_init_idc.
  EXPECT_EQ(cabacContextInit(0, 0, 11)[0], 23);
  EXPECT_EQ(cabacContextInit(0, 0, 11)[1], 33);
  EXPECT_EQ(cabacContextInit(1, 2, 11)[0], 29);
  EXPECT_EQ(cabacContextInit(2, 1, 0)[0], 20);
  EXPECT_EQ(cabacContextInit(2, 1, 0)[1], -15);
  // The table reaches the field-coded 8x8 significance contexts.
  EXPECT_NE(kCabacContextInit[1][kCabacContextCount - 1][1], 0);
}

}  // namespace
}  // namespace h264
