// Refinement slices written by the encoder's refinement coder and read by the decoder's: the same walk on both
// sides, so the qualities both hold after each slice must be equal, whole or cut at any byte.

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/refinement/fgs_slice_decoder.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/refinement/rq_fgs_encoder.h"

namespace h264 {
namespace {

// Builds the same small picture of pseudo-random levels twice, once for an RQFGSEncoder and once
// for an FgsSliceDecoder, and checks that slice data from the first brings the second to the same
// coefficients. A Case row selects entropy coder, slice type, transform, grouping and field
// structure, and the fixture's SetUp turns it into parameter sets, headers and two open pictures.
// The tests then call finishPicture, choose levels with fillLevels, copy the encoder's header,
// encode, append a stop bit and decode; one feeds random bytes instead. Encoding changes the
// encoder's base in place, so each layer's levels are chosen from the quality the previous one
// left.
constexpr int kWidthMbs = 3;
constexpr int kHeightMbs = 2;
constexpr int kMbs = kWidthMbs * kHeightMbs;

// One row of the test tables. The tables use designated initialisers, which must follow the
// declaration order here, so a new field belongs where every existing row still lists its fields
// in order. A field that a row leaves out keeps the default below.
struct Case {
  const char* name;
  bool cabac = true;
  bool intraSlice = true;
  bool transform8x8 = false;
  // Read only by the whole-layer test; the others refine a single layer whatever this says.
  int layers = 1;
  // Copied into the header in every case, also when explicit vectors are given.
  unsigned groupingSize = 16;
  std::array<unsigned, 16> vectors{};  ///< lengths, when the first is not 0
  bool cycleAligned = false;
  bool bottomField = false;  ///< the picture is the bottom field of a frame twice as high
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. A
// failing row is then reported by its name rather than as a dump of its bytes.
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

/// The record of macroblock `mb` of the picture (field rows interleave in the frame-ordered records).
uint32_t recordOf(int mb, const Case& c) {
  // In a frame twice as high, picture row r of the bottom field is frame row 2r + 1. With three
  // macroblocks per row, macroblock 4 is row 1, column 1, so its record is (2 * 1 + 1) * 3 + 1 =
  // 10, and macroblock 0 has record 3.
  return static_cast<uint32_t>(c.bottomField ? (2 * (mb / kWidthMbs) + 1) * kWidthMbs + mb % kWidthMbs : mb);
}

/// The quality below of one macroblock kind per position: Intra16x16, Intra4x4, Intra8x8 (with the 8x8 transform),
/// and in P slices inter without residual, inter with 8x8 transform blocks and skipped.
void fillBase(PictureMacroblockData& data, SliceHeader& sh, const Case& c, uint32_t seed) {
  // The levels depend on nothing but the seed and the case, so two calls with the same arguments
  // give two equal pictures. The tests rely on this to start the encoder, the decoder and every
  // fresh decoder from one quality.
  std::mt19937 random(seed);
  // A failed ASSERT returns from this helper alone, not from the test that called it, and it
  // compiles only because the helper returns void.
  ASSERT_EQ(data.prepareSlice(sh, MbAccessMode::Parse), StatusCode::Ok);
  for (int mb = 0; mb < kMbs; ++mb) {
    MacroblockNeighbourhood* nb = nullptr;
    ASSERT_EQ(data.prepareMacroblock(nb, mb / kWidthMbs, mb % kWidthMbs), StatusCode::Ok);
    MacroblockData& record = nb->current();
    // The quantiser runs from 24 to 34 over the six macroblocks, so no two of them share a value.
    record.m_ucQp = static_cast<uint8_t>(24 + 2 * mb);
    record.m_bSkipFlag = 0;
    // Intra slices repeat kinds 0, 1, 2 in both rows, while P slices use each of 0 to 5 once.
    // Without the 8x8 transform the kinds that need it fall back to their neighbours: P slices
    // then get 0, 1, 1, 3, 3, 5 and intra slices 0, 1, 1, 0, 1, 1.
    int kind = c.intraSlice ? mb % 3 : mb;
    if (!c.transform8x8 && (kind == 2 || kind == 4)) {
      kind = kind == 2 ? 1 : 3;
    }
    int16_t* levels = record.m_pCoeff->m_asCoeff.data();
    const auto level = [&random] {
      // Gives -2 to 2, zero included, so a position chosen for a level can still end up
      // insignificant.
      const int v = static_cast<int>(random() % 5) - 2;
      return static_cast<int16_t>(v);
    };
    uint32_t cbp6 = 0;
    switch (kind) {
      case 0:
        // In H.264's numbering of Intra16x16 types, 20 is 12 for luma AC plus 4 * 2 for chroma AC,
        // and the random 0 to 3 varies the prediction mode. The coded block pattern is thus part
        // of the type, which is why the setCbp branch below leaves this kind out.
        record.m_iMbMode = kMbIntra16x16 + 20 + static_cast<int>(random() % 4);  // luma AC and chroma AC
        for (int i = 0; i < 384; ++i) {
          levels[i] = random() % 3 == 0 ? level() : 0;
        }
        break;
      case 1:
      case 2:
        // Kind 2 is intra only in an intra slice. In a P slice it becomes kMb8x8, which gives an
        // inter macroblock with 8x8 transform blocks and a residual.
        record.m_iMbMode = kind == 1 || c.intraSlice ? kMbIntraNxN : kMb8x8;
        record.m_bTransform8x8 = kind == 2;
        cbp6 = 0x2A | 5;  // quadrants 0 and 2, chroma 2
        break;
      case 3:
        record.m_iMbMode = kMb16x16;
        record.m_usBlockDirections = 0x1111;
        break;
      case 4:
        record.m_iMbMode = kMb16x8;
        record.m_usBlockDirections = 0x1111;
        record.m_bTransform8x8 = 1;
        cbp6 = 0x10 | 9;  // quadrants 0 and 3, chroma 1
        break;
      default:
        record.m_iMbMode = kMbSkip;
        record.m_usBlockDirections = 0x1111;
        break;
    }
    if (!record.isIntra16x16()) {
      // The low four bits mark the luma quadrants and the bits above them hold the chroma value.
      // 0x2A | 5 is 0x2F, so all four quadrants and chroma 2 are filled; 0x10 | 9 is 0x19, which
      // gives quadrants 0 and 3 and chroma 1. The pattern and the levels must agree, so levels are
      // written only where a bit is set.
      record.setCbp(cbp6);
      for (int q = 0; q < 4; ++q) {
        if (((cbp6 >> q) & 1) == 0) {
          continue;
        }
        for (int blk : {0, 1, 4, 5}) {
          // Levels lie differently for the two transforms. An 8x8 block takes 64 levels in a row,
          // so quadrant 3 starts at 192. With 4x4 blocks the sixteen blocks are in raster order,
          // four to a row, and a quadrant's blocks are its corner plus 0, 1, 4 and 5: quadrant 3
          // has corner 2 + 8 = 10, and its last block, 15, starts at 240.
          const int first = record.m_bTransform8x8 ? 64 * q + 16 * (blk == 0   ? 0
                                                                    : blk == 1 ? 1
                                                                    : blk == 4 ? 2
                                                                               : 3)
                                                   : 16 * ((q & 1) * 2 + (q >> 1) * 8 + blk);
          for (int i = 0; i < 16; ++i) {
            levels[first + i] = random() % 3 == 0 ? level() : 0;
          }
        }
      }
      const int chroma = static_cast<int>(cbp6 >> 4);
      for (int i = 256; i < 384 && chroma > 0; ++i) {
        // Chroma fills 256 to 383 in blocks of 16. With chroma 1 only the first level of each
        // block, its DC at 256, 272 and so on, may be set; with chroma 2 every position may.
        if ((i & 15) == 0 || chroma == 2) {
          levels[i] = random() % 3 == 0 ? level() : 0;
        }
      }
    }
  }
}

/// The levels of the next layer: ±1 or 0 where the quality is significant, new levels elsewhere.
void fillLevels(PictureMacroblockData& refinement, const PictureMacroblockData& base, uint32_t seed, const Case& c) {
  const bool chooseT8 = c.transform8x8;
  std::mt19937 random(seed);
  for (int mb = 0; mb < kMbs; ++mb) {
    MacroblockData& record = refinement.getMbAt(recordOf(mb, c));
    const MacroblockData& quality = base.getMbAt(recordOf(mb, c));
    int16_t* levels = record.m_pCoeff->m_asCoeff.data();
    const int16_t* known = quality.m_pCoeff->m_asCoeff.data();
    if (quality.isPcm()) {
      continue;
    }
    // An inter macroblock without any residual below has no transform size fixed by coded levels
    // yet, so the refinement may pick one, along with a quantiser from 20 to 27. The whole-layer
    // test later checks that both values reach the decoder.
    if (chooseT8 && quality.isInter() && quality.getCbpLuma() == 0 && quality.getCbpChroma() == 0) {
      record.m_bTransform8x8 = random() % 2;
      record.m_ucQp = static_cast<uint8_t>(20 + random() % 8);
    }
    // Odd macroblocks get a new level at about one position in 40, even ones at one in six, so
    // long runs of zeros and dense blocks occur in the same slice.
    const bool sparse = mb % 2 == 1;
    for (int i = 0; i < 384; ++i) {
      if (known[i] != 0) {
        // A position that is already significant can only be corrected by one step, so its level
        // stays within -1 to 1. It is the quality as it stands now that decides this, which is why
        // the caller passes the base after the earlier layers.
        levels[i] = static_cast<int16_t>(static_cast<int>(random() % 3) - 1);
      } else if (random() % (sparse ? 40 : 6) == 0) {
        // One new level in ten has a magnitude from 2 to 31, which exercises the coding of larger
        // values; the rest are 1.
        const int magnitude = random() % 10 == 0 ? 2 + static_cast<int>(random() % 30) : 1;
        levels[i] = static_cast<int16_t>(random() % 2 ? -magnitude : magnitude);
      } else {
        levels[i] = 0;
      }
    }
  }
}

/// A copy of a slice header with its vector mode, as the slice reader gives it every refinement slice.
std::unique_ptr<SliceHeader> copyOf(const SliceHeader& header) {
  auto copy = std::make_unique<SliceHeader>(header);
  copy->m_cFgsVectorMode = header.m_cFgsVectorMode;
  return copy;
}

// Joins the levels of the six macroblocks in picture order, not record order, so fields and frames
// are compared alike. Entry i belongs to macroblock i / 384 at position i % 384: entry 1000 is
// position 232 of macroblock 2.
std::vector<int16_t> coefficients(const PictureMacroblockData& data, const Case& c) {
  std::vector<int16_t> out;
  for (int mb = 0; mb < kMbs; ++mb) {
    const auto& levels = data.getMbAt(recordOf(mb, c)).m_pCoeff->m_asCoeff;
    out.insert(out.end(), levels.begin(), levels.end());
  }
  return out;
}

// Holds one encoder and one decoder, each with its own base picture. Both keep pointers or
// references to the members declared above them, so those must be declared first in order to be
// destroyed last.
class RefinementRoundTrip : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    const Case& c = GetParam();
    const int frameRows = c.bottomField ? 2 * kHeightMbs : kHeightMbs;
    ASSERT_EQ(m_cLayout.init(16 * frameRows, 16 * kWidthMbs, 64, 32, 0), StatusCode::Ok);
    m_apLayouts.fill(&m_cLayout);
    m_cSps.profile_idc = 100;
    m_cSps.level_idc = 30;
    m_cSps.seq_parameter_set_id = 0;
    m_cSps.PicWidthInMbs = kWidthMbs;
    m_cSps.FrameHeightInMbs = static_cast<unsigned>(frameRows);
    // H.264 allows field pictures only when this flag is off, so the bottom field rows also need
    // the doubled frame height set above.
    m_cSps.frame_mbs_only_flag = !c.bottomField;
    m_cSps.direct_8x8_inference_flag = true;
    m_cPps.pic_parameter_set_id = 0;
    m_cPps.seq_parameter_set_id = 0;
    m_cPps.entropy_coding_mode_flag = c.cabac;
    m_cPps.transform_8x8_mode_flag = c.transform8x8;
    m_cPps.pic_init_qp = 30;
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    m_pHeader->slice_type = c.intraSlice ? 2 : 0;
    m_pHeader->nal_unit_type = 20;
    m_pHeader->num_ref_idx_l0_active = 1;
    m_pHeader->field_pic_flag = c.bottomField;
    m_pHeader->bottom_field_flag = c.bottomField;
    m_pHeader->m_cFgsVectorMode.GroupingSize = c.groupingSize;
    // A first length of 0 means the row gives no vectors; the header then keeps its own coding
    // mode and only the grouping size counts.
    if (c.vectors[0] != 0) {
      m_pHeader->m_cFgsVectorMode.fgs_coding_mode = true;
      m_pHeader->m_cFgsVectorMode.PosVect = c.vectors;
    }
    m_pHeader->m_cFgsVectorMode.fgs_cycle_aligned_fragment = c.cycleAligned;
    ASSERT_EQ(m_pHeader->prepareSliceGroupMap(), StatusCode::Ok);
    ASSERT_EQ(m_cEncoderBase.init(m_cSps), StatusCode::Ok);
    ASSERT_EQ(m_cDecoderBase.init(m_cSps), StatusCode::Ok);
    // The same seed on both sides is what makes the results comparable; different bases would make
    // even correct slice data decode to other values.
    fillBase(m_cEncoderBase, *m_pHeader, c, 7);
    fillBase(m_cDecoderBase, *m_pHeader, c, 7);
    RQFGSEncoder::Collaborators collaborators;
    collaborators.layouts = m_apLayouts.data();
    collaborators.transformQuantizer = &m_cTransform;
    ASSERT_EQ(m_cEncoder.init(collaborators), StatusCode::Ok);
    ASSERT_EQ(m_cEncoder.setupFromSps(m_cSps), StatusCode::Ok);
    ASSERT_EQ(m_cDecoder.init(m_apLayouts.data(), &m_cTransform, nullptr, nullptr), StatusCode::Ok);
    // Encoder and decoder each get a header of their own, which leaves m_pHeader unchanged as the
    // pattern for the fresh decoders that tests open later.
    m_pDecoderHeader = copyOf(*m_pHeader);
    m_pEncoderHeader = copyOf(*m_pHeader);
    RQFGSEncoder::PictureInput input;
    input.sliceHeader = m_pEncoderHeader.get();
    input.mbData = &m_cEncoderBase;
    input.unlimited = true;
    bool done = false;
    ASSERT_EQ(m_cEncoder.preparePicture(input, done), StatusCode::Ok);
    ASSERT_EQ(m_cDecoder.openPicture(*m_pDecoderHeader, m_cDecoderBase), StatusCode::Ok);
    // Taken after both pictures are opened, since the tests need the coefficients as they stand at
    // that moment, before any refinement. The next line makes sure that both sides start equal, so
    // a later difference comes from the slices.
    m_asDequantisedBase = coefficients(m_cDecoderBase, GetParam());
    ASSERT_EQ(coefficients(m_cEncoderBase, GetParam()), m_asDequantisedBase);
  }

