/*
 * Converts H.264 coefficient blocks to residual samples and back, and handles the separate DC
 * groups of luma and chroma. A block inverse runs a core with a row pass and a column pass into
 * 32-bit scratch; its caller then rounds with (x + 32) >> 6 and either stores the residual or adds
 * it to the samples already in dst. The dispatching functions near the end choose between an AVX2
 * routine and the Plain version through one flag. The DC functions touch coefficient 0 of each
 * block in a group and leave the AC values beside it alone.
 */
#include "common/kernels/inverse_transform.h"

#include <algorithm>
#include <cstdint>

#include "common/base/arithmetic.h"
#include "common/kernels/cpu.h"
#if H264_X86_KERNELS
#include "common/kernels/x86/transform_avx2.h"
#endif

namespace h264 {
namespace {

/// The row and column passes of 8.5.12.2; `out` receives the values before the final (x + 32) >> 6.
[[gnu::always_inline]] inline void inverse4x4Core(const int16_t* c, int out[16]) {
  // Rows go first and columns second. The order matters because the >> 1 steps drop low bits, so
  // swapped passes could round differently. With only c[0] = 64, the row pass fills t[0..3] with
  // 64 and the column pass spreads 64 to all 16 outputs.
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t* row = c + 4 * i;
    const int e = row[0] + row[2];
    const int f = row[0] - row[2];
    const int g = (row[1] >> 1) - row[3];
    const int h = row[1] + (row[3] >> 1);
    t[4 * i + 0] = e + h;
    t[4 * i + 1] = f + g;
    t[4 * i + 2] = f - g;
    t[4 * i + 3] = e - h;
  }
  for (int j = 0; j < 4; ++j) {
    const int e = t[j] + t[8 + j];
    const int f = t[j] - t[8 + j];
    const int g = (t[4 + j] >> 1) - t[12 + j];
    const int h = t[4 + j] + (t[12 + j] >> 1);
    out[j] = e + h;
    out[4 + j] = f + g;
    out[8 + j] = f - g;
    out[12 + j] = e - h;
  }
}

/// One 1-D pass of the 8x8 inverse transform of 8.5.13.2 over in[0], in[step], ..., in[7 step].
template <typename In>
[[gnu::always_inline]] inline void inverse8Point(const In* in, std::ptrdiff_t step, int* out, std::ptrdiff_t outStep) {
  // In is int16_t for the row pass over coefficients and int for the column pass over scratch. The
  // even inputs d0, d2, d4, d6 build f0, f2, f4, f6; the odd ones build f1, f3, f5, f7.
  const int d0 = in[0], d1 = in[step], d2 = in[2 * step], d3 = in[3 * step];
  const int d4 = in[4 * step], d5 = in[5 * step], d6 = in[6 * step], d7 = in[7 * step];
  const int e0 = d0 + d4;
  const int e1 = -d3 + d5 - d7 - (d7 >> 1);
  const int e2 = d0 - d4;
  const int e3 = d1 + d7 - d3 - (d3 >> 1);
  const int e4 = (d2 >> 1) - d6;
  const int e5 = -d1 + d7 + d5 + (d5 >> 1);
  const int e6 = d2 + (d6 >> 1);
  const int e7 = d3 + d5 + d1 + (d1 >> 1);
  const int f0 = e0 + e6;
  const int f1 = e1 + (e7 >> 2);
  const int f2 = e2 + e4;
  const int f3 = e3 + (e5 >> 2);
  const int f4 = e2 - e4;
  const int f5 = (e3 >> 2) - e5;
  const int f6 = e0 - e6;
  const int f7 = e7 - (e1 >> 2);
  // Outputs k and 7 - k are the same even term plus and minus the same odd term. A lone d0 = 64
  // makes the even terms 64 and the odd ones 0, so all eight outputs are 64.
  out[0] = f0 + f7;
  out[outStep] = f2 + f5;
  out[2 * outStep] = f4 + f3;
  out[3 * outStep] = f6 + f1;
  out[4 * outStep] = f6 - f1;
  out[5 * outStep] = f4 - f3;
  out[6 * outStep] = f2 - f5;
  out[7 * outStep] = f0 - f7;
}

// The row pass reads c with step 1, the column pass reads t with step 8. The final rounding is
// left to the callers.
void inverse8x8Core(const int16_t* c, int out[64]) {
  int t[64];
  for (int i = 0; i < 8; ++i) {
    inverse8Point(c + 8 * i, 1, t + 8 * i, 1);
  }
  for (int j = 0; j < 8; ++j) {
    inverse8Point(t + j, 8, out + j, 8);
  }
}

// For 8-bit samples clip is ignored: without clipping, 250 + 10 would wrap to 4 in the cast. For
// 16-bit samples clip = false keeps a sum such as 3 - 10 = -7, where clip = true gives 0.
template <typename Sample>
[[gnu::always_inline]] inline Sample addClipped(Sample prediction, int residual, bool clip) {
  const int sum = prediction + residual;
  if constexpr (sizeof(Sample) == 1) {
    return static_cast<Sample>(clipSample(sum));
  } else {
    return static_cast<Sample>(clip ? clipSample(sum) : sum);
  }
}

}  // namespace

