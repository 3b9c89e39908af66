// The refinement coder on real residuals: each layer requantises what the quality below still misses, the decoder
// reads the layers and both reconstruct the same residual, closer to the target with every layer.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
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
#include "decoder/refinement/fgs_slice_decoder.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/refinement/rq_fgs_encoder.h"

namespace h264 {
namespace {

// Runs the refinement encoder and decoder against each other on a picture of 2x2 macroblocks,
// 32x32 luma samples. The fixture gives both sides equal macroblock data at QP 36, then opens the
// picture on each. A layer is coded into a buffer and decoded from it at once; beyond the layout
// table and the transform, the decoder gets just those bits and a copy of the encoder's slice
// header. Its reconstruction is measured against source minus prediction. One suite codes three
// whole layers, the other stops when a budget runs out.
constexpr int kWidthMbs = 2;
constexpr int kHeightMbs = 2;

// One row of the test tables. The defaults describe an Intra16x16 CABAC picture with whole layers,
// so a row names just what differs, in the order of the fields here, as designated initialisers
// demand.
struct Case {
  const char* name;
  bool cabac = true;
  int mode = kMbIntra16x16;  ///< of every macroblock of the quality below, which has no residual
  bool transform8x8 = false;
  double fraction = 0;     ///< 0: whole layers
  bool inter = false;      ///< a P picture off the key pictures, whose small refinements may be dropped
  bool saturated = false;  ///< a flat residual of nearly the whole sample range (large DC groups)
  /// Scan positions per cycle; 1, sixteen cycles, is what layer 0 of a stream of several layers codes with.
  unsigned grouping = 4;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

// The vector mode is assigned again after the copy construction, so the copy has the grouping size
// whatever the constructor does with that member.
std::unique_ptr<SliceHeader> copyOf(const SliceHeader& header) {
  auto copy = std::make_unique<SliceHeader>(header);
  copy->m_cFgsVectorMode = header.m_cFgsVectorMode;
  return copy;
}

/// Sum of squared differences of the visible luma and chroma samples.
double sse(const Frame& a, const Frame& b) {
  // The loops cover the picture area alone, so margins around the planes do not count. Samples are
  // int16_t and promote to int before the subtraction, so differences of negative residuals do not
  // wrap.
  const YuvPlanes<int16_t> pa = a.getFullSamplePicture().planes();
  const YuvPlanes<int16_t> pb = b.getFullSamplePicture().planes();
  double sum = 0;
  for (int y = 0; y < 16 * kHeightMbs; ++y) {
    for (int x = 0; x < 16 * kWidthMbs; ++x) {
      const double d = pa.luma.at(x, y) - pb.luma.at(x, y);
      sum += d * d;
    }
  }
  // Chroma is 4:2:0: 16x16 samples in each of cb and cr against 32x32 in luma.
  for (int y = 0; y < 8 * kHeightMbs; ++y) {
    for (int x = 0; x < 8 * kWidthMbs; ++x) {
      const double u = pa.cb.at(x, y) - pb.cb.at(x, y);
      const double v = pa.cr.at(x, y) - pb.cr.at(x, y);
      sum += u * u + v * v;
    }
  }
  return sum;
}

class RefinementLayers : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    const Case& c = GetParam();
    ASSERT_EQ(m_cLayout.init(16 * kHeightMbs, 16 * kWidthMbs, 64, 32, 0), StatusCode::Ok);
    // All eight entries point to the same layout, so any index into the table gives the full-size
    // picture.
    m_apLayouts.fill(&m_cLayout);
    m_cSps.profile_idc = 100;
    m_cSps.level_idc = 30;
    m_cSps.seq_parameter_set_id = 0;
    m_cSps.PicWidthInMbs = kWidthMbs;
    m_cSps.FrameHeightInMbs = kHeightMbs;
    m_cPps.entropy_coding_mode_flag = c.cabac;
    m_cPps.transform_8x8_mode_flag = c.transform8x8;
    m_cPps.pic_init_qp = 30;
    m_pHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    // In H.264 terms: slice type 0 is P and 2 is I, NAL unit type 1 is a non-IDR slice and 5 an
    // IDR slice. The temporal level of 1 is what takes the P picture off the key pictures.
    m_pHeader->slice_type = c.inter ? 0 : 2;
    m_pHeader->nal_unit_type = c.inter ? 1 : 5;
    m_pHeader->temporal_level = c.inter ? 1 : 0;
    m_pHeader->num_ref_idx_l0_active = 1;
    // Added to pic_init_qp this gives 30 + 6 = 36, the QP stored in the macroblocks below; the two
    // must agree.
    m_pHeader->slice_qp_delta = 6;
    m_pHeader->m_cFgsVectorMode.GroupingSize = c.grouping;
    ASSERT_EQ(m_pHeader->prepareSliceGroupMap(), StatusCode::Ok);
    // Encoder and decoder get separate but equal macroblock data. Were it shared, comparing their
    // coefficients after a layer would prove nothing.
    for (PictureMacroblockData* data : {&m_cEncoderBase, &m_cDecoderBase}) {
      ASSERT_EQ(data->init(m_cSps), StatusCode::Ok);
      ASSERT_EQ(data->prepareSlice(*m_pHeader, MbAccessMode::Parse), StatusCode::Ok);
      for (int mb = 0; mb < kWidthMbs * kHeightMbs; ++mb) {
        MacroblockNeighbourhood* nb = nullptr;
        // Row first, then column: macroblock 3 is row 3 / 2 = 1, column 3 % 2 = 1.
        ASSERT_EQ(data->prepareMacroblock(nb, mb / kWidthMbs, mb % kWidthMbs), StatusCode::Ok);
        nb->current().m_iMbMode = c.mode;
        nb->current().m_bTransform8x8 = c.transform8x8;
        nb->current().m_ucQp = 36;
        nb->current().m_usBlockDirections = c.inter ? 0x1111 : 0;
      }
    }
    // Clearing matters most for m_pResidual: the test writes nothing into it, so it goes to the
    // encoder as the zero residual of the quality below.
    for (auto* frame : {&m_pSource, &m_pPrediction, &m_pResidual, &m_pTarget, &m_pDecoded}) {
      *frame = std::make_unique<Frame>(m_cLayout, m_cLayout, PictureStructure::Frame);
      ASSERT_EQ((*frame)->init(), StatusCode::Ok);
      ASSERT_EQ((*frame)->clearPicture(), StatusCode::Ok);
    }
    // A picture with edges and texture against a flat prediction.
    const YuvPlanes<int16_t> source = m_pSource->getFullSamplePicture().planes();
    const YuvPlanes<int16_t> prediction = m_pPrediction->getFullSamplePicture().planes();
    for (int y = 0; y < 16 * kHeightMbs; ++y) {
      for (int x = 0; x < 16 * kWidthMbs; ++x) {
        // The sine and the step stay within 38..228, so the cast needs no clamp. The step lies
        // between x = 20 and 21, inside a 4x4 block, which gives that block an edge to code.
        source.luma.at(x, y) = static_cast<int16_t>(128 + 60 * std::sin(0.4 * x + 0.2 * y) + (x > 20 ? 40 : -30));
        prediction.luma.at(x, y) = 128;
      }
    }
    for (int y = 0; y < 8 * kHeightMbs; ++y) {
      for (int x = 0; x < 8 * kWidthMbs; ++x) {
        source.cb.at(x, y) = static_cast<int16_t>(128 + 30 * std::cos(0.5 * x));
        source.cr.at(x, y) = static_cast<int16_t>(128 - 2 * y);
        prediction.cb.at(x, y) = 128;
        prediction.cr.at(x, y) = 128;
      }
    }
    // Luma becomes 250 - 2 = 248 everywhere and cb 5 - 250 = -245, so the energy of a block
    // gathers in its DC: 16 x 248 = 3968 summed over a 4x4 luma block. The cr ramp stays as it
    // was.
    if (c.saturated) {
      for (int y = 0; y < 16 * kHeightMbs; ++y) {
        for (int x = 0; x < 16 * kWidthMbs; ++x) {
          source.luma.at(x, y) = 250;
          prediction.luma.at(x, y) = 2;
        }
      }
      for (int y = 0; y < 8 * kHeightMbs; ++y) {
        for (int x = 0; x < 8 * kWidthMbs; ++x) {
          source.cb.at(x, y) = 5;
          prediction.cb.at(x, y) = 250;
        }
      }
    }
    // Taken after the saturated case has replaced its samples, since the target has to match the
    // source and prediction that the encoder gets.
    ASSERT_EQ(m_pTarget->setDifference(*m_pSource, *m_pPrediction), StatusCode::Ok);

