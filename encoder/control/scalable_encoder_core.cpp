/*
 * Collects input pictures and reconstruction buffers in one queue pair per layer and codes them a
 * group at a time. process queues what it gets and starts encodeGop once the top layer holds a
 * complete group; finish codes the remainder and then gathers the statistics. encodeGop walks the
 * access units and, within each, the layers from lowest to highest, then hands the queued buffers
 * back through the output and release lists. The collaborators passed to init are borrowed, and a
 * null m_pConfig marks the core as not initialised.
 */
#include "encoder/control/scalable_encoder_core.h"

#include <cstdio>
#include <new>
#include <span>

#include "encoder/config/encoding_config.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {

StatusCode ScalableEncoderCore::create(std::unique_ptr<ScalableEncoderCore>& core) {
  core.reset(new (std::nothrow) ScalableEncoderCore());
  if (!core) {
    return fail(StatusCode::Failure, "out of memory for the scalable encoder core");
  }
  return StatusCode::Ok;
}

ScalableEncoderCore::ScalableEncoderCore() {
  for (auto& levels : m_aaaiSeiLayerIds) {
    for (auto& qualities : levels) {
      qualities.fill(-1);
    }
  }
}

ScalableEncoderCore::~ScalableEncoderCore() = default;

StatusCode ScalableEncoderCore::init(const LayerEncoderArray& layerEncoders, ParameterSetStore* parameterSets,
                                     PictureOrderCounter* pocCounter, NalUnitWriter* nalWriter,
                                     ControlMngInterface* controlManager, const EncodingConfig* config,
                                     DecodedPictureBuffer* pictureBuffer) {
  // Every check comes before the first assignment, so a failed init leaves the previous state
  // untouched.
  if (parameterSets == nullptr || pocCounter == nullptr || nalWriter == nullptr || controlManager == nullptr ||
      config == nullptr || pictureBuffer == nullptr) {
    return fail(StatusCode::Failure, "scalable core: a collaborator is missing");
  }
  if (config->NumLayers == 0 || config->NumLayers > kMaxLayers) {
    return fail(StatusCode::Failure, "scalable core: %u layers; 1 to %d are possible", config->NumLayers, kMaxLayers);
  }
  for (unsigned layer = 0; layer < config->NumLayers; ++layer) {
    if (layerEncoders[layer] == nullptr) {
      return fail(StatusCode::Failure, "scalable core: layer %u has no encoder", layer);
    }
  }
  m_pParameterSets = parameterSets;
  m_pPocCounter = pocCounter;
  m_pNalWriter = nalWriter;
  m_pControlManager = controlManager;
  m_pConfig = config;
  m_pPictureBuffer = pictureBuffer;
  m_apLayerEncoders.fill(nullptr);
  for (unsigned layer = 0; layer < config->NumLayers; ++layer) {
    m_apLayerEncoders[layer] = layerEncoders[layer];
  }
  m_cAccessUnits.clear();
  m_bFirstGroupCoded = false;
  return StatusCode::Ok;
}

// Buffers still queued are forgotten rather than put on a release list, so finish has to run first
// if the caller wants them back.
StatusCode ScalableEncoderCore::uninit() {
  m_apSpsQueue.clear();
  m_apPpsQueue.clear();
  m_uiNextSps = 0;
  m_uiNextPps = 0;
  m_bCreatePending = true;
  m_bOutputStarted = true;
  m_bSetsCreated = false;
  m_pParameterSets = nullptr;
  m_pPocCounter = nullptr;
  m_pNalWriter = nullptr;
  m_pControlManager = nullptr;
  m_pConfig = nullptr;
  m_pPictureBuffer = nullptr;
  m_apLayerEncoders.fill(nullptr);
  for (unsigned layer = 0; layer < kMaxLayers; ++layer) {
    m_aInputQueues[layer].clear();
    m_aReconQueues[layer].clear();
  }
  m_cAccessUnits.clear();
  return StatusCode::Ok;
}

// The top layer sets the size: 3 temporal stages give 8 pictures, and 9 for the first group, which
// has one extra picture at its start.
unsigned ScalableEncoderCore::completeGroupSize() const {
  const unsigned top = m_pConfig->NumLayers - 1;
  const unsigned stages = m_pConfig->getLayer(top).temporalStages;
  return (1u << stages) + (m_bFirstGroupCoded ? 0u : 1u);
}

StatusCode ScalableEncoderCore::process(AccessUnitList& accessUnitList, const PictureArray& inputPictures,
                                        const PictureArray& reconstructions, PictureLists& outputLists,
                                        PictureLists& releaseLists) {
  if (m_pConfig == nullptr) {
    return fail(StatusCode::Failure, "scalable core: not initialised");
  }
  const unsigned layers = m_pConfig->NumLayers;
  for (unsigned layer = 0; layer < layers; ++layer) {
    if (inputPictures[layer] != nullptr) {
      if (reconstructions[layer] == nullptr) {
        return fail(StatusCode::Failure, "scalable core: layer %u has an input picture without a reconstruction buffer",
                    layer);
      }
      m_aInputQueues[layer].push_back(inputPictures[layer]);
      m_aReconQueues[layer].push_back(reconstructions[layer]);
    } else if (reconstructions[layer] != nullptr) {
      // Without an input picture there is nothing to reconstruct, so the buffer goes straight back
      // to the caller. A layer may also get neither, and then its queue does not grow.
      releaseLists[layer].push_back(reconstructions[layer]);
    }
  }
  const std::size_t queued = m_aInputQueues[layers - 1].size();
  const unsigned complete = completeGroupSize();
  // A call adds at most one picture per layer, so the count normally meets the group size exactly.
  // It can exceed it after encodeGop has failed, because the queues are emptied only at the end of
  // a successful group.
  if (queued > complete) {
    return fail(StatusCode::Failure, "scalable core: the top layer holds %zu pictures; a group has %u", queued,
                complete);
  }
  if (queued == complete) {
    RETURN_IF_FAILED(encodeGop(outputLists, releaseLists));
  }
  m_cAccessUnits.flush(accessUnitList);
  return StatusCode::Ok;
}

