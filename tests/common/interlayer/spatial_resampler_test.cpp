#include "common/interlayer/spatial_resampler.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/kernels/resampling.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/picture/resize_parameters.h"
#include "common/syntax/sequence_parameter_set.h"

namespace h264 {
namespace {

/// Three planes of 16-bit samples, chroma at half size, each with its own line distance.
struct Picture {
  int width;
  int height;
  std::vector<int16_t> luma;
  std::vector<int16_t> cb;
  std::vector<int16_t> cr;

  Picture(int w, int h, int16_t value = 0)
      : width(w), height(h), luma(w * h, value), cb(w * h / 4, value), cr(w * h / 4, value) {}

  YuvPlanes<int16_t> planes() { return {{luma.data(), width}, {cb.data(), width / 2}, {cr.data(), width / 2}}; }
  int16_t& at(int component, int x, int y) { return planes()[component].at(x, y); }
  /// Every sample of the top-left `w` x `h` (luma units) area.
  template <typename Value>
  void fill(int w, int h, Value value) {
    for (int component = kLuma; component <= kCr; ++component) {
      const int d = component == kLuma ? 1 : 2;
      for (int y = 0; y < h / d; ++y) {
        for (int x = 0; x < w / d; ++x) {
          at(component, x, y) = static_cast<int16_t>(value(component, x, y));
        }
      }
    }
  }
};

ResizeParameters resize(int inWidth, int inHeight, int globWidth, int globHeight) {
  ResizeParameters parameters;
  parameters.m_iSpatialScalabilityType = 1;
  parameters.m_iInWidth = inWidth;
  parameters.m_iInHeight = inHeight;
  parameters.m_iGlobWidth = parameters.m_iOutWidth = globWidth;
  parameters.m_iGlobHeight = parameters.m_iOutHeight = globHeight;
  parameters.m_iChromaPhaseX = parameters.m_iBaseChromaPhaseX = 0;
  parameters.m_iChromaPhaseY = parameters.m_iBaseChromaPhaseY = 0;
  return parameters;
}

TEST(SpatialResampler, DyadicLumaPositions) {
  // scale 32768: p(i) = (32768 i + 16384 - 30720) >> 12.
  std::vector<int> positions(352);
  resampling::computeSamplePositions(positions.data(), 176, 352, false, 0, 0, false);
  EXPECT_EQ(positions[0], -4);
  EXPECT_EQ(positions[1], 4);
  EXPECT_EQ(positions[2], 12);
  EXPECT_EQ(positions[3], 20);

  // Those positions through the filter: even outputs take phase 12 of the sample to the left, odd ones phase 4.
  Picture picture(32, 32);
  picture.fill(16, 16, [](int, int x, int) { return 40 + 16 * x; });
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(32, 32), StatusCode::Ok);
  ASSERT_EQ(resampler.upsamplePicture(picture.planes(), resize(16, 16, 32, 32), true), StatusCode::Ok);
  // x = 0: taps -1, 8, 28, -3 over base samples 0, 0, 0, 1 give 1232; times 32 vertically, (39424 + 512) / 1024.
  EXPECT_EQ(picture.at(kLuma, 0, 9), 39);
  // x = 1: taps -3, 28, 8, -1 over samples 0, 0, 1, 2 give 1376 and 43; x = 2: phase 12 over 0, 0, 1, 2 gives 51.
  EXPECT_EQ(picture.at(kLuma, 1, 9), 43);
  EXPECT_EQ(picture.at(kLuma, 2, 9), 51);
}

TEST(SpatialResampler, FieldOfAFrameOfItsOwnHeightStepsTwoLines) {
  // A frame base read for a field of the same height: ratio 2 at 15-bit precision, a scale of 65536.
  std::vector<int> positions(32);
  resampling::computeSamplePositions(positions.data(), 64, 32, false, 0, 0, true);
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(positions[static_cast<std::size_t>(i)], 32 * i + 8) << "line " << i;
  }
}

TEST(SpatialResampler, EqualSizesWithZeroPhasesChangeNothing) {
  Picture picture(32, 32);
  picture.fill(32, 32, [](int c, int x, int y) { return (37 * x + 11 * y * y + 50 * c) % 256; });
  const Picture original = picture;
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(32, 32), StatusCode::Ok);
  // A call with another geometry first: the positions it keeps must not serve the next one.
  Picture other(32, 32);
  ASSERT_EQ(resampler.upsamplePicture(other.planes(), resize(16, 16, 32, 32), true), StatusCode::Ok);
  ASSERT_EQ(resampler.upsamplePicture(picture.planes(), resize(32, 32, 32, 32), true), StatusCode::Ok);
  EXPECT_EQ(picture.luma, original.luma);
  EXPECT_EQ(picture.cb, original.cb);
  EXPECT_EQ(picture.cr, original.cr);
}

