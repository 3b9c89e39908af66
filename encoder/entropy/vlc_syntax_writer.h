#pragma once

#include <cstdint>

#include "common/base/status.h"
#include "common/syntax/header_syntax_writer_if.h"
#include "encoder/entropy/bit_writer_if.h"
#include "encoder/entropy/cavlc_write_tables.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/mb_syntax_writer_if.h"

namespace h264 {

/// The encoder's variable-length writer over one bit writer: Exp-Golomb, fixed-length codes and flags for every
/// parameter set, slice header and SEI message, and the CAVLC macroblock layer (H.264 clauses 9.1 and 9.2).
///
/// Bound to a `CountingBitWriter` it measures instead of writing, and then adds each code word's length to the
/// counter directly: the mode decision counts the bits of many candidates without a virtual call per code word.
/// While writing residual blocks it adds up a coefficient cost for the zeroing decisions of the macroblock encoder,
/// which reads and resets it.
class VlcSyntaxWriter : public MbSyntaxWriterIf, public HeaderSyntaxWriterIf {
public:
  /// Coefficient cost of a level above 1 in magnitude: so high that such a block is never zeroed.
  static constexpr uint32_t kCostOfLargeLevel = 57005;
  /// Coefficient cost of a level of magnitude 1 by the run of zeros before it (0 from a run of 6 on).
  static constexpr uint32_t kCostOfOneByRun[6] = {3, 2, 2, 1, 1, 1};

  /// `streamWriter`: 1 for the writer of the stream, 0 for a counting one; kept, nothing depends on it.
  explicit VlcSyntaxWriter(bool streamWriter = true) : m_bStreamWriter(streamWriter) {}
  ~VlcSyntaxWriter() override = default;
  VlcSyntaxWriter(const VlcSyntaxWriter&) = delete;
  VlcSyntaxWriter& operator=(const VlcSyntaxWriter&) = delete;

  StatusCode init(BitWriterIf* bitWriter);
  StatusCode uninit();

  uint32_t getCoeffCost() const { return m_uiCoeffCost; }
  void resetCoeffCost() { m_uiCoeffCost = 0; }
  void setCoeffCost(uint32_t cost) { m_uiCoeffCost = cost; }
  bool isStreamWriter() const { return m_bStreamWriter; }

  // HeaderSyntaxWriterIf. Codes of any length are written; ue(v) and se(v) take every 32-bit value.
  StatusCode writeUe(unsigned value, const char* label) override;
  StatusCode writeSe(int value, const char* label) override;
  StatusCode writeBits(unsigned value, unsigned length, const char* label) override;
  StatusCode writeSignedBits(int value, unsigned length, const char* label) override;
  StatusCode writeFlag(bool flag, const char* label) override;
  /// The bit writer's count (both bases).
  uint32_t getWrittenBitCount() const override;

  // MbSyntaxWriterIf
  StatusCode writeBlockModes(MacroblockNeighbourhood& mb) override;
  StatusCode writeMbMode(MacroblockNeighbourhood& mb) override;
  StatusCode writeResidualPredictionFlag(MacroblockNeighbourhood& mb) override;
  StatusCode writeResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool baseHasResidual) override;
  StatusCode writeAuxMbFlag(MacroblockNeighbourhood& mb) override;
  StatusCode writeMvd(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeMotionPredFlag(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeCbp(MacroblockNeighbourhood& mb) override;
  StatusCode writeRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode writeRefIdx16x16(MacroblockNeighbourhood& mb, int list) override;
  StatusCode writeChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) override;
  StatusCode writeLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) override;
  StatusCode writeTransform8x8Flag(MacroblockNeighbourhood& mb) override;
  StatusCode writeLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int orderIndex, ResidualType type) override;
  StatusCode writeDeltaQp(MacroblockNeighbourhood& mb) override;
  StatusCode writeIntraPredModeLuma(MacroblockNeighbourhood& mb, int block) override;
  StatusCode writeIntraPredModeChroma(MacroblockNeighbourhood& mb) override;
  StatusCode writePcmSamples(MacroblockNeighbourhood& mb) override;
  StatusCode writeSkipFlag(MacroblockNeighbourhood& mb, bool forceNotSkipped) override;
  StatusCode writeBaseModeFlag(MacroblockNeighbourhood& mb) override;
  StatusCode writeTerminatingBit(bool lastMacroblock) override;
  StatusCode writeFieldFlag(MacroblockNeighbourhood& mb) override;
  BitWriterIf* getBitWriter() const override { return m_pBitWriter; }
  StatusCode openSlice(const SliceHeader& sliceHeader) override;
  StatusCode alignWithOnes() override;
  StatusCode getPendingByte(uint8_t& byte, int& numBits) const override;
  StatusCode writeRaw(uint32_t value, int numBits) override;
  StatusCode closeSlice() override;

  /// One CAVLC residual block (clause 9.2) of `levels` in scan order, `maxCoeff` of them (4, 15 or 16); `tableIndex`
  /// is the nC class 0..3 of a luma or chroma AC block, or 4 for chroma DC. `totalCoeff` receives TotalCoeff.
  StatusCode writeResidualBlock(const int16_t* levels, int maxCoeff, int tableIndex, int& totalCoeff);

  /// The coefficient cost of a 4x4, Intra16x16 or chroma block in scan order, and of a 64-level 8x8 block.
  static uint32_t coefficientCost(const int16_t* levels, int count);
  static uint32_t coefficientCost8x8(const int16_t* levels);

