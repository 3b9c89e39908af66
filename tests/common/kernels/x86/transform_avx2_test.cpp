/*
 * Compares the AVX2 transforms, block difference sums and flat quantiser with their plain
 * counterparts and demands results equal to the last bit. A generator with a fixed seed feeds both
 * sides the same input, drawn from four kinds that run from small residuals to the int16 extremes.
 * The first test takes the kernels one by one; the second quantises at QPs 0 to 51, then chains
 * the plain steps to judge the coders that do a whole block in one call. Both skip on a processor
 * without AVX2, and nothing is tested unless H264_X86_KERNELS is set.
 */
#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/kernels/flat_quantiser.h"
#include "common/kernels/inverse_transform.h"
#include "common/kernels/x86/quantise_avx2.h"
#include "common/kernels/x86/transform_avx2.h"
#include "common/macroblock/transform/quant_multipliers.h"
#include "common/macroblock/transform/transform_tables.h"

namespace h264 {
namespace {

/// Values of one kind: residuals within +-255, the residual extremes +-255, any int16, or the int16 extremes.
int16_t value(std::mt19937& random, int kind) {
  switch (kind) {
    case 0:
      // The remainder becomes an int before the subtraction, so the result is signed: 0 gives -255
      // and 510 gives 255.
      return static_cast<int16_t>(static_cast<int>(random() % 511) - 255);
    case 1:
      return (random() & 1) ? 255 : -255;
    case 2:
      return static_cast<int16_t>(random());
    default:
      return (random() & 1) ? 32767 : -32768;
  }
}

TEST(TransformAvx2Test, TwinsGiveThePlainTransformsBitForBit) {
  // The check must come before the first twin call, since an AVX2 instruction faults on a
  // processor that lacks it.
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  // The fixed seed makes a failure repeat exactly. Adding or removing a draw shifts the values of
  // everything drawn after it.
  std::mt19937 random(23);
  constexpr int kStride = 20;  // an odd place in a wider buffer, as the macroblock buffers give
  for (int round = 0; round < 400; ++round) {
    const int kind = round % 4;
    std::vector<int16_t> input(8 * kStride);
    for (int16_t& v : input) {
      v = value(random, kind);
    }
    // Forward transforms of residual blocks.
    std::vector<int16_t> plain(64, 1), twin(64, 2);
    forward4x4Plain(input.data() + 3, kStride, plain.data());
    forward4x4Avx2(input.data() + 3, kStride, twin.data());
    ASSERT_EQ(std::vector<int16_t>(plain.begin(), plain.begin() + 16),
              std::vector<int16_t>(twin.begin(), twin.begin() + 16))
        << "forward 4x4, kind " << kind;
    forward8x8Plain(input.data() + 3, kStride, plain.data());
    forward8x8Avx2(input.data() + 3, kStride, twin.data());
    ASSERT_EQ(plain, twin) << "forward 8x8, kind " << kind;
    // And of source minus prediction (a second block of the same kind), the difference kept to 16 bits.
    std::vector<int16_t> other(8 * kStride), difference(64);
    for (int16_t& v : other) {
      v = value(random, kind);
    }
    // At this kind the operands are -32768 or 32767, so their differences wrap to just -1, 0 or 1
    // (32767 + 32768 = 65535, kept as -1). Zeroing the first sample of the block lets one extreme
    // difference through.
    if (kind == 3) {
      other[3] = 0;  // a difference of -32768 or 32767
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        difference[8 * y + x] = static_cast<int16_t>(input[y * kStride + x + 3] - other[y * kStride + x + 3]);
      }
    }
    // The plain side transforms the packed 8x8 difference with stride 8, while the twin subtracts
    // for itself from two buffers with stride kStride. Both must wrap the difference to 16 bits in
    // the same way.
    forward8x8Plain(difference.data(), 8, plain.data());
    forward8x8DifferenceAvx2(input.data() + 3, other.data() + 3, kStride, twin.data());
    ASSERT_EQ(plain, twin) << "forward 8x8 of a difference, kind " << kind;
    // With stride 8 this reads the top left 4x4 corner of the packed difference, the same samples
    // the twin finds at the start of each buffer row.
    forward4x4Plain(difference.data(), 8, plain.data());
    forward4x4DifferenceAvx2(input.data() + 3, other.data() + 3, kStride, twin.data());
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + 16, twin.begin()))
        << "forward 4x4 of a difference, kind " << kind;
    // The four 4x4 blocks' sums of absolute differences (the chroma coder's proof of zero levels).
    uint32_t plainSads[4], twinSads[4];
    blockSads8x8Plain(input.data() + 3, other.data() + 3, kStride, plainSads);
    blockSads8x8Avx2(input.data() + 3, other.data() + 3, kStride, twinSads);
    ASSERT_TRUE(std::equal(plainSads, plainSads + 4, twinSads)) << "block sums of a difference, kind " << kind;

