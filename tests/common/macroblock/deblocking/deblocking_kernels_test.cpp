/*
 * Checks the luma and chroma edge kernels directly on small sample arrays, without pictures or
 * macroblocks. A table of single lines goes through filtered(), which copies the input into the
 * sample type under test, runs the kernel and widens the result for comparison. A separate test
 * covers the step arguments on a horizontal edge.
 */
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "common/kernels/deblocking.h"

namespace h264 {
namespace {

// One line across a vertical edge: p3 p2 p1 p0 | q0 q1 q2 q3.
using Line = std::array<int, 8>;

// The thresholds are alpha, beta and tC0 in that order; tC0 has no effect at strength 4. Cases
// that leave out chroma get false and so run the luma kernel.
struct KernelCase {
  const char* name;
  bool chroma;
  int strength;
  EdgeThresholds thresholds;
  Line input;
  Line expected;
};

template <typename Sample>
Line filtered(const KernelCase& c) {
  // The kernel receives the address of q0, line[4], and reaches the p samples at negative offsets,
  // so four samples must precede it.
  std::array<Sample, 8> line{};
  for (int i = 0; i < 8; ++i) {
    line[i] = static_cast<Sample>(c.input[i]);
  }
  if (c.chroma) {
    filterChromaEdge(&line[4], 1, 8, 1, c.strength, c.thresholds);
  } else {
    filterLumaEdge(&line[4], 1, 8, 1, c.strength, c.thresholds);
  }
  Line out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = line[i];
  }
  return out;
}

// The inequalities are strict, and several cases sit right on them: a step of 12 is not below (40
// >> 2) + 2, a step of 10 is not below alpha 10. In NormalWithApAq both sides are flat, so tC is 1
// + 1 + 1 = 3; delta (40 - 10 + 4) >> 3 = 4 is clipped to 3, giving 13 and 17.
const KernelCase kCases[] = {
    {.name = "StrongBothSides",
     .strength = 4,
     .thresholds = {40, 10, 0},
     .input = {10, 10, 10, 10, 20, 20, 20, 20},
     .expected = {10, 11, 13, 14, 16, 18, 19, 20}},
    {.name = "StrongStepTooLargeFallsBackToP0Q0",
     .strength = 4,
     .thresholds = {40, 10, 0},
     .input = {10, 10, 10, 10, 22, 22, 22, 22},
     .expected = {10, 10, 10, 13, 19, 22, 22, 22}},
    {.name = "NormalWithApAq",
     .strength = 2,
     .thresholds = {40, 10, 1},
     .input = {10, 10, 10, 10, 20, 20, 20, 20},
     .expected = {10, 10, 11, 13, 17, 19, 20, 20}},
    {.name = "NormalWithoutAp",
     .strength = 1,
     .thresholds = {40, 10, 2},
     .input = {10, 30, 10, 10, 20, 20, 20, 20},
     .expected = {10, 30, 10, 13, 17, 18, 20, 20}},
    {.name = "StepAtAlphaIsKept",
     .strength = 4,
     .thresholds = {10, 10, 0},
     .input = {10, 10, 10, 10, 20, 20, 20, 20},
     .expected = {10, 10, 10, 10, 20, 20, 20, 20}},
    {.name = "RoughP1IsKept",
     .strength = 3,
     .thresholds = {40, 4, 5},
     .input = {10, 10, 14, 10, 20, 20, 20, 20},
     .expected = {10, 10, 14, 10, 20, 20, 20, 20}},
    {.name = "ClippedToSampleRange",
     .strength = 3,
     .thresholds = {255, 18, 25},
     .input = {255, 255, 255, 254, 255, 238, 238, 238},
     .expected = {255, 255, 255, 255, 252, 246, 238, 238}},
    {.name = "ChromaStrong",
     .chroma = true,
     .strength = 4,
     .thresholds = {40, 10, 0},
     .input = {10, 10, 10, 10, 20, 20, 20, 20},
     .expected = {10, 10, 10, 13, 18, 20, 20, 20}},
    {.name = "ChromaNormalTcIsTc0PlusOne",
     .chroma = true,
     .strength = 1,
     .thresholds = {40, 10, 0},
     .input = {10, 10, 10, 10, 20, 20, 20, 20},
     .expected = {10, 10, 10, 11, 19, 20, 20, 20}},
};

TEST(DeblockingKernels, FiltersOneLine) {
  for (const KernelCase& c : kCases) {
    EXPECT_EQ(filtered<uint8_t>(c), c.expected) << c.name;
    // Sharing the expected values means that 16-bit samples too are clipped to 255, as
    // ClippedToSampleRange shows.
    EXPECT_EQ(filtered<int16_t>(c), c.expected) << c.name << " (16-bit)";
  }
}

TEST(DeblockingKernels, HorizontalEdgeWalksColumnsAndLinesApart) {
  // Two columns of a horizontal edge in a plane of stride 4, with a line step of two columns: column 1 stays.
  std::array<uint8_t, 32> plane{};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4; ++x) {
      plane[4 * y + x] = y < 4 ? 10 : 20;
    }
  }
  filterLumaEdge(&plane[16], 4, 2, 2, 4, {40, 10, 0});
  const std::array<int, 8> expected = {10, 11, 13, 14, 16, 18, 19, 20};
  // Rows 0 and 7 hold p3 and q3, which the strong filter reads but does not change.
  for (int y = 1; y < 7; ++y) {
    EXPECT_EQ(plane[4 * y + 0], expected[y]) << "column 0, row " << y;
    EXPECT_EQ(plane[4 * y + 2], expected[y]) << "column 2, row " << y;
    EXPECT_EQ(plane[4 * y + 1], y < 4 ? 10 : 20) << "column 1, row " << y;
  }
}

}  // namespace
}  // namespace h264
