/*
 * Adds one plane of 16-bit samples onto another in place, clamping each sum. The entry point hands
 * the work to the AVX2 twin when the start-up check found that instruction set, and to the plain
 * loop otherwise.
 */
#include "decoder/macroblock/saturated_sum.h"

#include <algorithm>

#include "common/kernels/cpu.h"
#if H264_X86_KERNELS
#include "decoder/macroblock/x86/saturated_sum_avx2.h"
#endif

namespace h264 {

#if H264_X86_KERNELS
namespace {
// Chosen once at start-up: the vector twin gives the same sums.
const bool kSaturatedSumAvx2 = hasAvx2();
}  // namespace
#endif

void addSaturated(Plane<int16_t> dst, Plane<const int16_t> source, int width, int height) {
#if H264_X86_KERNELS
  if (kSaturatedSumAvx2) {
    return addSaturatedAvx2(dst.data, dst.stride, source.data, source.stride, width, height);
  }
#endif
  addSaturatedPlain(dst, source, width, height);
}

void addSaturatedPlain(Plane<int16_t> dst, Plane<const int16_t> source, int width, int height) {
  for (int y = 0; y < height; ++y) {
    int16_t* to = dst.row(y);
    const int16_t* from = source.row(y);
    for (int x = 0; x < width; ++x) {
      // Both operands are promoted to int before the addition, so 32767 + 1 reaches the clamp as
      // 32768 and is stored as 32767.
      to[x] = static_cast<int16_t>(std::clamp(to[x] + from[x], INT16_MIN, INT16_MAX));
    }
  }
}

}  // namespace h264
