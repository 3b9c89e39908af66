/*
 * Checks intra prediction for 4x4, 8x8 and 16x16 luma and for chroma, on 8-bit pictures and on
 * 16-bit macroblock buffers. A test writes the neighbouring samples, sets the mask of missing
 * neighbours and then predicts in place, so the mask must be set before the call and the
 * neighbours must lie just outside the block. Expected samples are worked out by hand from the
 * H.264 formulas, and a final test runs both sample widths over the same random input and compares
 * them.
 */
#include "common/macroblock/prediction/intra_predictor.h"

#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/mb_buffer16.h"

namespace h264 {
namespace {

// A set bit means that a neighbour is missing: 1 is left, 2 above, 4 above-left and 8 above-right.
// For nibble 2 (above missing), position 0 gives 10, as its above-right lies in the same missing
// macroblock, and position 3 gives 6, as its above-right has a bit of its own. Positions 5 and 7
// have bit 8 in every row, because the samples to their above-right come later in coding order.
TEST(IntraPredictorTest, BlockAvailabilityFollowsTheTable) {
  // Rows: neighbour nibble 0..15; columns: the 4x4 block's position 0..7 within its half.
  constexpr std::array<std::array<int, 8>, 16> kTable = {{{0, 0, 0, 0, 0, 8, 0, 8},
                                                          {1, 0, 0, 0, 5, 8, 0, 8},
                                                          {10, 14, 14, 6, 0, 8, 0, 8},
                                                          {11, 14, 14, 6, 5, 8, 0, 8},
                                                          {4, 0, 0, 0, 0, 8, 0, 8},
                                                          {5, 0, 0, 0, 5, 8, 0, 8},
                                                          {14, 14, 14, 6, 0, 8, 0, 8},
                                                          {15, 14, 14, 6, 5, 8, 0, 8},
                                                          {0, 0, 0, 8, 0, 8, 0, 8},
                                                          {1, 0, 0, 8, 5, 8, 0, 8},
                                                          {10, 14, 14, 14, 0, 8, 0, 8},
                                                          {11, 14, 14, 14, 5, 8, 0, 8},
                                                          {4, 0, 0, 8, 0, 8, 0, 8},
                                                          {5, 0, 0, 8, 5, 8, 0, 8},
                                                          {14, 14, 14, 14, 0, 8, 0, 8},
                                                          {15, 14, 14, 14, 5, 8, 0, 8}}};
  for (uint32_t nibble = 0; nibble < 16; ++nibble) {
    for (int p = 0; p < 8; ++p) {
      EXPECT_EQ(IntraPredictor::getBlockAvailability(p, nibble), static_cast<uint32_t>(kTable[nibble][p]))
          << nibble << "/" << p;
      // Blocks 8 to 15 take their neighbours from the high nibble, so the upper and lower halves
      // of the macroblock can differ in availability.
      EXPECT_EQ(IntraPredictor::getBlockAvailability(8 + p, nibble << 4), static_cast<uint32_t>(kTable[nibble][p]));
    }
  }
}

/// An 8-bit picture of 48x48 with the macroblock at (16, 16).
struct Picture8 {
  std::vector<uint8_t> samples = std::vector<uint8_t>(48 * 48, 0);
  // The view points into this object's own samples, so after copying a Picture8 call mb() on the
  // copy; a view taken earlier still writes to the source.
  Plane<uint8_t> mb() { return {samples.data() + 16 * 48 + 16, 48}; }
};

TEST(IntraPredictorTest, Luma4x4UsesTheNeighboursAndReplacesAnUnavailableAboveRight) {
  Picture8 picture;
  Plane<uint8_t> mb = picture.mb();
  for (int x = -1; x < 20; ++x)
    mb.at(x, -1) = static_cast<uint8_t>(100 + 2 * x);
  for (int y = 0; y < 4; ++y)
    mb.at(-1, y) = static_cast<uint8_t>(50 + y);
  IntraPredictor predictor;
  // Bit 3 serves the upper half and bit 7 the lower half. The picture does hold samples
  // above-right of block 3, 132 to 138, so reading them despite the mask would give 138 instead of
  // 130 at (3, 3).
  predictor.setNeighbourMask(0x88);  // above-right unavailable
  // Block 3 takes mask bit 3: diagonal down-left then repeats p[3, -1].
  const Plane<uint8_t> block3 = mb.offset(12, 0);
  ASSERT_EQ(predictor.predLuma4x4Uchar(block3, kIntraDiagonalDownLeft, 3), StatusCode::Ok);
  EXPECT_EQ(block3.at(3, 3), 130);  // (p[6] + 3 p[7] + 2) >> 2 with p[4..7] = p[3] = 130
  EXPECT_EQ(block3.at(0, 0), (124 + 2 * 126 + 128 + 2) >> 2);
  EXPECT_EQ(block3.at(3, 1), (130 + 2 * 130 + 130 + 2) >> 2);
  // Block 0 with everything available: DC of both sides.
  predictor.setNeighbourMask(0);
  ASSERT_EQ(predictor.predLuma4x4Uchar(mb, kIntraDc, 0), StatusCode::Ok);
  // The sum is 412 + 206 + 4 = 622, and 622 >> 3 = 77. Block 0 can be predicted over and over,
  // since its neighbours lie outside the samples it overwrites.
  EXPECT_EQ(mb.at(2, 2), (100 + 102 + 104 + 106 + 50 + 51 + 52 + 53 + 4) >> 3);
  // Neither side: 128.
  predictor.setNeighbourMask(0x03);
  ASSERT_EQ(predictor.predLuma4x4Uchar(mb, kIntraDc, 0), StatusCode::Ok);
  EXPECT_EQ(mb.at(1, 1), 128);
  // The 4x4 modes are numbered 0 to 8, so 9 is the first invalid one.
  EXPECT_EQ(predictor.predLuma4x4Uchar(mb, 9, 0), StatusCode::InvalidValue);
}

TEST(IntraPredictorTest, HorizontalUpAndVerticalRightMatchHandComputedSamples) {
  Picture8 picture;
  Plane<uint8_t> mb = picture.mb();
  const int left[4] = {10, 20, 30, 40};
  for (int y = 0; y < 4; ++y)
    mb.at(-1, y) = static_cast<uint8_t>(left[y]);
  for (int x = 0; x < 8; ++x)
    mb.at(x, -1) = static_cast<uint8_t>(60 + 4 * x);
  // Horizontal-up reads only the left column; the corner is needed for vertical-right.
  mb.at(-1, -1) = 50;
  IntraPredictor predictor;
  predictor.setNeighbourMask(0);
  ASSERT_EQ(predictor.predLuma4x4Uchar(mb, kIntraHorizontalUp, 0), StatusCode::Ok);
  EXPECT_EQ(mb.at(0, 0), (10 + 20 + 1) >> 1);
  // Here zHU = x + 2 * y = 1, an odd value, so three left samples are filtered: 82 >> 2 = 20.
  EXPECT_EQ(mb.at(1, 0), (10 + 40 + 30 + 2) >> 2);
  EXPECT_EQ(mb.at(1, 2), (30 + 3 * 40 + 2) >> 2);  // zHU = 5
  // With zHU = 9, beyond 5, no left samples remain to interpolate and the last one, 40, is
  // repeated.
  EXPECT_EQ(mb.at(3, 3), 40);
  ASSERT_EQ(predictor.predLuma4x4Uchar(mb, kIntraVerticalRight, 0), StatusCode::Ok);
  // zVR is 2 * x - y, so going down column 0 passes through four different formulas, from the
  // above row over the corner to the left column.
  EXPECT_EQ(mb.at(0, 0), (50 + 60 + 1) >> 1);           // zVR = 0
  EXPECT_EQ(mb.at(0, 1), (10 + 2 * 50 + 60 + 2) >> 2);  // zVR = -1
  EXPECT_EQ(mb.at(0, 2), (50 + 2 * 10 + 20 + 2) >> 2);  // zVR = -2
  EXPECT_EQ(mb.at(0, 3), (10 + 2 * 20 + 30 + 2) >> 2);  // zVR = -3
}

TEST(IntraPredictorTest, Intra16x16PlaneIsClipped) {
  Picture8 picture;
  Plane<uint8_t> mb = picture.mb();
  for (int k = 0; k < 16; ++k) {
    mb.at(k, -1) = static_cast<uint8_t>(16 * k + 15);
    mb.at(-1, k) = static_cast<uint8_t>(16 * k + 15);
  }
  // The corner takes part in the gradients as the last term: 8 * (255 - 0) = 2040, which with 32 *
  // (1 + 4 + ... + 49) = 4480 from the other seven makes H = 6520.
  mb.at(-1, -1) = 0;
  IntraPredictor predictor;
  predictor.setNeighbourMask(0);
  ASSERT_EQ(predictor.predLuma16x16Uchar(mb, kIntra16x16Plane), StatusCode::Ok);
  // Unclipped, this would be (8160 + 8 * 509 + 8 * 509 + 16) >> 5 = 510, which does not fit in
  // eight bits.
  EXPECT_EQ(mb.at(15, 15), 255);
  // H = V = 6520, b = c = 509, a = 8160: (8160 - 14 * 509 + 16) >> 5.
  EXPECT_EQ(mb.at(0, 0), 32);
}

TEST(IntraPredictorTest, ChromaDcTakesEachHalfOfTheLeftColumnFromItsOwnNeighbour) {
  // Upper left available, lower left not (mask 0x10), above unavailable: the upper blocks average the upper left
  // samples, the lower ones predict 128.
  MbBuffer16 buffer;
  for (int y = 0; y < 8; ++y) {
    // The lower left samples differ from the upper ones so that a lower block reading them despite
    // mask 0x10 would show 200 instead of 128.
    buffer.cb().at(-1, y) = static_cast<int16_t>(y < 4 ? 40 : 200);
    buffer.cr().at(-1, y) = 60;
  }
  IntraPredictor predictor;
  predictor.setNeighbourMask(0x10 | 0x02);
  ASSERT_EQ(predictor.predChroma(buffer.cb(), buffer.cr(), kChromaDc), StatusCode::Ok);
  EXPECT_EQ(buffer.cb().at(1, 1), 40);
  EXPECT_EQ(buffer.cb().at(6, 1), 40);
  // With neither its left half nor the above row available, a lower block falls back to mid-grey
  // and does not borrow the 40 from the upper half.
  EXPECT_EQ(buffer.cb().at(1, 6), 128);
  EXPECT_EQ(buffer.cb().at(6, 6), 128);
  EXPECT_EQ(buffer.cr().at(5, 2), 60);
}

TEST(IntraPredictorTest, Intra8x8FiltersTheEdgeAndReportsAMissingNeighbour) {
  Picture8 picture;
  Plane<uint8_t> mb = picture.mb();
  for (int x = 0; x < 16; ++x)
    mb.at(x, -1) = static_cast<uint8_t>(x < 8 ? 100 : 200);
  for (int y = 0; y < 8; ++y)
    mb.at(-1, y) = 80;
  mb.at(-1, -1) = 100;
  IntraPredictor8x8 predictor;
  predictor.setNeighbourMask(0);
  ASSERT_EQ(predictor.predictUchar(mb, kIntraVertical, 0, 0), StatusCode::Ok);
  EXPECT_EQ(mb.at(0, 5), 100);                             // (p[-1,-1] + 2 p[0] + p[1] + 2) >> 2
  // The edge is smoothed before prediction, so the last column gives 502 >> 2 = 125 although the
  // sample directly above is 100.
  EXPECT_EQ(mb.at(7, 0), (100 + 2 * 100 + 200 + 2) >> 2);  // the above-right takes part
  // Above unavailable: the prediction is written and the mode refused.
  predictor.setNeighbourMask(0x02);
  // Unlike an invalid mode, a known mode that lacks its neighbour returns NotAvailable, so callers
  // can tell the two apart.
  EXPECT_EQ(predictor.predictUchar(mb, kIntraVertical, 0, 0), StatusCode::NotAvailable);
  EXPECT_EQ(predictor.predictUchar(mb, kIntraDc, 0, 0), StatusCode::Ok);
  // p'[-1, 0] = (100 + 2 * 80 + 80 + 2) >> 2 = 85 with the corner: (85 + 7 * 80 + 4) >> 3.
  EXPECT_EQ(mb.at(3, 3), 81);
  EXPECT_EQ(predictor.predictUchar(mb, 9, 0, 0), StatusCode::InvalidValue);
}

TEST(IntraPredictorTest, Intra8x8TopRightBlockReadsTheSecondBufferRow) {
  MbBuffer16 buffer;
  std::vector<int16_t> picture(64 * 64, 0);
  const Plane<int16_t> mb{picture.data() + 16 * 64 + 16, 64};
  // The step at x = 20 is p[12] of the block starting at x = 8, so a result of 40 can only come
  // from the last four above-right samples.
  for (int x = -1; x < 24; ++x)
    mb.at(x, -1) = static_cast<int16_t>(x < 20 ? 100 : 40);
  buffer.loadIntraNeighbours<int16_t>(YuvPlanes<const int16_t>{mb, mb, mb});
  IntraPredictor8x8 predictor;
  predictor.setNeighbourMask(0);
  // Block 2 is the raster index of the first 4x4 block in the top-right quadrant, and 4 is the
  // index of the same block in coding order.
  ASSERT_EQ(predictor.predict(buffer.luma().offset(8, 0), kIntraDiagonalDownLeft, 2, 4), StatusCode::Ok);
  // p'[15, -1] = (p[14] + 3 p[15] + 2) >> 2 = 40 reaches the bottom-right sample.
  EXPECT_EQ(buffer.luma().at(8 + 7, 7), (40 + 3 * 40 + 2) >> 2);
}

TEST(IntraPredictorTest, BothSampleWidthsPredictAlike) {
  // The 16-bit forms read their neighbours from an MbBuffer16's margins (the above-right of the top-right 8x8 block
  // from its second row); the 8-bit forms read them around the block in the picture. Every mode must agree.
  std::mt19937 random(9);
  std::uniform_int_distribution<int> value(0, 255);
  // The masks stand for nothing missing, above-right missing in both halves, left missing in both
  // halves, and above missing.
  for (const uint32_t mask : {0x00u, 0x88u, 0x11u, 0x02u}) {
    Picture8 base;
    for (uint8_t& s : base.samples)
      s = static_cast<uint8_t>(value(random));
    // Runs one mode in both widths from fresh copies of base, so no prediction feeds into the next
    // comparison. The status codes must agree too, even when a mode is refused, and the samples
    // are compared in that case as well. A failing ASSERT leaves only this lambda, and the loops
    // outside go on.
    const auto compare = [&](const char* what, int mode, auto predict8, auto predict16, int x0, int y0, int size) {
      Picture8 picture = base;
      MbBuffer16 buffer;
      // The buffer must be filled before predict8 runs, because that call overwrites the picture
      // the buffer is filled from. The two chroma views start at (8, 40) and (24, 40), clear of
      // the luma macroblock and still inside the 48x48 samples.
      buffer.loadIntraNeighbours<uint8_t>(
          YuvPlanes<const uint8_t>{picture.mb(), picture.mb().offset(-8, 24), picture.mb().offset(8, 24)});
      // Blocks inside the macroblock read earlier blocks: both start from the same samples.
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
          buffer.luma().at(x, y) = picture.mb().at(x, y);
      }
      IntraPredictor8x8 predictor;
      predictor.setNeighbourMask(mask);
      const StatusCode a = predict8(predictor, picture.mb().offset(x0, y0));
      const StatusCode b = predict16(predictor, buffer.luma().offset(x0, y0));
      ASSERT_EQ(a, b) << what << " mode " << mode;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          ASSERT_EQ(picture.mb().at(x0 + x, y0 + y), buffer.luma().at(x0 + x, y0 + y))
              << what << " mode " << mode << " mask " << mask << " at " << x << "," << y;
        }
      }
    };
    for (int mode = 0; mode < 9; ++mode) {
      // Block 0 touches the left and above macroblocks, block 3 the above-right one, and block 5
      // has its neighbours inside the macroblock, with its above-right not yet coded.
      for (const int blk : {0, 3, 5}) {
        compare(
            "4x4", mode, [&](IntraPredictor8x8& p, Plane<uint8_t> b) { return p.predLuma4x4Uchar(b, mode, blk); },
            [&](IntraPredictor8x8& p, Plane<int16_t> b) { return p.predLuma4x4(b, mode, blk); }, 4 * (blk & 3),
            4 * (blk >> 2), 4);
      }
      for (const int k : {0, 1, 2}) {
        // k counts quadrants; blk is the raster index of a quadrant's first 4x4 block, giving
        // offsets (0, 0), (8, 0) and (0, 8).
        const int blk = k == 0 ? 0 : k == 1 ? 2 : 8;
        compare(
            "8x8", mode, [&](IntraPredictor8x8& p, Plane<uint8_t> b) { return p.predictUchar(b, mode, blk, 4 * k); },
            [&](IntraPredictor8x8& p, Plane<int16_t> b) { return p.predict(b, mode, blk, 4 * k); }, 4 * (blk & 3),
            4 * (blk >> 2), 8);
      }
    }
    for (int mode = 0; mode < 4; ++mode) {
      compare(
          "16x16", mode, [&](IntraPredictor8x8& p, Plane<uint8_t> b) { return p.predLuma16x16Uchar(b, mode); },
          [&](IntraPredictor8x8& p, Plane<int16_t> b) { return p.predLuma16x16(b, mode); }, 0, 0, 16);
    }
  }
}

}  // namespace
}  // namespace h264
