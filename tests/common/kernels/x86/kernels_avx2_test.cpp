/*
 * Holds the AVX2 kernels for interpolation, deblocking, weighting and resampling to plain results,
 * sample by sample, over random and extreme input. Everything is built only where H264_X86_KERNELS
 * is set, and each test skips itself on a processor without AVX2. Output buffers start with a
 * known content, and whole buffers are compared, so a write outside the block fails as well as a
 * wrong sample. The 16-bit kernels that return a bool must answer true and match the 8-bit result
 * while the samples they read are in 0..255, and false otherwise. The generators have fixed seeds
 * and are shared within a test, so adding or moving a draw changes all later input.
 */
#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/kernels/deblocking.h"
#include "common/kernels/interpolation.h"
#include "common/kernels/resampling.h"
#include "common/kernels/weighting.h"
#include "common/kernels/x86/chroma_deblocking_avx2.h"
#include "common/kernels/x86/deblocking_avx2.h"
#include "common/kernels/x86/interpolation_avx2.h"
#include "common/kernels/x86/luma_interpolation_avx2.h"
#include "common/kernels/x86/narrowed_deblocking_avx2.h"
#include "common/kernels/x86/strong_deblocking_avx2.h"
#include "common/kernels/x86/weighting_avx2.h"

namespace h264 {
namespace {

/// Samples of one kind: random, or only the extremes 0 and 255, or a smooth ramp where every edge filter acts.
std::vector<uint8_t> samples(std::mt19937& random, int kind, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case 0:
        out[i] = static_cast<uint8_t>(random());
        break;
      case 1:
        out[i] = (random() & 1) ? 255 : 0;
        break;
      default:
        // Values 120 to 126 differ by at most 6, so neighbouring samples stay below most alpha and
        // beta thresholds and the filters change them. Random samples mostly exceed the thresholds
        // and leave the edge alone.
        out[i] = static_cast<uint8_t>(120 + (random() % 7));
        break;
    }
  }
  return out;
}

/// `before` with the samples of the width x height block at its start replaced by their rounded mean with those of
/// `prediction`, (a + b + 1) >> 1: a default bi-prediction of a list-0 prediction `before`.
template <typename Sample>
std::vector<Sample> averagedInBlock(const std::vector<Sample>& before, const std::vector<Sample>& prediction,
                                    std::ptrdiff_t stride, int width, int height) {
  // Starting from a copy keeps everything outside the block at its earlier value. A comparison
  // with the whole vector therefore also shows writes past the block. `before` and `prediction`
  // must share the stride and cover the block.
  std::vector<Sample> out = before;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::ptrdiff_t i = y * stride + x;
      // The sum is formed in int, so neither 255 + 255 + 1 nor a negative 16-bit sample overflows
      // before the shift.
      out[i] = static_cast<Sample>((before[i] + prediction[i] + 1) >> 1);
    }
  }
  return out;
}

/// A list-0 prediction of 16-bit samples well outside 0..255 on both sides, as difference signals have.
std::vector<int16_t> signedSamples(std::mt19937& random, size_t count) {
  std::vector<int16_t> out(count);
  for (int16_t& v : out) {
    // Gives -600 to 599. A kernel that treated the earlier prediction as 8-bit samples would fail
    // on these, although the reference it interpolates is in 0..255.
    v = static_cast<int16_t>(static_cast<int>(random() % 1200) - 600);
  }
  return out;
}

TEST(KernelsAvx2Test, ChromaInterpolationGivesThePlainSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(5);
  constexpr std::ptrdiff_t kStride = 24;
  for (int kind = 0; kind < 2; ++kind) {
    // Twenty rows are enough for the block and for the check: the plain value is computed for all
    // 16 rows and 24 columns, even outside the block, and reads up to index 1 + 15 * 24 + 23 + 25
    // = 409 of 480.
    const std::vector<uint8_t> reference = samples(random, kind, 20 * kStride);
    for (const int width : {4, 8}) {
      for (int height = 2; height <= 16; height *= 2) {
        for (int xFrac = 0; xFrac < 8; ++xFrac) {
          for (int yFrac = 0; yFrac < 8; ++yFrac) {
            // The 7 marks samples that the kernel must not touch. The buffer has 16 rows whatever
            // the block height, so rows below a short block are checked too.
            std::vector<uint8_t> twin(16 * kStride, 7);
            // The reference starts one sample into its buffer, so the kernel cannot count on an
            // aligned source address.
            interpolateChroma8Avx2(twin.data(), kStride, reference.data() + 1, kStride, xFrac, yFrac, width, height);
            // The 16-bit twin over the same samples, and its refusal of a sample outside 0..255 that it reads.
            std::vector<int16_t> reference16(reference.begin(), reference.end());
            std::vector<int16_t> twin16(16 * kStride, 7);
            ASSERT_TRUE(interpolateChroma16Avx2(twin16.data(), kStride, reference16.data() + 1, kStride, xFrac, yFrac,
                                                width, height));
            for (int y = 0; y < 16; ++y) {
              for (int x = 0; x < kStride; ++x) {
                const uint8_t* a = reference.data() + 1 + y * kStride + x;
                const int plain = ((8 - xFrac) * (8 - yFrac) * a[0] + xFrac * (8 - yFrac) * a[1] +
                                   (8 - xFrac) * yFrac * a[kStride] + xFrac * yFrac * a[kStride + 1] + 32) >>
                                  6;
                ASSERT_EQ(twin[y * kStride + x], y < height && x < width ? plain : 7)
                    << width << "x" << height << " at (" << xFrac << ", " << yFrac << "), sample (" << x << ", " << y
                    << "), kind " << kind;
                ASSERT_EQ(twin16[y * kStride + x], twin[y * kStride + x]) << width << "x" << height;
              }
            }
            // This is the last sample of the (width + 1) x (height + 1) area: for an 8x4 block,
            // index 1 + 8 + 4 * 24 = 105. The kernel must refuse it at every fraction, even where
            // its weight xFrac * yFrac is 0.
            reference16[1 + width + height * kStride] = static_cast<int16_t>(kind == 0 ? -1 : 256);
            ASSERT_FALSE(interpolateChroma16Avx2(twin16.data(), kStride, reference16.data() + 1, kStride, xFrac, yFrac,
                                                 width, height));
          }
        }
      }
    }
  }
}

