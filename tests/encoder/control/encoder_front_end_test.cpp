// The encoder front end's routing: the AVC-mode road hands out the two parameter sets one per call; the scalable road
// creates its sets at the first call and hands them out from the second.

#include "encoder/control/encoder_front_end.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/picture/payload_buffer.h"
#include "encoder/config/encoding_config.h"

namespace h264 {
namespace {

EncodingConfig smallAvcConfig() {
  EncodingConfig config;
  config.AVCMode = 1;
  config.SourceWidth = 32;
  config.SourceHeight = 32;
  config.FrameRate = 30.0;
  config.FramesToBeEncoded = 2;
  config.SymbolMode = 1;
  config.FRExt = 1;
  config.BasisQP = 30.0;
  config.DPBSize = 1;
  config.NumRefFrames = 1;
  config.Log2MaxFrameNum = 4;
  config.Log2MaxPocLsb = 4;
  config.SequenceFormatString = "A0*n{P0}";
  config.MaxRefIdxActiveBL0 = config.MaxRefIdxActiveBL1 = config.MaxRefIdxActiveP = 1;
  config.SearchMode = 4;
  config.SearchRange = 16;
  return config;
}

TEST(EncoderFrontEndTest, AvcModeHandsOutTheSequenceThenThePictureParameterSet) {
  std::unique_ptr<EncoderFrontEnd> frontEnd;
  ASSERT_EQ(EncoderFrontEnd::create(frontEnd), StatusCode::Ok);
  const EncodingConfig config = smallAvcConfig();
  ASSERT_EQ(frontEnd->init(&config), StatusCode::Ok) << failureReason();

  std::vector<int> nalUnitTypes;
  bool more = true;
  for (int call = 0; call < 2; ++call) {
    PayloadBuffer buffer;
    buffer.assign(new uint8_t[1000], 1000);  // the buffer owns the block, as the program's does
    ASSERT_EQ(frontEnd->emitParameterSets(buffer, more), StatusCode::Ok) << failureReason();
    EXPECT_TRUE(frontEnd->isNalReady());
    ASSERT_GT(buffer.getSize(), 1u);
    nalUnitTypes.push_back(buffer.getData()[0] & 0x1F);
    EXPECT_EQ(more, call == 0);
  }
  EXPECT_EQ(nalUnitTypes, (std::vector<int>{7, 8}));
  PayloadBuffer nested;
  nested.assign(new uint8_t[1000], 1000);
  ASSERT_EQ(frontEnd->writeNestedSceneInfoSei(nested), StatusCode::Ok) << failureReason();
  EXPECT_EQ(nested.getData()[0], 6);
  EXPECT_EQ(nested.getData()[1], 28);  // scalable nesting around the scene information
  EXPECT_EQ(frontEnd->uninit(), StatusCode::Ok);
}

TEST(EncoderFrontEndTest, ScalableModeCreatesTheSetsFirstAndThenHandsThemOut) {
  std::unique_ptr<EncoderFrontEnd> frontEnd;
  ASSERT_EQ(EncoderFrontEnd::create(frontEnd), StatusCode::Ok);
  EncodingConfig config = smallAvcConfig();
  config.AVCMode = 0;
  config.NumLayers = 1;
  config.GOPSize = 1;
  config.NumberReferenceFrames = 1;
  LayerConfig& layer = config.getLayer(0);
  layer.SourceWidth = 32;
  layer.SourceHeight = 32;
  layer.FrameRateIn = layer.FrameRateOut = 30.0;
  ASSERT_EQ(frontEnd->init(&config), StatusCode::Ok) << failureReason();

  // The first call only creates the sets (nothing to write); then one set per call.
  std::vector<int> nalUnitTypes;
  bool more = true;
  for (int call = 0; call < 4 && more; ++call) {
    PayloadBuffer buffer;
    buffer.assign(new uint8_t[1000], 1000);
    ASSERT_EQ(frontEnd->emitParameterSets(buffer, more), StatusCode::Ok) << failureReason();
    EXPECT_EQ(frontEnd->isNalReady(), call > 0);
    if (frontEnd->isNalReady()) {
      nalUnitTypes.push_back(buffer.getData()[0] & 0x1F);
    }
  }
  EXPECT_FALSE(more);
  EXPECT_EQ(nalUnitTypes, (std::vector<int>{7, 8, 8}));
  // The quality-layer message, which the program never sends, goes through the core.
  const unsigned levels[] = {0, 1};
  const unsigned bytes[] = {100, 50};
  PayloadBuffer sei;
  sei.assign(new uint8_t[1000], 1000);
  ASSERT_EQ(frontEnd->writeQualityLayerSei(sei, levels, bytes, 2, 0), StatusCode::Ok) << failureReason();
  EXPECT_EQ(sei.getData()[0], 6);
  EXPECT_EQ(sei.getData()[1], 25);  // payload type
  EXPECT_EQ(frontEnd->uninit(), StatusCode::Ok);
  EXPECT_EQ(frontEnd->init(nullptr), StatusCode::Failure);
}

}  // namespace
}  // namespace h264