    RQFGSEncoder::Collaborators collaborators;
    collaborators.layouts = m_apLayouts.data();
    collaborators.transformQuantizer = &m_cTransform;
    ASSERT_EQ(m_cEncoder.init(collaborators), StatusCode::Ok);
    ASSERT_EQ(m_cEncoder.setupFromSps(m_cSps), StatusCode::Ok);
    ASSERT_EQ(m_cDecoder.init(m_apLayouts.data(), &m_cTransform, nullptr, nullptr), StatusCode::Ok);
    // Two copies, so that changes the encoder makes to its header while coding do not reach the
    // decoder.
    m_pEncoderHeader = copyOf(*m_pHeader);
    m_pDecoderHeader = copyOf(*m_pHeader);
    RQFGSEncoder::PictureInput input;
    input.sliceHeader = m_pEncoderHeader.get();
    input.mbData = &m_cEncoderBase;
    input.residual = m_pResidual.get();
    input.source = m_pSource.get();
    input.prediction = m_pPrediction.get();
    input.fraction = c.fraction;
    // A fraction of 0 would otherwise read as an empty budget; here it stands for no limit.
    input.unlimited = c.fraction == 0;
    bool done = false;
    ASSERT_EQ(m_cEncoder.preparePicture(input, done), StatusCode::Ok);
    // A picture that is done before its first layer would leave nothing to code.
    ASSERT_FALSE(done);
    ASSERT_EQ(m_cDecoder.openPicture(*m_pDecoderHeader, m_cDecoderBase), StatusCode::Ok);
  }

