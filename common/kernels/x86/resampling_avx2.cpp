/*
 * Resamples picture and residual lines in two passes, and tests blocks for non-zero samples. On
 * the picture path a line is padded so that the taps can reach past its ends, filtered
 * horizontally into unscaled int sums, and several such rows are then weighted together, rounded
 * and divided by 1024. On the residual path both passes interpolate between two values in
 * sixteenths, and the second takes off the combined scale of 256. The filters run whole vectors
 * first and finish the leftover columns in plain arithmetic, which has to give the same integers,
 * since the column count alone decides which code a sample meets.
 */
#include "common/kernels/x86/resampling_avx2.h"

#include <immintrin.h>

#include <algorithm>

namespace h264 {

void filterRowVerticalAvx2(int* out, const int* const* rows, const int* taps, int tapCount, int count) {
  const __m256i rounding = _mm256_set1_epi32(512);
  // Adding 1023 to a negative sum before the shift makes it truncate toward zero, as the division does.
  const __m256i towardZero = _mm256_set1_epi32(1023);
  // Room for four taps, so tapCount may not exceed 4.
  __m256i weights[4];
  for (int t = 0; t < tapCount; ++t) {
    weights[t] = _mm256_set1_epi32(taps[t]);
  }
  const auto at = [](const int* row, int i) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)); };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i sum = rounding;
    for (int t = 0; t < tapCount; ++t) {
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(weights[t], at(rows[t], i)));
    }
    // The shifted sign is all ones for negative sums only, so the others get no bias. A sum of -1
    // becomes 1022 and gives 0, where the bare shift would give -1; a sum of 1 with the bias would
    // wrongly give 1.
    const __m256i adjusted = _mm256_add_epi32(sum, _mm256_and_si256(_mm256_srai_epi32(sum, 31), towardZero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_srai_epi32(adjusted, 10));
  }
  // The last count % 8 columns. Signed division truncates toward zero by itself, so no bias is
  // needed here.
  for (; i < count; ++i) {
    int sum = 512;
    for (int t = 0; t < tapCount; ++t) {
      sum += taps[t] * rows[t][i];
    }
    out[i] = sum / 1024;
  }
}

namespace {

/// filterRowVerticalClippedAvx2 with its tap count fixed, so that the tap loop unrolls.
template <int kTaps>
void filterRowVerticalClippedTaps(int16_t* out, const int* const* rows, const int* taps, int count, int low, int high) {
  const __m256i rounding = _mm256_set1_epi32(512);
  const __m256i towardZero = _mm256_set1_epi32(1023);
  const __m256i lowest = _mm256_set1_epi32(low);
  const __m256i highest = _mm256_set1_epi32(high);
  __m256i weights[kTaps];
  for (int t = 0; t < kTaps; ++t) {
    weights[t] = _mm256_set1_epi32(taps[t]);
  }
  // As filterRowVerticalAvx2, then clipped: the clipped values lie in 16 bits, so the saturating pack is exact.
  const auto eight = [&](int i) {
    __m256i sum = rounding;
    for (int t = 0; t < kTaps; ++t) {
      const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(weights[t], row));
    }
    const __m256i adjusted = _mm256_add_epi32(sum, _mm256_and_si256(_mm256_srai_epi32(sum, 31), towardZero));
    // Clipping comes after the division, as in the plain loop below, and needs low <= high for the
    // two orders of min and max to agree.
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(adjusted, 10), lowest), highest);
  };
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // The pack interleaves the 128-bit halves of its inputs; the permutation puts the columns back in order.
    const __m256i packed = _mm256_packs_epi32(eight(i), eight(i + 8));
    // The pack leaves columns 0..3, 8..11, 4..7, 12..15; 0xD8 takes these quarters in the order 0,
    // 2, 1, 3.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  // There is no step of eight here, so up to 15 columns go through the plain loop.
  for (; i < count; ++i) {
    int sum = 512;
    for (int t = 0; t < kTaps; ++t) {
      sum += taps[t] * rows[t][i];
    }
    out[i] = static_cast<int16_t>(std::min(std::max(sum / 1024, low), high));
  }
}

}  // namespace

void filterRowVerticalClippedAvx2(int16_t* out, const int* const* rows, const int* taps, int tapCount, int count,
                                  int low, int high) {
  // Every tap count other than 4 runs as two taps and reads just the first two rows and weights.
  if (tapCount == 4) {
    return filterRowVerticalClippedTaps<4>(out, rows, taps, count, low, high);
  }
  filterRowVerticalClippedTaps<2>(out, rows, taps, count, low, high);
}

namespace {

/// filterLineHorizontalAvx2 with its tap count fixed, so that the tap loop unrolls.
template <int kTaps>
void filterLineHorizontalTaps(int* out, const int* paddedLine, const int* starts, const int* const* weights,
                              int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts + i));
    __m256i sum = _mm256_setzero_si256();
    for (int t = 0; t < kTaps; ++t) {
      // Moving the base by t makes one vector of start indices serve all taps: a start of 5 reads
      // paddedLine[7] for t = 2. The scale of 4 is the size of an int. Nothing checks the indices,
      // so each start and the kTaps - 1 samples after it must lie inside the padded line.
      const __m256i samples = _mm256_i32gather_epi32(paddedLine + t, first, 4);
      // Weights differ from column to column here, unlike the vertical pass with its one weight
      // per tap.
      const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights[t] + i));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(weight, samples));
    }
    // Stored without rounding or division, so that no precision is lost before the vertical pass.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sum);
  }
  for (; i < count; ++i) {
    int sum = 0;
    for (int t = 0; t < kTaps; ++t) {
      sum += weights[t][i] * paddedLine[starts[i] + t];
    }
    out[i] = sum;
  }
}

}  // namespace

