// Refinement slices that refine motion: the writer codes each inter macroblock's new mode, motion and
// residual_prediction_flag inside the refinement slice's code word, and the reader must come to the same records
// and coefficients; a slice cut anywhere leaves no macroblock with half-read motion.

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/macroblock_neighbourhood.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/intra_predictor.h"
#include "common/macroblock/prediction/motion_compensator.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/macroblock/macroblock_parser.h"
#include "decoder/macroblock/macroblock_reconstructor.h"
#include "decoder/refinement/fgs_slice_decoder.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/refinement/rq_fgs_encoder.h"

namespace h264 {
namespace {

// Two rows of three give vector prediction both picture edges and full surroundings: macroblock 4
// has 3 to its left and 0, 1 and 2 above it.
constexpr int kWidthMbs = 3;
constexpr int kHeightMbs = 2;
constexpr int kMbs = kWidthMbs * kHeightMbs;

struct Case {
  const char* name;
  bool cabac = true;
  bool bSlice = false;
};

// GoogleTest finds this by its name and prints the row's name instead of the bytes of the struct.
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

/// The quality below: every macroblock inter 16x16 from list 0 (and list 1 in B slices) with a few levels.
void fillBase(PictureMacroblockData& data, SliceHeader& sh, const Case& c) {
  // The fixed seed matters: SetUp() fills the encoder's base with this function and decode() fills
  // each decoder's base, and both must get the same levels. A failed assertion here leaves only
  // this function, not its caller.
  std::mt19937 random(3);
  ASSERT_EQ(data.prepareSlice(sh, MbAccessMode::Parse), StatusCode::Ok);
  for (int mb = 0; mb < kMbs; ++mb) {
    MacroblockNeighbourhood* nb = nullptr;
    ASSERT_EQ(data.prepareMacroblock(nb, mb / kWidthMbs, mb % kWidthMbs), StatusCode::Ok);
    MacroblockData& record = nb->current();
    record.m_ucQp = 28;
    record.m_iMbMode = kMb16x16;
    // Four bits per 8x8 quadrant, bit 0 for list 0 and bit 1 for list 1: 0x3333 means both lists
    // in all four quadrants.
    record.m_usBlockDirections = c.bSlice ? 0x3333 : 0x1111;
    // Reference indices count from 1 here; -1 marks a list that is not used.
    record.motion(0).reset(1);
    // Each macroblock gets its own vector, macroblock 2 for example (8, -4). The test of cut
    // slices recognises unrefined motion by it.
    record.motion(0).setAll(MotionVector(4 * mb, -2 * mb));
    record.motion(1).reset(c.bSlice ? 1 : -1);
    record.setCbp(0x21);  // quadrant 0, chroma DC
    int16_t* levels = record.m_pCoeff->m_asCoeff.data();
    for (int i = 0; i < 64; ++i) {
      levels[i] = random() % 4 == 0 ? static_cast<int16_t>(static_cast<int>(random() % 5) - 2) : 0;
    }
    // Index 256 is the first chroma coefficient, after 16 luma blocks of 16.
    levels[256] = 3;
  }
}

/// New motion per macroblock: kept (base mode), or a new partitioning with or without residual prediction.
struct Refined {
  // With baseMode set, refineRecords() leaves the record as it is and reads neither of the other
  // two fields. Without it, a false residualPrediction makes the macroblock's refinement start
  // from zero instead of from the quality below.
  int mode;
  bool baseMode;
  bool residualPrediction;
};
// Together the rows cover the four partitionings, with kept motion at both ends of the picture:
// macroblock 1 keeps its 16x16 shape but gets new references and vectors, and 2 and 3 drop the
// residual below.
constexpr std::array<Refined, kMbs> kRefined = {{{kMb16x16, true, false},
                                                 {kMb16x16, false, true},
                                                 {kMb16x8, false, false},
                                                 {kMb8x8, false, false},
                                                 {kMb8x16, false, true},
                                                 {kMb16x16, true, false}}};

// The vector mode is assigned explicitly, so the copy has it whatever the copy constructor carries
// over. Encoder and decoder work on separate copies, so a change one makes to its header cannot
// reach the other.
std::unique_ptr<SliceHeader> copyOf(const SliceHeader& header) {
  auto copy = std::make_unique<SliceHeader>(header);
  copy->m_cFgsVectorMode = header.m_cFgsVectorMode;
  return copy;
}

// Macroblocks follow each other with 384 coefficients each, so index i belongs to macroblock i /
// 384; the test of cut slices relies on this.
std::vector<int16_t> coefficients(const PictureMacroblockData& data) {
  std::vector<int16_t> out;
  for (int mb = 0; mb < kMbs; ++mb) {
    const auto& levels = data.getMbAt(static_cast<uint32_t>(mb)).m_pCoeff->m_asCoeff;
    out.insert(out.end(), levels.begin(), levels.end());
  }
  return out;
}

/// What the mode and motion of a record are, for comparison.
std::string motionOf(const MacroblockData& record) {
  // Raw fields are written out, also for lists a quadrant does not use. Two records therefore
  // compare equal only if their unused references and vectors match too.
  std::string out = std::to_string(record.m_iMbMode) + "/" + std::to_string(record.m_usBlockDirections);
  for (int list = 0; list < 2; ++list) {
    for (int q = 0; q < 4; ++q) {
      out += " r" + std::to_string(record.motion(list).m_acRefIdx[q]) + "s" + std::to_string(record.m_aiSubMbMode[q]);
    }
    for (int blk = 0; blk < 16; ++blk) {
      const MotionVector& mv = record.motion(list).getMv(blk);
      out += " " + std::to_string(mv.x) + "," + std::to_string(mv.y);
    }
  }
  return out;
}

// SetUp() builds a base picture, refines its motion and writes one refinement slice; the tests
// then decode that slice, whole, cut or replaced by other bytes, into fresh pictures.
class MotionRefinementRoundTrip : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    const Case& c = GetParam();
    ASSERT_EQ(m_cLayout.init(16 * kHeightMbs, 16 * kWidthMbs, 64, 32, 0), StatusCode::Ok);
    m_apLayouts.fill(&m_cLayout);
    m_cSps.profile_idc = 100;
    m_cSps.level_idc = 30;
    m_cSps.PicWidthInMbs = kWidthMbs;
    m_cSps.FrameHeightInMbs = kHeightMbs;
    m_cSps.frame_mbs_only_flag = true;
    m_cSps.direct_8x8_inference_flag = true;
    m_cPps.entropy_coding_mode_flag = c.cabac;
    m_cPps.pic_init_qp = 30;
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    m_pHeader->slice_type = c.bSlice ? 1 : 0;
    m_pHeader->nal_unit_type = 20;
    m_pHeader->num_ref_idx_l0_active = 2;
    m_pHeader->num_ref_idx_l1_active = 2;
    m_pHeader->m_cFgsVectorMode.GroupingSize = 4;
    ASSERT_EQ(m_pHeader->prepareSliceGroupMap(), StatusCode::Ok);
    // The reader derives refined vectors with the motion compensator of the base's slices.
    ASSERT_EQ(m_cMotion.prepareSlice(*m_pHeader), StatusCode::Ok);
    ASSERT_EQ(m_cEncoderBase.init(m_cSps), StatusCode::Ok);
    ASSERT_EQ(m_cDecoderBase.init(m_cSps), StatusCode::Ok);
    // A fatal failure inside a helper does not stop SetUp() itself, but GoogleTest then skips the
    // test body.
    fillBase(m_cEncoderBase, *m_pHeader, c);
    m_cBaseMotion = motionOf(m_cEncoderBase.getMbAt(0));
    RQFGSEncoder::Collaborators collaborators;
    collaborators.layouts = m_apLayouts.data();
    collaborators.transformQuantizer = &m_cTransform;
    ASSERT_EQ(m_cEncoder.init(collaborators), StatusCode::Ok);
    ASSERT_EQ(m_cEncoder.setupFromSps(m_cSps), StatusCode::Ok);
    ASSERT_EQ(m_cParser.init(&m_cTransform), StatusCode::Ok);
    m_pEncoderHeader = copyOf(*m_pHeader);
    RQFGSEncoder::PictureInput input;
    input.sliceHeader = m_pEncoderHeader.get();
    input.mbData = &m_cEncoderBase;
    input.unlimited = true;
    bool done = false;
    ASSERT_EQ(m_cEncoder.preparePicture(input, done), StatusCode::Ok);
    // Taken after preparePicture() and before the slice is coded: these are the values a
    // coefficient keeps when a cut slice never reaches its refinement.
    m_asDequantisedBase = coefficients(m_cEncoderBase);
    ASSERT_EQ(m_cEncoder.finishPicture(true, false), StatusCode::Ok);
    // The order is fixed: writeSlice() codes what refineRecords() has put into the encoder's
    // refinement records.
    refineRecords();
    writeSlice();
  }

