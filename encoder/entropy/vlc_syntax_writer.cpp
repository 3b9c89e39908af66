/*
 * Writes slice data in CAVLC form: macroblock elements as Exp-Golomb or fixed-length codes, and
 * residual blocks as coefficient tokens, levels and zero runs. Values come from the current
 * macroblock of the neighbourhood and go to one bit writer, which may be a counter that only
 * measures. Residual writes also leave state behind, namely coefficient counts, coded block flags
 * and a running cost; CAVLC picks tables by the counts of neighbouring blocks, so blocks have to
 * be written in coding order. openSlice must precede the macroblocks, since it resets the skip
 * run, and closeSlice writes a run still pending.
 */
#include "encoder/entropy/vlc_syntax_writer.h"

#include <array>
#include <bit>
#include <cstdlib>

#include "common/kernels/cpu.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/syntax/slice_header.h"
#include "encoder/entropy/cavlc_write_tables.h"
#include "encoder/entropy/scan_levels.h"
#if H264_X86_KERNELS
#include "encoder/entropy/x86/scan_levels_avx2.h"
#endif

namespace h264 {
namespace {

constexpr int kChromaDcTable = 4;

#if H264_X86_KERNELS
// Set once during static initialisation, so the two functions below only test a constant per
// block. Both variants must return identical levels and masks, because the code words are derived
// from them.
const bool kScanAvx2 = hasAvx2();
#endif

uint32_t scanLevels4x4(const int16_t* raster, bool field, int16_t* scanned, uint32_t& large) {
#if H264_X86_KERNELS
  if (kScanAvx2) {
    return scanLevels4x4Avx2(raster, field, scanned, large);
  }
#endif
  return scanLevels4x4Plain(raster, field, scanned, large);
}

uint64_t levelMask8x8(const int16_t* raster) {
#if H264_X86_KERNELS
  if (kScanAvx2) {
    return levelMask8x8Avx2(raster);
  }
#endif
  return levelMask8x8Plain(raster);
}

const uint8_t* scan4x4(const MacroblockNeighbourhood& mb) {
  return mb.isFieldStructure() ? kFieldScan4x4.data() : kZigZag4x4.data();
}

/// Raster index to 8x8 field scan position.
constexpr std::array<uint8_t, 64> kFieldScan8x8Position = [] {
  std::array<uint8_t, 64> position{};
  for (int k = 0; k < 64; ++k) {
    // This inverts the scan table, which lets writeLumaBlock8x8 turn raster positions into scan
    // positions.
    position[kFieldScan8x8[k]] = static_cast<uint8_t>(k);
  }
  return position;
}();

}  // namespace

// The bit writer is borrowed. m_pCounter is non-null only when it is a counting one, which
// writePcmSamples uses to tell measuring from writing.
StatusCode VlcSyntaxWriter::init(BitWriterIf* bitWriter) {
  if (bitWriter == nullptr) {
    return fail(StatusCode::Failure, "VLC writer without a bit writer");
  }
  m_pBitWriter = bitWriter;
  m_pCounter = dynamic_cast<CountingBitWriter*>(bitWriter);
  m_bNotISlice = false;
  m_iSkipRun = 0;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxWriter::uninit() {
  m_pBitWriter = nullptr;
  m_pCounter = nullptr;
  return StatusCode::Ok;
}

// --- Code words ------------------------------------------------------------------------------------------------------

StatusCode VlcSyntaxWriter::putLong(uint64_t code, int length) {
  // Sends the highest bits first until 32 or fewer remain. A length of 65 goes out as 32, 1 and 32
  // bits.
  while (length > 32) {
    const int bits = length - 32;
    const int now = bits > 32 ? 32 : bits;
    RETURN_IF_FAILED(put(static_cast<uint32_t>(code >> (length - now)), now));
    length -= now;
  }
  return put(static_cast<uint32_t>(code), length);
}

StatusCode VlcSyntaxWriter::putUe(uint64_t codeNum) {
  // codeNum + 1 in 2n + 1 bits, n = floor(log2(codeNum + 1)): the n leading zeros are implied by the width.
  const uint64_t word = codeNum + 1;
  // codeNum 4 gives word 5 with a bit width of 3, hence 5 bits: 00101. The largest 32-bit value
  // gives the word 2^32 and 65 bits, which is why the word is 64 bits wide and putLong is needed.
  const int length = 2 * static_cast<int>(std::bit_width(word)) - 1;
  if (length <= 32) {
    return put(static_cast<uint32_t>(word), length);
  }
  return putLong(word, length);
}

StatusCode VlcSyntaxWriter::writeUe(unsigned value, const char*) {
  return putUe(value);
}

StatusCode VlcSyntaxWriter::writeSe(int value, const char*) {
  return putSe(value);
}

StatusCode VlcSyntaxWriter::writeBits(unsigned value, unsigned length, const char*) {
  if (length > 64) {
    return fail(StatusCode::Failure, "a fixed-length code of %u bits; at most 64", length);
  }
  // From 32 bits on there is nothing to mask in a 32-bit value, and the extra high bits are zeros.
  // The case also keeps the shift below the width of the type.
  const uint64_t masked = length >= 32 ? uint64_t{value} : uint64_t{value} & ((uint64_t{1} << length) - 1);
  return putLong(masked, static_cast<int>(length));
}

StatusCode VlcSyntaxWriter::writeSignedBits(int value, unsigned length, const char* label) {
  // Up to 32 bits the cast and the mask in writeBits already give two's complement: -1 in 5 bits
  // becomes 11111. Longer codes are handled here because writeBits would fill the upper bits with
  // zeros.
  if (length > 32) {
    // Two's complement: the bits above the value's 32 repeat its sign.
    const uint64_t extended = static_cast<uint64_t>(static_cast<int64_t>(value));
    if (length > 64) {
      return fail(StatusCode::Failure, "%s: a fixed-length code of %u bits; at most 64", label, length);
    }
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for the full width.
    const uint64_t masked = length == 64 ? extended : extended & ((uint64_t{1} << length) - 1);
    return putLong(masked, static_cast<int>(length));
  }
  return writeBits(static_cast<unsigned>(value), length, label);
}

StatusCode VlcSyntaxWriter::writeFlag(bool flag, const char*) {
  return put(flag ? 1 : 0, 1);
}

uint32_t VlcSyntaxWriter::getWrittenBitCount() const {
  return m_pBitWriter->getWrittenBitCount();
}

// --- Slice control ---------------------------------------------------------------------------------------------------

StatusCode VlcSyntaxWriter::openSlice(const SliceHeader& sliceHeader) {
  if (m_pBitWriter == nullptr) {
    return fail(StatusCode::Failure, "VLC writer used before init");
  }
  m_bNotISlice = sliceHeader.slice_type != static_cast<unsigned>(SliceType::I);
  m_iSkipRun = 0;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxWriter::closeSlice() {
  if (m_bNotISlice && m_iSkipRun != 0) {
    const int run = m_iSkipRun;
    // Cleared before writing, so a second closeSlice adds nothing.
    m_iSkipRun = 0;
    return putUe(static_cast<uint32_t>(run));  // mb_skip_run of the skipped macroblocks that end the slice
  }
  return StatusCode::Ok;
}

// CAVLC has no flag per macroblock: a skipped one only lengthens m_iSkipRun, and the next coded
// one writes the run ahead of itself. After two skipped macroblocks that is codeNum 2, or 011;
// with none in between it is the single bit 1. The coefficient counts are cleared in either case,
// so a skipped macroblock leaves zeros for its neighbours.
StatusCode VlcSyntaxWriter::writeSkipFlag(MacroblockNeighbourhood& mb, bool forceNotSkipped) {
  MacroblockData& current = mb.current();
  current.m_pCoeff->setAllCoeffCounts(0);
  if (!m_bNotISlice) {
    current.m_bSkipFlag = 0;  // later slices' CABAC contexts read it
    return StatusCode::Ok;
  }
  if (forceNotSkipped || !isSkippedMacroblock(mb)) {
    const int run = m_iSkipRun;
    m_iSkipRun = 0;
    current.m_bSkipFlag = 0;
    return putUe(static_cast<uint32_t>(run));
  }
  ++m_iSkipRun;
  current.m_bSkipFlag = 1;
  return StatusCode::Ok;
}

// Only CABAC codes an end-of-slice bit; a CAVLC slice ends where its trailing bits begin, so there
// is nothing to write.
StatusCode VlcSyntaxWriter::writeTerminatingBit(bool) {
  return StatusCode::Ok;
}

StatusCode VlcSyntaxWriter::alignWithOnes() {
  return m_pBitWriter->alignWithOnes();
}

StatusCode VlcSyntaxWriter::getPendingByte(uint8_t& byte, int& numBits) const {
  return m_pBitWriter->getPendingByte(byte, numBits);
}

// Only the low eight bits of the value get through, so one call carries a byte at most.
StatusCode VlcSyntaxWriter::writeRaw(uint32_t value, int numBits) {
  return m_pBitWriter->write(value & 0xFF, numBits);
}

// --- Macroblock elements ---------------------------------------------------------------------------------------------

StatusCode VlcSyntaxWriter::writeMbMode(MacroblockNeighbourhood& mb) {
  MacroblockData& current = mb.current();
  // Clearing the counts first makes blocks whose residual is never written count as empty.
  current.m_pCoeff->setAllCoeffCounts(0);
  const int code = mb.getMbTypeCode() - (mb.slice().sliceType == SliceType::I ? 0 : 1);
  if (code < 0) {
    return fail(StatusCode::Failure, "macroblock mode %d has no mb_type in a slice of type %d", current.m_iMbMode,
                static_cast<int>(mb.slice().sliceType));
  }
  return putUe(static_cast<uint32_t>(code));
}

StatusCode VlcSyntaxWriter::writeBaseModeFlag(MacroblockNeighbourhood& mb) {
  MacroblockData& current = mb.current();
  RETURN_IF_FAILED(put(current.m_bBaseModeFlag ? 1 : 0, 1));
  current.m_pCoeff->setAllCoeffCounts(0);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxWriter::writeFieldFlag(MacroblockNeighbourhood& mb) {
  return put(mb.current().m_bFieldMb ? 1 : 0, 1);
}

StatusCode VlcSyntaxWriter::writeBlockModes(MacroblockNeighbourhood& mb) {
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    const int code = mb.getSubMbTypeCode(blk8x8);
    if (code < 0) {
      return fail(StatusCode::Failure, "sub-macroblock mode %d has no sub_mb_type", mb.current().m_aiSubMbMode[blk8x8]);
    }
    RETURN_IF_FAILED(putUe(static_cast<uint32_t>(code)));
  }
  return StatusCode::Ok;
}

StatusCode VlcSyntaxWriter::putRefIdx(MacroblockNeighbourhood& mb, int list, int block) {
  const int range = mb.getNumRefIdxActive(list);
  // Stored indices are one above ref_idx. A stored 0 becomes -1 and fails the range check like an
  // index past the end of the list.
  const int refIdx = mb.current().m_apMotion[list]->getRefIdx(block) - 1;
  if (refIdx < 0 || refIdx >= range) {
    return fail(StatusCode::Failure, "ref_idx_l%d is %d; the list has %d active references", list, refIdx, range);
  }
  // te(v): one inverted bit for a range of 2.
  if (range == 2) {
    return put(refIdx == 0 ? 1 : 0, 1);
  }
  // A range of 1 would cost one bit here, so leaving ref_idx out for a list with a single
  // reference is up to the caller.
  return putUe(static_cast<uint32_t>(refIdx));
}

// The partition shape does not affect the code word, so this and the next three calls share
// putRefIdx.
StatusCode VlcSyntaxWriter::writeRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) {
  return putRefIdx(mb, list, block);
}
StatusCode VlcSyntaxWriter::writeRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) {
  return putRefIdx(mb, list, block);
}
StatusCode VlcSyntaxWriter::writeRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) {
  return putRefIdx(mb, list, block);
}
StatusCode VlcSyntaxWriter::writeRefIdx16x16(MacroblockNeighbourhood& mb, int list) {
  return putRefIdx(mb, list, 0);
}

