// The scalable core's parameter sets and scalability information, the access-unit queue, and the layer encoder's
// access-unit output and non-required-layer entries.

#include "encoder/control/scalable_encoder_core.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/macroblock/control_mng_interface.h"
#include "common/picture/decoded_picture_buffer.h"
#include "common/picture/payload_buffer.h"
#include "common/picture/pic_buffer_entry.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/rbsp_syntax_reader.h"
#include "common/syntax/sei/layer_dependency_change_sei.h"
#include "common/syntax/sei/layers_not_present_sei.h"
#include "common/syntax/sei/motion_constrained_slice_group_set_sei.h"
#include "common/syntax/sei/quality_layer_info_sei.h"
#include "common/syntax/sei/scalability_info_sei.h"
#include "common/syntax/sei/sub_picture_layer_sei.h"
#include "common/syntax/sei_message.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header_syntax.h"
#include "encoder/config/encoding_config.h"
#include "encoder/control/encoder_front_end.h"
#include "encoder/entropy/bit_buffer_writer.h"
#include "encoder/entropy/counting_bit_writer.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/entropy/vlc_syntax_writer.h"
#include "encoder/layer/access_unit_queue.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {
namespace {

/// Records the parameter sets handed to each layer.
class RecordingControlManager : public ControlMngInterface {
public:
  // Stores the ids instead of the pointers, so the expected calls can be written as plain numbers
  // and do not depend on how long the sets live. Both picture sets are dereferenced, so callers
  // must pass non-null ones.
  StatusCode prepareSequenceForEncoding(const SequenceParameterSet& sps, const PictureParameterSet* keyPps,
                                        const PictureParameterSet* pps) override {
    prepared.push_back({sps.m_uiLayerIndex, keyPps->pic_parameter_set_id, pps->pic_parameter_set_id});
    return StatusCode::Ok;
  }
  StatusCode setLayerParameterSets(const SequenceParameterSet& sps, const PictureParameterSet* keyPps,
                                   const PictureParameterSet* pps) override {
    refinement.push_back({sps.m_uiLayerIndex, keyPps->pic_parameter_set_id, pps->pic_parameter_set_id});
    return StatusCode::Ok;
  }
  // The defaulted equality lets a whole recorded vector be compared with one EXPECT_EQ, which
  // checks the number and order of the calls as well as their arguments.
  struct Call {
    unsigned layer;
    int keyPps;
    int pps;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> prepared;
  std::vector<Call> refinement;
};

// Builds a pyramid in which each layer doubles the one below: 32x32 samples for layer 0 and 64x64
// for layer 1, which is 2x2 and 4x4 macroblocks. Tests override single fields of the result before
// they hand it to CoreFixture.
EncodingConfig layeredConfig(unsigned layers) {
  EncodingConfig config;
  config.NumLayers = layers;
  config.GOPSize = 1;
  // Tests of several temporal levels raise this together with the temporalStages of each layer.
  config.gopStages = 0;
  config.SearchRange = 16;
  config.NumberReferenceFrames = 1;
  for (unsigned i = 0; i < layers; ++i) {
    LayerConfig& layer = config.getLayer(i);
    layer.layerId = i;
    layer.dependencyId = i;
    layer.SourceWidth = 32u << i;
    layer.SourceHeight = 32u << i;
    layer.FrameRateIn = layer.FrameRateOut = 30.0;
    // Each layer predicts from the one directly below, so layer 2 names layer 1. Layer 0 needs its
    // own case, since i - 1 would wrap to the largest unsigned value there.
    layer.BaseLayerId = i == 0 ? LayerConfig::kNone : i - 1;
  }
  return config;
}

/// A core on real writers and store, with a recording control manager and idle layer encoders.
struct CoreFixture {
  // Initialises from the bottom up: the two syntax writers get their bit sinks first, then the NAL
  // writer gets both of them, and the core comes last. The checks are EXPECT because the ASSERT
  // macros return from the function, which a constructor cannot do.
  explicit CoreFixture(const EncodingConfig& configuration) : config(configuration) {
    EXPECT_EQ(headerWriter.init(&bitWriter), StatusCode::Ok);
    EXPECT_EQ(countingWriter.init(&counter), StatusCode::Ok);
    EXPECT_EQ(nalWriter.init(&bitWriter, &headerWriter, &countingWriter), StatusCode::Ok);
    // The braces null the slots from NumLayers on, so the core sees encoders just for the
    // configured layers.
    ScalableEncoderCore::LayerEncoderArray encoders{};
    for (unsigned i = 0; i < config.NumLayers; ++i) {
      layers.push_back(std::make_unique<ScalableLayerEncoder>());
      encoders[i] = layers.back().get();
    }
    EXPECT_EQ(core.init(encoders, &store, &poc, &nalWriter, &control, &config, &dpb), StatusCode::Ok)
        << failureReason();
  }