  void TearDown() override { EXPECT_EQ(m_cEncoder.closePicture(), StatusCode::Ok); }

  /// Gives the encoder's refinement records their new motion as its motion refinement would: vector differences
  /// whose vectors are derived as the reader derives them, and a fresh state where the residual below is dropped.
  void refineRecords() {
    const bool bSlice = GetParam().bSlice;
    SliceHeader& sh = *m_cEncoder.getSliceHeader();
    sh.adaptive_prediction_flag = true;  // motion_refinement_flag
    // The encoder's slice type is swapped for the base's P or B type while motion is derived, and
    // put back before the slice is written.
    const unsigned type = sh.slice_type;
    sh.slice_type = m_pHeader->slice_type;
    PictureMacroblockData& refinement = m_cEncoder.getRefinementMbData();
    ASSERT_EQ(refinement.prepareSlice(sh, MbAccessMode::Read), StatusCode::Ok);
    ASSERT_EQ(m_cEncoderBase.prepareSlice(*m_pHeader, MbAccessMode::Read), StatusCode::Ok);
    MacroblockReconstructor reconstructor(m_cTransform, m_cIntra, m_cMotion, m_cDpb);
    // Both pictures are walked in step and in raster order, so nb and base are the same
    // macroblock, and the neighbours to the left and above already have their final vectors when
    // deriveMotion() predicts from them.
    for (int mb = 0; mb < kMbs; ++mb) {
      MacroblockNeighbourhood* nb = nullptr;
      MacroblockNeighbourhood* base = nullptr;
      ASSERT_EQ(refinement.prepareMacroblock(nb, mb / kWidthMbs, mb % kWidthMbs), StatusCode::Ok);
      ASSERT_EQ(m_cEncoderBase.prepareMacroblock(base, mb / kWidthMbs, mb % kWidthMbs), StatusCode::Ok);
      MacroblockData& record = nb->current();
      const Refined& r = kRefined[mb];
      if (r.baseMode) {
        continue;
      }
      record.m_bBaseModeFlag = 0;
      record.m_iMbMode = r.mode;
      if (r.mode == kMb8x8) {
        // One sub-partitioning per quadrant, so a single macroblock covers all four.
        record.m_aiSubMbMode = {kSubMb8x8, kSubMb8x4, kSubMb4x8, kSubMb4x4};
      }
      // Cleared first because addDirection() adds to the bits already there. In a B slice
      // macroblock 3 then gets the directions 1, 2, 3 and 1 for its quadrants.
      record.m_usBlockDirections = 0;
      for (int q = 0; q < 4; ++q) {
        // B slices: list 0, list 1 and both in turn.
        record.addDirection(q, bSlice ? 1 + (q + mb) % 3 : 1);
      }
      for (int list = 0; list < 2; ++list) {
        // Every quadrant starts as unused, and only those that use the list get an index below.
        // The index is 1 or 2, within the two active references: list 0 gets 1, 2, 1, 2.
        record.motion(list).reset(-1);
        record.motion(list).setMotionPredFlagAll(false);
        for (int q = 0; q < 4; ++q) {
          if (record.usesList(q, list)) {
            record.motion(list).setRefIdx8x8(1 + (q + list) % 2, kFirstBlockOf8x8[q]);
          }
        }
        for (int blk = 0; blk < 16; ++blk) {
          const bool used = record.usesList(kBlock8x8Of[blk], list);
          // The differences vary from block to block, so a mix-up between blocks or lists shows:
          // macroblock 4, list 0, block 7 gets (12 - 7 + 0, 7 % 5 - 2) = (5, 0). Blocks without
          // the list get zero.
          record.mvd(list).setMv(used ? MotionVector(3 * mb - blk + list, blk % 5 - 2) : MotionVector(), blk);
        }
      }
      // Partitions of one vector carry one difference.
      if (r.mode == kMb8x8) {
        for (int list = 0; list < 2; ++list) {
          for (int q = 0; q < 4; ++q) {
            const int f = kFirstBlockOf8x8[q];
            for (const int blk : {f, f + 1, f + 4, f + 5}) {
              const int sub = record.m_aiSubMbMode[q];
              // The first block of the sub-partition that holds blk. In quadrant 1 (8x4, f = 2)
              // block 7 maps to 6; in quadrant 2 (4x8, f = 8) block 13 maps to 8 + (5 & 1) = 9. A
              // first block maps to itself, so copying in place never reads an overwritten value.
              const int first = sub == kSubMb8x8   ? f
                                : sub == kSubMb8x4 ? (blk - f >= 4 ? f + 4 : f)
                                : sub == kSubMb4x8 ? f + ((blk - f) & 1)
                                                   : blk;
              record.mvd(list).setMv(record.mvd(list).getMv(first), blk);
            }
          }
        }
      } else {
        for (int list = 0; list < 2; ++list) {
          for (int blk = 0; blk < 16; ++blk) {
            // Blocks 0 and 8 start the halves of 16x8, blocks 0 and 2 those of 8x16: block 13 & 2
            // = 0 lies in the left half, block 7 & 2 = 2 in the right one.
            const int first = r.mode == kMb16x16 ? 0 : r.mode == kMb16x8 ? (blk & 8) : (blk & 2);
            record.mvd(list).setMv(record.mvd(list).getMv(first), blk);
            record.motion(list).m_acRefIdx[kBlock8x8Of[blk]] = record.motion(list).m_acRefIdx[kBlock8x8Of[first]];
          }
        }
        for (int q = 0; q < 4; ++q) {
          // Directions are taken from the same quadrant as the vector differences and references
          // above, so the lists in use agree with them. For macroblock 2 (16x8) in a B slice,
          // 0x3213 becomes 0x2233.
          const int first = r.mode == kMb16x16 ? 0 : r.mode == kMb16x8 ? (q & 2) : (q & 1);
          const int direction = (record.m_usBlockDirections >> (4 * first)) & 0xF;
          record.m_usBlockDirections =
              static_cast<uint16_t>((record.m_usBlockDirections & ~(0xF << (4 * q))) | (direction << (4 * q)));
        }
      }
      record.setResidualPredictionFlag(r.residualPrediction);
      // This turns the differences into vectors, so mode, directions, references and differences
      // must all be final by now.
      ASSERT_EQ(reconstructor.deriveMotion(*nb, &base->current()), StatusCode::Ok) << failureReason();
      if (!r.residualPrediction) {
        // The encoder has to drop its state for this macroblock just as the reader does, or the
        // two would code the levels against different significance.
        ASSERT_EQ(m_cEncoder.resetMbRefinementState(*base, *nb), StatusCode::Ok);
      }
    }
    sh.slice_type = type;
    // New levels: ±1 where the quality below is significant, new levels elsewhere.
    std::mt19937 random(17);
    // A loop of its own after the motion loop, so that known shows the base records as
    // resetMbRefinementState() left them.
    for (int mb = 0; mb < kMbs; ++mb) {
      int16_t* levels = refinement.getMbAt(static_cast<uint32_t>(mb)).m_pCoeff->m_asCoeff.data();
      const int16_t* known = m_cEncoderBase.getMbAt(static_cast<uint32_t>(mb)).m_pCoeff->m_asCoeff.data();
      for (int i = 0; i < 384; ++i) {
        levels[i] = known[i] != 0       ? static_cast<int16_t>(static_cast<int>(random() % 3) - 1)
                    : random() % 7 == 0 ? static_cast<int16_t>(random() % 2 ? -1 : 1)
                                        : 0;
      }
    }
    // Recorded before coding, as the motion that both the encoder's merged base and the reader
    // must end up with.
    for (int mb = 0; mb < kMbs; ++mb) {
      m_acRefinedMotion[mb] = motionOf(refinement.getMbAt(static_cast<uint32_t>(mb)));
    }
  }

