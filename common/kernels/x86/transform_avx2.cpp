#include "common/kernels/x86/transform_avx2.h"

#include <immintrin.h>

#include "common/kernels/flat_quantiser.h"
#include "common/kernels/x86/quantise_core_avx2.h"

namespace h264 {
namespace {

// Every pass works on vectors that hold one row or one column of the block, one element per 32-bit lane; a transpose
// between the passes turns the horizontal pass into the same vertical butterfly.

// ---- 4x4: four __m128i.

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
  const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab0, cd0);
  b = _mm_unpackhi_epi64(ab0, cd0);
  c = _mm_unpacklo_epi64(ab1, cd1);
  d = _mm_unpackhi_epi64(ab1, cd1);
}

/// The forward butterfly over x[0..3]: (s03 + s12, 2 d03 + d12, s03 - s12, d03 - 2 d12).
inline void forward4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i s03 = _mm_add_epi32(x0, x3), d03 = _mm_sub_epi32(x0, x3);
  const __m128i s12 = _mm_add_epi32(x1, x2), d12 = _mm_sub_epi32(x1, x2);
  x0 = _mm_add_epi32(s03, s12);
  x1 = _mm_add_epi32(_mm_add_epi32(d03, d03), d12);
  x2 = _mm_sub_epi32(s03, s12);
  x3 = _mm_sub_epi32(d03, _mm_add_epi32(d12, d12));
}

/// The inverse butterfly of 8.5.12.2 over x[0..3].
inline void inverse4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i e = _mm_add_epi32(x0, x2), f = _mm_sub_epi32(x0, x2);
  const __m128i g = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3), h = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
  x0 = _mm_add_epi32(e, h);
  x1 = _mm_add_epi32(f, g);
  x2 = _mm_sub_epi32(f, g);
  x3 = _mm_sub_epi32(e, h);
}

inline __m128i load4(const int16_t* p) {
  return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

/// The low 16 bits of each lane of a and b, a first (the plain int16 casts).
inline __m128i low16(__m128i a, __m128i b) {
  const __m128i mask = _mm_set1_epi32(0xFFFF);
  return _mm_packus_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
}

/// The residual rows of a 4x4 block from its coefficient rows, (x + 32) >> 6 applied.
inline void inverse4x4Rows(__m128i r[4]) {
  transpose4(r[0], r[1], r[2], r[3]);
  inverse4(r[0], r[1], r[2], r[3]);  // lanes: rows; vectors: the columns of the row pass
  transpose4(r[0], r[1], r[2], r[3]);
  inverse4(r[0], r[1], r[2], r[3]);
  const __m128i round = _mm_set1_epi32(32);
  for (int y = 0; y < 4; ++y) {
    r[y] = _mm_srai_epi32(_mm_add_epi32(r[y], round), 6);
  }
}

inline void inverse4x4Rows(const int16_t* c, __m128i r[4]) {
  r[0] = load4(c);
  r[1] = load4(c + 4);
  r[2] = load4(c + 8);
  r[3] = load4(c + 12);
  inverse4x4Rows(r);
}

/// prediction += residual rows r, two rows at a time, clipped to 0..255 when `clip`.
inline void addRows4x4(int16_t* dst, std::ptrdiff_t stride, const __m128i r[4], bool clip) {
  for (int y = 0; y < 4; y += 2) {
    int16_t* row0 = dst + y * stride;
    int16_t* row1 = row0 + stride;
    __m128i s0 = _mm_add_epi32(load4(row0), r[y]);
    __m128i s1 = _mm_add_epi32(load4(row1), r[y + 1]);
    if (clip) {
      const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(255);
      s0 = _mm_min_epi32(_mm_max_epi32(s0, zero), top);
      s1 = _mm_min_epi32(_mm_max_epi32(s1, zero), top);
    }
    const __m128i rows = low16(s0, s1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), rows);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(rows, rows));
  }
}

/// The forward transform of four rows (one per vector), stored as 16 coefficients.
inline void forward4x4Rows(__m128i r0, __m128i r1, __m128i r2, __m128i r3, int16_t* coefficients) {
  transpose4(r0, r1, r2, r3);
  forward4(r0, r1, r2, r3);
  transpose4(r0, r1, r2, r3);
  forward4(r0, r1, r2, r3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients), low16(r0, r1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8), low16(r2, r3));
}

