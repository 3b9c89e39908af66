#include "encoder/search/phase_split.h"

#include "common/kernels/cpu.h"
#if H264_X86_KERNELS
#include "encoder/search/x86/phase_split_avx2.h"
#endif

namespace h264 {
namespace {

/// The width is a constant so that the copies unroll.
template <int Width>
void splitRows(const int16_t* line, std::ptrdiff_t lineStride, int rows, int16_t* even, int16_t* odd,
               std::ptrdiff_t outStride) {
  for (int r = 0; r < rows; ++r, line += lineStride, even += outStride, odd += outStride) {
    for (int c = 0; c < Width + 1; ++c) {
      even[c] = line[2 * c];
      odd[c] = line[2 * c + 1];
    }
    even[Width + 1] = line[2 * Width + 2];
  }
}

}  // namespace

void splitPhasesPlain(const int16_t* line, std::ptrdiff_t lineStride, int rows, int width, int16_t* even, int16_t* odd,
                      std::ptrdiff_t outStride) {
  switch (width) {
    case 4:
      splitRows<4>(line, lineStride, rows, even, odd, outStride);
      break;
    case 8:
      splitRows<8>(line, lineStride, rows, even, odd, outStride);
      break;
    default:
      splitRows<16>(line, lineStride, rows, even, odd, outStride);
      break;
  }
}

PhaseSplitKernel phaseSplitKernel() {
#if H264_X86_KERNELS
  static const PhaseSplitKernel kernel = hasAvx2() ? splitPhasesAvx2 : splitPhasesPlain;
  return kernel;
#else
  return splitPhasesPlain;
#endif
}

}  // namespace h264
