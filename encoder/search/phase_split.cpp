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
bool splitRows(const int16_t* line, std::ptrdiff_t lineStride, int rows, int16_t* even, int16_t* odd) {
  int seen = 0;
  for (int r = 0; r < rows; ++r, line += lineStride, even += kPhaseStride, odd += kPhaseStride) {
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

/// The rows of the 2x plane of one parity give the two phases of that parity.
template <int Width>
bool splitPhasesOf(const int16_t* line, std::ptrdiff_t lineStride, int height, int16_t* phases) {
  bool inBytes = true;
  for (int v = 0; v < 2; ++v) {
    int16_t* even = phases + 2 * v * kPhaseSize;
    inBytes &= splitRows<Width>(line + v * lineStride, 2 * lineStride, height + 2 - v, even, even + kPhaseSize);
  }
  return inBytes;
}

}  // namespace

bool splitPhasesPlain(const int16_t* line, std::ptrdiff_t lineStride, int width, int height, int16_t* phases) {
  switch (width) {
    case 4:
      return splitPhasesOf<4>(line, lineStride, height, phases);
    case 8:
      return splitPhasesOf<8>(line, lineStride, height, phases);
    default:
      return splitPhasesOf<16>(line, lineStride, height, phases);
  }
}

PhaseSplitKernel phaseSplitKernel([[maybe_unused]] int width, [[maybe_unused]] int height) {
#if H264_X86_KERNELS
  return hasAvx2() ? splitPhasesAvx2For(width, height) : splitPhasesPlain;
#else
  return splitPhasesPlain;
#endif
}

}  // namespace h264
