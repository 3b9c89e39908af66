/*
 * Interpolates chroma blocks bilinearly from the four reference samples around each position, with
 * weights in eighths, either for one plane or for Cb and Cr together. Byte samples go straight
 * through. 16-bit samples use the same 16-bit arithmetic, which is exact only for values in
 * 0..255, so their entry points check the reference area and return false, with the destination
 * unwritten, when a sample lies outside. The one-plane path checks before it computes; the paired
 * path checks while it computes and stores afterwards.
 */
#include "common/kernels/x86/interpolation_avx2.h"

#include <immintrin.h>

#include "common/kernels/x86/byte_range_avx2.h"
#include "common/kernels/x86/signed_average_avx2.h"

namespace h264 {
namespace {

/// Eight samples, or four, from `row` as 16-bit lanes.
template <int Width>
inline __m128i loadWide(const uint8_t* row) {
  if constexpr (Width == 8) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
  } else {
    // Copies exactly four bytes, so nothing right of the block is read and `row` needs no
    // alignment.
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
  // No narrowing is needed here: the lanes already have the size of the samples.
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
  // The four weights always sum to 64, hence the rounding term of 32 and the shift by 6. For xFrac
  // = 2 and yFrac = 4 they are 24, 8, 24 and 8; samples 10, 20 over 30, 40 then give (1440 + 32)
  // >> 6 = 23.
  const __m128i rounding = _mm_set1_epi16(32);
  // One column right of the block and one row below it are read even when xFrac or yFrac is 0, so
  // the reference must be readable there.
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
    // The lower row of this step is the upper row of the next, so each reference row is loaded
    // just once.
    a0 = c0;
    a1 = c1;
  }
}

// --- Both chroma planes in one pass -----------------------------------------------------------------------------
// Cb and Cr of a block share the vector, so the rows of the two planes go side by side into one vector: Cb in the
// low lanes, Cr in the high ones. Blocks 8 wide fill 16 lanes of a 256-bit vector, 4 and 2 wide 8 or 4 lanes of a
// 128-bit one.

inline __m128i mul(__m128i a, __m128i b) {
  // These overloads give 128-bit and 256-bit vectors the same operation names, so that
  // interpolatePair is written once for both sizes.
  return _mm_mullo_epi16(a, b);
}
inline __m256i mul(__m256i a, __m256i b) {
  return _mm256_mullo_epi16(a, b);
}
inline __m128i add(__m128i a, __m128i b) {
  return _mm_add_epi16(a, b);
}
inline __m256i add(__m256i a, __m256i b) {
  return _mm256_add_epi16(a, b);
}
inline __m128i either(__m128i a, __m128i b) {
  return _mm_or_si128(a, b);
}
inline __m256i either(__m256i a, __m256i b) {
  return _mm256_or_si256(a, b);
}
inline __m128i shift6(__m128i a) {
  // A logical shift is enough, since sums of samples in 0..255 are not negative.
  return _mm_srli_epi16(a, 6);
}
inline __m256i shift6(__m256i a) {
  return _mm256_srli_epi16(a, 6);
}
template <typename V>
inline V broadcast(int value) {
  if constexpr (sizeof(V) == 32) {
    return _mm256_set1_epi16(static_cast<int16_t>(value));
  } else {
    return _mm_set1_epi16(static_cast<int16_t>(value));
  }
}
/// True when no lane has a bit of its high byte set: every sample lies in 0..255.
inline bool bytesOnly(__m128i any) {
  // The high byte is nonzero for 256 (0x0100) as well as for -1 (0xFFFF), so one mask catches both
  // ends of the range.
  return _mm_testz_si128(any, _mm_set1_epi16(static_cast<int16_t>(0xFF00))) != 0;
}
inline bool bytesOnly(__m256i any) {
  return _mm256_testz_si256(any, _mm256_set1_epi16(static_cast<int16_t>(0xFF00))) != 0;
}

inline int load32(const void* p) {
  int value;
  __builtin_memcpy(&value, p, 4);
  return value;
}
inline int load16(const void* p) {
  uint16_t value;
  __builtin_memcpy(&value, p, 2);
  return value;
}
inline void store32(void* p, int value) {
  __builtin_memcpy(p, &value, 4);
}
inline void store16(void* p, int value) {
  const auto narrow = static_cast<uint16_t>(value);
  __builtin_memcpy(p, &narrow, 2);
}

/// Width samples of a Cb row and of a Cr row as 16-bit lanes, reading nothing beyond them.
template <int Width>
inline auto loadPair(const uint8_t* cb, const uint8_t* cr) {
  // The return type follows Width: a 256-bit vector for 8, a 128-bit one for 4 and 2.
  // interpolatePair derives its vector type from it.
  if constexpr (Width == 8) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr))));
  } else if constexpr (Width == 4) {
    return _mm_cvtepu8_epi16(_mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(cb)), _mm_cvtsi32_si128(load32(cr))));
  } else {
    return _mm_cvtepu8_epi16(_mm_unpacklo_epi16(_mm_cvtsi32_si128(load16(cb)), _mm_cvtsi32_si128(load16(cr))));
  }
}

