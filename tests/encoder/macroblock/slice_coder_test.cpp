/*
 * Exercises the slice coder's set-up, its refusal of a B slice and its choice of when to estimate
 * explicit prediction weights. The fixture wires real collaborators together and supplies two flat
 * 32x32 pictures: a source of luma 100 and a reference of luma 200 that sits in both lists. Since
 * both pictures are flat, the expected weight is a plain ratio of the two luma values. The tests
 * change the parameter set flags first and then build a slice header from them.
 */
#include "encoder/macroblock/slice_coder.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "common/macroblock/control_mng_interface.h"
#include "common/macroblock/picture_macroblock_data.h"
#include "common/macroblock/prediction/sub_pel_interpolator.h"
#include "common/macroblock/prediction/weighted_predictor.h"
#include "common/macroblock/transform/transform_quantizer.h"
#include "common/picture/frame.h"
#include "common/picture/reference_frame_array.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "encoder/config/encoding_config.h"
#include "encoder/macroblock/encoder_intra_predictor.h"
#include "encoder/macroblock/macroblock_encoder.h"
#include "encoder/macroblock/mb_syntax_coder.h"
#include "encoder/macroblock/rd_cost_model.h"
#include "encoder/search/block_distortion.h"
#include "encoder/search/quarter_pel_motion_search.h"

namespace h264 {
namespace {

/// Answers the weighting set-up and nothing else.
class WeightingOnly : public ControlMngInterface {
public:
  StatusCode prepareSliceForWeighting(SliceHeader&) override { return StatusCode::Ok; }
};

/// A 32x32 picture whose luma is `luma` everywhere.
std::unique_ptr<Frame> flatFrame(YuvBufferLayout& full, YuvBufferLayout& half, int luma) {
  auto frame = std::make_unique<Frame>(full, half, PictureStructure::Frame);
  // EXPECT is used here because the ASSERT macros return without a value and so fit only functions
  // that return void.
  EXPECT_EQ(frame->init(), StatusCode::Ok);
  // Only the visible 32x32 luma and 16x16 chroma samples are filled; the margin around them is
  // left as init made it.
  const YuvPlanes<int16_t> planes = frame->getFullSamplePicture().planes();
  for (int y = 0; y < 32; ++y) {
    std::fill_n(planes.luma.row(y), 32, static_cast<int16_t>(luma));
  }
  // Chroma is 128 in both the source and the reference, so a weight estimate finds nothing to
  // correct there.
  for (int y = 0; y < 16; ++y) {
    std::fill_n(planes.cb.row(y), 16, static_cast<int16_t>(128));
    std::fill_n(planes.cr.row(y), 16, static_cast<int16_t>(128));
  }
  return frame;
}

// Owns all the objects the coder is given by address, so they live as long as the coder does.
class SliceCoderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(m_cFull.init(32, 32, 64, 32, 0), StatusCode::Ok);
    ASSERT_EQ(m_cHalf.init(32, 32, 64, 32, 1), StatusCode::Ok);
    ASSERT_EQ(m_cDistortion.init(), StatusCode::Ok);
    // The inner object is set up first: the coder takes the macroblock encoder, which in turn
    // takes the distortion object initialised just above.
    ASSERT_EQ(m_cMbEncoder.init(&m_cTransform, &m_cIntra, &m_cSearch, &m_cConfig, &m_cCost, &m_cDistortion),
              StatusCode::Ok);
    ASSERT_EQ(m_cCoder.init(&m_cMbEncoder, &m_cSyntaxCoder, &m_cControl, &m_cConfig, &m_cPoc, &m_cTransform),
              StatusCode::Ok);
    m_cSps.profile_idc = 100;
    m_cSps.level_idc = 30;
    m_cSps.seq_parameter_set_id = 0;
    // Two macroblocks of 16 samples each way give the 32x32 samples of the layouts; the three
    // sizes must change together.
    m_cSps.PicWidthInMbs = 2;
    m_cSps.FrameHeightInMbs = 2;
    m_cPps.pic_parameter_set_id = 0;
    m_cPps.seq_parameter_set_id = 0;
    m_pSource = flatFrame(m_cFull, m_cHalf, 100);
    m_pReference = flatFrame(m_cFull, m_cHalf, 200);
    // The lists receive raw pointers, and m_pReference stays the owner. Both lists share the one
    // picture.
    ASSERT_EQ(m_cList0.push(m_pReference.get()), StatusCode::Ok);
    ASSERT_EQ(m_cList1.push(m_pReference.get()), StatusCode::Ok);
  }

  // Builds the header of a P slice (0) or a B slice (1). Each has one active reference in list 0,
  // and only the B slice has one in list 1.
  std::unique_ptr<SliceHeader> slice(unsigned sliceType) {
    auto sliceHeader = std::make_unique<SliceHeader>(m_cSps, m_cPps);
    sliceHeader->slice_type = sliceType;
    sliceHeader->num_ref_idx_l0_active = 1;
    sliceHeader->num_ref_idx_l1_active = sliceType == 1 ? 1 : 0;
    EXPECT_EQ(sliceHeader->prepareSliceGroupMap(), StatusCode::Ok);
    return sliceHeader;
  }

