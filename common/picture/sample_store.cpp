/*
 * Holds the sample loops that narrow 16-bit lines to bytes, add a residual to a prediction with
 * clipping, and map which 4x4 blocks contain non-zero samples. Each dispatching function takes the
 * AVX2 routine when the processor has it and the plain loop otherwise. Both paths have to give the
 * same samples and bits, so a change to one needs the same change in the other.
 */
#include "common/picture/sample_store.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include "common/picture/x86/sample_store_avx2.h"
#endif

namespace h264 {

namespace {

#if H264_X86_KERNELS
const bool kSampleStoreAvx2 = hasAvx2();
#endif

/// `Size` lines of `Size` samples. The size is a constant, the arithmetic 16-bit and each line goes through a local
/// array (no aliasing to fear), so that every line is a few vector adds, minima and maxima.
template <int Size>
void clippedSumLines(Plane<int16_t> target, Plane<const int16_t> prediction, Plane<const int16_t> residual) {
  for (int y = 0; y < Size; ++y) {
    const int16_t* p = prediction.row(y);
    const int16_t* r = residual.row(y);
    std::array<int16_t, Size> line;
    for (int x = 0; x < Size; ++x) {
      // Adding as unsigned values and casting back gives the wrap to 16 bits: 32767 + 1 becomes
      // -32768, which the next loop clips to 0 rather than 255.
      line[x] = static_cast<int16_t>(static_cast<uint16_t>(p[x]) + static_cast<uint16_t>(r[x]));
    }
    for (int x = 0; x < Size; ++x) {
      line[x] = std::min<int16_t>(std::max<int16_t>(line[x], 0), 255);
    }
    // The line is stored only after both inputs of that line were read, so the target may be the
    // same plane as the prediction or the residual.
    std::memcpy(target.row(y), line.data(), sizeof line);
  }
}

}  // namespace

void narrowToBytesPlain(uint8_t* out, const int16_t* in, int count) {
  for (int x = 0; x < count; ++x) {
    out[x] = static_cast<uint8_t>(std::clamp<int>(in[x], 0, 255));
  }
}

void narrowToBytes(uint8_t* out, const int16_t* in, int count) {
#if H264_X86_KERNELS
  if (kSampleStoreAvx2) {
    return narrowToBytesAvx2(out, in, count);
  }
#endif
  narrowToBytesPlain(out, in, count);
}

void storeClippedSumPlain(Plane<int16_t> target, Plane<const int16_t> prediction, Plane<const int16_t> residual,
                          int size) {
  if (size == 16) {
    clippedSumLines<16>(target, prediction, residual);
  } else {
    // Every size other than 16 is handled as 8.
    clippedSumLines<8>(target, prediction, residual);
  }
}

void storeClippedSum(Plane<int16_t> target, Plane<const int16_t> prediction, Plane<const int16_t> residual, int size) {
#if H264_X86_KERNELS
  if (kSampleStoreAvx2) {
    return storeClippedSumAvx2(target.data, target.stride, prediction.data, prediction.stride, residual.data,
                               residual.stride, size);
  }
#endif
  storeClippedSumPlain(target, prediction, residual, size);
}

uint32_t nonZeroBlockMapPlain(Plane<const int16_t> luma) {
  uint32_t map = 0;
  for (int blockRow = 0; blockRow < 4; ++blockRow) {
    std::array<uint64_t, 4> any{};
    for (int y = 0; y < 4; ++y) {
      const int16_t* line = luma.row(4 * blockRow + y);
      for (int column = 0; column < 4; ++column) {
        uint64_t word = 0;
        // Gathers four 16-bit samples in one word; memcpy does so without demanding 8-byte
        // alignment of the line.
        std::memcpy(&word, line + 4 * column, sizeof word);
        any[column] |= word;
      }
    }
    for (int column = 0; column < 4; ++column) {
      // Block row 2 and column 3, for example, set bit 11.
      map |= static_cast<uint32_t>(any[column] != 0) << (4 * blockRow + column);
    }
  }
  return map;
}

uint32_t nonZeroBlockMap(Plane<const int16_t> luma) {
#if H264_X86_KERNELS
  if (kSampleStoreAvx2) {
    return nonZeroBlockMapAvx2(luma.data, luma.stride);
  }
#endif
  return nonZeroBlockMapPlain(luma);
}

}  // namespace h264