  void TearDown() override {
    EXPECT_EQ(m_cEncoder.closePicture(), StatusCode::Ok);
    EXPECT_EQ(m_cDecoder.closePicture(), StatusCode::Ok);
  }

  /// Writes one layer; returns its slice data with the stop bit, and the refinement header it used.
  std::vector<uint8_t> writeLayer(int layer, std::unique_ptr<SliceHeader>& refinementHeader,
                                  RQFGSEncoder::SliceOutput& output) {
    // The checks in this helper are EXPECT and not ASSERT because it returns a value, so a failure
    // is recorded and the remaining steps still run.
    EXPECT_EQ(m_cEncoder.finishPicture(true, false), StatusCode::Ok);
    fillLevels(m_cEncoder.getRefinementMbData(), m_cEncoderBase, 100u + static_cast<uint32_t>(layer), GetParam());
    // Copied before encoding, so that the decoder gets the header as it stood for this layer, with
    // its quality_level, and not what later calls make of it.
    refinementHeader = copyOf(*m_cEncoder.getSliceHeader());
    std::vector<uint8_t> buffer(1 << 16);
    BitBufferWriter writer;
    EXPECT_EQ(writer.init(buffer.data(), static_cast<uint32_t>(buffer.size())), StatusCode::Ok);
    EXPECT_EQ(m_cEncoder.encodeProgressiveSlice(writer, 0, 0, nullptr, output), StatusCode::Ok) << failureReason();
    EXPECT_EQ(writer.write(1, 1), StatusCode::Ok);
    EXPECT_EQ(writer.flush(), StatusCode::Ok);
    buffer.resize(writer.getWrittenBitCount() / 8);
    // Moves the encoder on once the layer is written, so the next call can start with
    // finishPicture again. The returned `done` is not used: the caller decides how many layers
    // there are.
    bool done = false;
    EXPECT_EQ(m_cEncoder.lowerQp(output.truncated, done, false, 0, true), StatusCode::Ok);
    return buffer;
  }

