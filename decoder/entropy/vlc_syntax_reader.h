#pragma once

#include <cstdint>

#include "common/base/status.h"
#include "common/syntax/header_syntax_reader_if.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/mb_syntax_reader_if.h"

namespace h264 {

/// The decoder's variable-length reader over one bit reader: Exp-Golomb, fixed-length and flag reads for every
/// parameter set, slice header and SEI message, and the CAVLC macroblock layer (H.264 clause 9.2).
///
/// A failure names the element it was reading (the label of a header element, the macroblock element otherwise) and
/// the value: codes longer than the values they may hold, invalid VLC codes and out-of-range values fail where they
/// are read.
class VlcSyntaxReader : public HeaderSyntaxReaderIf, public MbSyntaxReaderIf {
public:
  VlcSyntaxReader() = default;
  ~VlcSyntaxReader() override = default;
  VlcSyntaxReader(const VlcSyntaxReader&) = delete;
  VlcSyntaxReader& operator=(const VlcSyntaxReader&) = delete;

  StatusCode init(BitReadBuffer* bitReader);
  StatusCode uninit();
  BitReadBuffer* getBitReader() const { return m_pBitReader; }

  // HeaderSyntaxReaderIf
  StatusCode readSe(int& value, const char* label) override;
  StatusCode readUe(unsigned& value, const char* label) override;
  StatusCode readBits(unsigned& value, unsigned length, const char* label) override;
  StatusCode readFlag(bool& flag, const char* label) override;
  StatusCode readByteAlignWithStopBit() override;
  StatusCode readZeroAlign() override;
  bool moreRbspData() override;

  // MbSyntaxReaderIf
  StatusCode readSkipFlag(MacroblockNeighbourhood& mb, bool& skipped) override;
  StatusCode readBaseModeFlag(MacroblockNeighbourhood& mb, bool& flag) override;
  StatusCode isEndOfSlice(bool& endOfSlice) override;
  StatusCode readBlockModes(MacroblockNeighbourhood& mb) override;
  StatusCode readMbMode(MacroblockNeighbourhood& mb) override;
  StatusCode readResidualPredictionFlag(MacroblockNeighbourhood& mb) override;
  StatusCode readResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool baseHasResidual) override;
  StatusCode readBilinearPredictionFlag(MacroblockNeighbourhood& mb) override;
  StatusCode readMvd4x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) override;
  StatusCode readMvd4x8(MacroblockNeighbourhood& mb, int list, int block, int subOffset) override;
  StatusCode readMvd8x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) override;
  StatusCode readMvd8x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMvd8x16(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMvd16x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMvd16x16(MacroblockNeighbourhood& mb, int list) override;
  StatusCode readCbp(MacroblockNeighbourhood& mb) override;
  StatusCode readRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readRefIdx16x16(MacroblockNeighbourhood& mb, int list) override;
  StatusCode readMotionPredFlag8x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMotionPredFlag8x16(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMotionPredFlag16x8(MacroblockNeighbourhood& mb, int list, int block) override;
  StatusCode readMotionPredFlag16x16(MacroblockNeighbourhood& mb, int list) override;
  StatusCode readChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) override;
  StatusCode readLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type, uint32_t& cbpMap) override;
  StatusCode readDeltaQp(MacroblockNeighbourhood& mb) override;
  StatusCode readIntra4x4PredMode(MacroblockNeighbourhood& mb, int block) override;
  StatusCode readIntraChromaPredMode(MacroblockNeighbourhood& mb) override;
  StatusCode readMbFieldDecodingFlag(MacroblockNeighbourhood& mb) override;
  StatusCode readPcmSamples(MacroblockNeighbourhood& mb) override;
  StatusCode startSlice(const SliceHeader& sliceHeader) override;
  StatusCode finishSlice() override;
  StatusCode readTransformSize8x8Flag(MacroblockNeighbourhood& mb) override;
  StatusCode readLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int orderIndex) override;
  StatusCode readIntra8x8PredMode(MacroblockNeighbourhood& mb, int block) override;

  /// One CAVLC residual block (clause 9.2): `levels` receives up to `maxCoeff` levels in scan order from scan
  /// position 0 of the block's own range, `totalCoeff` the number of non-zero ones. `nC` is -1 for chroma DC.
  StatusCode readResidualBlock(int nC, int maxCoeff, int16_t* levels, int& totalCoeff);

private:
  StatusCode readUeValue(uint32_t& value, const char* element);
  StatusCode readSeValue(int32_t& value, const char* element);
  StatusCode readBit(bool& bit, const char* element);
  StatusCode readMvd(MacroblockNeighbourhood& mb, int list, int block, uint32_t blockMask);
  StatusCode readRefIdx(MacroblockNeighbourhood& mb, int list, int& refIdx);
  StatusCode readLuma4x4Levels(MacroblockNeighbourhood& mb, int block, int startPosition, int maxCoeff, int& total);

  BitReadBuffer* m_pBitReader = nullptr;
  bool m_bSkipRunsActive = false;
  uint32_t m_uiSkipRun = 0;
  /// The skip run of the current mb_skip_run was read and nothing coded follows in this slice.
  bool m_bSkipRunRead = false;
  bool m_bFieldScan = false;
  const SliceHeader* m_pSliceHeader = nullptr;
};

}  // namespace h264
