/*
 * Takes one NAL unit apart in place and leaves the shared BitReadBuffer at the start of its
 * payload. init hands over the bit reader. openNalUnit then parses the header, shortens the
 * payload with removeEmulationPrevention, measures it with findRbspBitLength and starts the reader
 * with that length. The payload pointer refers to the caller's packet, so the packet must outlive
 * the reads. One bit length is remembered between calls, so a unit whose bytes are already
 * shortened can be opened again without a new search.
 */
#include "decoder/entropy/nal_unit_reader.h"

#include <cstring>

namespace h264 {

StatusCode NalUnitReader::init(BitReadBuffer* bitReader) {
  if (bitReader == nullptr) {
    return fail(StatusCode::Failure, "NAL unit reader without a bit reader");
  }
  m_pBitReader = bitReader;
  return StatusCode::Ok;
}

size_t NalUnitReader::removeEmulationPrevention(uint8_t* bytes, size_t size, int leadingZeros) {
  // An emulation_prevention_three_byte is a 0x03 right after two zero bytes. Zero bytes always stay, so the two input
  // bytes before a 0x03 decide (the header's zeros stand before the first ones, a removed 0x03 breaks the run). The
  // search jumps from one 0x03 to the next and moves only the spans between removed bytes.
  size_t written = 0;
  // Until the first removal written and span are both 0, so nothing is moved. For 00 00 03 00 00
  // 03 01 the hits at 2 and 5 both go: two bytes move from 3 to 2, the last one from 6 to 4, and
  // the result is 5 bytes long.
  size_t span = 0;  // first input byte not yet in place
  const auto isZero = [&](size_t position, size_t back) {
    if (position >= span + back) {
      return bytes[position - back] == 0;
    }
    // Once a byte has been removed span is no longer 0, so a 0x03 too close behind it finds no
    // zeros here. With span 0 and position 1, back 2 needs one zero before the block.
    return span == 0 && static_cast<size_t>(leadingZeros) >= back - position;  // before the block
  };
  for (size_t from = 0; from < size;) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(bytes + from, 0x03, size - from));
    if (hit == nullptr) {
      break;
    }
    const size_t position = static_cast<size_t>(hit - bytes);
    from = position + 1;
    if (!isZero(position, 1) || !isZero(position, 2)) {
      continue;
    }
    if (written != span) {
      std::memmove(bytes + written, bytes + span, position - span);
    }
    written += position - span;
    span = position + 1;
  }
  // The tail behind the last removed byte still has to close up; without a removal the bytes stay
  // untouched.
  if (written != span) {
    std::memmove(bytes + written, bytes + span, size - span);
  }
  return written + (size - span);
}

uint32_t NalUnitReader::findRbspBitLength(const uint8_t* bytes, size_t size) {
  size_t k = size;
  // Zero bytes at the end carry no stop bit and are passed over. The lowest set bit of the last
  // non-zero byte is the stop bit: for 41 A0 00, k is 2, trailing is 5 and the length is 8 + 8 - 5
  // = 11 bits.
  while (k > 0 && bytes[k - 1] == 0) {
    --k;
  }
  if (k == 0) {
    return 0;
  }
  const int trailing = std::countr_zero(static_cast<unsigned>(bytes[k - 1]));
  return static_cast<uint32_t>(8 * (k - 1) + 8 - trailing);
}