/// Four samples of source minus prediction, kept to 16 bits as the plain difference blocks are.
inline __m128i loadDifference4(const int16_t* source, const int16_t* prediction) {
  return _mm_cvtepi16_epi32(_mm_sub_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction))));
}

// ---- 8x8: eight __m256i.

inline void transpose8(__m256i v[8]) {
  const __m256i a0 = _mm256_unpacklo_epi32(v[0], v[1]), a1 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(v[2], v[3]), a3 = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i a4 = _mm256_unpacklo_epi32(v[4], v[5]), a5 = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i a6 = _mm256_unpacklo_epi32(v[6], v[7]), a7 = _mm256_unpackhi_epi32(v[6], v[7]);
  const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  v[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
  v[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
  v[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
  v[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
  v[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  v[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  v[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  v[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

inline __m256i add(__m256i a, __m256i b) {
  return _mm256_add_epi32(a, b);
}
inline __m256i sub(__m256i a, __m256i b) {
  return _mm256_sub_epi32(a, b);
}
template <int kShift>
inline __m256i sra(__m256i a) {
  return _mm256_srai_epi32(a, kShift);
}

/// The forward 8-point butterfly of the plain forward8Point, over v[0..7].
inline void forward8(__m256i v[8]) {
  const __m256i a0 = add(v[0], v[7]), a1 = add(v[1], v[6]), a2 = add(v[2], v[5]), a3 = add(v[3], v[4]);
  const __m256i b0 = add(a0, a3), b1 = add(a1, a2), b2 = sub(a0, a3), b3 = sub(a1, a2);
  const __m256i a4 = sub(v[0], v[7]), a5 = sub(v[1], v[6]), a6 = sub(v[2], v[5]), a7 = sub(v[3], v[4]);
  const __m256i b4 = add(add(add(a5, a6), sra<1>(a4)), a4);
  const __m256i b5 = sub(sub(a4, a7), add(sra<1>(a6), a6));
  const __m256i b6 = sub(add(a4, a7), add(sra<1>(a5), a5));
  const __m256i b7 = add(add(sub(a5, a6), sra<1>(a7)), a7);
  v[0] = add(b0, b1);
  v[2] = add(b2, sra<1>(b3));
  v[4] = sub(b0, b1);
  v[6] = sub(sra<1>(b2), b3);
  v[1] = add(b4, sra<2>(b7));
  v[3] = add(b5, sra<2>(b6));
  v[5] = sub(b6, sra<2>(b5));
  v[7] = sub(sra<2>(b4), b7);
}

/// The inverse 8-point butterfly of 8.5.13.2 over v[0..7].
inline void inverse8(__m256i v[8]) {
  const __m256i d0 = v[0], d1 = v[1], d2 = v[2], d3 = v[3], d4 = v[4], d5 = v[5], d6 = v[6], d7 = v[7];
  const __m256i e0 = add(d0, d4);
  const __m256i e1 = sub(sub(sub(d5, d3), d7), sra<1>(d7));
  const __m256i e2 = sub(d0, d4);
  const __m256i e3 = sub(sub(add(d1, d7), d3), sra<1>(d3));
  const __m256i e4 = sub(sra<1>(d2), d6);
  const __m256i e5 = add(add(sub(d7, d1), d5), sra<1>(d5));
  const __m256i e6 = add(d2, sra<1>(d6));
  const __m256i e7 = add(add(add(d3, d5), d1), sra<1>(d1));
  const __m256i f0 = add(e0, e6), f1 = add(e1, sra<2>(e7)), f2 = add(e2, e4), f3 = add(e3, sra<2>(e5));
  const __m256i f4 = sub(e2, e4), f5 = sub(sra<2>(e3), e5), f6 = sub(e0, e6), f7 = sub(e7, sra<2>(e1));
  v[0] = add(f0, f7);
  v[1] = add(f2, f5);
  v[2] = add(f4, f3);
  v[3] = add(f6, f1);
  v[4] = sub(f6, f1);
  v[5] = sub(f4, f3);
  v[6] = sub(f2, f5);
  v[7] = sub(f0, f7);
}

inline __m256i load8(const int16_t* p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

/// Rows a and b as 16 int16 (a's 8 first), each lane's low 16 bits.
inline __m256i low16(__m256i a, __m256i b) {
  const __m256i mask = _mm256_set1_epi32(0xFFFF);
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask)), 0xD8);
}

/// The forward transform of eight rows (one per vector), stored as 64 coefficients.
inline void forward8x8Rows(__m256i v[8], int16_t* coefficients) {
  transpose8(v);
  forward8(v);
  transpose8(v);
  forward8(v);
  for (int i = 0; i < 8; i += 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 8 * i), low16(v[i], v[i + 1]));
  }
}

inline __m256i loadDifference8(const int16_t* source, const int16_t* prediction) {
  return _mm256_cvtepi16_epi32(_mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction))));
}

/// The residual rows of an 8x8 block from its coefficient rows, (x + 32) >> 6 applied.
inline void inverse8x8Rows(__m256i r[8]) {
  transpose8(r);
  inverse8(r);
  transpose8(r);
  inverse8(r);
  const __m256i round = _mm256_set1_epi32(32);
  for (int i = 0; i < 8; ++i) {
    r[i] = sra<6>(add(r[i], round));
  }
}

inline void inverse8x8Rows(const int16_t* c, __m256i r[8]) {
  for (int i = 0; i < 8; ++i) {
    r[i] = load8(c + 8 * i);
  }
  inverse8x8Rows(r);
}

/// prediction += residual rows r, two rows at a time, clipped to 0..255 when `clip`.
inline void addRows8x8(int16_t* dst, std::ptrdiff_t stride, const __m256i r[8], bool clip) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  for (int y = 0; y < 8; y += 2) {
    int16_t* row0 = dst + y * stride;
    int16_t* row1 = row0 + stride;
    __m256i s0 = add(load8(row0), r[y]);
    __m256i s1 = add(load8(row1), r[y + 1]);
    if (clip) {
      s0 = _mm256_min_epi32(_mm256_max_epi32(s0, zero), top);
      s1 = _mm256_min_epi32(_mm256_max_epi32(s1, zero), top);
    }
    const __m256i rows = low16(s0, s1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(rows, 1));
  }
}

}  // namespace