template <int Width>
inline auto loadPair(const int16_t* cb, const int16_t* cr) {
  if constexpr (Width == 8) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr)), 1);
  } else if constexpr (Width == 4) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)));
  } else {
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(cb)), _mm_cvtsi32_si128(load32(cr)));
  }
}

/// Stores the 16-bit lanes of `pair`, which lie in 0..255, back to the two rows.
template <int Width, typename V>
inline void storePair(uint8_t* cb, uint8_t* cr, V pair) {
  if constexpr (Width == 8) {
    // Packing the two halves as separate 128-bit operands keeps their order, so Cb fills the low
    // eight bytes and Cr the high eight without a permute.
    const __m128i narrow = _mm_packus_epi16(_mm256_castsi256_si128(pair), _mm256_extracti128_si256(pair, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), narrow);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_unpackhi_epi64(narrow, narrow));
  } else {
    const __m128i narrow = _mm_packus_epi16(pair, pair);
    if constexpr (Width == 4) {
      store32(cb, _mm_cvtsi128_si32(narrow));
      store32(cr, _mm_extract_epi32(narrow, 1));
    } else {
      // Two Cb bytes sit in the low 16 bits and two Cr bytes in the high 16; store16 drops
      // whatever lies above the low half.
      const int both = _mm_cvtsi128_si32(narrow);
      store16(cb, both);
      store16(cr, both >> 16);
    }
  }
}

template <int Width, typename V>
inline void storePair(int16_t* cb, int16_t* cr, V pair) {
  if constexpr (Width == 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(pair));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(pair, 1));
  } else if constexpr (Width == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), pair);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_unpackhi_epi64(pair, pair));
  } else {
    store32(cb, _mm_cvtsi128_si32(pair));
    store32(cr, _mm_extract_epi32(pair, 1));
  }
}

/// Writes a row pair of results, or with `Average` their rounded mean with the prediction already there (the list-1
/// half of a default bi-prediction).
template <int Width, bool Average, typename Sample, typename V>
inline void putPair(const ChromaPair<Sample>& pair, int y, V out) {
  Sample* cb = pair.dstCb + y * pair.dstCbStride;
  Sample* cr = pair.dstCr + y * pair.dstCrStride;
  if constexpr (Average) {
    // The destination must be read before storePair overwrites it. The range check in
    // interpolatePair covers reference samples only, not this earlier prediction.
    out = averageSigned16(out, loadPair<Width>(cb, cr));
  }
  storePair<Width>(cb, cr, out);
}