TEST(KernelsAvx2Test, ChromaPairInterpolationGivesThePlainSamplesOfEachPlane) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(6);
  // Cb and Cr with strides of their own, so that a mixed-up plane or row shows.
  constexpr std::ptrdiff_t kCbStride = 24;
  constexpr std::ptrdiff_t kCrStride = 40;
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<uint8_t> cb = samples(random, kind, 20 * kCbStride);
    const std::vector<uint8_t> cr = samples(random, kind, 20 * kCrStride);
    for (const int width : {2, 4, 8}) {
      for (int height = 2; height <= 16; height *= 2) {
        for (int xFrac = 0; xFrac < 8; ++xFrac) {
          for (int yFrac = 0; yFrac < 8; ++yFrac) {
            std::vector<uint8_t> plainCb(16 * kCbStride, 7);
            std::vector<uint8_t> plainCr(16 * kCrStride, 7);
            // The expected planes come from the single-plane function, one call each, so the pair
            // kernel must give exactly what two separate predictions give. Width 2 is included
            // here, unlike in the single-plane test.
            interpolateChroma<uint8_t>({plainCb.data(), kCbStride}, {cb.data() + 1, kCbStride}, xFrac, yFrac, width,
                                       height);
            interpolateChroma<uint8_t>({plainCr.data(), kCrStride}, {cr.data() + 1, kCrStride}, xFrac, yFrac, width,
                                       height);
            std::vector<uint8_t> twinCb(16 * kCbStride, 7);
            std::vector<uint8_t> twinCr(16 * kCrStride, 7);
            interpolateChromaPair8Avx2({twinCb.data(), kCbStride, twinCr.data(), kCrStride, cb.data() + 1, kCbStride,
                                        cr.data() + 1, kCrStride},
                                       xFrac, yFrac, width, height);
            ASSERT_EQ(twinCb, plainCb) << width << "x" << height << " at (" << xFrac << ", " << yFrac << ")";
            ASSERT_EQ(twinCr, plainCr) << width << "x" << height << " at (" << xFrac << ", " << yFrac << ")";

            std::vector<int16_t> cb16(cb.begin(), cb.end());
            std::vector<int16_t> cr16(cr.begin(), cr.end());
            std::vector<int16_t> twinCb16(16 * kCbStride, 7);
            std::vector<int16_t> twinCr16(16 * kCrStride, 7);
            // The pair keeps raw pointers into the four vectors and is used again for averaging
            // and for the refusal. Those vectors may be refilled in between, but must keep their
            // size and storage.
            const ChromaPair<int16_t> pair16{twinCb16.data(), kCbStride, twinCr16.data(), kCrStride,
                                             cb16.data() + 1, kCbStride, cr16.data() + 1, kCrStride};
            ASSERT_TRUE(interpolateChromaPair16Avx2(pair16, xFrac, yFrac, width, height));
            ASSERT_EQ(twinCb16, std::vector<int16_t>(plainCb.begin(), plainCb.end()));
            ASSERT_EQ(twinCr16, std::vector<int16_t>(plainCr.begin(), plainCr.end()));
            // Averaged into list-0 predictions already there, 8-bit and any 16-bit values.
            const std::vector<uint8_t> before8Cb = samples(random, 0, twinCb.size());
            const std::vector<uint8_t> before8Cr = samples(random, 0, twinCr.size());
            twinCb = before8Cb;
            twinCr = before8Cr;
            // The last argument selects averaging: the kernel now reads its destination as the
            // list-0 prediction and replaces it by the rounded mean.
            interpolateChromaPair8Avx2({twinCb.data(), kCbStride, twinCr.data(), kCrStride, cb.data() + 1, kCbStride,
                                        cr.data() + 1, kCrStride},
                                       xFrac, yFrac, width, height, true);
            ASSERT_EQ(twinCb, averagedInBlock(before8Cb, plainCb, kCbStride, width, height));
            ASSERT_EQ(twinCr, averagedInBlock(before8Cr, plainCr, kCrStride, width, height));
            const std::vector<int16_t> beforeCb = signedSamples(random, twinCb16.size());
            const std::vector<int16_t> beforeCr = signedSamples(random, twinCr16.size());
            twinCb16 = beforeCb;
            twinCr16 = beforeCr;
            ASSERT_TRUE(interpolateChromaPair16Avx2(pair16, xFrac, yFrac, width, height, true));
            ASSERT_EQ(twinCb16, averagedInBlock(beforeCb, std::vector<int16_t>(plainCb.begin(), plainCb.end()),
                                                kCbStride, width, height));
            ASSERT_EQ(twinCr16, averagedInBlock(beforeCr, std::vector<int16_t>(plainCr.begin(), plainCr.end()),
                                                kCrStride, width, height));
            // A sample outside 0..255 at the far corner of either plane's reach is refused, nothing written.
            std::vector<int16_t>& spoiled = (xFrac + yFrac) % 2 == 0 ? cb16 : cr16;
            // The far corner has to be computed with the stride of the chosen plane, since Cb rows
            // are 24 samples apart and Cr rows 40.
            spoiled[1 + width + height * ((xFrac + yFrac) % 2 == 0 ? kCbStride : kCrStride)] =
                static_cast<int16_t>(kind == 0 ? -1 : 256);
            // The outputs still hold averaged samples, so they are reset to 7 to make any write
            // before the refusal visible in both planes.
            std::fill(twinCb16.begin(), twinCb16.end(), 7);
            std::fill(twinCr16.begin(), twinCr16.end(), 7);
            ASSERT_FALSE(interpolateChromaPair16Avx2(pair16, xFrac, yFrac, width, height));
            ASSERT_TRUE(std::all_of(twinCb16.begin(), twinCb16.end(), [](int16_t v) { return v == 7; }));
            ASSERT_TRUE(std::all_of(twinCr16.begin(), twinCr16.end(), [](int16_t v) { return v == 7; }));
          }
        }
      }
    }
  }
}