StatusCode VlcSyntaxWriter::writeMvd(MacroblockNeighbourhood& mb, int list, int block) {
  const MotionVector& mvd = mb.current().m_apMvd[list]->m_aMv[block];
  RETURN_IF_FAILED(putSe(mvd.x));
  return putSe(mvd.y);
}

StatusCode VlcSyntaxWriter::writeMotionPredFlag(MacroblockNeighbourhood& mb, int list, int block) {
  return put(mb.current().m_apMotion[list]->getMotionPredFlag(block) ? 1 : 0, 1);
}

StatusCode VlcSyntaxWriter::writeResidualPredictionFlag(MacroblockNeighbourhood& mb) {
  return put(mb.current().m_usResidualPredictionMask & 1, 1);
}

StatusCode VlcSyntaxWriter::writeResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool) {
  return writeResidualPredictionFlag(mb);
}

StatusCode VlcSyntaxWriter::writeAuxMbFlag(MacroblockNeighbourhood& mb) {
  return put(mb.current().m_bBilinearPrediction ? 1 : 0, 1);
}

StatusCode VlcSyntaxWriter::writeCbp(MacroblockNeighbourhood& mb) {
  const MacroblockData& current = mb.current();
  // Bits 24 to 27 of m_uiCbp hold the luma quadrants, bits 28 and 29 the chroma value. The pattern
  // puts chroma above luma: luma 15 with chroma 2 gives 47, the highest valid pattern, so chroma 3
  // has to be refused before the table lookup.
  const uint32_t pattern = ((current.m_uiCbp >> 24) & 0xF) | (((current.m_uiCbp >> 28) & 3) << 4);
  if (((current.m_uiCbp >> 28) & 3) == 3) {
    return fail(StatusCode::Failure, "coded_block_pattern with chroma value 3");
  }
  // The pattern maps to different code numbers for intra and inter prediction. A macroblock with
  // the base mode flag takes the inter mapping whatever its mode is.
  const bool inter = current.m_bBaseModeFlag || current.m_iMbMode < kMbIntraNxN;
  return putUe(kCodeOfCodedBlockPattern[inter ? 1 : 0][pattern]);
}

