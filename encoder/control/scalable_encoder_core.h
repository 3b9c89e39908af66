#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/status.h"
#include "common/base/types.h"
#include "encoder/control/encoder_lists.h"
#include "encoder/layer/access_unit_queue.h"
#include "encoder/layer/layer_core_services.h"
#include "encoder/layer/picture_statistics.h"

namespace h264 {

class ControlMngInterface;
class DecodedPictureBuffer;
class NalUnitWriter;
class ParameterSetStore;
class PayloadBuffer;
class PictureOrderCounter;
class PictureParameterSet;
class ScalableLayerEncoder;
class SeiMessage;
class SequenceParameterSet;
struct EncodingConfig;
struct PicBufferEntry;

/// Turns the per-layer input pictures of the encoder program into access units of the scalable stream. It queues
/// each layer's pictures with the reconstruction buffers the program lends, starts a group of pictures in every
/// layer encoder once the top layer holds a complete group, asks the layers for access unit 0, 1, 2, ... (lowest
/// layer first) and hands the finished access units and the used pictures back.
///
/// It also decides every parameter set and SEI message of the stream (emitParameterSets and the SEI writers), keeps
/// the rate tables the scalability-information SEI is built from, and offers the layer encoders the services that
/// need another layer (they never hold each other).
///
/// Calling order: create, init, emitParameterSets until `more` is false, process per frame, finish, then (after the
/// front end's setFinalSeiPending) one emitParameterSets for the scalability-information SEI, uninit.
class ScalableEncoderCore : public LayerCoreServices {
public:
  using PictureArray = std::array<PicBufferEntry*, kMaxLayers>;
  using PictureLists = std::array<PictureList, kMaxLayers>;
  using LayerEncoderArray = std::array<ScalableLayerEncoder*, kMaxLayers>;
  /// Indexed by dependency id, temporal level and quality level.
  using LayerIdTable = std::array<std::array<std::array<int, 4>, 8>, 8>;
  /// Places for every scalability-information layer of a valid configuration: 8 dependency layers x 8 temporal
  /// levels x 4 quality levels.
  static constexpr std::size_t kMaxSeiLayers = 8 * 8 * 4;

  static StatusCode create(std::unique_ptr<ScalableEncoderCore>& core);
  ScalableEncoderCore();
  ~ScalableEncoderCore() override;
  ScalableEncoderCore(const ScalableEncoderCore&) = delete;
  ScalableEncoderCore& operator=(const ScalableEncoderCore&) = delete;

  /// Failure when a collaborator or one of the first `NumLayers` layer encoders is missing.
  StatusCode init(const LayerEncoderArray& layerEncoders, ParameterSetStore* parameterSets,
                  PictureOrderCounter* pocCounter, NalUnitWriter* nalWriter, ControlMngInterface* controlManager,
                  const EncodingConfig* config, DecodedPictureBuffer* pictureBuffer);
  StatusCode uninit();

  /// One frame: queues each layer's picture and lent buffer (a buffer without a picture comes back at once in the
  /// release list) and codes a group once the top layer's queue holds one.
  StatusCode process(AccessUnitList& accessUnitList, const PictureArray& inputPictures,
                     const PictureArray& reconstructions, PictureLists& outputLists, PictureLists& releaseLists);
  /// Codes what is queued (an incomplete last group), hands everything back and prints every layer's summary.
  StatusCode finish(AccessUnitList& accessUnitList, PictureLists& outputLists, PictureLists& releaseLists,
                    int& pictureCount, double& frameRate);

  // ---- Parameter sets and SEI messages (one NAL unit per call into the caller's buffer) ----
  StatusCode emitParameterSets(PayloadBuffer& nalBuffer, bool& more);
  StatusCode createParameterSets();
  StatusCode writeScalabilityInfoSei(PayloadBuffer& nalBuffer);
  StatusCode writeNestedSceneInfoSei(PayloadBuffer& nalBuffer);
  StatusCode writeSubPictureLayerSei(PayloadBuffer& nalBuffer, unsigned layerId);
  StatusCode writeSubPictureLayerSeiDefault(PayloadBuffer& nalBuffer);
  StatusCode writeMotionConstrainedSliceGroupSetSei(PayloadBuffer& nalBuffer, unsigned sliceGroupId);
  StatusCode writeLayersNotPresentSei(PayloadBuffer& nalBuffer, unsigned count, const unsigned* layerIds);
  StatusCode writeDependencyChangeSei(PayloadBuffer& nalBuffer, unsigned count, const unsigned* layerIds,
                                      const bool* presentFlags, const unsigned* dependentCounts,
                                      const unsigned (*dependentDeltas)[256], const unsigned* sourceDeltas);
  StatusCode writeQualityLayerSei(PayloadBuffer& nalBuffer, const unsigned* qualityLevels, const unsigned* deltaBytes,
                                  unsigned numLevels, unsigned dependencyId);
  /// The next emitParameterSets call writes the scalability-information SEI from the measured rates.
  void setFinalSeiPending() { m_bCreatePending = true; }
  /// A parameter-set NAL unit has been written into the caller's buffer by the last call.
  bool isOutputStarted() const { return m_bOutputStarted; }

