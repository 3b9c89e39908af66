// Decodes every conformance stream of tests/data/vectors with the built Tessid and checks the MD5 of its output.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/md5.h"

namespace h264::test {
namespace {

struct Vector {
  const char* name;
  const char* md5;
};

// The checksums of tests/data/vectors/MD5SUMS.
constexpr Vector kVectors[] = {
    {"intra-cavlc", "1f622336dc2f4b313cf2a833002d24bb"},
    {"intra-cabac-8x8", "19a0bad1a53412349c5b8ed40374ce4c"},
    {"p-cavlc", "3c5463710272c911fe41b424e6f00efc"},
    {"p-cabac-slices", "f316810a77722f3456fb6a38172fb003"},
    {"p-weighted", "1a5ab38d47a6acbc73ce105db264000e"},
    {"p-constrained-intra", "6ac3c87a29cde87ea154e31d98771ff2"},
    {"b-cavlc-8x8", "01deee90a14ef6005e16cc3f069545cb"},
    {"b-temporal-direct", "8e31c57b40a1fa3e626d06242869ec55"},
    {"b-pyramid", "c3f6ed9b24006b9b41644f3511a97e1e"},
    {"b-constrained-intra", "ffc7b498a2b83e0d05abd729f1bb325e"},
    {"cabac-init-1", "84687457827e356f32d5114c6e599206"},
    {"cabac-init-2", "4b79ad77ca7b6bf714150fbc575c8fbc"},
    {"scaling-default", "22640d674b90bd1e49cefe6a3d3e8f77"},
    {"scaling-explicit", "7ec1e582abb718972681dc6e5a62410a"},
    {"qp-1-cavlc", "c5aa735e054b8008699560292e8bfc24"},
    {"qp-51", "07ab593761555dd8625773b498010970"},
    {"pcm-cavlc", "4fa60fe6bc9ce4ddae131c69dba93663"},
    {"pcm-cabac", "4fa60fe6bc9ce4ddae131c69dba93663"},
    {"long-run", "b02cabe716a820b72bcbc0ede35d1602"},
    {"mbaff-cavlc", "eafea4b3e71342f45ab158d71e00d303"},
    {"mbaff-cabac-b", "a8c0c96ff06f89c6e4008c535f942f93"},
    {"mbaff-implicit-temporal", "77d1df0190c66b6a7ea3c82d1c314671"},
    {"qp-1-cabac-mbaff", "7f42e1809c65b2fc2b7c18a897736cb0"},  // noise at QP 1: the long level suffixes of CABAC
    // x264 streams with rewritten headers, which ffmpeg decodes to these checksums. POC type 1 (a three-picture
    // cycle whose deltas give the original counts) in an MBAFF stream whose frame_num wraps at 16:
    {"poc-type-1-mbaff", "7f2d336fde51c1f2832e9f29f5ad4567"},
    // POC type 2, frame_num wrapping at 16 under four references:
    {"frame-num-wrap", "41a5582456389505460757bd73e28071"},
    // CABAC MBAFF in four slices, each with its own disable_deblocking_filter_idc (0, 1 or 2) and offsets:
    {"deblock-per-slice", "c5624055a3b60cb89d109ce4b99e2f8c"},
    // temporal direct from 4x4 partitions, direct_8x8_inference_flag 0:
    {"direct-without-8x8-inference", "9132b1426e865dedb4f6cff5e561e427"},
    // CAVLC MBAFF with chroma_qp_index_offset 4 and second_chroma_qp_index_offset -6:
    {"chroma-qp-offsets", "a8b9b4cd58fb06594d6d256894da1496"},
    // scaling-explicit with its lists moved into the SPS and a PPS that sends none (fall-back rule B):
    {"scaling-sequence-lists", "e49ea8ff3b042e7ca7a178e2e2306f26"},
    // CABAC MBAFF, B pyramid over four references, explicit weights for P and B slices (weighted_bipred_idc 1) drawn
    // at random with every denominator 0..7 (ffmpeg's vector code overflows on some such weights; its plain C path,
    // -cpuflags 0, gives this checksum too):
    {"weighted-explicit-mbaff", "a84ab30e800a06c4c4f9fd411ca9da7b"},
    // CAVLC MBAFF, temporal direct and implicit weights over POCs far apart (POC type 1 counts 3p^2 + p for the
    // original p), so that tb, td and DistScaleFactor reach their clipping ranges:
    {"poc-far-apart", "900d293cb32a75d28f6cebdfeb852dc7"},
    // CABAC MBAFF whose slices with two or more references make num_ref_idx_l0/l1_active 16, more than the pictures
    // that fill the lists (it decodes as before the rewrite):
    {"long-reference-lists", "4df28dde6426e9e90d947f8125846bf0"},
};

void PrintTo(const Vector& vector, std::ostream* out) {
  *out << vector.name;
}

class DecoderVectorTest : public testing::TestWithParam<Vector> {};

TEST_P(DecoderVectorTest, DecodesToTheReferenceChecksum) {
  const Vector& vector = GetParam();
  const std::string stream = std::string(SOURCE_FOLDER) + "/tests/data/vectors/" + vector.name + ".264";
  const std::string output = testing::TempDir() + "tessid-" + vector.name + ".yuv";
  const std::string log = output + ".log";
  std::remove(output.c_str());
  const std::string command =
      std::string(PROGRAM_FOLDER) + "/Tessid '" + stream + "' '" + output + "' >'" + log + "' 2>&1";

  const int result = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(result)) << command;
  EXPECT_EQ(WEXITSTATUS(result), 0) << command << "\nsee " << log;
  EXPECT_EQ(md5OfFile(output), vector.md5) << vector.name;
  std::remove(output.c_str());
}

std::vector<std::string> splitNalUnits(const std::string& stream) {
  const std::string startCode("\0\0\1", 3);
  std::vector<std::string> units;
  for (size_t at = stream.find(startCode); at != std::string::npos;) {
    const size_t next = stream.find(startCode, at + 3);
    units.push_back(stream.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
    at = next;
  }
  return units;
}

int nalUnitType(const std::string& unit) {
  return unit.empty() ? 0 : unit[0] & 0x1f;
}

enum class Edit {
  /// Keeps only the first SPS and PPS, so that IDR pictures of one POC follow each other directly.
  DropRepeatedParameterSets,
  /// Sends the fourth picture (one slice) twice; the copy is recognised and skipped.
  RepeatFourthPicture,
};

struct EditedStream {
  const char* name;
  const char* vector;
  Edit edit;
  const char* md5;  ///< That of the unedited vector.
};

void PrintTo(const EditedStream& row, std::ostream* out) {
  *out << row.name;
}

class DecoderEditedStreamTest : public testing::TestWithParam<EditedStream> {};

TEST_P(DecoderEditedStreamTest, DecodesLikeTheOriginal) {
  const EditedStream& row = GetParam();
  std::ifstream in(std::string(SOURCE_FOLDER) + "/tests/data/vectors/" + row.vector + ".264", std::ios::binary);
  const std::vector<std::string> units =
      splitNalUnits({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  std::string edited;
  std::set<int> parameterSetsSeen;
  int slices = 0;
  for (const std::string& unit : units) {
    const int type = nalUnitType(unit);
    const bool isParameterSet = type == 7 || type == 8;
    if (row.edit == Edit::DropRepeatedParameterSets && isParameterSet && !parameterSetsSeen.insert(type).second) {
      continue;
    }
    edited += std::string("\0\0\1", 3) + unit;
    if ((type == 1 || type == 5) && ++slices == 4 && row.edit == Edit::RepeatFourthPicture) {
      edited += std::string("\0\0\1", 3) + unit;
    }
  }
  const std::string base = testing::TempDir() + "tessid-" + row.name;
  std::ofstream(base + ".264", std::ios::binary) << edited;
  std::remove((base + ".yuv").c_str());
  const std::string command =
      std::string(PROGRAM_FOLDER) + "/Tessid '" + base + ".264' '" + base + ".yuv' >/dev/null 2>&1";
  const int result = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(result)) << command;
  EXPECT_EQ(WEXITSTATUS(result), 0) << command;
  EXPECT_EQ(md5OfFile(base + ".yuv"), row.md5);
}

INSTANTIATE_TEST_SUITE_P(Edits, DecoderEditedStreamTest,
                         testing::Values(EditedStream{"ConsecutiveIdrPictures", "intra-cavlc",
                                                      Edit::DropRepeatedParameterSets,
                                                      "1f622336dc2f4b313cf2a833002d24bb"},
                                         EditedStream{"RepeatedPicture", "p-cavlc", Edit::RepeatFourthPicture,
                                                      "3c5463710272c911fe41b424e6f00efc"}),
                         [](const testing::TestParamInfo<EditedStream>& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(Streams, DecoderVectorTest, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& row) {
                           std::string name = row.param.name;
                           for (char& c : name) {
                             if (c == '-') {
                               c = '_';
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace h264::test