  /// One layer written and read; false when the encoder ended the picture (a spent budget).
  bool codeLayer(int layer) {
    EXPECT_EQ(m_cEncoder.finishPicture(false, false), StatusCode::Ok) << failureReason();
    // Copied before the slice is coded and before lowerQp moves the encoder on, so the decoder
    // reads the bits with the header they were written under.
    std::unique_ptr<SliceHeader> refinement = copyOf(*m_cEncoder.getSliceHeader());
    // 65536 bytes for 1536 samples, over 42 bytes a sample, so the budget and not the buffer ends
    // a layer.
    std::vector<uint8_t> buffer(1 << 16);
    BitBufferWriter writer;
    EXPECT_EQ(writer.init(buffer.data(), static_cast<uint32_t>(buffer.size())), StatusCode::Ok);
    RQFGSEncoder::SliceOutput output;
    EXPECT_EQ(m_cEncoder.encodeProgressiveSlice(writer, 0, 0, nullptr, output), StatusCode::Ok) << failureReason();
    // The closing 1 bit, as at the end of an H.264 slice payload. It comes before the flush, and
    // the reader takes its bit count after both, so the count includes it.
    EXPECT_EQ(writer.write(1, 1), StatusCode::Ok);
    EXPECT_EQ(writer.flush(), StatusCode::Ok);
    bool done = output.pictureDone;
    if (!done) {
      // Prepares the next, finer layer and may itself report the end of the picture through done.
      // It is skipped when the slice has already ended it.
      EXPECT_EQ(m_cEncoder.lowerQp(output.truncated, done, false, 0, true), StatusCode::Ok);
    }
    BitReadBuffer reader;
    EXPECT_EQ(reader.init(buffer.data(), writer.getWrittenBitCount()), StatusCode::Ok);
    EXPECT_EQ(m_cDecoder.decodeSlice(*refinement, reader), StatusCode::Ok) << failureReason();
    EXPECT_EQ(refinement->quality_level, static_cast<unsigned>(layer));
    // The layer has been decoded by now even when this returns false, so a truncated last layer
    // counts in decodedError.
    return !done;
  }