  // ---- Inter-layer services (LayerCoreServices) ----
  Frame* findBaseLayerKeyRefFrame(unsigned layer) override;
  Frame* findQualityLayerRefFrame(unsigned layer, int poc) override;
  StatusCode getBaseLayerPredictionIds(int& baseLayerId, int& motionBaseLayerId, int& spatialScalabilityType,
                                       unsigned currentLayer, int poc, PictureStructure structure) override;
  StatusCode getBaseLayerData(Frame*& reconstruction, Frame*& residual, PictureMacroblockData*& mbData,
                              bool& constrainedIntra, bool& extraFlag, int spatialType, unsigned baseLayer, int poc,
                              bool keepMbData, bool& complete, PictureStructure structure) override;
  StatusCode getBaseLayerDataWithFgsMotion(Frame*& reconstruction, Frame*& residual, PictureMacroblockData*& baseMbData,
                                           PictureMacroblockData*& refinedMbData, bool& constrainedIntra,
                                           bool& extraFlag, bool deblockRequest, unsigned baseLayer, int poc,
                                           bool keepMbData, PictureStructure structure) override;
  unsigned takeLayerAccessUnitBits(unsigned layer) override;

  // ---- Tables the layer encoders fill ----
  LayerBitTable& getLayerBitTable() { return m_aadLayerBitTable; }
  LayerBitTable& getLayerRateTable() { return m_aadLayerRateTable; }
  std::array<double, kMaxSeiLayers>& getSeiLayerBitrates() { return m_adSeiLayerBitrates; }
  std::array<double, kMaxSeiLayers>& getSeiLayerFrameRates() { return m_adSeiLayerFrameRates; }
  const LayerIdTable& getSeiLayerIds() const { return m_aaaiSeiLayerIds; }
  AccessUnitQueue& getAccessUnits() { return m_cAccessUnits; }
  bool isInitialised() const { return m_pConfig != nullptr; }

private:
  StatusCode encodeGop(PictureLists& outputLists, PictureLists& releaseLists);
  unsigned completeGroupSize() const;
  StatusCode createLayerParameterSets(unsigned layer, unsigned& spsId, unsigned& ppsId, bool refinementSets);
  StatusCode writeParameterSet(PayloadBuffer& nalBuffer);
  StatusCode chargeLayer(unsigned layer, uint32_t bits);
  StatusCode writeSingleSei(PayloadBuffer& nalBuffer, std::unique_ptr<SeiMessage> message, bool chargeLayer0);

  LayerBitTable m_aadLayerBitTable{};
  LayerBitTable m_aadLayerRateTable{};
  LayerIdTable m_aaaiSeiLayerIds{};
  std::vector<const SequenceParameterSet*> m_apSpsQueue;
  std::vector<const PictureParameterSet*> m_apPpsQueue;
  std::size_t m_uiNextSps = 0;
  std::size_t m_uiNextPps = 0;
  std::array<std::vector<PicBufferEntry*>, kMaxLayers> m_aInputQueues;
  std::array<std::vector<PicBufferEntry*>, kMaxLayers> m_aReconQueues;
  ParameterSetStore* m_pParameterSets = nullptr;
  PictureOrderCounter* m_pPocCounter = nullptr;
  NalUnitWriter* m_pNalWriter = nullptr;
  ControlMngInterface* m_pControlManager = nullptr;
  const EncodingConfig* m_pConfig = nullptr;
  DecodedPictureBuffer* m_pPictureBuffer = nullptr;
  bool m_bCreatePending = true;
  bool m_bOutputStarted = false;
  /// The parameter sets exist and their layers are prepared; a later creation run only writes the final SEI.
  bool m_bSetsCreated = false;
  std::array<double, kMaxSeiLayers> m_adSeiLayerBitrates{};
  std::array<double, kMaxSeiLayers> m_adSeiLayerFrameRates{};
  LayerEncoderArray m_apLayerEncoders{};
  AccessUnitQueue m_cAccessUnits;
  bool m_bRoiSeiPending = true;
  unsigned m_uiRoiSeiCounter = 0;
  /// The top layer has coded its first group (which also carries picture 0).
  bool m_bFirstGroupCoded = false;
  SummaryTables m_cSummaryTables;
};

}  // namespace h264
