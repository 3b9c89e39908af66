#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

class MacroblockNeighbourhood;
class SliceHeader;

/// Reads every symbol below the slice header: the macroblock layer of H.264 (clause 7.3.5) and of scalable slices.
/// Two implementations exist, CAVLC (VlcSyntaxReader) and CABAC (CabacSyntaxReader); the control manager picks one
/// per slice by entropy_coding_mode_flag, calls startSlice() and hands it to the macroblock parser.
///
/// `mb` is the neighbourhood of the current macroblock: the reader writes into its current record and reads the
/// neighbours through it. Blocks are 4x4 luma blocks 0..15 in raster order (the first block of the partition); for
/// chroma, b + 4c with b the block in the 2x2 raster of component c (0 Cb, 1 Cr).
///
/// The progressive-refinement symbols have readers of their own (FgsSymbolReaderBase and its CAVLC and CABAC forms).
class MbSyntaxReaderIf {
public:
  /// Residual block kinds of readLumaBlock() and readChromaBlock().
  enum ResidualType : int { kLumaDc = 0, kLumaAc = 1, kLuma4x4 = 2, kChromaDc = 3, kChromaAc = 4 };

  virtual ~MbSyntaxReaderIf() = default;

  /// mb_skip_flag (always false in I slices); `m_bSkipFlag` is set to it.
  virtual StatusCode readSkipFlag(MacroblockNeighbourhood& mb, bool& skipped) = 0;
  /// base_mode_flag into `m_bBaseModeFlag`.
  virtual StatusCode readBaseModeFlag(MacroblockNeighbourhood& mb, bool& flag) = 0;
  /// True when no further macroblock follows in this slice.
  virtual StatusCode isEndOfSlice(bool& endOfSlice) = 0;
  /// The four sub_mb_type values.
  virtual StatusCode readBlockModes(MacroblockNeighbourhood& mb) = 0;
  /// mb_type; clears the total-coefficient counts and the coded-block flags.
  virtual StatusCode readMbMode(MacroblockNeighbourhood& mb) = 0;
  virtual StatusCode readResidualPredictionFlag(MacroblockNeighbourhood& mb) = 0;
  virtual StatusCode readResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool baseHasResidual) = 0;
  virtual StatusCode readBilinearPredictionFlag(MacroblockNeighbourhood& mb) = 0;

  /// Motion-vector differences into `m_apMvd[list]`, stored on every 4x4 block of the partition.
  virtual StatusCode readMvd4x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) = 0;
  virtual StatusCode readMvd4x8(MacroblockNeighbourhood& mb, int list, int block, int subOffset) = 0;
  virtual StatusCode readMvd8x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) = 0;
  virtual StatusCode readMvd8x8(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readMvd8x16(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readMvd16x8(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readMvd16x16(MacroblockNeighbourhood& mb, int list) = 0;

  /// coded_block_pattern through setCbp().
  virtual StatusCode readCbp(MacroblockNeighbourhood& mb) = 0;

  /// ref_idx, stored 1-based in the list's motion record on the 8x8 blocks of the partition.
  virtual StatusCode readRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readRefIdx16x16(MacroblockNeighbourhood& mb, int list) = 0;

  /// motion_prediction_flag into the list's mask bits of the partition.
  virtual StatusCode readMotionPredFlag8x8(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readMotionPredFlag8x16(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readMotionPredFlag16x8(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode readMotionPredFlag16x16(MacroblockNeighbourhood& mb, int list) = 0;

  /// Residual levels (quantised, in raster order of the block) into the coefficient record; coded-block flag and
  /// total-coefficient count updated. For kLuma4x4 the block's bit of `cbpMap` is cleared when it has no level.
  virtual StatusCode readChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) = 0;
  virtual StatusCode readLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type, uint32_t& cbpMap) = 0;
  /// mb_qp_delta; `m_ucQp` = (predicted QP + delta + 52) % 52.
  virtual StatusCode readDeltaQp(MacroblockNeighbourhood& mb) = 0;
  /// 255 when prev_intra4x4_pred_mode_flag is 1, else rem_intra4x4_pred_mode.
  virtual StatusCode readIntra4x4PredMode(MacroblockNeighbourhood& mb, int block) = 0;
  virtual StatusCode readIntraChromaPredMode(MacroblockNeighbourhood& mb) = 0;
  /// mb_field_decoding_flag, set on the pair.
  virtual StatusCode readMbFieldDecodingFlag(MacroblockNeighbourhood& mb) = 0;
  /// The 384 PCM sample bytes at the start of the coefficient storage.
  virtual StatusCode readPcmSamples(MacroblockNeighbourhood& mb) = 0;
  virtual StatusCode startSlice(const SliceHeader& sliceHeader) = 0;
  virtual StatusCode finishSlice() = 0;
  virtual StatusCode readTransformSize8x8Flag(MacroblockNeighbourhood& mb) = 0;
  /// The 8x8 transform block whose first 4x4 block is `block`; `orderIndex` is 0, 4, 8 or 12.
  virtual StatusCode readLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int orderIndex) = 0;
  virtual StatusCode readIntra8x8PredMode(MacroblockNeighbourhood& mb, int block) = 0;
};

}  // namespace h264
