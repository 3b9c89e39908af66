/*
 * Clears, stores and prints the coefficients of one macroblock. The clearing functions keep two
 * differently ordered arrays in step: coefficients lie in raster order, while the optional
 * significance map is in scan order, with its 4x4 luma blocks grouped by 8x8 block. Whole-block
 * clears only need the right block offset, but the selective ones must also translate each
 * coefficient index through the inverse zig-zag tables.
 */
#include "common/macroblock/mb_coefficient_record.h"

#include <algorithm>

#include "common/macroblock/block_index.h"

namespace h264 {

namespace {

// Offsets of the significance map, one byte per scan position.
constexpr int kSignificanceLuma = 384;
// Cb and Cr blocks are contiguous in both arrays, so a block number of 0..7 reaches either
// component: block 5 is Cr block 1, at coefficient 336 and map byte 720.
constexpr int kSignificanceChroma = 640;

/// Position of raster 4x4 block n in 8x8-major order.
constexpr int positionOf(int blk) {
  for (int p = 0; p < 16; p++) {
    if (kBlockIn8x8MajorOrder[p] == blk) {
      return p;
    }
  }
  return 0;
}

/// The scan position of raster coefficient i of a 4x4 and of an 8x8 block (zig-zag, H.264 8.5.6).
constexpr std::array<uint8_t, 16> kZigZag4x4 = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr std::array<uint8_t, 64> kZigZag8x8 = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Turns a table of raster indices by scan position into one of scan positions by raster index. For
// example, kZigZag4x4[2] is 4, so entry 4 of the result is 2.
template <size_t N>
constexpr std::array<uint8_t, N> inverse(const std::array<uint8_t, N>& scan) {
  std::array<uint8_t, N> result{};
  for (size_t i = 0; i < N; i++) {
    result[scan[i]] = static_cast<uint8_t>(i);
  }
  return result;
}

constexpr std::array<uint8_t, 16> kScanPosition4x4 = inverse(kZigZag4x4);
constexpr std::array<uint8_t, 64> kScanPosition8x8 = inverse(kZigZag8x8);

}  // namespace

void MbCoefficientRecord::clearChromaAc(int blk, uint8_t* significance) {
  int16_t* coeff = &m_asCoeff[kCbOffset + 16 * blk];
  // Starting at 1 keeps the DC. Raster index 0 is also scan position 0, so the same range 1..15
  // covers the AC values in the map without a table.
  std::fill(coeff + 1, coeff + 16, int16_t{0});
  if (significance) {
    std::fill(significance + kSignificanceChroma + 16 * blk + 1, significance + kSignificanceChroma + 16 * blk + 16,
              uint8_t{0});
  }
}

// For macroblocks with the 8x8 transform: the 64 coefficients from 64k are one 8x8 block there,
// but four 4x4 blocks in a raster row otherwise, for which clearLumaQuadrant applies.
void MbCoefficientRecord::clearLuma8x8(int blk8x8, uint8_t* significance) {
  std::fill_n(&m_asCoeff[64 * blk8x8], 64, int16_t{0});
  if (significance) {
    std::fill_n(significance + kSignificanceLuma + 64 * blk8x8, 64, uint8_t{0});
  }
}

void MbCoefficientRecord::clearLuma(uint8_t* significance) {
  std::fill_n(m_asCoeff.begin(), 256, int16_t{0});
  if (significance) {
    std::fill_n(significance + kSignificanceLuma, 256, uint8_t{0});
  }
}

void MbCoefficientRecord::clearLumaQuadrant(int blk, uint8_t* significance) {
  for (const int offset : {0, 1, 4, 5}) {
    const int n = blk + offset;
    std::fill_n(&m_asCoeff[16 * n], 16, int16_t{0});
    if (significance) {
      // The map needs the block's 8x8-major position. For blk = 2 the raster blocks 2, 3, 6 and 7
      // are scattered among the coefficients, yet occupy positions 4..7, map bytes 448..511.
      std::fill_n(significance + kSignificanceLuma + 16 * positionOf(n), 16, uint8_t{0});
    }
  }
}

void MbCoefficientRecord::clearChromaAcWhereZero(int blk, const int16_t* reference, uint8_t* significance) {
  const int base = kCbOffset + 16 * blk;
  for (int i = 1; i < 16; i++) {
    // The reference is indexed with the full chroma offset, so callers pass the start of a
    // 384-entry array, not a block pointer.
    if (reference[base + i] == 0) {
      m_asCoeff[base + i] = 0;
      if (significance) {
        significance[kSignificanceChroma + 16 * blk + kScanPosition4x4[i]] = 0;
      }
    }
  }
}

void MbCoefficientRecord::clearLuma8x8WhereZero(int blk8x8, const int16_t* reference, uint8_t* significance) {
  const int base = 64 * blk8x8;
  for (int i = 0; i < 64; i++) {
    if (reference[base + i] == 0) {
      m_asCoeff[base + i] = 0;
      if (significance) {
        significance[kSignificanceLuma + base + kScanPosition8x8[i]] = 0;
      }
    }
  }
}

void MbCoefficientRecord::clearLumaQuadrantWhereZero(int blk8x8, const int16_t* reference, uint8_t* significance) {
  // Looping over positions gives the map offset directly as 16p; only the coefficient offset needs
  // the raster block number.
  for (int p = 4 * blk8x8; p < 4 * blk8x8 + 4; p++) {
    const int base = 16 * kBlockIn8x8MajorOrder[p];
    for (int i = 0; i < 16; i++) {
      if (reference[base + i] == 0) {
        m_asCoeff[base + i] = 0;
        if (significance) {
          significance[kSignificanceLuma + 16 * p + kScanPosition4x4[i]] = 0;
        }
      }
    }
  }
}

void MbCoefficientRecord::clearLumaWhereZero(bool transform8x8, const int16_t* reference, uint8_t* significance) {
  for (int k = 0; k < 4; k++) {
    // The transform size decides which coefficients form block k, so it must match the way the
    // levels were stored.
    if (transform8x8) {
      clearLuma8x8WhereZero(k, reference, significance);
    } else {
      clearLumaQuadrantWhereZero(k, reference, significance);
    }
  }
}

StatusCode MbCoefficientRecord::write(FILE* file) const {
  if (!file) {
    return fail(StatusCode::Failure, "motion-information file: no file to write to");
  }
  // fwrite and fread count elements, hence 384 and not 768. Samples go out in the machine's own
  // byte order.
  if (std::fwrite(m_asCoeff.data(), sizeof(int16_t), 384, file) != 384 ||
      std::fwrite(m_aucTotalCoeff.data(), 1, 24, file) != 24) {
    return fail(StatusCode::Failure, "motion-information file: cannot write a coefficient record");
  }
  return StatusCode::Ok;
}

// Reads straight into the members, so after a failure the record may be partly overwritten.
StatusCode MbCoefficientRecord::read(FILE* file) {
  if (!file) {
    return fail(StatusCode::Failure, "motion-information file: no file to read from");
  }
  if (std::fread(m_asCoeff.data(), sizeof(int16_t), 384, file) != 384 ||
      std::fread(m_aucTotalCoeff.data(), 1, 24, file) != 24) {
    return fail(StatusCode::Failure, "motion-information file: a coefficient record is cut short");
  }
  return StatusCode::Ok;
}

void MbCoefficientRecord::print(FILE* file) const {
  for (unsigned line = 0; line < 24; line++) {
    for (unsigned i = 0; i < 16; i++) {
      std::fprintf(file, "[%2u][%2u]=%5d\t", line, i, m_asCoeff[16 * line + i]);
    }
    std::fprintf(file, "\n");
  }
}

}  // namespace h264