void forward4x4Avx2(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients) {
  forward4x4Rows(load4(residual), load4(residual + stride), load4(residual + 2 * stride), load4(residual + 3 * stride),
                 coefficients);
}

void forward4x4DifferenceAvx2(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride,
                              int16_t* coefficients) {
  forward4x4Rows(loadDifference4(source, prediction), loadDifference4(source + stride, prediction + stride),
                 loadDifference4(source + 2 * stride, prediction + 2 * stride),
                 loadDifference4(source + 3 * stride, prediction + 3 * stride), coefficients);
}

void forward8x8Avx2(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients) {
  __m256i v[8];
  for (int i = 0; i < 8; ++i) {
    v[i] = load8(residual + i * stride);
  }
  forward8x8Rows(v, coefficients);
}

void forward8x8DifferenceAvx2(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride,
                              int16_t* coefficients) {
  __m256i v[8];
  for (int i = 0; i < 8; ++i) {
    v[i] = loadDifference8(source + i * stride, prediction + i * stride);
  }
  forward8x8Rows(v, coefficients);
}

void addInverse4x4Avx2(int16_t* dst, std::ptrdiff_t stride, const int16_t* coefficients, bool clip) {
  __m128i r[4];
  inverse4x4Rows(coefficients, r);
  addRows4x4(dst, stride, r, clip);
}

