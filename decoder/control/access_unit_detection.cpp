// The core's scan ahead for the end of an access unit, which only reads headers, and its recognition of a picture
// that is sent twice.

#include <algorithm>
#include <memory>
#include <utility>

#include "common/picture/payload_buffer.h"
#include "common/syntax/picture_order_counter.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/macroblock/slice_syntax_reader.h"

namespace h264 {
namespace {

bool isSliceType(uint32_t nalUnitType) {
  return nalUnitType == 1 || nalUnitType == 5 || nalUnitType == 20 || nalUnitType == 21;
}

}  // namespace

StatusCode ScalableDecoderCore::isNewPicture(PayloadIf& packet, bool& isNew) {
  isNew = false;
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the decoder core is not initialised");
  }
  if (m_uiPendingNalUnits == 0) {
    m_bAccessUnitComplete = false;
    m_bRefinementSlice = false;
    m_auiRefinementSlices.fill(0);
    m_auiQualityForAbove.fill(0);
    for (auto& counts : m_aauiFragmentCount) {
      counts.fill(0);
    }
  } else if (m_bAccessUnitComplete) {
    isNew = true;
    return StatusCode::Ok;
  }
  if (packet.getData() == nullptr || packet.getSize() == 0) {
    m_bAccessUnitComplete = true;
    isNew = true;
    return StatusCode::Ok;
  }

  // Nothing is dropped while scanning, so that every NAL unit is counted.
  m_pcNalUnitReader->setKeepLowerLayers(true);
  uint32_t removedBytes = 0;
  const StatusCode opened = m_pcNalUnitReader->openNalUnit(packet.getData(), packet.getSize(), removedBytes);
  m_pcNalUnitReader->setKeepLowerLayers(false);
  RETURN_IF_FAILED(opened);
  if (!m_bAccessUnitComplete) {
    ++m_uiPendingNalUnits;
  }
  if (m_pcNalUnitReader->isLostPacketMarker()) {
    // Lost-packet NAL units are made by the loss analysis and decoded at once; the stream itself never holds one.
    return fail(StatusCode::Failure, "a lost-packet NAL unit in the stream");
  }

  const uint32_t nalUnitType = m_pcNalUnitReader->getNalUnitType();
  const bool companionUnit = (nalUnitType == 20 || nalUnitType == 21) && m_pcNalUnitReader->getDependencyId() == 0 &&
                             m_pcNalUnitReader->getQualityLevel() == 0;
  if (std::exchange(m_bScanSkipsCompanion, false) && companionUnit) {
    --m_uiPendingNalUnits;
    return m_pcNalUnitReader->closeNalUnit();
  }
  if (!isSliceType(nalUnitType)) {
    // A parameter set, SEI or delimiter that comes first is an access unit of its own; one after slices ends theirs.
    if (m_uiPendingNalUnits > 1) {
      --m_uiPendingNalUnits;
      m_bAccessUnitComplete = true;
    }
    m_bAccessUnitStarted = false;
    isNew = true;
    return m_pcNalUnitReader->closeNalUnit();
  }

