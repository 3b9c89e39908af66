#include "common/macroblock/prediction/motion_compensator.h"

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer8.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/dpb_picture.h"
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

// Partitions whose quadrants share picture and vector are predicted as one block. Each case gives the quadrants'
// motion; the macroblock's prediction must equal, quadrant by quadrant, a 16x16 prediction with that quadrant's motion
// (so a quadrant that differs in vector or picture keeps its own).
TEST(MotionCompensatorTest, EveryQuadrantGetsItsOwnMotionWhetherOrNotThePartitionsAgree) {
  test::PictureFixture picture({.sliceType = SliceType::P});
  ASSERT_EQ(picture.start(MbAccessMode::Reconstruct), StatusCode::Ok);
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(48, 48, 32, 32, 0), StatusCode::Ok);
  std::array<std::unique_ptr<DpbEntry>, 2> entries;
  ReferencePictureList& list0 = picture.header->getRefList(PictureStructure::Frame, 0);
  list0.m_iLength = 2;
  uint32_t seed = 11;
  for (int i = 0; i < 2; ++i) {
    entries[i] = std::make_unique<DpbEntry>(layout, layout, false);
    DpbPicture& view = entries[i]->getPicture(PictureStructure::Frame);
    ASSERT_EQ(view.attach(nullptr, entries[i].get()), StatusCode::Ok);
    const YuvPlanes<uint8_t> planes = view.getFullSamplePicture().planes();
    for (int c = 0; c < 3; ++c) {
      const int size = c == 0 ? 48 : 24;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          seed = seed * 1103515245u + 12345u;
          planes[c].at(x, y) = static_cast<uint8_t>(seed >> 24);
        }
      }
    }
    list0[i + 1] = ReferencePictureEntry::of(&view);
  }
  SubPelInterpolator interpolator;
  WeightedPredictor weighting;
  MotionCompensator compensator;
  ASSERT_EQ(compensator.init(&interpolator, nullptr, &weighting), StatusCode::Ok);
  ASSERT_EQ(compensator.prepareSlice(*picture.header), StatusCode::Ok);
  MacroblockNeighbourhood& neighbourhood = picture.at(1, 1);
  MacroblockData& mb = neighbourhood.current();

  struct Motion {
    MotionVector mv;
    int refIdx = 1;
  };
  const auto predict = [&](int mode, const std::array<Motion, 4>& quadrants, MbBuffer8& out) {
    mb.m_iMbMode = mode;
    mb.m_aiSubMbMode.fill(kSubMb8x8);
    for (int q = 0; q < 4; ++q) {
      mb.motion(0).setRefIdx8x8(quadrants[q].refIdx, kFirstBlockOf8x8[q]);
      mb.motion(0).set8x8(quadrants[q].mv, kFirstBlockOf8x8[q]);
    }
    mb.motion(1).setRefIdxAll(-1);
    return compensator.buildMbInterPrediction8(neighbourhood, out, false, false);
  };
  const Motion a{{5, -3}, 1};
  const Motion moved{{6, -3}, 1};
  const Motion other{{5, -3}, 2};
  const struct {
    int mode;
    std::array<Motion, 4> quadrants;
  } cases[] = {
      {kMb16x8, {a, a, a, a}},         {kMb16x8, {a, a, moved, moved}}, {kMb8x16, {a, a, a, a}},
      {kMb8x16, {a, other, a, other}}, {kMb8x8, {a, a, a, a}},          {kMb8x8, {a, a, a, moved}},
      {kMb8x8, {a, other, a, a}},
  };
  for (const auto& c : cases) {
    MbBuffer8 prediction;
    ASSERT_EQ(predict(c.mode, c.quadrants, prediction), StatusCode::Ok);
    for (int q = 0; q < 4; ++q) {
      MbBuffer8 whole;
      const Motion& m = c.quadrants[q];
      ASSERT_EQ(predict(kMb16x16, {m, m, m, m}, whole), StatusCode::Ok);
      const int x = 8 * (q & 1);
      const int y = 8 * (q >> 1);
      for (int comp = 0; comp < 3; ++comp) {
        const int shift = comp == 0 ? 0 : 1;
        for (int j = 0; j < (8 >> shift); ++j) {
          for (int i = 0; i < (8 >> shift); ++i) {
            ASSERT_EQ(prediction.planes()[comp].at((x >> shift) + i, (y >> shift) + j),
                      whole.planes()[comp].at((x >> shift) + i, (y >> shift) + j))
                << "mode " << c.mode << ", quadrant " << q << ", component " << comp;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace h264