// Overwrites dst instead of adding to it, so no prediction is needed there and negative residuals
// are kept.
void inverse4x4(Plane<int16_t> dst, const int16_t* coefficients) {
  int r[16];
  inverse4x4Core(coefficients, r);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      dst.at(x, y) = static_cast<int16_t>((r[4 * y + x] + 32) >> 6);
    }
  }
}

// dst must already hold the prediction. The residual is rounded before the addition, so the clip
// sees the final sum: a sample of 200 with r = 100 becomes 200 + (132 >> 6) = 202.
template <typename Sample>
void addInverse4x4Plain(Plane<Sample> dst, const int16_t* coefficients, bool clip) {
  int r[16];
  inverse4x4Core(coefficients, r);
  for (int y = 0; y < 4; ++y) {
    Sample* row = dst.row(y);
    for (int x = 0; x < 4; ++x) {
      row[x] = addClipped(row[x], (r[4 * y + x] + 32) >> 6, clip);
    }
  }
}

void inverse8x8(Plane<int16_t> dst, const int16_t* coefficients) {
  int r[64];
  inverse8x8Core(coefficients, r);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      dst.at(x, y) = static_cast<int16_t>((r[8 * y + x] + 32) >> 6);
    }
  }
}

template <typename Sample>
void addInverse8x8Plain(Plane<Sample> dst, const int16_t* coefficients, bool clip) {
  int r[64];
  inverse8x8Core(coefficients, r);
  for (int y = 0; y < 8; ++y) {
    Sample* row = dst.row(y);
    for (int x = 0; x < 8; ++x) {
      row[x] = addClipped(row[x], (r[8 * y + x] + 32) >> 6, clip);
    }
  }
}

// A lone DC value goes through both passes without being halved, so the transform can be skipped.
// dc = 100 adds (100 + 32) >> 6 = 2 to each sample; dc from -32 to 31 adds 0.
template <typename Sample>
void addDcOnly4x4(Plane<Sample> dst, int dc, bool clip) {
  const int residual = (dc + 32) >> 6;
  for (int y = 0; y < 4; ++y) {
    Sample* row = dst.row(y);
    for (int x = 0; x < 4; ++x) {
      row[x] = addClipped(row[x], residual, clip);
    }
  }
}

// stride is the distance between residual rows in samples, while the coefficients are written
// packed. The sums and differences apply the matrix rows (1,1,1,1), (2,1,-1,-2), (1,-1,-1,1) and
// (1,-2,2,-1). A flat residual of 1 gives 4 per row, then 16 at coefficient 0 and zeros elsewhere.
void forward4x4Plain(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t* p = residual + i * stride;
    const int s03 = p[0] + p[3], d03 = p[0] - p[3], s12 = p[1] + p[2], d12 = p[1] - p[2];
    t[4 * i + 0] = s03 + s12;
    t[4 * i + 1] = 2 * d03 + d12;
    t[4 * i + 2] = s03 - s12;
    t[4 * i + 3] = d03 - 2 * d12;
  }
  for (int j = 0; j < 4; ++j) {
    const int s03 = t[j] + t[12 + j], d03 = t[j] - t[12 + j], s12 = t[4 + j] + t[8 + j], d12 = t[4 + j] - t[8 + j];
    coefficients[j] = static_cast<int16_t>(s03 + s12);
    coefficients[4 + j] = static_cast<int16_t>(2 * d03 + d12);
    coefficients[8 + j] = static_cast<int16_t>(s03 - s12);
    coefficients[12 + j] = static_cast<int16_t>(d03 - 2 * d12);
  }
}