  void writeSlice() {
    // The reader needs the header as it stood when the slice was coded, so it is copied first.
    m_pRefinementHeader = copyOf(*m_cEncoder.getSliceHeader());
    m_aucData.assign(1 << 16, 0);
    BitBufferWriter writer;
    ASSERT_EQ(writer.init(m_aucData.data(), static_cast<uint32_t>(m_aucData.size())), StatusCode::Ok);
    RQFGSEncoder::SliceOutput output;
    ASSERT_EQ(m_cEncoder.encodeProgressiveSlice(writer, 0, 0, nullptr, output), StatusCode::Ok) << failureReason();
    ASSERT_FALSE(output.truncated);
    // A single 1 bit ends the slice data. The division below counts whole bytes, so it relies on
    // flush() having filled up the last one.
    ASSERT_EQ(writer.write(1, 1), StatusCode::Ok);
    ASSERT_EQ(writer.flush(), StatusCode::Ok);
    m_aucData.resize(writer.getWrittenBitCount() / 8);
    for (int mb = 0; mb < kMbs; ++mb) {
      // The merge gives the quality below the refined motion.
      ASSERT_EQ(motionOf(m_cEncoderBase.getMbAt(static_cast<uint32_t>(mb))), m_acRefinedMotion[mb])
          << "macroblock " << mb;
    }
  }