StatusCode VlcSyntaxWriter::writeTransform8x8Flag(MacroblockNeighbourhood& mb) {
  return put(mb.current().m_bTransform8x8 ? 1 : 0, 1);
}

StatusCode VlcSyntaxWriter::writeDeltaQp(MacroblockNeighbourhood& mb) {
  // QP wraps around at 52 (clause 7.4.5): the delta of the shorter way lies within -26..25.
  int delta = static_cast<int>(mb.current().m_ucQp) - static_cast<int>(mb.getQpPred());
  // From QP 2 to QP 50 the difference of 48 becomes -4, and the reader gets back to 50 by wrapping
  // below 0.
  if (delta > 25) {
    delta -= 52;
  } else if (delta < -26) {
    delta += 52;
  }
  return putSe(delta);
}

// A negative code means the predicted mode applies and costs one bit. Otherwise four bits hold a
// zero flag and the three bits of rem_intra_pred_mode in one write: code 5 becomes 0101. The limit
// of 7 keeps the flag bit zero.
StatusCode VlcSyntaxWriter::writeIntraPredModeLuma(MacroblockNeighbourhood& mb, int block) {
  const int code = mb.getIntraPredModeCode(block);
  if (code < 0) {
    return put(1, 1);  // prev_intra_pred_mode_flag
  }
  if (code > 7) {
    return fail(StatusCode::Failure, "rem_intra_pred_mode is %d; at most 7", code);
  }
  return put(static_cast<uint32_t>(code), 4);
}