StatusCode ScalableEncoderCore::encodeGop(PictureLists& outputLists, PictureLists& releaseLists) {
  const unsigned layers = m_pConfig->NumLayers;
  for (unsigned layer = 0; layer < layers; ++layer) {
    const LayerConfig& config = m_pConfig->getLayer(layer);
    m_apLayerEncoders[layer]->setLayerIdentifiers(config.dependencyId, config.qualityLevel, config.baseDependencyId,
                                                  config.baseQualityLevel);
    // Only a quality layer above level 0 whose base has a lower index takes another encoder as its
    // source; that encoder has then already run for the same access unit. Any other layer gets
    // null, which also removes a source set for an earlier group.
    const bool qualityLevel = config.qualityLevel > 0 && config.BaseLayerId < layer;
    m_apLayerEncoders[layer]->setStructureSource(qualityLevel ? &*m_apLayerEncoders[config.BaseLayerId] : nullptr);
    RETURN_IF_FAILED(m_apLayerEncoders[layer]->startGop(m_cAccessUnits, m_aInputQueues[layer]));
  }
  // A group has at most 2^6 + 1 pictures.
  constexpr unsigned kAccessUnitIndices = 65;
  std::vector<PicBufferEntry*> released;
  // All indices are visited whatever the size of the group, so each layer's encoder is called 65
  // times even for 8 pictures. Layers form the inner loop because a higher layer can predict from
  // the lower layers of the same access unit.
  for (unsigned index = 0; index < kAccessUnitIndices; ++index) {
    for (unsigned layer = 0; layer < layers; ++layer) {
      ScalableLayerEncoder& encoder = *m_apLayerEncoders[layer];
      if (m_pConfig->NonRequiredEnable != 0) {
        encoder.setNonRequiredMode(layer + 1 == layers ? 2u : 1u);
      }
      released.clear();
      const StatusCode status = encoder.encodeAccessUnit(index, m_cAccessUnits, m_aInputQueues[layer],
                                                         m_aReconQueues[layer], released, m_aadLayerBitTable);
      // The buffers are passed on before the status is checked, so those released by a failing
      // call still reach the caller.
      releaseLists[layer].insert(releaseLists[layer].end(), released.begin(), released.end());
      RETURN_IF_FAILED(status);
    }
  }
  for (unsigned layer = 0; layer < layers; ++layer) {
    std::vector<PicBufferEntry*>& recon = m_aReconQueues[layer];
    std::vector<PicBufferEntry*>& input = m_aInputQueues[layer];
    // Reconstructions go on both lists, to be used as output and then recycled; inputs are only
    // released. Both follow the order in which process queued them.
    outputLists[layer].insert(outputLists[layer].end(), recon.begin(), recon.end());
    releaseLists[layer].insert(releaseLists[layer].end(), input.begin(), input.end());
    releaseLists[layer].insert(releaseLists[layer].end(), recon.begin(), recon.end());
    recon.clear();
    input.clear();
  }
  // Set only after success; from here on a complete group is one picture smaller.
  m_bFirstGroupCoded = true;
  return StatusCode::Ok;
}

StatusCode ScalableEncoderCore::finish(AccessUnitList& accessUnitList, PictureLists& outputLists,
                                       PictureLists& releaseLists, int& pictureCount, double& frameRate) {
  if (m_pConfig == nullptr) {
    return fail(StatusCode::Failure, "scalable core: not initialised");
  }
  bool queued = false;
  // Any layer with a queued picture triggers the last group, not just the top one that process
  // counts.
  for (unsigned layer = 0; layer < m_pConfig->NumLayers; ++layer) {
    queued = queued || !m_aInputQueues[layer].empty();
  }
  // An incomplete last group is coded; with nothing queued there is no group.
  if (queued) {
    RETURN_IF_FAILED(encodeGop(outputLists, releaseLists));
  }
  m_cAccessUnits.flush(accessUnitList);
  for (unsigned layer = 0; layer < m_pConfig->NumLayers; ++layer) {
    ScalableLayerEncoder& encoder = *m_apLayerEncoders[layer];
    unsigned count = 0;
    // Each layer starts from the rate left by the layer below, and the first from the caller's
    // value. The caller ends up with the count and rate of the top layer.
    double rate = frameRate;
    RETURN_IF_FAILED(encoder.printSummary(count, rate, std::span<double>(m_adSeiLayerFrameRates),
                                          std::span<double>(m_adSeiLayerBitrates), m_aadLayerBitTable,
                                          m_cSummaryTables));
    pictureCount = static_cast<int>(count);
    frameRate = rate;
    RETURN_IF_FAILED(encoder.storeLayerRates(m_aadLayerBitTable, m_aadLayerRateTable));
  }
  std::printf("\n");
  return StatusCode::Ok;
}

}  // namespace h264
