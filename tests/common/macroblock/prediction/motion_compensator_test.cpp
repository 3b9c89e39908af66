#include "common/macroblock/prediction/motion_compensator.h"

#include <gtest/gtest.h>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer8.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

TEST(MotionCompensatorTest, VectorWindowReachesTwentyFourSamplesBeyondThePicture) {
  MotionCompensator compensator;
  const MacroblockNeighbourhood frameMb;  // outside MBAFF: no field macroblock
  compensator.m_iWidthInMbs = 11;
  compensator.m_iHeightInMbs = 9;
  ASSERT_EQ(compensator.setMvLimits(0, 0, frameMb), StatusCode::Ok);
  EXPECT_EQ(compensator.m_cMvMin, MotionVector(-96, -96));
  EXPECT_EQ(compensator.m_cMvMax, MotionVector(64 * 11 + 32, 64 * 9 + 32));
  ASSERT_EQ(compensator.setMvLimits(8, 10, frameMb), StatusCode::Ok);
  EXPECT_EQ(compensator.m_cMvMax, MotionVector(96, 96));
  EXPECT_EQ(compensator.m_cMvMin, MotionVector(-64 * 10 - 96, -64 * 8 - 96));
  compensator.m_iWidthInMbs = 600;
  ASSERT_EQ(compensator.setMvLimits(0, 0, frameMb), StatusCode::Ok);
  EXPECT_EQ(compensator.m_cMvMax.x, 32767);
}

TEST(MotionCompensatorTest, InitNeedsItsCollaborators) {
  MotionCompensator compensator;
  WeightedPredictor weighting;
  EXPECT_EQ(compensator.init(nullptr, nullptr, &weighting), StatusCode::Failure);
}

TEST(MotionCompensatorTest, AReferenceIndexWithoutAPictureFails) {
  test::PictureFixture picture({.sliceType = SliceType::P});
  ASSERT_EQ(picture.start(MbAccessMode::Reconstruct), StatusCode::Ok);
  SubPelInterpolator interpolator;
  WeightedPredictor weighting;
  MotionCompensator compensator;
  ASSERT_EQ(compensator.init(&interpolator, nullptr, &weighting), StatusCode::Ok);
  ASSERT_EQ(compensator.prepareSlice(*picture.header), StatusCode::Ok);
  MacroblockNeighbourhood& neighbourhood = picture.at(1, 1);
  MbBuffer8 prediction;
  // Index 0 of an empty list 0.
  test::setMotion(neighbourhood.current(), 0, MotionVector(4, 0), 1);
  EXPECT_EQ(compensator.buildMbInterPrediction8(neighbourhood, prediction, false, false), StatusCode::InvalidValue);
  EXPECT_NE(failureReason().find("ref_idx_l0"), std::string::npos) << failureReason();
  // A partition that uses no list at all.
  neighbourhood.current().motion(0).setRefIdxAll(0);
  EXPECT_EQ(compensator.buildMbInterPrediction8(neighbourhood, prediction, false, false), StatusCode::InvalidValue);
}

}  // namespace
}  // namespace h264