protected:
  /// One code word of up to 32 bits: straight into the counter when the writer measures.
  StatusCode put(uint32_t code, int length) {
    if (m_pCounter != nullptr) {
      m_pCounter->add(length);
      return StatusCode::Ok;
    }
    return m_pBitWriter->write(code, length);
  }
  /// A code word of any length: `code` holds its low bits, zeros above them.
  StatusCode putLong(uint64_t code, int length);
  StatusCode putUe(uint64_t codeNum);
  StatusCode putSe(int64_t value) {
    return putUe(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : 0 - 2 * static_cast<uint64_t>(value));
  }
  StatusCode putRefIdx(MacroblockNeighbourhood& mb, int list, int block);
  StatusCode putLevel(int levelCode, int suffixLength);
  /// writeResidualBlock; with `cost` also the block's coefficientCost, found from the same scan.
  StatusCode putResidualBlock(const int16_t* levels, int maxCoeff, int tableIndex, int& totalCoeff, uint32_t* cost);
  /// The same with `mask` (bit i set where levels[i] is not 0) and `large` (where |levels[i]| > 1) already known: only
  /// the levels they mark are read. A measuring writer counts an empty block here.
  StatusCode putMaskedResidualBlock(const int16_t* levels, uint32_t mask, uint32_t large, int maxCoeff, int tableIndex,
                                    int& totalCoeff, uint32_t* cost) {
    if (m_pCounter == nullptr) {
      return writeMaskedResidualBlock(levels, mask, maxCoeff, tableIndex, totalCoeff, cost);
    }
    if (mask == 0) {
      totalCoeff = 0;
      if (cost != nullptr) {
        *cost = 0;
      }
      // coeff_token 0: six bits of class 3; chroma DC (4) has its table at index 3.
      m_pCounter->add(tableIndex == 3 ? 6 : kCoeffTokenCodes[tableIndex == 4 ? 3 : tableIndex][0].length);
    } else {
      m_pCounter->add(maskedResidualBits(levels, mask, large, maxCoeff, tableIndex, totalCoeff, cost));
    }
    return StatusCode::Ok;
  }

private:
  StatusCode writeMaskedResidualBlock(const int16_t* levels, uint32_t mask, int maxCoeff, int tableIndex,
                                      int& totalCoeff, uint32_t* cost);
  /// The bit count of writeMaskedResidualBlock's code words, for a writer that measures.
  static int maskedResidualBits(const int16_t* levels, uint32_t mask, uint32_t large, int maxCoeff, int tableIndex,
                                int& totalCoeff, uint32_t* cost);

  BitWriterIf* m_pBitWriter = nullptr;
  /// The bit writer when it is a counter, else null.
  CountingBitWriter* m_pCounter = nullptr;
  uint32_t m_uiCoeffCost = 0;
  bool m_bStreamWriter = true;
  bool m_bNotISlice = false;
  int m_iSkipRun = 0;
};

}  // namespace h264
