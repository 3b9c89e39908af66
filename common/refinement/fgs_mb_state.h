#pragma once

#include <array>
#include <cstdint>

namespace h264 {

/// The progressive-refinement state of one macroblock: one byte per coefficient and the per-block bookkeeping of the
/// pass that is being coded. Its byte layout is fixed (832 bytes) because both coders address it by offset.
///
/// Luma coefficient states: the 4x4 block at 8x8-major position j occupies 16j..16j+15, one byte per scan position
/// (so 8x8 block q occupies 64q..64q+63, one byte per 8x8 scan position). Chroma block c (0..3 Cb, 4..7 Cr) occupies
/// 256 + 16c: byte 0 its DC, bytes 1..15 its AC scan positions. The second array has the same layout and holds the
/// refinement history of each coefficient (two bits per layer).
struct FgsMbState {
  /// Coefficient state bits.
  static constexpr uint8_t kSignificant = 0x01;  ///< non-zero in the quality already known
  static constexpr uint8_t kSettled = 0x02;      ///< coded (or known) in the current pass
  static constexpr uint8_t kNegative = 0x20;
  static constexpr uint8_t kNewInPass = 0x40;  ///< became significant in the current pass
  /// Block flag bits (the 8x8, 4x4 and chroma flag bytes).
  static constexpr uint8_t kBlockCoded = 0x01;
  static constexpr uint8_t kBlockHandled = 0x02;
  /// Macroblock flag bits.
  static constexpr uint32_t kQpFixed = 0x01;         ///< the macroblock's QP is known; no delta QP is coded
  static constexpr uint32_t kTransformFixed = 0x04;  ///< transform_size_8x8_flag is known; not coded
  /// Refined motion dropped the residual of the quality below, whose coded_block_pattern was not zero (the context
  /// of residual_prediction_flag still sees it).
  static constexpr uint32_t kBaseResidualDropped = 0x200;
  static constexpr int kChromaOffset = 256;

  std::array<uint8_t, 384> aucState{};
  std::array<uint8_t, 384> aucHistory{};
  uint32_t uiFlags = 0;
  std::array<uint8_t, 4> auc8x8Flags{};
  std::array<uint8_t, 16> auc4x4Flags{};  ///< raster 4x4 index
  std::array<uint8_t, 2> aucChromaDcFlags{};
  std::array<uint8_t, 8> aucChromaAcFlags{};
  std::array<uint8_t, 16> aucLumaStart{};  ///< next free scan position per 4x4 position j (8x8-major)
  std::array<uint8_t, 2> aucChromaDcStart{};
  std::array<uint8_t, 8> aucChromaAcStart{};
  uint16_t usSettledCount = 0;
  uint16_t usReserved = 0;

  void clear() { *this = FgsMbState(); }
  uint8_t* luma4x4(int position8x8Major) { return &aucState[16 * position8x8Major]; }
  uint8_t* luma8x8(int blk8x8) { return &aucState[64 * blk8x8]; }
  uint8_t* chroma(int block) { return &aucState[kChromaOffset + 16 * block]; }
};

static_assert(sizeof(FgsMbState) == 832, "the refinement state of a macroblock is 832 bytes");

/// 8x8-major position j of raster 4x4 block `blk`, and back.
inline constexpr std::array<uint8_t, 16> kRasterTo8x8Major = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
inline constexpr std::array<uint8_t, 16> k8x8MajorToRaster = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

}  // namespace h264
