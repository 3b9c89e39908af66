#include "encoder/entropy/x86/scan_levels_avx2.h"

#include <immintrin.h>

#include <array>

#include "common/macroblock/transform/transform_tables.h"

namespace h264 {
namespace {

/// Byte shuffles that put a scan into place: byte shuffles stay within 128-bit halves, so `same` takes the levels
/// from the raster half of their scan position and `other` those from the opposite half (from a copy whose halves
/// are swapped); each leaves 0 (control 0x80) where the other one fills.
struct ScanShuffle {
  std::array<uint8_t, 32> same{};
  std::array<uint8_t, 32> other{};
};

constexpr ScanShuffle shuffleOf(const std::array<uint8_t, 16>& scan) {
  ScanShuffle shuffle;
  for (int k = 0; k < 16; ++k) {
    const int raster = scan[k];
    const bool sameHalf = raster / 8 == k / 8;
    for (int byte = 0; byte < 2; ++byte) {
      const auto control = static_cast<uint8_t>(2 * (raster % 8) + byte);
      shuffle.same[2 * k + byte] = sameHalf ? control : 0x80;
      shuffle.other[2 * k + byte] = sameHalf ? 0x80 : control;
    }
  }
  return shuffle;
}

constexpr ScanShuffle kShuffles[2] = {shuffleOf(kZigZag4x4), shuffleOf(kFieldScan4x4)};

/// Bit k for each 16-bit lane k of `lanes` that is -1, lanes 0 or -1.
inline uint32_t laneMask(__m256i lanes) {
  const __m128i bytes = _mm_packs_epi16(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

}  // namespace

uint32_t scanLevels4x4Avx2(const int16_t* raster, bool field, int16_t* scanned, uint32_t& large) {
  const ScanShuffle& shuffle = kShuffles[field ? 1 : 0];
  const __m256i levels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raster));
  const __m256i swapped = _mm256_permute4x64_epi64(levels, 0x4E);
  const __m256i ordered = _mm256_or_si256(
      _mm256_shuffle_epi8(levels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle.same.data()))),
      _mm256_shuffle_epi8(swapped, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle.other.data()))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(scanned), ordered);
  // A level is above 1 in magnitude where level + 1, taken without sign, is above 2 (at least 3).
  const __m256i shifted = _mm256_add_epi16(ordered, _mm256_set1_epi16(1));
  large = laneMask(_mm256_cmpeq_epi16(_mm256_max_epu16(shifted, _mm256_set1_epi16(3)), shifted));
  return ~laneMask(_mm256_cmpeq_epi16(ordered, _mm256_setzero_si256())) & 0xFFFF;
}

uint64_t levelMask8x8Avx2(const int16_t* raster) {
  // One byte per position (-1 for a zero), 32 positions per vector: the pack interleaves the 64-bit quarters of its
  // two inputs, and the permutation puts them back in raster order.
  uint64_t zeros = 0;
  for (int half = 0; half < 2; ++half) {
    const __m256i* levels = reinterpret_cast<const __m256i*>(raster + 32 * half);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i first = _mm256_cmpeq_epi16(_mm256_loadu_si256(levels), zero);
    const __m256i second = _mm256_cmpeq_epi16(_mm256_loadu_si256(levels + 1), zero);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
    zeros |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(bytes))} << (32 * half);
  }
  return ~zeros;
}

}  // namespace h264