StatusCode VlcSyntaxWriter::writeIntraPredModeChroma(MacroblockNeighbourhood& mb) {
  return putUe(mb.current().m_ucIntraChromaPredMode);
}

StatusCode VlcSyntaxWriter::writePcmSamples(MacroblockNeighbourhood& mb) {
  MbCoefficientRecord& record = *mb.current().m_pCoeff;
  // The padding depends on the position in the real stream, so a counting writer leaves it out.
  if (m_pCounter == nullptr) {
    RETURN_IF_FAILED(m_pBitWriter->alignWithZeros());  // pcm_alignment_zero_bit
  }
  // Raw sample macroblocks count as 16 levels per block when neighbours choose their tables.
  record.setAllCoeffCounts(16);
  // The coefficient storage holds the samples as bytes here: 256 luma and two times 64 chroma.
  return m_pBitWriter->writeBytes(reinterpret_cast<const uint8_t*>(record.m_asCoeff.data()), 384);
}

// --- Residual blocks, clause 9.2 -------------------------------------------------------------------------------------

uint32_t VlcSyntaxWriter::coefficientCost(const int16_t* levels, int count) {
  uint32_t cost = 0;
  int run = 0;
  for (int i = 0; i < count; ++i) {
    const int level = levels[i];
    if (level == 0) {
      ++run;
      continue;
    }
    cost += level > 1 || level < -1 ? kCostOfLargeLevel : run < 6 ? kCostOfOneByRun[run] : 0;
    run = 0;
  }
  return cost;
}

