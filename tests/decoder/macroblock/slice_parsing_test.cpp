// Parses every slice of the conformance streams through the NAL unit reader, the slice syntax reader, the
// macroblock parser and both entropy readers, and checks that each slice ends exactly at its stop bit. A wrong table
// entry, binarisation or context almost always loses step and shows there, long before a picture is compared.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/cabac_syntax_reader.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/entropy/vlc_syntax_reader.h"
#include "decoder/macroblock/macroblock_parser.h"
#include "decoder/macroblock/slice_syntax_reader.h"

namespace h264 {
namespace {

// Cuts a byte stream at its 00 00 01 start codes; bytes before the first one are dropped. A unit
// is empty when two start codes follow each other directly, so callers check before reading its
// first byte.
std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0;
  size_t start = std::string::npos;
  // Written as a sum because size() - 2 would wrap around for a stream shorter than two bytes.
  while (i + 2 < stream.size()) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start != std::string::npos) {
        size_t end = i;
        // Drops zeros in front of the next start code, including the extra one of a four-byte
        // code: 00 00 01 67 AA 00 00 00 01 68 gives 67 AA and 68.
        while (end > start && stream[end - 1] == 0) {
          --end;
        }
        units.emplace_back(stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(end));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit has no start code behind it and runs to the end of the stream, with any trailing
  // zeros kept.
  if (start != std::string::npos && start < stream.size()) {
    units.emplace_back(stream.begin() + static_cast<long>(start), stream.end());
  }
  return units;
}

/// Hands out the records of one picture's macroblock data by raster address, as the decoder's control manager does.
class ParsingControl : public ControlMngInterface {
public:
  PictureMacroblockData* m_pData = nullptr;
  // Picture width in macroblocks. It must be set, and not 0, before parsing starts, since
  // addresses are divided by it.
  unsigned m_uiWidth = 0;
  StatusCode prepareMacroblockForParsing(MacroblockNeighbourhood*& out, uint32_t mbAddress) override {
    // Row first, then column: with a width of 11, address 25 is row 2, column 3.
    return m_pData->prepareMacroblock(out, static_cast<int>(mbAddress / m_uiWidth),
                                      static_cast<int>(mbAddress % m_uiWidth));
  }
  PictureMacroblockData* getPictureMbData() override { return m_pData; }
};

// An empty failure means that the stream was parsed to its end; otherwise the counts tell how far
// it came.
struct StreamResult {
  int slices = 0;
  int macroblocks = 0;
  std::string failure;
};

std::string vectorPath(const std::string& name) {
  return std::string(SOURCE_FOLDER) + "/tests/data/vectors/" + name;
}

// A file that cannot be opened gives an empty vector and no error, which is why the tests check
// the path beforehand.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

/// `corruption` (when not 0) flips byte bits in the slice data of every slice NAL unit, seeded by its value.
/// With `onePicture` every slice belongs to the first picture.
StreamResult parseStream(const std::vector<uint8_t>& bytes, unsigned corruption = 0, bool onePicture = false) {
  StreamResult result;
  // One bit buffer serves all three readers: the NAL reader opens a unit on it, and the entropy
  // readers continue from the position reached there.
  BitReadBuffer bits;
  NalUnitReader nal;
  VlcSyntaxReader vlc;
  CabacSyntaxReader cabac;
  MacroblockParser parser;
  ParameterSetStore store;
  ParsingControl control;
  SliceSyntaxReader sliceReader;
  EXPECT_FALSE(failed(nal.init(&bits)));
  EXPECT_FALSE(failed(vlc.init(&bits)));
  EXPECT_FALSE(failed(cabac.init(&bits)));
  EXPECT_FALSE(failed(parser.init(reinterpret_cast<TransformQuantizer*>(&parser))));
  EXPECT_FALSE(failed(sliceReader.init(&vlc, &store, &parser, &control)));
  PictureMacroblockData pictureData;
  const SequenceParameterSet* activeSps = nullptr;
  // Points to the header held by the owner declared next; the comparison that detects a new
  // picture needs it after its slice is done.
  const SliceHeader* previous = nullptr;
  std::unique_ptr<SliceHeader> last;

  unsigned seed = corruption;
  // Each unit is taken by value, so flipping bits leaves the split stream alone.
  for (std::vector<uint8_t> unit : splitAnnexB(bytes)) {
    const unsigned unitType = unit.empty() ? 0 : unit[0] & 0x1F;
    if (corruption != 0 && (unitType == 1 || unitType == 5) && unit.size() > 8) {
      for (int flips = 0; flips < 3; ++flips) {
        // A linear congruential step whose overflow wraps by the rules of unsigned arithmetic. The
        // same starting value always damages the same bits.
        seed = seed * 1103515245u + 12345u;
        // Leaves the first four bytes alone and hits one of at most 48 after them: for a unit of
        // 20 bytes, offsets 4 to 19. The size check above keeps the divisor from being 0.
        unit[4 + (seed >> 8) % std::min<size_t>(unit.size() - 4, 48)] ^= static_cast<uint8_t>(1u << ((seed >> 4) & 7));
      }
    }
    uint32_t removed = 0;
    if (failed(nal.openNalUnit(unit.data(), unit.size(), removed))) {
      result.failure = "open: " + failureReason();
      return result;
    }
    const unsigned type = nal.getNalUnitType();
    StatusCode status = StatusCode::Ok;
    // Parameter sets go into the store as they arrive, because reading a slice header looks them
    // up there.
    if (type == 7) {
      auto sps = std::make_unique<SequenceParameterSet>();
      status = sps->read(vlc, type);
      if (!failed(status)) {
        status = store.storeSps(std::move(sps));
      }
    } else if (type == 8) {
      auto pps = std::make_unique<PictureParameterSet>();
      status = pps->read(vlc, type);
      if (!failed(status)) {
        status = store.storePps(std::move(pps));
      }
    } else if (type == 1 || type == 5) {
      std::unique_ptr<SliceHeader> header;
      status = sliceReader.readSliceHeader(nal, header);
      if (!failed(status)) {
        SliceHeader& slice = *header;
        // The macroblock records are sized from the SPS, so they are set up again when a slice
        // refers to a different SPS object.
        if (activeSps != &slice.getSps()) {
          activeSps = &slice.getSps();
          status = pictureData.init(*activeSps);
        }
        // The first slice has nothing to be compared with and counts as a new picture.
        bool newPicture = true;
        bool newFrame = true;
        if (!failed(status) && previous != nullptr) {
          status = slice.detectNewPicture(previous, newPicture, newFrame);
          // Suppresses every later picture change, so records filled by earlier slices stay in
          // place.
          newPicture = newPicture && !onePicture;
        }
        // Clears the records of the previous picture. Without this, its macroblocks would still
        // count as parsed and the slices of the next picture would be refused.
        if (!failed(status) && newPicture) {
          status = pictureData.reset();
          pictureData.resetSliceCounters();
        }
        control.m_pData = &pictureData;
        control.m_uiWidth = slice.getSps().PicWidthInMbs;
        if (!failed(status)) {
          status = pictureData.prepareSlice(slice, MbAccessMode::Parse);
        }
        // The cast gives both branches the common base type, as the conditional operator cannot
        // find it from two sibling classes.
        MbSyntaxReaderIf& reader =
            slice.getPps().entropy_coding_mode_flag ? static_cast<MbSyntaxReaderIf&>(cabac) : vlc;
        if (!failed(status)) {
          // The order matters: the reader is positioned at the slice data first, then given to the
          // parser, and only then are macroblocks read.
          status = reader.startSlice(slice);
        }
        if (!failed(status)) {
          status = parser.setSymbolReader(&reader);
        }
        unsigned count = 0;
        if (!failed(status)) {
          status = sliceReader.readSliceData(slice, count);
        }
        if (!failed(status)) {
          if (slice.getPps().entropy_coding_mode_flag) {
            // Encoders may flush the arithmetic coder to a byte boundary, so the stop bit lies within the byte.
            const int unused = static_cast<int>(bits.getBitsLeft()) - static_cast<int>(cabac.getBitPosition());
            // Up to seven unread bits are accepted. A negative number means that the arithmetic
            // decoder went past the stop bit.
            if (unused < 0 || unused > 7) {
              result.failure =
                  "CABAC slice " + std::to_string(result.slices) + " ends " +
                  std::to_string(static_cast<int>(bits.getBitsLeft()) - static_cast<int>(cabac.getBitPosition())) +
                  " bits before its stop bit";
              return result;
            }
          } else if (bits.getBitsLeft() != 1) {
            // CAVLC has no such slack: the single bit left must be the stop bit itself.
            result.failure = "CAVLC slice " + std::to_string(result.slices) + " ends with " +
                             std::to_string(bits.getBitsLeft()) + " bits left";
            return result;
          }
        }
        result.macroblocks += static_cast<int>(count);
        ++result.slices;
        // Keeps this header alive for the next slice and destroys the one before it, so the
        // pointer must be updated right after.
        last = std::move(header);
        previous = last.get();
      }
    }
    if (failed(status)) {
      result.failure =
          "NAL unit type " + std::to_string(type) + ", slice " + std::to_string(result.slices) + ": " + failureReason();
      return result;
    }
  }
  return result;
}

class SliceParsing : public testing::TestWithParam<const char*> {};

TEST_P(SliceParsing, EverySliceEndsAtItsStopBit) {
  const std::string path = vectorPath(GetParam());
  ASSERT_TRUE(std::ifstream(path).good()) << path << " is missing";
  const StreamResult result = parseStream(readFile(path));
  // The failure text is compared directly, so a broken stream reports its slice and reason in the
  // test output.
  EXPECT_EQ(result.failure, "");
  // An empty or unsplittable file would parse without failure; this makes sure that slices were
  // really read.
  EXPECT_GT(result.slices, 0);
}

// Damaged slice data must end in a failure or an early end, never in a crash or a read out of bounds (the tests also
// run under the address and undefined-behaviour sanitizers).
TEST_P(SliceParsing, DamagedSliceDataFailsCleanly) {
  const std::string path = vectorPath(GetParam());
  ASSERT_TRUE(std::ifstream(path).good()) << path << " is missing";
  const std::vector<uint8_t> bytes = readFile(path);
  int noticed = 0;
  // Seeds start at 1 because 0 means an undamaged stream.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    noticed += parseStream(bytes, seed).failure.empty() ? 0 : 1;
  }
  // A flipped bit may still be valid syntax, but not in all four damaged copies.
  EXPECT_GT(noticed, 0);
}

