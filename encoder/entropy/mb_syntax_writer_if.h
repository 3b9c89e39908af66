#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

class BitWriterIf;
class MacroblockNeighbourhood;
class SliceHeader;

/// Writes everything below the slice header: the macroblock layer of H.264 (clause 7.3.5) with the scalable
/// elements, and the opening and closing of the slice data (refinement slices code their own symbols). The
/// macroblock syntax coder decides what is written; an implementation decides how it is entropy-coded: CAVLC and
/// Exp-Golomb (VlcSyntaxWriter) or CABAC (CabacSyntaxWriter).
///
/// `mb` is the neighbourhood of the current macroblock: the values come from its current record, the contexts from
/// its neighbours. Partitions are named by list and by the raster index of their first 4x4 block (16x16: 0; 16x8: 0,
/// 8; 8x16: 0, 2; 8x8: 0, 2, 8, 10); sub-partitions add an offset (8x4: 0, 4; 4x8: 0, 1; 4x4: 0, 1, 4, 5). Residual
/// luma blocks are 4x4 blocks 0..15; chroma blocks 0..3 Cb and 4..7 Cr, a chroma DC block by the first block of its
/// component (0 or 4).
///
/// In a slice: `openSlice` after the slice header, the macroblocks, `closeSlice` after the last one.
/// `getWrittenBitCount` counts from the last start of the bit writer (each NAL unit) or reset of the counter, for
/// CABAC with the bits the arithmetic coder still holds; callers take differences.
class MbSyntaxWriterIf {
public:
  /// Residual block kinds of writeLumaBlock(), writeChromaBlock() and writeLumaBlock8x8().
  enum ResidualType : int { kLumaDc = 0, kLumaAc = 1, kLuma4x4 = 2, kChromaDc = 3, kChromaAc = 4 };

  virtual ~MbSyntaxWriterIf() = default;