/// Holds an edge kernel to its plain twin: both directions, three kinds of samples, 300 trials of thresholds, the
/// extremes among them. `filter(random, horizontal, alpha, beta, plain, twin)` draws what else the edge needs and
/// filters `plain` with the plain code and `twin` with the kernel, at the same place of a block `rows` x `stride`.
template <class Filter>
void expectEdgeKernelGivesThePlainSamples(uint32_t seed, std::ptrdiff_t stride, int rows, Filter filter) {
  std::mt19937 random(seed);
  for (const bool horizontal : {true, false}) {
    for (int kind = 0; kind < 3; ++kind) {
      for (int trial = 0; trial < 300; ++trial) {
        const std::vector<uint8_t> block = samples(random, kind, static_cast<size_t>(rows * stride));
        // Every tenth trial uses the largest thresholds, 255 and 18, so that filtering with wide
        // thresholds is not left to chance. The other trials draw alpha from 0..255 and beta from
        // 0..18, zero included, where no line may be filtered.
        const int alpha = trial % 10 == 0 ? 255 : static_cast<int>(random() % 256);
        const int beta = trial % 10 == 0 ? 18 : static_cast<int>(random() % 19);
        // Both copies come from one block and each is filtered in place, so the final comparison
        // covers the filtered samples as well as the untouched surroundings.
        std::vector<uint8_t> plain = block;
        std::vector<uint8_t> twin = block;
        // The callback draws from the same generator, so the blocks of later trials depend on how
        // many numbers it takes. A fatal assertion inside it returns only from the callback, and
        // the comparison below still runs.
        filter(random, horizontal, alpha, beta, plain, twin);
        ASSERT_EQ(twin, plain) << (horizontal ? "horizontal" : "vertical") << ", kind " << kind << ", trial " << trial
                               << ", alpha " << alpha << ", beta " << beta;
      }
    }
  }
}

/// The 16-bit twin of an edge kernel, `filter16(samples)`, on a widened copy of `before`: it must give `after`, the
/// 8-bit kernel's samples. Then with the sample at `outside` (one the edge reads) moved out of 0..255 it must refuse
/// and change nothing.
template <class Filter16>
void expectWideTwinGives(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, std::ptrdiff_t outside,
                         int16_t outsideValue, Filter16 filter16) {
  std::vector<int16_t> wide(before.begin(), before.end());
  // `filter16` receives the start of the block, not the edge, and has to add the edge's offset
  // itself. `outside` is likewise counted from the start of the block.
  ASSERT_TRUE(filter16(wide.data()));
  ASSERT_EQ(wide, std::vector<int16_t>(after.begin(), after.end())) << "16-bit twin";
  std::vector<int16_t> refused(before.begin(), before.end());
  refused[static_cast<size_t>(outside)] = outsideValue;
  // The copy is taken after the bad sample is put in, so the last comparison requires that sample
  // to survive as well. A kernel that filters some lines before it finds the bad one would fail
  // here.
  const std::vector<int16_t> unchanged = refused;
  ASSERT_FALSE(filter16(refused.data())) << "sample " << outside << " = " << outsideValue;
  ASSERT_EQ(refused, unchanged);
}

TEST(KernelsAvx2Test, LumaEdgesGiveThePlainSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr std::ptrdiff_t kStride = 32;
  // The edge's first q sample; across the edge is down a column or along a row.
  constexpr std::ptrdiff_t kStart = 4 * kStride + 8;
  expectEdgeKernelGivesThePlainSamples(
      9, kStride, 24,
      [&](std::mt19937& random, bool horizontal, int alpha, int beta, std::vector<uint8_t>& plain,
          std::vector<uint8_t>& twin) {
        uint8_t strengths[4];
        int tc0[4];
        for (int group = 0; group < 4; ++group) {
          // Strengths 0 to 3 only, since 4 selects the strong filter, which has its own kernels
          // and test. The groups are drawn independently, so one call mixes filtered and
          // unfiltered lines.
          strengths[group] = static_cast<uint8_t>(random() % 4);
          tc0[group] = strengths[group] ? static_cast<int>(random() % 26) : 0;
        }
        // `across` steps from the p side to the q side and `along` from one line to the next.
        // Swapping the two turns the same plain filter from a horizontal to a vertical edge.
        const std::ptrdiff_t across = horizontal ? kStride : 1;
        const std::ptrdiff_t along = horizontal ? 1 : kStride;
        for (int group = 0; group < 4; ++group) {
          if (strengths[group] != 0) {
            // The plain code filters one group of four lines per call and is skipped for strength
            // 0. The kernel gets all four strengths at once and must leave such groups alone
            // itself. Group 2 of a vertical edge starts at 136 + 8 * 32 = 392.
            filterLumaEdge(plain.data() + kStart + 4 * group * along, across, along, 4, strengths[group],
                           EdgeThresholds{alpha, beta, tc0[group]});
          }
        }
        // The kernel filters in place, so the unfiltered block has to be saved first. The 16-bit
        // twin starts from it again.
        const std::vector<uint8_t> before = twin;
        if (horizontal) {
          filterLumaHorizontalEdgeAvx2(twin.data() + kStart, kStride, strengths, tc0, alpha, beta);
        } else {
          filterLumaVerticalEdgeAvx2(twin.data() + kStart, kStride, strengths, tc0, alpha, beta);
        }
        // Any of p2..q2 on any line.
        const std::ptrdiff_t outside = kStart + (static_cast<int>(random() % 6) - 3) * across + (random() % 16) * along;
        // The values -1 and 256 are the nearest ones outside the range on either side. Packing
        // with saturation would turn them silently into 0 and 255, so the range check has to see
        // the wide samples.
        expectWideTwinGives(before, twin, outside, alpha & 1 ? 256 : -1, [&](int16_t* samples) {
          return horizontal ? filterLumaHorizontalEdge16Avx2(samples + kStart, kStride, strengths, tc0, alpha, beta)
                            : filterLumaVerticalEdge16Avx2(samples + kStart, kStride, strengths, tc0, alpha, beta);
        });
      });
}

