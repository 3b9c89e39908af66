#include "encoder/layer/scalable_layer_encoder.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/pic_buffer_entry.h"
#include "common/picture/yuv_buffer_layout.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sequence_parameter_set.h"
#include "encoder/config/encoding_config.h"
#include "encoder/layer/layer_core_services.h"

namespace h264 {
namespace {

/// A core that offers layer 0 no base layer.
class NoBaseCore : public LayerCoreServices {
public:
  StatusCode getBaseLayerPredictionIds(int& baseLayer, int& motionBaseLayer, int& spatialType, unsigned, int,
                                       PictureStructure) override {
    baseLayer = motionBaseLayer = -1;
    spatialType = 0;
    return StatusCode::Ok;
  }
  StatusCode getBaseLayerData(Frame*&, Frame*&, PictureMacroblockData*&, bool&, bool&, int, unsigned, int, bool, bool&,
                              PictureStructure) override {
    return StatusCode::Failure;
  }
  StatusCode getBaseLayerDataWithFgsMotion(Frame*&, Frame*&, PictureMacroblockData*&, PictureMacroblockData*&, bool&,
                                           bool&, bool, unsigned, int, bool, PictureStructure) override {
    return StatusCode::Failure;
  }
};

/// One 16x16 layer 0 of `2^stages`-picture groups, its first group loaded and its headers set up.
class ScalableLayerEncoderTest : public ::testing::Test {
protected:
  void start(unsigned stages, int idrPeriod, unsigned numRefFrames = 1) {
    config.NumLayers = 1;
    config.NumberReferenceFrames = numRefFrames;
    config.intraPeriodInGops = EncodingConfig::kNone;
    LayerConfig& layer = config.getLayer(0);
    layer.temporalStages = stages;
    layer.maxDelayFrames = 1000;
    layer.IDRPeriod = idrPeriod;
    layer.InterLayerPred = 0;
    sps.PicWidthInMbs = 1;
    sps.FrameHeightInMbs = 1;
    sps.level_idc = 30;
    sps.log2_max_frame_num = 4;
    sps.log2_max_pic_order_cnt_lsb = 8;
    sps.num_ref_frames = 4;
    ASSERT_EQ(luma.init(16, 16, 64, 32, 0), StatusCode::Ok);
    ASSERT_EQ(second.init(16, 16, 64, 32, 1), StatusCode::Ok);
    ASSERT_EQ(poc.applySps(sps), StatusCode::Ok);
    ASSERT_EQ(
        encoder.init(config, layer, {.core = &core, .pocCounter = &poc, .lumaLayout = &luma, .secondLayout = &second}),
        StatusCode::Ok);
    ASSERT_EQ(encoder.prepareSequence(sps, pps, pps), StatusCode::Ok);
    const unsigned pictures = (1u << stages) + 1;
    samples.assign(pictures, std::vector<uint8_t>(luma.sampleCount(), 128));
    for (auto& picture : samples) {
      entries.emplace_back(picture.data());
    }
    for (auto& entry : entries) {
      input.push_back(&entry);
    }
    ASSERT_EQ(encoder.startGop(accessUnits, input), StatusCode::Ok);
  }

  const SliceHeader& header(unsigned position) { return *encoder.getControlData(position).getSliceHeader(); }

