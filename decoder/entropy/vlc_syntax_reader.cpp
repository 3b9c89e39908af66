/*
 * Decodes the CAVLC form of slice data: it pulls Exp-Golomb codes, fixed-length bits and
 * table-driven residual codes from a BitReadBuffer and writes the results into the current
 * macroblock of a MacroblockNeighbourhood. Work begins with init, then startSlice for each slice,
 * since the skip-run state is set up there. Most element readers go through readUeValue,
 * readSeValue or readBit and check the range before they store. Luma and chroma readers choose a
 * context from coefficient counts, let readResidualBlock decode the levels, put these in scan
 * order and record the new count for blocks that follow. The order of calls must match the order
 * in the bitstream, because each read moves the shared position.
 */
#include "decoder/entropy/vlc_syntax_reader.h"

#include <bit>

#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/transform/transform_tables.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/cavlc_tables.h"

namespace h264 {
namespace {

// The levels of one block may not exceed what a 16-bit coefficient holds.
constexpr int kMaxLevel = 32767;
// mb_qp_delta of 8-bit video, clause 7.4.5.
constexpr int kMinQpDelta = -26;
constexpr int kMaxQpDelta = 25;

MbCoefficientRecord& coefficients(MacroblockNeighbourhood& mb) {
  return *mb.current().m_pCoeff;
}

}  // namespace

StatusCode VlcSyntaxReader::init(BitReadBuffer* bitReader) {
  if (bitReader == nullptr) {
    return fail(StatusCode::Failure, "VLC reader without a bit reader");
  }
  m_pBitReader = bitReader;
  m_bSkipRunsActive = false;
  m_uiSkipRun = 0;
  return StatusCode::Ok;
}

// Only the pointer is dropped; init must run again before anything else is read.
StatusCode VlcSyntaxReader::uninit() {
  m_pBitReader = nullptr;
  return StatusCode::Ok;
}

// --- Exp-Golomb and fixed-length codes -------------------------------------------------------------------------------

StatusCode VlcSyntaxReader::readUeValue(uint32_t& value, const char* element) {
  BitReadBuffer& reader = *m_pBitReader;
  const uint32_t window = reader.peek32();
  if (window == 0) {
    // 32 zeros or more: a code number beyond 32 bits, unless the payload ends first.
    if (reader.getBitsLeft() <= 32) {
      return fail(StatusCode::EndOfBitstream, "%s: read past the end of the NAL unit", element);
    }
    return fail(StatusCode::InvalidValue, "%s: Exp-Golomb code with more than 31 leading zeros", element);
  }
  // A code is n zeros, a one and n suffix bits, so its length is 2n + 1. For 00101, zeros is 2,
  // length is 5, and the five bits read as 5 give the value 5 - 1 = 4.
  const int zeros = std::countl_zero(window);
  const uint32_t length = 2 * static_cast<uint32_t>(zeros) + 1;
  if (length > reader.getBitsLeft()) [[unlikely]] {
    RETURN_IF_FAILED(reader.readPastEnd(static_cast<int>(length)));
  }
  // Up to 15 zeros the whole code has at most 31 bits and fits one peek. The leading one then
  // supplies the 2^n term, so subtracting 1 is all that is left to do.
  if (zeros < 16) {
    value = reader.peekBits(static_cast<int>(length)) - 1;
    reader.consume(static_cast<int>(length));
    return StatusCode::Ok;
  }
  // Longer codes take 33 to 63 bits and are read in two steps. With the largest count, 31 zeros,
  // the value ends at 2^32 - 2, so the sum does not overflow.
  reader.consume(zeros + 1);
  const uint32_t suffix = reader.peekBits(zeros);
  reader.consume(zeros);
  value = suffix + ((1u << zeros) - 1);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readSeValue(int32_t& value, const char* element) {
  uint32_t code = 0;
  RETURN_IF_FAILED(readUeValue(code, element));
  // Codes 1, 2, 3, 4 become 1, -1, 2, -2. Halving before the odd bit is added keeps the magnitude
  // of the largest code at 2^31 - 1, which still fits int32_t.
  const int32_t magnitude = static_cast<int32_t>((code >> 1) + (code & 1));
  value = (code & 1) != 0 ? magnitude : -magnitude;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readBit(bool& bit, const char* element) {
  uint32_t value = 0;
  // The end is tested here so that the failure carries the element's name.
  if (m_pBitReader->getBitsLeft() == 0) [[unlikely]] {
    return fail(StatusCode::EndOfBitstream, "%s: read past the end of the NAL unit", element);
  }
  RETURN_IF_FAILED(m_pBitReader->getBit(value));
  bit = value != 0;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readUe(unsigned& value, const char* label) {
  uint32_t code = 0;
  RETURN_IF_FAILED(readUeValue(code, label));
  value = code;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readSe(int& value, const char* label) {
  int32_t code = 0;
  RETURN_IF_FAILED(readSeValue(code, label));
  value = code;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readBits(unsigned& value, unsigned length, const char* label) {
  // A zero-length field is valid and gives 0 without moving the reader.
  if (length == 0) {
    value = 0;
    return StatusCode::Ok;
  }
  if (length > 32) {
    return fail(StatusCode::Failure, "%s: read of %u bits; at most 32", label, length);
  }
  if (length > m_pBitReader->getBitsLeft()) [[unlikely]] {
    // In no-throw mode the shortage is reported here with the label; otherwise the request goes on
    // to getBits, which deals with the end of the data itself.
    if (BitReadBuffer::s_bNoThrowMode) {
      return fail(StatusCode::EndOfBitstream, "%s: read past the end of the NAL unit", label);
    }
  }
  uint32_t bits = 0;
  RETURN_IF_FAILED(m_pBitReader->getBits(bits, static_cast<int>(length)));
  value = bits;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readFlag(bool& flag, const char* label) {
  return readBit(flag, label);
}

StatusCode VlcSyntaxReader::readByteAlignWithStopBit() {
  // On a byte boundary nothing is read and no stop bit is expected. With 3 bits to go the only
  // accepted pattern is 100, that is 1 << 2.
  const int bits = m_pBitReader->getBitsToByteBoundary();
  if (bits == 0) {
    return StatusCode::Ok;
  }
  uint32_t value = 0;
  RETURN_IF_FAILED(m_pBitReader->getBits(value, bits));
  if (value != 1u << (bits - 1)) {
    return fail(StatusCode::Failure, "alignment bits 0x%x before a byte boundary; a one and zeros expected", value);
  }
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readZeroAlign() {
  return m_pBitReader->skipBits(static_cast<uint32_t>(m_pBitReader->getBitsToByteBoundary()));
}

bool VlcSyntaxReader::moreRbspData() {
  // The bit length that NalUnitReader passes on includes the stop bit, so a single remaining bit
  // is that stop bit and not data.
  return m_pBitReader->hasMoreThanOneBit();
}

// --- Slice and macroblock-level elements -----------------------------------------------------------------------------

StatusCode VlcSyntaxReader::startSlice(const SliceHeader& sliceHeader) {
  if (m_pBitReader == nullptr) {
    return fail(StatusCode::Failure, "VLC reader used before init");
  }
  // The header is kept by address and must stay alive while the slice is read; readSkipFlag takes
  // the picture size from it.
  m_pSliceHeader = &sliceHeader;
  m_bSkipRunsActive = sliceHeader.slice_type != static_cast<unsigned>(SliceType::I);
  m_uiSkipRun = 0;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::finishSlice() {
  if (m_bSkipRunsActive && m_uiSkipRun != 0) {
    return readUeValue(m_uiSkipRun, "mb_skip_run");
  }
  return StatusCode::Ok;
}

// One mb_skip_run serves several calls. A run of 2 is read by the first call and gives skipped;
// the second counts down to 1 and gives skipped; the third reaches 0 and reports the coded
// macroblock that follows the run. The call after that reads a new run. A run of 0 means that this
// macroblock is coded. It must be called once per macroblock, or the count drifts from the stream.
StatusCode VlcSyntaxReader::readSkipFlag(MacroblockNeighbourhood& mb, bool& skipped) {
  MacroblockData& current = mb.current();
  // A skipped macroblock has no residual to set its counts, so they are cleared here, before
  // neighbours can use stale ones as context.
  current.m_pCoeff->m_aucTotalCoeff.fill(0);
  skipped = false;
  if (m_bSkipRunsActive) {
    if (m_uiSkipRun == 0) {
      RETURN_IF_FAILED(readUeValue(m_uiSkipRun, "mb_skip_run"));
      const unsigned limit = m_pSliceHeader != nullptr ? m_pSliceHeader->getPicSizeInMbs() : 0;
      if (limit != 0 && m_uiSkipRun > limit) {
        const uint32_t run = m_uiSkipRun;
        // The rejected run is cleared, so a later call does not count down from it.
        m_uiSkipRun = 0;
        return fail(StatusCode::InvalidValue, "mb_skip_run is %u; the picture has %u macroblocks", run, limit);
      }
    } else {
      --m_uiSkipRun;
    }
    skipped = m_uiSkipRun != 0;
  }
  current.m_bSkipFlag = skipped;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::isEndOfSlice(bool& endOfSlice) {
  // Above 1 the run still covers further macroblocks, even if the payload is used up. At 1 the
  // current macroblock is the last skipped one, and at 0 it is a coded one, so in both cases the
  // remaining bits decide.
  endOfSlice = m_uiSkipRun > 1 ? false : !moreRbspData();
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readBaseModeFlag(MacroblockNeighbourhood& mb, bool& flag) {
  // With base_mode_flag set, mb_type may not be read, so the counts are cleared here as well as in
  // readMbMode.
  mb.current().m_pCoeff->m_aucTotalCoeff.fill(0);
  flag = false;
  RETURN_IF_FAILED(readBit(flag, "base_mode_flag"));
  mb.current().m_bBaseModeFlag = flag;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readMbMode(MacroblockNeighbourhood& mb) {
  MacroblockData& current = mb.current();
  current.m_pCoeff->m_aucTotalCoeff.fill(0);
  current.m_uiCodedBlockFlags = 0;
  uint32_t code = 0;
  RETURN_IF_FAILED(readUeValue(code, "mb_type"));
  // The limit is tested before the cast, since a code above the int range would otherwise turn
  // negative. Whether a smaller code suits the slice type is left to setMbTypeCode.
  if (code > 48 || failed(mb.setMbTypeCode(static_cast<int>(code)))) {
    return fail(StatusCode::InvalidValue, "mb_type is %u; out of range in a slice of type %u", code,
                static_cast<unsigned>(mb.slice().sliceType));
  }
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readBlockModes(MacroblockNeighbourhood& mb) {
  // The four types stand one after another in the stream, so all are read before any reference
  // index or vector difference.
  for (int blk8x8 = 0; blk8x8 < 4; ++blk8x8) {
    uint32_t code = 0;
    RETURN_IF_FAILED(readUeValue(code, "sub_mb_type"));
    if (code > 12 || failed(mb.setSubMbTypeCode(blk8x8, static_cast<int>(code)))) {
      return fail(StatusCode::InvalidValue, "sub_mb_type is %u; out of range in a slice of type %u", code,
                  static_cast<unsigned>(mb.slice().sliceType));
    }
  }
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readResidualPredictionFlag(MacroblockNeighbourhood& mb) {
  bool flag = false;
  RETURN_IF_FAILED(readBit(flag, "residual_prediction_flag"));
  mb.current().setResidualPredictionFlag(flag);
  return StatusCode::Ok;
}

// The bool parameter has no effect here: the flag is one plain bit in either case, without a
// context to choose.
StatusCode VlcSyntaxReader::readResidualPredictionFlagRefinement(MacroblockNeighbourhood& mb, bool) {
  return readResidualPredictionFlag(mb);
}

StatusCode VlcSyntaxReader::readBilinearPredictionFlag(MacroblockNeighbourhood& mb) {
  bool flag = false;
  RETURN_IF_FAILED(readBit(flag, "bilinear_prediction_flag"));
  mb.current().m_bBilinearPrediction = flag;
  return StatusCode::Ok;
}

// Reads one difference and copies it to each 4x4 block of the partition. blockMask describes the
// partition as if it began at block 0, one bit per block in raster order with four to a row; block
// shifts it into place. An 8x8 partition at block 2 gives 0x33 << 2 = 0xCC, that is blocks 2, 3, 6
// and 7. block must be a corner from which the shape stays inside the macroblock, or the bits land
// in the wrong row.
StatusCode VlcSyntaxReader::readMvd(MacroblockNeighbourhood& mb, int list, int block, uint32_t blockMask) {
  int32_t x = 0;
  int32_t y = 0;
  RETURN_IF_FAILED(readSeValue(x, "mvd"));
  RETURN_IF_FAILED(readSeValue(y, "mvd"));
  // Both components are read before either is judged, and nothing is stored unless both fit 16
  // bits.
  if (x < -32768 || x > 32767 || y < -32768 || y > 32767) {
    return fail(StatusCode::InvalidValue, "mvd_l%d is (%d, %d); each component within -32768..32767", list, x, y);
  }
  const MotionVector mvd(x, y);
  MbMvArray& differences = *mb.current().m_apMvd[list];
  // The expression bits &= bits - 1 clears the lowest set bit, so the loop runs once per covered
  // block.
  for (uint32_t bits = blockMask << block; bits != 0; bits &= bits - 1) {
    differences.m_aMv[std::countr_zero(bits)] = mvd;
  }
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readMvd4x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
  return readMvd(mb, list, block + subOffset, 0x1);
}
StatusCode VlcSyntaxReader::readMvd4x8(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
  // 0x11 sets bits 0 and 4: two blocks, one above the other. The 8x4 mask 0x3 puts the two side by
  // side.
  return readMvd(mb, list, block + subOffset, 0x11);
}
StatusCode VlcSyntaxReader::readMvd8x4(MacroblockNeighbourhood& mb, int list, int block, int subOffset) {
  return readMvd(mb, list, block + subOffset, 0x3);
}
StatusCode VlcSyntaxReader::readMvd8x8(MacroblockNeighbourhood& mb, int list, int block) {
  return readMvd(mb, list, block, 0x33);
}
StatusCode VlcSyntaxReader::readMvd8x16(MacroblockNeighbourhood& mb, int list, int block) {
  // 0x3333 takes the two left columns of all four rows, and 0xFF below takes the two upper rows.
  // The second partition therefore starts at block 2 here and at block 8 for 16x8.
  return readMvd(mb, list, block, 0x3333);
}
StatusCode VlcSyntaxReader::readMvd16x8(MacroblockNeighbourhood& mb, int list, int block) {
  return readMvd(mb, list, block, 0xFF);
}
StatusCode VlcSyntaxReader::readMvd16x16(MacroblockNeighbourhood& mb, int list) {
  return readMvd(mb, list, 0, 0xFFFF);
}

StatusCode VlcSyntaxReader::readCbp(MacroblockNeighbourhood& mb) {
  uint32_t code = 0;
  RETURN_IF_FAILED(readUeValue(code, "coded_block_pattern"));
  if (code > 47) {
    return fail(StatusCode::InvalidValue, "coded_block_pattern code is %u; at most 47", code);
  }
  MacroblockData& current = mb.current();
  // The same code stands for different patterns in intra and inter macroblocks, so the mode or
  // base_mode_flag must be set before this call. The limit of 47 above keeps the table index in
  // range. A base-mode macroblock uses the inter row whatever its mode holds.
  const bool inter = current.m_bBaseModeFlag || current.m_iMbMode < kMbIntraNxN;
  current.setCbp(kCodedBlockPatternOfCode[inter ? 1 : 0][code]);
  return StatusCode::Ok;
}

// Returns the index plus one, so a coded 0 comes back as 1. With exactly two active references the
// element is a single inverted bit: 1 selects index 0 and 0 selects index 1. Otherwise it is an
// Exp-Golomb code; with four active references a code of 2 gives refIdx 3, and a code of 4 fails.
StatusCode VlcSyntaxReader::readRefIdx(MacroblockNeighbourhood& mb, int list, int& refIdx) {
  const int count = mb.getNumRefIdxActive(list);
  uint32_t index = 0;
  if (count == 2) {
    bool bit = false;
    RETURN_IF_FAILED(readBit(bit, "ref_idx"));
    index = bit ? 0 : 1;
  } else {
    RETURN_IF_FAILED(readUeValue(index, "ref_idx"));
  }
  if (index >= static_cast<uint32_t>(count)) {
    return fail(StatusCode::InvalidValue, "ref_idx_l%d is %u; at most %d", list, index, count - 1);
  }
  refIdx = static_cast<int>(index) + 1;
  return StatusCode::Ok;
}

// This and the three variants below differ only in which blocks of the list's motion data receive
// the index. A failed read leaves the motion data as it was.
StatusCode VlcSyntaxReader::readRefIdx8x8(MacroblockNeighbourhood& mb, int list, int block) {
  int refIdx = 0;
  RETURN_IF_FAILED(readRefIdx(mb, list, refIdx));
  mb.current().m_apMotion[list]->setRefIdx8x8(refIdx, block);
  return StatusCode::Ok;
}
StatusCode VlcSyntaxReader::readRefIdx8x16(MacroblockNeighbourhood& mb, int list, int block) {
  int refIdx = 0;
  RETURN_IF_FAILED(readRefIdx(mb, list, refIdx));
  mb.current().m_apMotion[list]->setRefIdx8x16(refIdx, block);
  return StatusCode::Ok;
}
StatusCode VlcSyntaxReader::readRefIdx16x8(MacroblockNeighbourhood& mb, int list, int block) {
  int refIdx = 0;
  RETURN_IF_FAILED(readRefIdx(mb, list, refIdx));
  mb.current().m_apMotion[list]->setRefIdx16x8(refIdx, block);
  return StatusCode::Ok;
}
StatusCode VlcSyntaxReader::readRefIdx16x16(MacroblockNeighbourhood& mb, int list) {
  int refIdx = 0;
  RETURN_IF_FAILED(readRefIdx(mb, list, refIdx));
  mb.current().m_apMotion[list]->setRefIdxAll(refIdx);
  return StatusCode::Ok;
}

// The flag is one bit for each partition and list; the variants differ only in the setter that
// spreads it over the partition.
StatusCode VlcSyntaxReader::readMotionPredFlag8x8(MacroblockNeighbourhood& mb, int list, int block) {
  bool flag = false;
  RETURN_IF_FAILED(readBit(flag, "motion_prediction_flag"));
  mb.current().m_apMotion[list]->setMotionPredFlag8x8(flag, block);
  return StatusCode::Ok;
}
StatusCode VlcSyntaxReader::readMotionPredFlag8x16(MacroblockNeighbourhood& mb, int list, int block) {
  bool flag = false;
  RETURN_IF_FAILED(readBit(flag, "motion_prediction_flag"));
  mb.current().m_apMotion[list]->setMotionPredFlag8x16(flag, block);
  return StatusCode::Ok;
}
StatusCode VlcSyntaxReader::readMotionPredFlag16x8(MacroblockNeighbourhood& mb, int list, int block) {
  bool flag = false;
  RETURN_IF_FAILED(readBit(flag, "motion_prediction_flag"));
  mb.current().m_apMotion[list]->setMotionPredFlag16x8(flag, block);
  return StatusCode::Ok;
}
StatusCode VlcSyntaxReader::readMotionPredFlag16x16(MacroblockNeighbourhood& mb, int list) {
  bool flag = false;
  RETURN_IF_FAILED(readBit(flag, "motion_prediction_flag"));
  mb.current().m_apMotion[list]->setMotionPredFlagAll(flag);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readDeltaQp(MacroblockNeighbourhood& mb) {
  int32_t delta = 0;
  RETURN_IF_FAILED(readSeValue(delta, "mb_qp_delta"));
  if (delta < kMinQpDelta || delta > kMaxQpDelta) {
    return fail(StatusCode::InvalidValue, "mb_qp_delta is %d; within %d..%d", delta, kMinQpDelta, kMaxQpDelta);
  }
  // QP wraps around within 0..51. A prediction of 5 with a delta of -10 gives 47, and 50 with 5
  // gives 3. Adding 52 first keeps the dividend positive, because % in C++ would otherwise return
  // a negative remainder.
  mb.current().m_ucQp = static_cast<uint8_t>((mb.getQpPred() + delta + 52) % 52);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readIntra4x4PredMode(MacroblockNeighbourhood& mb, int block) {
  bool usePredicted = false;
  RETURN_IF_FAILED(readBit(usePredicted, "prev_intra_pred_mode_flag"));
  // 255 marks "use the predicted mode"; a coded remainder has three bits and stays within 0..7, so
  // the two cannot be confused. The final mode is not worked out here.
  uint32_t mode = 255;
  if (!usePredicted) {
    RETURN_IF_FAILED(m_pBitReader->getBits(mode, 3));
  }
  mb.current().m_aucIntraPredMode[block] = static_cast<uint8_t>(mode);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readIntra8x8PredMode(MacroblockNeighbourhood& mb, int block) {
  RETURN_IF_FAILED(readIntra4x4PredMode(mb, block));
  auto& modes = mb.current().m_aucIntraPredMode;
  // block is the upper left 4x4 block of the quadrant in raster order. The value is repeated to
  // its right and in the row below, so lookups by 4x4 block find it anywhere in the quadrant.
  modes[block + 1] = modes[block + 4] = modes[block + 5] = modes[block];
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readIntraChromaPredMode(MacroblockNeighbourhood& mb) {
  uint32_t mode = 0;
  RETURN_IF_FAILED(readUeValue(mode, "intra_chroma_pred_mode"));
  if (mode > 3) {
    return fail(StatusCode::InvalidValue, "intra_chroma_pred_mode is %u; at most 3", mode);
  }
  mb.current().m_ucIntraChromaPredMode = static_cast<uint8_t>(mode);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readMbFieldDecodingFlag(MacroblockNeighbourhood& mb) {
  bool field = false;
  RETURN_IF_FAILED(readBit(field, "mb_field_decoding_flag"));
  mb.setFieldMbFlag(field);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readTransformSize8x8Flag(MacroblockNeighbourhood& mb) {
  bool flag = false;
  RETURN_IF_FAILED(readBit(flag, "transform_size_8x8_flag"));
  mb.current().m_bTransform8x8 = flag;
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readPcmSamples(MacroblockNeighbourhood& mb) {
  // PCM samples start on a byte boundary; the bits before it are skipped without a look at their
  // value.
  RETURN_IF_FAILED(m_pBitReader->skipBits(static_cast<uint32_t>(m_pBitReader->getBitsToByteBoundary())));
  MbCoefficientRecord& record = coefficients(mb);
  // A PCM macroblock counts as having 16 coefficients in every block, which is what later blocks
  // must see when they derive nC from it.
  record.setAllCoeffCounts(16);
  if (m_pBitReader->getBitsLeft() < 384 * 8) {
    return fail(StatusCode::EndOfBitstream, "pcm_sample: %u bits left; 3072 needed", m_pBitReader->getBitsLeft());
  }
  // The samples are stored as packed bytes, not widened to 16 bits: the 384 bytes fill the space
  // of the first 192 coefficients. Code that uses the record must read it as bytes for this
  // macroblock type.
  return m_pBitReader->readBytes(reinterpret_cast<uint8_t*>(record.m_asCoeff.data()), 384);
}

// --- Residual blocks, clause 9.2 ------------------------------------------------------------------------------------

StatusCode VlcSyntaxReader::readResidualBlock(int nC, int maxCoeff, int16_t* levels, int& totalCoeff) {
  BitReadBuffer& reader = *m_pBitReader;
  int trailingOnes = 0;
  if (nC >= 8) {
    uint32_t code = 0;
    RETURN_IF_FAILED(reader.getBits(code, 6));
    // From nC 8 on the token is a plain 6-bit number, where 3 is set aside for an empty block.
    // Code 6 (000110) means two coefficients, both trailing ones; code 2 would mean two trailing
    // ones in one coefficient and is refused.
    if (code == 3) {
      totalCoeff = 0;
    } else {
      totalCoeff = static_cast<int>(code >> 2) + 1;
      trailingOnes = static_cast<int>(code & 3);
      if (trailingOnes > totalCoeff) {
        return fail(StatusCode::InvalidValue, "coeff_token 0x%02x: %d trailing ones of %d coefficients", code,
                    trailingOnes, totalCoeff);
      }
    }
  } else {
    const VlcLookupTable& table = coeffTokenTable(nC < 0 ? 3 : nC < 2 ? 0 : nC < 4 ? 1 : 2);
    const VlcLookupTable::Entry entry = table.lookup(reader.peek32());
    if (entry.length == 0) {
      return fail(StatusCode::InvalidValue, "coeff_token: no code word of the nC %d table", nC);
    }
    if (entry.length > reader.getBitsLeft()) {
      RETURN_IF_FAILED(reader.readPastEnd(entry.length));
    }
    reader.consume(entry.length);
    // A table value packs both numbers: the low two bits hold the trailing ones and the rest the
    // coefficient count.
    totalCoeff = entry.value >> 2;
    trailingOnes = entry.value & 3;
  }
  // The output is cleared before the early return, so an empty block also gives the caller a full
  // set of zeros.
  for (int i = 0; i < maxCoeff; ++i) {
    levels[i] = 0;
  }
  if (totalCoeff == 0) {
    return StatusCode::Ok;
  }
  // This check also bounds the writes to levelValue, which holds 16 entries.
  if (totalCoeff > maxCoeff) {
    return fail(StatusCode::InvalidValue, "coeff_token gives %d coefficients; the block holds %d", totalCoeff,
                maxCoeff);
  }

  int levelValue[16];
  if (trailingOnes > 0) {
    uint32_t signs = 0;
    RETURN_IF_FAILED(reader.getBits(signs, trailingOnes));
    for (int i = 0; i < trailingOnes; ++i) {
      // The first sign bit read belongs to the highest-frequency coefficient, so the bits are
      // taken from the top down.
      levelValue[i] = ((signs >> (trailingOnes - 1 - i)) & 1) != 0 ? -1 : 1;
    }
  }
  int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  for (int i = trailingOnes; i < totalCoeff; ++i) {
    const uint32_t window = reader.peek32();
    const int prefix = window == 0 ? 32 : std::countl_zero(window);
    // The limit keeps the suffix at 25 bits or fewer, so the shifts and sums below stay within
    // int. An empty window counts as 32 zeros and fails here too.
    if (prefix > 28) {
      return fail(StatusCode::InvalidValue, "level_prefix is %d; at most 28", prefix);
    }
    if (static_cast<uint32_t>(prefix + 1) > reader.getBitsLeft()) {
      RETURN_IF_FAILED(reader.readPastEnd(prefix + 1));
    }
    reader.consume(prefix + 1);
    // Prefixes from 15 on are escapes whose suffix grows with the prefix. Prefix 14 needs 4 extra
    // bits only while suffixLength is still 0.
    const int suffixSize = prefix == 14 && suffixLength == 0 ? 4 : prefix >= 15 ? prefix - 3 : suffixLength;
    uint32_t suffix = 0;
    if (suffixSize > 0) {
      RETURN_IF_FAILED(reader.getBits(suffix, suffixSize));
    }
    int levelCode = (std::min(15, prefix) << suffixLength) + static_cast<int>(suffix);
    // With suffixLength 0, prefix 14 covers codes 14 to 29. Prefix 15 alone would start again at
    // 15, so 15 is added to make it start at 30.
    if (prefix >= 15 && suffixLength == 0) {
      levelCode += 15;
    }
    if (prefix >= 16) {
      // Each longer escape continues where the shorter one ends: prefix 15 has 12 suffix bits and
      // spans 4096 codes, so prefix 16 begins 8192 - 4096 = 4096 higher.
      levelCode += (1 << (prefix - 3)) - 4096;
    }
    // With fewer than three trailing ones the next level cannot be 1 or -1, as it would have been
    // counted among them. The code skips these two values: 0 becomes 2, which is level 2.
    if (i == trailingOnes && trailingOnes < 3) {
      levelCode += 2;
    }
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
    const int level = (levelCode & 1) == 0 ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
    const int magnitude = level < 0 ? -level : level;
    if (magnitude > kMaxLevel) {
      return fail(StatusCode::InvalidValue, "coefficient level %d; at most %d in magnitude", level, kMaxLevel);
    }
    levelValue[i] = level;
    // Both steps can apply to one level: after a first level of magnitude 4, suffixLength goes
    // from 0 to 1 and on to 2. The next level is parsed with the new length, so the order matters.
    if (suffixLength == 0) {
      suffixLength = 1;
    }
    if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) {
      ++suffixLength;
    }
  }

  int zerosLeft = 0;
  // A full block has no room for zeros, so total_zeros is absent from the stream.
  if (totalCoeff < maxCoeff) {
    const VlcLookupTable& table = maxCoeff == 4 ? totalZerosChromaDcTable(totalCoeff) : totalZerosTable(totalCoeff);
    const VlcLookupTable::Entry entry = table.lookup(reader.peek32());
    if (entry.length == 0) {
      return fail(StatusCode::InvalidValue, "total_zeros: no code word for %d coefficients", totalCoeff);
    }
    if (entry.length > reader.getBitsLeft()) {
      RETURN_IF_FAILED(reader.readPastEnd(entry.length));
    }
    reader.consume(entry.length);
    zerosLeft = entry.value;
    // Blocks of 15 and 16 coefficients share tables, so a valid code can still exceed the room in
    // a 15-coefficient block. The check keeps the first position inside the block.
    if (zerosLeft > maxCoeff - totalCoeff) {
      return fail(StatusCode::InvalidValue, "total_zeros is %d with %d coefficients; at most %d", zerosLeft, totalCoeff,
                  maxCoeff - totalCoeff);
    }
  }
  // levelValue[0] is the highest-frequency coefficient; place it and walk down.
  int position = totalCoeff + zerosLeft - 1;
  // Three coefficients with two zeros start at position 4. Runs of 1 and 1 put the others at 2 and
  // 0. At the top of each pass position equals the coefficients still to place plus zerosLeft
  // minus 1, so it does not go below 0 while there is one to store.
  for (int i = 0; i < totalCoeff; ++i) {
    levels[position] = static_cast<int16_t>(levelValue[i]);
    int run = 0;
    // The last coefficient has no run_before: the zeros still left simply lie below it. Once no
    // zeros are left the run is 0 without a read.
    if (i < totalCoeff - 1 && zerosLeft > 0) {
      const VlcLookupTable::Entry entry = runBeforeTable(std::min(zerosLeft, 7)).lookup(reader.peek32());
      if (entry.length == 0) {
        return fail(StatusCode::InvalidValue, "run_before: no code word with %d zeros left", zerosLeft);
      }
      if (entry.length > reader.getBitsLeft()) {
        RETURN_IF_FAILED(reader.readPastEnd(entry.length));
      }
      reader.consume(entry.length);
      run = entry.value;
      if (run > zerosLeft) {
        return fail(StatusCode::InvalidValue, "run_before is %d with %d zeros left", run, zerosLeft);
      }
      zerosLeft -= run;
    }
    position -= run + 1;
  }
  return StatusCode::Ok;
}

// Handles three kinds of luma block: the DC levels of a 16x16 intra macroblock, its AC blocks of
// 15 levels, and plain 4x4 blocks of 16. block is a raster index and is not used for DC.
StatusCode VlcSyntaxReader::readLumaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type, uint32_t& cbpMap) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  const bool field = mb.isFieldStructure();
  const uint8_t* scan = field ? kFieldScan4x4.data() : kZigZag4x4.data();
  int16_t levels[16];
  int total = 0;
  if (type == kLumaDc) {
    RETURN_IF_FAILED(readResidualBlock(mb.getLumaNc(0), 16, levels, total));
    // The DC levels form a 4x4 array whose raster index is the luma block that takes each as coefficient 0. Their
    // count goes to block 0, which its AC block overwrites when luma AC is coded; without AC only blocks 1 and 4 of
    // this macroblock could see it as a neighbour, and they are not coded then.
    for (int k = 0; k < 16; ++k) {
      // Each block holds 16 coefficients, so a scan value of 4 puts its level at index 64, the
      // first coefficient of block 4.
      record.m_asCoeff[16 * scan[k]] = levels[k];
    }
    record.m_aucTotalCoeff[0] = static_cast<uint8_t>(total);
    current.setCodedBlockFlagBit(kCbfLumaDc, total > 0);
    return StatusCode::Ok;
  }
  const bool ac = type == kLumaAc;
  const int maxCoeff = ac ? 15 : 16;
  RETURN_IF_FAILED(readResidualBlock(mb.getLumaNc(block), maxCoeff, levels, total));
  int16_t* coefficients = record.lumaBlock(block);
  // AC levels start at scan position 1, so the DC value already stored as coefficient 0 survives.
  const int start = ac ? 1 : 0;
  for (int k = 0; k < maxCoeff; ++k) {
    coefficients[scan[k + start]] = levels[k];
  }
  record.m_aucTotalCoeff[block] = static_cast<uint8_t>(total);
  current.setCodedBlockFlagBit(block, total > 0);
  // A plain 4x4 block without levels is removed from the caller's map. An AC block keeps its bit,
  // since its DC coefficient may still be non-zero.
  if (type == kLuma4x4 && total == 0) {
    cbpMap &= ~(1u << block);
  }
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readChromaBlock(MacroblockNeighbourhood& mb, int block, ResidualType type) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  // Blocks 0..3 belong to Cb and 4..7 to Cr. Block 5 gives component 1 and block & 3 = 1, so it
  // goes to chromaBlock(2, 1).
  const int component = block >> 2;
  int16_t levels[16];
  int total = 0;
  if (type == kChromaDc) {
    // The four DC levels need no scan table: level k is coefficient 0 of chroma block k. The fixed
    // nC of -1 means that no neighbour counts are consulted, and no count is stored either.
    RETURN_IF_FAILED(readResidualBlock(-1, 4, levels, total));
    for (int k = 0; k < 4; ++k) {
      record.chromaBlock(component + 1, k)[0] = levels[k];
    }
    current.setCodedBlockFlagBit(kCbfCbDc + component, total > 0);
    return StatusCode::Ok;
  }
  const uint8_t* scan = mb.isFieldStructure() ? kFieldScan4x4.data() : kZigZag4x4.data();
  RETURN_IF_FAILED(readResidualBlock(mb.getChromaNc(block), 15, levels, total));
  int16_t* coefficients = record.chromaBlock(component + 1, block & 3);
  for (int k = 0; k < 15; ++k) {
    // As with luma AC, the scan is shifted by one to leave the DC coefficient in place.
    coefficients[scan[k + 1]] = levels[k];
  }
  record.m_aucTotalCoeff[MbCoefficientRecord::kCountCb + block] = static_cast<uint8_t>(total);
  current.setCodedBlockFlagBit(kCbfCbAc + block, total > 0);
  return StatusCode::Ok;
}

StatusCode VlcSyntaxReader::readLumaBlock8x8(MacroblockNeighbourhood& mb, int block, int) {
  MacroblockData& current = mb.current();
  MbCoefficientRecord& record = *current.m_pCoeff;
  const uint8_t* scan = mb.isFieldStructure() ? kFieldScan8x8.data() : kZigZag8x8.data();
  int16_t* coefficients = record.luma8x8Block(kBlock8x8Of[block]);
  for (int i = 0; i < 64; ++i) {
    coefficients[i] = 0;
  }
  // The 8x8 block is coded as four interleaved 4x4 blocks: level k of sub-block i is 8x8 scan position 4k + i.
  constexpr int kSubBlocks[4] = {0, 1, 4, 5};
  for (int i = 0; i < 4; ++i) {
    int16_t levels[16];
    int total = 0;
    const int sub = block + kSubBlocks[i];
    RETURN_IF_FAILED(readResidualBlock(mb.getLumaNc(sub), 16, levels, total));
    for (int k = 0; k < 16; ++k) {
      // Level 2 of sub-block 1, for example, goes to scan position 4 * 2 + 1 = 9.
      coefficients[scan[4 * k + i]] = levels[k];
    }
    // The count is stored inside the loop because the next sub-block may have this one as a
    // neighbour when getLumaNc derives its context.
    record.m_aucTotalCoeff[sub] = static_cast<uint8_t>(total);
  }
  current.m_uiCodedBlockFlags |= kQuadrantMask[kBlock8x8Of[block]];
  return StatusCode::Ok;
}

}  // namespace h264