// The same rating with longer run limits for 64 positions. Ones at positions 0, 6 and 40 have runs
// of 0, 5 and 33 and cost 3 + 2 + 0 = 5.
uint32_t VlcSyntaxWriter::coefficientCost8x8(const int16_t* levels) {
  uint32_t cost = 0;
  int run = 0;
  for (int i = 0; i < 64; ++i) {
    const int level = levels[i];
    if (level == 0) {
      ++run;
      continue;
    }
    cost += level > 1 || level < -1 ? kCostOfLargeLevel : run < 4 ? 3 : run < 12 ? 2 : run < 24 ? 1 : 0;
    run = 0;
  }
  return cost;
}

// levelCode must not be negative. Its code lengths are repeated in levelCodeLength on the
// measuring side, so a change here has to be made there too.
StatusCode VlcSyntaxWriter::putLevel(int levelCode, int suffixLength) {
  // level_prefix zeros, a one, then the suffix (clause 9.2.2.1); prefixes of 15 and more are the escapes.
  if (suffixLength == 0) {
    if (levelCode < 14) {
      return put(1, levelCode + 1);
    }
    if (levelCode < 30) {
      // Prefix 14 with a four-bit suffix: levelCode 20 gives 16 | 6 = 22, written as fourteen
      // zeros and 10110.
      return put(static_cast<uint32_t>(16 | (levelCode - 14)), 19);
    }
  } else if (levelCode < (15 << suffixLength)) {
    const int prefix = levelCode >> suffixLength;
    const uint32_t suffix = static_cast<uint32_t>(levelCode) & ((1u << suffixLength) - 1);
    // The one and the suffix go out in a single put, with the zeros implied by the width.
    // levelCode 13 with suffixLength 2 has prefix 3 and suffix 1, giving 000101.
    return put((1u << suffixLength) | suffix, prefix + 1 + suffixLength);
  }
  // Escape: prefix p >= 15 carries a (p - 3)-bit suffix on top of (15 << suffixLength) (+ 15 when suffixLength is
  // 0) and, for p >= 16, on top of 2^(p - 3) - 4096 more.
  const int escapeBase = (15 << suffixLength) + (suffixLength == 0 ? 15 : 0);
  const int rest = levelCode - escapeBase;
  int prefix = 15;
  // Finds the shortest prefix whose range still holds rest. Prefix 15 reaches up to 4095 and
  // prefix 16 up to 12287, so a rest of 5000 takes prefix 16, offset 4096 and suffix 904, in 30
  // bits.
  while (rest >= (1 << (prefix - 2)) - 4096) {
    ++prefix;
  }
  const int offset = prefix >= 16 ? (1 << (prefix - 3)) - 4096 : 0;
  const uint64_t suffix = static_cast<uint64_t>(rest - offset);
  return putLong((uint64_t{1} << (prefix - 3)) | suffix, 2 * prefix - 2);
}

StatusCode VlcSyntaxWriter::writeResidualBlock(const int16_t* levels, int maxCoeff, int tableIndex, int& totalCoeff) {
  return putResidualBlock(levels, maxCoeff, tableIndex, totalCoeff, nullptr);
}

