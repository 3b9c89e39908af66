/*
 * Computes SADs for all candidates of a sub-sample refinement step and picks the cheapest by
 * distortion plus rate. The quarter-sample and byte forms only rearrange their inputs and end in
 * candidateSadsPlain, so the arithmetic lives in one place. The functions at the end return the
 * AVX2 form where the processor has it and the plain one otherwise. The byte forms work as a pair:
 * the half-sample call packs the target that the quarter-sample call then reads.
 */
#include "encoder/search/candidate_sads.h"

#include <array>
#include <cstdlib>

#include "common/kernels/cpu.h"
#if H264_X86_KERNELS
#include "encoder/search/x86/candidate_sads_avx2.h"
#endif

namespace h264 {

void candidateSadsPlain(const int16_t* target, const int16_t* const* first, const int16_t* const* second, int count,
                        int width, int height, uint32_t* sads) {
  for (int c = 0; c < count; ++c) {
    uint32_t sum = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // One index serves target and predictions alike, as they share the stride.
        const std::ptrdiff_t i = y * kCandidateStride + x;
        const int p = second != nullptr ? (first[c][i] + second[c][i] + 1) >> 1 : first[c][i];
        sum += static_cast<uint32_t>(std::abs(target[i] - p));
      }
    }
    sads[c] = sum;
  }
}

void quarterSadsPlain(const int16_t* target, const int16_t* base, const int* offsets, bool sides, int width, int height,
                      uint32_t* sads) {
  std::array<const int16_t*, 8> first;
  std::array<const int16_t*, 8> second;
  for (int c = 0; c < 8; ++c) {
    // For candidate 2, the step (-1, -1), the pair is blocks 4 and 0, or blocks 3 and 1 when sides
    // is set.
    const std::array<int, 2> pair = quarterPair(c, sides);
    first[c] = base + offsets[pair[0]];
    second[c] = base + offsets[pair[1]];
  }
  candidateSadsPlain(target, first.data(), second.data(), 8, width, height, sads);
}

bool byteCandidateSadsPlain(const int16_t* target, PackedTarget& packed, const int16_t* const* first, int width,
                            int height, uint32_t* sads) {
  bool inBytes = true;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int16_t t = target[y * kCandidateStride + x];
      // Packing goes on after a sample out of range, but the cast has then lost its value, so
      // after a false return neither packed nor sads may be used.
      inBytes = inBytes && t >= 0 && t <= 255;
      packed.bytes[16 * y + x] = static_cast<uint8_t>(t);
    }
  }
  if (inBytes) {
    candidateSadsPlain(target, first, nullptr, 9, width, height, sads);
  }
  return inBytes;
}

namespace {

/// The packed target back at the stride of a macroblock buffer, for the 16-bit plain forms.
std::array<int16_t, 16 * kCandidateStride> unpacked(const PackedTarget& target, int width, int height) {
  std::array<int16_t, 16 * kCandidateStride> samples{};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      samples[y * kCandidateStride + x] = target.bytes[16 * y + x];
    }
  }
  return samples;
}

}  // namespace

void byteQuarterSadsPlain(const PackedTarget& target, const int16_t* base, const int* offsets, bool sides, int width,
                          int height, uint32_t* sads) {
  // The unpacked array is a temporary that lives until the end of this full expression, long
  // enough for the call.
  quarterSadsPlain(unpacked(target, width, height).data(), base, offsets, sides, width, height, sads);
}

int chooseCandidatePlain(const uint32_t* distortion, const int32_t* columnBits, const int32_t* rowBits,
                         const int8_t* columns, const int8_t* rows, uint32_t factor, uint32_t& best) {
  int winner = -1;
  for (int c = 0; c < 8; ++c) {
    const auto bits = static_cast<uint32_t>(columnBits[columns[c]] + rowBits[rows[c]]);
    // The factor is a 16.16 fixed-point number: 6 bits at 98304 (1.5) add 9. The product is
    // widened to 64 bits because it can exceed 32 before the shift.
    const uint32_t cost = distortion[c] + static_cast<uint32_t>((uint64_t{bits} * factor) >> 16);
    // The strict comparison lets the earlier candidate keep a tie, an order any replacement kernel
    // must preserve.
    if (cost < best) {
      best = cost;
      winner = c;
    }
  }
  return winner;
}

CandidateSadsKernel candidateSadsKernel() {
#if H264_X86_KERNELS
  // The processor is queried on the first call only; later calls return the stored pointer.
  static const CandidateSadsKernel kernel = hasAvx2() ? candidateSadsAvx2 : candidateSadsPlain;
  return kernel;
#else
  return candidateSadsPlain;
#endif
}

ByteCandidateSadsKernel byteCandidateSadsKernel() {
#if H264_X86_KERNELS
  static const ByteCandidateSadsKernel kernel = hasAvx2() ? candidateByteSadsAvx2 : byteCandidateSadsPlain;
  return kernel;
#else
  return byteCandidateSadsPlain;
#endif
}

QuarterSadsKernel quarterSadsKernel() {
#if H264_X86_KERNELS
  static const QuarterSadsKernel kernel = hasAvx2() ? quarterSadsAvx2 : quarterSadsPlain;
  return kernel;
#else
  return quarterSadsPlain;
#endif
}

ByteQuarterSadsKernel byteQuarterSadsKernel() {
#if H264_X86_KERNELS
  // This must test the same condition as byteCandidateSadsKernel(), because each form reads only
  // its own packing of the target.
  static const ByteQuarterSadsKernel kernel = hasAvx2() ? quarterByteSadsAvx2 : byteQuarterSadsPlain;
  return kernel;
#else
  return byteQuarterSadsPlain;
#endif
}

CandidateChoiceKernel candidateChoiceKernel() {
#if H264_X86_KERNELS
  static const CandidateChoiceKernel kernel = hasAvx2() ? chooseCandidateAvx2 : chooseCandidatePlain;
  return kernel;
#else
  return chooseCandidatePlain;
#endif
}

}  // namespace h264