  TransformQuantizer m_cTransform;
  YuvBufferLayout m_cLayout;
  std::array<YuvBufferLayout*, 8> m_apLayouts{};
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  std::unique_ptr<SliceHeader> m_pHeader;
  std::unique_ptr<SliceHeader> m_pEncoderHeader;
  std::unique_ptr<SliceHeader> m_pDecoderHeader;
  PictureMacroblockData m_cEncoderBase;
  PictureMacroblockData m_cDecoderBase;
  RQFGSEncoder m_cEncoder;
  FgsSliceDecoder m_cDecoder;
  std::vector<int16_t> m_asDequantisedBase;
};

// Decoder and encoder carry their state from layer to layer, so an error in one layer would also
// spoil the next; the ASSERT on the coefficients therefore stops at the first layer that differs.
TEST_P(RefinementRoundTrip, WholeLayersGiveTheWritersQuality) {
  for (int layer = 1; layer <= GetParam().layers; ++layer) {
    std::unique_ptr<SliceHeader> refinementHeader;
    RQFGSEncoder::SliceOutput output;
    const std::vector<uint8_t> data = writeLayer(layer, refinementHeader, output);
    EXPECT_FALSE(output.truncated);
    EXPECT_EQ(refinementHeader->quality_level, static_cast<unsigned>(layer));
    const std::vector<int16_t> before = coefficients(m_cDecoderBase, GetParam());
    BitReadBuffer reader;
    ASSERT_EQ(reader.init(data.data(), static_cast<uint32_t>(8 * data.size())), StatusCode::Ok);
    ASSERT_EQ(m_cDecoder.decodeSlice(*refinementHeader, reader), StatusCode::Ok) << failureReason();
    EXPECT_FALSE(m_cDecoder.isTruncated()) << "layer " << layer;
    const std::vector<int16_t> after = coefficients(m_cDecoderBase, GetParam());
    ASSERT_EQ(after, coefficients(m_cEncoderBase, GetParam())) << "layer " << layer;
    // Equality alone would also hold if neither side changed anything, so each layer must have
    // altered at least one coefficient.
    EXPECT_NE(after, before) << "layer " << layer << " refined nothing";
    for (int mb = 0; mb < kMbs; ++mb) {
      const MacroblockData& e = m_cEncoderBase.getMbAt(recordOf(mb, GetParam()));
      const MacroblockData& d = m_cDecoderBase.getMbAt(recordOf(mb, GetParam()));
      EXPECT_EQ(d.m_ucQp, e.m_ucQp) << "macroblock " << mb << " layer " << layer;
      EXPECT_EQ(d.m_uiCbp, e.m_uiCbp) << "macroblock " << mb << " layer " << layer;
      EXPECT_EQ(d.m_bTransform8x8, e.m_bTransform8x8) << "macroblock " << mb << " layer " << layer;
    }
    if (GetParam().cycleAligned) {
      EXPECT_GT(output.cycleCount, 1);
      // Cycle starts are bit positions: from the second cycle on, each must be a multiple of 8 and
      // lie beyond the one before, so no cycle is empty. The check on the count above keeps this
      // loop from passing without running.
      for (int i = 1; i < output.cycleCount; ++i) {
        EXPECT_EQ(output.cycleStarts[i] % 8, 0u);
        EXPECT_GT(output.cycleStarts[i], output.cycleStarts[i - 1]);
      }
    }
  }
}

TEST_P(RefinementRoundTrip, ACutSliceKeepsWhatCameBeforeTheCut) {
  std::unique_ptr<SliceHeader> refinementHeader;
  RQFGSEncoder::SliceOutput output;
  const std::vector<uint8_t> data = writeLayer(1, refinementHeader, output);
  const std::vector<int16_t> whole = coefficients(m_cEncoderBase, GetParam());
  int previousKept = -1;
  // Tries every prefix from no bytes to the whole slice. Decoding alters the base in place, so
  // each length needs a new picture, header and decoder built from the same seed.
  for (size_t bytes = 0; bytes <= data.size(); ++bytes) {
    PictureMacroblockData base;
    ASSERT_EQ(base.init(m_cSps), StatusCode::Ok);
    std::unique_ptr<SliceHeader> copy = copyOf(*m_pHeader);
    SliceHeader& header = *copy;
    fillBase(base, header, GetParam(), 7);
    FgsSliceDecoder decoder;
    ASSERT_EQ(decoder.init(m_apLayouts.data(), &m_cTransform, nullptr, nullptr), StatusCode::Ok);
    ASSERT_EQ(decoder.openPicture(header, base), StatusCode::Ok);
    BitReadBuffer reader;
    ASSERT_EQ(reader.init(data.data(), static_cast<uint32_t>(8 * bytes)), StatusCode::Ok);
    std::unique_ptr<SliceHeader> refinementCopy = copyOf(*refinementHeader);
    SliceHeader& refinement = *refinementCopy;
    ASSERT_EQ(decoder.decodeSlice(refinement, reader), StatusCode::Ok) << bytes << " bytes";
    const std::vector<int16_t> cut = coefficients(base, GetParam());
    int kept = 0;
    for (size_t i = 0; i < cut.size(); ++i) {
      // Every coefficient is either as the whole slice gives it or still the quality below; the DC values of a
      // Hadamard group (chroma, Intra16x16 luma) mix the group's levels, so a cut inside a group mixes them too.
      const int mb = static_cast<int>(i / 384);
      const int index = static_cast<int>(i % 384);
      const bool intra16 = m_cDecoderBase.getMbAt(recordOf(mb, GetParam())).isIntra16x16();
      // Skips the DC positions described above: 256, 272 and so on in every macroblock, and also
      // 0, 16, 32 and so on up to 240 when the macroblock is Intra16x16.
      if ((index >= 256 || intra16) && index % 16 == 0) {
        continue;
      }
      ASSERT_TRUE(cut[i] == whole[i] || cut[i] == m_asDequantisedBase[i])
          << bytes << " of " << data.size() << " bytes, coefficient " << i;
      // Counts the coefficients that have certainly been refined. One that the whole slice leaves
      // as it was proves nothing, so it is not counted. More bytes may never lower this number.
      kept += cut[i] == whole[i] && whole[i] != m_asDequantisedBase[i];
    }
    EXPECT_GE(kept, previousKept) << bytes << " bytes";
    previousKept = kept;
    if (!decoder.isTruncated()) {
      // Only the stop bit and the alignment were missing.
      ASSERT_EQ(cut, whole) << bytes << " bytes";
      ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
      continue;
    }
    EXPECT_LT(bytes, data.size());
    // A slice that was cut leaves its macroblocks at a level no later slice refines.
    std::unique_ptr<SliceHeader> nextCopy = copyOf(refinement);
    SliceHeader& next = *nextCopy;
    next.quality_level = 2;
    // The reader is set back to the full data of the first layer, so the second slice has bits to
    // read; the coefficients must still stay exactly as the cut left them.
    ASSERT_EQ(reader.init(data.data(), static_cast<uint32_t>(8 * data.size())), StatusCode::Ok);
    ASSERT_EQ(decoder.decodeSlice(next, reader), StatusCode::Ok);
    EXPECT_EQ(coefficients(base, GetParam()), cut) << bytes << " bytes";
    ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
  }
  // At the full length something must have been refined, or every comparison above would have held
  // trivially.
  EXPECT_GT(previousKept, 0);
}

/// Slices cut into two fragments anywhere (cycle-aligned slices are cut at their cycles instead).
using InterruptedRefinement = RefinementRoundTrip;

TEST_P(InterruptedRefinement, TheFirstFragmentGivesItsPoint) {
  ASSERT_EQ(m_cEncoder.finishPicture(true, false), StatusCode::Ok);
  // Seed 101 is the one writeLayer uses for layer 1, so this slice carries the same levels as the
  // first layer in the other tests.
  fillLevels(m_cEncoder.getRefinementMbData(), m_cEncoderBase, 101, GetParam());
  std::unique_ptr<SliceHeader> refinementHeader = copyOf(*m_cEncoder.getSliceHeader());
  Frame point(m_cLayout, m_cLayout, PictureStructure::Frame);
  Frame decoded(m_cLayout, m_cLayout, PictureStructure::Frame);
  ASSERT_EQ(point.init(), StatusCode::Ok);
  ASSERT_EQ(decoded.init(), StatusCode::Ok);
  std::vector<uint8_t> data(1 << 16);
  BitBufferWriter writer;
  ASSERT_EQ(writer.init(data.data(), static_cast<uint32_t>(data.size())), StatusCode::Ok);
  ASSERT_EQ(writer.write(0x15, 5), StatusCode::Ok);  // slice data starts off a byte boundary, as after a header
  RQFGSEncoder::SliceOutput output;
  bool pointSeen = false;
  // Runs while the slice is being encoded, when the encoder's quality is that of the point. The
  // picture has to be taken here, because after the call the encoder holds the whole slice.
  const auto atPoint = [&] {
    pointSeen = true;
    return m_cEncoder.reconstructResidualPicture(point, false);
  };
  // The 5 matches the bits already in the writer, so byte positions count from the start of the
  // buffer. The point then lies at most 5 + 300 = 305 bits in, which allows a first fragment of up
  // to 38 bytes. The writer is not passed here; the bits reach it in writeInterruptibleSlice.
  ASSERT_EQ(m_cEncoder.encodeInterruptibleSlice(5, 0, 300, nullptr, output, atPoint), StatusCode::Ok)
      << failureReason();
  ASSERT_EQ(m_cEncoder.writeInterruptibleSlice(writer), StatusCode::Ok) << failureReason();
  ASSERT_EQ(writer.write(1, 1), StatusCode::Ok);
  ASSERT_EQ(writer.flush(), StatusCode::Ok);
  const uint32_t bits = writer.getWrittenBitCount();
  ASSERT_TRUE(pointSeen);
  ASSERT_FALSE(output.pointBefore);
  // The first fragment ends at a byte boundary within the point, on a byte that is not zero.
  ASSERT_GT(output.pointByte, 1u);
  EXPECT_LE(output.pointByte, (5 + 300) / 8u);
  EXPECT_NE(data[output.pointByte - 1], 0);
  // The same bytes are decoded twice from a fresh base: first up to the point, which must give the
  // picture seen in the callback, then completely, which must give the encoder's final
  // coefficients.
  for (const bool whole : {false, true}) {
    PictureMacroblockData base;
    ASSERT_EQ(base.init(m_cSps), StatusCode::Ok);
    std::unique_ptr<SliceHeader> header = copyOf(*m_pHeader);
    fillBase(base, *header, GetParam(), 7);
    FgsSliceDecoder decoder;
    ASSERT_EQ(decoder.init(m_apLayouts.data(), &m_cTransform, nullptr, nullptr), StatusCode::Ok);
    ASSERT_EQ(decoder.openPicture(*header, base), StatusCode::Ok);
    BitReadBuffer reader;
    // Alone, the first fragment's last one bit reads as its stop bit.
    ASSERT_EQ(reader.init(data.data(), whole ? bits : NalUnitReader::findRbspBitLength(data.data(), output.pointByte)),
              StatusCode::Ok);
    uint32_t skipped = 0;
    // Steps over the five bits put in front of the slice data, so that decoding starts where
    // encoding did.
    ASSERT_EQ(reader.getBits(skipped, 5), StatusCode::Ok);
    std::unique_ptr<SliceHeader> refinement = copyOf(*refinementHeader);
    ASSERT_EQ(decoder.decodeSlice(*refinement, reader), StatusCode::Ok);
    if (whole) {
      EXPECT_EQ(coefficients(base, GetParam()), coefficients(m_cEncoderBase, GetParam()));
    } else {
      EXPECT_TRUE(decoder.isTruncated());
      ASSERT_EQ(decoder.reconstructResidualPicture(decoded, false), StatusCode::Ok);
      const YuvPlanes<int16_t> a = point.getFullSamplePicture().planes();
      const YuvPlanes<int16_t> b = decoded.getFullSamplePicture().planes();
      for (int y = 0; y < point.getFullSamplePicture().height(); ++y) {
        for (int x = 0; x < 16 * kWidthMbs; ++x) {
          ASSERT_EQ(a.luma.at(x, y), b.luma.at(x, y)) << "luma " << x << ", " << y;
        }
      }
    }
    ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
  }
}

TEST_P(RefinementRoundTrip, TwoSlicesOfALayerRefineTheirOwnMacroblocks) {
  ASSERT_EQ(m_cEncoder.finishPicture(true, false), StatusCode::Ok);
  fillLevels(m_cEncoder.getRefinementMbData(), m_cEncoderBase, 102, GetParam());
  // Macroblocks 0..3, then 4..5; the second slice first, to show that neither depends on the other.
  for (const unsigned first : {4u, 0u}) {
    // This is the encoder's own header, changed in place so that the next encode covers just this
    // range. The decoder's copy is made after the change, or it would refine other macroblocks
    // than were written.
    SliceHeader& sh = *m_cEncoder.getSliceHeader();
    sh.first_mb_in_slice = first;
    sh.num_mbs_in_slice = first == 0 ? 4 : kMbs - 4;
    std::unique_ptr<SliceHeader> refinement = copyOf(sh);
    std::vector<uint8_t> data(1 << 16);
    BitBufferWriter writer;
    ASSERT_EQ(writer.init(data.data(), static_cast<uint32_t>(data.size())), StatusCode::Ok);
    RQFGSEncoder::SliceOutput output;
    ASSERT_EQ(m_cEncoder.encodeProgressiveSlice(writer, 0, 0, nullptr, output), StatusCode::Ok) << failureReason();
    ASSERT_EQ(writer.write(1, 1), StatusCode::Ok);
    ASSERT_EQ(writer.flush(), StatusCode::Ok);
    BitReadBuffer reader;
    ASSERT_EQ(reader.init(data.data(), writer.getWrittenBitCount()), StatusCode::Ok);
    ASSERT_EQ(m_cDecoder.decodeSlice(*refinement, reader), StatusCode::Ok) << failureReason();
    EXPECT_FALSE(m_cDecoder.isTruncated());
    const std::vector<int16_t> decoded = coefficients(m_cDecoderBase, GetParam());
    const std::vector<int16_t> encoded = coefficients(m_cEncoderBase, GetParam());
    for (size_t i = 0; i < decoded.size(); ++i) {
      const bool inSlice = i / 384 >= first && i / 384 < first + refinement->num_mbs_in_slice;
      ASSERT_EQ(decoded[i], encoded[i]) << "coefficient " << i;
      // After the slice at 4, entries 0 to 1535, which are macroblocks 0 to 3, must still be the
      // base. In the second pass the macroblocks outside the slice have already been refined, so
      // this check would no longer hold there.
      if (!inSlice && first == 4) {
        ASSERT_EQ(decoded[i], m_asDequantisedBase[i]) << "coefficient " << i << " outside the slice";
      }
    }
  }
  EXPECT_NE(coefficients(m_cDecoderBase, GetParam()), m_asDequantisedBase);
}

TEST_P(RefinementRoundTrip, DamagedDataEndsTheSliceCleanly) {
  // Random slice data: the decoder keeps whatever it parsed and never fails or leaves the picture's ranges.
  std::unique_ptr<SliceHeader> refinementHeader;
  RQFGSEncoder::SliceOutput output;
  (void)writeLayer(1, refinementHeader, output);
  std::mt19937 random(11);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> data(1 + random() % 200);
    for (uint8_t& byte : data) {
      // Every fourth trial is all one bits and the rest are random. The fixed seed makes a failing
      // trial repeatable.
      byte = static_cast<uint8_t>(trial % 4 == 0 ? 0xFF : random());
    }
    PictureMacroblockData base;
    ASSERT_EQ(base.init(m_cSps), StatusCode::Ok);
    std::unique_ptr<SliceHeader> header = copyOf(*m_pHeader);
    fillBase(base, *header, GetParam(), 7);
    FgsSliceDecoder decoder;
    ASSERT_EQ(decoder.init(m_apLayouts.data(), &m_cTransform, nullptr, nullptr), StatusCode::Ok);
    ASSERT_EQ(decoder.openPicture(*header, base), StatusCode::Ok);
    // The second level runs on whatever the first left behind, cut short or not, so decoding is
    // also tried from irregular states. Only the status is checked, as there is no right result to
    // compare with.
    for (unsigned level = 1; level <= 2; ++level) {
      BitReadBuffer reader;
      ASSERT_EQ(reader.init(data.data(), static_cast<uint32_t>(8 * data.size())), StatusCode::Ok);
      std::unique_ptr<SliceHeader> refinement = copyOf(*refinementHeader);
      refinement->quality_level = level;
      ASSERT_EQ(decoder.decodeSlice(*refinement, reader), StatusCode::Ok) << failureReason();
    }
    ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
  }
}

