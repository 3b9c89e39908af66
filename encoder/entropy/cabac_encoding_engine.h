#pragma once

#include <cstdint>

#include "common/base/status.h"
#include "common/macroblock/cabac_context_state.h"
#include "common/macroblock/cabac_tables.h"
#include "encoder/entropy/bit_writer_if.h"

namespace h264 {

/// The binary arithmetic coder of H.264 clause 9.3.4 with the binarisations the CABAC writer builds its elements
/// from. Output bits gather in a byte before they go to the bit writer; the first bit the coder produces is always 0
/// and is dropped (the standard's firstBitFlag).
class CabacEncodingEngine {
public:
  CabacEncodingEngine() = default;
  virtual ~CabacEncodingEngine() = default;

  StatusCode init(BitWriterIf* bitWriter);
  StatusCode uninit();

  /// Initialisation of the arithmetic coder (clause 9.3.4.1) after cabac_alignment_one_bit.
  StatusCode start();
  /// EncodeDecision (9.3.4.2).
  StatusCode encodeBin(int bin, CabacContextState& context) {
    const int stateIdx = context.m_ucState >> 1;
    int mps = context.m_ucState & 1;
    const uint32_t rangeLps = kCabacRangeLps[stateIdx][(m_uiRange >> 6) & 3];
    m_uiRange -= rangeLps;
    ++context.m_uiCount;
    if (bin == mps) {
      context.m_ucState = static_cast<uint8_t>(((stateIdx < 62 ? stateIdx + 1 : 62) << 1) | mps);
      if (m_uiRange >= 256) {
        return StatusCode::Ok;
      }
    } else {
      m_uiLow += m_uiRange;
      m_uiRange = rangeLps;
      if (stateIdx == 0) {
        mps = 1 - mps;
      }
      context.m_ucState = static_cast<uint8_t>((kCabacNextStateLps[stateIdx] << 1) | mps);
    }
    return renormalise();
  }
  /// EncodeBypass (9.3.4.4).
  StatusCode encodeBypass(int bin);
  /// EncodeTerminate (9.3.4.5) without the flush.
  StatusCode encodeTerminate(int bin);
  /// The last bits of the code word after a terminating bin of 1 (EncodeFlush without rbsp_stop_one_bit, which
  /// the NAL unit writer adds, or which precedes the PCM alignment).
  StatusCode finish();
  /// Bits the slice data occupies so far, those the coder still holds included.
  uint32_t getWrittenBitCount() const;

  /// Unary code: a first bin with `context`, then `value` bins (ones and a final zero) with `context + offset`.
  StatusCode writeUnary(uint32_t value, CabacContextState* context, int offset);
  /// Truncated unary of at most `maximum`: as writeUnary, without the final zero at the maximum.
  StatusCode writeUnaryMax(uint32_t value, CabacContextState* context, int offset, uint32_t maximum);
  /// The k-th order Exp-Golomb suffix of UEGk in bypass bins (clause 9.3.2.3).
  StatusCode writeExpGolombBypass(uint32_t value, int k);
  /// The bins of |mvd| - 1 after the first bin of mvd (UEG3, uCoff 9): `contexts` are those of the second, third,
  /// fourth and every later prefix bin.
  StatusCode writeMvdPrefix(uint32_t value, CabacContextState* const contexts[4]);
  /// The bins of |level| - 2 after the first bin of coeff_abs_level_minus1 (UEG0, uCoff 14).
  StatusCode writeLevelPrefix(uint32_t value, CabacContextState& context);

  BitWriterIf* getEngineBitWriter() const { return m_pBitWriter; }

protected:
  StatusCode renormalise();
  StatusCode putBit(int bit);
  StatusCode shiftIntoByte(int bit) {
    m_iByteBuffer = (m_iByteBuffer << 1) | bit;
    if (--m_iBitsLeft == 0) {
      RETURN_IF_FAILED(m_pBitWriter->write(static_cast<uint32_t>(m_iByteBuffer) & 0xFF, 8));
      m_iByteBuffer = 0;
      m_iBitsLeft = 8;
    }
    return StatusCode::Ok;
  }

  BitWriterIf* m_pBitWriter = nullptr;
  uint32_t m_uiRange = 0;
  uint32_t m_uiLow = 0;
  int m_iByteBuffer = 0;
  int m_iBitsLeft = 9;
  int m_iOutstanding = 0;
};

}  // namespace h264
