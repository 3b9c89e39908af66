#pragma once

#include <cstdint>
#include <vector>

#include "common/base/status.h"
#include "common/syntax/sei_message.h"

namespace h264 {

class BitWriterIf;
class BitBufferWriter;
class HeaderSyntaxWriterIf;
class PayloadBuffer;
class PictureParameterSet;
class SequenceParameterSet;
class SliceHeaderSyntax;

/// Frames one NAL unit at a time (H.264 clause 7.3.1): starts the stream bit writer on a work buffer, lets the
/// parameter sets, SEI messages and slice headers write their header and payload, lets the macroblock writer append
/// the slice data, then adds the RBSP trailing bits, inserts emulation-prevention bytes and hands the unit to the
/// caller's buffer. Start codes are the application's business.
///
/// Order: `startNalUnit`, one header write, optional slice data, `completeNalUnit`. A progressive-refinement slice
/// that is cut into fragments ends with `finishPayloadKeepCopy` and one `closeFragmentNalUnit` per fragment.
class NalUnitWriter {
public:
  NalUnitWriter() = default;
  NalUnitWriter(const NalUnitWriter&) = delete;
  NalUnitWriter& operator=(const NalUnitWriter&) = delete;

  /// The stream bit writer and the two header writers: one writing into it, one into a bit counter.
  StatusCode init(BitBufferWriter* streamBitWriter, HeaderSyntaxWriterIf* streamWriter,
                  HeaderSyntaxWriterIf* countingWriter);
  StatusCode uninit();

  /// Opens a NAL unit whose escaped bytes go to `output`; its size is the capacity. Callers hand in buffers of one
  /// size: the work buffer is reallocated only when it changes.
  StatusCode startNalUnit(PayloadBuffer* output);
  StatusCode writeSps(const SequenceParameterSet& sps);
  StatusCode writePps(const PictureParameterSet& pps);
  StatusCode writeSliceHeader(const SliceHeaderSyntax& sliceHeader);
  StatusCode writeSei(SeiMessageList& messages);
  StatusCode writeNestedSei(SeiMessageList& messages);
  /// Closes the NAL unit; `bits` = its escaped length in bits.
  StatusCode completeNalUnit(uint32_t& bits);

  /// Ends the payload of a slice to be cut into fragments and keeps a copy of it; the NAL unit stays open.
  StatusCode finishPayloadKeepCopy(uint32_t& payloadBits);
  /// Closes one fragment: bytes [start, end) of the kept NAL unit; for a start above 0 after the freshly written
  /// header of the fragment.
  StatusCode closeFragmentNalUnit(uint32_t& bits, uint32_t startByte, uint32_t endByte);

  bool isOpen() const { return m_bOpen; }
  BitWriterIf* getBitWriter() const;

  /// Emulation prevention (clause 7.4.1) of `size` bytes into `out` of `capacity` bytes; the first `headerLength`
  /// bytes are copied as they are. Failure when the result does not fit.
  static StatusCode escape(const uint8_t* in, uint32_t size, uint32_t headerLength, uint8_t* out, uint32_t capacity,
                           uint32_t& outSize);

private:
  StatusCode checkOpen() const;
  StatusCode escapeAndClose(uint32_t length, uint32_t headerLength, uint32_t& bits);

  bool m_bOpen = false;
  BitBufferWriter* m_pBitWriter = nullptr;
  HeaderSyntaxWriterIf* m_pStreamWriter = nullptr;
  HeaderSyntaxWriterIf* m_pCountingWriter = nullptr;
  PayloadBuffer* m_pOutput = nullptr;
  uint8_t* m_pucOutput = nullptr;
  uint32_t m_uiCapacity = 0;
  std::vector<uint8_t> m_aucWork;
  std::vector<uint8_t> m_aucKeptCopy;
  int m_iWorkSize = -1;
  int m_iNalUnitType = 0;
};

}  // namespace h264