TEST(SliceParsingOverlap, ASliceSentTwiceIsRefused) {
  const std::string path = vectorPath("p-cabac-slices.264");
  ASSERT_TRUE(std::ifstream(path).good()) << path << " is missing";
  const std::vector<uint8_t> bytes = readFile(path);
  std::vector<std::vector<uint8_t>> units = splitAnnexB(bytes);
  size_t slice = 0;
  // Looks for the first IDR slice (type 5), skipping empty units before their first byte is read.
  while (slice < units.size() && (units[slice].empty() || (units[slice][0] & 0x1F) != 5)) {
    ++slice;
  }
  ASSERT_LT(slice + 1, units.size());
  // The copy directly follows its original, so both claim the same macroblocks.
  units.insert(units.begin() + static_cast<long>(slice) + 1, units[slice]);
  std::vector<uint8_t> stream;
  for (const auto& unit : units) {
    // Writes four-byte start codes; the split treats the extra zero as padding of the unit before
    // and removes it.
    stream.insert(stream.end(), {0, 0, 0, 1});
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  // Treating everything as one picture keeps the records of the first slice. The copy then meets
  // macroblocks that already belong to a slice instead of freshly cleared ones.
  const StreamResult result = parseStream(stream, 0, true);
  EXPECT_NE(result.failure.find("in two slices"), std::string::npos) << result.failure;
}

// Every stream runs through both parameterised tests, undamaged and damaged, so a new entry must
// be a file that parses completely and notices damage for at least one seed.
INSTANTIATE_TEST_SUITE_P(Vectors, SliceParsing,
                         testing::Values("intra-cavlc.264", "p-cavlc.264", "b-cavlc-8x8.264", "qp-1-cavlc.264",
                                         "long-run.264", "pcm-cavlc.264", "mbaff-cavlc.264", "intra-cabac-8x8.264",
                                         "cabac-init-1.264", "cabac-init-2.264", "p-cabac-slices.264", "pcm-cabac.264",
                                         "mbaff-cabac-b.264", "b-pyramid.264", "b-temporal-direct.264",
                                         "b-constrained-intra.264", "p-constrained-intra.264", "p-weighted.264",
                                         "qp-51.264", "scaling-default.264", "scaling-explicit.264",
                                         "mbaff-implicit-temporal.264"));

}  // namespace
}  // namespace h264
