#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/base/status.h"
#include "common/macroblock/block_index.h"

namespace h264 {

/// Macroblock modes (`m_iMbMode`). A macroblock is intra exactly when its mode is above 5.
inline constexpr int kMbSkip = 0;  ///< P_Skip in P slices; B_Skip or B_Direct_16x16 in B slices.
inline constexpr int kMb16x16 = 1;
inline constexpr int kMb16x8 = 2;
inline constexpr int kMb8x16 = 3;
inline constexpr int kMb8x8 = 4;
inline constexpr int kMb8x8Ref0 = 5;     ///< P_8x8ref0.
inline constexpr int kMbIntraNxN = 6;    ///< Intra4x4, or Intra8x8 with the transform flag.
inline constexpr int kMbIntra16x16 = 7;  ///< 7..30 in the order of H.264 Table 7-11, I mb_type 1..24.
inline constexpr int kMbPcm = 31;
inline constexpr int kMbIntraBase = 36;  ///< Predicted from the base layer's reconstruction.

/// Sub-macroblock modes (`m_aiSubMbMode`).
inline constexpr int kSubMbDirect = 0;
inline constexpr int kSubMb8x8 = 8;
inline constexpr int kSubMb8x4 = 9;
inline constexpr int kSubMb4x8 = 10;
inline constexpr int kSubMb4x4 = 11;

/// Prediction directions of an 8x8 block (low two bits of its nibble in `m_usBlockDirections`).
inline constexpr int kDirectionNone = 0;
inline constexpr int kDirectionL0 = 1;
inline constexpr int kDirectionL1 = 2;
inline constexpr int kDirectionBi = 3;

/// Coded-block-flag bits (`m_uiCodedBlockFlags`): 0..15 luma 4x4 blocks, then these.
inline constexpr int kCbfCbAc = 16;  ///< 16..19: Cb AC blocks 0..3.
inline constexpr int kCbfCrAc = 20;  ///< 20..23: Cr AC blocks 0..3.
inline constexpr int kCbfCbDc = 24;
inline constexpr int kCbfCrDc = 25;
inline constexpr int kCbfLumaDc = 26;   ///< Intra16x16.
inline constexpr int kCbfLuma8x8 = 27;  ///< 27..30: luma 8x8 blocks 0..3.

/// The mode part of a macroblock record.
///
/// `m_uiCbp`: bits 0..15 one per 4x4 luma block (raster); after residual coding a set bit means "this 4x4 block has
/// levels", which deblocking reads. Bits 24..27 are the luma coded_block_pattern of 8x8 blocks 0..3, bits 28..29 the
/// chroma value 0..2.
struct MacroblockModeRecord {
  int32_t m_iSliceId = 0;  ///< 0 not coded in this picture yet; 1, 2, ... the slice; -1 in the unavailable record.
  uint8_t m_bBaseModeFlag = 0;
  int32_t m_iMbMode = kMbSkip;
  uint32_t m_uiCbp = 0;
  uint32_t m_uiCodedBlockFlags = 0;
  uint16_t m_usBlockDirections = 0;  ///< A nibble per 8x8 block k at bits 4k..4k+3.
  uint8_t m_ucIntraChromaPredMode = 0;
  std::array<int32_t, 4> m_aiSubMbMode = {kSubMb8x8, kSubMb8x8, kSubMb8x8, kSubMb8x8};
  /// Intra4x4 modes by 4x4 block; an Intra8x8 mode is stored on all four blocks of its 8x8 block. 2 is DC.
  std::array<uint8_t, 16> m_aucIntraPredMode = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  uint8_t m_ucQp = 0;
  uint16_t m_usResidualPredictionMask = 0;
  uint8_t m_bTransform8x8 = 0;
  uint8_t m_bSkipFlag = 1;            ///< 1 by default, so that never-coded and unavailable records count as skipped.
  uint8_t m_bBaseLayerAvailable = 0;  ///< Up-sampled base-layer mode and motion were received.
  uint8_t m_bFieldMb = 0;             ///< mb_field_decoding_flag; meaningful only in MBAFF frames.
  uint32_t m_uiResidualBlockMap = 0;  ///< 4x4 luma blocks with a non-zero residual, written by deblocking.
  uint8_t m_bBilinearPrediction = 0;