TEST(SpatialResampler, OutsideTheWindowPicturesAre128AndResidualsZero) {
  // A 16 x 16 base into a 32 x 32 window at (16, 16) of a 64 x 64 layer.
  ResizeParameters parameters = resize(16, 16, 64, 64);
  parameters.m_iPosX = parameters.m_iPosY = 16;
  parameters.m_iOutWidth = parameters.m_iOutHeight = 32;
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(64, 64), StatusCode::Ok);
  SequenceParameterSet sps;
  sps.PicWidthInMbs = sps.FrameHeightInMbs = 1;
  PictureMacroblockData baseMbData;
  ASSERT_EQ(baseMbData.init(sps), StatusCode::Ok);
  for (const bool residual : {false, true}) {
    Picture picture(64, 64, 7);
    picture.fill(16, 16, [](int, int, int) { return 100; });
    const StatusCode status = residual ? resampler.upsampleResidual(picture.planes(), parameters, baseMbData, false)
                                       : resampler.upsamplePicture(picture.planes(), parameters, true);
    ASSERT_EQ(status, StatusCode::Ok);
    for (int component = kLuma; component <= kCr; ++component) {
      const int d = component == kLuma ? 1 : 2;
      for (int y = 0; y < 64 / d; ++y) {
        for (int x = 0; x < 64 / d; ++x) {
          const bool inside = x >= 16 / d && x < 48 / d && y >= 16 / d && y < 48 / d;
          ASSERT_EQ(picture.at(component, x, y), inside     ? 100
                                                 : residual ? 0
                                                            : 128)
              << "residual " << residual << " component " << component << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST(SpatialResampler, VerticalSumsTruncateTowardZero) {
  // -1 everywhere: (-1024 + 512) / 1024 is 0, where a shift would give -1.
  Picture picture(32, 32);
  picture.fill(16, 16, [](int, int, int) { return -1; });
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(32, 32), StatusCode::Ok);
  ASSERT_EQ(resampler.upsamplePicture(picture.planes(), resize(16, 16, 32, 32), false), StatusCode::Ok);
  EXPECT_EQ(picture.at(kLuma, 5, 7), 0);
  EXPECT_EQ(picture.at(kCb, 3, 2), 0);
}

TEST(SpatialResampler, ResidualNeverMixesTransformBlocks) {
  // Each 4x4 (or, with the 8x8 transform, 8x8) base block holds its own value; dyadic up-sampling must give each
  // block's value to exactly its 8x8 (16x16) area of the layer.
  SequenceParameterSet sps;
  sps.PicWidthInMbs = 2;
  sps.FrameHeightInMbs = 1;
  PictureMacroblockData baseMbData;
  ASSERT_EQ(baseMbData.init(sps), StatusCode::Ok);
  baseMbData.getMbAt(1).m_bTransform8x8 = 1;
  Picture picture(64, 32);
  const auto blockValue = [](int x, int y) {
    const int size = x >= 16 ? 8 : 4;
    return 300 * (x / size) - 700 * (y / size) + 50;
  };
  picture.fill(32, 16,
               [&](int c, int x, int y) { return c == kLuma ? blockValue(x, y) : 40 * (x / 4) - 90 * (y / 4); });
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(64, 32), StatusCode::Ok);
  ASSERT_EQ(resampler.upsampleResidual(picture.planes(), resize(32, 16, 64, 32), baseMbData, false), StatusCode::Ok);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(picture.at(kLuma, x, y), blockValue(x / 2, y / 2)) << x << ", " << y;
    }
  }
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(picture.at(kCb, x, y), 40 * (x / 8) - 90 * (y / 8)) << x << ", " << y;
    }
  }
}

