/*
 * Checks the building of inter predictions: the permitted vector range, the failures reported for
 * missing collaborators or references, and the motion used by each quadrant. The compensator is
 * given its interpolator and weighting by init, then prepareSlice, and only then builds
 * predictions from the motion stored in the current macroblock record. The 8-bit path finds its
 * references through the slice header, while the 16-bit path is handed its lists in the call.
 * Reference pictures hold noise, so using a wrong picture or vector shows up as differing samples.
 */
#include "common/macroblock/prediction/motion_compensator.h"

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/mb_buffer8.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/dpb_picture.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

// Fills the 48x48 picture of `planes` (24x24 chroma) with the bytes of a running linear congruential `seed`.
template <typename Sample>
void fillWithNoise(const YuvPlanes<Sample>& planes, uint32_t& seed) {
  // The planes must be at least as large as these loops. The seed is passed by reference and runs
  // on, so the next picture gets other samples; the unsigned multiplication may wrap. The top byte
  // is taken because the low bits of such a generator repeat after short periods.
  for (int c = 0; c < 3; ++c) {
    const int size = c == 0 ? 48 : 24;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        seed = seed * 1103515245u + 12345u;
        planes[c].at(x, y) = static_cast<Sample>(seed >> 24);
      }
    }
  }
}

// Quadrant q of `prediction` (a macroblock of `mode`) equals the same quadrant of `whole`, a 16x16 prediction with
// that quadrant's motion.
template <typename Buffer>
void expectQuadrantEqual(const Buffer& prediction, const Buffer& whole, int q, int mode) {
  const int x = 8 * (q & 1);
  const int y = 8 * (q >> 1);
  for (int comp = 0; comp < 3; ++comp) {
    const int shift = comp == 0 ? 0 : 1;
    for (int j = 0; j < (8 >> shift); ++j) {
      for (int i = 0; i < (8 >> shift); ++i) {
        ASSERT_EQ(prediction.planes()[comp].at((x >> shift) + i, (y >> shift) + j),
                  whole.planes()[comp].at((x >> shift) + i, (y >> shift) + j))
            << "mode " << mode << ", quadrant " << q << ", component " << comp;
      }
    }
  }
}

TEST(MotionCompensatorTest, VectorWindowReachesTwentyFourSamplesBeyondThePicture) {
  MotionCompensator compensator;
  const MacroblockNeighbourhood frameMb;  // outside MBAFF: no field macroblock
  compensator.m_iWidthInMbs = 11;
  compensator.m_iHeightInMbs = 9;
  ASSERT_EQ(compensator.setMvLimits(0, 0, frameMb), StatusCode::Ok);
  // Vectors count quarter samples, so 24 samples are 96 and a macroblock is 64.
  EXPECT_EQ(compensator.m_cMvMin, MotionVector(-96, -96));
  // The far edge is measured from the macroblock's right side: (176 - 16 + 24) * 4 = 736 = 64 * 11
  // + 32, which puts its last sample at most 24 beyond a picture 176 wide.
  EXPECT_EQ(compensator.m_cMvMax, MotionVector(64 * 11 + 32, 64 * 9 + 32));
  // The row comes first, so this is the bottom-right macroblock of the 11x9 picture, and the
  // limits mirror those of the first one.
  ASSERT_EQ(compensator.setMvLimits(8, 10, frameMb), StatusCode::Ok);
  EXPECT_EQ(compensator.m_cMvMax, MotionVector(96, 96));
  EXPECT_EQ(compensator.m_cMvMin, MotionVector(-64 * 10 - 96, -64 * 8 - 96));
  compensator.m_iWidthInMbs = 600;
  ASSERT_EQ(compensator.setMvLimits(0, 0, frameMb), StatusCode::Ok);
  // 64 * 600 + 32 = 38432 does not fit in a 16-bit vector component, so the limit saturates
  // instead of wrapping to a negative value.
  EXPECT_EQ(compensator.m_cMvMax.x, 32767);
}

