/*
 * Drives the encoder's control manager with real modules instead of mocks, through the order it
 * needs: init, then a sequence, then a slice, then macroblock calls or the closing of the slice.
 * The fixture owns the modules, parameter sets and picture entry, and the manager gets pointers to
 * them, so a test can change a configuration or parameter-set field between calls and check how
 * the manager reacts. The refusals tested are missing modules, a slice closed twice and a layer
 * index out of range.
 */
#include "encoder/layer/control_mng_encoder.h"

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/deblocking/deblocking_filter.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/dpb_entry.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/cabac_syntax_writer.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/macroblock/encoder_intra_predictor.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/macroblock/slice_coder.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

/// Every module the control manager borrows, wired as the front end wires them, over a 32x32 sequence.
class ControlMngEncoderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // modules() supplies no layer encoders, and init accepts that only in AVC mode.
    m_cConfig.AVCMode = 1;
    ASSERT_EQ(m_cDistortion.init(), StatusCode::Ok);
    // The CAVLC and CABAC writers share one bit writer, so either entropy mode ends up in the same
    // stream buffer; the counting writer has its own counter and leaves the stream alone.
    ASSERT_EQ(m_cStreamWriter.init(&m_cBitWriter), StatusCode::Ok);
    ASSERT_EQ(m_cCountingWriter.init(&m_cCounter), StatusCode::Ok);
    ASSERT_EQ(m_cCabacWriter.init(&m_cBitWriter), StatusCode::Ok);
    // Takes the address of m_cSearch, which is initialised only by the next call.
    ASSERT_EQ(m_cMbEncoder.init(&m_cTransform, &m_cIntra, &m_cSearch, &m_cConfig, &m_cCost, &m_cDistortion),
              StatusCode::Ok);
    ASSERT_EQ(m_cSearch.init(&m_cDistortion, MotionSearchSettings{.searchMode = 4, .searchRange = 16}, &m_cCost,
                             &m_cInterpolator, &m_cTransform, &m_cWeighting),
              StatusCode::Ok);
    m_cSps.profile_idc = 100;
    m_cSps.level_idc = 30;
    m_cSps.seq_parameter_set_id = 0;
    // Two macroblocks of 16 samples give the width of 32 that the layout test expects.
    m_cSps.PicWidthInMbs = 2;
    m_cSps.FrameHeightInMbs = 2;
    m_cSps.log2_max_frame_num = 4;
    m_cSps.num_ref_frames = 1;
    m_cPps.pic_parameter_set_id = 0;
    m_cPps.seq_parameter_set_id = 0;
    m_cPps.num_ref_idx_l0_active = 1;
    m_cPps.num_ref_idx_l1_active = 1;
  }

  // Returns a fresh, complete set on each call, so a test can null one pointer and get the full
  // set back by calling again. The pointers refer to fixture members and hold for the length of
  // one test.
  ControlMngEncoder::Modules modules() {
    ControlMngEncoder::Modules m;
    m.dpb = &m_cDpb;
    m.sliceCoder = &m_cSliceCoder;
    m.streamBitWriter = &m_cBitWriter;
    m.countingBitWriter = &m_cCounter;
    m.nalWriter = &m_cNalWriter;
    m.vlcWriter = &m_cStreamWriter;
    m.countingVlcWriter = &m_cCountingWriter;
    m.mbSyntaxCoder = &m_cSyntaxCoder;
    m.deblockingFilter = &m_cFilter;
    m.mbEncoder = &m_cMbEncoder;
    m.transformQuantizer = &m_cTransform;
    m.intraPredictor = &m_cIntra;
    m.interpolator = &m_cInterpolator;
    m.config = &m_cConfig;
    m.parameterSets = &m_cParameterSets;
    m.weightedPredictor = &m_cWeighting;
    m.cabacWriter = &m_cCabacWriter;
    m.distortion = &m_cDistortion;
    m.motionSearch = &m_cSearch;
    m.costModel = &m_cCost;
    for (int layer = 0; layer < kMaxLayers; ++layer) {
      m.lumaLayouts[layer] = &m_acLumaLayouts[layer];
      m.secondLayouts[layer] = &m_acSecondLayouts[layer];
      m.pocCounters[layer] = &m_acPocCounters[layer];
    }
    return m;
  }

  /// A slice of an intra picture whose macroblock data lives in `m_cEntry`.
  std::unique_ptr<SliceHeader> intraSlice() {
    auto sliceHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    sliceHeader->slice_type = 2;
    sliceHeader->nal_unit_type = 5;
    sliceHeader->nal_ref_idc = 3;
    // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(sliceHeader->prepareSliceGroupMap(), StatusCode::Ok);
    // The entry outlives a single slice: a test that asks for a second one reuses the macroblock
    // data set up for the first.
    if (!m_cEntry.getPictureMbData().isInitialised()) {
      EXPECT_EQ(m_cEntry.getPictureMbData().init(m_cSps), StatusCode::Ok);
    }
    sliceHeader->m_pCurrentDpbEntry = &m_cEntry;
    return sliceHeader;
  }

  EncodingConfig m_cConfig;
  DecodedPictureBuffer m_cDpb;
  ParameterSetStore m_cParameterSets;
  BitBufferWriter m_cBitWriter;
  CountingBitWriter m_cCounter;
  // The constructor flag separates the two: true for the writer that produces the stream, false
  // for the one that only measures.
  VlcSyntaxWriter m_cStreamWriter{true};
  VlcSyntaxWriter m_cCountingWriter{false};
  CabacSyntaxWriter m_cCabacWriter;
  NalUnitWriter m_cNalWriter;
  MbSyntaxCoder m_cSyntaxCoder;
  MacroblockEncoder m_cMbEncoder;
  DeblockingFilter m_cFilter;
  EncoderIntraPredictor m_cIntra;
  QuarterPelMotionSearch m_cSearch;
  SubPelInterpolator m_cInterpolator;
  TransformQuantizer m_cTransform;
  WeightedPredictor m_cWeighting;
  BlockDistortion m_cDistortion;
  RdCostModel m_cCost;
  SliceCoder m_cSliceCoder;
  std::array<YuvBufferLayout, kMaxLayers> m_acLumaLayouts;
  std::array<YuvBufferLayout, kMaxLayers> m_acSecondLayouts;
  std::array<PictureOrderCounter, kMaxLayers> m_acPocCounters;
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  // Must stay ahead of m_cEntry, whose constructor takes it; members are initialised in
  // declaration order.
  YuvBufferLayout m_cEntryLayout;
  DpbEntry m_cEntry{m_cEntryLayout, m_cEntryLayout, false};
  // Declared last so that it is destroyed first, while the modules it points to still exist.
  ControlMngEncoder m_cControl;
};

