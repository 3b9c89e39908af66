#pragma once

#include <cstdint>

namespace h264 {

/// A motion vector in quarter luma samples. In a field macroblock or field picture the vertical component counts
/// field rows.
struct MotionVector {
  int16_t x = 0;
  int16_t y = 0;

  constexpr MotionVector() = default;
  constexpr MotionVector(int horizontal, int vertical)
      : x(static_cast<int16_t>(horizontal)), y(static_cast<int16_t>(vertical)) {}

  /// Frame units to field units: C division, so that -5 becomes -2.
  constexpr void halveY() { y = static_cast<int16_t>(y / 2); }
  constexpr void doubleY() { y = static_cast<int16_t>(y * 2); }
  constexpr void shiftLeft(int bits) {
    x = static_cast<int16_t>(x * (1 << bits));
    y = static_cast<int16_t>(y * (1 << bits));
  }
  /// Each component becomes (factor * c + 128) >> 8, the scaling of temporal direct (H.264 8.4.1.2.3).
  constexpr MotionVector scaled(int factor) const { return {(factor * x + 128) >> 8, (factor * y + 128) >> 8}; }
  constexpr bool isZero() const { return x == 0 && y == 0; }

  constexpr MotionVector operator+(const MotionVector& other) const { return {x + other.x, y + other.y}; }
  constexpr MotionVector operator-(const MotionVector& other) const { return {x - other.x, y - other.y}; }
  constexpr bool operator==(const MotionVector&) const = default;
};

}  // namespace h264