  /// Decodes the first `bytes` of the slice into a fresh picture.
  void decode(size_t bytes, PictureMacroblockData& base, FgsSliceDecoder& decoder) {
    ASSERT_EQ(base.init(m_cSps), StatusCode::Ok);
    // The header is a member because the caller goes on using the open decoder after this function
    // returns. Each call replaces it, so the decoder of an earlier call must be closed first.
    m_pDecoderHeader = copyOf(*m_pHeader);
    fillBase(base, *m_pDecoderHeader, GetParam());
    ASSERT_EQ(decoder.init(m_apLayouts.data(), &m_cTransform, &m_cParser, &m_cReconstructor), StatusCode::Ok);
    ASSERT_EQ(decoder.openPicture(*m_pDecoderHeader, base), StatusCode::Ok);
    BitReadBuffer reader;
    // The reader's length is in bits. Zero bytes is a valid case, and decodeSlice() must return Ok
    // for it as for any other length.
    ASSERT_EQ(reader.init(m_aucData.data(), static_cast<uint32_t>(8 * bytes)), StatusCode::Ok);
    std::unique_ptr<SliceHeader> refinement = copyOf(*m_pRefinementHeader);
    ASSERT_EQ(decoder.decodeSlice(*refinement, reader), StatusCode::Ok) << failureReason();
  }