TEST(KernelsAvx2Test, StrongLumaEdgesGiveThePlainSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr std::ptrdiff_t kStride = 32;
  constexpr std::ptrdiff_t kStart = 4 * kStride + 8;
  expectEdgeKernelGivesThePlainSamples(
      19, kStride, 24,
      [&](std::mt19937& random, bool horizontal, int alpha, int beta, std::vector<uint8_t>& plain,
          std::vector<uint8_t>& twin) {
        const std::ptrdiff_t across = horizontal ? kStride : 1;
        const std::ptrdiff_t along = horizontal ? 1 : kStride;
        // One call covers all 16 lines, because strength 4 holds for the whole edge here. The
        // strong filter has no use for tc0, so 0 is passed and the kernels take neither strengths
        // nor tc0.
        filterLumaEdge(plain.data() + kStart, across, along, 16, 4, EdgeThresholds{alpha, beta, 0});
        const std::vector<uint8_t> before = twin;
        if (horizontal) {
          filterLumaHorizontalStrongEdgeAvx2(twin.data() + kStart, kStride, alpha, beta);
        } else {
          filterLumaVerticalStrongEdgeAvx2(twin.data() + kStart, kStride, alpha, beta);
        }
        // Any of p3..q3 on any line.
        const std::ptrdiff_t outside = kStart + (static_cast<int>(random() % 8) - 4) * across + (random() % 16) * along;
        expectWideTwinGives(before, twin, outside, beta & 1 ? 256 : -1, [&](int16_t* samples) {
          return horizontal ? filterLumaHorizontalStrongEdge16Avx2(samples + kStart, kStride, alpha, beta)
                            : filterLumaVerticalStrongEdge16Avx2(samples + kStart, kStride, alpha, beta);
        });
      });
}

TEST(KernelsAvx2Test, ChromaEdgesGiveThePlainSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  constexpr std::ptrdiff_t kStride = 16;
  // Row 4, column 4 is index 68. A chroma edge has 8 lines, so a vertical one covers rows 4 to 11
  // and ends exactly at the last of the 12 rows.
  constexpr std::ptrdiff_t kStart = 4 * kStride + 4;
  expectEdgeKernelGivesThePlainSamples(
      13, kStride, 12,
      [&](std::mt19937& random, bool horizontal, int alpha, int beta, std::vector<uint8_t>& plain,
          std::vector<uint8_t>& twin) {
        uint8_t strengths[4];
        int tc0[4];
        for (int group = 0; group < 4; ++group) {
          // Strength 4 is included, unlike for luma, because one chroma kernel handles both kinds
          // of filter and may meet them in the same edge.
          strengths[group] = static_cast<uint8_t>(random() % 5);
          // A tc0 is drawn for strength 0 too, so the kernel must take its decision to skip from
          // the strength and not from a zero tc0.
          tc0[group] = static_cast<int>(random() % 26);
        }
        const std::ptrdiff_t across = horizontal ? kStride : 1;
        const std::ptrdiff_t along = horizontal ? 1 : kStride;
        for (int group = 0; group < 4; ++group) {
          if (strengths[group] != 0) {
            // The four strengths cover two chroma lines each, so group 3 of a horizontal edge
            // starts 6 samples along.
            filterChromaEdge(plain.data() + kStart + 2 * group * along, across, along, 2, strengths[group],
                             EdgeThresholds{alpha, beta, tc0[group]});
          }
        }
        const std::vector<uint8_t> before = twin;
        if (horizontal) {
          filterChromaHorizontalEdgeAvx2(twin.data() + kStart, kStride, strengths, tc0, alpha, beta);
        } else {
          filterChromaVerticalEdgeAvx2(twin.data() + kStart, kStride, strengths, tc0, alpha, beta);
        }
        // Both planes in one call: Cb as before, and a Cr block near it but not the same, against the plain code.
        std::vector<uint8_t> cb = before;
        std::vector<uint8_t> cr = before;
        for (uint8_t& sample : cr) {
          // Each Cr sample moves by -2 to 2 and is clamped to 0..255. The planes stay alike enough
          // to filter in similar places, yet decisions or samples taken from the wrong plane would
          // show.
          sample = static_cast<uint8_t>(std::clamp(sample + static_cast<int>(random() % 5) - 2, 0, 255));
        }
        const std::vector<uint8_t> crBefore = cr;
        std::vector<uint8_t> plainCr = cr;
        // Cr is filtered with the same strengths, tc0 and thresholds as Cb, since the pair kernels
        // take one set for both planes.
        for (int group = 0; group < 4; ++group) {
          if (strengths[group] != 0) {
            filterChromaEdge(plainCr.data() + kStart + 2 * group * along, across, along, 2, strengths[group],
                             EdgeThresholds{alpha, beta, tc0[group]});
          }
        }
        if (horizontal) {
          filterChromaHorizontalEdgePairAvx2(cb.data() + kStart, cr.data() + kStart, kStride, strengths, tc0, alpha,
                                             beta);
        } else {
          filterChromaVerticalEdgePairAvx2(cb.data() + kStart, cr.data() + kStart, kStride, strengths, tc0, alpha,
                                           beta);
        }
        // `plain` was filtered from the same block that `cb` was copied from, so it serves as the
        // expected Cb of the pair as well.
        ASSERT_EQ(cb, plain) << "pair, Cb";
        ASSERT_EQ(cr, plainCr) << "pair, Cr";
        // The 16-bit pair, then its refusal of a Cr sample outside 0..255, which leaves both planes alone.
        const auto pair16 = [&](std::vector<int16_t>& wideCb, std::vector<int16_t>& wideCr) {
          return horizontal ? filterChromaHorizontalEdgePair16Avx2(wideCb.data() + kStart, wideCr.data() + kStart,
                                                                   kStride, strengths, tc0, alpha, beta)
                            : filterChromaVerticalEdgePair16Avx2(wideCb.data() + kStart, wideCr.data() + kStart,
                                                                 kStride, strengths, tc0, alpha, beta);
        };
        std::vector<int16_t> wideCb(before.begin(), before.end());
        std::vector<int16_t> wideCr(crBefore.begin(), crBefore.end());
        ASSERT_TRUE(pair16(wideCb, wideCr));
        ASSERT_EQ(wideCb, std::vector<int16_t>(plain.begin(), plain.end())) << "16-bit pair, Cb";
        ASSERT_EQ(wideCr, std::vector<int16_t>(plainCr.begin(), plainCr.end())) << "16-bit pair, Cr";
        // The accepted call filtered both planes in place, so they are loaded again before the
        // refusal is tried.
        wideCb.assign(before.begin(), before.end());
        wideCr.assign(crBefore.begin(), crBefore.end());
        // Subtracting `across` selects p0, the sample just before the edge, on one of the 8 lines.
        // Cb stays entirely in range, so the kernel has to examine both planes before it writes to
        // either.
        wideCr[static_cast<size_t>(kStart - across + (random() % 8) * along)] =
            static_cast<int16_t>(beta & 1 ? 256 : -1);
        const std::vector<int16_t> unchangedCr = wideCr;
        ASSERT_FALSE(pair16(wideCb, wideCr));
        ASSERT_EQ(wideCb, std::vector<int16_t>(before.begin(), before.end()));
        ASSERT_EQ(wideCr, unchangedCr);
        // Any of p1..q1 on any line.
        const std::ptrdiff_t outside = kStart + (static_cast<int>(random() % 4) - 2) * across + (random() % 8) * along;
        expectWideTwinGives(before, twin, outside, alpha & 1 ? 256 : -1, [&](int16_t* samples) {
          return horizontal ? filterChromaHorizontalEdge16Avx2(samples + kStart, kStride, strengths, tc0, alpha, beta)
                            : filterChromaVerticalEdge16Avx2(samples + kStart, kStride, strengths, tc0, alpha, beta);
        });
      });
}

