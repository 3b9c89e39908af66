#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/picture/sample_block.h"
#include "decoder/control/decoder_front_end.h"
#include "decoder/control/picture_buffer_list.h"

namespace h264 {

class DecoderSetup;
class PayloadBuffer;
class PayloadIf;
class PictureSink;
class StreamSource;

/// Drives one decoding run: reads the byte stream access unit by access unit, hands it to the decoder, lends the
/// decoder picture memory from a pool and writes the decoded pictures in output order, writing the last one again
/// where the POC jumps by more than MaxPocDiff.
class DecoderRunner {
public:
  DecoderRunner();
  virtual ~DecoderRunner();
  DecoderRunner(const DecoderRunner&) = delete;
  DecoderRunner& operator=(const DecoderRunner&) = delete;

  /// Keeps the three (borrowed) and builds the decoder and the look-ahead decoder.
  StatusCode init(const DecoderSetup& setup, PictureSink& writer, StreamSource& reader);
  /// Decodes the whole stream. After a failure the pictures that were finished are still written.
  StatusCode go();

  uint32_t getFrameCount() const { return m_uiFrameCount; }

private:
  /// One picture's sample memory.
  struct PooledPicture {
    PicBufferEntry entry;
    /// Zeroed when made (fresh pages from calloc, touched only where a picture writes); a reused block keeps its
    /// samples.
    SampleBlock<uint8_t> block;
    uint32_t size = 0;
  };

  /// Up to this many NAL units form one decodable unit: the fragments of a progressive-refinement slice.
  static constexpr int kMaxParts = 10;

  /// One decodable unit, as gathered from the stream.
  struct GatheredUnit {
    bool decodable = false;
    bool endOfStream = false;
    uint32_t nalUnitType = 0;
    /// The packet handed to the decoder: the NAL unit itself, or the joined fragments.
    std::unique_ptr<PayloadBuffer> packet;
  };

  /// The NAL units read for one decodable unit; the payload of part i runs from starts[i] to ends[i].
  struct NalUnitParts {
    std::array<std::unique_ptr<PayloadBuffer>, kMaxParts> packets;
    std::array<uint32_t, kMaxParts> starts{};
    std::array<uint32_t, kMaxParts> ends{};
    uint32_t total = 0;
    int count = 0;
  };

  /// With concealment on: NAL units that are not decoded in this mode are dropped (`skip`), and a lost-packet marker
  /// or a set forbidden_zero_bit in the stream is a failure.
  StatusCode filterNalForConcealment(const PayloadIf& packet, bool& skip) const;
  /// The packet-loss step before each decodable unit: pictures found missing are concealed, and NAL units that this
  /// mode does not decode are dropped. `rescan` asks for a new scan of the access unit first.
  StatusCode concealLosses(bool& rescan);
  StatusCode decodeLostPackets(std::list<std::unique_ptr<PayloadBuffer>>& packets);

  StatusCode decodeStream();
  StatusCode scanAccessUnit(bool& endReached);
  StatusCode gatherAccessUnit(GatheredUnit& unit);
  /// Reads NAL units up to the one that completes a decodable unit (the last fragment of a refinement slice).
  StatusCode readNalUnitParts(NalUnitParts& parts, NalUnitReport& report, GatheredUnit& unit);
  /// Fragments of one progressive-refinement slice are joined and opened again.
  StatusCode joinFragments(NalUnitParts& parts, GatheredUnit& unit);
  StatusCode lookAhead();
  StatusCode decodeUnit(GatheredUnit& unit);
  /// Reads a NAL unit; the end of the stream (or an end-of-stream NAL unit, which `announce` prints) gives an empty
  /// packet and sets `endOfStream`.
  StatusCode readPacket(std::unique_ptr<PayloadBuffer>& packet, bool& endOfStream, bool announce);

  StatusCode takePictureBuffer(PicBufferEntry*& record);
  StatusCode returnPictureBuffers(PicBufferList& list);
  StatusCode writeOutput(PicBufferList& outputList);
  StatusCode writeRecord(const PicBufferEntry& record);
  StatusCode writePicture(const PicBufferEntry& record);
  PooledPicture* findInUse(const PicBufferEntry* record) const;

  StreamSource* m_pcReader = nullptr;
  PictureSink* m_pcWriter = nullptr;
  const DecoderSetup* m_pcSetup = nullptr;

  std::vector<std::unique_ptr<PooledPicture>> m_apcPool;
  std::vector<PooledPicture*> m_apcInUse;
  std::vector<PooledPicture*> m_apcFree;
  /// The size of a new block: the largest that a sequence parameter set has asked for.
  uint32_t m_uiBufferSize = 0;

  PicBufferList m_cOutputList;
  PicBufferList m_cReleaseListA;
  PicBufferList m_cReleaseListB;

  /// The last picture written stays out of the pool until the next one is written, so that it can be repeated.
  PooledPicture* m_pcLastWritten = nullptr;
  bool m_bLastWrittenReleased = false;
  bool m_bWrittenAny = false;
  int64_t m_llLastWrittenPoc = 0;
  uint32_t m_uiFrameCount = 0;
  bool m_bEndOfStream = false;

  // Declared last, so that the decoders let go of the picture memory before the pool frees it.
  std::unique_ptr<DecoderFrontEnd> m_pcFrontEnd;
  std::unique_ptr<DecoderFrontEnd> m_pcLookAheadFrontEnd;
};

}  // namespace h264
