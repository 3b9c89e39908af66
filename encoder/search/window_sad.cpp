#include "encoder/search/window_sad.h"

#include <cstdlib>

#include "common/kernels/cpu.h"
#include "encoder/search/x86/window_sad_avx2.h"

namespace h264 {

void windowSadsPlain(const uint8_t* target, int width, int height, const uint8_t* reference,
                     std::ptrdiff_t referenceStride, int columns, int rows, uint16_t* sads, std::ptrdiff_t sadStride) {
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      uint32_t sum = 0;
      for (int r = 0; r < height; ++r) {
        const uint8_t* t = target + r * kWindowTargetStride;
        const uint8_t* p = reference + (y + r) * referenceStride + x;
        for (int c = 0; c < width; ++c) {
          sum += static_cast<uint32_t>(std::abs(t[c] - p[c]));
        }
      }
      sads[y * sadStride + x] = static_cast<uint16_t>(sum);
    }
  }
}

WindowSadKernel windowSadKernel() {
#if H264_X86_KERNELS
  static const WindowSadKernel kernel = hasAvx2() ? windowSadsAvx2 : windowSadsPlain;
  return kernel;
#else
  return windowSadsPlain;
#endif
}

}  // namespace h264
