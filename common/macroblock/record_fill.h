#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

/// Zeroes a record of plain values (every member zero, pointers null) with straight-line 16-byte stores. The
/// records are cleared for every macroblock of every picture, and a few hundred bytes are too few for the start-up
/// of a string store, which is what the compiler makes of a fill or an assignment of a value-initialised record.
template <typename Record>
inline void zeroRecord(Record& record) {
  static_assert(std::is_trivially_copyable_v<Record>, "a record of plain values");
  constexpr std::size_t kBytes = sizeof(Record);
#if defined(__SSE2__)
  if constexpr (kBytes >= 16) {
    auto* bytes = reinterpret_cast<char*>(&record);
    const __m128i zero = _mm_setzero_si128();
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      (_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16 * Index), zero), ...);
    }
    (std::make_index_sequence<kBytes / 16>());
    if constexpr (kBytes % 16 != 0) {
      // The tail as one more store that overlaps the last one.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + kBytes - 16), zero);
    }
    return;
  }
#endif
  std::memset(static_cast<void*>(&record), 0, kBytes);
}

}  // namespace h264