TEST(KernelsAvx2Test, LumaInterpolationGivesThePlainSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(3);
  // The block sits 3 samples inside a 24-wide reference so that every tap is in the buffer.
  constexpr std::ptrdiff_t kStride = 24;
  // The origin is index 75. The taps of a 16x16 block reach from 2 before to 18 after it, that is
  // rows and columns 1 to 21 of the 24.
  constexpr std::ptrdiff_t kOrigin = 3 * kStride + 3;
  for (int kind = 0; kind < 2; ++kind) {
    for (int trial = 0; trial < 4; ++trial) {
      const std::vector<uint8_t> reference = samples(random, kind, 24 * kStride);
      for (const int width : {4, 8, 16}) {
        for (int height = 4; height <= 16; height *= 2) {
          // Position 0 is left out because it is a plain copy without any filtering. The other 15
          // cover every combination of quarter fractions.
          for (int position = 1; position < 16; ++position) {
            const int xFrac = position & 3;
            const int yFrac = position >> 2;
            std::vector<uint8_t> plain(16 * kStride, 7);
            std::vector<uint8_t> twin(16 * kStride, 7);
            const Plane<const uint8_t> source{reference.data() + kOrigin, kStride};
            // The comparison calls the plain kernel by name. The general interpolateLuma might
            // choose a fast path, and the test could then compare a kernel with itself.
            interpolateLumaPlain<uint8_t>({plain.data(), kStride}, source, xFrac, yFrac, width, height);
            interpolateLuma8Avx2(twin.data(), kStride, source.data, kStride, xFrac, yFrac, width, height);
            ASSERT_EQ(twin, plain) << width << "x" << height << " at (" << xFrac << ", " << yFrac << "), kind " << kind;

            // The 16-bit twin over the same samples gives the 16-bit plain kernel's; a sample outside 0..255 at an
            // end of the filter's reach sends it back to the plain kernel.
            std::vector<int16_t> reference16(reference.begin(), reference.end());
            std::vector<int16_t> plain16(16 * kStride, 7);
            std::vector<int16_t> twin16(16 * kStride, 7);
            const Plane<const int16_t> source16{reference16.data() + kOrigin, kStride};
            interpolateLumaPlain<int16_t>({plain16.data(), kStride}, source16, xFrac, yFrac, width, height);
            ASSERT_TRUE(
                interpolateLuma16Avx2(twin16.data(), kStride, source16.data, kStride, xFrac, yFrac, width, height));
            ASSERT_EQ(twin16, plain16) << width << "x" << height << " at (" << xFrac << ", " << yFrac << ")";
            // Averaged into list-0 predictions already there, 8-bit and any 16-bit values.
            const std::vector<uint8_t> before = samples(random, 0, twin.size());
            // The earlier prediction replaces the output just checked. `plain` is still the
            // unaveraged prediction, so the expected block is the rounded mean of the two.
            twin = before;
            interpolateLuma8Avx2(twin.data(), kStride, source.data, kStride, xFrac, yFrac, width, height, true);
            ASSERT_EQ(twin, averagedInBlock(before, plain, kStride, width, height)) << width << "x" << height;
            const std::vector<int16_t> before16 = signedSamples(random, twin16.size());
            twin16 = before16;
            ASSERT_TRUE(interpolateLuma16Avx2(twin16.data(), kStride, source16.data, kStride, xFrac, yFrac, width,
                                              height, true));
            ASSERT_EQ(twin16, averagedInBlock(before16, plain16, kStride, width, height)) << width << "x" << height;
            // The four trials combine both ends with both bad values: trials 0 and 2 use the
            // sample 2 before the block, 1 and 3 the one 3 past its last sample. For width 8 that
            // is index 75 + 10 = 85. With xFrac 0 the same is done down the column.
            const std::ptrdiff_t end =
                xFrac != 0 ? (trial % 2 == 0 ? -2 : width + 2) : (trial % 2 == 0 ? -2 : height + 2) * kStride;
            // This changes the reference last, after every use that needs it in range. It is
            // rebuilt for the next position.
            reference16[kOrigin + end] = static_cast<int16_t>(trial < 2 ? 256 : -1);
            ASSERT_FALSE(
                interpolateLuma16Avx2(twin16.data(), kStride, source16.data, kStride, xFrac, yFrac, width, height));
          }
        }
      }
    }
  }
}