    // Inverse transforms of coefficient blocks added to predictions: 8-bit, and 16-bit clipped or not (16-bit
    // predictions over the whole int16 range show the unclipped store).
    const std::vector<int16_t> coefficients(input.begin(), input.begin() + 64);
    std::vector<uint8_t> bytes(8 * kStride);
    std::vector<int16_t> words(8 * kStride);
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(random());
      words[i] = kind >= 2 ? static_cast<int16_t>(random()) : bytes[i];
    }
    for (const bool eight : {false, true}) {
      // Both sides start from the same copy and the whole buffers are compared afterwards, so a
      // write outside the block fails the test too.
      std::vector<uint8_t> plainBytes = bytes, twinBytes = bytes;
      std::vector<int16_t> plainWords = words, twinWords = words;
      // A period of 3 against the 4 kinds: within 12 rounds each kind is met both with and without
      // the clip.
      const bool clip = round % 3 != 0;
      if (eight) {
        addInverse8x8Plain<uint8_t>({plainBytes.data() + 1, kStride}, coefficients.data());
        addInverse8x8Avx2(twinBytes.data() + 1, kStride, coefficients.data());
        addInverse8x8Plain<int16_t>({plainWords.data() + 1, kStride}, coefficients.data(), clip);
        addInverse8x8Avx2(twinWords.data() + 1, kStride, coefficients.data(), clip);
      } else {
        addInverse4x4Plain<uint8_t>({plainBytes.data() + 1, kStride}, coefficients.data());
        addInverse4x4Avx2(twinBytes.data() + 1, kStride, coefficients.data());
        addInverse4x4Plain<int16_t>({plainWords.data() + 1, kStride}, coefficients.data(), clip);
        addInverse4x4Avx2(twinWords.data() + 1, kStride, coefficients.data(), clip);
      }
      ASSERT_EQ(plainBytes, twinBytes) << (eight ? "8x8" : "4x4") << " 8-bit, kind " << kind;
      ASSERT_EQ(plainWords, twinWords) << (eight ? "8x8" : "4x4") << " 16-bit clip " << clip << ", kind " << kind;
    }
  }
}