// The lambda turns the row's name into the test's name, so names must be unique and made of
// letters, digits and underscores. Vectors358 sets three lengths that add up to 16 and leaves the
// other entries 0.
INSTANTIATE_TEST_SUITE_P(
    Slices, RefinementRoundTrip,
    ::testing::Values(
        Case{.name = "IntraCabac"}, Case{.name = "IntraCavlc", .cabac = false},
        Case{.name = "InterCabac", .intraSlice = false},
        Case{.name = "InterCavlc", .cabac = false, .intraSlice = false},
        Case{.name = "ThreeLayersCabac", .intraSlice = false, .layers = 3},
        Case{.name = "ThreeLayersCavlc", .cabac = false, .intraSlice = false, .layers = 3},
        Case{.name = "Transform8x8Cabac", .intraSlice = false, .transform8x8 = true, .layers = 2},
        Case{.name = "Transform8x8Cavlc", .cabac = false, .intraSlice = false, .transform8x8 = true, .layers = 2},
        Case{.name = "GroupsOfFour", .intraSlice = false, .layers = 2, .groupingSize = 4},
        Case{.name = "GroupsOfOneCavlc", .cabac = false, .layers = 2, .groupingSize = 1},
        Case{.name = "Vectors358", .intraSlice = false, .layers = 2, .vectors = {3, 5, 8}},
        Case{.name = "CycleAlignedCabac", .intraSlice = false, .layers = 2, .groupingSize = 4, .cycleAligned = true},
        Case{.name = "CycleAlignedCavlc", .cabac = false, .layers = 2, .groupingSize = 4, .cycleAligned = true},
        Case{.name = "BottomFieldCabac", .intraSlice = false, .layers = 2, .groupingSize = 4, .bottomField = true},
        Case{.name = "BottomFieldCavlc", .cabac = false, .layers = 2, .bottomField = true}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// Has the rows of the table above except the cycle-aligned ones. As the interrupted test never
// reads `layers`, rows that differ only in that field run the same settings here.
INSTANTIATE_TEST_SUITE_P(
    Slices, InterruptedRefinement,
    ::testing::Values(
        Case{.name = "IntraCabac"}, Case{.name = "IntraCavlc", .cabac = false},
        Case{.name = "InterCabac", .intraSlice = false},
        Case{.name = "InterCavlc", .cabac = false, .intraSlice = false},
        Case{.name = "ThreeLayersCabac", .intraSlice = false, .layers = 3},
        Case{.name = "ThreeLayersCavlc", .cabac = false, .intraSlice = false, .layers = 3},
        Case{.name = "Transform8x8Cabac", .intraSlice = false, .transform8x8 = true, .layers = 2},
        Case{.name = "Transform8x8Cavlc", .cabac = false, .intraSlice = false, .transform8x8 = true, .layers = 2},
        Case{.name = "GroupsOfFour", .intraSlice = false, .layers = 2, .groupingSize = 4},
        Case{.name = "GroupsOfOneCavlc", .cabac = false, .layers = 2, .groupingSize = 1},
        Case{.name = "Vectors358", .intraSlice = false, .layers = 2, .vectors = {3, 5, 8}},
        Case{.name = "BottomFieldCabac", .intraSlice = false, .layers = 2, .groupingSize = 4, .bottomField = true},
        Case{.name = "BottomFieldCavlc", .cabac = false, .layers = 2, .bottomField = true}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace h264