  TransformQuantizer m_cTransform;
  IntraPredictor8x8 m_cIntra;
  MotionCompensator m_cMotion;
  DecodedPictureBuffer m_cDpb;
  MacroblockParser m_cParser;
  // Built from the four members above, so it must stay declared after them: members are
  // initialised in the order of their declaration.
  MacroblockReconstructor m_cReconstructor{m_cTransform, m_cIntra, m_cMotion, m_cDpb};
  YuvBufferLayout m_cLayout;
  std::array<YuvBufferLayout*, 8> m_apLayouts{};
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  std::unique_ptr<SliceHeader> m_pHeader;
  std::unique_ptr<SliceHeader> m_pEncoderHeader;
  std::unique_ptr<SliceHeader> m_pDecoderHeader;
  std::unique_ptr<SliceHeader> m_pRefinementHeader;
  PictureMacroblockData m_cEncoderBase;
  PictureMacroblockData m_cDecoderBase;
  RQFGSEncoder m_cEncoder;
  std::vector<int16_t> m_asDequantisedBase;
  std::string m_cBaseMotion;
  std::array<std::string, kMbs> m_acRefinedMotion;
  std::vector<uint8_t> m_aucData;
};

TEST_P(MotionRefinementRoundTrip, TheReaderGetsTheWritersMotionAndCoefficients) {
  PictureMacroblockData base;
  FgsSliceDecoder decoder;
  decode(m_aucData.size(), base, decoder);
  EXPECT_FALSE(decoder.isTruncated());
  // Both sides are compared after merging: the encoder has already merged the refinement into its
  // own base while coding.
  EXPECT_EQ(coefficients(base), coefficients(m_cEncoderBase));
  for (int mb = 0; mb < kMbs; ++mb) {
    const MacroblockData& d = base.getMbAt(static_cast<uint32_t>(mb));
    const MacroblockData& e = m_cEncoderBase.getMbAt(static_cast<uint32_t>(mb));
    EXPECT_EQ(motionOf(d), m_acRefinedMotion[mb]) << "macroblock " << mb;
    EXPECT_EQ(d.m_uiCbp, e.m_uiCbp) << "macroblock " << mb;
    EXPECT_EQ(d.m_bTransform8x8, e.m_bTransform8x8) << "macroblock " << mb;
    EXPECT_EQ(d.m_ucQp, e.m_ucQp) << "macroblock " << mb;
    // The refinement records are compared as well, since a wrong flag there need not show in the
    // merged picture.
    const MacroblockData& dr = decoder.getMbData().getMbAt(static_cast<uint32_t>(mb));
    const MacroblockData& er = m_cEncoder.getRefinementMbData().getMbAt(static_cast<uint32_t>(mb));
    EXPECT_EQ(dr.m_bBaseModeFlag, er.m_bBaseModeFlag) << "macroblock " << mb;
    EXPECT_EQ(dr.m_usResidualPredictionMask & 1, er.m_usResidualPredictionMask & 1) << "macroblock " << mb;
    EXPECT_EQ(dr.m_iSliceId, er.m_iSliceId) << "macroblock " << mb;
  }
  ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
}