TEST(TransformAvx2Test, FlatQuantiserTwinGivesThePlainLevelsAndValues) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(29);
  int proven = 0;  // 4x4 blocks the coder leaves untransformed
  for (int qp = 0; qp <= 51; ++qp) {
    for (int kind = 0; kind < 4; ++kind) {
      for (const int count : {16, 64}) {
        const int rem = qp % 6;
        std::vector<uint16_t> mf(count), norm(count);
        for (int i = 0; i < count; ++i) {
          mf[i] = static_cast<uint16_t>(count == 16 ? kQuantMultipliers.mf4[rem][i] : kQuantMultipliers.mf8[rem][i]);
          norm[i] = count == 16 ? kNormAdjust4x4[rem][i] : kNormAdjust8x8[rem][i];
        }
        // The 4x4 rule, or the 8x8 rule with its doubled offset and one more bit; intra and inter offsets.
        const int bits = 15 + qp / 6 + (count == 64 ? 1 : 0);
        // The doubling for 8x8 comes after the division and its rounding. At QP 26 with a third,
        // 524288 / 3 gives 174762 and then 349524, whereas dividing the doubled value would give
        // 349525.
        const uint32_t offset = ((1u << (15 + qp / 6)) / (kind % 2 ? 3 : 6)) << (count == 64 ? 1 : 0);
        std::vector<int16_t> plain(count), twin(count), plainLevels(count, 9), twinLevels(count, 7);
        for (int16_t& c : plain) {
          // Scaling by 16 spreads the small kind over -4080..4080, which still fits int16_t.
          c = kind == 0 ? value(random, 0) * 16 : value(random, kind);
        }
        // The quantiser rewrites the coefficients in place, so the twin's copy has to be taken
        // before the plain call.
        twin = plain;
        const int plainSum =
            count == 16
                ? quantiseFlatPlain<16>(plainLevels.data(), plain.data(), mf.data(), norm.data(), offset, bits, qp / 6)
                : quantiseFlatPlain<64>(plainLevels.data(), plain.data(), mf.data(), norm.data(), offset, bits, qp / 6);
        const int twinSum =
            quantiseFlatAvx2(twinLevels.data(), twin.data(), mf.data(), norm.data(), offset, bits, qp / 6, count);
        ASSERT_EQ(plainLevels, twinLevels) << count << " QP " << qp << " kind " << kind;
        ASSERT_EQ(plain, twin) << count << " QP " << qp << " kind " << kind;
        ASSERT_EQ(plainSum, twinSum) << count << " QP " << qp << " kind " << kind;

        // The one-pass block coders against their plain steps: difference transform, quantisation, and the
        // reconstruction where a level is not 0 (else, for 8x8, the clip of the prediction). The 8x8 coder takes
        // per >= 2 and is given per - 2.
        const int size = count == 16 ? 4 : 8;
        // For 8x8 this is negative below QP 12 (at QP 11, 1 - 2 = -1), and the block coder is then
        // not run. The 4x4 coder runs at every QP.
        const int valuePer = count == 16 ? qp / 6 : qp / 6 - 2;
        if (valuePer >= 0) {
          constexpr int kStride = 12;
          std::vector<int16_t> source(size * kStride), prediction(size * kStride);
          // At odd QPs the first kind takes differences of -2..2, so that the 4x4 coder's proof of zero levels
          // decides (and must decide as the plain steps do) both ways.
          const bool nearZero = kind == 0 && qp % 2 == 1;
          for (size_t i = 0; i < source.size(); ++i) {
            prediction[i] = static_cast<int16_t>(kind < 2 ? random() % 256 : random());
            // The prediction is drawn first because the source is built on it. For the last two
            // kinds the sum may wrap, and the 16-bit subtraction below undoes that: 100 + 32767 is
            // stored as -32669, and -32669 - 100 wraps back to 32767.
            source[i] = static_cast<int16_t>(kind == 1  ? ((random() & 1) ? 255 : 0)
                                             : nearZero ? prediction[i] + static_cast<int>(random() % 5) - 2
                                                        : prediction[i] + value(random, kind));
          }
          const bool clip = kind != 3;
          std::vector<int16_t> coefficients(count), difference(count);
          std::vector<int16_t> plainPrediction = prediction, twinPrediction = prediction;
          for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
              difference[size * y + x] = static_cast<int16_t>(source[y * kStride + x] - prediction[y * kStride + x]);
            }
          }
          int blockSum = 0, twinBlockSum = 0;
          if (count == 16) {
            forward4x4Plain(difference.data(), 4, coefficients.data());
            blockSum = quantiseFlatPlain<16>(plainLevels.data(), coefficients.data(), mf.data(), norm.data(), offset,
                                             bits, valuePer);
            // A 4x4 block without levels keeps its prediction untouched, even where the clip is on
            // and samples lie outside the 8-bit range, as they can for kind 2.
            if (blockSum != 0) {
              addInverse4x4Plain<int16_t>({plainPrediction.data(), kStride}, coefficients.data(), clip);
            }
            const FlatBlockRule rule{mf.data(), norm.data(), largestWeightedMf4x4(mf.data()), offset, bits, valuePer};
            // The twin gets the source and the prediction, and leaves its reconstruction in the
            // prediction buffer. That is why it works on a copy of its own.
            twinBlockSum =
                codeFlat4x4Avx2(source.data(), twinPrediction.data(), kStride, twinLevels.data(), rule, clip);
            uint32_t sad = 0;
            for (const int16_t d : difference) {
              // The value is widened to int before std::abs, so -32768 gives 32768. Sixteen of
              // those make 524288, far within uint32_t.
              sad += static_cast<uint32_t>(std::abs(d));
            }
            // The proof is evaluated here only to count it. The plain steps above transform every
            // block regardless, so a block wrongly proven zero by the coder would differ in sum,
            // levels or reconstruction.
            proven += provablyZero4x4(sad, largestWeightedMf4x4(mf.data()), offset, bits) ? 1 : 0;
          } else {
            forward8x8Plain(difference.data(), 8, coefficients.data());
            blockSum = quantiseFlatPlain<64>(plainLevels.data(), coefficients.data(), mf.data(), norm.data(), offset,
                                             bits, valuePer);
            // With the clip on, the inverse runs even if there are no levels: it then adds nothing
            // but still clips the prediction, which matters for kind 2, whose predictions cover
            // all of int16.
            if (blockSum != 0 || clip) {
              addInverse8x8Plain<int16_t>({plainPrediction.data(), kStride}, coefficients.data(), clip);
            }
            // The place of the largest weighted multiplier is given 0 here; the zero proof is
            // counted for 4x4 blocks alone.
            const FlatBlockRule rule{mf.data(), norm.data(), 0, offset, bits, valuePer};
            twinBlockSum =
                codeFlat8x8Avx2(source.data(), twinPrediction.data(), kStride, twinLevels.data(), rule, clip);
          }
          ASSERT_EQ(blockSum, twinBlockSum) << "block coder " << count << " QP " << qp << " kind " << kind;
          ASSERT_EQ(plainLevels, twinLevels) << "block coder " << count << " QP " << qp << " kind " << kind;
          ASSERT_EQ(plainPrediction, twinPrediction) << "block coder " << count << " QP " << qp << " kind " << kind;
        }
      }
    }
  }
  // Without a single proven block the comparisons would pass while never reaching that shortcut,
  // so at least one is required.
  EXPECT_GT(proven, 0);
}

}  // namespace
}  // namespace h264
#endif
