/*
 * Turns bins into bits by narrowing an interval held in `m_uiLow` and `m_uiRange`. `renormalise`
 * and `encodeBypass` hand settled bits to `putBit`, which also releases bits held back, and
 * `shiftIntoByte` passes whole bytes on. The calls run `init`, `start`, the bins, a terminating
 * bin of 1, then `finish`.
 */
#include "encoder/entropy/cabac_encoding_engine.h"

namespace h264 {

StatusCode CabacEncodingEngine::init(BitWriterIf* bitWriter) {
  if (bitWriter == nullptr) {
    return fail(StatusCode::Failure, "CABAC engine without a bit writer");
  }
  m_pBitWriter = bitWriter;
  return StatusCode::Ok;
}

StatusCode CabacEncodingEngine::uninit() {
  m_pBitWriter = nullptr;
  m_uiRange = 0;
  return StatusCode::Ok;
}

StatusCode CabacEncodingEngine::start() {
  if (m_pBitWriter == nullptr) {
    return fail(StatusCode::Failure, "CABAC engine used before init");
  }
  m_uiRange = 510;
  m_uiLow = 0;
  m_iOutstanding = 0;
  m_iByteBuffer = 0;
  // Nine shifts fill the first byte instead of eight, and the mask to 8 bits then drops the first
  // one.
  m_iBitsLeft = 9;
  return m_pBitWriter->alignWithOnes();  // cabac_alignment_one_bit
}

StatusCode CabacEncodingEngine::putBit(int bit) {
  RETURN_IF_FAILED(shiftIntoByte(bit));
  // Held-back bits are the inverse of the bit that settles them: with two outstanding, a 1 goes
  // out as 1 0 0.
  for (; m_iOutstanding > 0; --m_iOutstanding) {
    RETURN_IF_FAILED(shiftIntoByte(1 - bit));
  }
  return StatusCode::Ok;
}

StatusCode CabacEncodingEngine::renormalise() {
  while (m_uiRange < 256) {
    if (m_uiLow >= 512) {
      RETURN_IF_FAILED(putBit(1));
      m_uiLow -= 512;
    } else if (m_uiLow >= 256) {
      // A low of 256 to 511 leaves the bit open, since a later carry can still change it, so it is
      // only counted.
      ++m_iOutstanding;
      m_uiLow -= 256;
    } else {
      RETURN_IF_FAILED(putBit(0));
    }
    m_uiRange <<= 1;
    m_uiLow <<= 1;
  }
  return StatusCode::Ok;
}

StatusCode CabacEncodingEngine::encodeBypass(int bin) {
  // Low is doubled instead of the range being halved, so the thresholds are twice those of
  // `renormalise`.
  m_uiLow <<= 1;
  if (bin != 0) {
    m_uiLow += m_uiRange;
  }
  if (m_uiLow >= 1024) {
    m_uiLow -= 1024;
    return putBit(1);
  }
  if (m_uiLow >= 512) {
    m_uiLow -= 512;
    ++m_iOutstanding;
    return StatusCode::Ok;
  }
  return putBit(0);
}

StatusCode CabacEncodingEngine::encodeTerminate(int bin) {
  m_uiRange -= 2;
  if (bin != 0) {
    m_uiLow += m_uiRange;
    // A range of 2 makes `renormalise` shift seven times, up to 256, before `finish` writes what
    // low still holds.
    m_uiRange = 2;
  }
  return renormalise();
}

StatusCode CabacEncodingEngine::finish() {
  RETURN_IF_FAILED(putBit(static_cast<int>((m_uiLow >> 9) & 1)));
  RETURN_IF_FAILED(shiftIntoByte(static_cast<int>((m_uiLow >> 8) & 1)));
  const int gathered = 8 - m_iBitsLeft;
  if (gathered > 0) {
    RETURN_IF_FAILED(m_pBitWriter->write(static_cast<uint32_t>(m_iByteBuffer) & ((1u << gathered) - 1), gathered));
  }
  m_iByteBuffer = 0;
  m_iBitsLeft = 8;
  return StatusCode::Ok;
}

uint32_t CabacEncodingEngine::getWrittenBitCount() const {
  // The 9s cancel right after `start`. From there each bit shifted in or outstanding adds one,
  // whether or not its byte has been written.
  return static_cast<uint32_t>(static_cast<int>(m_pBitWriter->getWrittenBitCount()) + m_iOutstanding - m_iBitsLeft + 9);
}

StatusCode CabacEncodingEngine::writeUnary(uint32_t value, CabacContextState* context, int offset) {
  RETURN_IF_FAILED(encodeBin(value != 0, *context));
  if (value == 0) {
    return StatusCode::Ok;
  }
  CabacContextState& rest = context[offset];
  for (uint32_t i = 1; i < value; ++i) {
    RETURN_IF_FAILED(encodeBin(1, rest));
  }
  return encodeBin(0, rest);
}

StatusCode CabacEncodingEngine::writeUnaryMax(uint32_t value, CabacContextState* context, int offset,
                                              uint32_t maximum) {
  RETURN_IF_FAILED(encodeBin(value != 0, *context));
  if (value == 0) {
    return StatusCode::Ok;
  }
  CabacContextState& rest = context[offset];
  for (uint32_t i = 1; i < value; ++i) {
    RETURN_IF_FAILED(encodeBin(1, rest));
  }
  // `value` must not exceed `maximum`; at the maximum a decoder knows that no further one can
  // follow.
  return value < maximum ? encodeBin(0, rest) : StatusCode::Ok;
}

StatusCode CabacEncodingEngine::writeExpGolombBypass(uint32_t value, int k) {
  // Each 1 takes off 2^k and raises k. Value 4 with k = 0 gives 1 1 0, then the remainder 1 in two
  // bits, 0 1.
  while (value >= (1u << k)) {
    RETURN_IF_FAILED(encodeBypass(1));
    value -= 1u << k;
    ++k;
  }
  RETURN_IF_FAILED(encodeBypass(0));
  while (k-- > 0) {
    RETURN_IF_FAILED(encodeBypass(static_cast<int>((value >> k) & 1)));
  }
  return StatusCode::Ok;
}

StatusCode CabacEncodingEngine::writeMvdPrefix(uint32_t value, CabacContextState* const contexts[4]) {
  const uint32_t ones = value < 8 ? value : 8;
  for (uint32_t i = 0; i < ones; ++i) {
    RETURN_IF_FAILED(encodeBin(1, *contexts[i < 3 ? i : 3]));
  }
  if (value < 8) {
    return encodeBin(0, *contexts[value < 3 ? value : 3]);
  }
  // Eight ones here and the caller's first bin make the prefix of nine. For |mvd| = 12 the value
  // is 11, which leaves 3 for the suffix.
  return writeExpGolombBypass(value - 8, 3);
}

StatusCode CabacEncodingEngine::writeLevelPrefix(uint32_t value, CabacContextState& context) {
  const uint32_t ones = value < 13 ? value : 13;
  for (uint32_t i = 0; i < ones; ++i) {
    RETURN_IF_FAILED(encodeBin(1, context));
  }
  if (value < 13) {
    return encodeBin(0, context);
  }
  return writeExpGolombBypass(value - 13, 0);
}

}  // namespace h264
