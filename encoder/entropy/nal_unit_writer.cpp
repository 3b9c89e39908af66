/*
 * Builds one NAL unit at a time in a private work buffer and delivers it, with emulation
 * prevention bytes inserted, into a buffer the caller supplies. startNalUnit sets the bit writer
 * on the work buffer, a header write records the unit type, and completeNalUnit picks the trailing
 * bits and header length by that type before escaping. Writing and closing need an open unit, and
 * a second one cannot be opened meanwhile. For fragmented slices, finishPayloadKeepCopy saves the
 * payload so that later units, which reuse the work buffer, can take byte ranges of it.
 */
#include "encoder/entropy/nal_unit_writer.h"

#include <algorithm>
#include <cstring>

#include "common/picture/payload_buffer.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header_syntax.h"
#include "encoder/entropy/bit_buffer_writer.h"

namespace h264 {
namespace {

constexpr int kEndOfSequence = 10;
constexpr int kEndOfStream = 11;
constexpr int kSei = 6;

// The number of leading bytes that escape copies unexamined; its count of zeros starts after them.
uint32_t headerLengthOf(int nalUnitType) {
  return nalUnitType == 20 || nalUnitType == 21 ? 2 : 1;
}

}  // namespace

// The arguments are checked before uninit, so a rejected call leaves the current state as it was,
// while an accepted one drops a unit still open. The three objects are borrowed: they are not
// deleted here and must stay alive until uninit.
StatusCode NalUnitWriter::init(BitBufferWriter* streamBitWriter, HeaderSyntaxWriterIf* streamWriter,
                               HeaderSyntaxWriterIf* countingWriter) {
  if (streamBitWriter == nullptr || streamWriter == nullptr || countingWriter == nullptr) {
    return fail(StatusCode::Failure, "NAL unit writer without its bit writer or header writers");
  }
  (void)uninit();
  m_pBitWriter = streamBitWriter;
  m_pStreamWriter = streamWriter;
  m_pCountingWriter = countingWriter;
  return StatusCode::Ok;
}

StatusCode NalUnitWriter::uninit() {
  m_bOpen = false;
  m_pBitWriter = nullptr;
  m_pStreamWriter = nullptr;
  m_pCountingWriter = nullptr;
  m_pOutput = nullptr;
  m_pucOutput = nullptr;
  m_uiCapacity = 0;
  m_aucWork = {};
  m_aucKeptCopy = {};
  // Goes together with the emptied work buffer: no output size equals -1, so the next startNalUnit
  // allocates again.
  m_iWorkSize = -1;
  m_iNalUnitType = 0;
  return StatusCode::Ok;
}

BitWriterIf* NalUnitWriter::getBitWriter() const {
  return m_pBitWriter;
}

StatusCode NalUnitWriter::checkOpen() const {
  if (!m_bOpen) {
    return fail(StatusCode::Failure, "no NAL unit is open");
  }
  return StatusCode::Ok;
}

StatusCode NalUnitWriter::startNalUnit(PayloadBuffer* output) {
  if (m_pBitWriter == nullptr) {
    return fail(StatusCode::Failure, "NAL unit writer used before init");
  }
  if (m_bOpen) {
    return fail(StatusCode::Failure, "a NAL unit is started while another is open");
  }
  // Refusing a size of 0 also keeps size - 1 below from wrapping around.
  if (output == nullptr || output->getSize() == 0 || output->getData() == nullptr) {
    return fail(StatusCode::Failure, "a NAL unit is started without an output buffer");
  }
  const uint32_t size = output->getSize();
  // With an unchanged size the buffer is neither reallocated nor cleared, and the bit writer
  // starts over on the old bytes. A size of 1001 gives 1004 bytes.
  if (static_cast<int64_t>(size) != m_iWorkSize) {
    // The bit writer stores whole words.
    m_aucWork.assign((size + 3) & ~3u, 0);
    m_iWorkSize = static_cast<int>(size);
  }
  m_bOpen = true;
  m_pOutput = output;
  m_pucOutput = output->getData();
  m_uiCapacity = size;
  m_iNalUnitType = 0;
  const StatusCode status = m_pBitWriter->init(m_aucWork.data(), size - 1);
  if (failed(status)) {
    m_bOpen = false;  // nothing was started
    m_pOutput = nullptr;
    m_pucOutput = nullptr;
  }
  return status;
}

// Here and in the other header writes the type is recorded only after the write succeeded. With
// several writes into one unit the last type counts.
StatusCode NalUnitWriter::writeSps(const SequenceParameterSet& sps) {
  RETURN_IF_FAILED(checkOpen());
  RETURN_IF_FAILED(sps.write(*m_pStreamWriter));
  m_iNalUnitType = sps.nal_unit_type;
  return StatusCode::Ok;
}

StatusCode NalUnitWriter::writePps(const PictureParameterSet& pps) {
  RETURN_IF_FAILED(checkOpen());
  RETURN_IF_FAILED(pps.write(*m_pStreamWriter));
  m_iNalUnitType = pps.nal_unit_type;
  return StatusCode::Ok;
}

StatusCode NalUnitWriter::writeSliceHeader(const SliceHeaderSyntax& sliceHeader) {
  RETURN_IF_FAILED(checkOpen());
  RETURN_IF_FAILED(sliceHeader.write(*m_pStreamWriter));
  m_iNalUnitType = static_cast<int>(sliceHeader.nal_unit_type);
  return StatusCode::Ok;
}

StatusCode NalUnitWriter::writeSei(SeiMessageList& messages) {
  RETURN_IF_FAILED(checkOpen());
  RETURN_IF_FAILED(writeSeiNalUnit(m_pStreamWriter, m_pCountingWriter, messages));
  m_iNalUnitType = kSei;
  return StatusCode::Ok;
}

StatusCode NalUnitWriter::writeNestedSei(SeiMessageList& messages) {
  RETURN_IF_FAILED(checkOpen());
  RETURN_IF_FAILED(writeNestedSceneInfoSei(m_pStreamWriter, m_pCountingWriter, messages));
  m_iNalUnitType = kSei;
  return StatusCode::Ok;
}

// Puts a 3 between two zeros and a following byte of 0 to 3, so 00 00 01 becomes 00 00 03 01. Room
// is checked before each stored byte. On failure outSize stays 0, although out may already hold
// part of the result. The two buffers must not overlap, since out runs ahead of in.
StatusCode NalUnitWriter::escape(const uint8_t* in, uint32_t size, uint32_t headerLength, uint8_t* out,
                                 uint32_t capacity, uint32_t& outSize) {
  outSize = 0;
  const uint32_t copied = std::min(headerLength, size);
  if (copied > capacity) {
    return fail(StatusCode::Failure, "the NAL unit does not fit its output buffer of %u bytes", capacity);
  }
  std::memcpy(out, in, copied);
  uint32_t length = copied;
  int zeros = 0;
  for (uint32_t i = copied; i < size; ++i) {
    const uint8_t byte = in[i];
    // The count never passes 2, because a third zero gets a 3 in front of it and starts a new run.
    // Four payload zeros become 00 00 03 00 00, and the check after the loop adds a final 03.
    if (zeros == 2 && byte <= 3) {
      if (length == capacity) {
        return fail(StatusCode::Failure, "the NAL unit does not fit its output buffer of %u bytes", capacity);
      }
      out[length++] = 3;
      zeros = 0;
    }
    if (length == capacity) {
      return fail(StatusCode::Failure, "the NAL unit does not fit its output buffer of %u bytes", capacity);
    }
    out[length++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  // A NAL unit may not end in a zero byte followed by the next start code's zeros (clause 7.4.1).
  if (length >= 2 && out[length - 1] == 0 && out[length - 2] == 0) {
    if (length == capacity) {
      return fail(StatusCode::Failure, "the NAL unit does not fit its output buffer of %u bytes", capacity);
    }
    out[length++] = 3;
  }
  outSize = length;
  return StatusCode::Ok;
}

// If escaping fails, this returns before the state is cleared and the unit stays open.
StatusCode NalUnitWriter::escapeAndClose(uint32_t length, uint32_t headerLength, uint32_t& bits) {
  uint32_t escaped = 0;
  RETURN_IF_FAILED(escape(m_aucWork.data(), length, headerLength, m_pucOutput, m_uiCapacity, escaped));
  m_pOutput->assign(m_pOutput->getData(), escaped, m_pOutput->getOwner(), m_pOutput->getOwnerSize());
  bits = escaped * 8;
  m_bOpen = false;
  m_pOutput = nullptr;
  m_pucOutput = nullptr;
  m_iNalUnitType = 0;
  return StatusCode::Ok;
}

StatusCode NalUnitWriter::completeNalUnit(uint32_t& bits) {
  bits = 0;
  RETURN_IF_FAILED(checkOpen());
  // End-of-sequence and end-of-stream units have an empty payload, so they take no stop bit.
  if (m_iNalUnitType != kEndOfSequence && m_iNalUnitType != kEndOfStream) {
    RETURN_IF_FAILED(m_pBitWriter->write(1, 1));  // rbsp_stop_one_bit
    RETURN_IF_FAILED(m_pBitWriter->alignWithZeros());
  }
  RETURN_IF_FAILED(m_pBitWriter->flush());
  const uint32_t length = (m_pBitWriter->getWrittenBitCount() + 7) / 8;
  return escapeAndClose(length, headerLengthOf(m_iNalUnitType), bits);
}

// Escaping is left to closeFragmentNalUnit, as fragment limits count unescaped bytes. The copy is
// needed because the next startNalUnit sets the bit writer back to the start of the work buffer,
// where the new header overwrites the payload.
StatusCode NalUnitWriter::finishPayloadKeepCopy(uint32_t& payloadBits) {
  payloadBits = 0;
  RETURN_IF_FAILED(checkOpen());
  RETURN_IF_FAILED(m_pBitWriter->write(1, 1));
  RETURN_IF_FAILED(m_pBitWriter->alignWithZeros());
  RETURN_IF_FAILED(m_pBitWriter->flush());
  payloadBits = (m_pBitWriter->getWrittenBitCount() + 7) & ~7u;
  // This copies the whole work buffer, so the range check in closeFragmentNalUnit tests against
  // the buffer size. Keeping fragment ends within payloadBits / 8 is up to the caller.
  m_aucKeptCopy = m_aucWork;
  return StatusCode::Ok;
}

// A start of 0 takes header and payload straight from the work buffer, so it has to close the same
// unit that finishPayloadKeepCopy ended. A later fragment needs its own startNalUnit and header
// write first.
StatusCode NalUnitWriter::closeFragmentNalUnit(uint32_t& bits, uint32_t startByte, uint32_t endByte) {
  bits = 0;
  RETURN_IF_FAILED(checkOpen());
  if (endByte < startByte || endByte > m_aucKeptCopy.size()) {
    return fail(StatusCode::Failure, "fragment bytes %u..%u outside the kept NAL unit of %zu bytes", startByte, endByte,
                m_aucKeptCopy.size());
  }
  uint32_t length = endByte;
  if (startByte != 0) {
    // The header must end on a byte boundary because the kept bytes are appended with memcpy. With
    // 5 header bytes and the range 100 to 160, length is 65 and 60 bytes go to offset 5.
    RETURN_IF_FAILED(m_pBitWriter->alignWithOnes());
    RETURN_IF_FAILED(m_pBitWriter->flush());
    const uint32_t written = (m_pBitWriter->getWrittenBitCount() + 7) / 8;
    length = written + endByte - startByte;
    if (length > m_aucWork.size()) {
      return fail(StatusCode::Failure, "the fragment does not fit the work buffer of %zu bytes", m_aucWork.size());
    }
    std::memcpy(m_aucWork.data() + written, m_aucKeptCopy.data() + startByte, endByte - startByte);
  } else if (length > m_aucWork.size()) {
    return fail(StatusCode::Failure, "the fragment does not fit the work buffer of %zu bytes", m_aucWork.size());
  }
  return escapeAndClose(length, 2, bits);
}

}  // namespace h264