  bool isIntra() const { return m_iMbMode > kMb8x8Ref0; }
  bool isInter() const { return m_iMbMode <= kMb8x8Ref0; }
  bool isSkipOrDirect() const { return m_iMbMode == kMbSkip; }
  bool isIntra16x16() const { return m_iMbMode >= kMbIntra16x16 && m_iMbMode <= 30; }
  bool isIntraNxN() const { return m_iMbMode == kMbIntraNxN; }
  bool isPcm() const { return m_iMbMode == kMbPcm; }
  bool is8x8Partitioned() const { return m_iMbMode == kMb8x8 || m_iMbMode == kMb8x8Ref0; }
  /// Intra16x16 only: the prediction mode 0..3.
  int getIntra16x16PredMode() const { return (m_iMbMode - kMbIntra16x16) & 3; }
  /// Intra16x16 only: the chroma coded_block_pattern 0..2.
  int getIntra16x16ChromaCbp() const { return ((m_iMbMode - kMbIntra16x16) >> 2) % 3; }
  /// Intra16x16 only: luma coded_block_pattern 15 or 0.
  bool getIntra16x16LumaCbp() const { return m_iMbMode > 18; }

  /// Takes the 6-bit coded_block_pattern (luma bits 0..3, chroma bits 4..5).
  void setCbp(uint32_t cbp6);
  /// Takes a 4x4 map in bits 0..15 and a chroma value in bits 16..17.
  void setCbpFromBlockMap(uint32_t map);
  void clearCbp() { m_uiCbp = 0; }
  /// After residual coding: bits 0..15 become the map of 4x4 luma blocks that have levels; the coded pattern stays.
  void setLumaBlockMap(uint32_t map) { m_uiCbp = (m_uiCbp & ~0xFFFFu) | (map & 0xFFFFu); }
  bool getCbpLuma8x8(int blk8x8) const { return (m_uiCbp >> (24 + blk8x8)) & 1; }
  /// The 4-bit luma coded_block_pattern.
  int getCbpLuma() const { return (m_uiCbp >> 24) & 15; }
  int getCbpChroma() const { return static_cast<int>(m_uiCbp >> 28); }
  bool getCbp4x4(int blk) const { return (m_uiCbp >> blk) & 1; }

  void setCodedBlockFlagBit(int bit, bool value, bool clearFirst = true) {
    if (clearFirst) {
      m_uiCodedBlockFlags &= ~(1u << bit);
    }
    m_uiCodedBlockFlags |= static_cast<uint32_t>(value) << bit;
  }
  bool getCodedBlockFlagBit(int bit) const { return (m_uiCodedBlockFlags >> bit) & 1; }

  void setResidualPredictionFlag(bool flag) { m_usResidualPredictionMask = flag ? 0xFFFF : 0; }
  void setResidualPredictionBit(bool flag, int blk) {
    m_usResidualPredictionMask = static_cast<uint16_t>(flag ? m_usResidualPredictionMask | (1u << blk)
                                                            : m_usResidualPredictionMask & ~(1u << blk));
  }
  bool getResidualPredictionFlag() const { return m_usResidualPredictionMask != 0; }

  /// Clears the record for a new picture: everything but the skip flag and the residual block map. Inline with the
  /// next two: every record of every picture comes through them.
  void resetForReuse() {
    m_iSliceId = 0;
    m_ucQp = 0;
    m_bFieldMb = 0;
    clearModeData();
  }
  /// Clears the mode for a macroblock about to be coded; slice id, QP, skip flag, field flag and the residual block
  /// map stay.
  void clearModeData() {
    m_usBlockDirections = 0;
    m_bBaseModeFlag = 0;
    m_iMbMode = kMbSkip;
    m_uiCbp = 0;
    m_uiCodedBlockFlags = 0;
    m_usResidualPredictionMask = 0;
    m_bTransform8x8 = 0;
    m_bBaseLayerAvailable = 0;
    m_bBilinearPrediction = 0;
    m_aiSubMbMode.fill(kSubMb8x8);
    resetIntraPredModes(true);
  }
  void resetIntraPredModes(bool alsoChroma) {
    m_aucIntraPredMode.fill(2);
    if (alsoChroma) {
      m_ucIntraChromaPredMode = 0;
    }
  }
  /// Everything but the skip flag, the base-layer flag and the residual block map.
  void copyFrom(const MacroblockModeRecord& source);
  /// `copyFrom` with the skip flag and the base-layer flag.
  void copyAllFrom(const MacroblockModeRecord& source);

  bool isTransform8x8Allowed(bool direct8x8Inference) const;
  void setSliceIdAndQp(int qp, int sliceId) {
    m_ucQp = static_cast<uint8_t>(qp);
    m_iSliceId = sliceId;
  }
  int getDirection(int blk8x8) const { return (m_usBlockDirections >> (4 * blk8x8)) & 3; }
  void addDirection(int blk8x8, int direction) {
    m_usBlockDirections = static_cast<uint16_t>(m_usBlockDirections | (direction << (4 * blk8x8)));
  }
  /// Whether list `list` predicts the 8x8 block.
  bool usesList(int blk8x8, int list) const { return (getDirection(blk8x8) >> list) & 1; }

  /// The 72-byte image of the motion-information file.
  StatusCode write(FILE* file) const;
  StatusCode read(FILE* file);
};

}  // namespace h264
