#include "common/kernels/cpu.h"

#if H264_X86_KERNELS
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/sample_store.h"

namespace h264 {
namespace {

/// 16-bit samples of one kind: anywhere in the 16-bit range, the extremes of both ranges, or the sample range with a
/// few values just outside it.
std::vector<int16_t> values(std::mt19937& random, int kind, size_t count) {
  static constexpr int16_t kExtremes[] = {-32768, 32767, -1, 0, 255, 256};
  std::vector<int16_t> out(count);
  for (int16_t& value : out) {
    switch (kind) {
      case 0:
        value = static_cast<int16_t>(random());
        break;
      case 1:
        value = kExtremes[random() % 6];
        break;
      default:
        value = static_cast<int16_t>(static_cast<int>(random() % 270) - 7);
        break;
    }
  }
  return out;
}

TEST(SampleStoreAvx2Test, NarrowingClippedSumsAndBlockMapsGiveThePlainValues) {
  if (!hasAvx2()) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 random(11);
  constexpr int kStride = 40;
  for (int kind = 0; kind < 3; ++kind) {
    const std::vector<int16_t> line = values(random, kind, 100);
    // Every loop of the kernel and its tails, with the bytes past the count left alone.
    for (const int count : {1, 15, 16, 31, 32, 47, 80, 100}) {
      std::vector<uint8_t> plain(104, 7);
      std::vector<uint8_t> twin(104, 7);
      narrowToBytesPlain(plain.data(), line.data(), count);
      narrowToBytes(twin.data(), line.data(), count);
      ASSERT_EQ(twin, plain) << "kind " << kind << ", " << count << " samples";
    }
    // Sums that wrap past the 16-bit range come from the random and extreme kinds.
    const std::vector<int16_t> prediction = values(random, kind, 16 * kStride);
    const std::vector<int16_t> residual = values(random, kind, 16 * kStride);
    for (const int size : {8, 16}) {
      std::vector<int16_t> plain(16 * kStride, 7);
      std::vector<int16_t> twin(16 * kStride, 7);
      storeClippedSumPlain({plain.data(), kStride}, {prediction.data(), kStride}, {residual.data() + 3, kStride}, size);
      storeClippedSum({twin.data(), kStride}, {prediction.data(), kStride}, {residual.data() + 3, kStride}, size);
      ASSERT_EQ(twin, plain) << "kind " << kind << ", size " << size;
    }
  }
  // Residual areas where a single sample, anywhere, decides its block: from none to every block non-zero.
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<int16_t> area(16 * kStride, 0);
    const int count = trial % 20;
    for (int n = 0; n < count; ++n) {
      area[(random() % 16) * kStride + random() % 16] = static_cast<int16_t>(trial % 2 ? -1 : 1 + random() % 300);
    }
    const Plane<const int16_t> luma{area.data(), kStride};
    ASSERT_EQ(nonZeroBlockMap(luma), nonZeroBlockMapPlain(luma)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace h264
#endif