TEST_F(ControlMngEncoderTest, InitNeedsEveryModuleAndEveryLayer) {
  ControlMngEncoder::Modules missing = modules();
  missing.costModel = nullptr;
  EXPECT_EQ(m_cControl.init(missing), StatusCode::Failure);
  missing = modules();
  // A gap at a high layer index must be noticed as well, not just one in layer 0.
  missing.pocCounters[7] = nullptr;
  EXPECT_EQ(m_cControl.init(missing), StatusCode::Failure);
  // Outside AVC mode every layer needs its encoder.
  m_cConfig.AVCMode = 0;
  EXPECT_EQ(m_cControl.init(modules()), StatusCode::Failure);
  m_cConfig.AVCMode = 1;
  // Succeeds on the same object that refused three times, so a failed init does not block a later
  // one.
  EXPECT_EQ(m_cControl.init(modules()), StatusCode::Ok);
}

TEST_F(ControlMngEncoderTest, AvcModeSequenceSizesTheLayerAndNothingElse) {
  ASSERT_EQ(m_cControl.init(modules()), StatusCode::Ok);
  // A layer other than 0, so that the checks below can tell the layer named by the parameter set
  // from the first one.
  m_cSps.m_uiLayerIndex = 2;
  ASSERT_EQ(m_cControl.prepareSequenceForEncoding(m_cSps, &m_cPps, &m_cPps), StatusCode::Ok);
  EXPECT_EQ(m_cControl.getWidthInMbs(2), 2u);
  EXPECT_EQ(m_cControl.getHeightInMbs(2), 2u);
  EXPECT_EQ(m_acLumaLayouts[2].frameWidth(), 32);
  EXPECT_EQ(m_acSecondLayouts[2].shift(), 1);
  // Layer 0 was never prepared, and preparing layer 2 must not touch its layout.
  EXPECT_FALSE(m_acLumaLayouts[0].isInitialised());
  EXPECT_EQ(m_cControl.setLayerParameterSets(m_cSps, &m_cPps, &m_cPps), StatusCode::Ok);
}