  std::unique_ptr<SliceHeader> header;
  const StatusCode headerRead = m_pcSliceSyntaxReader->readSliceHeader(*m_pcNalUnitReader, header,
                                                                       m_uiFirstFragmentMbCount, m_bFirstFragmentFlag);
  if (failed(headerRead) && isCutRefinementHeader(headerRead, header.get())) {
    // A refinement unit cut inside its header is as good as absent: not counted, and dropped when it comes.
    --m_uiPendingNalUnits;
    return m_pcNalUnitReader->closeNalUnit();
  }
  RETURN_IF_FAILED(headerRead);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "the slice reader handed out no slice header");
  }
  const uint32_t dependencyId = header->dependency_id;
  const uint32_t qualityLevel = header->quality_level;
  if (dependencyId >= kMaxLayers || qualityLevel >= 4) {
    return fail(StatusCode::InvalidValue, "a slice of dependency_id %u, quality_level %u", dependencyId, qualityLevel);
  }
  if (isRedundantRepeat(*header, m_aacScannedPrimary)) {
    // A redundant slice whose primary picture is in the access unit: not counted, and dropped when it comes.
    --m_uiPendingNalUnits;
    m_bScanSkipsCompanion = nalUnitType == 1 || nalUnitType == 5;
    return m_pcNalUnitReader->closeNalUnit();
  }
  if (header->fgs_frag_flag) {
    ++m_aauiFragmentCount[dependencyId][qualityLevel];
  }
  if (header->fgs_frag_order > 0) {
    return m_pcNalUnitReader->closeNalUnit();
  }

  m_uiFirstFragmentMbCount = header->num_mbs_in_slice;
  m_bFirstFragmentFlag = header->fgs_frag_flag;
  const unsigned spsId = static_cast<unsigned>(header->getSps().seq_parameter_set_id);
  bool seen = false;
  for (uint32_t i = 0; i < m_uiSeenSpsCount; ++i) {
    seen = seen || m_auiSeenSpsIds[i] == spsId;
  }
  if (!seen && m_uiSeenSpsCount < m_auiSeenSpsIds.size() && spsId < 32) {
    m_auiSeenSpsIds[m_uiSeenSpsCount++] = spsId;
    m_auiSpsLayer[spsId] = dependencyId;
  }

  if (const int base = header->m_iBaseLayerDependencyId; base >= 0 && base < static_cast<int>(kMaxLayers)) {
    uint32_t& quality = m_auiQualityForAbove[static_cast<size_t>(base)];
    quality = std::max(quality, header->m_uiBaseQualityLevel);
  }
  if (header->slice_type == 3) {
    m_bRefinementSlice = true;
    ++m_auiRefinementSlices[dependencyId];
    return m_pcNalUnitReader->closeNalUnit();
  }
  m_bQualityRefinements = m_bQualityRefinements || qualityLevel > 0;
  int32_t poc = 0;
  RETURN_IF_FAILED(computeSlicePoc(nalUnitType, *header, poc));

  if (m_iFirstTrackedDependency < 0) {
    m_iFirstTrackedDependency = static_cast<int32_t>(dependencyId);
    m_iFirstTrackedPoc = poc;
    m_iFirstTrackedMb = static_cast<int32_t>(header->first_mb_in_slice);
  } else if (m_iSecondTrackedDependency < 0) {
    m_iSecondTrackedDependency = static_cast<int32_t>(dependencyId);
    m_iSecondTrackedPoc = poc;
  }
  if (!m_bAccessUnitStarted) {
    m_iAccessUnitPoc = poc;
    m_uiFirstDependency = dependencyId;
    m_bFirstIsAvc = nalUnitType == 1 || nalUnitType == 5;
  }

  // A slice of another POC starts the next access unit, and so does a slice that starts another picture of the same
  // layer: two IDR pictures in a row may share a POC.
  bool startsPicture = poc != m_iAccessUnitPoc;
  // The companion of an H.264/AVC slice carries no slice header of its own: it never starts a picture.
  const bool companion = (nalUnitType == 20 || nalUnitType == 21) && dependencyId == 0 && qualityLevel == 0 &&
                         m_pcLastScannedHeader != nullptr && !m_pcLastScannedHeader->isScalableNalUnit();
  if (!startsPicture && !companion && m_bAccessUnitStarted && m_pcLastScannedHeader != nullptr &&
      m_pcLastScannedHeader->dependency_id == dependencyId && m_pcLastScannedHeader->quality_level == qualityLevel) {
    bool newPicture = false;
    bool newFrame = false;
    RETURN_IF_FAILED(header->detectNewPicture(m_pcLastScannedHeader.get(), newPicture, newFrame));
    startsPicture = newPicture;
  }

  if (!startsPicture) {
    m_uiLastDependency = dependencyId;
    if (dependencyId == 0) {
      m_aiBaseLayer[0] = -1;
      m_auiBaseQuality[0] = 0;
    } else {
      m_aiBaseLayer[dependencyId] = header->m_iBaseLayerDependencyId;
      m_auiBaseQuality[dependencyId] = header->m_uiBaseQualityLevel;
      if (header->m_iBaseLayerDependencyId > 0) {
        m_auiReconstructQuality[header->m_iBaseLayerDependencyId] = header->m_uiBaseQualityLevel;
      } else if (header->m_iBaseLayerDependencyId == 0) {
        m_uiBaseLayerQuality = header->m_uiBaseQualityLevel;
      }
    }
    m_bAccessUnitStarted = true;
  } else {
    isNew = m_iFirstTrackedDependency >= 0 && m_iSecondTrackedDependency >= 0;
    m_bAccessUnitStarted = false;
    if (m_uiPendingNalUnits > 0) {
      --m_uiPendingNalUnits;
    }
    // Each layer reconstructs up to the quality that the layer above it predicts from; the last one in full.
    m_auiReconstructQuality[m_uiLastDependency] = 3;
    for (uint32_t layer = std::max(m_uiFirstDependency, 1u); layer < m_uiLastDependency; ++layer) {
      m_auiReconstructQuality[layer] = m_auiBaseQuality[layer + 1];
    }
    if (m_uiFirstDependency == 0 && m_uiLastDependency > 0) {
      if (m_bFirstIsAvc) {
        m_uiBaseLayerQuality = m_auiBaseQuality[1];
      } else {
        m_auiReconstructQuality[0] = m_auiBaseQuality[1];
      }
    }
    m_bAccessUnitComplete = true;
  }
  // A companion's header is made up (no field flags, no frame_num): the next slice compares with its AVC slice.
  if (!companion) {
    m_pcLastScannedHeader = std::move(header);
  }
  return m_pcNalUnitReader->closeNalUnit();
}