  // Rebuilds the decoder's residual from the layers read so far and returns its squared distance
  // from the target. The tests call it between layers, so it must leave the decoder able to read
  // the next one.
  double decodedError() {
    EXPECT_EQ(m_cDecoder.reconstructResidualPicture(*m_pDecoded, false), StatusCode::Ok);
    return sse(*m_pDecoded, *m_pTarget);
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
  std::unique_ptr<Frame> m_pSource, m_pPrediction, m_pResidual, m_pTarget, m_pDecoded;
  // Declared last and so destroyed first, before the layouts, headers, frames and macroblock data
  // whose addresses they were given.
  RQFGSEncoder m_cEncoder;
  FgsSliceDecoder m_cDecoder;
};

TEST_P(RefinementLayers, EveryLayerBringsTheResidualCloser) {
  // The error with no layer read, the yardstick for layer 1.
  double previous = decodedError();
  for (int layer = 1; layer <= 3; ++layer) {
    ASSERT_TRUE(codeLayer(layer));
    // Exact equality, checked on macroblock 0: a difference between the two sides would carry over
    // into the layers that build on it.
    ASSERT_EQ(m_cDecoderBase.getMbAt(0).m_pCoeff->m_asCoeff, m_cEncoderBase.getMbAt(0).m_pCoeff->m_asCoeff);
    const double error = decodedError();
    // A layer lowers QP by 6 and so halves the step, which ideally quarters the squared error; 0.6
    // leaves room for blocks that gain less.
    EXPECT_LT(error, previous * 0.6) << "layer " << layer;
    previous = error;
  }
  // Three layers from QP 36 end at QP 18: about 40 dB.
  const double mse = previous / (1.5 * 256 * kWidthMbs * kHeightMbs);
  // The divisor above is 1.5 x 256 x 4 = 1536, the luma and chroma samples together. 38 dB allows
  // a mean squared error of about 10.3.
  EXPECT_GT(10 * std::log10(255.0 * 255.0 / mse), 38.0);
  EXPECT_EQ(m_cEncoder.closePicture(), StatusCode::Ok);
  EXPECT_EQ(m_cDecoder.closePicture(), StatusCode::Ok);
}

using RefinementBudgets = RefinementLayers;

TEST_P(RefinementBudgets, ABudgetStopsTheLayerAndTheStreamStillDecodes) {
  const double before = decodedError();
  int layer = 1;
  // With fraction 0.5 the first call returns false and layer stays 1; with 1.5 the first returns
  // true, the second false, and layer ends at 2. The bound of 3 ends the loop if the budget does
  // not.
  while (codeLayer(layer) && layer < 3) {
    ++layer;
  }
  EXPECT_EQ(layer, static_cast<int>(GetParam().fraction) + 1);
  // The budget is overdrawn, which shows that it was the budget that stopped the coding.
  EXPECT_LT(m_cEncoder.getBudget(), 0);
  EXPECT_LT(decodedError(), before);
  EXPECT_EQ(m_cEncoder.closePicture(), StatusCode::Ok);
  EXPECT_EQ(m_cDecoder.closePicture(), StatusCode::Ok);
}

// GoogleTest builds the test name from this, so row names must be unique in their suite and
// consist of letters, digits and underscores.
std::string rowName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

// The rows cross both entropy coders with intra and inter modes and both transform sizes. None
// sets a fraction, so all run without a limit, as the test of three full layers needs.
INSTANTIATE_TEST_SUITE_P(
    Pictures, RefinementLayers,
    ::testing::Values(Case{.name = "Intra16x16Cabac"}, Case{.name = "Intra16x16Cavlc", .cabac = false},
                      Case{.name = "Intra4x4Cabac", .mode = kMbIntraNxN},
                      Case{.name = "Intra8x8Cavlc", .cabac = false, .mode = kMbIntraNxN, .transform8x8 = true},
                      Case{.name = "Intra8x8Cabac", .mode = kMbIntraNxN, .transform8x8 = true},
                      Case{.name = "InterCabac", .mode = kMb16x16, .inter = true},
                      Case{
                          .name = "Inter8x8Cavlc", .cabac = false, .mode = kMb8x8, .transform8x8 = true, .inter = true},
                      Case{.name = "SaturatedIntra16x16", .saturated = true},
                      Case{.name = "OnePositionPerCycleIntra4x4Cabac", .mode = kMbIntraNxN, .grouping = 1},
                      Case{.name = "OnePositionPerCycleInter8x8Cavlc",
                           .cabac = false,
                           .mode = kMb8x8,
                           .transform8x8 = true,
                           .inter = true,
                           .grouping = 1}),
    rowName);

// The alias gives these rows a suite name of their own, so they do not run the whole-layer test.
// Fractions should stay below 2: from there on the expected layer would be 3, where the loop stops
// in any case.
INSTANTIATE_TEST_SUITE_P(
    Pictures, RefinementBudgets,
    ::testing::Values(Case{.name = "HalfALayer", .fraction = 0.5},
                      Case{.name = "OneAndAHalfCavlc", .cabac = false, .mode = kMbIntraNxN, .fraction = 1.5}),
    rowName);

}  // namespace
}  // namespace h264
