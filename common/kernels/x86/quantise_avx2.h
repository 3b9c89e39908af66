#pragma once

#include <cstdint>

namespace h264 {

/// The AVX2 twin of quantiseFlatPlain (common/kernels/flat_quantiser.h) for `count` = 16 or 64 coefficients, bit
/// for bit. Call only where hasAvx2() holds.
int quantiseFlatAvx2(int16_t* levels, int16_t* coefficients, const uint16_t* mf, const uint16_t* norm, uint32_t offset,
                     int shift, int per, int count);

}  // namespace h264
