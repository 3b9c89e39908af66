#pragma once

// The sources in x86/ are built, and may be called, only where this is 1.
#if defined(__x86_64__)
#define H264_X86_KERNELS 1
#else
#define H264_X86_KERNELS 0
#endif

namespace h264 {

/// Whether this processor can run the kernels in x86/.
inline bool hasAvx2() {
#if H264_X86_KERNELS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace h264
