/*
 * Checks the encoder's transform and quantisation from three sides. The block coders run on
 * textured macroblocks, and their reconstruction must equal what the decoder's functions make of
 * the same levels. The quantisers then run directly on extreme coefficients, where the path
 * without a list must agree with the path for a list of 16, and the dequantisers are held to a
 * 64-bit formula. The last tests look at closeness to the source at QP 0 and at where levels,
 * marks and DC values are stored. The coders and quantisers overwrite their working data, so
 * inputs are copied before a call.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "common/macroblock/mb_buffer16.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/macroblock/transform/transform_tables.h"

namespace h264 {
namespace {

// The coders take the block position from the buffers, so the source is moved from block to block
// along with the coded copy, although its samples do not change.
struct Buffers {
  MbBuffer16 source;
  MbBuffer16 prediction;
};

/// Textured source and a prediction that differs from it by up to `spread`.
void fill(Buffers& b, std::mt19937& random, int spread) {
  std::uniform_int_distribution<int> sample(0, 255);
  std::uniform_int_distribution<int> offset(-spread, spread);
  const Plane<int16_t> sources[3] = {b.source.luma(), b.source.cb(), b.source.cr()};
  const Plane<int16_t> predictions[3] = {b.prediction.luma(), b.prediction.cb(), b.prediction.cr()};
  for (int p = 0; p < 3; ++p) {
    const int size = p == 0 ? 16 : 8;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const int s = sample(random);
        sources[p].row(y)[x] = static_cast<int16_t>(s);
        // Clamping keeps the prediction a valid 8-bit sample; near 0 and 255 the real difference
        // can be smaller than the one drawn.
        predictions[p].row(y)[x] = static_cast<int16_t>(std::clamp(s + offset(random), 0, 255));
      }
    }
  }
}

/// The weight lists of the rows: flat, all 16 (must equal flat), small and uneven (64-bit products).
const uint8_t* weightsOf(int kind) {
  // The arrays are static because callers keep the returned pointer after the call. The 4x4 paths
  // read the first 16 entries and the 8x8 paths all 64.
  static std::array<uint8_t, 64> sixteen = [] {
    std::array<uint8_t, 64> w;
    w.fill(16);
    return w;
  }();
  static std::array<uint8_t, 64> uneven = [] {
    std::array<uint8_t, 64> w;
    for (int i = 0; i < 64; ++i) {
      // Gives weights from 4 to 123 that jump between neighbours: 4, 41, 78, 115, 32 and so on. A
      // weight applied at the wrong position then shows in the result.
      w[i] = static_cast<uint8_t>(4 + (i * 37) % 120);
    }
    return w;
  }();
  // Null stands for no list, which the callees treat as a weight of 16 everywhere.
  return kind == 0 ? nullptr : kind == 1 ? sixteen.data() : uneven.data();
}

TEST(EncoderQuantisationTest, ReconstructionIsWhatTheDecoderComputesFromTheLevels) {
  // For every QP and weighting, the block coders' reconstruction must equal the decoder's path from the levels they
  // output: dequantisation (8.5.12), the DC transforms (8.5.10, 8.5.11) and the inverse transforms added to the
  // prediction with clipping.
  std::mt19937 random(11);
  TransformQuantizer tq;
  for (int qp = 0; qp <= 51; ++qp) {
    for (int kind = 0; kind < 3; ++kind) {
      const uint8_t* weights = weightsOf(kind);
      // Even QPs use the intra rounding offset and odd QPs the inter one, so both are exercised
      // over the range without doubling the run.
      tq.setQp(qp, 0, 0, qp % 2 == 0);
      Buffers b;
      // Large differences at low QPs give large levels; from QP 10 on a spread of 40 is closer to
      // a usual residual.
      fill(b, random, qp < 10 ? 255 : 40);

      // 4x4 and 8x8 luma blocks.
      for (int blk : {0, 5, 10}) {
        // The coder reads the prediction from this buffer and writes the reconstruction over it,
        // so it gets a copy; b.prediction is needed again for the expected result and the later
        // blocks.
        MbBuffer16 coded = b.prediction;
        coded.setBlockPosition(blk);
        b.source.setBlockPosition(blk);
        std::array<int16_t, 16> levels;
        // The start value -1 shows that the coder sets the sum: if it added to it, the comparison
        // below would be off by one.
        int sum = -1;
        ASSERT_EQ(tq.codeLuma4x4(b.source, coded, levels.data(), weights, sum, nullptr), StatusCode::Ok);
        int magnitudes = 0;
        for (int16_t l : levels) {
          magnitudes += std::abs(l);
        }
        EXPECT_EQ(sum, magnitudes);
        MbBuffer16 expected = b.prediction;
        expected.setBlockPosition(blk);
        std::array<int16_t, 16> dequantised = levels;
        TransformQuantizer::dequantise4x4(dequantised.data(), qp, weights);
        // With no level left the inverse would add (0 + 32) >> 6 = 0 to each sample, so the plain
        // prediction is already the expected result.
        if (sum != 0) {
          tq.addInverse4x4(expected.m_pLumaPos, MbBuffer16::kStride, dequantised.data());
        }
        // The whole macroblock is compared, not just the coded block, so a write outside the block
        // fails as well.
        for (int y = 0; y < 16; ++y) {
          for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(coded.luma().row(y)[x], expected.luma().row(y)[x])
                << "4x4 block " << blk << " QP " << qp << " weights " << kind << " at " << x << "," << y;
          }
        }
      }
      // 8x8 blocks are addressed by the number of their top left 4x4 block; 10 is the lower right
      // quadrant.
      for (int blk : {0, 10}) {
        MbBuffer16 coded = b.prediction;
        coded.setBlockPosition(blk);
        b.source.setBlockPosition(blk);
        std::array<int16_t, 64> levels;
        int sum = 0;
        ASSERT_EQ(tq.codeLuma8x8(b.source, coded, levels.data(), weights, sum, nullptr), StatusCode::Ok);
        MbBuffer16 expected = b.prediction;
        expected.setBlockPosition(blk);
        std::array<int16_t, 64> dequantised = levels;
        TransformQuantizer::dequantise8x8(dequantised.data(), qp, weights);
        tq.addInverse8x8(expected.m_pLumaPos, MbBuffer16::kStride, dequantised.data());
        for (int y = 0; y < 16; ++y) {
          for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(coded.luma().row(y)[x], expected.luma().row(y)[x])
                << "8x8 block " << blk << " QP " << qp << " weights " << kind;
          }
        }
      }

      // Intra16x16: the decoder dequantises the AC from position 1 and the DC group with the list's DC weight.
      {
        MbBuffer16 coded = b.prediction;
        std::array<int16_t, 256> levels;
        int dcSum = 0, acSum = 0;
        ASSERT_EQ(tq.codeIntra16x16Luma(b.source, coded, levels.data(), weights, dcSum, acSum), StatusCode::Ok);
        std::array<int16_t, 256> group = levels;
        for (int k = 0; k < 16; ++k) {
          // Starting at position 1 keeps the DC level as it is. Starting at 0 would scale it here
          // and a second time in dequantiseLumaDc, which reads the DC values from entries 0, 16,
          // 32 and so on.
          TransformQuantizer::dequantise4x4(group.data() + 16 * k, qp, weights, 1);
        }
        TransformQuantizer::dequantiseLumaDc(group.data(), qp, weights != nullptr ? weights[0] : 16);
        MbBuffer16 expected = b.prediction;
        for (int k = 0; k < 16; ++k) {
          // Block k sits at column k & 3 and row k >> 2, so block 6 goes to sample (8, 4).
          tq.addInverse4x4(expected.luma().offset(4 * (k & 3), 4 * (k >> 2)).data, MbBuffer16::kStride,
                           group.data() + 16 * k);
        }
        for (int y = 0; y < 16; ++y) {
          for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(coded.luma().row(y)[x], expected.luma().row(y)[x]) << "Intra16x16 QP " << qp << " " << kind;
          }
        }
      }

      // Chroma: the work area holds the DC levels and the dequantised AC of the levels.
      {
        std::array<int16_t, 64> levels;
        std::array<int16_t, 64> work;
        int dcSum = 0, acSum = 0;
        ASSERT_EQ(tq.codeChroma(b.source.cb().data, b.prediction.cb().data, nullptr, 0, MbBuffer16::kStride,
                                levels.data(), work.data(), weights, dcSum, acSum),
                  StatusCode::Ok);
        // Chroma is quantised at its own QP, which lags behind at the top: luma QP 51 maps to 39.
        // Using qp here would fail for the high values.
        const int qpc = chromaQp(qp, 0);
        std::array<int16_t, 64> expected = levels;
        for (int k = 0; k < 4; ++k) {
          TransformQuantizer::dequantise4x4(expected.data() + 16 * k, qpc, weights, 1);
          // The chroma DC is still a level at this stage, since its own transform and scaling come
          // later in dequantiseChromaDc.
          EXPECT_EQ(work[16 * k], levels[16 * k]);
        }
        ASSERT_EQ(work, expected) << "chroma QP " << qp << " weights " << kind;
      }
    }
  }
}

/// Coefficients over the whole int16 range: random, the extremes, and a mix with zeros (kind 0..2).
std::array<int16_t, 64> extremeCoefficients(std::mt19937& random, int kind) {
  // The magnitude of -32768 does not fit in an int16, so it tests a 16-bit lane that works on
  // absolute values.
  constexpr int16_t kEdges[] = {-32768, -32767, 32767, -9180, 9180, 1, -1, 0};
  std::array<int16_t, 64> c;
  for (int16_t& v : c) {
    const int16_t any = static_cast<int16_t>(random());
    // Kind 2 keeps about one value in three, which mixes zero and nonzero positions within a
    // vector.
    v = kind == 0 ? any : kind == 1 ? kEdges[random() % 8] : (random() % 3 == 0 ? any : 0);
  }
  return c;
}

TEST(EncoderQuantisationTest, FlatQuantisersAndDequantisersHoldOnExtremeCoefficients) {
  // Without a list the quantisers run whole blocks in 32-bit and 16-bit lanes; a list of 16 takes the one-position
  // 64-bit path, and the two must agree on levels, dequantised values, sums and marks for any int16 input.
  // Dequantisation (any list) is held to the 64-bit formula of 8.5.12.1.
  const uint8_t* sixteen = weightsOf(1);
  const uint8_t* uneven = weightsOf(2);
  std::mt19937 random(17);
  for (int qp = 0; qp <= 51; ++qp) {
    for (int kind = 0; kind < 3; ++kind) {
      QuantParams params;
      params.set(qp, kind != 1);
      const std::array<int16_t, 64> input = extremeCoefficients(random, kind);

      // The arrays hold 64 entries even for the 4x4 calls. The comparison covers all of them, so
      // it also fails if one path touches entries past its 16 and the other does not.
      std::array<int16_t, 64> flatLevels{}, listLevels{}, flat = input, list = input;
      std::array<uint8_t, 64> flatMarks{}, listMarks{};
      int flatSum = -1, listSum = -1;
      TransformQuantizer::quantize4x4(flatLevels.data(), flat.data(), flatMarks.data(), params, nullptr, flatSum);
      TransformQuantizer::quantize4x4(listLevels.data(), list.data(), listMarks.data(), params, sixteen, listSum);
      // std::tie compares levels, dequantised coefficients, marks and sum in one go, by reference
      // and without copies.
      ASSERT_EQ(std::tie(flatLevels, flat, flatMarks, flatSum), std::tie(listLevels, list, listMarks, listSum))
          << "4x4 QP " << qp << " kind " << kind;

      // The quantisers replace the coefficients by their dequantised values, so the input has to
      // be restored before the next call.
      flat = list = input;
      flatMarks = listMarks = {};
      TransformQuantizer::quantize8x8(flatLevels.data(), flat.data(), flatMarks.data(), params, nullptr, flatSum);
      TransformQuantizer::quantize8x8(listLevels.data(), list.data(), listMarks.data(), params, sixteen, listSum);
      ASSERT_EQ(std::tie(flatLevels, flat, flatMarks, flatSum), std::tie(listLevels, list, listMarks, listSum))
          << "8x8 QP " << qp << " kind " << kind;

      flat = list = input;
      flatMarks = listMarks = {};
      int dc[2] = {}, ac[2] = {};
      TransformQuantizer::quantizeChromaBlock(flatLevels.data(), flat.data(), flatMarks.data(), params, nullptr, dc[0],
                                              ac[0]);
      TransformQuantizer::quantizeChromaBlock(listLevels.data(), list.data(), listMarks.data(), params, sixteen, dc[1],
                                              ac[1]);
      ASSERT_EQ(std::tie(flatLevels, flat, flatMarks, dc[0], ac[0]),
                std::tie(listLevels, list, listMarks, dc[1], ac[1]))
          << "chroma QP " << qp << " kind " << kind;

      flat = list = input;
      // The DC and AC sums go back to 0 for both paths, so nothing from the chroma blocks can
      // enter this comparison.
      dc[0] = dc[1] = ac[0] = ac[1] = 0;
      TransformQuantizer::quantizeIntra16x16Block(flatLevels.data(), flat.data(), params, nullptr, dc[0], ac[0]);
      TransformQuantizer::quantizeIntra16x16Block(listLevels.data(), list.data(), params, sixteen, dc[1], ac[1]);
      ASSERT_EQ(std::tie(flatLevels, flat, dc[0], ac[0]), std::tie(listLevels, list, dc[1], ac[1]))
          << "Intra16x16 QP " << qp << " kind " << kind;

      // The cast gives both list elements the same type; a bare nullptr beside a pointer would not
      // let the loop deduce one.
      for (const uint8_t* weights : {static_cast<const uint8_t*>(nullptr), uneven}) {
        const int per = qp / 6;
        // Computes one dequantised value in 64 bits. A 4x4 block has 4 fraction bits and an 8x8
        // block 6, and each 6 steps of QP take one away. At QP 13 the 4x4 result is (product + 2)
        // >> 2 and the 8x8 result (product + 8) >> 4; at QP 30 the 4x4 product is doubled without
        // rounding.
        auto expected = [&](int i, int size) {
          const int w = weights != nullptr ? weights[i] : 16;
          const int norm = size == 16 ? kNormAdjust4x4[qp % 6][i] : kNormAdjust8x8[qp % 6][i];
          const int64_t product = int64_t{input[i]} * w * norm;
          const int bits = size == 16 ? 4 : 6;
          // The cast keeps the low 16 bits, so for extreme inputs the dequantisers must wrap in
          // the same way; saturating would fail the test.
          return static_cast<int16_t>(per >= bits ? product * (int64_t{1} << (per - bits))
                                                  : (product + (int64_t{1} << (bits - 1 - per))) >> (bits - per));
        };
        std::array<int16_t, 64> c = input;
        // Kind 2 starts at position 1 as for blocks with a separate DC, and coefficient 0 must
        // then come out unchanged.
        TransformQuantizer::dequantise4x4(c.data(), qp, weights, kind == 2 ? 1 : 0);
        for (int i = 0; i < 16; ++i) {
          ASSERT_EQ(c[i], i == 0 && kind == 2 ? input[0] : expected(i, 16)) << "4x4 QP " << qp << " at " << i;
        }
        c = input;
        TransformQuantizer::dequantise8x8(c.data(), qp, weights);
        for (int i = 0; i < 64; ++i) {
          ASSERT_EQ(c[i], expected(i, 64)) << "8x8 QP " << qp << " at " << i;
        }
      }
    }
  }
}

TEST(EncoderQuantisationTest, LowQpReconstructsTheSourceClosely) {
  // Wrong multipliers or shifts show as a reconstruction far from the source even at QP 0.
  std::mt19937 random(5);
  TransformQuantizer tq;
  tq.setQp(0, 0, 0, true);
  Buffers b;
  fill(b, random, 255);
  // The three block sizes start from the same prediction in separate copies, because the
  // reconstruction is written in place.
  MbBuffer16 coded4x4 = b.prediction;
  MbBuffer16 coded8x8 = b.prediction;
  MbBuffer16 coded16x16 = b.prediction;
  for (int blk = 0; blk < 16; ++blk) {
    std::array<int16_t, 16> levels;
    int sum = 0;
    coded4x4.setBlockPosition(blk);
    b.source.setBlockPosition(blk);
    ASSERT_EQ(tq.codeLuma4x4(b.source, coded4x4, levels.data(), nullptr, sum, nullptr), StatusCode::Ok);
  }
  // These are the top left 4x4 blocks of the four quadrants.
  for (int blk : {0, 2, 8, 10}) {
    std::array<int16_t, 64> levels;
    int sum = 0;
    coded8x8.setBlockPosition(blk);
    b.source.setBlockPosition(blk);
    ASSERT_EQ(tq.codeLuma8x8(b.source, coded8x8, levels.data(), nullptr, sum, nullptr), StatusCode::Ok);
  }
  std::array<int16_t, 256> levels;
  int dcSum = 0, acSum = 0;
  ASSERT_EQ(tq.codeIntra16x16Luma(b.source, coded16x16, levels.data(), nullptr, dcSum, acSum), StatusCode::Ok);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int s = b.source.luma().row(y)[x];
      // The tolerance of 2 leaves room for rounding in the transform and the quantiser, while the
      // prediction may differ from the source by up to 255.
      EXPECT_LE(std::abs(coded4x4.luma().row(y)[x] - s), 2) << x << "," << y;
      EXPECT_LE(std::abs(coded8x8.luma().row(y)[x] - s), 2) << x << "," << y;
      EXPECT_LE(std::abs(coded16x16.luma().row(y)[x] - s), 2) << x << "," << y;
    }
  }
}

TEST(EncoderQuantisationTest, ZeroLevelsMarksAndDcPositions) {
  TransformQuantizer tq;
  tq.setQp(51, 0, 0, false);
  Buffers b;
  std::mt19937 random(1);
  // Differences of at most 2 over 16 samples give a normalised coefficient of at most 8, far below
  // the quantiser step of 224 at QP 51.
  fill(b, random, 2);
  // Small differences at QP 51 give no level: the prediction stays, no mark is set.
  MbBuffer16 coded = b.prediction;
  coded.setBlockPosition(5);
  b.source.setBlockPosition(5);
  std::array<int16_t, 16> levels;
  std::array<uint8_t, 16> marks{};
  int sum = -1;
  ASSERT_EQ(tq.codeLuma4x4(b.source, coded, levels.data(), nullptr, sum, marks.data()), StatusCode::Ok);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(marks, (std::array<uint8_t, 16>{}));
  // Even a macroblock without levels must keep its prediction in the coded buffer, as this is its
  // reconstruction.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(coded.luma().row(y)[x], b.prediction.luma().row(y)[x]);
    }
  }

  // A lone coefficient: its level at its raster place, its mark at its zig-zag place.
  QuantParams params;
  params.set(12, true);
  std::array<int16_t, 16> coefficients{};
  coefficients[8] = -900;  // raster (row 2, column 0): zig-zag position 3
  marks = {};
  TransformQuantizer::quantize4x4(levels.data(), coefficients.data(), marks.data(), params, nullptr, sum);
  EXPECT_LT(levels[8], 0);
  // With one nonzero level the sum is its magnitude, which also shows that the sign is not carried
  // into the sum.
  EXPECT_EQ(sum, -levels[8]);
  EXPECT_EQ(marks[3], 1);
  EXPECT_EQ(marks[0] + marks[1] + marks[2], 0);

  // Intra16x16 leaves the Hadamard DC alone; chroma replaces it by its level.
  std::array<int16_t, 16> block{};
  block[0] = 5000;
  block[1] = 700;
  int dcSum = 0, acSum = 0;
  TransformQuantizer::quantizeIntra16x16Block(levels.data(), block.data(), params, nullptr, dcSum, acSum);
  // The luma DC values of the 16 blocks are dequantised together after their Hadamard transform,
  // so this block's DC must survive the call unscaled.
  EXPECT_EQ(block[0], 5000);
  EXPECT_GT(levels[0], 0);
  EXPECT_EQ(dcSum, levels[0]);
  block = {};
  block[0] = 5000;
  // The luma call has left its level in dcSum, so it is cleared before the chroma call.
  dcSum = 0;
  TransformQuantizer::quantizeChromaBlock(levels.data(), block.data(), nullptr, params, nullptr, dcSum, acSum);
  EXPECT_EQ(block[0], levels[0]);
  EXPECT_GT(levels[0], 0);
}

}  // namespace
}  // namespace h264
