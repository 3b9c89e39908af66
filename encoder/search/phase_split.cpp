#include "encoder/search/phase_split.h"

#include "common/kernels/cpu.h"
#if H264_X86_KERNELS
#include "encoder/search/x86/phase_split_avx2.h"
#endif

namespace h264 {
namespace {

/// The width is a constant so that the copies unroll.
/// The OR of the samples has bits above the low byte set where one lies outside 0..255 (negative ones included).
template <int Width>
bool splitRows(const int16_t* line, std::ptrdiff_t lineStride, int rows, int16_t* even, int16_t* odd,
               std::ptrdiff_t outStride) {
  int seen = 0;
  for (int r = 0; r < rows; ++r, line += lineStride, even += outStride, odd += outStride) {
    for (int c = 0; c < Width + 1; ++c) {
      even[c] = line[2 * c];
      odd[c] = line[2 * c + 1];
      seen |= line[2 * c] | line[2 * c + 1];
    }
    even[Width + 1] = line[2 * Width + 2];
    seen |= line[2 * Width + 2];
  }
  return (seen & ~0xff) == 0;
}

}  // namespace

bool splitPhasesPlain(const int16_t* line, std::ptrdiff_t lineStride, int rows, int width, int16_t* even, int16_t* odd,
                      std::ptrdiff_t outStride) {
  switch (width) {
    case 4:
      return splitRows<4>(line, lineStride, rows, even, odd, outStride);
    case 8:
      return splitRows<8>(line, lineStride, rows, even, odd, outStride);
    default:
      return splitRows<16>(line, lineStride, rows, even, odd, outStride);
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