  /// The four sub_mb_type values.
  virtual StatusCode writeBlockModes(MacroblockNeighbourhood& mb) = 0;
  /// mb_type for the slice type; clears the total-coefficient counts.
  virtual StatusCode writeMbMode(MacroblockNeighbourhood& mb) = 0;
  /// residual_prediction_flag: bit 0 of the residual-prediction mask.
  virtual StatusCode writeResidualPredictionFlag(MacroblockNeighbourhood& mb) = 0;
  /// The same flag in a motion-refinement macroblock; `baseHasResidual` selects the CABAC context.
  virtual StatusCode writeResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool baseHasResidual) = 0;
  /// One bit: the bilinear-prediction (auxiliary) flag of the record.
  virtual StatusCode writeAuxMbFlag(MacroblockNeighbourhood& mb) = 0;

  /// Both components of the vector difference stored for the 4x4 block `block`; the partition shapes only name it.
  virtual StatusCode writeMvd(MacroblockNeighbourhood& mb, int list, int block) = 0;
  StatusCode writeMvd4x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
    return writeMvd(mb, list, block + subOffset);
  }
  StatusCode writeMvd4x8(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
    return writeMvd(mb, list, block + subOffset);
  }
  StatusCode writeMvd8x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
    return writeMvd(mb, list, block + subOffset);
  }
  StatusCode writeMvd8x8(MacroblockNeighbourhood& mb, int list, int block) { return writeMvd(mb, list, block); }
  StatusCode writeMvd8x16(MacroblockNeighbourhood& mb, int list, int block) { return writeMvd(mb, list, block); }
  StatusCode writeMvd16x8(MacroblockNeighbourhood& mb, int list, int block) { return writeMvd(mb, list, block); }
  StatusCode writeMvd16x16(MacroblockNeighbourhood& mb, int list) { return writeMvd(mb, list, 0); }

  /// coded_block_pattern: the luma and chroma parts of the CBP word.
  virtual StatusCode writeCbp(MacroblockNeighbourhood& mb) = 0;

  /// ref_idx of the partition (the record holds it 1-based).
  virtual StatusCode writeRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode writeRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode writeRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) = 0;
  virtual StatusCode writeRefIdx16x16(MacroblockNeighbourhood& mb, int list) = 0;

  /// motion_prediction_flag: the bit of 4x4 block `block` in the list's motion-prediction mask.
  virtual StatusCode writeMotionPredFlag(MacroblockNeighbourhood& mb, int list, int block) = 0;
  StatusCode writeMotionPredFlag8x8(MacroblockNeighbourhood& mb, int list, int block) {
    return writeMotionPredFlag(mb, list, block);
  }
  StatusCode writeMotionPredFlag8x16(MacroblockNeighbourhood& mb, int list, int block) {
    return writeMotionPredFlag(mb, list, block);
  }
  StatusCode writeMotionPredFlag16x8(MacroblockNeighbourhood& mb, int list, int block) {
    return writeMotionPredFlag(mb, list, block);
  }
  StatusCode writeMotionPredFlag16x16(MacroblockNeighbourhood& mb, int list) {
    return writeMotionPredFlag(mb, list, 0);
  }

  /// One chroma DC (kChromaDc) or AC (kChromaAc) block; failure for another type.
  virtual StatusCode writeChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) = 0;
  /// One luma block of type kLumaDc (block 0), kLumaAc or kLuma4x4.
  virtual StatusCode writeLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) = 0;
  virtual StatusCode writeTransform8x8Flag(MacroblockNeighbourhood& mb) = 0;
  /// The 8x8 block whose first 4x4 block is `block`; `orderIndex` is 4 x the 8x8 index; type kLuma4x4 only.
  virtual StatusCode writeLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int orderIndex, ResidualType type) = 0;
  /// mb_qp_delta: the macroblock's QP minus the predicted QP.
  virtual StatusCode writeDeltaQp(MacroblockNeighbourhood& mb) = 0;
  /// prev_intra_pred_mode_flag and rem_intra_pred_mode of one 4x4 or 8x8 block.
  virtual StatusCode writeIntraPredModeLuma(MacroblockNeighbourhood& mb, int block) = 0;
  virtual StatusCode writeIntraPredModeChroma(MacroblockNeighbourhood& mb) = 0;
  /// The alignment and the 384 sample bytes at the start of the coefficient record's level storage.
  virtual StatusCode writePcmSamples(MacroblockNeighbourhood& mb) = 0;
  /// mb_skip_flag (CABAC) or the bookkeeping of mb_skip_run (CAVLC); nothing in I slices. The record's skip flag
  /// takes the decision.
  virtual StatusCode writeSkipFlag(MacroblockNeighbourhood& mb, bool forceNotSkipped) = 0;
  virtual StatusCode writeBaseModeFlag(MacroblockNeighbourhood& mb) = 0;
  /// end_of_slice_flag (CABAC); nothing (CAVLC).
  virtual StatusCode writeTerminatingBit(bool lastMacroblock) = 0;
  virtual uint32_t getWrittenBitCount() const = 0;
  virtual StatusCode writeFieldFlag(MacroblockNeighbourhood& mb) = 0;
  virtual BitWriterIf* getBitWriter() const = 0;
  /// Prepares the slice data of the slice whose header was just written.
  virtual StatusCode openSlice(const SliceHeader& sliceHeader) = 0;
  virtual StatusCode alignWithOnes() = 0;
  virtual StatusCode getPendingByte(uint8_t& byte, int& numBits) const = 0;
  /// The low 8 bits of `value`, `numBits` of them, straight to the bit writer.
  virtual StatusCode writeRaw(uint32_t value, int numBits) = 0;
  /// Ends the slice data: the CABAC flush, or the skip run that ends a CAVLC slice.
  virtual StatusCode closeSlice() = 0;
};

/// Whether the macroblock is coded as skipped: never in I slices; in B slices mode 0 with no coded_block_pattern and no
/// residual prediction; in the other slices mode 0.
bool isSkippedMacroblock(const MacroblockNeighbourhood& mb);

}  // namespace h264
