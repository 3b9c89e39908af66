#include "common/kernels/x86/luma_interpolation_avx2.h"

#include <immintrin.h>

#include "common/kernels/x86/byte_range_avx2.h"

namespace h264 {
namespace {

// The kernels read 8-bit samples, or 16-bit samples that all lie in 0..255: the arithmetic is the same.
// First-stage 6-tap sums of 8-bit samples lie in -2550..10710 and sums of two of them in -5100..21420, so 16-bit lanes
// hold them exactly; only the second stage of the centre positions needs 32 bits.

/// 16 lanes for blocks 16 wide.
struct Lanes16 {
  using V = __m256i;
  static constexpr int kWidth = 16;
  static V widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static V widen(const int16_t* p) { return load(p); }
  static V load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void save(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V times5(V a) { return _mm256_add_epi16(_mm256_slli_epi16(a, 2), a); }
  static V times20(V a) { return _mm256_slli_epi16(times5(a), 2); }
  /// Clip1((v + 16) >> 5) as 16 bytes.
  static __m128i round5(V v) {
    const V shifted = _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5);
    return narrow(shifted);
  }
  static __m128i narrow(V v) {
    const V packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    return _mm256_castsi256_si128(packed);
  }
  /// Clip1((20 * s0 - 5 * s1 + s2 + 512) >> 10) of pair sums s0 (centre), s1, s2 (outer), in 32 bits.
  static __m128i round10(V s0, V s1, V s2) {
    const V weights = _mm256_set1_epi32(static_cast<int32_t>((0xFFFFu & static_cast<uint32_t>(-5)) << 16 | 20u));
    const V ones = _mm256_set1_epi32(1 << 16 | 1);
    const V rounding = _mm256_set1_epi16(512);
    const V low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(s0, s1), weights),
                                   _mm256_madd_epi16(_mm256_unpacklo_epi16(s2, rounding), ones));
    const V high = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(s0, s1), weights),
                                    _mm256_madd_epi16(_mm256_unpackhi_epi16(s2, rounding), ones));
    return narrow(_mm256_packs_epi32(_mm256_srai_epi32(low, 10), _mm256_srai_epi32(high, 10)));
  }
  static __m128i loadBytes(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static __m128i loadBytes(const int16_t* p) { return narrow(load(p)); }
  static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static void store(int16_t* p, __m128i v) { save(p, widenBytes(v)); }
  static V widenBytes(__m128i v) { return _mm256_cvtepu8_epi16(v); }
  /// (a + b + 1) >> 1 of any signed 16-bit lanes, without leaving 16 bits.
  static V average(V a, V b) {
    const V halves = _mm256_add_epi16(_mm256_srai_epi16(a, 1), _mm256_srai_epi16(b, 1));
    return _mm256_add_epi16(halves, _mm256_and_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(1)));
  }
};

/// 8 lanes for blocks 8 wide.
struct Lanes8 {
  using V = __m128i;
  static constexpr int kWidth = 8;
  static V widen(const uint8_t* p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
  static V widen(const int16_t* p) { return load(p); }
  static V load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void save(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V times5(V a) { return _mm_add_epi16(_mm_slli_epi16(a, 2), a); }
  static V times20(V a) { return _mm_slli_epi16(times5(a), 2); }
  static __m128i round5(V v) { return narrow(_mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5)); }
  static __m128i narrow(V v) { return _mm_packus_epi16(v, v); }
  static __m128i round10(V s0, V s1, V s2) {
    const V weights = _mm_set1_epi32(static_cast<int32_t>((0xFFFFu & static_cast<uint32_t>(-5)) << 16 | 20u));
    const V ones = _mm_set1_epi32(1 << 16 | 1);
    const V rounding = _mm_set1_epi16(512);
    const V low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s0, s1), weights),
                                _mm_madd_epi16(_mm_unpacklo_epi16(s2, rounding), ones));
    const V high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s0, s1), weights),
                                 _mm_madd_epi16(_mm_unpackhi_epi16(s2, rounding), ones));
    return narrow(_mm_packs_epi32(_mm_srai_epi32(low, 10), _mm_srai_epi32(high, 10)));
  }
  static __m128i loadBytes(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
  static __m128i loadBytes(const int16_t* p) { return narrow(load(p)); }
  static void store(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
  static void store(int16_t* p, __m128i v) { save(p, widenBytes(v)); }
  static V widenBytes(__m128i v) { return _mm_cvtepu8_epi16(v); }
  static V average(V a, V b) {
    const V halves = _mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1));
    return _mm_add_epi16(halves, _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(1)));
  }
};