void ScalableDecoderCore::resetAccessUnitState() {
  m_iFirstTrackedDependency = -1;
  m_iFirstTrackedPoc = -1;
  m_iFirstTrackedMb = -1;
  m_iSecondTrackedDependency = -1;
  m_iSecondTrackedPoc = -1;
}

StatusCode ScalableDecoderCore::computeSlicePoc(uint32_t nalUnitType, SliceHeader& header, int32_t& poc) {
  markPocReset(header, m_bBaseIdrScanned);
  if (nalUnitType != 1 && nalUnitType != 5) {
    // A copy of the layer's counter, so that the scan does not advance the real one.
    const unsigned layer = header.dependency_id;
    if (layer >= kMaxLayers || m_apcLayerPoc[layer] == nullptr) {
      return fail(StatusCode::Failure, "layer %u has no picture order counter", layer);
    }
    PictureOrderCounter layerCounter = *m_apcLayerPoc[layer];
    if (m_apcLayerPocSps[layer] != &header.getSps()) {
      RETURN_IF_FAILED(layerCounter.applySps(header.getSps()));
    }
    RETURN_IF_FAILED(layerCounter.derivePoc(header));
    poc = header.getPictureOrderCount();
    return StatusCode::Ok;
  }
  // A copy of the counter, so that the scan does not advance the real one.
  PictureOrderCounter counter = *m_pcBasePoc;
  if (m_pcPocSps != &header.getSps()) {
    RETURN_IF_FAILED(counter.applySps(header.getSps()));
  }
  RETURN_IF_FAILED(counter.derivePoc(header));
  poc = header.getPictureOrderCount();
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::prepareFgsPicture() {
  m_bRepeatedPicture = false;
  if (m_pcCurrentHeader == nullptr) {
    return StatusCode::Ok;
  }
  if (m_bFirstPicture) {
    m_pcAccessUnitKey = std::make_unique<SliceHeader>(m_pcCurrentHeader->getSps(), m_pcCurrentHeader->getPps());
    m_bFirstPicture = false;
    return StatusCode::Ok;
  }
  if (isSliceType(m_uiLastNalUnitType) && m_pcAccessUnitKey != nullptr) {
    bool differs = true;
    RETURN_IF_FAILED(m_pcCurrentHeader->compareAccessUnitKey(m_pcAccessUnitKey.get(), differs));
    m_bRepeatedPicture = !differs;
  }
  return StatusCode::Ok;
}

}  // namespace h264