void filterLineHorizontalAvx2(int* out, const int* paddedLine, const int* starts, const int* const* weights,
                              int tapCount, int count) {
  if (tapCount == 4) {
    return filterLineHorizontalTaps<4>(out, paddedLine, starts, weights, count);
  }
  filterLineHorizontalTaps<2>(out, paddedLine, starts, weights, count);
}

void padLineAvx2(int* line, const int16_t* samples, int count, int padding) {
  // With a padding of 2, samples a b c become a a a b c c c: the right margin starts at index
  // padding + count = 5. The line must hold count + 2 * padding ints, and count must be at least 1
  // whenever there is padding, because both end samples are read.
  for (int i = 0; i < padding; ++i) {
    line[i] = samples[0];
    line[padding + count + i] = samples[count - 1];
  }
  int* out = line + padding;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    // The widening keeps the sign, so negative samples survive.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepi16_epi32(eight));
  }
  for (; i < count; ++i) {
    out[i] = samples[i];
  }
}

// The two weights add up to 16, so the output is 16 times the sample scale and is left that way
// for the row pass. With l = 10, r = 26 and phase 4 the result is 16 * 10 + 4 * 16 = 224, which
// stands for 14.
void filterResidualLineAvx2(int* out, const int* line, const int* left, const int* right, const int* phase, int count) {
  const auto at = [](const int* values, int i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
  };
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i l = _mm256_i32gather_epi32(line, at(left, i), 4);
    const __m256i r = _mm256_i32gather_epi32(line, at(right, i), 4);
    // (16 - p) * l + p * r written as 16 * l + p * (r - l): one product fewer, the same integers.
    const __m256i sum =
        _mm256_add_epi32(_mm256_slli_epi32(l, 4), _mm256_mullo_epi32(at(phase, i), _mm256_sub_epi32(r, l)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sum);
  }
  for (; i < count; ++i) {
    out[i] = (16 - phase[i]) * line[left[i]] + phase[i] * line[right[i]];
  }
}

void filterResidualRowAvx2(int16_t* out, const int* a, const int* b, int f, int count) {
  const __m256i weight = _mm256_set1_epi32(f);
  const __m256i rounding = _mm256_set1_epi32(128);
  const auto at = [](const int* values, int i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
  };
  // (16 - f) * a + f * b written as 16 * a + f * (b - a); the results fit 16 bits, so the saturating pack is exact.
  const auto eight = [&](int i) {
    const __m256i va = at(a, i);
    const __m256i sum =
        _mm256_add_epi32(_mm256_slli_epi32(va, 4), _mm256_mullo_epi32(weight, _mm256_sub_epi32(at(b, i), va)));
    // Two passes of weight 16 make a scale of 256, hence the 128 and the shift by 8: 224 in both
    // rows gives (3584 + 128) >> 8 = 14. Negative sums get no bias toward zero, unlike in the
    // picture filter: -384 gives -1 and -385 gives -2, as the plain loop's shift does.
    return _mm256_srai_epi32(_mm256_add_epi32(sum, rounding), 8);
  };
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // The pack interleaves the 128-bit halves of its inputs; the permutation puts the columns back in order.
    const __m256i packed = _mm256_packs_epi32(eight(i), eight(i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  // Runs at most once and leaves no more than seven columns to the plain loop.
  if (i + 8 <= count) {
    const __m256i values = eight(i);
    // Packing the low half with the high half in 128 bits already gives the column order, so no
    // permutation follows.
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    i += 8;
  }
  for (; i < count; ++i) {
    out[i] = static_cast<int16_t>(((16 - f) * a[i] + f * b[i] + 128) >> 8);
  }
}

// Rows are merged with OR, which cannot cancel bits as a sum of positive and negative samples
// could. There is no early exit, and a height of 0 gives false.
bool anyNonZeroAvx2(const int16_t* samples, std::ptrdiff_t stride, int width, int height) {
  // The bits of all rows first, one test at the end: a tile of 16 (chroma 8) columns is one load a row.
  if (width == 16) {
    __m256i bits = _mm256_setzero_si256();
    for (int y = 0; y < height; ++y, samples += stride) {
      bits = _mm256_or_si256(bits, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples)));
    }
    // testz reports that all bits are zero, hence the negation.
    return !_mm256_testz_si256(bits, bits);
  }
  if (width == 8) {
    __m128i bits = _mm_setzero_si128();
    for (int y = 0; y < height; ++y, samples += stride) {
      bits = _mm_or_si128(bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
    }
    return !_mm_testz_si128(bits, bits);
  }
  // Other widths split each row into sixteens, at most one eight and single samples: 28 columns
  // take one load of 16, one of 8 and four plain reads. Each size gathers its own bits, so that
  // nothing past the width is read.
  __m256i bits = _mm256_setzero_si256();
  __m128i narrowBits = _mm_setzero_si128();
  int16_t rest = 0;
  for (int y = 0; y < height; ++y) {
    const int16_t* row = samples + y * stride;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      bits = _mm256_or_si256(bits, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)));
    }
    if (x + 8 <= width) {
      narrowBits = _mm_or_si128(narrowBits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
      x += 8;
    }
    for (; x < width; ++x) {
      rest = static_cast<int16_t>(rest | row[x]);
    }
  }
  // A non-zero sample sits in exactly one of the three accumulators, so all of them have to be
  // tested.
  return !_mm256_testz_si256(bits, bits) || !_mm_testz_si128(narrowBits, narrowBits) || rest != 0;
}

}  // namespace h264