/// The 6-tap sum of six vectors a[-2..3] along one axis.
template <typename L>
inline typename L::V tap6(typename L::V m2, typename L::V m1, typename L::V p0, typename L::V p1, typename L::V p2,
                          typename L::V p3) {
  return L::add(L::sub(L::add(m2, p3), L::times5(L::add(m1, p2))), L::times20(L::add(p0, p1)));
}

/// First-stage sums between columns x and x + 1 of the samples at `p` (x = 0 first).
template <typename L, typename Sample>
inline typename L::V horizontal(const Sample* p) {
  return tap6<L>(L::widen(p - 2), L::widen(p - 1), L::widen(p), L::widen(p + 1), L::widen(p + 2), L::widen(p + 3));
}

/// First-stage sums between rows y and y + 1 of the samples at `p` (y = 0 first).
template <typename L, typename Sample>
inline typename L::V vertical(const Sample* p, std::ptrdiff_t stride) {
  return tap6<L>(L::widen(p - 2 * stride), L::widen(p - stride), L::widen(p), L::widen(p + stride),
                 L::widen(p + 2 * stride), L::widen(p + 3 * stride));
}

/// The second stage over six first-stage vectors.
template <typename L>
inline __m128i centre(typename L::V m2, typename L::V m1, typename L::V p0, typename L::V p1, typename L::V p2,
                      typename L::V p3) {
  return L::round10(L::add(p0, p1), L::add(m1, p2), L::add(m2, p3));
}

/// Writes a row of results, or with `Average` their rounded mean with the prediction already in the row: the list-1
/// half of a default bi-prediction fused with its interpolation. A 16-bit row may hold any value, so it is averaged in
/// 16-bit lanes; an 8-bit one as bytes.
template <typename L, bool Average>
inline void put(uint8_t* p, __m128i bytes) {
  L::store(p, Average ? _mm_avg_epu8(bytes, L::loadBytes(p)) : bytes);
}

template <typename L, bool Average>
inline void put(int16_t* p, __m128i bytes) {
  if constexpr (Average) {
    L::save(p, L::average(L::widenBytes(bytes), L::load(p)));
  } else {
    L::store(p, bytes);
  }
}

template <typename L, bool Average, typename Sample>
void interpolate(Sample* dst, std::ptrdiff_t dstStride, const Sample* ref, std::ptrdiff_t refStride, int xFrac,
                 int yFrac, int height) {
  constexpr int kWidth = L::kWidth;
  if (yFrac == 0) {
    // a, b, c.
    for (int y = 0; y < height; ++y, dst += dstStride, ref += refStride) {
      const __m128i b = L::round5(horizontal<L>(ref));
      put<L, Average>(dst, xFrac == 2 ? b : _mm_avg_epu8(b, L::loadBytes(ref + (xFrac >> 1))));
    }
    return;
  }
  if (xFrac == 0) {
    // d, h, n.
    for (int y = 0; y < height; ++y, dst += dstStride, ref += refStride) {
      const __m128i h = L::round5(vertical<L>(ref, refStride));
      put<L, Average>(dst, yFrac == 2 ? h : _mm_avg_epu8(h, L::loadBytes(ref + (yFrac >> 1) * refStride)));
    }
    return;
  }
  if (xFrac == 2) {
    // j, f, q: horizontal sums of rows -2..height+2, then the vertical tap over them.
    typename L::V sums[21];
    for (int r = 0; r < height + 5; ++r) {
      sums[r] = horizontal<L>(ref + (r - 2) * refStride);
    }
    for (int y = 0; y < height; ++y, dst += dstStride) {
      const __m128i j = centre<L>(sums[y], sums[y + 1], sums[y + 2], sums[y + 3], sums[y + 4], sums[y + 5]);
      put<L, Average>(dst, yFrac == 2 ? j : _mm_avg_epu8(j, L::round5(sums[y + 2 + (yFrac >> 1)])));
    }
    return;
  }
  if (yFrac == 2) {
    // i, k: vertical sums of columns -2..width+2 (two overlapping vectors), then the horizontal tap over them.
    alignas(32) int16_t sums[kWidth + 5];
    for (int y = 0; y < height; ++y, dst += dstStride, ref += refStride) {
      L::save(sums, vertical<L>(ref - 2, refStride));
      L::save(sums + 5, vertical<L>(ref + 3, refStride));
      const __m128i j = centre<L>(L::load(sums), L::load(sums + 1), L::load(sums + 2), L::load(sums + 3),
                                  L::load(sums + 4), L::load(sums + 5));
      put<L, Average>(dst, _mm_avg_epu8(j, L::round5(L::load(sums + 2 + (xFrac >> 1)))));
    }
    return;
  }
  // e, g, p, r: b of row y or y + 1 with h of column x or x + 1.
  const Sample* rowRef = ref + (yFrac >> 1) * refStride;
  const Sample* columnRef = ref + (xFrac >> 1);
  for (int y = 0; y < height; ++y, dst += dstStride, rowRef += refStride, columnRef += refStride) {
    const __m128i b = L::round5(horizontal<L>(rowRef));
    const __m128i h = L::round5(vertical<L>(columnRef, refStride));
    put<L, Average>(dst, _mm_avg_epu8(b, h));
  }
}