TEST(KernelsAvx2Test, BiWeightingAndAveragingGiveThePlainSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(11);
  constexpr std::ptrdiff_t kStride = 16;
  // The default average: 8-bit samples, and 16-bit ones over their whole range or at its two ends.
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<uint8_t> first = samples(random, kind, 8 * kStride);
    const std::vector<uint8_t> second = samples(random, kind, 8 * kStride);
    std::vector<int16_t> first16(8 * kStride);
    std::vector<int16_t> second16(8 * kStride);
    for (size_t i = 0; i < first16.size(); ++i) {
      // Kind 1 holds only the two ends of the range. 32767 with itself sums to 65535 with the
      // rounding, which does not fit 16 signed bits, yet must average to 32767, and 32767 with
      // -32768 must give 0.
      first16[i] = static_cast<int16_t>(kind == 0 ? random() : ((random() & 1) ? 32767 : -32768));
      second16[i] = static_cast<int16_t>(kind == 0 ? random() : ((random() & 1) ? 32767 : -32768));
    }
    for (const int width : {4, 8, 12, 16}) {
      // `first` is both the list-0 input and the initial content of the destination, as the
      // average is made in place. With width 12 the last four columns of each row must keep it.
      std::vector<uint8_t> plain = first;
      std::vector<uint8_t> twin = first;
      averageBlockPlain<uint8_t>({plain.data(), kStride}, {second.data(), kStride}, width, 8);
      averageBlock8Avx2(twin.data(), kStride, second.data(), kStride, width, 8);
      ASSERT_EQ(twin, plain) << "8-bit average, width " << width;
      std::vector<int16_t> plain16 = first16;
      std::vector<int16_t> twin16 = first16;
      averageBlockPlain<int16_t>({plain16.data(), kStride}, {second16.data(), kStride}, width, 8);
      averageBlock16Avx2(twin16.data(), kStride, second16.data(), kStride, width, 8);
      ASSERT_EQ(twin16, plain16) << "16-bit average, width " << width;
    }
  }
  // The encoder's inverse of the default average, min(max(2 t - o, 0), 255) in 16 bits: 8-bit samples, where it
  // clips at both ends, and any 16-bit ones, where the difference wraps.
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<int16_t> target(8 * kStride);
    std::vector<int16_t> other(8 * kStride);
    for (size_t i = 0; i < target.size(); ++i) {
      target[i] = static_cast<int16_t>(kind == 0 ? random() % 256 : kind == 1 ? 255 * (random() & 1) : random());
      other[i] = static_cast<int16_t>(kind == 0 ? random() % 256 : kind == 1 ? 255 * (random() & 1) : random());
    }
    for (const int width : {4, 8, 16}) {
      std::vector<int16_t> twin(8 * kStride, 7);
      invertDefaultBiPred16Avx2(twin.data(), target.data(), other.data(), kStride, width, 8);
      for (int i = 0; i < 8 * kStride; ++i) {
        // The cast wraps to 16 bits before the clamp: target 32767 with other 0 gives 65534, which
        // becomes -2 and then 0. For ordinary samples, target 100 and other 90 give 110, and the
        // average of 90 and 110 is 100 again.
        const int plain = std::clamp<int>(static_cast<int16_t>(2 * target[i] - other[i]), 0, 255);
        ASSERT_EQ(twin[i], i % kStride < width ? plain : 7) << "inverse, width " << width << ", sample " << i;
      }
    }
  }
  // Default, implicit (w0 + w1 = 64) and explicit weights, with the extremes of each range.
  struct Weights {
    int weight0, weight1, log2Denom, offset0, offset1;
  };
  // The first two sets both come to (a + b + 1) >> 1, as 32 * (a + b + 1) >> 6 is the same value.
  // With 127 twice and samples of 255 the sum reaches 64770, and with -128 twice -65280, so signed
  // 16-bit sums would overflow.
  const Weights cases[] = {{1, 1, 0, 0, 0},           {32, 32, 5, 0, 0},       {-64, 128, 5, 0, 0},
                           {128, -64, 5, 0, 0},       {127, 127, 0, 127, 127}, {-128, -128, 0, -128, -128},
                           {-128, 127, 7, -128, 127}, {45, -3, 6, 20, -90}};
  for (const Weights& w : cases) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::vector<uint8_t> first = samples(random, kind, 8 * kStride);
      const std::vector<uint8_t> second = samples(random, kind, 8 * kStride);
      for (const int width : {4, 8, 12, 16}) {
        std::vector<uint8_t> twin = first;
        // The two list offsets are joined into one with rounding up: 20 and -90 give (-69) >> 1 =
        // -35, and -128 and 127 give 0. It is added after the shift and before the clip.
        const int offset = (w.offset0 + w.offset1 + 1) >> 1;
        // The single-list weighting of list 0 alone, held to its plain twin.
        std::vector<uint8_t> plainSingle = first;
        std::vector<uint8_t> twinSingle = first;
        const SampleWeight single{w.weight0, w.offset0};
        weightBlockPlain<uint8_t>({plainSingle.data(), kStride}, width, 8, single, w.log2Denom);
        // One addend carries both the offset, scaled by the denominator, and the rounding half.
        // Denominator 5 with offset 0 gives 32 >> 1 = 16. Denominator 0 with offset 127 gives 255
        // >> 1 = 127, so no rounding is added when nothing is shifted.
        const int rounding = ((2 * w.offset0 + 1) << w.log2Denom) >> 1;
        weightBlock8Avx2(twinSingle.data(), kStride, width, 8, w.weight0, rounding, w.log2Denom);
        ASSERT_EQ(twinSingle, plainSingle) << "single weight " << w.weight0 << ", denominator " << w.log2Denom;
        weightBlockBi8Avx2(twin.data(), kStride, second.data(), kStride, width, 8, w.weight0, w.weight1, w.log2Denom,
                           offset);
        for (int i = 0; i < 8 * kStride; ++i) {
          // The expected value reads `first`, because `twin` already holds the result. Two
          // weighted samples are summed, so the shift is one more than the denominator and the
          // rounding term is 1 << log2Denom.
          const int plain = std::clamp(
              ((first[i] * w.weight0 + second[i] * w.weight1 + (1 << w.log2Denom)) >> (w.log2Denom + 1)) + offset, 0,
              255);
          ASSERT_EQ(twin[i], i % kStride < width ? plain : first[i])
              << "weights " << w.weight0 << ", " << w.weight1 << ", denominator " << w.log2Denom << ", width " << width
              << ", sample " << i;
        }
        // Only the 32, 32 set enters here. It has no offsets, so the weighted result must equal
        // the unweighted average exactly, for either path to be usable.
        if (w.weight0 == 32 && w.weight1 == 32) {
          // Even implicit weights are the default average, which motion compensation fuses into the list-1 pass.
          std::vector<uint8_t> averaged = first;
          averageBlockPlain<uint8_t>({averaged.data(), kStride}, {second.data(), kStride}, width, 8);
          ASSERT_EQ(twin, averaged) << "even implicit weights, width " << width;
        }
      }
    }
  }
}