namespace {

// Sums of mirrored samples, a0 to a3, feed the even outputs; their differences, a4 to a7, feed the
// odd ones. Eight equal inputs v give y[0] = 8 v and zeros elsewhere.
template <typename In>
void forward8Point(const In* x, std::ptrdiff_t step, int* y, std::ptrdiff_t outStep) {
  const int a0 = x[0] + x[7 * step], a1 = x[step] + x[6 * step], a2 = x[2 * step] + x[5 * step],
            a3 = x[3 * step] + x[4 * step];
  const int b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  const int a4 = x[0] - x[7 * step], a5 = x[step] - x[6 * step], a6 = x[2 * step] - x[5 * step],
            a7 = x[3 * step] - x[4 * step];
  const int b4 = a5 + a6 + (a4 >> 1) + a4;
  const int b5 = a4 - a7 - ((a6 >> 1) + a6);
  const int b6 = a4 + a7 - ((a5 >> 1) + a5);
  const int b7 = a5 - a6 + (a7 >> 1) + a7;
  y[0] = b0 + b1;
  y[2 * outStep] = b2 + (b3 >> 1);
  y[4 * outStep] = b0 - b1;
  y[6 * outStep] = (b2 >> 1) - b3;
  y[outStep] = b4 + (b7 >> 2);
  y[3 * outStep] = b5 + (b6 >> 2);
  y[5 * outStep] = b6 - (b5 >> 2);
  y[7 * outStep] = (b4 >> 2) - b7;
}

}  // namespace

void forward8x8Plain(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients) {
  int t[64];
  int out[64];
  for (int i = 0; i < 8; ++i) {
    forward8Point(residual + i * stride, 1, t + 8 * i, 1);
  }
  for (int j = 0; j < 8; ++j) {
    forward8Point(t + j, 8, out + j, 8);
  }
  // Both passes work in int and narrowing comes last. A flat residual of 255 gives 64 * 255 =
  // 16320 at coefficient 0, which fits int16_t.
  for (int k = 0; k < 64; ++k) {
    coefficients[k] = static_cast<int16_t>(out[k]);
  }
}

namespace {

/// f = H D H with H the rows (1,1,1,1), (1,1,-1,-1), (1,-1,-1,1), (1,-1,1,-1), over the DC values of a group.
void lumaDcHadamard(const int16_t* group, int f[16]) {
  // H is symmetric and H H = 4 I, so the same routine serves the forward and the inverse
  // direction; running it twice returns 16 times the input.
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int c0 = group[16 * (4 * i + 0)], c1 = group[16 * (4 * i + 1)];
    const int c2 = group[16 * (4 * i + 2)], c3 = group[16 * (4 * i + 3)];
    t[4 * i + 0] = c0 + c1 + c2 + c3;
    t[4 * i + 1] = c0 + c1 - c2 - c3;
    t[4 * i + 2] = c0 - c1 - c2 + c3;
    t[4 * i + 3] = c0 - c1 + c2 - c3;
  }
  for (int j = 0; j < 4; ++j) {
    const int c0 = t[j], c1 = t[4 + j], c2 = t[8 + j], c3 = t[12 + j];
    f[j] = c0 + c1 + c2 + c3;
    f[4 + j] = c0 + c1 - c2 - c3;
    f[8 + j] = c0 - c1 - c2 + c3;
    f[12 + j] = c0 - c1 + c2 - c3;
  }
}

}  // namespace

void invLumaDcDequant(int16_t* group, int scale, int per) {
  int f[16];
  lumaDcHadamard(group, f);
  for (int k = 0; k < 16; ++k) {
    const int64_t product = int64_t{f[k]} * scale;
    // Multiplying by a power of two replaces a left shift because the product can be negative.
    // With f = 10 and scale = 160, per = 0 gives (1600 + 32) >> 6 = 25 and per = 6 gives 1600.
    const int64_t value = per >= 6 ? product * (int64_t{1} << (per - 6)) : (product + (1 << (5 - per))) >> (6 - per);
    group[16 * k] = static_cast<int16_t>(value);
  }
}

void invChromaDcDequant(int16_t* group, int scale) {
  // The scale applies to the Hadamard sums, so this runs first. The sums are written back as
  // int16_t and have to fit before scaling. Values 3, 1, 0, 0 become 4, 2, 4, 2, and scale = 160
  // turns these into 20, 10, 20, 10.
  transformChromaDc(group);
  for (int k = 0; k < 4; ++k) {
    group[16 * k] = static_cast<int16_t>((int64_t{group[16 * k]} * scale) >> 5);
  }
}

