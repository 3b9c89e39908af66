/*
 * Checks how the single-layer encoder derives its quantiser and lambda, hands out its parameter
 * sets and refuses bad set-ups. The fixture fills one configuration, wires the bit writers
 * together and passes pointers to its own members through modules(), so a test changes the
 * configuration before calling init(). SequenceRecorder takes the control manager's place: it
 * keeps the parameter set pointers and sizes the shared layouts. emit() turns one encoder call
 * into a byte vector that the tests can inspect.
 */
#include "encoder/control/avc_mode_encoder.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "encoder/config/encoding_config.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

TEST(AvcModeQpTest, QpAndLambdaFollowTheTemporalLevel) {
  struct Row {
    double basisQp;
    double delta;
    unsigned level;
    int qp;
    double lambdaQp;
  };
  const Row rows[] = {
      {30.6, 2.0, 1, 32, 32.6},
      {60.0, 0.0, 0, 51, 52.0},
      {-3.0, 0.0, 0, 0, -3.0},
      // Levels above 5 take level 5's offset.
      {26.0, 3.0, 7, 29, 29.0},
  };
  for (const Row& row : rows) {
    EncodingConfig config;
    config.BasisQP = row.basisQp;
    // The row with level 7 writes slot 5, the one the encoder is expected to read for it, so 26.0
    // + 3.0 yields 29.
    config.DeltaLayerQuant[std::min(row.level, 5u)] = row.delta;
    int qp = 0;
    double lambda = 0;
    AvcModeEncoder::computeQpAndLambda(config, row.level, qp, lambda);
    EXPECT_EQ(qp, row.qp) << row.basisQp;
    EXPECT_DOUBLE_EQ(lambda, 0.85 * std::pow(2.0, row.lambdaQp / 3.0 - 4.0)) << row.basisQp;
  }
}

/// Records what the encoder asks of its control manager, and sizes the layouts as the real one does.
class SequenceRecorder : public ControlMngInterface {
public:
  StatusCode prepareSequenceForEncoding(const SequenceParameterSet& sps, const PictureParameterSet* pps,
                                        const PictureParameterSet*) override {
    m_pSps = &sps;
    m_pPps = pps;
    const int height = static_cast<int>(16 * sps.FrameHeightInMbs);
    const int width = static_cast<int>(16 * sps.PicWidthInMbs);
    // QCIF arrives as 11 by 9 macroblocks, which makes 176 by 144 samples. The encoder gets these
    // same two layouts through Modules, so they are sized here and not in SetUp().
    RETURN_IF_FAILED(m_pFull->init(height, width, 64, 32, 0));
    return m_pHalf->init(height, width, 64, 32, 1);
  }
  YuvBufferLayout* m_pFull = nullptr;
  YuvBufferLayout* m_pHalf = nullptr;
  const SequenceParameterSet* m_pSps = nullptr;
  const PictureParameterSet* m_pPps = nullptr;
};

class AvcModeEncoderTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_cConfig.AVCMode = 1;
    m_cConfig.SourceWidth = 176;
    m_cConfig.SourceHeight = 144;
    m_cConfig.FrameRate = 30;
    m_cConfig.SearchRange = 16;
    m_cConfig.DPBSize = 4;
    m_cConfig.NumRefFrames = 2;
    m_cConfig.Log2MaxFrameNum = 4;
    m_cConfig.Log2MaxPocLsb = 6;
    m_cConfig.SymbolMode = 1;
    m_cConfig.FRExt = 1;
    m_cConfig.BasisQP = 30.4;
    m_cConfig.MaxRefIdxActiveBL0 = 2;
    m_cConfig.MaxRefIdxActiveBL1 = 1;
    m_cConfig.MaxRefIdxActiveP = 2;
    m_cConfig.LoopFilterAlphaC0Offset = -2;
    m_cConfig.SequenceFormatString = "A0*n{P0}";
    m_cConfig.FramesToBeEncoded = 3;
    ASSERT_EQ(m_cStreamWriter.init(&m_cBitWriter), StatusCode::Ok);
    ASSERT_EQ(m_cCountingWriter.init(&m_cCounter), StatusCode::Ok);
    ASSERT_EQ(m_cNalWriter.init(&m_cBitWriter, &m_cStreamWriter, &m_cCountingWriter), StatusCode::Ok);
    m_cControl.m_pFull = &m_cFull;
    m_cControl.m_pHalf = &m_cHalf;
  }

  AvcModeEncoder::Modules modules() {
    return {.config = &m_cConfig,
            .controlManager = &m_cControl,
            .sliceCoder = &m_cSliceCoder,
            .deblockingFilter = &m_cFilter,
            .pocCounter = &m_cPocCounter,
            .nalWriter = &m_cNalWriter,
            .fullLayout = &m_cFull,
            .halfLayout = &m_cHalf,
            .interpolator = &m_cInterpolator,
            .motionSearch = &m_cMotionSearch};
  }

  /// One call into a fresh buffer; the NAL unit bytes when one was written.
  std::vector<uint8_t> emit(AvcModeEncoder& encoder, bool& more, StatusCode expected = StatusCode::Ok) {
    std::vector<uint8_t> block(1000);
    PayloadBuffer buffer;
    buffer.assign(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(encoder.emitParameterSets(buffer, more), expected) << failureReason();
    // An untouched buffer still reports its full 1000 bytes, which is read as nothing written and
    // gives an empty vector. A written one reports the unit's length, and the vector shrinks to
    // it.
    block.resize(buffer.getSize() == block.size() ? 0 : buffer.getSize());
    uint8_t* data = nullptr;
    uint8_t* owner = nullptr;
    uint32_t size = 0;
    uint32_t ownerSize = 0;
    // The vector owns the bytes, so the buffer must let go of them before its destructor runs.
    EXPECT_EQ(buffer.detach(data, size, owner, ownerSize), StatusCode::Ok);
    return block;
  }

  EncodingConfig m_cConfig;
  SequenceRecorder m_cControl;
  SliceCoder m_cSliceCoder;
  DeblockingFilter m_cFilter;
  PictureOrderCounter m_cPocCounter;
  BitBufferWriter m_cBitWriter;
  CountingBitWriter m_cCounter;
  VlcSyntaxWriter m_cStreamWriter{true};
  VlcSyntaxWriter m_cCountingWriter{false};
  NalUnitWriter m_cNalWriter;
  YuvBufferLayout m_cFull;
  YuvBufferLayout m_cHalf;
  SubPelInterpolator m_cInterpolator;
  QuarterPelMotionSearch m_cMotionSearch;
};