// Builds the masks of the non-zero and the large levels for callers that have only an array.
// maxCoeff may be 16 at most, the size of the arrays in writeMaskedResidualBlock.
StatusCode VlcSyntaxWriter::putResidualBlock(const int16_t* levels, int maxCoeff, int tableIndex, int& totalCoeff,
                                             uint32_t* cost) {
  uint32_t mask = 0, large = 0;
  for (int i = 0; i < maxCoeff; ++i) {
    mask |= static_cast<uint32_t>(levels[i] != 0) << i;
    large |= static_cast<uint32_t>(levels[i] > 1 || levels[i] < -1) << i;
  }
  return putMaskedResidualBlock(levels, mask, large, maxCoeff, tableIndex, totalCoeff, cost);
}

// Levels are read only where the mask has a bit, so the other entries may be uninitialised;
// writeLumaBlock8x8 depends on that. maskedResidualBits computes the same code lengths for
// measuring, and the two must be changed together.
StatusCode VlcSyntaxWriter::writeMaskedResidualBlock(const int16_t* levels, uint32_t mask, int maxCoeff, int tableIndex,
                                                     int& totalCoeff, uint32_t* cost) {
  // From the highest frequency down: the levels, and runs[k], the zeros between level k and the next lower
  // non-zero one (or the block start for the last). The mask of the non-zero positions visits only those.
  int values[16];
  int runs[16];
  int total = 0;
  const int last = 31 - std::countl_zero(mask);  // -1 for an empty block
  int run = last;
  // For levels 3, 0, 0, -1, 1 the values become 1, -1, 3 and the runs 0, 2, 0. With last at 4 and
  // a total of 3, totalZeros is 2.
  while (mask != 0) {
    const int i = 31 - std::countl_zero(mask);
    mask ^= 1u << i;
    if (total > 0) {
      runs[total - 1] = run - i - 1;
    }
    values[total++] = levels[i];
    run = i;
  }
  totalCoeff = total;
  if (total == 0) {
    if (cost != nullptr) {
      *cost = 0;
    }
    // Table 3 is a fixed six-bit code. The value 3 would mean one level with three trailing ones,
    // which cannot occur, so it is free to mark an empty block.
    if (tableIndex == 3) {
      return put(3u, 6);
    }
    // Since index 3 needs no stored table, the chroma DC tokens occupy that place in the array.
    const VlcCodeWord& token = kCoeffTokenCodes[tableIndex == kChromaDcTable ? 3 : tableIndex][0];
    return put(token.code, token.length);
  }
  runs[total - 1] = run;
  const int totalZeros = last + 1 - total;

  if (cost != nullptr) {
    // runs[k] is the run before level k in increasing frequency: the same cost as coefficientCost.
    uint32_t sum = 0;
    for (int k = 0; k < total; ++k) {
      const int level = values[k];
      sum += level > 1 || level < -1 ? kCostOfLargeLevel : runs[k] < 6 ? kCostOfOneByRun[runs[k]] : 0;
    }
    *cost = sum;
  }

  // Up to three +-1 levels at the high-frequency end are coded by sign alone; the rest go through
  // putLevel.
  int trailingOnes = 0;
  while (trailingOnes < total && trailingOnes < 3 && (values[trailingOnes] == 1 || values[trailingOnes] == -1)) {
    ++trailingOnes;
  }

  // coeff_token
  if (tableIndex == 3) {
    // Five levels with two trailing ones give (4 << 2) | 2 = 18, written as 010010.
    RETURN_IF_FAILED(put(static_cast<uint32_t>(((total - 1) << 2) | trailingOnes), 6));
  } else {
    const VlcCodeWord& token =
        kCoeffTokenCodes[tableIndex == kChromaDcTable ? 3 : tableIndex][4 * total + trailingOnes];
    RETURN_IF_FAILED(put(token.code, token.length));
  }

  if (trailingOnes > 0) {
    uint32_t signs = 0;
    for (int i = 0; i < trailingOnes; ++i) {
      // The highest-frequency level gets the first sign bit, matching the order of the levels
      // after it.
      signs = (signs << 1) | (values[i] < 0 ? 1 : 0);
    }
    RETURN_IF_FAILED(put(signs, trailingOnes));
  }

  int suffixLength = total > 10 && trailingOnes < 3 ? 1 : 0;
  for (int i = trailingOnes; i < total; ++i) {
    const int level = values[i];
    const int magnitude = std::abs(level);
    // Positive levels take even codes and negative ones odd: 1, -1, 2, -2 become 0, 1, 2, 3.
    int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
    // Had this level been +-1, it would have counted as another trailing one. The two unused codes
    // are dropped, so -2 is coded as 1 rather than 3, and the result stays non-negative.
    if (i == trailingOnes && trailingOnes < 3) {
      levelCode -= 2;  // this level cannot be +-1
    }
    RETURN_IF_FAILED(putLevel(levelCode, suffixLength));
    if (suffixLength == 0) {
      suffixLength = 1;
    }
    // The suffix grows with the magnitudes seen, up to 6 bits. From 0, a magnitude of 4 raises it
    // to 1 and then, being above 3, to 2 at once.
    if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) {
      ++suffixLength;
    }
  }

  // A full block has no zeros to announce, so total_zeros is left out.
  if (total < maxCoeff) {
    const VlcCodeWord& code = tableIndex == kChromaDcTable ? kTotalZerosChromaDcCodes[total - 1][totalZeros]
                                                           : kTotalZerosCodes[total - 1][totalZeros];
    RETURN_IF_FAILED(put(code.code, code.length));
  }

  int zerosLeft = totalZeros;
  // The lowest level's run is not written, as it is whatever zeros remain. Once none are left, the
  // other runs are known to be 0 as well.
  for (int i = 0; i < total - 1 && zerosLeft > 0; ++i) {
    const VlcCodeWord& code = kRunBeforeCodes[(zerosLeft < 7 ? zerosLeft : 7) - 1][runs[i]];
    RETURN_IF_FAILED(put(code.code, code.length));
    zerosLeft -= runs[i];
  }
  return StatusCode::Ok;
}

