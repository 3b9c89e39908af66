#include "encoder/search/x86/window_sad_avx2.h"

#include <immintrin.h>

namespace h264 {
namespace {

/// A multiple-SAD gives, in each 128-bit lane, the SADs of four target samples (a quarter of the lane's second
/// operand, picked by the immediate) at eight consecutive offsets of the lane's first operand (from byte 0 or 4).
/// With the same sixteen reference bytes in both lanes, lane 0 takes the target's quarter 2k at byte 0 and lane 1
/// its quarter 2k + 1 at byte 4: eight candidate columns of eight target samples in one instruction.
constexpr int kQuarters01 = (1 << 5) | (1 << 3);
constexpr int kQuarters23 = 2 | (1 << 5) | (3 << 3);

}  // namespace

[[gnu::target("avx2")]] void windowSadsAvx2(const uint8_t* target, int width, int height, const uint8_t* reference,
                                            std::ptrdiff_t referenceStride, int columns, int rows, uint16_t* sads,
                                            std::ptrdiff_t sadStride) {
  __m256i rowsOfTarget[16];
  for (int r = 0; r < height; ++r) {
    rowsOfTarget[r] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + r * kWindowTargetStride)));
  }
  for (int y = 0; y < rows; ++y) {
    for (int group = 0; group < columns; group += 8) {
      const uint8_t* line = reference + y * referenceStride + group;
      __m128i total;
      if (width == 4) {
        __m128i sum = _mm_setzero_si128();
        for (int r = 0; r < height; ++r, line += referenceStride) {
          const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
          sum = _mm_add_epi16(sum, _mm_mpsadbw_epu8(samples, _mm256_castsi256_si128(rowsOfTarget[r]), 0));
        }
        total = sum;
      } else {
        __m256i sum = _mm256_setzero_si256();
        for (int r = 0; r < height; ++r, line += referenceStride) {
          const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)));
          sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(low, rowsOfTarget[r], kQuarters01));
          if (width == 16) {
            const __m256i high =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 8)));
            sum = _mm256_add_epi16(sum, _mm256_mpsadbw_epu8(high, rowsOfTarget[r], kQuarters23));
          }
        }
        total = _mm_add_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + y * sadStride + group), total);
    }
  }
}

}  // namespace h264