template <int Width, bool Average, typename Sample>
bool interpolatePair(const ChromaPair<Sample>& pair, int xFrac, int yFrac, int height) {
  using V = decltype(loadPair<Width>(pair.refCb, pair.refCr));
  // Sums of samples in 0..255 stay below 2^14, as in the one-plane kernel.
  const V wa = broadcast<V>((8 - xFrac) * (8 - yFrac));
  const V wb = broadcast<V>(xFrac * (8 - yFrac));
  const V wc = broadcast<V>((8 - xFrac) * yFrac);
  const V wd = broadcast<V>(xFrac * yFrac);
  const V rounding = broadcast<V>(32);
  const Sample* cb = pair.refCb;
  const Sample* cr = pair.refCr;
  V a0 = loadPair<Width>(cb, cr);
  V a1 = loadPair<Width>(cb + 1, cr + 1);
  // 16-bit samples: every row read is checked on the way, the results held until the check has passed.
  V any = either(a0, a1);
  // Only 16-bit samples use this buffer, one vector per row pair, which limits their blocks to a
  // height of 16.
  V held[16];
  for (int y = 0; y < height; ++y) {
    // The pointers advance before the load, so step y reads row y + 1; row 0 was loaded ahead of
    // the loop.
    cb += pair.refCbStride;
    cr += pair.refCrStride;
    const V c0 = loadPair<Width>(cb, cr);
    const V c1 = loadPair<Width>(cb + 1, cr + 1);
    const V sum = add(add(mul(wa, a0), mul(wb, a1)), add(mul(wc, c0), mul(wd, c1)));
    const V out = shift6(add(sum, rounding));
    // Bytes cannot leave 0..255, so their rows are written at once and need no check.
    if constexpr (sizeof(Sample) == 1) {
      putPair<Width, Average>(pair, y, out);
    } else {
      // OR-ing all rows together keeps any high-byte bit that occurred, which leaves a single test
      // after the loop instead of one per row.
      any = either(any, either(c0, c1));
      held[y] = out;
    }
    a0 = c0;
    a1 = c1;
  }
  if constexpr (sizeof(Sample) == 2) {
    // Out-of-range samples may have wrapped in the 16-bit products, so the held results are
    // dropped. Storing them earlier would, with Average, also have destroyed the list-0 prediction
    // that another attempt needs.
    if (!bytesOnly(any)) {
      return false;
    }
    for (int y = 0; y < height; ++y) {
      putPair<Width, Average>(pair, y, held[y]);
    }
  }
  return true;
}

template <bool Average, typename Sample>
bool interpolatePairOfWidth(const ChromaPair<Sample>& pair, int xFrac, int yFrac, int width, int height) {
  switch (width) {
    case 8:
      return interpolatePair<8, Average>(pair, xFrac, yFrac, height);
    case 4:
      return interpolatePair<4, Average>(pair, xFrac, yFrac, height);
    // Any width other than 8 or 4 ends up here and is processed as 2.
    default:
      return interpolatePair<2, Average>(pair, xFrac, yFrac, height);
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
  // The area includes the extra column and row that the bilinear filter reads. Widths 8 and 4 make
  // it 9 or 5 columns, within the 5 to 32 that samplesFitInBytes accepts.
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

void interpolateChromaPair8Avx2(const ChromaPair<uint8_t>& pair, int xFrac, int yFrac, int width, int height,
                                bool average) {
  // Turning the flag into a template argument here keeps the choice out of the row loop. The
  // result can be ignored because byte samples always yield true.
  if (average) {
    interpolatePairOfWidth<true>(pair, xFrac, yFrac, width, height);
  } else {
    interpolatePairOfWidth<false>(pair, xFrac, yFrac, width, height);
  }
}

bool interpolateChromaPair16Avx2(const ChromaPair<int16_t>& pair, int xFrac, int yFrac, int width, int height,
                                 bool average) {
  // On false the caller still has both destination planes as they were and must produce the block
  // in another way.
  return average ? interpolatePairOfWidth<true>(pair, xFrac, yFrac, width, height)
                 : interpolatePairOfWidth<false>(pair, xFrac, yFrac, width, height);
}

}  // namespace h264
