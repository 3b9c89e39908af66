#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace h264 {

/// The SADs of the candidates of a sub-sample refinement, in one pass over the target: candidate c predicts the
/// width x height block by the samples at `first[c]`, or, where `second` is given, by the rounded average
/// (a + b + 1) >> 1 of those at `first[c]` and `second[c]`. Target and predictions have the row stride of a
/// macroblock buffer. The width is 4, 8 or 16; `count` is 9 without `second` and 8 with it, as a refinement's
/// half-sample and quarter-sample steps test.
using CandidateSadsKernel = void (*)(const int16_t* target, const int16_t* const* first, const int16_t* const* second,
                                     int count, int width, int height, uint32_t* sads);

constexpr std::ptrdiff_t kCandidateStride = 24;

/// The SADs of the eight quarter-sample candidates around a half-sample position, in one pass over the target. Block
/// k = 3 (b + 1) + a + 1 of the position's half-grid neighbourhood, a columns and b rows of the half grid away (-1..1
/// each), starts at `base + offsets[k]`, at the row stride of the target; block 4 is the position itself. Candidate c
/// predicts by the rounded average of the two blocks quarterPair(c, sides). The width is 4, 8 or 16.
using QuarterSadsKernel = void (*)(const int16_t* target, const int16_t* base, const int* offsets, bool sides,
                                   int width, int height, uint32_t* sads);

/// A refinement's target as unsigned bytes: the half-sample step packs it, in the layout of its own form, and the
/// quarter-sample step of the same form reads it (choose the two together). Up to 16x16 samples.
struct alignas(32) PackedTarget {
  std::array<uint8_t, 256> bytes;
};

/// The byte-lane forms of the two steps, for predictions whose samples all lie in 0..255, as the caller vouches;
/// otherwise as CandidateSadsKernel and QuarterSadsKernel. The half-sample form (the nine candidates at `first`) packs
/// the target into `packed` as it measures, and returns false, with no SAD stored, where a target sample lies outside
/// 0..255; the quarter-sample form reads that packing.
using ByteCandidateSadsKernel = bool (*)(const int16_t* target, PackedTarget& packed, const int16_t* const* first,
                                         int width, int height, uint32_t* sads);
using ByteQuarterSadsKernel = void (*)(const PackedTarget& target, const int16_t* base, const int* offsets, bool sides,
                                       int width, int height, uint32_t* sads);

/// The plain forms, packing rows of 16 bytes one after the other.
bool byteCandidateSadsPlain(const int16_t* target, PackedTarget& packed, const int16_t* const* first, int width,
                            int height, uint32_t* sads);
void byteQuarterSadsPlain(const PackedTarget& target, const int16_t* base, const int* offsets, bool sides, int width,
                          int height, uint32_t* sads);

/// The quarter-sample steps of the eight candidates, in columns and rows.
constexpr int kQuarterSteps[8][2] = {{0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}};

/// The two neighbourhood blocks whose rounded average is quarter candidate c: the position's own block and the one
/// the step points at, or, for a diagonal step from a full-sample or centre half-sample position (`sides`), the two
/// blocks beside the position in the step's column and row, as the quarter rule of H.264 8.4.2.2.1 takes the two
/// nearest half-grid samples.
constexpr std::array<int, 2> quarterPair(int c, bool sides) {
  const int dx = kQuarterSteps[c][0];
  const int dy = kQuarterSteps[c][1];
  if (sides && dx != 0 && dy != 0) {
    return {4 + dx, 4 + 3 * dy};
  }
  return {4, 4 + dx + 3 * dy};
}

/// The choice among eight candidates of a refinement step: candidate c costs distortion[c] plus the weighed rate
/// (bits x factor) >> 16 (64-bit product, the 32-bit sum wrapping) of columnBits[columns[c]] + rowBits[rows[c]], two
/// tables of seven entries. Taken in order, a candidate costing strictly less than `best` becomes the best; the
/// winner's index (0..7) is returned and its cost left in `best`, or -1 with `best` untouched where none wins.
using CandidateChoiceKernel = int (*)(const uint32_t* distortion, const int32_t* columnBits, const int32_t* rowBits,
                                      const int8_t* columns, const int8_t* rows, uint32_t factor, uint32_t& best);

/// The plain form of the choice: the oracle of the vector twin.
int chooseCandidatePlain(const uint32_t* distortion, const int32_t* columnBits, const int32_t* rowBits,
                         const int8_t* columns, const int8_t* rows, uint32_t factor, uint32_t& best);

/// The plain form: the oracle of the vector twin.
void candidateSadsPlain(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                        int width, int height, uint32_t* sads);

/// The plain form of the quarter-sample step: the oracle of the vector twin.
void quarterSadsPlain(const int16_t* target, const int16_t* base, const int* offsets, bool sides, int width, int height,
                      uint32_t* sads);

/// The fastest form this processor runs, chosen once.
CandidateSadsKernel candidateSadsKernel();
/// The same for the quarter-sample step.
QuarterSadsKernel quarterSadsKernel();
/// The fastest byte-lane forms, chosen together.
ByteCandidateSadsKernel byteCandidateSadsKernel();
ByteQuarterSadsKernel byteQuarterSadsKernel();
/// The fastest form of the choice.
CandidateChoiceKernel candidateChoiceKernel();

}  // namespace h264
