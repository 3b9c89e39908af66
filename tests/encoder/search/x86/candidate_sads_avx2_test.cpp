#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/search/x86/candidate_sads_avx2.h"

namespace h264 {
namespace {

// Random samples and the extremes of 16 bits (target and predictions at opposite ends, where a 16-bit difference or
// average would wrap), every partition shape, the nine single and the eight averaged candidates at scattered offsets.
// Random 8-bit samples with one prediction sample of 256 or one target sample of -1 must leave the byte lanes; the
// forms that trust their predictions to lie in 0..255 measure the random ones, the half-sample step packing the
// target for the quarter-sample step (and refusing the targets outside 0..255), the plain forms beside them. The
// quarter-sample step reads a 3x3 neighbourhood of blocks, with and without the diagonal pairs beside the centre.
TEST(CandidateSadsAvx2Test, MeasuresAsThePlainFormOnRandomAndExtremeSamples) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  // 16x4 is no partition's shape: its rows are counted at run time.
  constexpr int kShapes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}, {16, 4}};
  std::mt19937 random(11);
  for (int kind = 0; kind < 5; ++kind) {
    std::vector<int16_t> target(16 * kCandidateStride);
    std::vector<int16_t> planes(20 * kCandidateStride);
    for (int16_t& t : target) {
      t = kind == 0 || kind > 2 ? static_cast<int16_t>(random() % 256) : kind == 1 ? INT16_MIN : INT16_MAX;
    }
    for (int16_t& p : planes) {
      p = kind == 0 || kind > 2 ? static_cast<int16_t>(random() % 256) : kind == 1 ? INT16_MAX : INT16_MIN;
    }
    if (kind == 3) {
      planes[kCandidateStride + 3] = 256;
    } else if (kind == 4) {
      target[2 * kCandidateStride + 1] = -1;
    }
    std::array<const int16_t*, 9> first;
    std::array<const int16_t*, 9> second;
    for (int c = 0; c < 9; ++c) {
      first[c] = planes.data() + (c % 3) * kCandidateStride + c / 3;
      second[c] = planes.data() + (2 - c % 3) * kCandidateStride + 2 + c % 2;
    }
    std::array<int, 9> neighbourhood;
    for (int k = 0; k < 9; ++k) {
      neighbourhood[k] = (k / 3) * static_cast<int>(kCandidateStride) + k % 3;
    }
    for (const auto& [width, height] : kShapes) {
      PackedTarget packed;
      PackedTarget plainPacked;
      bool byteForms = false;
      if (kind != 3) {
        // Predictions in 0..255, as the forms that trust them need.
        std::array<uint32_t, 9> plain{};
        std::array<uint32_t, 9> vector{};
        candidateSadsPlain(target.data(), first.data(), nullptr, 9, width, height, plain.data());
        byteForms = candidateByteSadsAvx2(target.data(), packed, first.data(), width, height, vector.data());
        ASSERT_EQ(byteForms, kind == 0) << kind << " " << width << "x" << height;
        ASSERT_EQ(byteCandidateSadsPlain(target.data(), plainPacked, first.data(), width, height, plain.data()),
                  byteForms);
        if (byteForms) {
          ASSERT_EQ(vector, plain) << width << "x" << height << " byte";
        }
      }
      for (const bool sides : {false, true}) {
        std::array<uint32_t, 8> plain{};
        std::array<uint32_t, 8> vector{};
        quarterSadsPlain(target.data(), planes.data(), neighbourhood.data(), sides, width, height, plain.data());
        quarterSadsAvx2(target.data(), planes.data(), neighbourhood.data(), sides, width, height, vector.data());
        ASSERT_EQ(vector, plain) << kind << " " << width << "x" << height << (sides ? " quarter, sides" : " quarter");
        if (byteForms) {
          quarterByteSadsAvx2(packed, planes.data(), neighbourhood.data(), sides, width, height, vector.data());
          ASSERT_EQ(vector, plain) << width << "x" << height << (sides ? " byte quarter, sides" : " byte quarter");
          byteQuarterSadsPlain(plainPacked, planes.data(), neighbourhood.data(), sides, width, height, vector.data());
          ASSERT_EQ(vector, plain) << width << "x" << height << (sides ? " plain byte, sides" : " plain byte");
        }
      }
      for (const bool averaged : {false, true}) {
        const int count = averaged ? 8 : 9;
        std::array<uint32_t, 9> plain{};
        std::array<uint32_t, 9> vector{};
        candidateSadsPlain(target.data(), first.data(), averaged ? second.data() : nullptr, count, width, height,
                           plain.data());
        candidateSadsAvx2(target.data(), first.data(), averaged ? second.data() : nullptr, count, width, height,
                          vector.data());
        ASSERT_EQ(vector, plain) << kind << " " << width << "x" << height << (averaged ? " averaged" : "");
      }
    }
  }
}

// The choice of a step's winner: small costs with many ties (the first of the lowest must win, and only below the
// incoming best), and huge ones where the 64-bit product's high bits and the wrapping 32-bit sum decide. The tables
// sit at the end of a buffer, so a read past their seven entries would show under a memory checker.
TEST(CandidateSadsAvx2Test, ChoosesAsThePlainForm) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(5);
  std::vector<int32_t> tables(14);
  for (int trial = 0; trial < 4000; ++trial) {
    const bool huge = trial % 2 == 1;
    std::array<uint32_t, 8> distortion;
    for (uint32_t& d : distortion) {
      d = huge ? static_cast<uint32_t>(random()) : static_cast<uint32_t>(random() % 8);
    }
    for (int32_t& bits : tables) {
      bits = huge ? static_cast<int32_t>(random() % 0x40000000) : static_cast<int32_t>(random() % 4);
    }
    std::array<int8_t, 8> columns;
    std::array<int8_t, 8> rows;
    for (int c = 0; c < 8; ++c) {
      columns[c] = static_cast<int8_t>(random() % 7);
      rows[c] = static_cast<int8_t>(random() % 7);
    }
    const uint32_t factor = huge ? static_cast<uint32_t>(random()) : static_cast<uint32_t>(random() % 3) << 16;
    const uint32_t start = trial % 3 == 0 ? UINT32_MAX : static_cast<uint32_t>(random() % (huge ? 0x100000000 : 12));
    uint32_t plainBest = start;
    uint32_t vectorBest = start;
    const int plain = chooseCandidatePlain(distortion.data(), tables.data(), tables.data() + 7, columns.data(),
                                           rows.data(), factor, plainBest);
    const int vector = chooseCandidateAvx2(distortion.data(), tables.data(), tables.data() + 7, columns.data(),
                                           rows.data(), factor, vectorBest);
    ASSERT_EQ(vector, plain) << trial;
    ASSERT_EQ(vectorBest, plainBest) << trial;
  }
}

}  // namespace
}  // namespace h264
#endif
