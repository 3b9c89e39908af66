#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/status.h"
#include "decoder/entropy/bit_read_buffer.h"

namespace h264 {

/// Opens one NAL unit: parses its header (and the 3-byte extension of types 20 and 21), recognises the lost-packet
/// marker, removes emulation-prevention bytes in place (H.264 7.4.1), finds the end of the RBSP by its stop bit,
/// drops the payload of discardable units of lower layers and starts the bit reader on the payload.
class NalUnitReader {
public:
  /// Bytes 1 to 4 of a NAL unit that stands for a lost one (the little-endian word 0xDEADFACE).
  static constexpr uint8_t kLostPacketMarker[4] = {0xCE, 0xFA, 0xAD, 0xDE};

  struct OpenOptions {
    bool removeEmulationPrevention = true;
    /// Find the bit length anew although emulation prevention is not removed (the bytes are clean already).
    bool freshStopBit = false;
    /// Leave the payload as it is and count nothing.
    bool skipPayload = false;
    const uint32_t* fragmentCount = nullptr;
    const uint8_t* const* fragmentStarts = nullptr;
  };

  NalUnitReader() = default;
  virtual ~NalUnitReader() = default;
  NalUnitReader(const NalUnitReader&) = delete;
  NalUnitReader& operator=(const NalUnitReader&) = delete;

  StatusCode init(BitReadBuffer* bitReader);

  /// Opens the `size` bytes at `packet`, which may be rewritten in place. `count` receives the number of
  /// emulation-prevention bytes removed (or the payload length, see OpenOptions); a lost-packet marker gives 0.
  StatusCode openNalUnit(uint8_t* packet, size_t size, uint32_t& count, const OpenOptions& options);
  StatusCode openNalUnit(uint8_t* packet, size_t size, uint32_t& count) {
    return openNalUnit(packet, size, count, OpenOptions{});
  }
  /// Starts the bit reader on a whole packet (header included) up to its stop bit: a buffer of joined NAL units.
  StatusCode startBitReaderOnRawPacket(uint8_t* packet, size_t size);
  StatusCode closeNalUnit();

  StatusCode readAccessUnitDelimiter();
  StatusCode readEndOfSequence() { return StatusCode::Ok; }
  StatusCode readEndOfStream() { return StatusCode::Ok; }

  uint32_t getBitsLeft() const { return m_pBitReader != nullptr ? m_pBitReader->getBitsLeft() : 0; }
  BitReadBuffer* getBitReader() const { return m_pBitReader; }
  const uint8_t* getPayload() const { return m_pPayload; }
  /// Payload bytes after emulation-prevention removal (0 for a dropped payload).
  size_t getPayloadSize() const { return m_uiPayloadSize; }
  /// True when the last opened unit was a lost-packet marker.
  bool isLostPacketMarker() const { return m_bLostPacket; }

  uint32_t getNalUnitType() const { return m_uiNalUnitType; }
  uint32_t getNalRefIdc() const { return m_uiNalRefIdc; }
  uint32_t getPriorityId() const { return m_uiPriorityId; }
  uint32_t getTemporalLevel() const { return m_uiTemporalLevel; }
  uint32_t getDependencyId() const { return m_uiDependencyId; }
  uint32_t getQualityLevel() const { return m_uiQualityLevel; }
  bool getLayerBaseFlag() const { return m_bLayerBaseFlag; }
  bool getUseBasePredictionFlag() const { return m_bUseBasePredictionFlag; }
  bool getDiscardableFlag() const { return m_bDiscardableFlag; }
  bool getFgsFragFlag() const { return m_bFgsFragFlag; }
  bool getFgsLastFragFlag() const { return m_bFgsLastFragFlag; }
  uint32_t getFgsFragOrder() const { return m_uiFgsFragOrder; }
  bool getTl0PicIdxPresentFlag() const { return m_bTl0PicIdxPresentFlag; }

  void setKeepLowerLayers(bool keep) { m_bKeepLowerLayers = keep; }
  void setTargetDependency(uint32_t dependencyId) { m_uiTargetDependency = dependencyId; }
  /// The lost-packet marker is honoured only while error concealment is on ("-ec"); otherwise it is a failure.
  void setLostPacketMarkerAllowed(bool allowed) { m_bLostPacketAllowed = allowed; }

  /// Removes emulation-prevention bytes of `size` bytes in place and returns the new size. `leadingZeros` (0..2) is
  /// the number of zero bytes that precede the block.
  static size_t removeEmulationPrevention(uint8_t* bytes, size_t size, int leadingZeros);
  /// Bits up to and including rbsp_stop_one_bit; 0 without a non-zero byte.
  static uint32_t findRbspBitLength(const uint8_t* bytes, size_t size);

private:
  BitReadBuffer* m_pBitReader = nullptr;
  uint8_t* m_pPayload = nullptr;
  size_t m_uiPayloadSize = 0;
  uint32_t m_uiNalUnitType = 0;
  uint32_t m_uiNalRefIdc = 0;
  uint32_t m_uiPriorityId = 0;
  uint32_t m_uiTemporalLevel = 0;
  uint32_t m_uiDependencyId = 0;
  uint32_t m_uiQualityLevel = 0;
  bool m_bLayerBaseFlag = false;
  bool m_bUseBasePredictionFlag = false;
  bool m_bDiscardableFlag = false;
  bool m_bFgsFragFlag = false;
  bool m_bFgsLastFragFlag = false;
  uint32_t m_uiFgsFragOrder = 0;
  bool m_bTl0PicIdxPresentFlag = false;
  bool m_bKeepLowerLayers = false;
  bool m_bLostPacketAllowed = false;
  bool m_bLostPacket = false;
  uint32_t m_uiTargetDependency = 0;
  int32_t m_iSavedBitLength = 0;
};

}  // namespace h264