namespace {

/// codeFlat4x4Avx2 past its proof, on the difference rows r. Out of line, so that the blocks the proof clears save
/// and restore no registers for it.
[[gnu::noinline]] int codeTransformed4x4(__m128i r0, __m128i r1, __m128i r2, __m128i r3, int16_t* prediction,
                                         std::ptrdiff_t stride, int16_t* levels, const FlatBlockRule& rule, bool clip) {
  __m128i r[4] = {r0, r1, r2, r3};
  // The forward transform of the difference, its 16 coefficients in one vector.
  transpose4(r[0], r[1], r[2], r[3]);
  forward4(r[0], r[1], r[2], r[3]);
  transpose4(r[0], r[1], r[2], r[3]);
  forward4(r[0], r[1], r[2], r[3]);
  const __m256i coefficients = _mm256_set_m128i(low16(r[2], r[3]), low16(r[0], r[1]));

  __m256i level;
  __m256i sums = _mm256_setzero_si256();
  const __m256i values =
      quantiseFlat16(coefficients, rule.mf, rule.norm, _mm256_set1_epi32(static_cast<int32_t>(rule.offset)),
                     _mm_cvtsi32_si128(rule.shift), _mm_cvtsi32_si128(rule.per), level, sums);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels), level);
  const int sum = horizontalSum(sums);
  if (sum == 0) {
    return 0;
  }
  // The dequantised values straight into the inverse transform.
  const __m128i rows01 = _mm256_castsi256_si128(values), rows23 = _mm256_extracti128_si256(values, 1);
  r[0] = _mm_cvtepi16_epi32(rows01);
  r[1] = _mm_cvtepi16_epi32(_mm_unpackhi_epi64(rows01, rows01));
  r[2] = _mm_cvtepi16_epi32(rows23);
  r[3] = _mm_cvtepi16_epi32(_mm_unpackhi_epi64(rows23, rows23));
  inverse4x4Rows(r);
  addRows4x4(prediction, stride, r, clip);
  return sum;
}

}  // namespace

int codeFlat4x4Avx2(const int16_t* source, int16_t* prediction, std::ptrdiff_t stride, int16_t* levels,
                    const FlatBlockRule& rule, bool clip) {
  const __m128i r0 = loadDifference4(source, prediction);
  const __m128i r1 = loadDifference4(source + stride, prediction + stride);
  const __m128i r2 = loadDifference4(source + 2 * stride, prediction + 2 * stride);
  const __m128i r3 = loadDifference4(source + 3 * stride, prediction + 3 * stride);
  // Most blocks of a good prediction have no level: their sum of absolute differences proves it (at most 16 times
  // 32768, exact in 32-bit lanes), and they need no transform.
  __m128i absolute = _mm_add_epi32(_mm_add_epi32(_mm_abs_epi32(r0), _mm_abs_epi32(r1)),
                                   _mm_add_epi32(_mm_abs_epi32(r2), _mm_abs_epi32(r3)));
  absolute = _mm_add_epi32(absolute, _mm_shuffle_epi32(absolute, 0x4E));
  absolute = _mm_add_epi32(absolute, _mm_shuffle_epi32(absolute, 0xB1));
  if (provablyZero4x4(static_cast<uint32_t>(_mm_cvtsi128_si32(absolute)), rule.weightedMf, rule.offset, rule.shift)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels), _mm256_setzero_si256());
    return 0;
  }
  return codeTransformed4x4(r0, r1, r2, r3, prediction, stride, levels, rule, clip);
}

void addInverse4x4Avx2(uint8_t* dst, std::ptrdiff_t stride, const int16_t* coefficients) {
  __m128i r[4];
  inverse4x4Rows(coefficients, r);
  for (int y = 0; y < 4; ++y) {
    uint8_t* row = dst + y * stride;
    int32_t samples;
    __builtin_memcpy(&samples, row, 4);
    const __m128i sum = _mm_add_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(samples)), r[y]);
    // Saturation to int16 and then to 0..255 is the clip to 0..255.
    const __m128i words = _mm_packs_epi32(sum, sum);
    samples = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    __builtin_memcpy(row, &samples, 4);
  }
}

void addInverse8x8Avx2(int16_t* dst, std::ptrdiff_t stride, const int16_t* coefficients, bool clip) {
  __m256i r[8];
  inverse8x8Rows(coefficients, r);
  addRows8x8(dst, stride, r, clip);
}