  EncodingConfig config;
  SequenceParameterSet sps;
  PictureParameterSet pps;
  YuvBufferLayout luma;
  YuvBufferLayout second;
  PictureOrderCounter poc;
  NoBaseCore core;
  ScalableLayerEncoder encoder;
  std::vector<std::vector<uint8_t>> samples;
  std::vector<PicBufferEntry> entries;
  LayerPictureQueue input;
  AccessUnitQueue accessUnits;
};

TEST_F(ScalableLayerEncoderTest, FirstGroupHeaders) {
  start(3, 0);
  struct Row {
    unsigned position, nalUnitType, nalRefIdc, sliceType, frameNum, level;
  };
  // Coding order 0, 8, 4, 2, 6, then the odd positions, which are no references.
  const std::vector<Row> rows = {
      {0, 5, 3, 2, 0, 0}, {8, 1, 3, 0, 1, 0}, {4, 1, 2, 1, 2, 1}, {2, 1, 1, 1, 3, 2},
      {6, 1, 1, 1, 4, 2}, {1, 1, 0, 1, 5, 3}, {7, 1, 0, 1, 5, 3},
  };
  for (const Row& row : rows) {
    const SliceHeader& h = header(row.position);
    EXPECT_EQ(h.nal_unit_type, row.nalUnitType) << row.position;
    EXPECT_EQ(h.nal_ref_idc, row.nalRefIdc) << row.position;
    EXPECT_EQ(h.slice_type, row.sliceType) << row.position;
    EXPECT_EQ(h.frame_num, row.frameNum) << row.position;
    EXPECT_EQ(h.temporal_level, row.level) << row.position;
    EXPECT_EQ(h.slice_qp_delta, -26) << row.position;
  }
  EXPECT_EQ(header(4).num_ref_idx_l0_active, 1u);
  EXPECT_EQ(header(4).num_ref_idx_l1_active, 1u);
  EXPECT_TRUE(header(4).num_ref_idx_active_override_flag);
}

TEST_F(ScalableLayerEncoderTest, LaterIdrIsIntraWithFrameNumZeroAndNewId) {
  start(2, 4);
  const SliceHeader& first = header(0);
  const SliceHeader& idr = header(4);
  EXPECT_EQ(first.nal_unit_type, 5u);
  EXPECT_EQ(idr.nal_unit_type, 5u);
  EXPECT_EQ(idr.slice_type, 2u);
  EXPECT_EQ(idr.frame_num, 0u);
  EXPECT_NE(idr.idr_pic_id, first.idr_pic_id);
  // Pictures coded after the IDR picture count frame_num from it and refer to it alone.
  EXPECT_EQ(header(2).frame_num, 1u);
  EXPECT_EQ(header(1).frame_num, 2u);
  EXPECT_EQ(header(2).num_ref_idx_l0_active, 1u);
  EXPECT_EQ(header(2).num_ref_idx_l1_active, 1u);
  EXPECT_NE(encoder.getSourceFrame(0)->m_ucAttribute, 0);  // fenced: coded before the IDR picture
  EXPECT_EQ(encoder.getSourceFrame(4)->m_ucAttribute, 0);
  EXPECT_EQ(encoder.getReferenceMarking().getKeyFrameNums(), (std::deque<unsigned>{0}));
}

TEST_F(ScalableLayerEncoderTest, FrameListsNearestFirst) {
  start(3, 0, 2);
  ReferenceFrameArray list0;
  ReferenceFrameArray list1;
  // Position 4 (d = 2, j = 1): one reference each way.
  ASSERT_EQ(encoder.buildFrameLists(list0, list1, 2, 1, 3, false), StatusCode::Ok);
  ASSERT_EQ(list0.size(), 1);
  ASSERT_EQ(list1.size(), 1);
  EXPECT_EQ(list0.getFrame(1), encoder.getSourceFrame(0));
  EXPECT_EQ(list1.getFrame(1), encoder.getSourceFrame(8));
  SliceHeader& h = *encoder.getControlData(4).getSliceHeader();
  h.num_ref_idx_l0_active = 2;
  h.num_ref_idx_l1_active = 2;
  ASSERT_EQ(encoder.buildFrameLists(list0, list1, 2, 1, 3, false), StatusCode::Ok);
  EXPECT_EQ(list0.getFrame(2), encoder.getSourceFrame(8));
  EXPECT_EQ(list1.getFrame(2), encoder.getSourceFrame(0));
  // Position 2 (d = 1, j = 1) with three references: the lists run out of coarser pictures of the group.
  SliceHeader& h2 = *encoder.getControlData(2).getSliceHeader();
  h2.num_ref_idx_l0_active = 4;
  EXPECT_EQ(encoder.buildFrameLists(list0, list1, 1, 1, 3, false), StatusCode::Failure);
}

TEST_F(ScalableLayerEncoderTest, BaseLayerAvailability) {
  config.getLayer(0).outputLevelShift = 1;  // the odd positions are not coded
  start(2, 0);
  bool usable = true;
  bool motionOnly = true;
  ASSERT_EQ(encoder.getBaseLayerAvailability(2, PictureStructure::Frame, usable, motionOnly), StatusCode::Ok);
  EXPECT_TRUE(usable);
  EXPECT_TRUE(motionOnly);
  ASSERT_EQ(encoder.getBaseLayerAvailability(3, PictureStructure::Frame, usable, motionOnly), StatusCode::Ok);
  EXPECT_FALSE(usable);
  EXPECT_FALSE(motionOnly);  // layer 0 offers nothing of a picture it does not code
  ASSERT_EQ(encoder.getBaseLayerAvailability(40, PictureStructure::Frame, usable, motionOnly), StatusCode::Ok);
  EXPECT_FALSE(usable);
  EXPECT_FALSE(motionOnly);
}

TEST_F(ScalableLayerEncoderTest, IdrPeriodBetweenKeyPicturesIsRefused) {
  config.getLayer(0).temporalStages = 2;
  config.getLayer(0).IDRPeriod = 2;
  EXPECT_EQ(luma.init(16, 16, 64, 32, 0), StatusCode::Ok);
  EXPECT_EQ(second.init(16, 16, 64, 32, 1), StatusCode::Ok);
  EXPECT_EQ(encoder.init(config, config.getLayer(0),
                         {.core = &core, .pocCounter = &poc, .lumaLayout = &luma, .secondLayout = &second}),
            StatusCode::InvalidValue);
}

TEST_F(ScalableLayerEncoderTest, GroupMustBeOpenAndClosedInTurn) {
  start(1, 0);
  EXPECT_EQ(encoder.startGop(accessUnits, input), StatusCode::Failure);
  EXPECT_TRUE(encoder.isGopOpen());
  // An index beyond the group codes nothing.
  LayerPictureQueue reconstructions;
  LayerPictureQueue release;
  LayerBitTable bits{};
  EXPECT_EQ(encoder.encodeAccessUnit(5, accessUnits, input, reconstructions, release, bits), StatusCode::Ok);
}

}  // namespace
}  // namespace h264