/// The residual up-sampling of one plane by its definition, sample by sample: bilinear inside the transform block
/// (of `blockSize(nearest x, nearest y)` samples) that holds the nearest base sample, positions from the kernel.
template <typename BlockSize>
std::vector<int> residualOracle(const std::vector<int16_t>& base, int inWidth, int inHeight, int outWidth,
                                int outHeight, bool chroma, BlockSize blockSize) {
  std::vector<int> px(static_cast<size_t>(outWidth));
  std::vector<int> py(static_cast<size_t>(outHeight));
  resampling::computeSamplePositions(px.data(), inWidth, outWidth, chroma, 0, 0, false);
  resampling::computeSamplePositions(py.data(), inHeight, outHeight, chroma, 0, 0, false);
  struct Tap {
    int low, phase, nearest;
  };
  const auto locate = [](int p, int size) {
    p = std::max(p, 0);
    const int low = std::min(p >> 4, size - 1);
    return Tap{low, p & 15, (p & 15) >= 8 && low + 1 < size ? low + 1 : low};
  };
  const auto ends = [](const Tap& t, int size, int bs, int& first, int& second) {
    const int begin = t.nearest / bs * bs;
    const int end = std::min(begin + bs, size) - 1;
    first = t.low >= begin && t.low <= end ? t.low : begin;
    second = t.low + 1 >= begin && t.low + 1 <= end ? t.low + 1 : end;
  };
  std::vector<int> out(static_cast<size_t>(outWidth * outHeight));
  for (int y = 0; y < outHeight; ++y) {
    for (int x = 0; x < outWidth; ++x) {
      const Tap h = locate(px[static_cast<size_t>(x)], inWidth);
      const Tap v = locate(py[static_cast<size_t>(y)], inHeight);
      const int bs = blockSize(h.nearest, v.nearest);
      int left, right, top, bottom;
      ends(h, inWidth, bs, left, right);
      ends(v, inHeight, bs, top, bottom);
      const auto line = [&](int r) {
        return (16 - h.phase) * base[static_cast<size_t>(r * inWidth + left)] +
               h.phase * base[static_cast<size_t>(r * inWidth + right)];
      };
      out[static_cast<size_t>(y * outWidth + x)] = ((16 - v.phase) * line(top) + v.phase * line(bottom) + 128) >> 8;
    }
  }
  return out;
}

TEST(SpatialResampler, ResidualOfZeroMacroblocksStaysZeroAtAnyRatio) {
  // 3 x 2 base macroblocks up-sampled by 3/2; one macroblock holds no residual, one uses the 8x8 transform. A first
  // picture of residual everywhere leaves its values in the work buffers, which must not show through.
  SequenceParameterSet sps;
  sps.PicWidthInMbs = 3;
  sps.FrameHeightInMbs = 2;
  PictureMacroblockData baseMbData;
  ASSERT_EQ(baseMbData.init(sps), StatusCode::Ok);
  baseMbData.getMbAt(4).m_bTransform8x8 = 1;
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(72, 48), StatusCode::Ok);
  std::mt19937 random(23);
  for (const bool zeroMacroblock : {false, true}) {
    Picture picture(72, 48);
    const auto value = [&](int component, int x, int y) {
      const int d = component == kLuma ? 1 : 2;
      const bool zero = zeroMacroblock && x * d / 16 == 1 && y * d / 16 == 0;
      return zero ? 0 : static_cast<int>(random() % 2001) - 1000;
    };
    picture.fill(48, 32, value);
    YuvPlanes<int16_t> planes = picture.planes();
    std::vector<int16_t> base[3];
    for (int component = kLuma; component <= kCr; ++component) {
      const int d = component == kLuma ? 1 : 2;
      for (int y = 0; y < 32 / d; ++y) {
        base[component].insert(base[component].end(), planes[component].row(y), planes[component].row(y) + 48 / d);
      }
    }
    ASSERT_EQ(resampler.upsampleResidual(planes, resize(48, 32, 72, 48), baseMbData, false), StatusCode::Ok);
    for (int component = kLuma; component <= kCr; ++component) {
      const int d = component == kLuma ? 1 : 2;
      const std::vector<int> expected =
          residualOracle(base[component], 48 / d, 32 / d, 72 / d, 48 / d, component != kLuma, [&](int x, int y) {
            return component == kLuma && baseMbData.getMbAt(static_cast<uint32_t>(y / 16 * 3 + x / 16)).m_bTransform8x8
                       ? 8
                       : 4;
          });
      for (int y = 0; y < 48 / d; ++y) {
        for (int x = 0; x < 72 / d; ++x) {
          ASSERT_EQ(picture.at(component, x, y), expected[static_cast<size_t>(y * 72 / d + x)])
              << "component " << component << " at " << x << ", " << y << ", zero macroblock " << zeroMacroblock;
        }
      }
    }
  }
}

