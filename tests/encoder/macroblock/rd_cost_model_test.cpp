/*
 * Checks the arithmetic and the decisions that rest on the rate-distortion cost model. The first
 * test sets QP and lambda on a macroblock and compares costs and fixed-point motion factors with
 * values worked out by hand. The second runs the QP correction that follows mode decision, where a
 * macroblock that sends no QP difference has to take the predicted QP. The last covers the
 * encoder's exchange of trial records, which keeps the cheaper one as best.
 */
#include "encoder/macroblock/rd_cost_model.h"

#include <gtest/gtest.h>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/mb_trial_data.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

TEST(RdCostModelTest, CostsAndMotionFactors) {
  test::PictureFixture picture({});
  ASSERT_EQ(picture.start(), StatusCode::Ok);
  MacroblockNeighbourhood& nb = picture.at(0, 0);
  RdCostModel model;
  ASSERT_EQ(model.setMbQpLambda(nb, 27, 0.85), StatusCode::Ok);
  EXPECT_EQ(nb.current().m_ucQp, 27);
  EXPECT_EQ(model.getCost(10, 100), 109.0);  // floor(8.5 + 100 + 0.5)
  EXPECT_DOUBLE_EQ(model.getFCost(10, 100), 108.5);
  EXPECT_EQ(model.getMotionCostFactor(false), 55705u);  // floor(0.85 * 65536)
  EXPECT_EQ(model.getMotionCostFactor(true), 60421u);   // floor(sqrt(0.85) * 65536)
}

TEST(RdCostModelTest, OnlyMacroblocksWithoutCodedBlocksTakeThePredictedQp) {
  struct Row {
    int mode;
    uint32_t cbp;
    bool predicted;
  };
  // Intra 16x16 sends a QP difference even with an empty pattern, so it keeps its QP of 40. Intra
  // NxN sends none without coded blocks and falls back to the predictor.
  const Row rows[] = {
      {.mode = kMb16x16, .cbp = 0x0000FFFF, .predicted = true},  // bits below 24 only
      {.mode = kMb16x16, .cbp = 1u << 24, .predicted = false},
      {.mode = kMbSkip, .cbp = 1u << 28, .predicted = false},  // chroma DC alone keeps it
      {.mode = kMbIntra16x16, .cbp = 0, .predicted = false},
      {.mode = kMbIntraNxN, .cbp = 0, .predicted = true},
  };
  for (const Row& row : rows) {
    test::PictureFixture picture({});
    ASSERT_EQ(picture.start(), StatusCode::Ok);
    MacroblockNeighbourhood& nb = picture.at(1, 1, 30);
    RdCostModel model;
    ASSERT_EQ(model.setMbQpLambda(nb, 40, 1.0), StatusCode::Ok);
    nb.current().m_iMbMode = row.mode;
    nb.current().m_uiCbp = row.cbp;
    ASSERT_EQ(model.fixMbQp(nb), StatusCode::Ok);
    EXPECT_EQ(nb.current().m_ucQp, row.predicted ? nb.getQpPred() : 40) << "mode " << row.mode << " cbp " << row.cbp;
  }
}

TEST(RdCostModelTest, TheEarlierOfTwoEqualCandidatesStaysBest) {
  MbTrialData first;
  MbTrialData second;
  MbTrialData* best = &first;
  MbTrialData* working = &second;
  first.setCost(100);
  second.setCost(100);
  // The call exchanges the pointers, not the records, and only for a strictly lower cost: 100
  // against 100 changes nothing, 99 against 100 swaps.
  MacroblockEncoder::compareAndSwap(working, best);
  EXPECT_EQ(best, &first);
  second.setCost(99);
  MacroblockEncoder::compareAndSwap(working, best);
  EXPECT_EQ(best, &second);
  EXPECT_EQ(working, &first);
}

}  // namespace
}  // namespace h264