/// Blocks 4 wide, two rows to a vector: row y in the low four lanes, row y + 1 in the high four. Each load takes
/// exactly four samples of each row, so nothing beyond the filter's reach is read.
struct RowPairs {
  static __m128i widen(const uint8_t* p, std::ptrdiff_t stride) {
    return _mm_cvtepu8_epi16(_mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(p)), _mm_cvtsi32_si128(load32(p + stride))));
  }
  static __m128i widen(const int16_t* p, std::ptrdiff_t stride) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
  }
  static __m128i loadBytes(const uint8_t* p, std::ptrdiff_t stride) {
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(p)), _mm_cvtsi32_si128(load32(p + stride)));
  }
  static __m128i loadBytes(const int16_t* p, std::ptrdiff_t stride) { return Lanes8::narrow(widen(p, stride)); }
  static void store(uint8_t* p, std::ptrdiff_t stride, __m128i bytes) {
    store32(p, _mm_cvtsi128_si32(bytes));
    store32(p + stride, _mm_extract_epi32(bytes, 1));
  }
  static void store(int16_t* p, std::ptrdiff_t stride, __m128i bytes) { save(p, stride, _mm_cvtepu8_epi16(bytes)); }
  static void save(int16_t* p, std::ptrdiff_t stride, __m128i wide) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), wide);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + stride), _mm_unpackhi_epi64(wide, wide));
  }
  static int load32(const uint8_t* p) {
    int value;
    __builtin_memcpy(&value, p, 4);
    return value;
  }
  static void store32(uint8_t* p, int value) { __builtin_memcpy(p, &value, 4); }
};

/// First-stage sums of a row pair between columns x and x + 1, and between rows y and y + 1.
template <typename Sample>
inline __m128i horizontalPair(const Sample* p, std::ptrdiff_t stride) {
  return tap6<Lanes8>(RowPairs::widen(p - 2, stride), RowPairs::widen(p - 1, stride), RowPairs::widen(p, stride),
                      RowPairs::widen(p + 1, stride), RowPairs::widen(p + 2, stride), RowPairs::widen(p + 3, stride));
}

template <typename Sample>
inline __m128i verticalPair(const Sample* p, std::ptrdiff_t stride) {
  return tap6<Lanes8>(RowPairs::widen(p - 2 * stride, stride), RowPairs::widen(p - stride, stride),
                      RowPairs::widen(p, stride), RowPairs::widen(p + stride, stride),
                      RowPairs::widen(p + 2 * stride, stride), RowPairs::widen(p + 3 * stride, stride));
}

/// The 4-wide block, two rows at a time (heights are even).
template <bool Average>
inline void putPair(uint8_t* p, std::ptrdiff_t stride, __m128i bytes) {
  RowPairs::store(p, stride, Average ? _mm_avg_epu8(bytes, RowPairs::loadBytes(p, stride)) : bytes);
}

template <bool Average>
inline void putPair(int16_t* p, std::ptrdiff_t stride, __m128i bytes) {
  if constexpr (Average) {
    RowPairs::save(p, stride, Lanes8::average(_mm_cvtepu8_epi16(bytes), RowPairs::widen(p, stride)));
  } else {
    RowPairs::store(p, stride, bytes);
  }
}