void transformChromaDc(int16_t* group) {
  // All four values are read before the first write because the transform works in place.
  const int c0 = group[0], c1 = group[16], c2 = group[32], c3 = group[48];
  group[0] = static_cast<int16_t>(c0 + c1 + c2 + c3);
  group[16] = static_cast<int16_t>(c0 - c1 + c2 - c3);
  group[32] = static_cast<int16_t>(c0 + c1 - c2 - c3);
  group[48] = static_cast<int16_t>(c0 - c1 - c2 + c3);
}

void forwardLumaDcHadamard(int16_t* group) {
  int f[16];
  lumaDcHadamard(group, f);
  for (int k = 0; k < 16; ++k) {
    // Division rounds toward zero where a shift would round down: -3 becomes -1, not -2. Sixteen
    // DC values of 4080, from a flat residual of 255, sum to 65280; the halved 32640 fits int16_t.
    group[16 * k] = static_cast<int16_t>(f[k] / 2);
  }
}

void inverseLumaDcScaled(int16_t* group, int scale) {
  int f[16];
  lumaDcHadamard(group, f);
  for (int k = 0; k < 16; ++k) {
    // The product is formed in int, unlike the 64-bit one in invLumaDcDequant, so it has to stay
    // within 32 bits. With scale = 13 and f = 6 the result is (78 + 2) >> 2 = 20.
    group[16 * k] = static_cast<int16_t>((scale * f[k] + 2) >> 2);
  }
}

// The AVX2 twins where the processor has them (chosen once); the plain versions above are their oracle.
namespace {
const bool kTransformAvx2 = hasAvx2();
}  // namespace

void forward4x4(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients) {
#if H264_X86_KERNELS
  if (kTransformAvx2) {
    forward4x4Avx2(residual, stride, coefficients);
    return;
  }
#endif
  forward4x4Plain(residual, stride, coefficients);
}

void forward8x8(const int16_t* residual, std::ptrdiff_t stride, int16_t* coefficients) {
#if H264_X86_KERNELS
  if (kTransformAvx2) {
    forward8x8Avx2(residual, stride, coefficients);
    return;
  }
#endif
  forward8x8Plain(residual, stride, coefficients);
}

template <typename Sample>
void addInverse4x4(Plane<Sample> dst, const int16_t* coefficients, bool clip) {
#if H264_X86_KERNELS
  if (kTransformAvx2) {
    // The 8-bit overload takes no clip flag because 8-bit sums are clipped in any case, as in
    // addClipped.
    if constexpr (sizeof(Sample) == 1) {
      addInverse4x4Avx2(dst.data, dst.stride, coefficients);
    } else {
      addInverse4x4Avx2(dst.data, dst.stride, coefficients, clip);
    }
    return;
  }
#endif
  addInverse4x4Plain(dst, coefficients, clip);
}

template <typename Sample>
void addInverse8x8(Plane<Sample> dst, const int16_t* coefficients, bool clip) {
#if H264_X86_KERNELS
  if (kTransformAvx2) {
    if constexpr (sizeof(Sample) == 1) {
      addInverse8x8Avx2(dst.data, dst.stride, coefficients);
    } else {
      addInverse8x8Avx2(dst.data, dst.stride, coefficients, clip);
    }
    return;
  }
#endif
  addInverse8x8Plain(dst, coefficients, clip);
}

// The template bodies are in this source file, so other files can link only to the sample types
// instantiated below. A new type needs its own line, and addClipped would treat it as 16-bit if it
// is wider than one byte.
#define H264_INSTANTIATE(Sample)                                                 \
  template void addInverse4x4<Sample>(Plane<Sample>, const int16_t*, bool);      \
  template void addInverse8x8<Sample>(Plane<Sample>, const int16_t*, bool);      \
  template void addInverse4x4Plain<Sample>(Plane<Sample>, const int16_t*, bool); \
  template void addInverse8x8Plain<Sample>(Plane<Sample>, const int16_t*, bool); \
  template void addDcOnly4x4<Sample>(Plane<Sample>, int, bool);
H264_INSTANTIATE(uint8_t)
H264_INSTANTIATE(int16_t)
#undef H264_INSTANTIATE

}  // namespace h264