  EncodingConfig m_cConfig;
  WeightingOnly m_cControl;
  PictureOrderCounter m_cPoc;
  MbSyntaxCoder m_cSyntaxCoder;
  MacroblockEncoder m_cMbEncoder;
  EncoderIntraPredictor m_cIntra;
  QuarterPelMotionSearch m_cSearch;
  TransformQuantizer m_cTransform;
  BlockDistortion m_cDistortion;
  RdCostModel m_cCost;
  SliceCoder m_cCoder;
  YuvBufferLayout m_cFull;
  YuvBufferLayout m_cHalf;
  SequenceParameterSet m_cSps;
  PictureParameterSet m_cPps;
  std::unique_ptr<Frame> m_pSource;
  std::unique_ptr<Frame> m_pReference;
  ReferenceFrameArray m_cList0;
  ReferenceFrameArray m_cList1;
};

TEST_F(SliceCoderTest, InitRefusesMissingCollaboratorsAndASecondInit) {
  SliceCoder coder;
  // The missing syntax coder makes init fail. That uninit then fails too shows that a refused init
  // does not leave the object half initialised.
  EXPECT_EQ(coder.init(&m_cMbEncoder, nullptr, &m_cControl, &m_cConfig, &m_cPoc, &m_cTransform), StatusCode::Failure);
  EXPECT_EQ(coder.uninit(), StatusCode::Failure);
  // These are the arguments SetUp passed with success, so the failure can only come from the coder
  // being initialised already.
  EXPECT_EQ(m_cCoder.init(&m_cMbEncoder, &m_cSyntaxCoder, &m_cControl, &m_cConfig, &m_cPoc, &m_cTransform),
            StatusCode::Failure);
}

TEST_F(SliceCoderTest, ABSliceNeedsTheCoLocatedMacroblockData) {
  auto sliceHeader = slice(1);
  PictureMacroblockData data;
  ASSERT_EQ(data.init(m_cSps), StatusCode::Ok);
  // The list 1 picture was filled with samples but was never given macroblock data, so a B slice
  // has no co-located records to read. The initialised data passed here belongs to the current
  // picture.
  EXPECT_EQ(m_cCoder.encodeAvcSlice(*sliceHeader, m_pSource.get(), &data, m_cList0, m_cList1, 2, 10.0),
            StatusCode::Failure);
  EXPECT_EQ(m_cCoder.encodeAvcSlice(*sliceHeader, nullptr, &data, m_cList0, m_cList1, 2, 10.0), StatusCode::Failure);
}

TEST_F(SliceCoderTest, WeightsAreEstimatedOnlyForExplicitWeighting) {
  struct Row {
    const char* name;
    unsigned sliceType;
    bool weightedPred;
    unsigned weightedBipred;
    bool estimated;
  };
  // In each row the flag of the other slice type points the wrong way. The first P row has
  // weighted_bipred_idc 1, and the implicit B row has weighted_pred_flag set, yet neither may lead
  // to an estimate. A coder that read the wrong flag would fail on all four rows.
  const Row rows[] = {
      {"PWithoutWeightedPred", 0, false, 1, false},
      {"PWithWeightedPred", 0, true, 0, true},
      {"BImplicit", 1, true, 2, false},
      {"BExplicit", 1, false, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_cPps.weighted_pred_flag = row.weightedPred;
    m_cPps.weighted_bipred_idc = row.weightedBipred;
    auto sliceHeader = slice(row.sliceType);
    ASSERT_EQ(m_cCoder.initWeightedPrediction(*sliceHeader, m_pSource.get(), m_cList0, m_cList1), StatusCode::Ok);
    // The denominator is set in every row, also where nothing is estimated. A value of 5 makes 1
    // << 5 = 32 the weight of 1.0, so source 100 over reference 200 gives 32 * 100 / 200 = 16.
    EXPECT_EQ(sliceHeader->luma_log_weight_denom, 5u);
    const PredictionWeightTable& table = sliceHeader->getPredWeightTable(0);
    ASSERT_EQ(table.getCount(), 1u);
    // The table length follows the active reference count, so a P slice has an empty list 1 table.
    EXPECT_EQ(sliceHeader->getPredWeightTable(1).getCount(), row.sliceType == 1 ? 1u : 0u);
    EXPECT_EQ(table[0].luma_weight_flag, row.estimated);
    if (row.estimated) {
      // The reference is twice as bright: half the default weight.
      EXPECT_EQ(table[0].luma_weight, 16);
      // With equal chroma the flag stays off, while the weight itself still holds the default of
      // 32.
      EXPECT_FALSE(table[0].chroma_weight_flag);
      EXPECT_EQ(table[0].chroma_weight[0], 32);
    } else {
      // Without an estimate the entry stays at zero rather than at the default weight of 32, so
      // the flag has to be read before the weight.
      EXPECT_EQ(table[0].luma_weight, 0);
    }
  }
}

}  // namespace
}  // namespace h264