template <bool Average, typename Sample>
void interpolate4(Sample* dst, std::ptrdiff_t dstStride, const Sample* ref, std::ptrdiff_t refStride, int xFrac,
                  int yFrac, int height) {
  using L = Lanes8;
  const std::ptrdiff_t s = refStride;
  if (xFrac == 2 && yFrac != 0) {
    // j, f, q: horizontal sums of the row pairs from -2 on; pair y and the five after it give the vertical tap.
    __m128i sums[21];
    for (int r = 0; r < height + 5; ++r) {
      sums[r] = horizontalPair(ref + (r - 2) * s, s);
    }
    for (int y = 0; y < height; y += 2, dst += 2 * dstStride) {
      const __m128i j = centre<L>(sums[y], sums[y + 1], sums[y + 2], sums[y + 3], sums[y + 4], sums[y + 5]);
      putPair<Average>(dst, dstStride, yFrac == 2 ? j : _mm_avg_epu8(j, L::round5(sums[y + 2 + (yFrac >> 1)])));
    }
    return;
  }
  for (int y = 0; y < height; y += 2, dst += 2 * dstStride, ref += 2 * s) {
    __m128i out;
    if (yFrac == 0) {
      // a, b, c.
      const __m128i b = L::round5(horizontalPair(ref, s));
      out = xFrac == 2 ? b : _mm_avg_epu8(b, RowPairs::loadBytes(ref + (xFrac >> 1), s));
    } else if (xFrac == 0) {
      // d, h, n.
      const __m128i h = L::round5(verticalPair(ref, s));
      out = yFrac == 2 ? h : _mm_avg_epu8(h, RowPairs::loadBytes(ref + (yFrac >> 1) * s, s));
    } else if (yFrac == 2) {
      // i, k: vertical sums at the six column offsets of the horizontal tap.
      const __m128i v[6] = {verticalPair(ref - 2, s), verticalPair(ref - 1, s), verticalPair(ref, s),
                            verticalPair(ref + 1, s), verticalPair(ref + 2, s), verticalPair(ref + 3, s)};
      const __m128i j = centre<L>(v[0], v[1], v[2], v[3], v[4], v[5]);
      out = _mm_avg_epu8(j, L::round5(v[2 + (xFrac >> 1)]));
    } else {
      // e, g, p, r.
      const __m128i b = L::round5(horizontalPair(ref + (yFrac >> 1) * s, s));
      const __m128i h = L::round5(verticalPair(ref + (xFrac >> 1), s));
      out = _mm_avg_epu8(b, h);
    }
    putPair<Average>(dst, dstStride, out);
  }
}

template <bool Average, typename Sample>
void interpolateOfWidth(Sample* dst, std::ptrdiff_t dstStride, const Sample* ref, std::ptrdiff_t refStride, int xFrac,
                        int yFrac, int width, int height) {
  if (width == 16) {
    interpolate<Lanes16, Average>(dst, dstStride, ref, refStride, xFrac, yFrac, height);
  } else if (width == 8) {
    interpolate<Lanes8, Average>(dst, dstStride, ref, refStride, xFrac, yFrac, height);
  } else {
    interpolate4<Average>(dst, dstStride, ref, refStride, xFrac, yFrac, height);
  }
}

}  // namespace

void interpolateLuma8Avx2(uint8_t* dst, std::ptrdiff_t dstStride, const uint8_t* ref, std::ptrdiff_t refStride,
                          int xFrac, int yFrac, int width, int height, bool average) {
  if (average) {
    interpolateOfWidth<true>(dst, dstStride, ref, refStride, xFrac, yFrac, width, height);
  } else {
    interpolateOfWidth<false>(dst, dstStride, ref, refStride, xFrac, yFrac, width, height);
  }
}

bool interpolateLuma16Avx2(int16_t* dst, std::ptrdiff_t dstStride, const int16_t* ref, std::ptrdiff_t refStride,
                           int xFrac, int yFrac, int width, int height, bool average) {
  // The 6-tap reach along each fractional direction: the samples that the plain kernel reads, and no others.
  const int left = xFrac != 0 ? 2 : 0;
  const int top = yFrac != 0 ? 2 : 0;
  if (!samplesFitInBytes(ref - left - top * refStride, refStride, width + (xFrac != 0 ? 5 : 0),
                         height + (yFrac != 0 ? 5 : 0))) {
    return false;
  }
  if (average) {
    interpolateOfWidth<true>(dst, dstStride, ref, refStride, xFrac, yFrac, width, height);
  } else {
    interpolateOfWidth<false>(dst, dstStride, ref, refStride, xFrac, yFrac, width, height);
  }
  return true;
}

}  // namespace h264