StatusCode NalUnitReader::openNalUnit(uint8_t* packet, size_t size, uint32_t& count, const OpenOptions& options) {
  m_bLostPacket = false;
  if (packet == nullptr || size == 0) {
    return fail(StatusCode::Failure, "empty NAL unit");
  }
  if ((packet[0] & 0x80) != 0) {
    return fail(StatusCode::Failure, "NAL unit with forbidden_zero_bit 1");
  }
  m_uiNalRefIdc = (packet[0] >> 5) & 3;
  m_uiNalUnitType = packet[0] & 0x1F;

  // The marker is tested before the extension is parsed, because its bytes would otherwise be read
  // as header fields. A marker unit does not start the bit reader.
  if (size >= 5 && std::memcmp(packet + 1, kLostPacketMarker, 4) == 0) {
    if (!m_bLostPacketAllowed) {
      return fail(StatusCode::Failure, "lost-packet marker in the stream (NAL unit type %u) without error concealment",
                  m_uiNalUnitType);
    }
    m_bLostPacket = true;
    count = 0;
    m_pPayload = packet + 1;
    m_uiPayloadSize = size - 1;
    return StatusCode::Ok;
  }

  size_t headerLength = 1;
  // Zeros at the end of the header count towards a 0x03 at the start of the payload. If packet[2]
  // is not 0 but packet[3] is, one zero precedes the payload; if both are 0, two do.
  int leadingZeros = 0;
  if (m_uiNalUnitType == 20 || m_uiNalUnitType == 21) {
    if (size <= 3) {
      return fail(StatusCode::Failure, "scalable NAL unit of %zu bytes", size);
    }
    if ((packet[1] & 0xC0) != 0) {
      return fail(StatusCode::Failure, "NALU HEADER: reserved_zero_two_bits is %u", packet[1] >> 6);
    }
    m_uiPriorityId = packet[1] & 0x3F;
    m_uiTemporalLevel = packet[2] >> 5;
    m_uiDependencyId = (packet[2] >> 2) & 7;
    m_uiQualityLevel = packet[2] & 3;
    m_bLayerBaseFlag = (packet[3] & 0x80) != 0;
    m_bUseBasePredictionFlag = (packet[3] & 0x40) != 0;
    m_bDiscardableFlag = (packet[3] & 0x20) != 0;
    m_bFgsFragFlag = (packet[3] & 0x10) != 0;
    m_bFgsLastFragFlag = (packet[3] & 0x08) != 0;
    m_uiFgsFragOrder = (packet[3] >> 1) & 3;
    m_bTl0PicIdxPresentFlag = (packet[3] & 1) != 0;
    headerLength = 4;
    // The header bytes take part in emulation prevention like the payload.
    leadingZeros = packet[3] != 0 ? 0 : packet[2] != 0 ? 1 : 2;
  } else {
    // Other unit types have no extension, so the fields are reset; otherwise a discardable flag
    // from an earlier unit could drop this payload.
    m_uiPriorityId = m_uiTemporalLevel = m_uiDependencyId = m_uiQualityLevel = 0;
    m_bLayerBaseFlag = true;
    m_bUseBasePredictionFlag = m_bDiscardableFlag = m_bFgsFragFlag = m_bFgsLastFragFlag = false;
    m_uiFgsFragOrder = 0;
    m_bTl0PicIdxPresentFlag = false;
  }

  m_pPayload = packet + headerLength;
  size_t length = size - headerLength;
  // Lower means strictly below the target dependency, and only discardable units qualify. Their
  // payload gets length 0 unless lower layers are kept.
  const bool lowerLayer = m_bDiscardableFlag && m_uiDependencyId < m_uiTargetDependency;
  if (lowerLayer && !m_bKeepLowerLayers) {
    length = 0;
  }
  // These two types return before the bit reader is touched, so nothing may be read from it for
  // them.
  if (m_uiNalUnitType == 10 || m_uiNalUnitType == 11) {
    m_uiPayloadSize = length;
    return StatusCode::Ok;
  }
  if (options.skipPayload) {
    count = 0;
  } else if (options.removeEmulationPrevention) {
    const size_t cleaned = removeEmulationPrevention(m_pPayload, length, leadingZeros);
    count = static_cast<uint32_t>(length - cleaned);
    length = cleaned;
  } else {
    count = static_cast<uint32_t>(length);
  }
  m_uiPayloadSize = length;

  const uint32_t found = findRbspBitLength(m_pPayload, length);
  uint32_t bitLength = found;
  // The length found after a removal is saved for a later open of the same unit with removal
  // switched off, which uses it in place of its own search unless freshStopBit is set. Units of
  // lower layers neither save nor use it, so they cannot disturb the value kept for another unit.
  if (!lowerLayer) {
    if (options.removeEmulationPrevention) {
      m_iSavedBitLength = static_cast<int32_t>(found);
    } else if (!options.freshStopBit) {
      bitLength = static_cast<uint32_t>(m_iSavedBitLength);
    }
  }
  // Discardable units above the target stop here too, although their payload size is kept. The
  // reader still holds its earlier state after this return.
  if (m_bDiscardableFlag && m_uiDependencyId != m_uiTargetDependency && !m_bKeepLowerLayers) {
    return StatusCode::Ok;
  }
  if (m_pBitReader == nullptr) {
    return fail(StatusCode::Failure, "NAL unit reader used before init");
  }
  return m_pBitReader->init(m_pPayload, bitLength, options.fragmentCount, options.fragmentStarts);
}

StatusCode NalUnitReader::startBitReaderOnRawPacket(uint8_t* packet, size_t size) {
  if (m_pBitReader == nullptr) {
    return fail(StatusCode::Failure, "NAL unit reader used before init");
  }
  m_pPayload = packet;
  m_uiPayloadSize = size;
  return m_pBitReader->init(packet, findRbspBitLength(packet, size));
}

StatusCode NalUnitReader::closeNalUnit() {
  // The bit reader and the saved bit length are left alone, so the length is still there when a
  // unit is reopened after a close.
  m_pPayload = nullptr;
  m_uiPayloadSize = 0;
  m_uiNalUnitType = m_uiNalRefIdc = m_uiTemporalLevel = m_uiDependencyId = m_uiQualityLevel = 0;
  return StatusCode::Ok;
}

// The three bits are consumed and their value dropped; the unit must have been opened first, so
// that the reader stands on its payload.
StatusCode NalUnitReader::readAccessUnitDelimiter() {
  uint32_t primaryPicType = 0;
  return m_pBitReader->getBits(primaryPicType, 3);
}

}  // namespace h264
