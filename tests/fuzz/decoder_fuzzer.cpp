// Feeds any bytes to the whole decoder as Tessid runs it (DecoderRunner over a StreamSource and a PictureSink), from
// memory and into nothing. The decoder must end with a status, never a signal or a sanitizer report, and write no
// more pictures than the stream can account for. Pictures larger than the cap are kept out here, not in Tessid, so
// that the fuzzer spends its time on syntax rather than on megabytes of samples.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "apps/decoder/decoder_runner.h"
#include "apps/decoder/decoder_setup.h"
#include "common/picture/payload_buffer.h"
#include "common/picture/picture_sink.h"
#include "common/syntax/rbsp_syntax_reader.h"
#include "common/syntax/sequence_parameter_set.h"
#include "decoder/control/stream_source.h"

namespace h264 {
namespace {

/// At most this many macroblocks in a picture, and this many in a row or column.
constexpr unsigned kMaxMbs = 400;
constexpr unsigned kMaxMbsAcross = 64;

/// True when the NAL unit is a (subset) sequence parameter set of a picture larger than the cap.
bool isOversizedSequence(const uint8_t* unit, std::size_t size) {
  const unsigned type = unit[0] & 0x1f;
  if (type != 7 && type != 15) {
    return false;
  }
  std::vector<uint8_t> rbsp;
  rbsp.reserve(size);
  int zeros = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (zeros >= 2 && unit[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = unit[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(unit[i]);
  }
  RbspSyntaxReader reader(rbsp.data(), rbsp.size());
  SequenceParameterSet sps;
  if (failed(sps.read(reader, type))) {
    return false;  // The decoder refuses it itself.
  }
  return sps.PicWidthInMbs > kMaxMbsAcross || sps.FrameHeightInMbs > kMaxMbsAcross || sps.getMbCount() > kMaxMbs;
}

/// An Annex B byte stream in memory, cut into NAL units as the file reader cuts a file.
class MemoryStreamSource final : public StreamSource {
public:
  MemoryStreamSource(const uint8_t* data, std::size_t size) : m_pData(data), m_uiSize(size) {}

  StatusCode readNalUnit(std::unique_ptr<PayloadBuffer>& packet, bool& endOfStream) override {
    packet = std::make_unique<PayloadBuffer>();
    endOfStream = false;
    for (;;) {
      int zeros = 0;
      for (;;) {
        if (m_uiPosition >= m_uiSize) {
          endOfStream = true;
          return StatusCode::Ok;
        }
        const uint8_t byte = m_pData[m_uiPosition++];
        if (byte == 0) {
          ++zeros;
          continue;
        }
        if (byte == 1 && zeros >= 2) {
          break;
        }
        return fail(StatusCode::Failure, "bitstream: byte 0x%02x where a start code belongs", byte);
      }
      std::size_t length = 0;
      const uint8_t* data = m_pData + m_uiPosition;
      const std::size_t left = m_uiSize - m_uiPosition;
      while (length + 3 <= left && !(data[length] == 0 && data[length + 1] == 0 && data[length + 2] == 1)) {
        ++length;
      }
      if (length + 3 > left) {
        length = left;
        if (length == 0) {
          return fail(StatusCode::Failure, "bitstream: a start code at the end of the file");
        }
      }
      std::size_t significant = length;
      while (significant > 0 && data[significant - 1] == 0) {
        --significant;
      }
      m_uiPosition += length;
      if (significant == 0 || isOversizedSequence(data, significant)) {
        continue;
      }
      auto* block = new uint8_t[length];
      std::memcpy(block, data, length);
      packet->assign(block, static_cast<uint32_t>(length));
      ++m_uiNalUnits;
      return StatusCode::Ok;
    }
  }
  StatusCode releaseNalUnit(std::unique_ptr<PayloadBuffer> packet) override {
    return packet ? StatusCode::Ok : fail(StatusCode::Failure, "releasing a NAL unit that is not there");
  }
  StatusCode savePosition(int64_t& position) override {
    position = tell();
    return StatusCode::Ok;
  }
  StatusCode restorePosition(int64_t position) override {
    if (position < 0 || static_cast<std::size_t>(position) > m_uiSize) {
      return fail(StatusCode::Failure, "restoring position %lld of %zu", static_cast<long long>(position), m_uiSize);
    }
    m_uiPosition = static_cast<std::size_t>(position);
    return StatusCode::Ok;
  }
  int64_t tell() override { return static_cast<int64_t>(m_uiPosition); }
  StatusCode uninit() override { return StatusCode::Ok; }

  /// NAL units handed out, the look-ahead's second readings included.
  uint64_t nalUnitsRead() const { return m_uiNalUnits; }

private:
  const uint8_t* m_pData;
  std::size_t m_uiSize;
  std::size_t m_uiPosition = 0;
  uint64_t m_uiNalUnits = 0;
};

/// Throws the pictures away after touching every sample, so that uninitialised or freed memory shows.
class DiscardingSink final : public PictureSink {
public:
  StatusCode writeFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, unsigned height, unsigned width,
                        unsigned stride) override {
    unsigned sum = 0;
    for (unsigned row = 0; row < height; ++row) {
      for (unsigned column = 0; column < width; ++column) {
        sum += y[row * stride + column];
      }
    }
    for (unsigned row = 0; row < height / 2; ++row) {
      for (unsigned column = 0; column < width / 2; ++column) {
        sum += u[row * (stride / 2) + column] + v[row * (stride / 2) + column];
      }
    }
    m_uiChecksum += sum;
    ++m_uiFrames;
    return StatusCode::Ok;
  }
  StatusCode close() override { return StatusCode::Ok; }

  uint64_t frames() const { return m_uiFrames; }
  unsigned checksum() const { return m_uiChecksum; }

private:
  uint64_t m_uiFrames = 0;
  unsigned m_uiChecksum = 0;
};

}  // namespace
}  // namespace h264

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder reports every picture on standard output; the fuzzer's own messages go to standard error.
  if (std::getenv("FUZZ_DECODER_VERBOSE") == nullptr) {
    (void)std::freopen("/dev/null", "w", stdout);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace h264;
  DecoderSetup setup;
  // The input's length picks the concealment mode, so that every mode sees every kind of stream.
  setup.m_uiErrorConcealment = static_cast<uint32_t>(size % 4);
  MemoryStreamSource source(data, size);
  DiscardingSink sink;
  {
    DecoderRunner runner;
    if (!failed(runner.init(setup, sink, source))) {
      (void)runner.go();
    }
  }
  // A picture is written for a slice it decoded, or once more for a jump in the POC.
  const uint64_t bound = 2 * source.nalUnitsRead() + 2;
  if (sink.frames() > bound) {
    std::fprintf(stderr, "decoder fuzzer: %llu pictures written for %llu NAL units\n",
                 static_cast<unsigned long long>(sink.frames()),
                 static_cast<unsigned long long>(source.nalUnitsRead()));
    std::abort();
  }
  return 0;
}
