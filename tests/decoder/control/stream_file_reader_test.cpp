/*
 * Writes byte streams to a temporary file and checks how the reader cuts them into NAL units,
 * returns to a saved position and reports bad input. The fixture's openWith stores the bytes and
 * opens a reader on them; readAll then pulls units until the reader reports the end or a failure,
 * handing packets back through releaseNalUnit on the way. Expected units hold the bytes between
 * two 00 00 01 patterns, so the extra zero of a four-byte start code counts as the tail of the
 * unit before it.
 */
#include "decoder/control/stream_file_reader.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/payload_buffer.h"

namespace h264 {
namespace {

using Bytes = std::vector<uint8_t>;

class StreamFileReaderTest : public ::testing::Test {
protected:
  // A path that does not exist makes remove return false instead of throwing, so a test that never
  // writes the file can use the fixture too.
  void TearDown() override { std::filesystem::remove(m_cPath); }

  /// Opens `reader` on a file that holds `bytes`.
  StatusCode openWith(StreamFileReader& reader, const Bytes& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it. Opening truncates, so a loop over cases leaves nothing of a
    // longer earlier stream behind.
    std::ofstream(m_cPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return reader.open(m_cPath.string());
  }
  StatusCode openWith(const Bytes& bytes) { return openWith(m_cReader, bytes); }

  /// Every NAL unit up to the end of the stream; stops at a failure.
  static std::vector<Bytes> readAll(StreamFileReader& reader, StatusCode& status) {
    std::vector<Bytes> units;
    for (;;) {
      std::unique_ptr<PayloadBuffer> packet;
      bool end = false;
      status = reader.readNalUnit(packet, end);
      // The packet has to be set even when the read fails or the stream has ended. At a regular
      // end it must also be empty, so a last unit cannot arrive together with the end flag and get
      // lost here.
      EXPECT_NE(packet, nullptr);
      if (failed(status) || end) {
        EXPECT_TRUE(failed(status) || packet->getSize() == 0);
        return units;
      }
      units.emplace_back(packet->getData(), packet->getData() + packet->getSize());
      EXPECT_EQ(reader.releaseNalUnit(std::move(packet)), StatusCode::Ok);
    }
  }

  // The test name in the path keeps differently named tests that run side by side from overwriting
  // each other's stream.
  std::filesystem::path m_cPath =
      std::filesystem::temp_directory_path() /
      ("stream_reader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  StreamFileReader m_cReader;
};

TEST_F(StreamFileReaderTest, CutsAtStartCodes) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> units;
  };
  // In the row with zero bytes between units, 0x67 is followed by six zeros and a 1: the last two
  // zeros belong to the start code, the other four stay with the unit.
  const std::vector<Case> cases = {
      {"three-byte start", {0, 0, 1, 0x67, 5, 0, 0, 1, 0x68, 7}, {{0x67, 5}, {0x68, 7}}},
      {"four-byte start", {0, 0, 0, 1, 0x67, 5, 0, 0, 1, 0x68, 7}, {{0x67, 5}, {0x68, 7}}},
      {"four-byte start code keeps a trailing zero",
       {0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x41},
       {{0x65, 1, 2, 0}, {0x41}}},
      {"one-byte last unit", {0, 0, 1, 0x67, 0, 0, 1, 0x0b}, {{0x67}, {0x0b}}},
      {"two start codes in a row are skipped", {0, 0, 1, 0x67, 0, 0, 1, 0, 0, 1, 0x68, 3}, {{0x67}, {0x68, 3}}},
      {"zero bytes between units are no unit",
       {0, 0, 1, 0x67, 0, 0, 0, 0, 0, 0, 1, 0x68},
       {{0x67, 0, 0, 0, 0}, {0x68}}},
      {"trailing zeros end the stream", {0, 0, 1, 0x67, 9, 0, 0, 1, 0, 0, 0}, {{0x67, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFileReader reader;
    ASSERT_EQ(openWith(reader, c.stream), StatusCode::Ok);
    StatusCode status = StatusCode::Ok;
    EXPECT_EQ(readAll(reader, status), c.units);
    EXPECT_EQ(status, StatusCode::Ok);
    EXPECT_EQ(reader.uninit(), StatusCode::Ok);
  }
}

TEST_F(StreamFileReaderTest, LongUnitsAcrossReadBlocks) {
  // Units longer than any read block, and start codes at every offset around the block borders.
  Bytes stream;
  std::vector<Bytes> expected;
  // With three start code bytes before each unit, the later start codes begin at bytes 1023, 2047,
  // 3072, 4098 and 5125, that is before, on and after multiples of 1024.
  for (std::size_t length : {1024u - 4, 1024u - 3, 1024u - 2, 1024u - 1, 1024u, 3u << 20, 5u}) {
    Bytes unit(length);
    for (std::size_t i = 0; i < length; ++i) {
      // The values run from 2 to 251, so no 0 or 1 inside a unit can be taken for part of a start
      // code.
      unit[i] = static_cast<uint8_t>(2 + (i * 7) % 250);
    }
    stream.insert(stream.end(), {0, 0, 1});
    stream.insert(stream.end(), unit.begin(), unit.end());
    expected.push_back(std::move(unit));
  }
  ASSERT_EQ(openWith(stream), StatusCode::Ok);
  StatusCode status = StatusCode::Ok;
  EXPECT_EQ(readAll(m_cReader, status), expected);
  EXPECT_EQ(status, StatusCode::Ok);
}

TEST_F(StreamFileReaderTest, RestoredPositionReadsTheSameUnitsAgain) {
  Bytes stream;
  // Each unit takes 200005 bytes of the file, about 8 MB in all, and its first byte, 0x41 plus the
  // index, tells which one was read. The fill values 2 to 41 cannot form a start code.
  for (int unit = 0; unit < 40; ++unit) {
    stream.insert(stream.end(), {0, 0, 0, 1, static_cast<uint8_t>(0x41 + unit)});
    stream.insert(stream.end(), 200000, static_cast<uint8_t>(unit + 2));
  }
  ASSERT_EQ(openWith(stream), StatusCode::Ok);
  std::unique_ptr<PayloadBuffer> packet;
  bool end = false;
  ASSERT_EQ(m_cReader.readNalUnit(packet, end), StatusCode::Ok);
  int64_t saved = 0;
  ASSERT_EQ(m_cReader.savePosition(saved), StatusCode::Ok);
  EXPECT_EQ(saved, m_cReader.tell());
  // Near: the block still holds the position.
  ASSERT_EQ(m_cReader.readNalUnit(packet, end), StatusCode::Ok);
  EXPECT_EQ(packet->getData()[0], 0x42);
  ASSERT_EQ(m_cReader.restorePosition(saved), StatusCode::Ok);
  std::vector<uint8_t> first;
  for (int unit = 1; unit < 40; ++unit) {
    ASSERT_EQ(m_cReader.readNalUnit(packet, end), StatusCode::Ok);
    first.push_back(packet->getData()[0]);
  }
  for (int round = 0; round < 2; ++round) {
    // Far: the whole file was read since.
    ASSERT_EQ(m_cReader.restorePosition(saved), StatusCode::Ok);
    for (int unit = 1; unit < 40; ++unit) {
      ASSERT_EQ(m_cReader.readNalUnit(packet, end), StatusCode::Ok);
      ASSERT_FALSE(end);
      EXPECT_EQ(packet->getData()[0], first[unit - 1]);
      // The first zero of the next four-byte start code stays with the unit.
      EXPECT_EQ(packet->getSize(), unit < 39 ? 200002u : 200001u);
    }
  }
  ASSERT_EQ(m_cReader.readNalUnit(packet, end), StatusCode::Ok);
  EXPECT_TRUE(end);
}

TEST_F(StreamFileReaderTest, RefusesBrokenStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    StatusCode open;
    StatusCode read;
  };
  // A start code with nothing behind it is an error, whereas one followed by zeros alone ends the
  // stream normally, as the last row of CutsAtStartCodes shows.
  const std::vector<Case> cases = {
      {"garbage before the first start code", {0x47, 0, 0, 1, 0x67}, StatusCode::Ok, StatusCode::Failure},
      {"a one without two zeros", {0, 1, 0x67}, StatusCode::Ok, StatusCode::Failure},
      {"a start code at the end", {0, 0, 1, 0x67, 0, 0, 1}, StatusCode::Ok, StatusCode::Failure},
      {"an empty file", {}, StatusCode::EndOfFile, StatusCode::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFileReader reader;
    ASSERT_EQ(openWith(reader, c.stream), c.open);
    if (failed(c.open)) {
      continue;
    }
    StatusCode status = StatusCode::Ok;
    readAll(reader, status);
    EXPECT_EQ(status, c.read);
  }
}

TEST_F(StreamFileReaderTest, MissingFileAndClosedReader) {
  // Capturing has to begin before open, since the message is written during that call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(m_cReader.open("/nonexistent/stream.264"), StatusCode::Failure);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to open input bitstream file /nonexistent/stream.264\n");
  std::unique_ptr<PayloadBuffer> packet;
  bool end = false;
  EXPECT_EQ(m_cReader.readNalUnit(packet, end), StatusCode::Failure);
  EXPECT_NE(packet, nullptr);
  int64_t position = 0;
  EXPECT_EQ(m_cReader.savePosition(position), StatusCode::Failure);
  EXPECT_EQ(m_cReader.tell(), -1);
  EXPECT_EQ(m_cReader.releaseNalUnit(nullptr), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