TEST_P(MotionRefinementRoundTrip, ACutKeepsWholeMotionOrTheBaseMotion) {
  const std::vector<int16_t> whole = coefficients(m_cEncoderBase);
  bool sawHalf = false;
  // Every length from nothing to the whole slice is tried, each with a new picture and decoder, so
  // nothing carries over from one cut to the next.
  for (size_t bytes = 0; bytes <= m_aucData.size(); ++bytes) {
    PictureMacroblockData base;
    FgsSliceDecoder decoder;
    decode(bytes, base, decoder);
    const std::vector<int16_t> cut = coefficients(base);
    for (int mb = 0; mb < kMbs; ++mb) {
      const MacroblockData& record = base.getMbAt(static_cast<uint32_t>(mb));
      const std::string motion = motionOf(record);
      const bool refined = motion == m_acRefinedMotion[mb];
      // The base record of every macroblock of the fixture has the same motion but for its vectors.
      const bool kept = record.m_iMbMode == kMb16x16 && record.motion(0).getMv(0) == MotionVector(4 * mb, -2 * mb);
      // Motion is taken over as a whole or not at all. For a base-mode macroblock both conditions
      // can hold at once.
      ASSERT_TRUE(refined || kept) << bytes << " bytes, macroblock " << mb << ": " << motion;
      sawHalf = sawHalf || (!refined && mb > 0 &&
                            motionOf(base.getMbAt(static_cast<uint32_t>(mb - 1))) == m_acRefinedMotion[mb - 1]);
      for (int i = 384 * mb; i < 384 * (mb + 1); ++i) {
        // A macroblock whose motion was read without residual prediction starts from zero.
        const bool fresh = refined && !kRefined[mb].baseMode && !kRefined[mb].residualPrediction;
        // The value this coefficient has without its refinement. For macroblocks 2 and 3 it
        // changes to zero as soon as their new motion has been read, because that motion drops the
        // residual below.
        const int16_t below = fresh ? 0 : m_asDequantisedBase[i];
        if (i % 384 >= 256 && i % 16 == 0) {
          continue;  // chroma DC mixes its group's levels
        }
        // A cut may leave a coefficient unrefined, but must not leave a value that belongs to
        // neither state.
        ASSERT_TRUE(cut[i] == whole[i] || cut[i] == below) << bytes << " bytes, coefficient " << i;
      }
    }
    // The full length has to match exactly; the check above alone would also accept a reader that
    // refines nothing.
    if (bytes == m_aucData.size()) {
      EXPECT_EQ(cut, whole);
    }
    ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
  }
  EXPECT_TRUE(sawHalf) << "no cut fell between two macroblocks' motion";
}