TEST(SpatialResampler, LimitedRowsAreMadeAsInTheWholePicture) {
  // 48 x 48 up-sampled to 72 x 64 (four macroblock rows): the flagged rows come out as the whole picture has them,
  // whatever the rows around them; the others keep their samples.
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(72, 64), StatusCode::Ok);
  std::mt19937 random(41);
  Picture initial(72, 64, 7);
  initial.fill(48, 48, [&](int, int, int) { return static_cast<int>(random() % 256); });
  Picture whole = initial;
  ASSERT_EQ(resampler.upsamplePicture(whole.planes(), resize(48, 48, 72, 64), true), StatusCode::Ok);
  for (const std::vector<uint8_t>& rows :
       {std::vector<uint8_t>{1, 0, 0, 1}, std::vector<uint8_t>{0, 1, 1, 0}, std::vector<uint8_t>{0, 0, 0, 0}}) {
    Picture limited = initial;
    ASSERT_EQ(resampler.upsamplePicture(limited.planes(), resize(48, 48, 72, 64), true, &rows), StatusCode::Ok);
    for (int component = kLuma; component <= kCr; ++component) {
      const int d = component == kLuma ? 1 : 2;
      for (int y = 0; y < 64 / d; ++y) {
        Picture& expected = rows[static_cast<size_t>(y * d / 16)] ? whole : initial;
        for (int x = 0; x < 72 / d; ++x) {
          ASSERT_EQ(limited.at(component, x, y), expected.at(component, x, y))
              << "component " << component << " at " << x << ", " << y << ", rows " << int(rows[0]) << int(rows[1]);
        }
      }
    }
  }
}

TEST(SpatialResampler, CroppingCopyShiftsThePicture) {
  ResizeParameters parameters = resize(24, 16, 32, 16);
  parameters.m_iSpatialScalabilityType = 0;
  parameters.m_bCrop = 1;
  parameters.m_iPosX = 8;
  parameters.m_iOutWidth = 24;
  Picture picture(32, 16, 9);
  picture.fill(24, 16, [](int c, int x, int y) { return x + 10 * y + c; });
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(32, 16), StatusCode::Ok);
  ASSERT_EQ(resampler.upsamplePicture(picture.planes(), parameters, true), StatusCode::Ok);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(picture.at(kLuma, x, y), x < 8 ? 0 : x - 8 + 10 * y) << x << ", " << y;
    }
  }
  EXPECT_EQ(picture.at(kCr, 3, 5), 0);
  EXPECT_EQ(picture.at(kCr, 4, 5), 0 + 50 + 2);
}

TEST(SpatialResampler, InterlacedFramesKeepTheirFieldsApart) {
  // Mode 1 without scaling: each field is resampled alone, so top-field lines never see the bottom field.
  ResizeParameters parameters = resize(32, 32, 32, 32);
  parameters.m_iResamplingMode = 1;
  Picture picture(32, 32);
  picture.fill(32, 32, [](int, int, int y) { return y % 2 == 0 ? 10 : 200; });
  const Picture original = picture;
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(32, 32), StatusCode::Ok);
  ASSERT_EQ(resampler.upsamplePicture(picture.planes(), parameters, true), StatusCode::Ok);
  EXPECT_EQ(picture.luma, original.luma);
  EXPECT_EQ(picture.cb, original.cb);
}

TEST(SpatialResampler, ProgressiveBaseForAnInterlacedLayerDoublesItsLines) {
  // Mode 2: the top field is up-sampled from the frame; the bottom lines are interpolated from it. A constant base
  // stays constant throughout.
  ResizeParameters parameters = resize(16, 16, 32, 32);
  parameters.m_iResamplingMode = 2;
  Picture picture(32, 32);
  picture.fill(16, 16, [](int, int, int) { return 77; });
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(32, 32), StatusCode::Ok);
  ASSERT_EQ(resampler.upsamplePicture(picture.planes(), parameters, true), StatusCode::Ok);
  EXPECT_EQ(picture.luma, std::vector<int16_t>(32 * 32, 77));
  EXPECT_EQ(picture.cr, std::vector<int16_t>(16 * 16, 77));
}

TEST(SpatialResampler, RefusesPicturesLargerThanItsBuffers) {
  Picture picture(64, 64);
  SpatialResampler resampler;
  ASSERT_EQ(resampler.allocateBuffers(32, 32), StatusCode::Ok);
  EXPECT_EQ(resampler.upsamplePicture(picture.planes(), resize(32, 32, 64, 64), true), StatusCode::Failure);
  ResizeParameters empty = resize(16, 16, 32, 32);
  empty.m_iOutWidth = 0;
  EXPECT_EQ(resampler.upsamplePicture(picture.planes(), empty, true), StatusCode::InvalidValue);
}

}  // namespace
}  // namespace h264
