// The measuring side of CAVLC residual blocks (clause 9.2): the bit count of a block's code words from tables, for
// the mode decision's trials.

#include <array>
#include <bit>
#include <cstdlib>

#include "encoder/entropy/cavlc_write_tables.h"
#include "encoder/entropy/vlc_syntax_writer.h"

namespace h264 {
namespace {

constexpr int kChromaDcTable = 4;

/// The length of the code word putLevel writes, without building it.
constexpr int levelCodeLength(int levelCode, int suffixLength) {
  if (suffixLength == 0) {
    if (levelCode < 14) {
      return levelCode + 1;
    }
    if (levelCode < 30) {
      return 19;
    }
  } else if (levelCode < (15 << suffixLength)) {
    return (levelCode >> suffixLength) + 1 + suffixLength;
  }
  const int rest = levelCode - (15 << suffixLength) - (suffixLength == 0 ? 15 : 0);
  int prefix = 15;
  while (rest >= (1 << (prefix - 2)) - 4096) {
    ++prefix;
  }
  return 2 * prefix - 2;
}

/// A level's code word length and the suffixLength after it, for levels up to kStepMagnitudes in magnitude: by
/// suffixLength, the level's code (2 |level| - 2, + 1 when negative) and whether the code is 2 less (the first level
/// after fewer than three trailing ones).
struct LevelStep {
  uint8_t length = 0;
  uint8_t next = 0;
};
constexpr int kStepMagnitudes = 32;

constexpr auto kLevelSteps = [] {
  std::array<std::array<std::array<LevelStep, 2>, 2 * kStepMagnitudes>, 7> steps{};
  for (int suffixLength = 0; suffixLength <= 6; ++suffixLength) {
    for (int code = 0; code < 2 * kStepMagnitudes; ++code) {
      const int magnitude = (code + 2) >> 1;
      int next = suffixLength == 0 ? 1 : suffixLength;
      if (magnitude > (3 << (next - 1)) && next < 6) {
        ++next;
      }
      for (int lowered = 0; lowered < 2; ++lowered) {
        const int levelCode = code - 2 * lowered;
        steps[suffixLength][code][lowered] = {
            static_cast<uint8_t>(levelCode < 0 ? 0 : levelCodeLength(levelCode, suffixLength)),
            static_cast<uint8_t>(next)};
      }
    }
  }
  return steps;
}();

/// For every mask of the non-zero levels of a block of up to 16 (bit k for scan position k): the bits of its
/// run_before codes, and its coefficient cost were every level +-1. Both follow from the runs, which the mask alone
/// fixes. Built from the mask without its highest level: the zeros left after that level's run_before are the
/// total_zeros of the rest.
struct RunTables {
  std::array<uint8_t, 1 << 16> runBits{};
  std::array<uint8_t, 1 << 16> onesCost{};
};

const RunTables kRunTables = [] {
  RunTables tables;
  for (uint32_t mask = 1; mask < (1u << 16); ++mask) {
    const int top = 31 - std::countl_zero(mask);
    const uint32_t rest = mask ^ (1u << top);
    const int next = rest != 0 ? 31 - std::countl_zero(rest) : -1;
    const int run = top - next - 1;
    const int zerosLeft = top + 1 - std::popcount(mask);
    tables.onesCost[mask] =
        static_cast<uint8_t>(tables.onesCost[rest] + (run < 6 ? VlcSyntaxWriter::kCostOfOneByRun[run] : 0));
    tables.runBits[mask] = static_cast<uint8_t>(
        tables.runBits[rest] +
        (rest != 0 && zerosLeft > 0 ? kRunBeforeCodes[(zerosLeft < 7 ? zerosLeft : 7) - 1][run].length : 0));
  }
  return tables;
}();

}  // namespace

int VlcSyntaxWriter::maskedResidualBits(const int16_t* levels, uint32_t mask, uint32_t large, int maxCoeff,
                                        int tableIndex, int& totalCoeff, uint32_t* cost) {
  // The lengths of the code words writeMaskedResidualBlock writes, for a block with a level (the inline caller
  // measures empty ones). The runs come from the tables; only the levels above 1 in magnitude and those after the
  // trailing ones are looked at.
  const int total = std::popcount(mask);
  totalCoeff = total;
  const int tokenTable = tableIndex == kChromaDcTable ? 3 : tableIndex;
  const int totalZeros = 32 - std::countl_zero(mask) - total;
  int bits = kRunTables.runBits[mask];
  if (total < maxCoeff) {
    bits += tableIndex == kChromaDcTable ? kTotalZerosChromaDcCodes[total - 1][totalZeros].length
                                         : kTotalZerosCodes[total - 1][totalZeros].length;
  }
  // The trailing ones: the levels above the highest large one, three at most. A large level costs
  // kCostOfLargeLevel in place of its run's cost.
  const uint32_t above = large == 0 ? mask : mask & ~((2u << (31 - std::countl_zero(large))) - 1);
  const int ones = std::popcount(above);
  const int trailingOnes = ones < 3 ? ones : 3;
  if (cost != nullptr) {
    uint32_t sum = kRunTables.onesCost[mask];
    for (uint32_t rest = large; rest != 0; rest &= rest - 1) {
      const int i = std::countr_zero(rest);
      const uint32_t below = mask & ((1u << i) - 1);
      const int run = below == 0 ? i : i - (32 - std::countl_zero(below));
      sum += kCostOfLargeLevel - (run < 6 ? kCostOfOneByRun[run] : 0);
    }
    *cost = sum;
  }
  if (trailingOnes < total) {
    uint32_t rest = mask;
    for (int k = 0; k < trailingOnes; ++k) {
      rest ^= 0x80000000u >> std::countl_zero(rest);
    }
    int suffixLength = total > 10 && trailingOnes < 3 ? 1 : 0;
    int lowered = trailingOnes < 3 ? 1 : 0;  // the first level then cannot be +-1: its code is 2 less
    while (rest != 0) {
      const int i = 31 - std::countl_zero(rest);
      rest ^= 1u << i;
      const int level = levels[i];
      const int magnitude = std::abs(level);
      const int code = 2 * magnitude - 2 + (level < 0 ? 1 : 0);
      if (magnitude <= kStepMagnitudes) {
        const LevelStep step = kLevelSteps[suffixLength][code][lowered];
        bits += step.length;
        suffixLength = step.next;
      } else {
        bits += levelCodeLength(code - 2 * lowered, suffixLength);
        if (suffixLength == 0) {
          suffixLength = 1;
        }
        if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) {
          ++suffixLength;
        }
      }
      lowered = 0;
    }
  }
  return bits + trailingOnes + (tableIndex == 3 ? 6 : kCoeffTokenCodes[tokenTable][4 * total + trailingOnes].length);
}

}  // namespace h264
