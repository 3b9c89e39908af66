// Macroblocks that the conformance streams do not hold, written by the syntax coder and parsed back by the
// decoder's macroblock parser.

#include "encoder/macroblock/mb_syntax_coder.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/block_index.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/cabac_syntax_reader.h"
#include "decoder/entropy/vlc_syntax_reader.h"
#include "decoder/macroblock/macroblock_parser.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/cabac_syntax_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "tests/common/macroblock/macroblock_fixture.h"

namespace h264 {
namespace {

using test::PictureFixture;

/// Fills the record of a macroblock that the coder is about to write.
using Fill = void (*)(MacroblockData& mb);

struct Written {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;  ///< the slice data without the stop bit
};

struct SliceSetup {
  SliceType sliceType = SliceType::P;
  bool cabac = false;
  int references = 2;
  bool scalable = false;  ///< a slice with a base layer and adaptive prediction
};

// A picture of one macroblock leaves no neighbours to predict from, and makes that macroblock both
// the first and the last of its slice.
PictureFixture::Shape shapeOf(const SliceSetup& setup) {
  PictureFixture::Shape shape;
  shape.width = 1;
  shape.height = 1;
  shape.sliceType = setup.sliceType;
  return shape;
}

// write() and parse() both call this with the same setup before start(), so that coder and parser
// agree on which elements the slice holds. An element present on one side only would shift the
// reading of what follows it.
void configure(PictureFixture& picture, const SliceSetup& setup) {
  picture.pps.entropy_coding_mode_flag = setup.cabac;
  picture.header->num_ref_idx_l0_active = static_cast<unsigned>(setup.references);
  picture.header->num_ref_idx_l1_active = static_cast<unsigned>(setup.references);
  if (setup.scalable) {
    picture.header->m_iBaseLayerDependencyId = 0;
    picture.header->adaptive_prediction_flag = true;
    picture.header->adaptive_motion_prediction_flag = true;
    picture.header->adaptive_residual_prediction_flag = true;
  }
}

// Codes one macroblock and returns its bytes. The picture lives only as long as this call, so the
// record is copied to `source` as it was coded; the caller has to bind sub-records to `source`
// first, as Record does.
Written write(const SliceSetup& setup, Fill fill, MacroblockData& source) {
  PictureFixture picture(shapeOf(setup));
  configure(picture, setup);
  EXPECT_FALSE(failed(picture.start(MbAccessMode::Code)));
  MacroblockNeighbourhood& mb = picture.at(0, 0);
  MacroblockData& current = mb.current();
  fill(current);
  // This comes after fill(), so a QP set there is overwritten. Coding with the predicted QP makes
  // the QP difference zero.
  current.m_ucQp = mb.getQpPred();
  current.m_bBaseLayerAvailable = setup.scalable;

  Written written;
  written.bytes.assign(4096, 0);
  BitBufferWriter bits;
  EXPECT_FALSE(failed(bits.init(written.bytes.data(), 4096)));
  VlcSyntaxWriter vlc;
  CabacSyntaxWriter cabac;
  EXPECT_FALSE(failed(vlc.init(&bits)));
  EXPECT_FALSE(failed(cabac.init(&bits)));
  MbSyntaxWriterIf& writer = setup.cabac ? static_cast<MbSyntaxWriterIf&>(cabac) : vlc;
  MbSyntaxCoder coder;
  EXPECT_FALSE(failed(writer.openSlice(*picture.header)));
  EXPECT_FALSE(failed(coder.prepareSlice(*picture.header, &writer, reinterpret_cast<RdCostModelIf*>(&coder))));
  // There is no lower layer picture here, so the macroblock serves as its own base.
  MacroblockNeighbourhood* base = setup.scalable ? &mb : nullptr;
  EXPECT_FALSE(failed(coder.encode(mb, base, true, true))) << failureReason();
  EXPECT_TRUE(coder.isSliceClosed());
  // Counted before the stop bit is written, so that two results can be compared by their slice
  // data alone.
  written.bits = bits.getWrittenBitCount();
  EXPECT_FALSE(failed(bits.write(1, 1)));
  EXPECT_FALSE(failed(bits.alignWithZeros()));
  EXPECT_FALSE(failed(bits.flush()));
  source.copyAll(current);
  return written;
}

/// Parses the macroblock back into `parsed` (its mode record and sub-records).
void parse(const SliceSetup& setup, const Written& written, MacroblockData& parsed, MbCoefficientRecord& coefficients,
           std::array<MbMotionRecord, 2>& motion, std::array<MbMvArray, 2>& mvd) {
  PictureFixture picture(shapeOf(setup));
  configure(picture, setup);
  ASSERT_FALSE(failed(picture.start(MbAccessMode::Parse)));
  BitReadBuffer bits;
  // VLC slice data ends where nothing but the stop bit is left, so the length given to the reader
  // has to include that bit.
  ASSERT_FALSE(failed(bits.init(written.bytes.data(), written.bits + 1)));
  VlcSyntaxReader vlc;
  CabacSyntaxReader cabac;
  ASSERT_FALSE(failed(vlc.init(&bits)));
  ASSERT_FALSE(failed(cabac.init(&bits)));
  MbSyntaxReaderIf& reader = setup.cabac ? static_cast<MbSyntaxReaderIf&>(cabac) : vlc;
  ASSERT_FALSE(failed(reader.startSlice(*picture.header)));
  MacroblockParser parser;
  ASSERT_FALSE(failed(parser.init(reinterpret_cast<TransformQuantizer*>(&parser))));
  ASSERT_FALSE(failed(parser.setSymbolReader(&reader)));
  MacroblockNeighbourhood& mb = picture.at(0, 0);
  // Availability is not an element of the stream. The parser has to be told of it just as the
  // coder was.
  mb.current().m_bBaseLayerAvailable = setup.scalable;
  bool endOfSlice = false;
  const StatusCode status =
      setup.scalable ? parser.parseScalableMacroblock(mb, endOfSlice) : parser.parseAvcMacroblock(mb, endOfSlice);
  ASSERT_FALSE(failed(status)) << failureReason();
  EXPECT_TRUE(endOfSlice);
  const MacroblockData& current = mb.current();
  // The picture is destroyed on return, so the results are copied out by value.
  coefficients = *current.m_pCoeff;
  motion = {*current.m_apMotion[0], *current.m_apMotion[1]};
  mvd = {*current.m_apMvd[0], *current.m_apMvd[1]};
  // The qualified assignment copies the mode record alone. Levels, motion and vector differences
  // are in the separate arguments, not behind the pointers of `parsed`.
  parsed.MacroblockModeRecord::operator=(current);
}

/// The sub-records a MacroblockData copy needs.
struct Record {
  // The body runs once all members are constructed, so their addresses can be bound although
  // `data` is declared first. The pointers lead into this object, which therefore has to outlive
  // their use.
  Record() { data.bindSubRecords(&coefficients, &mvd[0], &mvd[1], &motion[0], &motion[1], &alt[0], &alt[1]); }
  MacroblockData data;
  MbCoefficientRecord coefficients;
  std::array<MbMvArray, 2> mvd;
  std::array<MbMotionRecord, 2> motion;
  std::array<MbMotionRecord, 2> alt;
};

// Builds an inter macroblock whose four 8x8 blocks each have a different sub-partition shape. It
// suits both 8x8 modes because every block uses the first reference: the record counts references
// from 1, so 1 means index 0, and -1 marks the unused list.
void fill8x8(MacroblockData& mb, int mode) {
  mb.m_iMbMode = mode;
  mb.m_usBlockDirections = 0x1111;
  mb.m_aiSubMbMode = {kSubMb8x8, kSubMb8x4, kSubMb4x8, kSubMb4x4};
  mb.m_apMotion[0]->setRefIdxAll(1);
  mb.m_apMotion[1]->setRefIdxAll(-1);
  // One difference per sub-partition, on every 4x4 block it covers, as the parser stores them.
  MbMvArray& mvd = *mb.m_apMvd[0];
  mvd.set8x8(MotionVector(-20, 700), 0);
  // Partitions are addressed by the raster number of their first 4x4 block. 8x8 block 1 starts at
  // 2 and its lower half one row down, at 2 + 4 = 6; 8x8 block 2 starts at 8 and its right half at
  // 9.
  mvd.set8x4(MotionVector(3, -1000), 2);
  mvd.set8x4(MotionVector(0, 1), 6);
  mvd.set4x8(MotionVector(2048, 0), 8);
  mvd.set4x8(MotionVector(-1, -1), 9);
  // The raster numbers of 8x8 block 3. Its four differences run from (10, -30) to (15, -45), so
  // vectors read back in the wrong order do not match.
  for (const int blk : {10, 11, 14, 15}) {
    mvd.setMv(MotionVector(blk, -3 * blk), blk);
  }
  mb.setCbp(0x21);  // luma 8x8 block 0 and chroma AC
  // Levels are stored 16 to a 4x4 block, with the blocks of one 8x8 block together. Block 1 lies
  // in 8x8 block 0 (1 / 4 = 0), the only luma block that the pattern marks as coded.
  mb.m_pCoeff->m_asCoeff[16 * 1 + 5] = -40;
  mb.m_pCoeff->m_asCoeff[MbCoefficientRecord::kCrOffset + 16 * 3 + 2] = 2;
  // Position 0 of a chroma block is its DC level, which is sent apart from AC levels such as the
  // one at position 2 above.
  mb.m_pCoeff->m_asCoeff[MbCoefficientRecord::kCbOffset] = 300;
}

void expectSameMacroblock(const MacroblockData& source, const MacroblockData& parsed,
                          const MbCoefficientRecord& coefficients, const std::array<MbMvArray, 2>& mvd) {
  EXPECT_EQ(parsed.m_iMbMode, source.m_iMbMode);
  EXPECT_EQ(parsed.m_aiSubMbMode, source.m_aiSubMbMode);
  // The pattern given to setCbp() sits in the bits from 24 up. The bits below it are left out of
  // the comparison.
  EXPECT_EQ(parsed.m_uiCbp >> 24, source.m_uiCbp >> 24);
  EXPECT_EQ(parsed.m_ucQp, source.m_ucQp);
  // 256 luma levels and 64 for each chroma plane.
  for (int i = 0; i < 384; ++i) {
    EXPECT_EQ(coefficients.m_asCoeff[i], source.m_pCoeff->m_asCoeff[i]) << "coefficient " << i;
  }
  // List 0 is enough, since the macroblocks compared here do not use list 1.
  for (int blk = 0; blk < 16; ++blk) {
    EXPECT_EQ(mvd[0].m_aMv[blk], source.m_apMvd[0]->m_aMv[blk]) << "block " << blk;
  }
}

// Two active references are needed for the size comparison: with one, P_8x8 would send no indices
// either and both forms would have the same length. The setup uses VLC because CABAC has no code
// for P_8x8ref0.
TEST(MbSyntaxCoder, P8x8Ref0WritesNoReferenceIndicesAndReadsBack) {
  const SliceSetup setup{.references = 2};
  Record ref0;
  const Written withoutIndices = write(
      setup, [](MacroblockData& mb) { fill8x8(mb, kMb8x8Ref0); }, ref0.data);
  Record parsed;
  MbCoefficientRecord coefficients;
  std::array<MbMotionRecord, 2> motion;
  std::array<MbMvArray, 2> mvd;
  parse(setup, withoutIndices, parsed.data, coefficients, motion, mvd);
  expectSameMacroblock(ref0.data, parsed.data, coefficients, mvd);
  // The stream holds no index, so these values are the parser's own inference of the first
  // reference.
  EXPECT_EQ(motion[0].m_acRefIdx, (std::array<int8_t, 4>{1, 1, 1, 1}));

  // The same as P_8x8 costs one te(v) bit per 8x8 block more: mb_type 3 and 4 have codes of one length.
  Record p8x8;
  const Written withIndices = write(
      setup, [](MacroblockData& mb) { fill8x8(mb, kMb8x8); }, p8x8.data);
  EXPECT_EQ(withIndices.bits, withoutIndices.bits + 4);
}

TEST(MbSyntaxCoder, ScalableElementsReadBackInBothEntropyCoders) {
  for (const bool cabac : {false, true}) {
    const SliceSetup setup{.cabac = cabac, .references = 3, .scalable = true};
    Record source;
    const Written written = write(
        setup,
        [](MacroblockData& mb) {
          mb.m_iMbMode = kMb16x8;
          mb.m_usBlockDirections = 0x1111;
          // The third of three active references, index 2 in the stream, so an index that was lost
          // and inferred as the first would be noticed.
          mb.m_apMotion[0]->setRefIdxAll(3);
          mb.m_apMotion[0]->setMotionPredFlag16x8(true, 0);  // the upper partition's vector from the base layer
          mb.m_apMotion[1]->setRefIdxAll(-1);
          mb.m_apMvd[0]->set16x8(MotionVector(5, -6), 0);
          mb.m_apMvd[0]->set16x8(MotionVector(-70, 9), 8);
          mb.setResidualPredictionFlag(true);
          mb.setCbp(0x08);
          mb.m_pCoeff->m_asCoeff[16 * 14 + 1] = 3;  // 4x4 block 14 lies in 8x8 block 3
        },
        source.data);
    Record parsed;
    MbCoefficientRecord coefficients;
    std::array<MbMotionRecord, 2> motion;
    std::array<MbMvArray, 2> mvd;
    parse(setup, written, parsed.data, coefficients, motion, mvd);
    EXPECT_FALSE(parsed.data.m_bBaseModeFlag) << cabac;
    expectSameMacroblock(source.data, parsed.data, coefficients, mvd);
    // The mask has one bit for each 4x4 block in raster order. The upper 16x8 partition covers
    // blocks 0 to 7, hence 0x00FF.
    EXPECT_EQ(motion[0].m_usMotionPredMask, 0x00FF) << cabac;
    // Element 2 is the 8x8 block where the lower partition starts. The upper partition takes its
    // index from the base layer, so its element is not checked.
    EXPECT_EQ(motion[0].m_acRefIdx[2], 3) << "the lower partition's index is sent; cabac " << cabac;
    EXPECT_TRUE(parsed.data.getResidualPredictionFlag()) << cabac;
  }
}

// Each refusal is set up to have a single cause, so the state that caused one is taken back before
// the next is tried.
TEST(MbSyntaxCoder, RefusesWhatItCannotSignal) {
  PictureFixture picture(shapeOf(SliceSetup{}));
  ASSERT_FALSE(failed(picture.start(MbAccessMode::Code)));
  MacroblockNeighbourhood& mb = picture.at(0, 0);
  std::array<uint8_t, 64> buffer{};
  BitBufferWriter bits;
  ASSERT_FALSE(failed(bits.init(buffer.data(), 64)));
  VlcSyntaxWriter vlc;
  ASSERT_FALSE(failed(vlc.init(&bits)));
  MbSyntaxCoder coder;
  EXPECT_EQ(coder.encode(mb, nullptr, false, false), StatusCode::Failure);  // not prepared
  ASSERT_FALSE(failed(vlc.openSlice(*picture.header)));
  ASSERT_FALSE(failed(coder.prepareSlice(*picture.header, &vlc, reinterpret_cast<RdCostModelIf*>(&coder))));
  mb.current().m_iMbMode = kMb16x16;
  mb.current().m_usBlockDirections = 0x1111;
  mb.current().m_apMotion[0]->setRefIdxAll(1);
  mb.current().m_bBaseModeFlag = 1;  // the slice has no base layer
  EXPECT_EQ(coder.encode(mb, nullptr, false, false), StatusCode::Failure);
  mb.current().m_bBaseModeFlag = 0;
  // An inter macroblock signals its transform size only when luma is coded, so the pattern needs a
  // luma bit for the 8x8 transform to matter.
  mb.current().setCbp(0x01);
  mb.current().m_bTransform8x8 = 1;  // the picture parameter set allows no 8x8 transform
  EXPECT_EQ(coder.encode(mb, nullptr, false, false), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
