/*
 * Checks the distortion kernels against a slow reference written from the definitions, then the
 * estimation of prediction weights and offsets. A kernel is looked up by measure and block mode,
 * placed in a DistortionParams with the sample pointers and strides, and run by calling that
 * object. Random samples cover the combinations of measure and mode, and small hand-made blocks
 * pin down halving and rounding. The weight tests use flat pictures, whose results can be worked
 * out by hand.
 */
#include "encoder/search/block_distortion.h"

#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/picture_buffer16.h"
#include "common/picture/yuv_buffer_layout.h"

namespace h264 {
namespace {

/// The plain definitions, written out once more: per 4x4 block the Hadamard sum, halved.
uint32_t plainDistortion(int measure, const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride,
                         const int16_t* second, int width, int height, bool halve = true) {
  // Measures from kBiPredicted upwards repeat the plain ones with a second prediction averaged in,
  // so the remainder gives the plain measure. The second prediction is read for those alone and
  // may be null otherwise.
  const bool bi = measure >= kBiPredicted;
  const int base = measure % kBiPredicted;
  const auto difference = [&](int x, int y) {
    const int p = prediction[y * stride + x];
    // The average rounds halves up. Source and second prediction have a fixed pitch of 24 samples;
    // just the first prediction has a stride of its own.
    const int q = bi ? (p + second[y * 24 + x] + 1) >> 1 : p;
    return source[y * 24 + x] - q;
  };
  uint32_t sum = 0;
  if (base == kHadamard) {
    // The rows are the four Hadamard patterns. Their order does not matter here, because the
    // absolute values of all sixteen coefficients are summed.
    static constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    for (int by = 0; by < height; by += 4) {
      for (int bx = 0; bx < width; bx += 4) {
        uint32_t block = 0;
        for (int u = 0; u < 4; ++u) {
          for (int v = 0; v < 4; ++v) {
            int c = 0;
            for (int i = 0; i < 4; ++i) {
              for (int j = 0; j < 4; ++j) {
                // Both directions in one step: row pattern u down the block, column pattern v
                // across it.
                c += kH[u][i] * difference(bx + j, by + i) * kH[v][j];
              }
            }
            block += static_cast<uint32_t>(std::abs(c));
          }
        }
        sum += halve ? block >> 1 : block;
      }
    }
    return sum;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int d = difference(x, y);
      // Any base other than kHadamard and kSse, kSadYuv included, counts absolute differences. The
      // largest squared sum, 256 x 255 x 255, or about 16.6 million, fits the 32 bits.
      sum += static_cast<uint32_t>(base == kSse ? d * d : std::abs(d));
    }
  }
  return sum;
}

TEST(BlockDistortionTest, EveryKernelMatchesItsDefinition) {
  BlockDistortion distortion;
  // A fixed seed gives the same samples on each run, so a mismatch can be repeated.
  std::mt19937 random(3);
  std::vector<int16_t> source(30 * 24);
  std::vector<int16_t> second(30 * 24);
  std::vector<int16_t> prediction(40 * 40);
  for (auto* samples : {&source, &second, &prediction}) {
    for (auto& s : *samples) {
      s = static_cast<int16_t>(random() % 256);
    }
  }
  const int modes[] = {1, 2, 3, 4, 8, 9, 10, 11};
  for (int measure = 0; measure < kNumDistortionMeasures; ++measure) {
    for (const int mode : modes) {
      const int width = distortion.width(mode);
      const int height = distortion.height(mode);
      DistortionParams params;
      params.source = source.data();
      params.secondPrediction = second.data();
      params.prediction = prediction.data();
      params.predictionStride = 40;
      // Chroma shares the buffers with luma. Luma takes at most rows 0 to 15, cb starts at row 18
      // and cr beside it at column 12, so blocks of 8x8 do not overlap. The prediction does the
      // same from row 20 and column 20.
      params.sourceCb = source.data() + 18 * 24;
      params.sourceCr = source.data() + 18 * 24 + 12;
      params.secondPredictionCb = second.data() + 18 * 24;
      params.secondPredictionCr = second.data() + 18 * 24 + 12;
      params.predictionCb = prediction.data() + 20 * 40;
      params.predictionCr = prediction.data() + 20 * 40 + 20;
      params.predictionChromaStride = 40;
      params.height = height;
      params.kernel = distortion.kernel(measure, mode);
      uint32_t expected =
          plainDistortion(measure, params.source, params.prediction, 40, params.secondPrediction, width, height);
      // The chroma pointers are set for all measures, but chroma is expected in the sum for
      // kSadYuv alone, so another kernel that read it would fail. The chroma blocks have half the
      // width and height.
      if (measure % kBiPredicted == kSadYuv) {
        expected += plainDistortion(measure - 3, params.sourceCb, params.predictionCb, 40, params.secondPredictionCb,
                                    width / 2, height / 2);
        expected += plainDistortion(measure - 3, params.sourceCr, params.predictionCr, 40, params.secondPredictionCr,
                                    width / 2, height / 2);
      }
      EXPECT_EQ(params(), expected) << "measure " << measure << " mode " << mode;
    }
  }
  // These modes have no single block size, which shows as a null kernel and a height of 0.
  for (const int mode : {0, 5, 6, 7}) {
    EXPECT_EQ(distortion.kernel(0, mode), nullptr);
    EXPECT_EQ(distortion.height(mode), 0);
  }
}

TEST(BlockDistortionTest, HadamardHalvesEachBlockAndBiPredictionRoundsUp) {
  BlockDistortion distortion;
  // One difference of 1 in each 4x4 block: every coefficient is +-1, a block sums to 16 and counts 8. (All sixteen
  // coefficients of a block share the parity of its difference sum, so a block's sum is even and halving it loses
  // nothing.)
  int16_t source[16 * 24] = {};
  int16_t prediction[16 * 24] = {};
  for (int b = 0; b < 16; ++b) {
    // The top left sample of block b: for b = 5 that is row 4, column 4, index 4 x 24 + 4 = 100.
    source[(4 * (b / 4)) * 24 + 4 * (b % 4)] = 1;
  }
  DistortionParams params;
  params.source = source;
  params.prediction = prediction;
  params.predictionStride = 24;
  params.kernel = distortion.kernel(kHadamard, 1);
  EXPECT_EQ(params(), 16u * 8u);
  for (int b = 0; b < 16; ++b) {
    int16_t* row = source + (4 * (b / 4)) * 24 + 4 * (b % 4);
    row[1] = 1;
    row[2] = 1;
  }
  // With three ones in its top row a block's coefficients sum to 4 x (3 + 1 + 1 + 1) = 24, which
  // counts 12, and sixteen blocks give 192. Halving the unhalved total, 384 / 2, gives the same.
  EXPECT_EQ(params(), plainDistortion(kHadamard, source, prediction, 24, nullptr, 16, 16, false) / 2);

  // Predictions 10 and 11 average to 11.
  int16_t first[4 * 24] = {10};
  int16_t other[4 * 24] = {11};
  int16_t target[4 * 24] = {11};
  params.source = target;
  params.prediction = first;
  params.secondPrediction = other;
  params.kernel = distortion.kernel(kSad + kBiPredicted, 11);
  // (10 + 11 + 1) >> 1 = 11 meets the target. Rounding down would give 10 and a sum of 1; the
  // other samples are zero in all three blocks.
  EXPECT_EQ(params(), 0u);
}

// Source and reference are the sample values that fill the two flat pictures.
struct WeightCase {
  const char* name;
  int source;
  int reference;
  double weight;  ///< expected
};

TEST(BlockDistortionTest, WeightAndOffsetEstimation) {
  YuvBufferLayout layout;
  ASSERT_EQ(layout.init(16, 16, 64, 32, 0), StatusCode::Ok);
  PictureBuffer16 source(layout, PictureStructure::Frame);
  PictureBuffer16 reference(layout, PictureStructure::Frame);
  ASSERT_EQ(source.allocate(), StatusCode::Ok);
  ASSERT_EQ(reference.allocate(), StatusCode::Ok);
  const auto fill = [](PictureBuffer16& picture, int value) {
    const Plane<int16_t> luma = picture.planes().luma;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        luma.at(x, y) = static_cast<int16_t>(value);
      }
    }
  };
  BlockDistortion distortion;
  // Weights at denominator 5 (default 32): source / reference x 32, kept in -64..127.
  const WeightCase cases[] = {
      {.name = "ZeroReferenceKeepsDefault", .source = 100, .reference = 0, .weight = 32},
      {.name = "Exactly127", .source = 127, .reference = 32, .weight = 127},
      {.name = "Above127FallsBack", .source = 128, .reference = 32, .weight = 32},
      {.name = "Half", .source = 50, .reference = 100, .weight = 16},
  };
  for (const WeightCase& row : cases) {
    fill(source, row.source);
    fill(reference, row.reference);
    // Starts at the default for denominator 5, 1 << 5 = 32, which the rows with a zero reference
    // or a ratio out of range expect back. 127 / 32 x 32 = 127 is still accepted, 128 is not.
    double weight = 32;
    ASSERT_EQ(distortion.estimateWeight(&source, &reference, weight, 5), StatusCode::Ok);
    EXPECT_EQ(weight, row.weight) << row.name;
  }
  // Offsets: the difference of means, clamped to -128..127.
  const int offsets[][3] = {{230, 100, 127}, {0, 200, -128}, {103, 100, 3}};
  for (const auto& row : offsets) {
    fill(source, row[0]);
    fill(reference, row[1]);
    double offset = 0;
    ASSERT_EQ(distortion.estimateOffset(&source, &reference, offset), StatusCode::Ok);
    // 230 - 100 = 130 is cut to 127 and 0 - 200 to -128, while 103 - 100 = 3 passes unchanged.
    EXPECT_EQ(offset, row[2]) << row[0] << " " << row[1];
  }
  double value = 0;
  // A missing picture on either side is reported as a failure.
  EXPECT_EQ(distortion.estimateWeight(nullptr, &reference, value, 5), StatusCode::Failure);
  EXPECT_EQ(distortion.setDefaultWeight(&source, nullptr, value, 5), StatusCode::Failure);
  EXPECT_EQ(distortion.setDefaultWeight(&source, &reference, value, 6), StatusCode::Ok);
  // The default is 1 << 6 = 64 and ignores the samples: the pictures still hold 103 and 100, whose
  // ratio would give about 66.
  EXPECT_EQ(value, 64);
}

}  // namespace
}  // namespace h264
