// The writers against the decoder's readers, which decode real H.264 bit-exactly: what one writes the other must
// read back.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/cabac_context_state.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/entropy/bit_read_buffer.h"
#include "decoder/entropy/cabac_decoder.h"
#include "decoder/entropy/vlc_syntax_reader.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/cabac_encoding_engine.h"
#include "encoder/entropy/cabac_syntax_writer.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"

namespace h264 {
namespace {

struct ResidualCase {
  const char* name;
  int nC;        ///< as the reader takes it; -1 chroma DC
  int maxCoeff;  ///< 4, 15 or 16
  int maxLevel;  ///< largest magnitude drawn
};

/// The measuring writer with its cost-keeping residual entry open to the tests.
struct CostingVlcWriter : VlcSyntaxWriter {
  CostingVlcWriter() : VlcSyntaxWriter(false) {}
  using VlcSyntaxWriter::putResidualBlock;
};

int tableOf(int nC) {
  return nC < 0 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

// Random blocks from sparse to full, with small and (at low QP) very large levels: every coeff_token, total_zeros
// and run_before code, and the level escapes of every suffix length, must read back.
TEST(CavlcResidual, EveryBlockReadsBackAndCountsWhatItWrites) {
  const ResidualCase cases[] = {
      {"nC 0", 0, 16, 3},           {"nC 2", 2, 16, 20},
      {"nC 5", 5, 15, 200},         {"nC 9 (fixed length)", 9, 16, 2000},
      {"chroma DC", -1, 4, 40},     {"low QP escapes", 0, 16, 32767},
      {"AC escapes", 3, 15, 32767},
  };
  std::mt19937 random(7);
  for (const ResidualCase& c : cases) {
    for (int trial = 0; trial < 400; ++trial) {
      std::array<int16_t, 16> levels{};
      const int density = 1 + trial % c.maxCoeff;
      std::uniform_int_distribution<int> position(0, c.maxCoeff - 1);
      // Mostly ones (trailing ones), sometimes large levels, the largest magnitude included.
      for (int k = 0; k < density; ++k) {
        const int pick = static_cast<int>(random() % 8);
        int magnitude = pick < 4   ? 1
                        : pick < 7 ? 1 + static_cast<int>(random() % 4)
                                   : 1 + static_cast<int>(random() % c.maxLevel);
        if (trial % 50 == 49) {
          magnitude = c.maxLevel;
        }
        levels[position(random)] = static_cast<int16_t>((random() & 1) != 0 ? -magnitude : magnitude);
      }
      if (trial == 0) {
        levels.fill(0);
      }
      std::array<uint8_t, 512> buffer{};
      BitBufferWriter bits;
      ASSERT_FALSE(failed(bits.init(buffer.data(), buffer.size())));
      VlcSyntaxWriter writer;
      ASSERT_FALSE(failed(writer.init(&bits)));
      int written = 0;
      ASSERT_FALSE(failed(writer.writeResidualBlock(levels.data(), c.maxCoeff, tableOf(c.nC), written))) << c.name;
      const uint32_t length = bits.getWrittenBitCount();
      ASSERT_FALSE(failed(bits.write(1, 1)));  // so the reader sees a stop bit
      ASSERT_FALSE(failed(bits.flush()));

      BitReadBuffer reader;
      ASSERT_FALSE(failed(reader.init(buffer.data(), length + 1)));
      VlcSyntaxReader vlc;
      ASSERT_FALSE(failed(vlc.init(&reader)));
      std::array<int16_t, 16> read{};
      int total = 0;
      ASSERT_FALSE(failed(vlc.readResidualBlock(c.nC, c.maxCoeff, read.data(), total))) << c.name << " " << trial;
      EXPECT_EQ(total, written) << c.name;
      EXPECT_EQ(reader.getBitsRead(), length) << c.name << " " << trial;
      for (int k = 0; k < c.maxCoeff; ++k) {
        ASSERT_EQ(read[k], levels[k]) << c.name << " trial " << trial << " position " << k;
      }

      // Measuring gives the same length and, on the way, the block's coefficient cost.
      CountingBitWriter counter;
      CostingVlcWriter counting;
      ASSERT_FALSE(failed(counting.init(&counter)));
      uint32_t cost = 0;
      ASSERT_FALSE(failed(counting.putResidualBlock(levels.data(), c.maxCoeff, tableOf(c.nC), written, &cost)));
      EXPECT_EQ(static_cast<uint32_t>(counter.getCount()), length) << c.name;
      EXPECT_EQ(written, total) << c.name;
      EXPECT_EQ(cost, VlcSyntaxWriter::coefficientCost(levels.data(), c.maxCoeff)) << c.name << " " << trial;
    }
  }
}

TEST(CavlcResidual, TheExampleBlockAndTheCoefficientCost) {
  // Levels 0, 3, -1, 0, 1 in scan order: TotalCoeff 3, TrailingOnes 2, total_zeros 2.
  const int16_t levels[16] = {0, 3, -1, 0, 1};
  std::array<uint8_t, 16> buffer{};
  BitBufferWriter bits;
  ASSERT_FALSE(failed(bits.init(buffer.data(), buffer.size())));
  VlcSyntaxWriter writer;
  ASSERT_FALSE(failed(writer.init(&bits)));
  int total = 0;
  ASSERT_FALSE(failed(writer.writeResidualBlock(levels, 16, 0, total)));
  EXPECT_EQ(total, 3);
  // coeff_token (3, 2), the two signs, level 3 as levelCode 2, total_zeros 2 of three coefficients, run_before 1
  // with 2 zeros left and 0 with 1 left.
  EXPECT_EQ(bits.getWrittenBitCount(), 18u);
  ASSERT_FALSE(failed(bits.flush()));
  std::string text;
  for (int i = 0; i < 18; ++i) {
    text += ((buffer[i / 8] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
  }
  EXPECT_EQ(text,
            "0000101"
            "01"
            "001"
            "110"
            "01"
            "1");
  // A level above 1 makes the block too costly to zero; ones cost by the run before them.
  EXPECT_EQ(VlcSyntaxWriter::coefficientCost(levels, 16), VlcSyntaxWriter::kCostOfLargeLevel + 3 + 2);
  int16_t sparse[64] = {};
  sparse[3] = 1;   // run 3: 3
  sparse[10] = 1;  // run 6: 2
  sparse[40] = 1;  // run 29: 0
  EXPECT_EQ(VlcSyntaxWriter::coefficientCost8x8(sparse), 5u);
}

TEST(CabacEngine, EveryBinDecodesBackThroughTheDecodingEngine) {
  struct Symbol {
    int kind;  // 0 context, 1 bypass, 2 terminate 0
    int context;
    int bin;
  };
  std::mt19937 random(11);
  std::vector<Symbol> symbols;
  for (int i = 0; i < 20000; ++i) {
    const int kind = random() % 10 < 7 ? 0 : random() % 10 < 9 ? 1 : 2;
    const int context = static_cast<int>(random() % 4);
    // Skewed contexts, so that states travel far in both directions.
    const int bin = kind == 2      ? 0
                    : context == 0 ? (random() % 20 == 0)
                    : context == 1 ? (random() % 20 != 0)
                                   : static_cast<int>(random() & 1);
    symbols.push_back({kind, context, bin});
  }
  constexpr int16_t kInit[4][2] = {{0, 64}, {0, 100}, {-20, 70}, {10, 40}};
  std::vector<uint8_t> buffer(32768);
  BitBufferWriter bits;
  ASSERT_FALSE(failed(bits.init(buffer.data(), static_cast<uint32_t>(buffer.size()))));
  ASSERT_FALSE(failed(bits.write(0b101, 3)));  // the slice header's end: cabac_alignment_one_bit follows
  CabacEncodingEngine engine;
  ASSERT_FALSE(failed(engine.init(&bits)));
  ASSERT_FALSE(failed(engine.start()));
  std::array<CabacContextState, 4> encoderContexts{};
  for (int i = 0; i < 4; ++i) {
    encoderContexts[i].init(kInit[i], 30);
  }
  for (const Symbol& s : symbols) {
    ASSERT_FALSE(failed(s.kind == 0   ? engine.encodeBin(s.bin, encoderContexts[s.context])
                        : s.kind == 1 ? engine.encodeBypass(s.bin)
                                      : engine.encodeTerminate(0)));
  }
  ASSERT_FALSE(failed(engine.encodeTerminate(1)));
  ASSERT_FALSE(failed(engine.finish()));
  ASSERT_FALSE(failed(bits.write(1, 1)));  // rbsp_stop_one_bit
  ASSERT_FALSE(failed(bits.alignWithZeros()));
  const uint32_t length = bits.getWrittenBitCount();
  ASSERT_FALSE(failed(bits.flush()));

  BitReadBuffer reader;
  ASSERT_FALSE(failed(reader.init(buffer.data(), length)));
  uint32_t header = 0;
  ASSERT_FALSE(failed(reader.getBits(header, 3)));
  CabacDecodingEngine decoder;
  ASSERT_FALSE(failed(decoder.setBitReader(&reader)));
  ASSERT_FALSE(failed(decoder.start()));
  std::array<CabacContextState, 4> decoderContexts{};
  for (int i = 0; i < 4; ++i) {
    decoderContexts[i].init(kInit[i], 30);
  }
  for (size_t i = 0; i < symbols.size(); ++i) {
    const Symbol& s = symbols[i];
    const int bin = s.kind == 0   ? decoder.decodeBin(decoderContexts[s.context].m_ucState)
                    : s.kind == 1 ? decoder.decodeBypass()
                                  : decoder.decodeTerminate();
    ASSERT_EQ(bin, s.bin) << "symbol " << i;
  }
  EXPECT_EQ(decoder.decodeTerminate(), 1);
  EXPECT_FALSE(decoder.hasOverrun());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(decoderContexts[i].m_ucState, encoderContexts[i].m_ucState);
  }
}

TEST(CabacEngine, AnEmptySliceEndsInFeAndTheStopBit) {
  std::array<uint8_t, 8> buffer{};
  BitBufferWriter bits;
  ASSERT_FALSE(failed(bits.init(buffer.data(), 8)));
  CabacEncodingEngine engine;
  ASSERT_FALSE(failed(engine.init(&bits)));
  ASSERT_FALSE(failed(engine.start()));
  ASSERT_FALSE(failed(engine.encodeTerminate(1)));
  ASSERT_FALSE(failed(engine.finish()));
  EXPECT_EQ(bits.getWrittenBitCount(), 8u);
  ASSERT_FALSE(failed(bits.write(1, 1)));
  ASSERT_FALSE(failed(bits.alignWithZeros()));
  ASSERT_FALSE(failed(bits.flush()));
  EXPECT_EQ(buffer[0], 0xFE);
  EXPECT_EQ(buffer[1], 0x80);
}

TEST(CabacEngine, BinarisationsMatchTheirStandardBinStrings) {
  // writeLevelPrefix(13) is 13 ones and the Exp-Golomb suffix 0; writeLevelPrefix(12) 12 ones and a zero: the
  // context's use counter counts the context-coded bins.
  for (const auto& [value, contextBins] : {std::pair{12u, 13u}, std::pair{13u, 13u}, std::pair{0u, 1u}}) {
    std::array<uint8_t, 64> buffer{};
    BitBufferWriter bits;
    ASSERT_FALSE(failed(bits.init(buffer.data(), 64)));
    CabacEncodingEngine engine;
    ASSERT_FALSE(failed(engine.init(&bits)));
    ASSERT_FALSE(failed(engine.start()));
    CabacContextState context;
    constexpr int16_t kEven[2] = {0, 64};
    context.init(kEven, 26);
    ASSERT_FALSE(failed(engine.writeLevelPrefix(value, context)));
    EXPECT_EQ(context.m_uiCount, contextBins) << value;
  }
  // A context at pStateIdx 0 that codes its LPS swaps valMPS and stays at 0.
  std::array<uint8_t, 64> buffer{};
  BitBufferWriter bits;
  ASSERT_FALSE(failed(bits.init(buffer.data(), 64)));
  CabacEncodingEngine engine;
  ASSERT_FALSE(failed(engine.init(&bits)));
  ASSERT_FALSE(failed(engine.start()));
  CabacContextState context;
  constexpr int16_t kEven[2] = {0, 64};
  context.init(kEven, 26);
  ASSERT_EQ(context.m_ucState, 1);  // pStateIdx 0, valMPS 1
  ASSERT_FALSE(failed(engine.encodeBin(0, context)));
  EXPECT_EQ(context.m_ucState, 0);
}

TEST(CabacSyntaxWriter, ContextsOfItsOwnStartFromTheirPairs) {
  SequenceParameterSet sps;
  PictureParameterSet pps;
  pps.pic_init_qp = 26;
  SliceHeader header(sps, pps);
  header.slice_type = static_cast<unsigned>(SliceType::P);
  CabacSyntaxWriter writer;
  ASSERT_FALSE(failed(writer.initContexts(header)));
  // (pStateIdx << 1) | valMPS at SliceQP 26: (0, 100) 36 and 1; (0, 50) 13 and 0; (0, 64) 0 and 1; (0, 40) 23 and 0.
  EXPECT_EQ(writer.getContext(CabacSyntaxWriter::kCtxResidualPrediction).m_ucState, 2 * 36 + 1);
  EXPECT_EQ(writer.getContext(CabacSyntaxWriter::kCtxResidualPrediction + 2).m_ucState, 2 * 13);
  EXPECT_EQ(writer.getContext(CabacSyntaxWriter::kCtxBaseMode).m_ucState, 1);
  EXPECT_EQ(writer.getContext(CabacSyntaxWriter::kCtxBilinear).m_ucState, 2 * 23);
  header.slice_type = static_cast<unsigned>(SliceType::I);
  ASSERT_FALSE(failed(writer.initContexts(header)));
  EXPECT_EQ(writer.getContext(CabacSyntaxWriter::kCtxResidualPrediction).m_ucState, 1);
  header.cabac_init_idc = 3;
  header.slice_type = static_cast<unsigned>(SliceType::B);
  EXPECT_EQ(writer.initContexts(header), StatusCode::InvalidValue);
}

}  // namespace
}  // namespace h264