StatusCode VlcSyntaxWriter::writeLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  const uint8_t* scan = scan4x4(mb);
  int16_t levels[16];
  int total = 0;
  if (type == kLumaDc) {
    // The DC levels of the 16 blocks, in the scan order of the blocks.
    for (int k = 0; k < 16; ++k) {
      levels[k] = record.m_asCoeff[16 * scan[k]];
    }
    uint32_t cost = 0;
    RETURN_IF_FAILED(putResidualBlock(levels, 16, mb.getLumaNcClass(0), total, &cost));
    m_uiCoeffCost += cost;
    // The DC count goes into the entry of block 0, which a later AC write of that block replaces.
    record.m_aucTotalCoeff[0] = static_cast<uint8_t>(total);
    current.setCodedBlockFlagBit(kCbfLumaDc, total > 0);
    return StatusCode::Ok;
  }
  if (type != kLumaAc && type != kLuma4x4) {
    return fail(StatusCode::Failure, "luma residual block of type %d", static_cast<int>(type));
  }
  // The whole block in scan order with the mask of its levels; raster position 0 is the first in both scans, and an
  // AC block leaves it out.
  const int start = type == kLumaAc ? 1 : 0;
  const int count = 16 - start;
  uint32_t large = 0;
  // The shift drops position 0 of an AC block and keeps bit k of the masks in step with
  // levels[start + k].
  const uint32_t mask = scanLevels4x4(record.lumaBlock(block), mb.isFieldStructure(), levels, large) >> start;
  uint32_t cost = 0;
  RETURN_IF_FAILED(
      putMaskedResidualBlock(levels + start, mask, large >> start, count, mb.getLumaNcClass(block), total, &cost));
  m_uiCoeffCost += cost;
  // Stored only after the block was written with its own table, for the blocks that choose theirs
  // later.
  record.m_aucTotalCoeff[block] = static_cast<uint8_t>(total);
  current.setCodedBlockFlagBit(block, total > 0);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxWriter::writeChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  // Blocks 0 to 3 belong to Cb and 4 to 7 to Cr: block 6 is component 1, block 2 within it.
  const int component = block >> 2;
  int16_t levels[16];
  int total = 0;
  if (type == kChromaDc) {
    for (int k = 0; k < 4; ++k) {
      levels[k] = record.chromaBlock(component + 1, k)[0];
    }
    uint32_t cost = 0;
    // Chroma DC has its own token table and needs no neighbours. Its total is not stored as a
    // count; only the coded block flag records it.
    RETURN_IF_FAILED(putResidualBlock(levels, 4, kChromaDcTable, total, &cost));
    m_uiCoeffCost += cost;
    current.setCodedBlockFlagBit(kCbfCbDc + component, total > 0);
    return StatusCode::Ok;
  }
  if (type != kChromaAc) {
    return fail(StatusCode::Failure, "chroma residual block of type %d", static_cast<int>(type));
  }
  const uint8_t* scan = scan4x4(mb);
  const int16_t* coefficients = record.chromaBlock(component + 1, block & 3);
  for (int k = 0; k < 15; ++k) {
    // Starting at k + 1 leaves out the DC level, which the kChromaDc call codes.
    levels[k] = coefficients[scan[k + 1]];
  }
  uint32_t cost = 0;
  RETURN_IF_FAILED(putResidualBlock(levels, 15, mb.getChromaNcClass(block), total, &cost));
  m_uiCoeffCost += cost;
  record.m_aucTotalCoeff[MbCoefficientRecord::kCountCb + block] = static_cast<uint8_t>(total);
  current.setCodedBlockFlagBit(kCbfCbAc + block, total > 0);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxWriter::writeLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int, ResidualType type) {
  if (type != kLuma4x4) {
    return fail(StatusCode::Failure, "8x8 luma residual block of type %d", static_cast<int>(type));
  }
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  const int blk8x8 = kBlock8x8Of[block];
  const bool field = mb.isFieldStructure();
  const uint8_t* scan = field ? kFieldScan8x8.data() : kZigZag8x8.data();
  const uint8_t* positionOf = field ? kFieldScan8x8Position.data() : kZigZag8x8Position.data();
  const int16_t* coefficients = record.luma8x8Block(blk8x8);
  // The levels are few: the scan positions of the non-zero ones as a mask, from the mask of their raster positions.
  uint64_t scanned = 0;
  // Each step clears the lowest set bit, so the loop runs once per non-zero level instead of 64
  // times.
  for (uint64_t raster = levelMask8x8(coefficients); raster != 0; raster &= raster - 1) {
    scanned |= uint64_t{1} << positionOf[std::countr_zero(raster)];
  }
  // Four interleaved 4x4 blocks: level k of sub-block i is 8x8 scan position 4k + i. The coefficient cost follows
  // the runs in scan order as coefficientCost8x8 does.
  // Each sub-block's non-zero positions are collected as its mask on the way; only those levels are read.
  int16_t levels[4][16];
  uint32_t masks[4] = {};
  uint32_t larges[4] = {};
  uint32_t cost = 0;
  int previous = -1;
  for (uint64_t rest = scanned; rest != 0; rest &= rest - 1) {
    const int position = std::countr_zero(rest);
    const int level = coefficients[scan[position]];
    const int run = position - previous - 1;
    const bool large = level > 1 || level < -1;
    cost += large ? kCostOfLargeLevel : run < 4 ? 3 : run < 12 ? 2 : run < 24 ? 1 : 0;
    previous = position;
    // Scan position 14 goes to sub-block 2 as its level 3.
    levels[position & 3][position >> 2] = static_cast<int16_t>(level);
    masks[position & 3] |= 1u << (position >> 2);
    larges[position & 3] |= static_cast<uint32_t>(large) << (position >> 2);
  }
  // The cost is taken over the 8x8 scan as a whole, which is why the sub-block writes below get a
  // null cost pointer.
  m_uiCoeffCost += cost;
  // Offsets from the quadrant's first 4x4 block in raster order: itself, right, below, and below
  // right.
  constexpr int kSubBlocks[4] = {0, 1, 4, 5};
  for (int i = 0; i < 4; ++i) {
    const int sub = block + kSubBlocks[i];
    int total = 0;
    RETURN_IF_FAILED(
        putMaskedResidualBlock(levels[i], masks[i], larges[i], 16, mb.getLumaNcClass(sub), total, nullptr));
    // Stored inside the loop so that the next sub-block's table choice can take this count into
    // account.
    record.m_aucTotalCoeff[sub] = static_cast<uint8_t>(total);
  }
  // As the reader does: the quadrant's four 4x4 blocks count as coded.
  current.m_uiCodedBlockFlags |= kQuadrantMask[blk8x8];
  return StatusCode::Ok;
}

}  // namespace h264