TEST_P(MotionRefinementRoundTrip, DamagedMotionEndsTheSliceCleanly) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<uint8_t> data(1 + random() % 120);
    for (uint8_t& byte : data) {
      // Trials 0, 5, 10 and so on are all ones and trials 1, 6, 11 all zeros, which drive the
      // entropy decoding to its extremes; the others are random bytes.
      byte = static_cast<uint8_t>(trial % 5 == 0 ? 0xFF : trial % 5 == 1 ? 0 : random());
    }
    // decode() reads this member, so the written slice is replaced. The slice header stays the
    // valid one, and only the slice data is damaged.
    m_aucData = data;
    PictureMacroblockData base;
    FgsSliceDecoder decoder;
    decode(m_aucData.size(), base, decoder);
    for (int mb = 0; mb < kMbs; ++mb) {
      const MacroblockData& record = base.getMbAt(static_cast<uint32_t>(mb));
      ASSERT_TRUE(record.isInter()) << "trial " << trial << ", macroblock " << mb;
      for (int list = 0; list < 2; ++list) {
        for (int q = 0; q < 4; ++q) {
          // Two references are active and indices count from 1, so 2 is the highest valid index;
          // -1 for an unused list passes too.
          ASSERT_LE(record.motion(list).m_acRefIdx[q], 2) << "trial " << trial << ", macroblock " << mb;
        }
      }
    }
    ASSERT_EQ(decoder.closePicture(), StatusCode::Ok);
  }
}

// Both entropy coders with P and B slices. The names become part of the test names, so they must
// be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Slices, MotionRefinementRoundTrip,
                         ::testing::Values(Case{.name = "PCabac"}, Case{.name = "PCavlc", .cabac = false},
                                           Case{.name = "BCabac", .bSlice = true},
                                           Case{.name = "BCavlc", .cabac = false, .bSlice = true}),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace h264