TEST_F(AvcModeEncoderTest, ParameterSetsComeOneACall) {
  AvcModeEncoder encoder;
  ASSERT_EQ(encoder.init(modules()), StatusCode::Ok);
  bool more = false;
  const std::vector<uint8_t> sps = emit(encoder, more);
  ASSERT_GE(sps.size(), 4u);
  // 0x67 is nal_ref_idc 3 with unit type 7, a sequence parameter set; the byte after it is
  // profile_idc, 100 for High. 0x68 further down has type 8, a picture parameter set.
  EXPECT_EQ(sps[0], 0x67);
  EXPECT_EQ(sps[1], 100);
  EXPECT_TRUE(more);
  const std::vector<uint8_t> pps = emit(encoder, more);
  ASSERT_GE(pps.size(), 2u);
  EXPECT_EQ(pps[0], 0x68);
  EXPECT_FALSE(more);
  EXPECT_TRUE(encoder.isSequencePrepared());
  // A call after the last set succeeds, writes nothing and leaves the flag false.
  EXPECT_TRUE(emit(encoder, more).empty());
  EXPECT_FALSE(more);

  ASSERT_NE(encoder.getSps(), nullptr);
  const SequenceParameterSet& set = *encoder.getSps();
  EXPECT_EQ(m_cControl.m_pSps, &set);
  EXPECT_EQ(set.PicWidthInMbs, 11u);
  EXPECT_EQ(set.FrameHeightInMbs, 9u);
  // 99 macroblocks at 30 frames a second make 2970 a second, above level 1's limit of 1485 and
  // within level 1.1's 3000.
  EXPECT_EQ(set.level_idc, 11);
  EXPECT_EQ(set.num_ref_frames, 2u);
  EXPECT_TRUE(set.direct_8x8_inference_flag);
  const PictureParameterSet& picture = *encoder.getPps();
  EXPECT_TRUE(picture.entropy_coding_mode_flag);
  EXPECT_TRUE(picture.transform_8x8_mode_flag);
  EXPECT_TRUE(picture.deblocking_filter_parameters_present_flag);
  EXPECT_EQ(picture.pic_init_qp, 30);
  EXPECT_EQ(encoder.getTotalBytes(), sps.size() + pps.size() + 8);
  EXPECT_EQ(encoder.uninit(), StatusCode::Ok);
}

TEST_F(AvcModeEncoderTest, TwoIdrPicturesAreRefused) {
  // Each repetition is an A and a P picture, so the third of the three frames would start a second
  // IDR period.
  m_cConfig.SequenceFormatString = "*3{A0P1}";
  AvcModeEncoder encoder;
  ASSERT_EQ(encoder.init(modules()), StatusCode::Ok);
  bool more = false;
  emit(encoder, more);
  // The first call still succeeds; the refusal comes with the second and leaves the sequence
  // unprepared, yet uninit() works.
  emit(encoder, more, StatusCode::Failure);
  EXPECT_FALSE(encoder.isSequencePrepared());
  EXPECT_EQ(encoder.uninit(), StatusCode::Ok);
}

TEST_F(AvcModeEncoderTest, InitNeedsEveryModule) {
  AvcModeEncoder encoder;
  AvcModeEncoder::Modules missing = modules();
  // A single null module makes init() fail, and encodeFrame() then fails too, though it is given
  // an existing picture.
  missing.motionSearch = nullptr;
  EXPECT_EQ(encoder.init(missing), StatusCode::Failure);
  PicBufferEntry picture;
  PictureList output;
  PictureList release;
  AccessUnitList units;
  EXPECT_EQ(encoder.encodeFrame(&picture, output, release, units), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
