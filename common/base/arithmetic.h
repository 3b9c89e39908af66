#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace h264 {

/// Clip1 of H.264 for 8-bit video.
constexpr int clipSample(int value) {
  return std::min(std::max(value, 0), 255);
}

/// `value` / 2^shift to the nearest integer, halves away from zero: a difference signal keeps its symmetry.
constexpr int roundSymmetric(int value, int shift) {
  const int half = 1 << (shift - 1);
  return value >= 0 ? (value + half) >> shift : -((half - value) >> shift);
}

constexpr int median(int a, int b, int c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

/// 1 for 0.
constexpr unsigned largestPowerOfTwoNotAbove(unsigned value) {
  return std::bit_floor(std::max(value, 1u));
}

/// The code number of se(v), clause 9.1.1.
constexpr uint32_t signedCodeNumber(int value) {
  return value > 0 ? 2 * static_cast<uint32_t>(value) - 1 : 0u - 2 * static_cast<uint32_t>(value);
}

/// The length in bits of the Exp-Golomb code of a code number, clause 9.1.
constexpr int expGolombLength(uint32_t codeNumber) {
  return 2 * static_cast<int>(std::bit_width(uint64_t{codeNumber} + 1)) - 1;
}

}  // namespace h264