TEST_F(ControlMngEncoderTest, TheSliceWriterFollowsTheEntropyMode) {
  ASSERT_EQ(m_cControl.init(modules()), StatusCode::Ok);
  ASSERT_EQ(m_cControl.prepareSequenceForEncoding(m_cSps, &m_cPps, &m_cPps), StatusCode::Ok);
  std::array<uint8_t, 4096> stream{};
  for (const bool cabac : {false, true}) {
    SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
    // Set before the slice is prepared, since prepareSlice is where the writer gets chosen.
    m_cPps.entropy_coding_mode_flag = cabac;
    auto sliceHeader = intraSlice();
    // Restarts the shared buffer, so the CABAC pass does not continue behind the CAVLC bits.
    ASSERT_EQ(m_cBitWriter.init(stream.data(), static_cast<uint32_t>(stream.size())), StatusCode::Ok);
    ASSERT_EQ(m_cControl.prepareSlice(*sliceHeader, MbAccessMode::Code), StatusCode::Ok);
    EXPECT_EQ(m_cControl.getPictureMbData(), &m_cEntry.getPictureMbData());
    // The casts give both branches of the conditional the common interface type that
    // getCurrentWriter is compared with.
    MbSyntaxWriterIf* expected =
        cabac ? static_cast<MbSyntaxWriterIf*>(&m_cCabacWriter) : static_cast<MbSyntaxWriterIf*>(&m_cStreamWriter);
    EXPECT_EQ(m_cControl.getCurrentWriter(), expected);
    // Starts as true, so the false expected below must come from closeSlice. No macroblock of the
    // four was coded, hence the picture is not complete.
    bool pictureComplete = true;
    bool frameComplete = true;
    EXPECT_EQ(m_cControl.closeSlice(*sliceHeader, pictureComplete, frameComplete), StatusCode::Ok);
    EXPECT_FALSE(pictureComplete);
    // Closing gives up the writer, and a second close without another prepareSlice is refused.
    EXPECT_EQ(m_cControl.getCurrentWriter(), nullptr);
    EXPECT_EQ(m_cControl.closeSlice(*sliceHeader, pictureComplete, frameComplete), StatusCode::Failure);
  }
}

TEST_F(ControlMngEncoderTest, MacroblockCallsNeedAnExistingLayer) {
  ASSERT_EQ(m_cControl.init(modules()), StatusCode::Ok);
  ASSERT_EQ(m_cControl.prepareSequenceForEncoding(m_cSps, &m_cPps, &m_cPps), StatusCode::Ok);
  auto sliceHeader = intraSlice();
  // Filter access works here without a stream buffer, which this test never gives to the bit
  // writer.
  ASSERT_EQ(m_cControl.prepareSlice(*sliceHeader, MbAccessMode::Filter), StatusCode::Ok);
  MacroblockNeighbourhood* neighbourhood = nullptr;
  // Position (1, 1) is the last macroblock of the 2x2 picture.
  ASSERT_EQ(m_cControl.getMbForFiltering(neighbourhood, 1, 1, false), StatusCode::Ok);
  ASSERT_NE(neighbourhood, nullptr);
  EXPECT_EQ(neighbourhood->mbX(), 1);
  EXPECT_EQ(m_cControl.prepareMacroblockForCoding(*neighbourhood, 1, 1, false, false), StatusCode::Ok);

  // Changed after the slice was made and prepared: the calls below must look at the current index.
  // Index 7 is still a layer in the init test, 8 is one too many. Macroblock (0, 0) lies inside
  // the picture, so its position is no reason for the refusals.
  m_cSps.m_uiLayerIndex = 8;
  EXPECT_EQ(m_cControl.prepareSliceForFiltering(*sliceHeader), StatusCode::Failure);
  EXPECT_EQ(m_cControl.prepareMacroblockForFiltering(nullptr, 0, 0, false), StatusCode::Failure);
  EXPECT_EQ(m_cControl.getMbForFiltering(neighbourhood, 0, 0, false), StatusCode::Failure);
  EXPECT_EQ(m_cControl.prepareMacroblockForCoding(*neighbourhood, 0, 0, false, false), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
