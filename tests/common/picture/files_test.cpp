/*
 * Checks the raw file, the stream writer and the YUV reader and writer against real files in the
 * temporary directory. The fixture hands out file names, remembers them and deletes the files
 * after the test. A test either writes known bytes for the class to read, or lets the class write
 * and compares what is read back. Writers are closed before that comparison, so that buffered data
 * has reached the file.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/payload_buffer.h"
#include "common/picture/raw_file.h"
#include "common/picture/stream_file_writer.h"
#include "common/picture/yuv_file_reader.h"
#include "common/picture/yuv_file_writer.h"

namespace h264 {
namespace {

using Bytes = std::vector<uint8_t>;

// Names must be registered in m_acPaths to be cleaned up: path() does so itself, while a name the
// code under test derives has to be added by hand.
class FilesTest : public ::testing::Test {
protected:
  void TearDown() override {
    for (const auto& path : m_acPaths) {
      std::filesystem::remove(path);
    }
  }

  std::string path(const std::string& suffix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name plus process id keeps tests in parallel processes apart. Within one test only the
    // suffix differs, so two calls with the same suffix name the same file.
    m_acPaths.push_back(std::filesystem::temp_directory_path() /
                        (std::string("h2_") + test->name() + "_" + std::to_string(::getpid()) + suffix));
    return m_acPaths.back().string();
  }

  static void write(const std::string& name, const Bytes& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file when write() returns.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  static Bytes contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::filesystem::path> m_acPaths;
};

TEST_F(FilesTest, RawFileReadsToTheEndAndRefusesEmptyOperations) {
  const std::string name = path(".bin");
  write(name, {1, 2, 3, 4, 5});
  RawFile file;
  ASSERT_EQ(file.open(name, RawFile::Mode::Read), StatusCode::Ok);
  EXPECT_EQ(file.open(name, RawFile::Mode::Read), StatusCode::Failure);
  uint8_t buffer[8] = {};
  std::size_t count = 0;
  EXPECT_EQ(file.read(buffer, 0, count), StatusCode::Failure);
  // A short read still counts as success: 5 of 8 bytes come back, and only the next call, with
  // nothing left, reports EndOfFile.
  EXPECT_EQ(file.read(buffer, 8, count), StatusCode::Ok);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(file.read(buffer, 8, count), StatusCode::EndOfFile);
  EXPECT_EQ(file.seek(1, RawFile::Origin::Start), StatusCode::Ok);
  // From offset 1 only 4 bytes are left, so a demand for 5 fails, yet the position still moves to
  // the end, which is why tell() gives 5.
  EXPECT_EQ(file.readExactly(buffer, 5), StatusCode::EndOfFile);
  EXPECT_EQ(file.tell(), 5);
  EXPECT_EQ(file.write(buffer, 0), StatusCode::Failure);
  EXPECT_EQ(file.close(), StatusCode::Ok);
  EXPECT_EQ(file.close(), StatusCode::Failure);
  EXPECT_EQ(file.tell(), -1);
  EXPECT_EQ(file.open("", RawFile::Mode::Read), StatusCode::Failure);
}

TEST_F(FilesTest, StreamFileWriterSplitsIntoNumberedFiles) {
  // The number goes before the last dot, or at the end when there is none.
  EXPECT_EQ(StreamFileWriter::splitFileName("a.b.264", 1), "a.b1.264");
  EXPECT_EQ(StreamFileWriter::splitFileName("out", 12), "out12");
  const std::string name = path(".264");
  const std::string first = StreamFileWriter::splitFileName(name, 1);
  m_acPaths.emplace_back(first);
  StreamFileWriter writer;
  ASSERT_EQ(writer.open(name, true), StatusCode::Ok);
  const uint8_t startCode[4] = {0, 0, 0, 1};
  EXPECT_EQ(writer.writeRaw(startCode, 4), StatusCode::Ok);
  EXPECT_EQ(writer.writeRaw(startCode, 0), StatusCode::Ok);
  PayloadBuffer unit;
  unit.assign(new uint8_t[2]{0x67, 0x42}, 2);
  EXPECT_EQ(writer.writeBuffer(unit, false), StatusCode::Ok);
  // true switches to the next numbered file before writing: name keeps its 4 + 2 bytes, and this
  // second copy of the unit is all that first holds.
  EXPECT_EQ(writer.writeBuffer(unit, true), StatusCode::Ok);
  EXPECT_EQ(writer.writeView(nullptr, true), StatusCode::Ok);
  EXPECT_EQ(writer.uninit(), StatusCode::Ok);
  EXPECT_EQ(contents(name), (Bytes{0, 0, 0, 1, 0x67, 0x42}));
  EXPECT_EQ(contents(first), (Bytes{0x67, 0x42}));
}

TEST_F(FilesTest, YuvFileWriterWritesPlanesOneAfterAnother) {
  // A 5x4 picture in a buffer of stride 8: odd widths keep width/2 chroma bytes a line.
  Bytes y(8 * 4), u(4 * 2), v(4 * 2);
  for (std::size_t i = 0; i < y.size(); ++i) {
    y[i] = static_cast<uint8_t>(i);
  }
  for (std::size_t i = 0; i < u.size(); ++i) {
    u[i] = static_cast<uint8_t>(100 + i);
    v[i] = static_cast<uint8_t>(200 + i);
  }
  const std::string name = path(".yuv");
  YuvFileWriter writer;
  ASSERT_EQ(writer.open(name), StatusCode::Ok);
  // The arguments after the planes are height, width and luma stride. Chroma uses half the stride,
  // so its two lines start at 0 and 4, which gives 100, 101, then 104, 105.
  ASSERT_EQ(writer.writeFrame(y.data(), u.data(), v.data(), 4, 5, 8), StatusCode::Ok);
  ASSERT_EQ(writer.close(), StatusCode::Ok);
  EXPECT_EQ(writer.lastWidth(), 5u);
  EXPECT_EQ(contents(name), (Bytes{0,  1,  2,  3,  4,  8,  9,   10,  11,  12,  16,  17,  18,  19,
                                   20, 24, 25, 26, 27, 28, 100, 101, 104, 105, 200, 201, 204, 205}));
  YuvFileWriter unnamed;
  EXPECT_EQ(unnamed.open(""), StatusCode::Failure);
}

TEST_F(FilesTest, YuvFileReaderFillsTheBufferBelowAndRight) {
  // Two 4x4 pictures: luma samples 1..16 and 101..116, chroma 2x2 of 50.. and 60...
  Bytes file;
  for (int picture = 0; picture < 2; ++picture) {
    for (int i = 0; i < 16; ++i) {
      file.push_back(static_cast<uint8_t>(100 * picture + 1 + i));
    }
    // These run from 50 to 57 in both pictures: 50..53 is the first chroma plane, 54..57 the
    // second.
    for (int i = 0; i < 8; ++i) {
      file.push_back(static_cast<uint8_t>(50 + i));
    }
  }
  const std::string name = path(".yuv");
  write(name, file);

  struct Case {
    const char* name;
    int fillMode;
    unsigned endLine;
    unsigned bufHeight;
    StatusCode status;
    std::vector<int> lumaColumn0;  ///< Column 0 of the luma buffer, all its lines.
  };
  const std::vector<Case> cases = {
      {"zero fill", YuvFileReader::kFillZero, ~0u, 8, StatusCode::Ok, {1, 5, 9, 13, 0, 0, 0, 0}},
      {"repeat the last line", YuvFileReader::kFillRepeatLine, ~0u, 8, StatusCode::Ok, {1, 5, 9, 13, 13, 13, 13, 13}},
      {"repeat the last pair", YuvFileReader::kFillRepeatPair, ~0u, 8, StatusCode::Ok, {1, 5, 9, 13, 9, 13, 9, 13}},
      {"an odd count cannot repeat pairs", YuvFileReader::kFillRepeatPair, ~0u, 7, StatusCode::Failure, {}},
      {"cut at the bottom, zero whatever the mode",
       YuvFileReader::kFillRepeatLine,
       2,
       8,
       StatusCode::Ok,
       {1, 5, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YuvFileReader reader;
    ASSERT_EQ(reader.open(name, 4, 4, 0, c.endLine, c.fillMode), StatusCode::Ok);
    constexpr unsigned kStride = 8;
    // 0xee is neither in the file nor a fill value, so a zero found later must have been stored by
    // the reader.
    Bytes y(kStride * c.bufHeight, 0xee), u(kStride / 2 * (c.bufHeight / 2), 0xee), v = u;
    ASSERT_EQ(reader.readFrame(y.data(), u.data(), v.data(), c.bufHeight, 6, kStride), c.status);
    if (failed(c.status)) {
      continue;
    }
    std::vector<int> column;
    for (unsigned line = 0; line < c.bufHeight; ++line) {
      column.push_back(y[line * kStride]);
      // The picture is 4 wide and the requested width 6, so columns 4 and 5 are fill, which is
      // zero in the repeat modes too.
      EXPECT_EQ(y[line * kStride + 4], 0) << "right of line " << line;
      EXPECT_EQ(y[line * kStride + 5], 0) << "right of line " << line;
    }
    EXPECT_EQ(column, c.lumaColumn0);
    // The second picture follows the first in the file, whatever was cut from it.
    ASSERT_EQ(reader.readFrame(y.data(), u.data(), v.data(), c.bufHeight, 6, kStride), StatusCode::Ok);
    EXPECT_EQ(y[0], 101);
    EXPECT_EQ(u[0], 50);
    EXPECT_EQ(v[0], 54);
    EXPECT_EQ(reader.readFrame(y.data(), u.data(), v.data(), c.bufHeight, 6, kStride), StatusCode::EndOfFile);
    EXPECT_EQ(reader.uninit(), StatusCode::Ok);
  }
}

TEST_F(FilesTest, YuvFileReaderRefusesAnIncompletePicture) {
  const std::string name = path(".yuv");
  // One whole 4x4 picture takes 16 + 8 = 24 bytes; the 10 that follow are too few for a second.
  write(name, Bytes(16 + 8 + 10, 7));
  YuvFileReader reader;
  ASSERT_EQ(reader.open(name, 4, 4), StatusCode::Ok);
  Bytes y(16), u(4), v(4);
  ASSERT_EQ(reader.readFrame(y.data(), u.data(), v.data(), 4, 4, 4), StatusCode::Ok);
  EXPECT_EQ(reader.readFrame(y.data(), u.data(), v.data(), 4, 4, 4), StatusCode::EndOfFile);
  // A buffer of 3 lines cannot hold the 4-line picture; the answer is Failure although the file
  // has also run out.
  EXPECT_EQ(reader.readFrame(y.data(), u.data(), v.data(), 3, 4, 4), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