  /// One emitParameterSets call; the NAL unit type written, or -1 when nothing was written.
  int emit(bool& more, StatusCode expected = StatusCode::Ok) {
    PayloadBuffer buffer;
    buffer.assign(new uint8_t[65536], 65536);  // the program's buffer size
    // Sampled before the call because the first call of a run creates the sets without writing,
    // and the started flag is how that call is told from one that produced a unit.
    const bool startedBefore = core.isOutputStarted();
    EXPECT_EQ(core.emitParameterSets(buffer, more), expected) << failureReason();
    // Three cases count as nothing written: an expected failure, output that has started neither
    // before nor after the call, and a buffer that still has its full 65536 bytes. A written unit
    // shrinks the buffer to its own length.
    if (expected != StatusCode::Ok || (!core.isOutputStarted() && !startedBefore) || buffer.getSize() == 65536) {
      return -1;
    }
    // The low five bits of the first NAL byte are nal_unit_type: 0x67 & 0x1F gives 7, a sequence
    // parameter set.
    return buffer.getData()[0] & 0x1F;
  }

  // A copy, so a test may change or drop its own configuration after building the fixture. The
  // core gets the address of this member, which means the fixture must stay where it was
  // constructed.
  EncodingConfig config;
  BitBufferWriter bitWriter;
  CountingBitWriter counter;
  VlcSyntaxWriter headerWriter{true};
  VlcSyntaxWriter countingWriter{false};
  NalUnitWriter nalWriter;
  ParameterSetStore store;
  PictureOrderCounter poc;
  DecodedPictureBuffer dpb;
  RecordingControlManager control;
  std::vector<std::unique_ptr<ScalableLayerEncoder>> layers;
  // Declared last and therefore destroyed first, while the writers, the store and the layer
  // encoders it was given pointers to still exist.
  ScalableEncoderCore core;
};

/// Runs one SEI builder on a fresh buffer and reads its NAL unit back: emulation prevention removed, the header
/// checked, every message parsed. `chargedBits` is what the builder booked with layer 0.
SeiMessageList buildAndRead(CoreFixture& fixture, const std::function<StatusCode(PayloadBuffer&)>& build,
                            uint32_t& chargedBits, StatusCode expected = StatusCode::Ok) {
  PayloadBuffer buffer;
  buffer.assign(new uint8_t[4096], 4096);
  // The extra-bit counter accumulates over calls, so the charge of one builder is a difference.
  // This lets several builders share one fixture.
  const unsigned before = fixture.layers[0]->getExtraBits();
  EXPECT_EQ(build(buffer), expected) << failureReason();
  chargedBits = fixture.layers[0]->getExtraBits() - before;
  SeiMessageList messages;
  if (expected != StatusCode::Ok) {
    // The size still being the full 4096 is the sign that the builder did not complete a unit,
    // because a completed one cuts the buffer to its length.
    EXPECT_EQ(buffer.getSize(), 4096u) << "a refused message writes nothing";
    return messages;
  }
  std::vector<uint8_t> rbsp;
  // Starts at 1 because byte 0 is the NAL unit header, which is not part of the payload handed to
  // the reader.
  for (uint32_t i = 1; i < buffer.getSize(); ++i) {
    const bool escape =
        buffer.getData()[i] == 3 && rbsp.size() >= 2 && rbsp[rbsp.size() - 1] == 0 && rbsp[rbsp.size() - 2] == 0;
    if (!escape) {
      rbsp.push_back(buffer.getData()[i]);
    }
  }
  EXPECT_EQ(buffer.getData()[0], 6) << "nal_ref_idc 0, nal_unit_type 6";
  // Some builders book nothing, and callers check that themselves. A builder that does book must
  // charge the escaped unit plus 32 bits: a unit of 10 bytes costs 10 * 8 + 32 = 112.
  if (chargedBits != 0) {
    EXPECT_EQ(chargedBits, buffer.getSize() * 8 + 32);
  }
  RbspSyntaxReader reader(rbsp.data(), rbsp.size());
  EXPECT_EQ(readSeiNalUnit(&reader, messages), StatusCode::Ok) << failureReason();
  EXPECT_EQ(messages.size(), 1u);
  return messages;
}

/// A copy of the one message of the list, which must be of the given class.
template <typename Message>
Message only(const SeiMessageList& messages) {
  // The cast gives null for a message of another class. The check is an EXPECT since this function
  // returns a value, and the default-constructed fallback then lets the caller's field checks fail
  // without a null dereference. Returning a copy matters because callers pass a temporary list
  // that dies with the full expression.
  const auto* message = messages.empty() ? nullptr : dynamic_cast<const Message*>(messages.front().get());
  EXPECT_NE(message, nullptr) << "payload type " << (messages.empty() ? -1 : messages.front()->getPayloadType());
  return message != nullptr ? *message : Message();
}

// Follows a complete run of emitParameterSets: one call that creates, six that write one unit
// each, and one too many. Sequence sets get ids 0 and 1. Picture sets get ids 0 to 3, two for each
// layer, with the constrained intra one first.
TEST(ScalableParameterSetsTest, TwoLayersWriteBothSequenceSetsThenFourPictureSets) {
  CoreFixture fixture(layeredConfig(2));
  bool more = true;
  EXPECT_EQ(fixture.emit(more), -1);  // creation only
  std::vector<int> types;
  for (int call = 0; call < 6; ++call) {
    types.push_back(fixture.emit(more));
    // The flag announces whether another unit follows the one just written, so it stays true for
    // calls 0 to 4 and turns false with the sixth unit itself.
    EXPECT_EQ(more, call < 5);
  }
  EXPECT_EQ(types, (std::vector<int>{7, 7, 8, 8, 8, 8}));
  // A call after the last unit fails and leaves the flag false, so a caller has to stop as soon as
  // it sees false.
  fixture.emit(more, StatusCode::Failure);
  EXPECT_FALSE(more);
  // Key pictures use the set without constrained intra prediction (the second of each layer).
  using Call = RecordingControlManager::Call;
  // Each entry reads layer, key picture set, other picture set. Layer 1 owns ids 2 and 3, and its
  // key pictures use 3, hence {1, 3, 2}.
  EXPECT_EQ(fixture.control.prepared, (std::vector<Call>{{0, 1, 0}, {1, 3, 2}}));
  EXPECT_TRUE(fixture.store.findPps(0)->constrained_intra_pred_flag);
  EXPECT_FALSE(fixture.store.findPps(1)->constrained_intra_pred_flag);
  // In H.264, profile 77 is Main and 83 is Scalable Baseline: the base layer is announced as an
  // ordinary stream and the layer above it as a scalable one.
  EXPECT_EQ(fixture.store.findSps(0)->profile_idc, 77);
  EXPECT_EQ(fixture.store.findSps(1)->profile_idc, 83);
}

TEST(ScalableParameterSetsTest, FieldValuesFollowTheLayerOptions) {
  EncodingConfig config = layeredConfig(2);
  // Leaves layer 0 with a single picture set, which moves the ids of layer 1 down from 2 and 3 to
  // 1 and 2.
  config.getLayer(0).constrainedIntraForBase = true;
  // Both QPs lie outside the range 0 to 51 of H.264 and have to be clipped: 52.7 becomes 51 and
  // -0.5 becomes 0.
  config.getLayer(0).QP = 52.7;
  config.getLayer(1).QP = -0.5;
  config.RCDOBlockSizes = 1;
  config.getLayer(1).MbAff = 1;
  // 144 lines are 9 macroblock rows. MBAFF codes macroblocks in vertical pairs, which an odd
  // number of rows cannot be split into.
  config.getLayer(1).SourceHeight = 9 * 16;
  config.gopStages = 3;
  CoreFixture fixture(config);
  bool more = true;
  // One call is enough here, because the first one puts the sets of both layers into the store
  // before a unit is written.
  fixture.emit(more);
  const ParameterSetStore& store = fixture.store;
  // Layer 0 has one picture set (constrained intra), layer 1 has ids 1 and 2.
  ASSERT_NE(store.findPps(0), nullptr);
  EXPECT_TRUE(store.findPps(0)->constrained_intra_pred_flag);
  EXPECT_EQ(store.findPps(1)->seq_parameter_set_id, 1);
  EXPECT_EQ(store.findPps(2)->seq_parameter_set_id, 1);
  EXPECT_EQ(store.findPps(3), nullptr);
  EXPECT_EQ(store.findPps(0)->pic_init_qp, 51);
  EXPECT_EQ(store.findPps(1)->pic_init_qp, 0);
  // The configuration asks for RCDO block sizes once for the whole encoder, yet the base layer's
  // set must stay without the flag.
  EXPECT_FALSE(store.findSps(0)->rdco_block_sizes);
  EXPECT_TRUE(store.findSps(1)->rdco_block_sizes);
  // An odd height in macroblocks ignores MBAFF but keeps the field coding.
  EXPECT_FALSE(store.findSps(1)->mb_adaptive_frame_field_flag);
  EXPECT_FALSE(store.findSps(1)->frame_mbs_only_flag);
  EXPECT_EQ(store.findSps(0)->log2_max_pic_order_cnt_lsb, 7u);
}

// With a region of interest in each layer, the run starts with a sub-picture unit and a slice
// group unit for layer 0, then the same pair for layer 1, before the six parameter sets appear.
TEST(ScalableParameterSetsTest, RoiEntriesPutTwoSeiUnitsPerLayerBeforeTheSets) {
  EncodingConfig config = layeredConfig(2);
  for (unsigned i = 0; i < 2; ++i) {
    config.getLayer(i).NumROI = 1;
    config.getLayer(i).roiSecond[0] = static_cast<int>(2 + i);  // slice group
    config.getLayer(i).roiThird[0] = static_cast<int>(4 + i);   // layer id of the sub-picture
  }
  CoreFixture fixture(config);
  bool more = true;
  EXPECT_EQ(fixture.emit(more), -1);          // creation only
  std::vector<std::pair<int, unsigned>> sei;  // payload type and its one value, for each ROI unit
  for (int call = 0; call < 4; ++call) {
    uint32_t charged = 0;
    const SeiMessageList messages = buildAndRead(
        fixture, [&](PayloadBuffer& b) { return fixture.core.emitParameterSets(b, more); }, charged);
    // These units pass through emitParameterSets and are not booked with layer 0.
    EXPECT_EQ(charged, 0u);
    ASSERT_EQ(messages.size(), 1u);
    // The value to compare sits in a different field of each message class, so the dynamic type
    // decides what is collected. Keeping type and value in one pair lets a single comparison check
    // order, kind and content.
    if (const auto* layer = dynamic_cast<const SubPictureLayerSei*>(messages[0].get())) {
      sei.emplace_back(layer->getPayloadType(), layer->m_uiLayerId);
    } else if (const auto* groups = dynamic_cast<const MotionConstrainedSliceGroupSetSei*>(messages[0].get())) {
      sei.emplace_back(groups->getPayloadType(), groups->slice_group_id[0]);
    }
  }
  using Unit = std::pair<int, unsigned>;
  EXPECT_EQ(sei, (std::vector<Unit>{{23, 4}, {18, 2}, {23, 5}, {18, 3}}));
  std::vector<int> types;
  // The flag is still true after the fourth SEI unit, and the sets that follow have the same order
  // as in a run without regions.
  while (more) {
    types.push_back(fixture.emit(more));
  }
  EXPECT_EQ(types, (std::vector<int>{7, 7, 8, 8, 8, 8}));
}

// 16384 samples are 1024 macroblocks a side, so a frame has 1024 * 1024 = 1048576 of them, more
// than any H.264 level permits. The failure already comes from the first call, the one that
// creates the sets.
TEST(ScalableParameterSetsTest, NoFittingLevelFailsWithItsReason) {
  EncodingConfig config = layeredConfig(1);
  config.getLayer(0).SourceWidth = 16384;
  config.getLayer(0).SourceHeight = 16384;
  CoreFixture fixture(config);
  bool more = true;
  fixture.emit(more, StatusCode::Failure);
  // Failure alone could have many causes, so the recorded reason is checked too.
  EXPECT_NE(failureReason().find("no level"), std::string::npos) << failureReason();
}

// Three stages make four temporal levels, 0 to 3. With one dependency layer and one quality level,
// the scalability layer id equals the temporal level.
TEST(ScalabilityInfoTest, OneLayerOfThreeStagesDependsLevelByLevel) {
  EncodingConfig config = layeredConfig(1);
  config.getLayer(0).temporalStages = 3;
  config.gopStages = 3;
  CoreFixture fixture(config);
  bool more = true;
  fixture.emit(more);
  // Runs the parameter sets to their end first. From here on another call would fail unless a
  // final SEI has been requested.
  while (more) {
    fixture.emit(more);
  }
  // Rates beyond 16 bits saturate instead of wrapping.
  fixture.core.getLayerRateTable()[0][0][0] = 1e9;
  fixture.core.getSeiLayerFrameRates()[0] = 1e6;
  // Reopens the finished output for one more unit: the next emitParameterSets call writes the
  // scalability SEI, NAL unit type 6, instead of failing.
  fixture.core.setFinalSeiPending();
  EXPECT_EQ(fixture.emit(more), 6);
  const ScalableEncoderCore::LayerIdTable& ids = fixture.core.getSeiLayerIds();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(ids[0][static_cast<std::size_t>(t)][0], t);
  }
  // Levels the configuration does not have keep -1 in the table, so -1 can be told from the valid
  // id 0.
  EXPECT_EQ(ids[0][4][0], -1);
  // The final SEI does not prepare the layers again.
  EXPECT_EQ(fixture.control.prepared.size(), 1u);
}

TEST(ScalabilityInfoTest, TheLargestConfigurationFitsTheTables) {
  EncodingConfig config = layeredConfig(8);
  for (unsigned i = 0; i < 8; ++i) {
    // Replaces the doubling of layeredConfig, which would give layer 7 a side of 32 << 7 = 4096
    // samples.
    config.getLayer(i).SourceWidth = 64;
    config.getLayer(i).SourceHeight = 64;
    config.getLayer(i).temporalStages = 6;
    // Three refinement layers on top of the base quality make four quality levels, indices 0 to 3.
    config.getLayer(i).NumFGSLayers = 3.0;
  }
  config.gopStages = 6;
  CoreFixture fixture(config);
  bool more = true;
  fixture.emit(more);
  while (more) {
    fixture.emit(more);
  }
  fixture.core.setFinalSeiPending();
  EXPECT_EQ(fixture.emit(more), 6);  // 8 x 7 x 4 = 224 scalability layers
  // Ids are handed out consecutively from 0, so the last of 224 combinations, at the highest index
  // of each dimension, gets 223.
  EXPECT_EQ(fixture.core.getSeiLayerIds()[7][6][3], 223);
}

// Sends one message through each builder and the reading side on a shared fixture. The charge
// differs by builder: the layers-not-present and dependency-change messages are booked with layer
// 0, while the sub-picture, slice group and quality messages are not.
TEST(ScalableSeiBuildersTest, EveryBuilderWritesOneMessageThatReadsBack) {
  CoreFixture fixture(layeredConfig(2));
  ScalableEncoderCore& core = fixture.core;
  uint32_t charged = 0;

  const auto subPicture = only<SubPictureLayerSei>(buildAndRead(
      fixture, [&](PayloadBuffer& b) { return core.writeSubPictureLayerSei(b, 5); }, charged));
  EXPECT_EQ(subPicture.m_uiLayerId, 5u);
  EXPECT_EQ(charged, 0u);
  const auto byDefault = only<SubPictureLayerSei>(buildAndRead(
      fixture, [&](PayloadBuffer& b) { return core.writeSubPictureLayerSeiDefault(b); }, charged));
  EXPECT_EQ(byDefault.m_uiLayerId, 0u);

  const auto sliceGroups = only<MotionConstrainedSliceGroupSetSei>(buildAndRead(
      fixture, [&](PayloadBuffer& b) { return core.writeMotionConstrainedSliceGroupSetSei(b, 3); }, charged));
  // The minus1 field holds one less than the count, so 0 stands for the one slice group passed in.
  EXPECT_EQ(sliceGroups.num_slice_groups_in_set_minus1, 0u);
  EXPECT_EQ(sliceGroups.slice_group_id[0], 3u);
  EXPECT_TRUE(sliceGroups.exact_sample_value_match_flag);
  EXPECT_FALSE(sliceGroups.frm_rate_info_present_flag);
  EXPECT_EQ(charged, 0u);

  // Zero layer ids in a row need emulation prevention, which the reading side must undo.
  const unsigned missing[] = {0, 0, 0, 255};
  const auto notPresent = only<LayersNotPresentSei>(buildAndRead(
      fixture, [&](PayloadBuffer& b) { return core.writeLayersNotPresentSei(b, 4, missing); }, charged));
  EXPECT_EQ(notPresent.num_layers, 4u);
  EXPECT_EQ(notPresent.layer_id[3], 255u);
  EXPECT_GT(charged, 0u);

  // Parallel arrays with one slot for each layer. Id 4 carries its own dependency list of two
  // deltas, 0 and 3. Id 9 has none and names a source layer by delta 6 instead.
  const unsigned ids[] = {4, 9};
  const bool present[] = {true, false};
  const unsigned counts[] = {2, 0};
  static const unsigned deltas[2][256] = {{0, 3}, {}};
  const unsigned sources[] = {0, 6};
  const auto change = only<LayerDependencyChangeSei>(buildAndRead(
      fixture,
      [&](PayloadBuffer& b) { return core.writeDependencyChangeSei(b, 2, ids, present, counts, deltas, sources); },
      charged));
  EXPECT_EQ(change.num_layers_minus1, 1);
  EXPECT_EQ(change.layers[0].layer_id, 4u);
  EXPECT_EQ(change.layers[0].num_directly_dependent_layers, 2u);
  EXPECT_EQ(change.layers[0].directly_dependent_layer_id_delta_minus1[1], 3u);
  EXPECT_EQ(change.layers[1].layer_id, 9u);
  // With the info flag false the message carries the source delta in place of a list, which is why
  // only that field is checked for the second layer.
  EXPECT_FALSE(change.layers[1].layer_dependency_info_present_flag);
  EXPECT_EQ(change.layers[1].layer_dependency_info_src_layer_id_delta_minus1, 6u);
  EXPECT_GT(charged, 0u);

  // Levels and byte counts are paired by index. A byte count of 0 for the third level is legal and
  // must not end the list early.
  const unsigned levels[] = {0, 16, 32};
  const unsigned bytes[] = {1200, 300, 0};
  const auto quality = only<QualityLayerInfoSei>(buildAndRead(
      fixture, [&](PayloadBuffer& b) { return core.writeQualityLayerSei(b, levels, bytes, 3, 1); }, charged));
  EXPECT_EQ(quality.DependencyId, 1u);
  EXPECT_EQ(quality.NumLevels, 3u);
  EXPECT_EQ(quality.QualityLevel[2], 32u);
  EXPECT_EQ(quality.DeltaBytesRateOfLevel[0], 1200u);
  EXPECT_EQ(charged, 0u);
}

// Two dependency layers with two temporal levels give four scalability layers. A layer depends on
// the temporal level below it in its own dependency layer and on the same level of the base layer,
// where these exist.
TEST(ScalabilityInfoTest, TwoLayersOfTwoLevelsDependOnTheLevelBelowAndTheBase) {
  EncodingConfig config = layeredConfig(2);
  for (unsigned i = 0; i < 2; ++i) {
    config.getLayer(i).temporalStages = 1;
  }
  config.gopStages = 1;
  CoreFixture fixture(config);
  bool more = true;
  fixture.emit(more);
  // The rate table is indexed by dependency, temporal and quality level, the frame rate table by
  // scalability layer id. Both entries belong to layer 3, which is dependency 1 at level 1.
  fixture.core.getLayerRateTable()[1][1][0] = 123.4;
  fixture.core.getSeiLayerFrameRates()[3] = 30.0;
  uint32_t charged = 0;
  const auto sei = only<ScalabilityInfoSei>(buildAndRead(
      fixture, [&](PayloadBuffer& b) { return fixture.core.writeScalabilityInfoSei(b); }, charged));
  EXPECT_GT(charged, 0u);
  ASSERT_EQ(sei.num_layers_minus1, 3);
  // Layer ids: (dependency 0, level 0) 0, (0, 1) 1, (1, 0) 2, (1, 1) 3.
  const std::vector<std::vector<unsigned>> deltas = {{}, {1}, {2}, {1, 2}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ScalabilityInfoSei::Layer& layer = sei.layer(i);
    EXPECT_EQ(layer.dependency_level, static_cast<unsigned>(i / 2));
    EXPECT_EQ(layer.temporal_level, static_cast<unsigned>(i % 2));
    // ASSERT, because the loop below indexes the parsed list up to the expected size.
    ASSERT_EQ(layer.num_directly_dependent_layers, deltas[static_cast<std::size_t>(i)].size());
    for (std::size_t k = 0; k < deltas[static_cast<std::size_t>(i)].size(); ++k) {
      // A delta is the layer's own id minus the id it depends on. Layer 3 lists 1 and 2, which are
      // layers 2 and 1; layer 2 lists 2, which is layer 0.
      EXPECT_EQ(layer.directly_dependent_layers_id_delta[k], deltas[static_cast<std::size_t>(i)][k]);
    }
    // Width in macroblocks minus one: 32 / 16 - 1 = 1 for the base layer and 64 / 16 - 1 = 3 above
    // it.
    EXPECT_EQ(layer.frm_width_in_mbs_minus1, i < 2 ? 1u : 3u);
  }
  // 123.4 loses its fraction to become 123, and the frame rate is sent in units of 1/256, so 30.0
  // becomes 7680.
  EXPECT_EQ(sei.layer(3).avg_bitrate, 123u);
  EXPECT_EQ(sei.layer(3).avg_frm_rate, 30u * 256);
}

TEST(ScalableSeiBuildersTest, ValuesTheirFieldsCannotHoldAreRefused) {
  CoreFixture fixture(layeredConfig(1));
  ScalableEncoderCore& core = fixture.core;
  uint32_t charged = 0;
  // 256 needs 9 bits, one more than an 8-bit field has.
  const unsigned wide[] = {256};
  // Sixteen zero entries, so in the case of 16 levels the count is the one value out of range and
  // reading the array stays within bounds.
  const unsigned levels[16] = {};
  const bool present[] = {false};
  const unsigned zero[] = {0};
  static const unsigned deltas[1][256] = {};
  // The lambdas capture the core and the arrays by reference, so the table must be used inside
  // this scope.
  const std::vector<std::pair<const char*, std::function<StatusCode(PayloadBuffer&)>>> cases = {
      {"layer_id of 9 bits", [&](PayloadBuffer& b) { return core.writeLayersNotPresentSei(b, 1, wide); }},
      {"dependency layer_id of 9 bits",
       [&](PayloadBuffer& b) { return core.writeDependencyChangeSei(b, 1, wide, present, zero, deltas, zero); }},
      {"no layers",
       [&](PayloadBuffer& b) { return core.writeDependencyChangeSei(b, 0, wide, present, zero, deltas, zero); }},
      {"16 quality levels", [&](PayloadBuffer& b) { return core.writeQualityLayerSei(b, levels, levels, 16, 0); }},
      {"DependencyId 8", [&](PayloadBuffer& b) { return core.writeQualityLayerSei(b, levels, levels, 1, 8); }},
      {"QualityLevel 256", [&](PayloadBuffer& b) { return core.writeQualityLayerSei(b, wide, levels, 1, 0); }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    // An empty layer list is a plain Failure, whereas a value too wide for its field is reported
    // as InvalidValue.
    const StatusCode expected = std::string(name) == "no layers" ? StatusCode::Failure : StatusCode::InvalidValue;
    buildAndRead(fixture, build, charged, expected);
    // A refused message must not be charged either, or the booked bits would include a unit that
    // was never output.
    EXPECT_EQ(charged, 0u);
  }
}

// The queue finds an access unit by its key and creates it when the key is new. Flushing keeps the
// order of creation, here 0, 8, 4, which is not the order of the keys.
TEST(AccessUnitQueueTest, UnitsMeetByKeyAndLeaveInCreationOrder) {
  AccessUnitQueue queue;
  auto unit = [](uint8_t tag) {
    auto* block = new uint8_t[1]{tag};
    auto* view = new TaggedPayloadView();
    view->init(block, 1);
    return view;
  };
  queue.getAccessUnit(0).nalUnits.push_back(unit(1));
  queue.getAccessUnit(8).nalUnits.push_back(unit(2));
  queue.getAccessUnit(0).nalUnits.push_back(unit(3));  // a second layer's picture of POC 0
  queue.getAccessUnit(4).nalUnits.push_back(unit(4));
  EXPECT_EQ(queue.size(), 3u);
  AccessUnitList out;
  // Moves the units into the list and leaves the queue empty, so freeing them is now up to the
  // caller. Tag 3 comes out second because it joined the unit of key 0.
  queue.flush(out);
  EXPECT_TRUE(queue.isEmpty());
  std::vector<int> tags;
  for (TaggedPayloadView* view : out) {
    tags.push_back(view->getData()[0]);
    freeNalUnit(view);
  }
  EXPECT_EQ(tags, (std::vector<int>{1, 3, 2, 4}));
}

TEST(AccessUnitOutputTest, AppendCopiesTheUnitAndResetEmptiesTheView) {
  ScalableLayerEncoder encoder;
  TaggedPayloadView view;
  // Binding needs a buffer that ensureNalBuffer has allocated, so it fails on a fresh encoder.
  EXPECT_EQ(encoder.bindNalBuffer(view), StatusCode::Failure);
  ASSERT_EQ(encoder.ensureNalBuffer(64), StatusCode::Ok);
  ASSERT_EQ(encoder.bindNalBuffer(view), StatusCode::Ok);
  EXPECT_EQ(view.getSize(), 64u);
  PayloadBuffer& payload = encoder.m_cNalPayload.get();
  std::memcpy(payload.getData(), "\x06\x05\x01\x80", 4);
  payload.assign(payload.getData(), 4, payload.getOwner(), payload.getOwnerSize());  // as completeNalUnit leaves it

  AccessUnitList list;
  // The last argument decides whether the view is reset after the copy. With false, the view is
  // narrowed from 64 bytes to the 4 of the finished unit.
  ASSERT_EQ(encoder.appendNalUnit(list, view, false), StatusCode::Ok);
  EXPECT_EQ(view.getSize(), 4u);  // still the unit in the layer's buffer
  ASSERT_EQ(encoder.appendNalUnit(list, view, true), StatusCode::Ok);
  EXPECT_EQ(view.getData(), nullptr);
  ASSERT_EQ(list.size(), 2u);
  // The list holds its own copies, so the layer's buffer can be reused for the next unit while
  // earlier ones wait for output.
  EXPECT_NE(list.front()->getData(), payload.getData());
  EXPECT_EQ(std::memcmp(list.front()->getData(), "\x06\x05\x01\x80", 4), 0);
  // The buffer grows, and never shrinks.
  ASSERT_EQ(encoder.ensureNalBuffer(100000), StatusCode::Ok);
  ASSERT_EQ(encoder.ensureNalBuffer(10), StatusCode::Ok);
  ASSERT_EQ(encoder.bindNalBuffer(view), StatusCode::Ok);
  // Binding again covers the full capacity. It is 100000 because the request for 10 left the
  // larger buffer in place.
  EXPECT_EQ(view.getSize(), 100000u);
  for (TaggedPayloadView* unit : list) {
    freeNalUnit(unit);
  }
}

// An entry lists pictures of lower dependency layers that the target can be decoded without. Each
// row states which base layer and quality the slice predicts from and what may then be named.
TEST(NonRequiredLayerTest, EntriesNeverNameWhatTheTargetNeeds) {
  struct Row {
    const char* name;
    unsigned dependency;
    int base;
    // Qualities above this one in the base layer are not needed: with base quality 1, the pictures
    // (0, 2) and (0, 3) are listed, and with 3 nothing is left over.
    unsigned baseQuality;
    int entries;
    std::vector<std::pair<int, int>> pictures;  // of the entry, (dependency, quality)
  };
  const std::vector<Row> rows = {
      {"direct base at top quality", 1, 0, 3, 0, {}},
      {"direct base at quality 1", 1, 0, 1, 1, {{0, 2}, {0, 3}}},
      {"no inter-layer prediction",
       3,
       -1,
       0,
       1,
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}},
      {"base two below", 2, 0, 3, 1, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      {"quality refinement of its own layer", 1, 1, 0, 0, {}},
  };
  ScalableLayerEncoder encoder;
  const SequenceParameterSet sps;
  const PictureParameterSet pps;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SliceHeaderSyntax header(sps, pps);
    header.dependency_id = row.dependency;
    header.m_iBaseLayerDependencyId = row.base;
    header.m_uiBaseQualityLevel = row.baseQuality;
    NonRequiredLayerSei sei;
    ASSERT_EQ(encoder.fillNonRequiredLayerSei(header, sei), StatusCode::Ok);
    // The count is stored minus one, so a message without entries holds -1.
    ASSERT_EQ(sei.NumInfoEntriesMinus1 + 1, row.entries);
    if (row.entries == 0) {
      // Without an entry there is nothing at index 0 to look at, and the repeated call below
      // expects one.
      continue;
    }
    EXPECT_EQ(sei.EntryDependencyId[0], static_cast<int>(row.dependency));
    ASSERT_EQ(sei.NumNonRequiredPicsMinus1[0] + 1, static_cast<int>(row.pictures.size()));
    for (std::size_t i = 0; i < row.pictures.size(); ++i) {
      EXPECT_EQ(sei.pictures[0][i].NonRequiredPicDependencyId, row.pictures[i].first);
      EXPECT_EQ(sei.pictures[0][i].NonRequiredPicQulityLevel, row.pictures[i].second);
      EXPECT_EQ(sei.pictures[0][i].NonRequiredFragmentOrder, 0);
    }
    // A second picture of the same dependency layer in the access unit adds nothing.
    ASSERT_EQ(encoder.fillNonRequiredLayerSei(header, sei), StatusCode::Ok);
    EXPECT_EQ(sei.NumInfoEntriesMinus1, 0);
  }
}

// Drives the front end through a whole session: parameter sets, three pictures, a buffer without a
// picture, a picture without a buffer, then finish and uninit.
TEST(ScalableCoreProcessTest, AGroupIsCodedOnceTheTopLayerHoldsItAndEveryBufferComesBack) {
  EncodingConfig config = layeredConfig(1);
  config.FrameRate = 30.0;
  config.FramesToBeEncoded = 3;
  config.SearchMode = 4;
  config.SymbolMode = 0;
  config.getLayer(0).SymbolMode = 0;
  std::unique_ptr<EncoderFrontEnd> frontEnd;
  ASSERT_EQ(EncoderFrontEnd::create(frontEnd), StatusCode::Ok);
  ASSERT_EQ(frontEnd->init(&config), StatusCode::Ok) << failureReason();
  bool more = true;
  while (more) {
    PayloadBuffer buffer;
    buffer.assign(new uint8_t[65536], 65536);
    ASSERT_EQ(frontEnd->emitParameterSets(buffer, more), StatusCode::Ok) << failureReason();
  }

  // Picture buffers as the program lends them: (2 + 4) x (2 + 8) macroblocks of 384 bytes, mid-grey.
  const std::size_t size = 384 * 6 * 10;
  // The front end works with raw pointers to these entries, so the vectors keep memory and entries
  // alive until after uninit.
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<std::unique_ptr<PicBufferEntry>> entries;
  auto picture = [&]() {
    blocks.push_back(std::make_unique<uint8_t[]>(size));
    std::memset(blocks.back().get(), 128, size);
    entries.push_back(std::make_unique<PicBufferEntry>(blocks.back().get(), -1));
    return entries.back().get();
  };
  auto freeUnits = [](AccessUnitList& units) {
    for (TaggedPayloadView* unit : units) {
      freeNalUnit(unit);
    }
    // The pointers are dangling once freed, so the list is emptied before it can be used again.
    units.clear();
  };

  // Declared outside the loop because the calls append to them; the totals are checked after the
  // last frame.
  EncoderFrontEnd::PictureLists outputs;
  EncoderFrontEnd::PictureLists releases;
  std::vector<std::size_t> unitsPerCall;
  for (int frame = 0; frame < 3; ++frame) {
    EncoderFrontEnd::PictureArray inputs{};
    EncoderFrontEnd::PictureArray reconstructions{};
    inputs[0] = picture();
    reconstructions[0] = picture();
    AccessUnitList units;
    ASSERT_EQ(frontEnd->process(units, inputs, reconstructions, outputs, releases), StatusCode::Ok) << failureReason();
    unitsPerCall.push_back(units.size());
    freeUnits(units);
  }
  // GOPSize 1: the first group holds pictures 0 and 1, each later group one picture.
  EXPECT_EQ(unitsPerCall[0], 0u);
  EXPECT_GT(unitsPerCall[1], 0u);
  EXPECT_GT(unitsPerCall[2], 0u);
  EXPECT_EQ(outputs[0].size(), 3u);
  // Three inputs and three reconstructions make six buffers, and each must come back for the
  // lender to reuse it.
  EXPECT_EQ(releases[0].size(), 6u);  // every input and every reconstruction buffer

  // A reconstruction buffer lent without a picture comes back at once.
  EncoderFrontEnd::PictureArray inputs{};
  EncoderFrontEnd::PictureArray reconstructions{};
  reconstructions[0] = picture();
  AccessUnitList units;
  ASSERT_EQ(frontEnd->process(units, inputs, reconstructions, outputs, releases), StatusCode::Ok);
  EXPECT_TRUE(units.empty());
  // The returned entry is the very one just lent, and no access unit is produced for the call.
  EXPECT_EQ(releases[0].back(), reconstructions[0]);
  // An input picture without a reconstruction buffer is refused.
  inputs[0] = picture();
  reconstructions[0] = nullptr;
  EXPECT_EQ(frontEnd->process(units, inputs, reconstructions, outputs, releases), StatusCode::Failure);

  // Nothing is queued at the end: finish still flushes and summarises.
  int pictures = 0;
  double rate = 0.0;
  ASSERT_EQ(frontEnd->finish(units, outputs, releases, pictures, rate), StatusCode::Ok) << failureReason();
  freeUnits(units);
  EXPECT_EQ(frontEnd->uninit(), StatusCode::Ok);
}

}  // namespace
}  // namespace h264
