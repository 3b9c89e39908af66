#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

/// Quantisation of a whole block without a scaling list (the common case), for 16 or 64 coefficients.
///
/// Each level is (|c| MF + offset) >> shift with the sign of c; `levels` receives the levels and `coefficients` (the
/// input) the decoder's dequantised values (level normAdjust) << per. Returns the sum of the level magnitudes.
///
/// Bounds: |c| <= 32768 and MF <= 20972, so |c| MF + offset < 2^30 fits 32 bits, and every level is below 2^14: no
/// level needs the 32767 clip. The dequantised value is stored as its low 16 bits, so it is computed modulo 2^16
/// (16-bit lanes give the same bits).
template <int kCount>
int quantiseFlatPlain(int16_t* __restrict levels, int16_t* __restrict coefficients, const uint16_t* __restrict mf,
                      const uint16_t* __restrict norm, uint32_t offset, int shift, int per) {
  int sum = 0;
  for (int i = 0; i < kCount; ++i) {
    const int16_t c = coefficients[i];
    const uint32_t magnitude = static_cast<uint16_t>(c < 0 ? -c : c);
    const uint16_t level = static_cast<uint16_t>((magnitude * mf[i] + offset) >> shift);
    const uint16_t value = static_cast<uint16_t>(level * norm[i]);
    levels[i] = static_cast<int16_t>(c < 0 ? -level : level);
    coefficients[i] = static_cast<int16_t>(c < 0 ? -(value << per) : value << per);
    sum += level;
  }
  return sum;
}

/// One QP's flat rule for a luma block coder, worked out when the QP changes so that each block passes it in one
/// argument: the multipliers and normAdjust of QP % 6, the rule's offset and shift, and the dequantisation shift.
struct FlatBlockRule {
  const uint16_t* mf = nullptr;
  const uint16_t* norm = nullptr;
  uint32_t weightedMf = 0;  ///< largestWeightedMf4x4(mf), for the 4x4 rule's proof of zero levels
  uint32_t offset = 0;
  int shift = 0;
  int per = 0;
};

/// A proof that a 4x4 block quantises to zero levels before it is transformed. The forward transform's coefficient at
/// (row, column) is at most w(row) w(column) times the block's sum of absolute differences (SAD), w = 1, 2, 1, 2 the
/// largest magnitudes in the butterfly's rows; so with `weightedMf` the largest w w MF of the block,
/// SAD weightedMf + offset < 2^shift makes every level (|c| MF + offset) >> shift zero. SAD is held to 8191 so that
/// 4 SAD fits the 16 bits the coefficients are kept to.
constexpr uint32_t largestWeightedMf4x4(const uint16_t* mf) {
  constexpr uint32_t kWeight[4] = {1, 2, 1, 2};
  uint32_t largest = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t weighted = kWeight[i >> 2] * kWeight[i & 3] * mf[i];
    largest = weighted > largest ? weighted : largest;
  }
  return largest;
}

inline bool provablyZero4x4(uint32_t sad, uint32_t weightedMf, uint32_t offset, int shift) {
  return sad <= 8191 && uint64_t{sad} * weightedMf + offset < (uint64_t{1} << shift);
}

/// The sums of absolute differences of source minus prediction (each difference kept to 16 bits, as the transforms
/// take it) over the four 4x4 blocks of an 8x8 area, the blocks in raster order.
inline void blockSads8x8Plain(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride,
                              uint32_t sads[4]) {
  for (int blk = 0; blk < 4; ++blk) {
    const std::ptrdiff_t corner = 4 * (blk & 1) + 4 * (blk >> 1) * stride;
    uint32_t sad = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const std::ptrdiff_t i = corner + y * stride + x;
        const int16_t difference = static_cast<int16_t>(source[i] - prediction[i]);
        sad += static_cast<uint32_t>(difference < 0 ? -difference : difference);
      }
    }
    sads[blk] = sad;
  }
}

}  // namespace h264
