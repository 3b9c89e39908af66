/*
 * Runs the decoding loop over an H.264 byte stream and moves pictures between a buffer pool, the
 * decoder core and the output sink. decodeStream() goes over the same bytes twice: a scan tells
 * the core what the coming access unit holds, then the reader is rewound and NAL units are
 * gathered, opened and decoded. With concealment on, a loss check sits between the two passes.
 * Decoding fills an output list and two release lists; output must be written before the releases
 * are handed back, because writing looks a picture up among the buffers still lent out. An empty
 * packet stands for the end of the stream throughout.
 */
#include "apps/decoder/decoder_runner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/decoder/decoder_setup.h"
#include "common/picture/payload_buffer.h"
#include "common/picture/picture_sink.h"
#include "decoder/control/stream_source.h"
#include "decoder/entropy/nal_unit_reader.h"

namespace h264 {
namespace {

// Types 1 and 5 are AVC coded slices; 20 and 21 are handled here as scalable ones. The answer
// decides two things: slices take a picture buffer, and other types need the bit reader started on
// the packet separately.
bool isSliceType(uint32_t nalUnitType) {
  return nalUnitType == 1 || nalUnitType == 5 || nalUnitType == 20 || nalUnitType == 21;
}

// Narrower than isSliceType(): just these slices can be followed by a scalable companion in
// lookAhead() or be decoded a second time in decodeUnit().
bool isAvcSliceType(uint32_t nalUnitType) {
  return nalUnitType == 1 || nalUnitType == 5;
}

// Also the guard to pass before reading byte 0 of a packet.
bool isEmpty(const PayloadIf& packet) {
  return packet.getData() == nullptr || packet.getSize() == 0;
}

}  // namespace

DecoderRunner::DecoderRunner() = default;
DecoderRunner::~DecoderRunner() = default;

// The arguments are kept as pointers, so they must outlive the run. The front ends are only
// created here; go() initialises them. The concealment mode is passed to the main front end alone.
StatusCode DecoderRunner::init(const DecoderSetup& setup, PictureSink& writer, StreamSource& reader) {
  m_pcSetup = &setup;
  m_pcWriter = &writer;
  m_pcReader = &reader;
  RETURN_IF_FAILED(DecoderFrontEnd::create(m_pcFrontEnd));
  m_pcFrontEnd->setErrorConcealment(setup.m_uiErrorConcealment);
  return DecoderFrontEnd::create(m_pcLookAheadFrontEnd);
}

// After Ok the packet pointer is not null, so callers dereference it without a test.
StatusCode DecoderRunner::readPacket(std::unique_ptr<PayloadBuffer>& packet, bool& endOfStream, bool announce) {
  RETURN_IF_FAILED(m_pcReader->readNalUnit(packet, endOfStream));
  if (packet == nullptr) {
    packet = std::make_unique<PayloadBuffer>();
  }
  // An end-of-stream NAL unit ends the stream like the end of the file.
  if (!endOfStream && !isEmpty(*packet) && (packet->getData()[0] & 0x1f) == 11) {
    // The same bytes can be read by the scan, the loss check and the look-ahead as well. Only
    // readNalUnitParts() passes true, which keeps the message from being printed by those other
    // reads.
    if (announce) {
      std::printf("end of stream\n");
    }
    endOfStream = true;
  }
  // Clearing the packet makes the flag and isEmpty() agree, so later steps may test either one.
  if (endOfStream) {
    packet->clear();
  }
  return StatusCode::Ok;
}

// Needs a successful init() first. On failure the return value is still the status of the
// decoding, whatever happens while the remaining pictures are written.
StatusCode DecoderRunner::go() {
  if (m_pcFrontEnd == nullptr || m_pcLookAheadFrontEnd == nullptr) {
    return fail(StatusCode::Failure, "the decoder runner is not initialised");
  }
  RETURN_IF_FAILED(m_pcFrontEnd->init());
  RETURN_IF_FAILED(m_pcLookAheadFrontEnd->init());

  const StatusCode status = decodeStream();
  if (failed(status)) {
    // Whatever was finished is still written, so that a damaged stream keeps its good pictures.
    const std::string reason = failureReason();
    // The reason was copied beforehand because writing and flushing can record failures of their
    // own. Pictures already waiting in m_cOutputList go out ahead of the flushed ones, and nothing
    // is flushed if writing them fails. The released buffers are not put back in the pool, as no
    // further picture is decoded.
    PicBufferList finished;
    PicBufferList released;
    if (!failed(writeOutput(m_cOutputList)) && !failed(m_pcFrontEnd->flushFinishedPictures(finished, released))) {
      (void)writeOutput(finished);
    }
    if (reason.empty()) {
      return failReported(status);
    }
    // The reason goes through "%s" so that a percent sign in it is not read as a format.
    return fail(status, "%s", reason.c_str());
  }

  // The count includes repeated pictures, since writeRecord() counts those too.
  std::printf("\n %d frames decoded\n", static_cast<int>(m_uiFrameCount));
  RETURN_IF_FAILED(m_pcLookAheadFrontEnd->uninit());
  return m_pcFrontEnd->uninit();
}

// One turn handles one decodable unit, not a whole access unit, so the scan is repeated from the
// current position on the next turn.
StatusCode DecoderRunner::decodeStream() {
  while (!m_bEndOfStream) {
    int64_t start = 0;
    RETURN_IF_FAILED(m_pcReader->savePosition(start));
    bool endReached = false;
    RETURN_IF_FAILED(scanAccessUnit(endReached));
    RETURN_IF_FAILED(m_pcReader->restorePosition(start));
    if (m_pcSetup->m_uiErrorConcealment != 0) {
      bool rescan = false;
      RETURN_IF_FAILED(concealLosses(rescan));
      // concealLosses() has left the reader behind the dropped NAL unit, so the next turn saves a
      // new start and does not meet that unit again.
      if (rescan) {
        continue;
      }
    }

    GatheredUnit unit;
    RETURN_IF_FAILED(gatherAccessUnit(unit));
    // Set before decodeUnit() runs, because the flag stops it from looking ahead past the end. It
    // also ends the loop after this turn.
    m_bEndOfStream = unit.endOfStream;
    const bool emptyPacket = unit.packet == nullptr || isEmpty(*unit.packet);
    ScalableDecoderCore& core = m_pcFrontEnd->getCore();

    // The empty packet at the end of the stream finishes the pictures: it is never skipped.
    if (!emptyPacket && core.isNonRequiredSlice()) {
      continue;
    }
    RETURN_IF_FAILED(m_pcFrontEnd->prepareFgsPicture());
    // A repeated picture is not decoded, but its scalable companion may follow it directly.
    // Looking ahead lets that NAL unit be consumed along with it instead of turning up alone on
    // the next turn.
    if (!emptyPacket && core.isRepeatedPicture()) {
      if (isAvcSliceType(unit.nalUnitType) && !m_bEndOfStream) {
        RETURN_IF_FAILED(lookAhead());
      }
      continue;
    }
    if (unit.decodable) {
      RETURN_IF_FAILED(decodeUnit(unit));
    }
    // This comes after decodeUnit() has written its output. A picture can be in the output and a
    // release list at once; returned first, it would no longer be found in use and writeRecord()
    // would fail.
    RETURN_IF_FAILED(returnPictureBuffers(m_cReleaseListA));
    RETURN_IF_FAILED(returnPictureBuffers(m_cReleaseListB));
  }
  return StatusCode::Ok;
}

// Shows NAL units to the core until one starts a new picture or the stream ends. The reader then
// stands too far ahead, and the caller has to rewind it.
StatusCode DecoderRunner::scanAccessUnit(bool& endReached) {
  endReached = false;
  for (;;) {
    std::unique_ptr<PayloadBuffer> packet;
    RETURN_IF_FAILED(readPacket(packet, endReached, false));
    bool skip = false;
    RETURN_IF_FAILED(filterNalForConcealment(*packet, skip));
    // A filtered unit is passed over before isNewPicture(), so it is not counted as pending.
    // concealLosses() relies on this when it passes over such units without lowering the count.
    if (skip && !endReached) {
      continue;
    }
    bool isNew = false;
    RETURN_IF_FAILED(m_pcFrontEnd->isNewPicture(*packet, isNew));
    if (isNew || endReached) {
      return StatusCode::Ok;
    }
  }
}

// Leaves the unit in one of three states: empty but decodable at the end of the stream, not
// decodable when there is nothing to decode, or decodable with a packet ready for the front end.
StatusCode DecoderRunner::gatherAccessUnit(GatheredUnit& unit) {
  NalUnitParts parts;
  NalUnitReport report;
  RETURN_IF_FAILED(readNalUnitParts(parts, report, unit));
  unit.nalUnitType = report.nalUnitType;

  ScalableDecoderCore& core = m_pcFrontEnd->getCore();
  if (isEmpty(*parts.packets[0])) {
    // The end of the stream: decodable without data, so that the decoder finishes its pictures.
    unit.packet = std::move(parts.packets[0]);
    unit.decodable = true;
    return StatusCode::Ok;
  }
  // The scan counted these NAL units as pending, so the count falls by one per unit read: a slice
  // in three fragments lowers it by three.
  for (int i = 0; i < parts.count; ++i) {
    core.dropPendingNalUnit();
  }
  if (parts.total == 0 || (report.dropped && !report.isFragment)) {
    return StatusCode::Ok;
  }

  // A payload that starts later in its packet has to be copied even when it is the only part. With
  // starts[0] of 3, joinFragments() builds a packet that begins at the old byte 3.
  const bool oneWholePart = parts.count == 1 && parts.starts[0] == 0;
  if (oneWholePart) {
    // The NAL unit was opened and its header read by the first pass; the bit reader stands at its slice data.
    unit.packet = std::move(parts.packets[0]);
    if (!isSliceType(unit.nalUnitType)) {
      RETURN_IF_FAILED(m_pcFrontEnd->startBitReaderOnPacket(*unit.packet));
    }
    unit.decodable = true;
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(joinFragments(parts, unit));
  unit.decodable = true;
  return StatusCode::Ok;
}

// Reads until the front end reports a unit ready. The report is reset on each turn, so the caller
// sees the type and flags of the last part read.
StatusCode DecoderRunner::readNalUnitParts(NalUnitParts& parts, NalUnitReport& report, GatheredUnit& unit) {
  for (;;) {
    const int count = parts.count;
    // Tested before reading, so the tenth part may still complete the slice; if it does not, the
    // next turn fails here before index 10 is touched.
    if (count == kMaxParts) {
      return fail(StatusCode::Failure, "a progressive-refinement slice has more than %d fragments", kMaxParts);
    }
    bool endOfStream = false;
    RETURN_IF_FAILED(readPacket(parts.packets[count], endOfStream, true));
    if (endOfStream) {
      unit.endOfStream = true;
    }
    report = NalUnitReport{};
    // No line of this class assigns m_uiBufferSize; it gets its value through beginNalUnit(), and
    // takePictureBuffer() depends on it.
    RETURN_IF_FAILED(m_pcFrontEnd->beginNalUnit(*parts.packets[count], report, m_uiBufferSize, NalUnitPass{}));
    parts.starts[count] = report.payloadStart;
    parts.ends[count] = report.payloadEnd;
    // Taking the smaller value keeps the unsigned difference from wrapping: start 3 and end 20 add
    // 17, while start 5 and end 3 add 0.
    parts.total += report.payloadEnd - std::min(report.payloadStart, report.payloadEnd);
    ++parts.count;
    if (report.ready) {
      return StatusCode::Ok;
    }
    // Reached only when the unit is not ready, so a part is still awaited that can no longer come.
    if (unit.endOfStream) {
      return fail(StatusCode::Failure, "the stream ends inside a progressive-refinement slice");
    }
  }
}

// Packs the payloads back to back. Payloads 3 to 20 and 2 to 12 give 27 bytes with fragment starts
// at 0, 17 and 27; the extra last entry marks the end, which is why the array has kMaxParts + 1
// places.
StatusCode DecoderRunner::joinFragments(NalUnitParts& parts, GatheredUnit& unit) {
  const int count = parts.count;
  auto joined = std::make_unique<uint8_t[]>(parts.total);
  std::array<const uint8_t*, kMaxParts + 1> fragmentStarts{};
  uint32_t written = 0;
  for (int i = 0; i < count; ++i) {
    fragmentStarts[i] = joined.get() + written;
    // The same case that added 0 to parts.total is passed over here, so the bytes written add up
    // to the allocated size.
    if (parts.ends[i] > parts.starts[i]) {
      std::memcpy(joined.get() + written, parts.packets[i]->getData() + parts.starts[i],
                  parts.ends[i] - parts.starts[i]);
      written += parts.ends[i] - parts.starts[i];
    }
    parts.packets[i].reset();
  }
  fragmentStarts[count] = joined.get() + written;
  unit.packet = std::make_unique<PayloadBuffer>();
  // release() gives up the array to the packet. The entries of fragmentStarts point into that same
  // memory, so the packet must stay alive while they are used.
  unit.packet->assign(joined.release(), parts.total);
  if (!isSliceType(unit.nalUnitType)) {
    return m_pcFrontEnd->startBitReaderOnPacket(*unit.packet);
  }
  const uint32_t fragmentCount = static_cast<uint32_t>(count);
  // freshStopBit is set only for a real join, not for a single payload that was merely moved to
  // the front. The two pointers refer to locals and hold only for the call below.
  const NalUnitPass second{.firstPass = false,
                           .freshStopBit = count > 1,
                           .fragmentCount = &fragmentCount,
                           .fragmentStarts = fragmentStarts.data()};
  NalUnitReport again;
  return m_pcFrontEnd->beginNalUnit(*unit.packet, again, m_uiBufferSize, second);
}

// Both the scan and the loss check use this filter, so they agree on which NAL units are left out.
StatusCode DecoderRunner::filterNalForConcealment(const PayloadIf& packet, bool& skip) const {
  skip = false;
  if (m_pcSetup->m_uiErrorConcealment == 0 || isEmpty(packet)) {
    return StatusCode::Ok;
  }
  const uint8_t* bytes = packet.getData();
  if ((bytes[0] & 0x80) != 0) {
    return fail(StatusCode::Failure, "a NAL unit with forbidden_zero_bit 1");
  }
  // The marker is compared from the second byte on, so five bytes are needed for the four-byte
  // comparison to stay within the packet.
  if (packet.getSize() >= 5 && std::memcmp(bytes + 1, NalUnitReader::kLostPacketMarker, 4) == 0) {
    return fail(StatusCode::Failure, "a NAL unit of the stream carries the lost-packet marker");
  }
  const uint32_t type = bytes[0] & 0x1fu;
  if (type == 20 || type == 21) {
    if (packet.getSize() < 4) {
      return fail(StatusCode::Failure, "a scalable NAL unit of %zu bytes", static_cast<size_t>(packet.getSize()));
    }
    // Scalable NAL units of the lowest layer are not decoded while concealing.
    skip = ((bytes[2] >> 2) & 7) == 0;
  }
  return StatusCode::Ok;
}

// Analyses the next NAL unit again and again until the core has nothing more to drop or conceal
// before it. `position` follows the start of the packet being analysed, so the final restore lets
// the gathering pass read that packet itself.
StatusCode DecoderRunner::concealLosses(bool& rescan) {
  rescan = false;
  ScalableDecoderCore& core = m_pcFrontEnd->getCore();
  int64_t position = 0;
  RETURN_IF_FAILED(m_pcReader->savePosition(position));
  std::unique_ptr<PayloadBuffer> packet;
  bool endOfStream = false;
  RETURN_IF_FAILED(readPacket(packet, endOfStream, false));
  bool skip = false;
  RETURN_IF_FAILED(filterNalForConcealment(*packet, skip));
  if (skip) {
    // Dropped before the scan counted it: the access unit is scanned again from the next NAL unit.
    rescan = true;
    return StatusCode::Ok;
  }
  for (;;) {
    std::list<std::unique_ptr<PayloadBuffer>> lost;
    ScalableDecoderCore::LossAnalysis result = ScalableDecoderCore::LossAnalysis::Decode;
    RETURN_IF_FAILED(core.analysePacketLoss(*packet, lost, result));
    if (result == ScalableDecoderCore::LossAnalysis::TakenCareOf) {
      // The scan counted it as part of the access unit; it is dropped here.
      core.dropPendingNalUnit();
      // The position is saved before each read, so it ends up at the first unit that passes the
      // filter. Filtered units need no dropPendingNalUnit(), as the scan did not count them.
      do {
        RETURN_IF_FAILED(m_pcReader->savePosition(position));
        RETURN_IF_FAILED(readPacket(packet, endOfStream, false));
        RETURN_IF_FAILED(filterNalForConcealment(*packet, skip));
      } while (skip);
      continue;
    }
    // The made-up packets are decoded first, then the same real packet is analysed once more, with
    // a fresh `lost` list.
    if (result == ScalableDecoderCore::LossAnalysis::Decode && !lost.empty()) {
      RETURN_IF_FAILED(decodeLostPackets(lost));
      continue;
    }
    break;
  }
  return m_pcReader->restorePosition(position);
}

StatusCode DecoderRunner::decodeLostPackets(std::list<std::unique_ptr<PayloadBuffer>>& packets) {
  ScalableDecoderCore& core = m_pcFrontEnd->getCore();
  while (!packets.empty()) {
    std::unique_ptr<PayloadBuffer> packet = std::move(packets.front());
    packets.pop_front();
    // Made up by the analysis, never scanned: the pending count of the access unit stays as it is.
    NalUnitReport report;
    RETURN_IF_FAILED(m_pcFrontEnd->beginNalUnit(*packet, report, m_uiBufferSize, NalUnitPass{}));
    if (!core.isNonRequiredSlice()) {
      PicBufferEntry* record = nullptr;
      RETURN_IF_FAILED(takePictureBuffer(record));
      RETURN_IF_FAILED(m_pcFrontEnd->decode(record, m_cOutputList, m_cReleaseListA, m_cReleaseListB));
      m_pcFrontEnd->resetAccessUnitState();
      // As in the main loop, output is written before the release lists are returned.
      RETURN_IF_FAILED(writeOutput(m_cOutputList));
    }
    RETURN_IF_FAILED(returnPictureBuffers(m_cReleaseListA));
    RETURN_IF_FAILED(returnPictureBuffers(m_cReleaseListB));
  }
  return StatusCode::Ok;
}

// Called while the main front end has an AVC slice open that is not yet decoded. If the next NAL
// unit is consumed, it stays read and leaves the pending count; otherwise the reader goes back and
// the main loop meets it as usual.
StatusCode DecoderRunner::lookAhead() {
  int64_t position = 0;
  RETURN_IF_FAILED(m_pcReader->savePosition(position));
  std::unique_ptr<PayloadBuffer> packet;
  bool endOfStream = false;
  RETURN_IF_FAILED(readPacket(packet, endOfStream, false));
  // Only a scalable NAL unit can be the picture's companion; anything else is left for the next access unit.
  const uint32_t nextType = isEmpty(*packet) ? 0 : packet->getData()[0] & 0x1fu;
  bool skip = false;
  RETURN_IF_FAILED(filterNalForConcealment(*packet, skip));
  if ((nextType != 20 && nextType != 21) || skip) {
    return m_pcReader->restorePosition(position);
  }
  uint32_t nalUnitType = 0;
  bool lookAheadEnd = false;
  bool consumed = false;
  RETURN_IF_FAILED(m_pcLookAheadFrontEnd->inspectNextNalUnit(*packet, nalUnitType, true, false, lookAheadEnd,
                                                             *m_pcFrontEnd, consumed));
  if (consumed) {
    m_pcFrontEnd->getCore().dropPendingNalUnit();
    return StatusCode::Ok;
  }
  return m_pcReader->restorePosition(position);
}

// Parameter sets, other non-slice units and the end of the stream reach decode() with a null
// record, because no picture is to be filled.
StatusCode DecoderRunner::decodeUnit(GatheredUnit& unit) {
  const bool emptyPacket = unit.packet == nullptr || isEmpty(*unit.packet);
  PicBufferEntry* record = nullptr;
  if (!emptyPacket && isSliceType(unit.nalUnitType)) {
    RETURN_IF_FAILED(takePictureBuffer(record));
  }
  if (!emptyPacket && isAvcSliceType(unit.nalUnitType) && !m_bEndOfStream) {
    RETURN_IF_FAILED(lookAhead());
  }
  RETURN_IF_FAILED(m_pcFrontEnd->decode(record, m_cOutputList, m_cReleaseListA, m_cReleaseListB));
  // The second decode needs its own buffer, since the first went to the decoder with the first
  // call. Output of both calls gathers in m_cOutputList and is written together below.
  if (isAvcSliceType(unit.nalUnitType) && m_pcFrontEnd->getDecodeAgain()) {
    RETURN_IF_FAILED(takePictureBuffer(record));
    RETURN_IF_FAILED(m_pcFrontEnd->decode(record, m_cOutputList, m_cReleaseListA, m_cReleaseListB));
  }
  m_pcFrontEnd->resetAccessUnitState();
  return writeOutput(m_cOutputList);
}

// A buffer is recognised by the address of its entry. That address is stable because the pool
// holds its pictures through unique_ptr, so growth of the vector does not move them.
DecoderRunner::PooledPicture* DecoderRunner::findInUse(const PicBufferEntry* record) const {
  for (PooledPicture* picture : m_apcInUse) {
    if (&picture->entry == record) {
      return picture;
    }
  }
  return nullptr;
}

// Takes the buffer that has been free the longest, or adds one to the pool when none is free. The
// pool keeps ownership; the other lists hold plain pointers.
StatusCode DecoderRunner::takePictureBuffer(PicBufferEntry*& record) {
  PooledPicture* picture = nullptr;
  if (!m_apcFree.empty()) {
    picture = m_apcFree.front();
    m_apcFree.erase(m_apcFree.begin());
  } else {
    m_apcPool.push_back(std::make_unique<PooledPicture>());
    picture = m_apcPool.back().get();
  }
  // A block made for a smaller picture grows; a larger sequence parameter set may come later.
  if (picture->size < m_uiBufferSize) {
    if (picture->block.obtain(m_uiBufferSize, true) == nullptr) {
      return fail(StatusCode::Failure, "out of memory for a picture buffer");
    }
    picture->size = m_uiBufferSize;
  }
  // Rebuilding the entry removes what the previous picture left in it, while its address stays the
  // same.
  picture->entry = PicBufferEntry(picture->block.get(), 0, 0);
  m_apcInUse.push_back(picture);
  record = &picture->entry;
  return StatusCode::Ok;
}

// Null entries are ignored. A buffer returned twice fails the second time, because the first
// return took it off the in-use list.
StatusCode DecoderRunner::returnPictureBuffers(PicBufferList& list) {
  while (!list.empty()) {
    PicBufferEntry* record = list.front();
    list.pop_front();
    if (record == nullptr) {
      continue;
    }
    PooledPicture* picture = findInUse(record);
    if (picture == nullptr) {
      return fail(StatusCode::Failure, "the decoder returned a picture buffer that was not lent to it");
    }
    std::erase(m_apcInUse, picture);
    // This picture may still be repeated, so its memory must not be reused yet. writeRecord()
    // moves it to the free list once another picture has taken its place.
    if (picture == m_pcLastWritten) {
      m_bLastWrittenReleased = true;
    } else {
      m_apcFree.push_back(picture);
    }
  }
  return StatusCode::Ok;
}

StatusCode DecoderRunner::writeOutput(PicBufferList& outputList) {
  while (!outputList.empty()) {
    PicBufferEntry* record = outputList.front();
    // Removed before it is written, so that go() does not try the same picture again after a
    // failed write.
    outputList.pop_front();
    if (record != nullptr) {
      RETURN_IF_FAILED(writeRecord(*record));
    }
  }
  return StatusCode::Ok;
}

StatusCode DecoderRunner::writeRecord(const PicBufferEntry& record) {
  // A POC step of more than MaxPocDiff repeats the picture written last, once per step.
  if (m_bWrittenAny) {
    const int64_t step = m_pcSetup->m_iMaxPocDiff;
    // With a step of 2, a last POC of 4 and a new one of 10, k takes 6 and 8 and the old picture
    // is written twice more. A POC at or below the last one gives no repeat. The step must be
    // above 0 for the loop to end.
    for (int64_t k = m_llLastWrittenPoc + step; k < record.m_llPoc; k += step) {
      RETURN_IF_FAILED(writePicture(m_pcLastWritten->entry));
      std::printf("REPEAT FRAME\n");
      ++m_uiFrameCount;
    }
  }
  RETURN_IF_FAILED(writePicture(record));
  ++m_uiFrameCount;

  PooledPicture* written = findInUse(&record);
  // If the decoder has not returned the old picture yet, it is left alone here;
  // returnPictureBuffers() frees it later, as it is then no longer the last one written.
  if (m_pcLastWritten != nullptr && m_bLastWrittenReleased && m_pcLastWritten != written) {
    m_apcFree.push_back(m_pcLastWritten);
  }
  if (written == nullptr) {
    return fail(StatusCode::Failure, "the decoder output a picture buffer that was not lent to it");
  }
  if (written != m_pcLastWritten) {
    m_pcLastWritten = written;
    m_bLastWrittenReleased = false;
  }
  m_llLastWrittenPoc = record.m_llPoc;
  m_bWrittenAny = true;
  return StatusCode::Ok;
}

StatusCode DecoderRunner::writePicture(const PicBufferEntry& record) {
  const ScalableDecoderCore& core = m_pcFrontEnd->getCore();
  const uint64_t w = core.getOutputMbWidth();
  const uint64_t h = core.getOutputMbHeight();
  if (w == 0 || h == 0) {
    return fail(StatusCode::Failure, "a picture is output before its sequence parameter set is active");
  }
  // The 8-bit picture of the base layer's layout: luma 32 columns and 64 rows into its plane, chroma half that.
  const uint64_t lumaStride = (w + 4) * 16;
  const uint64_t lumaPlane = (w + 4) * (h + 8) * 256;
  const uint64_t chromaOrigin = (w + 4) * 256 + 16;
  const uint8_t* block = record.m_pucBuffer;
  return m_pcWriter->writeFrame(block + 1024 * w + 4128, block + lumaPlane + chromaOrigin,
                                block + lumaPlane * 5 / 4 + chromaOrigin, static_cast<unsigned>(h * 16),
                                static_cast<unsigned>(w * 16), static_cast<unsigned>(lumaStride));
}

}  // namespace h264