TEST(MotionCompensatorTest, InitNeedsItsCollaborators) {
  MotionCompensator compensator;
  WeightedPredictor weighting;
  // Only the first argument matters here: the tests below pass null as the second one and init
  // accepts it.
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
  // The entries own the pictures while list 0 keeps only pointers to their views, so they must
  // stay alive until the last prediction.
  std::array<std::unique_ptr<DpbEntry>, 2> entries;
  ReferencePictureList& list0 = picture.header->getRefList(PictureStructure::Frame, 0);
  list0.m_iLength = 2;
  uint32_t seed = 11;
  for (int i = 0; i < 2; ++i) {
    entries[i] = std::make_unique<DpbEntry>(layout, layout, false);
    DpbPicture& view = entries[i]->getPicture(PictureStructure::Frame);
    // The view has to be attached to its entry before its sample planes are fetched and filled.
    ASSERT_EQ(view.attach(nullptr, entries[i].get()), StatusCode::Ok);
    const YuvPlanes<uint8_t> planes = view.getFullSamplePicture().planes();
    fillWithNoise(planes, seed);
    // Slot 0 is skipped, since a stored reference index of 1 selects the first picture.
    list0[i + 1] = ReferencePictureEntry::of(&view);
  }
  SubPelInterpolator interpolator;
  WeightedPredictor weighting;
  MotionCompensator compensator;
  ASSERT_EQ(compensator.init(&interpolator, nullptr, &weighting), StatusCode::Ok);
  ASSERT_EQ(compensator.prepareSlice(*picture.header), StatusCode::Ok);
  // The centre macroblock starts at (16, 16). With vectors of one or two samples and the few extra
  // samples the interpolation filter reads, the prediction stays inside the 48x48 noise, so the
  // picture margins need no filling.
  MacroblockNeighbourhood& neighbourhood = picture.at(1, 1);
  MacroblockData& mb = neighbourhood.current();

  struct Motion {
    MotionVector mv;
    int refIdx = 1;
  };
  // Every call reuses the same macroblock record and sets mode, indices and vectors for all four
  // quadrants, so nothing remains from the case before. The sub-macroblock modes matter only for
  // kMb8x8.
  const auto predict = [&](int mode, const std::array<Motion, 4>& quadrants, MbBuffer8& out) {
    mb.m_iMbMode = mode;
    mb.m_aiSubMbMode.fill(kSubMb8x8);
    for (int q = 0; q < 4; ++q) {
      mb.motion(0).setRefIdx8x8(quadrants[q].refIdx, kFirstBlockOf8x8[q]);
      mb.motion(0).set8x8(quadrants[q].mv, kFirstBlockOf8x8[q]);
    }
    // The slice is a P slice, so list 1 is marked unused throughout.
    mb.motion(1).setRefIdxAll(-1);
    return compensator.buildMbInterPrediction8(neighbourhood, out, false, false);
  };
  const Motion a{{5, -3}, 1};
  // This differs from a by a quarter sample only, and the next one by picture only; merging
  // quadrants after comparing just one of the two properties would be caught.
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
      // The expected samples come from the compensator itself, run as 16x16 with one motion
      // everywhere, where there are no partitions to merge. It overwrites the record, but
      // prediction already holds its result.
      ASSERT_EQ(predict(kMb16x16, {m, m, m, m}, whole), StatusCode::Ok);
      expectQuadrantEqual(prediction, whole, q, c.mode);
    }
  }
}

// The same for the 16-bit frames of the layer paths, in a B slice: skipped macroblocks (direct motion with 8x8
// inference) as well as 16x8 and 8x16 ones, with a list-1 picture that the bi-predicted quadrants average in.
TEST(MotionCompensatorTest, EveryQuadrantOfA16BitMacroblockGetsItsOwnMotion) {
  test::PictureFixture picture({.sliceType = SliceType::B});
  ASSERT_EQ(picture.start(MbAccessMode::Reconstruct), StatusCode::Ok);
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(48, 48, 32, 32, 0), StatusCode::Ok);
  std::array<std::unique_ptr<Frame>, 3> frames;
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
  uint32_t seed = 7;
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i] = std::make_unique<Frame>(layout, layout, PictureStructure::Frame);
    ASSERT_EQ(frames[i]->init(), StatusCode::Ok);
    const YuvPlanes<int16_t> planes = frames[i]->getFullSamplePicture().planes();
    fillWithNoise(planes, seed);
    // The first two frames go to list 0 and the third to list 1. The lists take raw pointers, so
    // frames must outlive them.
    ASSERT_EQ((i < 2 ? list0 : list1).push(frames[i].get()), StatusCode::Ok);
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
    int refIdx1 = -1;  ///< list 1, vector (-3, 2)
  };
  const auto predict = [&](int mode, const std::array<Motion, 4>& quadrants, MbBuffer16& out) {
    mb.m_iMbMode = mode;
    for (int q = 0; q < 4; ++q) {
      mb.motion(0).setRefIdx8x8(quadrants[q].refIdx, kFirstBlockOf8x8[q]);
      mb.motion(0).set8x8(quadrants[q].mv, kFirstBlockOf8x8[q]);
      mb.motion(1).setRefIdx8x8(quadrants[q].refIdx1, kFirstBlockOf8x8[q]);
      // The list 1 vector is written to every quadrant but takes effect only where refIdx1 is 1;
      // the default of -1 keeps list 1 out.
      mb.motion(1).set8x8(MotionVector(-3, 2), kFirstBlockOf8x8[q]);
    }
    return compensator.buildMbInterPredictionMode0to3(neighbourhood, &list0, &list1, out, false, false);
  };
  const Motion a{{5, -3}, 1};
  const Motion moved{{6, -3}, 1};
  const Motion other{{5, -3}, 2};
  // Uses both lists, so its samples average a prediction from the first frame with one from the
  // third.
  const Motion both{{5, -3}, 1, 1};
  const struct {
    int mode;
    std::array<Motion, 4> quadrants;
  } cases[] = {
      {kMbSkip, {a, a, a, a}},
      {kMbSkip, {both, both, both, both}},
      {kMbSkip, {a, a, a, moved}},
      {kMbSkip, {both, a, a, a}},
      {kMb16x8, {a, a, a, a}},
      {kMb16x8, {both, both, a, a}},
      {kMb8x16, {both, both, both, both}},
      {kMb8x16, {a, other, a, other}},
  };
  for (const auto& c : cases) {
    MbBuffer16 prediction;
    ASSERT_EQ(predict(c.mode, c.quadrants, prediction), StatusCode::Ok);
    for (int q = 0; q < 4; ++q) {
      MbBuffer16 whole;
      const Motion& m = c.quadrants[q];
      // The same record is set to uniform motion and predicted through the same 16-bit call, so
      // the comparison covers the joining of quadrants and not the interpolation filter.
      ASSERT_EQ(predict(kMb16x16, {m, m, m, m}, whole), StatusCode::Ok);
      expectQuadrantEqual(prediction, whole, q, c.mode);
    }
  }
}

}  // namespace
}  // namespace h264
