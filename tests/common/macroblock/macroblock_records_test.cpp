/*
 * Checks the storage behind a macroblock: mode data, motion, coefficients, vector arithmetic, the
 * file entry and the alternative set. The first tests work on single record types by themselves.
 * The later ones take two MacroblockData records from a small picture, write one to a temporary
 * file and read it into the other, or damage single fields of the entry to see them refused.
 */
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "common/macroblock/macroblock_data.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/syntax/sequence_parameter_set.h"

namespace h264 {
namespace {

TEST(MacroblockModeRecord, DefaultsAndClearing) {
  MacroblockModeRecord record;
  EXPECT_EQ(record.m_bSkipFlag, 1);
  EXPECT_EQ(record.m_aiSubMbMode[3], kSubMb8x8);
  EXPECT_EQ(record.m_aucIntraPredMode[15], 2);

  // Values that differ from the defaults, so that both the kept and the reset members can be told
  // apart.
  record.m_iSliceId = 4;
  record.m_ucQp = 30;
  record.m_bSkipFlag = 0;
  record.m_bFieldMb = 1;
  record.m_iMbMode = kMbIntraNxN;
  record.m_aucIntraPredMode[3] = 7;
  record.m_uiCbp = 0x2F;
  record.clearModeData();
  EXPECT_EQ(record.m_iSliceId, 4);
  EXPECT_EQ(record.m_ucQp, 30);
  // The skip flag stays at 0 although the mode goes back to kMbSkip: slice, QP, skip and field
  // flags survive the clearing, while mode, prediction modes and coded block pattern do not.
  EXPECT_EQ(record.m_bSkipFlag, 0);
  EXPECT_EQ(record.m_bFieldMb, 1);
  EXPECT_EQ(record.m_iMbMode, kMbSkip);
  EXPECT_EQ(record.m_aucIntraPredMode[3], 2);
  EXPECT_EQ(record.m_uiCbp, 0u);
}

TEST(MacroblockModeRecord, CodedBlockPattern) {
  MacroblockModeRecord record;
  record.setCbp(0x2F);
  // The pattern itself sits in the top byte and the low 16 bits hold one flag per 4x4 luma block.
  // Luma 15 sets them all.
  EXPECT_EQ(record.m_uiCbp, 0x2F00FFFFu);
  EXPECT_EQ(record.getCbpChroma(), 2);
  record.setCbp(0x14);  // luma 8x8 block 2, chroma 1
  // 8x8 block 2 covers blocks 8, 9, 12 and 13, whose bits add up to 0x3300.
  EXPECT_EQ(record.m_uiCbp & 0xFFFF, 0x3300u);
  EXPECT_EQ(record.getCbpLuma(), 4);

  // The reverse direction: bits 0, 1, 4 and 5 are 8x8 block 0, so luma becomes 1, and the bit at
  // 16 makes chroma 1.
  record.setCbpFromBlockMap(0x33 | (1u << 16));
  EXPECT_EQ(record.m_uiCbp & 0x3FFFF, 0x10033u);
  EXPECT_EQ(record.getCbpLuma(), 1);
  EXPECT_EQ(record.getCbpChroma(), 1);
}

TEST(MacroblockModeRecord, Transform8x8Allowed) {
  struct Case {
    int mode;
    std::array<int32_t, 4> subModes;
    // Without direct 8x8 inference, a skipped macroblock or a sub mode of 0 rules the transform
    // out; with it, both are allowed. A sub mode of 9 and the Intra 16x16 and PCM modes refuse it
    // either way.
    bool withoutInference;
    bool withInference;
  };
  const Case cases[] = {
      {kMb8x8, {8, 0, 8, 8}, false, true},      {kMb8x8, {8, 8, 8, 8}, true, true},
      {kMb8x8Ref0, {8, 9, 8, 8}, false, false}, {kMbSkip, {8, 8, 8, 8}, false, true},
      {kMb16x8, {8, 8, 8, 8}, true, true},      {kMbIntra16x16, {8, 8, 8, 8}, false, false},
      {kMbPcm, {8, 8, 8, 8}, false, false},     {kMbIntraBase, {8, 8, 8, 8}, true, true},
  };
  for (const Case& c : cases) {
    MacroblockModeRecord record;
    record.m_iMbMode = c.mode;
    record.m_aiSubMbMode = c.subModes;
    EXPECT_EQ(record.isTransform8x8Allowed(false), c.withoutInference) << "mode " << c.mode;
    EXPECT_EQ(record.isTransform8x8Allowed(true), c.withInference) << "mode " << c.mode;
  }
}

TEST(MbMotionRecord, ReferenceIndexConversions) {
  MbMotionRecord motion;
  motion.m_acRefIdx = {0, 1, 2, 3};
  motion.frameToFieldRefIdx();
  // Indices count from 1, so frame index r becomes 2r - 1: 3 becomes 5. This maps 0 to -1, and a
  // -1 already present stays as it is.
  EXPECT_EQ(motion.m_acRefIdx, (std::array<int8_t, 4>{-1, 1, 3, 5}));
  motion.m_acRefIdx = {-1, 1, 2, 3};
  motion.frameToFieldRefIdx();
  EXPECT_EQ(motion.m_acRefIdx[0], -1);

  motion.m_acRefIdx = {0, 1, 2, 4};
  motion.fieldToFrameRefIdx();
  // The way back is (r + 1) >> 1, so field indices 1 and 2 both become frame 1, and 4 becomes 2.
  EXPECT_EQ(motion.m_acRefIdx, (std::array<int8_t, 4>{0, 1, 1, 2}));
  motion.m_acRefIdx = {-1, 3, 0, 0};
  motion.fieldToFrameRefIdx();
  // The rounding formula would turn -1 into 0, so a negative index has to be left alone.
  EXPECT_EQ(motion.m_acRefIdx[0], -1);
  EXPECT_EQ(motion.m_acRefIdx[1], 2);
}

TEST(MbMotionRecord, PartitionsAndCopies) {
  MbMotionRecord source;
  source.setAll({5, -3});
  source.setRefIdxAll(2);
  // Block 10 is the first block of 8x8 block 3. After the copy, this single bit makes the
  // prediction flag true for blocks 10, 11, 14 and 15.
  source.m_usMotionPredMask = 1u << 10;
  MbMotionRecord target;
  target.copyPartition8x8(source, 10);
  for (int blk = 0; blk < 16; blk++) {
    const bool inside = kBlock8x8Of[blk] == 3;
    EXPECT_EQ(target.m_aMv[blk], inside ? MotionVector(5, -3) : MotionVector()) << blk;
    EXPECT_EQ(target.getMotionPredFlag(blk), inside) << blk;
  }
  EXPECT_EQ(target.m_acRefIdx, (std::array<int8_t, 4>{0, 0, 0, 2}));

  // The last argument is the first block of the partition: 2 picks the right half, so block 15
  // changes and block 12 keeps its zero vector.
  target.set8x16({1, 1}, 2);
  target.setRefIdx16x8(3, 8);
  EXPECT_EQ(target.m_aMv[15], MotionVector(1, 1));
  EXPECT_EQ(target.m_aMv[12], MotionVector());
  // The 16x8 partition starting at block 8 is the lower half, which holds reference indices 2 and
  // 3.
  EXPECT_EQ(target.m_acRefIdx, (std::array<int8_t, 4>{0, 0, 3, 3}));

  target.reset(-1);
  EXPECT_EQ(target.m_acRefIdx, (std::array<int8_t, 4>{-1, -1, -1, -1}));
  EXPECT_EQ(target.m_aMv[15], MotionVector());
}

// The records are zeroed by whole 16-byte stores and one overlapping store for a tail: every byte must be reached.
TEST(MacroblockRecords, ClearingZeroesEveryMember) {
  MbCoefficientRecord coeffs;
  // A non-zero filler in every byte makes a member that clear() fails to reach differ from a fresh
  // record.
  std::memset(static_cast<void*>(&coeffs), 0xA5, sizeof coeffs);
  coeffs.clear();
  EXPECT_EQ(coeffs.m_asCoeff, MbCoefficientRecord().m_asCoeff);
  EXPECT_EQ(coeffs.m_aucTotalCoeff, MbCoefficientRecord().m_aucTotalCoeff);

  MbMotionRecord motion;
  std::memset(static_cast<void*>(&motion), 0xA5, sizeof motion);
  motion.clear();
  const MbMotionRecord zero;
  EXPECT_EQ(motion.m_aMv, zero.m_aMv);
  EXPECT_EQ(motion.m_bFieldMb, 0);
  EXPECT_EQ(motion.m_acRefIdx, zero.m_acRefIdx);
  EXPECT_EQ(motion.m_aRefPic, zero.m_aRefPic);
  EXPECT_EQ(motion.m_usMotionPredMask, 0);
}

TEST(MotionVector, Arithmetic) {
  MotionVector mv(3, -5);
  mv.halveY();
  // Halving rounds towards zero; an arithmetic shift would give -3.
  EXPECT_EQ(mv, MotionVector(3, -2));
  EXPECT_EQ(MotionVector(100, -100).scaled(128), MotionVector(50, -50));
  // Scaling follows (factor * v + 128) >> 8: -2870 + 128 = -2742 gives -11, and 2870 + 128 = 2998
  // gives 11.
  EXPECT_EQ(MotionVector(7, -7).scaled(-410), MotionVector(-11, 11));
}

/// A picture's records, to hand one to the file tests.
struct Records {
  Records() {
    sps.PicWidthInMbs = 2;
    sps.FrameHeightInMbs = 1;
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(data.init(sps), StatusCode::Ok);
  }
  SequenceParameterSet sps;
  PictureMacroblockData data;
};

TEST(MacroblockData, MotionInformationFileRoundTrip) {
  Records records;
  MacroblockData& mb = records.data.getMbAt(0);
  mb.m_iSliceId = 3;
  mb.m_iMbMode = kMb8x8;
  mb.m_aiSubMbMode = {8, 9, 10, 11};
  mb.m_ucQp = 28;
  mb.m_uiResidualBlockMap = 0xBEEF;
  mb.m_bBilinearPrediction = 1;
  // The last coefficient and the last count are set, so an array that is written or read too short
  // is noticed.
  mb.coeffs().m_asCoeff[383] = -77;
  mb.coeffs().m_aucTotalCoeff[23] = 9;
  mb.motion(1).setMv({-4, 9}, 13);
  mb.motion(1).setRefIdxAll(2);
  mb.motion(0).m_usMotionPredMask = 0x8001;
  mb.mvd(1).setMv({1, -1}, 5);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(mb.write(file), StatusCode::Ok);
  // Pins the size of a file entry; the field offsets used in the next test rest on the same
  // layout.
  EXPECT_EQ(std::ftell(file), 1132);
  // A stream that was written to must be repositioned before it is read.
  std::rewind(file);
  MacroblockData& copy = records.data.getMbAt(1);
  ASSERT_EQ(copy.read(file), StatusCode::Ok);
  EXPECT_EQ(copy.m_iSliceId, 3);
  EXPECT_EQ(copy.m_aiSubMbMode, mb.m_aiSubMbMode);
  EXPECT_EQ(copy.m_uiResidualBlockMap, 0xBEEFu);
  EXPECT_EQ(copy.m_bBilinearPrediction, 1);
  EXPECT_EQ(copy.coeffs().m_asCoeff[383], -77);
  EXPECT_EQ(copy.coeffs().m_aucTotalCoeff[23], 9);
  EXPECT_EQ(copy.motion(1).m_aMv[13], MotionVector(-4, 9));
  EXPECT_EQ(copy.motion(1).m_acRefIdx[3], 2);
  EXPECT_EQ(copy.motion(0).m_usMotionPredMask, 0x8001);
  EXPECT_EQ(copy.mvd(1).m_aMv[5], MotionVector(1, -1));

  // An entry cut short.
  std::rewind(file);
  std::FILE* shortFile = std::tmpfile();
  char bytes[1000];
  // Takes the first 1000 of the 1132 bytes, so the read begins normally and runs out of data
  // partway.
  ASSERT_EQ(std::fread(bytes, 1, sizeof(bytes), file), sizeof(bytes));
  std::fwrite(bytes, 1, sizeof(bytes), shortFile);
  std::rewind(shortFile);
  EXPECT_EQ(copy.read(shortFile), StatusCode::Failure);
  EXPECT_EQ(copy.read(nullptr), StatusCode::Failure);
  std::fclose(file);
  std::fclose(shortFile);
}

TEST(MacroblockData, RefusesEntriesNoCodedMacroblockHolds) {
  // Offsets and sizes of the file entry's fields (its layout), each with a value outside what the coders take.
  struct Case {
    const char* name;
    long offset;
    int size;
    int32_t value;
  };
  // The sums follow the layout: 72 + 768 + 5 passes 384 coefficients of two bytes and lands on
  // count 5. Many of the values lie just past a limit, such as QP 52, count 17 and vertical
  // component -2049.
  const Case cases[] = {
      {"Mode", 8, 4, 32},
      {"NegativeMode", 8, 4, -1},
      {"SubMode", 24 + 8, 4, 7},
      {"IntraMode", 40 + 3, 1, 9},
      {"ChromaMode", 22, 1, 4},
      {"Qp", 56, 1, 52},
      {"SkipFlag", 61, 1, 2},
      {"CoefficientCount", 72 + 768 + 5, 1, 17},
      {"RefIdx", 928 + 2, 1, -2},
      {"VectorAcross", 998 + 4 * 7, 2, 8192},
      {"VectorDown", 864 + 2, 2, -2049},
  };
  Records records;
  MacroblockData& mb = records.data.getMbAt(0);
  mb.m_iMbMode = kMb16x16;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(mb.write(file), StatusCode::Ok);
  MacroblockData& copy = records.data.getMbAt(1);
  std::rewind(file);
  // The undamaged entry must be accepted first, so that each refusal below is due to the one field
  // that was changed.
  ASSERT_EQ(copy.read(file), StatusCode::Ok);
  for (const Case& row : cases) {
    std::rewind(file);
    // Writing the whole entry again removes the damage of the previous row.
    ASSERT_EQ(mb.write(file), StatusCode::Ok);
    ASSERT_EQ(std::fseek(file, row.offset, SEEK_SET), 0);
    // Writes the first size bytes of a four-byte value, which are its low bytes on a little-endian
    // machine.
    std::fwrite(&row.value, 1, static_cast<size_t>(row.size), file);
    std::rewind(file);
    EXPECT_EQ(copy.read(file), StatusCode::InvalidValue) << row.name;
  }
  std::fclose(file);
}

TEST(MacroblockData, AlternativeSet) {
  Records records;
  MacroblockData& mb = records.data.getMbAt(0);
  mb.m_iMbMode = kMb16x8;
  mb.motion(0).setAll({2, 2});
  mb.swapAlternative();  // never saved: nothing happens
  EXPECT_EQ(mb.m_iMbMode, kMb16x8);
  // As long as nothing is saved, getMotion() falls back to the working motion.
  EXPECT_EQ(&mb.getMotion(0), &mb.motion(0));

  mb.saveAlternative();
  mb.m_iMbMode = kMb8x16;
  mb.motion(0).setAll({9, 9});
  // After saving, getMotion() returns the saved set while motion() returns the working one, so the
  // new vector (9, 9) does not show here.
  EXPECT_EQ(mb.getMotion(0).m_aMv[0], MotionVector(2, 2));
  mb.swapAlternative();
  EXPECT_EQ(mb.m_iMbMode, kMb16x8);
  EXPECT_EQ(mb.motion(0).m_aMv[0], MotionVector(2, 2));
  // The swap exchanges the two sets rather than restoring one, so the mode that was being worked
  // on is now the alternative.
  EXPECT_EQ(mb.m_iAltMbMode, kMb8x16);
}

}  // namespace
}  // namespace h264