TEST(KernelsAvx2Test, ResamplingPassesAndClippedStoreGiveThePlainValues) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(17);
  // The count 45 is a multiple of neither 8 nor 16, so a run of this length has a remainder after
  // the full vectors. The shorter counts cover a lone value, one full vector of 8 and 8 plus 5.
  constexpr int kCount = 45;
  // The horizontal pass over a padded line of 16-bit extremes or random samples, at a dyadic and an odd ratio.
  for (int kind = 0; kind < 2; ++kind) {
    constexpr int kIn = 30;
    std::vector<int16_t> samples16(kIn);
    for (int16_t& v : samples16) {
      v = static_cast<int16_t>(kind == 0 ? random() : ((random() & 1) ? 32767 : -32768));
    }
    std::vector<int> line(kIn + 2 * resampling::kLinePadding);
    resampling::padLine(line.data(), samples16.data(), kIn);
    std::vector<int> plainLine(line.size());
    resampling::padLinePlain(plainLine.data(), samples16.data(), kIn);
    // The padding on both sides is part of the comparison, because the horizontal filter reads it
    // near the ends of the line.
    ASSERT_EQ(line, plainLine) << "padded line";
    // With 30 input samples these are 60 columns, a ratio of 2, and 48 columns, a ratio of 8 to 5.
    for (const int out : {2 * kIn, kCount + 3}) {
      for (const bool chroma : {false, true}) {
        std::vector<int> positions(static_cast<size_t>(out));
        resampling::computeSamplePositions(positions.data(), kIn, out, chroma, chroma ? 1 : 0, 0, false);
        resampling::ColumnFilters filters;
        resampling::computeColumnFilters(filters, positions.data(), out, kIn, chroma);
        for (const int count : {1, 8, 13, kCount}) {
          // The run ends three columns before the end of the row and mostly starts in the middle:
          // 60 columns with count 13 start at 44. The 48-column row is kCount + 3 long so that the
          // full count starts at 0 and not below.
          const int first = out - count - 3;
          std::vector<int> plain(kCount, 7);
          std::vector<int> twin(kCount, 7);
          resampling::filterLineHorizontalPlain(plain.data(), line.data(), filters, first, count, chroma);
          resampling::filterLineHorizontal(twin.data(), line.data(), filters, first, count, chroma);
          ASSERT_EQ(twin, plain) << (chroma ? "chroma" : "luma") << " ratio " << out << "/" << kIn << ", " << count
                                 << " columns";
        }
      }
    }
  }
  // Residual passes: bilinear columns whose right sample is the left one or the next (as at block edges), over
  // 16-bit extremes or random samples; the vertical pass over first-pass sums up to 16 times a 16-bit sample.
  for (int kind = 0; kind < 2; ++kind) {
    constexpr int kIn = 30;
    std::vector<int> line(kIn);
    for (int& v : line) {
      v = static_cast<int16_t>(kind == 0 ? random() : ((random() & 1) ? 32767 : -32768));
    }
    std::vector<int> left(kCount);
    std::vector<int> right(kCount);
    std::vector<int> phase(kCount);
    std::vector<int> sums[2] = {std::vector<int>(kCount), std::vector<int>(kCount)};
    for (int i = 0; i < kCount; ++i) {
      // The left index stops at 28, so that the right one, at most one higher, is still within the
      // 30 samples.
      left[static_cast<size_t>(i)] = static_cast<int>(random() % (kIn - 1));
      right[static_cast<size_t>(i)] = left[static_cast<size_t>(i)] + static_cast<int>(random() & 1);
      phase[static_cast<size_t>(i)] = static_cast<int>(random() & 15);
      for (std::vector<int>& row : sums) {
        // The bilinear weights of a pass add up to 16, so 16 times a sample is the largest sum
        // that the first pass can hand to the vertical one.
        row[static_cast<size_t>(i)] = 16 * line[static_cast<size_t>(random() % kIn)];
      }
    }
    for (const int count : {1, 8, 13, 16, 24, kCount}) {
      std::vector<int> plain(kCount, 7);
      std::vector<int> twin(kCount, 7);
      resampling::filterResidualLinePlain(plain.data(), line.data(), left.data(), right.data(), phase.data(), count);
      resampling::filterResidualLine(twin.data(), line.data(), left.data(), right.data(), phase.data(), count);
      ASSERT_EQ(twin, plain) << "residual line, " << count << " columns";
      // The vertical phase is one value for the whole row, so all 16 are tried. In the horizontal
      // pass each column has a phase of its own, drawn above.
      for (int f = 0; f < 16; ++f) {
        std::vector<int16_t> plainRow(kCount, 7);
        std::vector<int16_t> twinRow(kCount, 7);
        resampling::filterResidualRowPlain(plainRow.data(), sums[0].data(), sums[1].data(), f, count);
        resampling::filterResidualRow(twinRow.data(), sums[0].data(), sums[1].data(), f, count);
        ASSERT_EQ(twinRow, plainRow) << "residual row, phase " << f << ", " << count << " columns";
      }
    }
  }
  // Tile tests: an all-zero tile, and one sample of a single set bit (the sign bit or bit 0) anywhere in it, over the
  // tile widths, ragged widths and a row stride wider than the tile.
  {
    constexpr int kStride = 40;
    const std::pair<int, int> sizes[] = {{16, 16}, {8, 8}, {13, 5}, {3, 2}, {24, 3}};
    for (const auto& [width, height] : sizes) {
      std::vector<int16_t> tile(kStride * height + kStride, 0);
      tile[static_cast<size_t>(width)] = 5;  // past the first row's end: never read
      ASSERT_FALSE(resampling::anyNonZero(tile.data(), kStride, width, height)) << width << " x " << height;
      for (int at = 0; at < width * height; ++at) {
        for (const int16_t value : {int16_t{1}, int16_t{INT16_MIN}}) {
          std::vector<int16_t> marked = tile;
          // The running number is turned into a row and a column: in the 13x5 tile sample 20 is
          // row 1, column 7, index 47. Each sample is tried alone, so one that the vector loads or
          // the remainder loop leave out is found.
          marked[static_cast<size_t>(at / width * kStride + at % width)] = value;
          // `marked` still has the 5 outside the tile, which the zero-tile check above proved to
          // have no influence, so a true answer here comes from the marked sample.
          ASSERT_TRUE(resampling::anyNonZeroPlain(marked.data(), kStride, width, height));
          ASSERT_TRUE(resampling::anyNonZero(marked.data(), kStride, width, height))
              << width << " x " << height << ", sample " << at << " = " << value;
        }
      }
    }
  }
  // First-pass sums of 16-bit samples reach about 2^21 in magnitude; the extremes sit at the ends of that range.
  std::uniform_int_distribution<int> value(-(1 << 21), 1 << 21);
  std::vector<int> lines[4];
  for (int kind = 0; kind < 2; ++kind) {
    for (std::vector<int>& line : lines) {
      line.resize(kCount);
      for (int& v : line) {
        v = kind == 0 ? value(random) : ((random() & 1) ? (1 << 21) : -(1 << 21));
      }
    }
    // The row pointers are taken after all four lines are resized and filled, since resizing may
    // move their storage. They are made again for each kind.
    const int* rows[4] = {lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data()};
    for (const bool chroma : {false, true}) {
      for (int phase = 0; phase < 16; ++phase) {
        for (const int count : {1, 8, 13, kCount}) {
          std::vector<int> plain(kCount, 7);
          std::vector<int> twin(kCount, 7);
          resampling::filterRowVerticalPlain(plain.data(), rows, phase, count, chroma);
          resampling::filterRowVertical(twin.data(), rows, phase, count, chroma);
          ASSERT_EQ(twin, plain) << (chroma ? "chroma" : "luma") << " phase " << phase << ", " << count << " columns";
          // The bounds are those of 8-bit samples and of the whole 16-bit range. The clipped form
          // writes 16-bit output directly and is held to its own plain twin.
          for (const auto& [low, high] : {std::pair{0, 255}, std::pair{-32768, 32767}}) {
            std::vector<int16_t> plainClipped(kCount, 7);
            std::vector<int16_t> twinClipped(kCount, 7);
            resampling::filterRowVerticalClippedPlain(plainClipped.data(), rows, phase, count, chroma, low, high);
            resampling::filterRowVerticalClipped(twinClipped.data(), rows, phase, count, chroma, low, high);
            ASSERT_EQ(twinClipped, plainClipped) << (chroma ? "chroma" : "luma") << " phase " << phase << ", " << count
                                                 << " columns clipped to " << low << ".." << high;
          }
        }
      }
    }
    const int bounds[][2] = {{0, 255}, {-255, 255}, {-32768, 32767}};
    for (const auto& [low, high] : bounds) {
      for (const int count : {1, 16, 31, kCount}) {
        std::vector<int16_t> plain(kCount, 7);
        std::vector<int16_t> twin(kCount, 7);
        // Clipping has to come before narrowing. The low 16 bits of 1 << 21 are all zero, so a
        // kernel that cut the value to 16 bits first would store 0 in place of the upper bound.
        resampling::storeClippedPlain(plain.data(), lines[0].data(), count, low, high);
        resampling::storeClipped(twin.data(), lines[0].data(), count, low, high);
        // All 45 entries are compared whatever the count, so for 31 values the last 14 must still
        // be 7.
        ASSERT_EQ(twin, plain) << "clipped to " << low << ".." << high << ", " << count << " values";
      }
    }
  }
}

}  // namespace
}  // namespace h264
#endif