int codeFlat8x8Avx2(const int16_t* source, int16_t* prediction, std::ptrdiff_t stride, int16_t* levels,
                    const FlatBlockRule& rule, bool clip) {
  const uint16_t* const mf = rule.mf;
  const uint16_t* const norm = rule.norm;
  __m256i r[8];
  for (int i = 0; i < 8; ++i) {
    r[i] = loadDifference8(source + i * stride, prediction + i * stride);
  }
  transpose8(r);
  forward8(r);
  transpose8(r);
  forward8(r);

  // Two coefficient rows per vector of 16.
  const __m256i offsets = _mm256_set1_epi32(static_cast<int32_t>(rule.offset));
  const __m128i levelShift = _mm_cvtsi32_si128(rule.shift), valueShift = _mm_cvtsi32_si128(rule.per);
  __m256i sums = _mm256_setzero_si256();
  __m256i values[4];
  for (int k = 0; k < 4; ++k) {
    __m256i level;
    values[k] = quantiseFlat16(low16(r[2 * k], r[2 * k + 1]), mf + 16 * k, norm + 16 * k, offsets, levelShift,
                               valueShift, level, sums);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + 16 * k), level);
  }
  const int sum = horizontalSum(sums);
  if (sum == 0) {
    // The residual is 0: adding it only clips.
    for (int i = 0; i < 8; ++i) {
      r[i] = _mm256_setzero_si256();
    }
  } else {
    for (int k = 0; k < 4; ++k) {
      r[2 * k] = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(values[k]));
      r[2 * k + 1] = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(values[k], 1));
    }
    inverse8x8Rows(r);
  }
  if (sum != 0 || clip) {
    addRows8x8(prediction, stride, r, clip);
  }
  return sum;
}

void addInverse8x8Avx2(uint8_t* dst, std::ptrdiff_t stride, const int16_t* coefficients) {
  __m256i r[8];
  inverse8x8Rows(coefficients, r);
  for (int y = 0; y < 8; y += 2) {
    uint8_t* row0 = dst + y * stride;
    uint8_t* row1 = row0 + stride;
    const __m256i s0 = add(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0))), r[y]);
    const __m256i s1 = add(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1))), r[y + 1]);
    // Saturation to int16 and then to 0..255 is the clip to 0..255; packs work within 128-bit halves.
    const __m256i words = _mm256_packs_epi32(s0, s1);  // row0 0..3, row1 0..3 | row0 4..7, row1 4..7
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    // bytes: row0 0..3, row1 0..3, row0 4..7, row1 4..7.
    const __m128i ordered = _mm_shuffle_epi32(bytes, 0xD8);  // row0 0..7, row1 0..7
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), ordered);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(ordered, ordered));
  }
}

void blockSads8x8Avx2(const int16_t* source, const int16_t* prediction, std::ptrdiff_t stride, uint32_t sads[4]) {
  // Each row's eight |differences| widened to 32-bit lanes without sign (-32768 gives 32768): lanes 0..3 belong to
  // the left block, 4..7 to the right one.
  __m256i top = _mm256_setzero_si256(), bottom = _mm256_setzero_si256();
  for (int y = 0; y < 8; ++y) {
    const __m128i difference =
        _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + y * stride)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + y * stride)));
    const __m256i magnitude = _mm256_cvtepu16_epi32(_mm_abs_epi16(difference));
    if (y < 4) {
      top = add(top, magnitude);
    } else {
      bottom = add(bottom, magnitude);
    }
  }
  // Two pairwise additions (within 128-bit halves): lanes 0 and 1 hold blocks 0 and 2, lanes 4 and 5 blocks 1 and 3.
  const __m256i pairs = _mm256_hadd_epi32(top, bottom);
  const __m256i sums = _mm256_hadd_epi32(pairs, pairs);
  sads[0] = static_cast<uint32_t>(_mm256_extract_epi32(sums, 0));
  sads[1] = static_cast<uint32_t>(_mm256_extract_epi32(sums, 4));
  sads[2] = static_cast<uint32_t>(_mm256_extract_epi32(sums, 1));
  sads[3] = static_cast<uint32_t>(_mm256_extract_epi32(sums, 5));
}

}  // namespace h264
