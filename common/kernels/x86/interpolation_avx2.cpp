#include "common/kernels/x86/interpolation_avx2.h"

#include <immintrin.h>

#include "common/kernels/x86/byte_range_avx2.h"

namespace h264 {
namespace {

/// Eight samples, or four, from `row` as 16-bit lanes.
template <int Width>
inline __m128i loadWide(const uint8_t* row) {
  if constexpr (Width == 8) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
  } else {
    int value;
    __builtin_memcpy(&value, row, 4);
    return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(value));
  }
}

template <int Width>
inline __m128i loadWide(const int16_t* row) {
  if constexpr (Width == 8) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
  }
}

/// Stores the 16-bit lanes `wide`, which lie in 0..255.
template <int Width>
inline void store(uint8_t* row, __m128i wide) {
  const __m128i narrow = _mm_packus_epi16(wide, wide);
  if constexpr (Width == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), narrow);
  } else {
    const int value = _mm_cvtsi128_si32(narrow);
    __builtin_memcpy(row, &value, 4);
  }
}

template <int Width>
inline void store(int16_t* row, __m128i wide) {
  if constexpr (Width == 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), wide);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), wide);
  }
}

template <int Width, typename Sample>
void interpolate(Sample* dst, std::ptrdiff_t dstStride, const Sample* ref, std::ptrdiff_t refStride, int xFrac,
                 int yFrac, int height) {
  // Every product and sum of samples in 0..255 stays below 2^14, so 16-bit lanes hold them exactly.
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>((8 - xFrac) * (8 - yFrac)));
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(xFrac * (8 - yFrac)));
  const __m128i wc = _mm_set1_epi16(static_cast<int16_t>((8 - xFrac) * yFrac));
  const __m128i wd = _mm_set1_epi16(static_cast<int16_t>(xFrac * yFrac));
  const __m128i rounding = _mm_set1_epi16(32);
  __m128i a0 = loadWide<Width>(ref);
  __m128i a1 = loadWide<Width>(ref + 1);
  for (int y = 0; y < height; ++y) {
    const Sample* below = ref + (y + 1) * refStride;
    const __m128i c0 = loadWide<Width>(below);
    const __m128i c1 = loadWide<Width>(below + 1);
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(wa, a0), _mm_mullo_epi16(wb, a1));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(wc, c0), _mm_mullo_epi16(wd, c1)));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, rounding), 6);
    store<Width>(dst + y * dstStride, sum);
    a0 = c0;
    a1 = c1;
  }
}

}  // namespace

void interpolateChroma8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* ref, std::ptrdiff_t refStride,
                            int xFrac, int yFrac, int width, int height) {
  if (width == 8) {
    interpolate<8>(dst, dstStride, ref, refStride, xFrac, yFrac, height);
  } else {
    interpolate<4>(dst, dstStride, ref, refStride, xFrac, yFrac, height);
  }
}

bool interpolateChroma16Avx2(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* ref, std::ptrdiff_t refStride,
                             int xFrac, int yFrac, int width, int height) {
  if (!samplesFitInBytes(ref, refStride, width + 1, height + 1)) {
    return false;
  }
  if (width == 8) {
    interpolate<8>(dst, dstStride, ref, refStride, xFrac, yFrac, height);
  } else {
    interpolate<4>(dst, dstStride, ref, refStride, xFrac, yFrac, height);
  }
  return true;
}

}  // namespace h264
