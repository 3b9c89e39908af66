// The core's handling of each NAL unit as it arrives: parameter sets, SEI messages and slice headers.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "common/picture/payload_buffer.h"
#include "common/syntax/parameter_set_store.h"
#include "common/syntax/picture_parameter_set.h"
#include "common/syntax/sei/non_required_layer_sei.h"
#include "common/syntax/sei/scalability_info_sei.h"
#include "common/syntax/sei_message.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/control_mng_h264_avc_decoder.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/layer/scalable_layer_decoder.h"
#include "decoder/macroblock/slice_syntax_reader.h"

namespace h264 {
namespace {

bool isEmpty(const PayloadIf& packet) {
  return packet.getData() == nullptr || packet.getSize() == 0;
}

}  // namespace

StatusCode ScalableDecoderCore::beginNalUnit(PayloadIf& packet, NalUnitReport& report, uint32_t& bufferSize,
                                             const NalUnitPass& pass) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the decoder core is not initialised");
  }
  report = NalUnitReport{};
  if (isEmpty(packet)) {
    // The end of the stream ends the access unit: the next decode finishes every picture.
    makeCurrentHeaderPrevious();
    m_bPictureComplete = true;
    report.ready = true;
    return StatusCode::Ok;
  }

  RETURN_IF_FAILED(computeTargetLayer(m_uiTargetDependency));
  // The target layer is the one output; every layer below only predicts it.
  m_uiTopLayer = m_uiTargetDependency;
  m_pcNalUnitReader->setTargetDependency(m_uiTargetDependency);
  m_pcNalUnitReader->setKeepLowerLayers(false);
  uint32_t removedBytes = 0;
  const NalUnitReader::OpenOptions options{.removeEmulationPrevention = pass.firstPass,
                                           .freshStopBit = pass.freshStopBit,
                                           .fragmentCount = pass.fragmentCount,
                                           .fragmentStarts = pass.fragmentStarts};
  RETURN_IF_FAILED(m_pcNalUnitReader->openNalUnit(packet.getData(), packet.getSize(), removedBytes, options));
  if (m_pcNalUnitReader->isLostPacketMarker()) {
    // A picture that the loss analysis found missing: it is decoded from a made-up header, without slice data.
    std::unique_ptr<SliceHeader> header;
    RETURN_IF_FAILED(makeLostSliceHeader(header));
    report.nalUnitType = m_pcNalUnitReader->getNalUnitType();
    m_uiLastNalUnitType = report.nalUnitType;
    m_bNonRequiredSlice = false;
    makeCurrentHeaderPrevious();
    m_pcCurrentHeader = std::move(header);
    m_uiLastFragmentOrder = 0;
    if (report.nalUnitType == 1) {
      m_bAvcBaseLayer = true;
    }
    advanceLossModel(*m_pcCurrentHeader);
    report.payloadEnd = packet.getSize();
    report.ready = true;
    return StatusCode::Ok;
  }
  const uint32_t nalUnitType = m_pcNalUnitReader->getNalUnitType();
  report.nalUnitType = nalUnitType;
  m_uiLastNalUnitType = nalUnitType;
  m_bNonRequiredSlice = false;

  if (!pass.firstPass && nalUnitType == 11) {
    makeCurrentHeaderPrevious();
    m_bPictureComplete = true;
    return StatusCode::Ok;
  }

  const bool companion = (nalUnitType == 20 || nalUnitType == 21) && m_pcNalUnitReader->getDependencyId() == 0 &&
                         m_pcNalUnitReader->getQualityLevel() == 0;
  if (std::exchange(m_bDispatchDropsCompanion, false) && companion) {
    ++m_uiPendingNalUnits;  // as for its slice: the scan did not count it
    m_uiLastNalUnitType = 0;
    report.dropped = true;
    report.payloadEnd = 0;
    report.ready = true;
    return StatusCode::Ok;
  }

  switch (nalUnitType) {
    case 1:
    case 5: {
      HeaderRead read;
      RETURN_IF_FAILED(readSliceHeaderForDecoding(pass, report, read));
      report.payloadEnd = packet.getSize();
      report.dropped = false;
      report.payloadStart = 0;
      if (read.redundant) {
        report.dropped = true;
        report.payloadEnd = 0;
        report.ready = true;
        m_bDispatchDropsCompanion = true;
        break;
      }
      if (pass.firstPass) {
        RETURN_IF_FAILED(checkActiveSequence(*m_pcCurrentHeader));
        RETURN_IF_FAILED(m_pcControl->prepareSequenceForDecoding(*m_pcCurrentHeader));
        if (m_pcCurrentHeader->dependency_id == m_uiTopLayer) {
          RETURN_IF_FAILED(setOutputSize(m_pcControl->getMbWidth(static_cast<int>(m_uiTopLayer)),
                                         m_pcControl->getMbHeight(static_cast<int>(m_uiTopLayer))));
        }
      }
      m_bAvcBaseLayer = true;
      report.ready = true;
      if (pass.firstPass && m_pcCurrentHeader != nullptr) {
        applyNonRequiredLayers(*m_pcCurrentHeader);
        advanceLossModel(*m_pcCurrentHeader);
      }
      break;
    }
    case 6:
      RETURN_IF_FAILED(readSeiMessages(report));
      break;
    case 7:
      RETURN_IF_FAILED(readSequenceParameterSet(report, bufferSize, packet));
      break;
    case 8:
      RETURN_IF_FAILED(readPictureParameterSet(packet));
      report.payloadEnd = packet.getSize();
      report.ready = true;
      break;
    case 9:
    case 10:
    case 11:
      if (nalUnitType == 9) {
        RETURN_IF_FAILED(m_pcNalUnitReader->readAccessUnitDelimiter());
      } else if (nalUnitType == 10) {
        RETURN_IF_FAILED(m_pcNalUnitReader->readEndOfSequence());
      } else {
        RETURN_IF_FAILED(m_pcNalUnitReader->readEndOfStream());
      }
      report.payloadEnd = packet.getSize();
      report.dropped = false;
      report.ready = true;
      break;
    case 20:
    case 21: {
      m_bScalableSliceSeen = true;
      const bool fragmentFlag = m_pcNalUnitReader->getFgsFragFlag();
      const uint32_t fragmentOrder = m_pcNalUnitReader->getFgsFragOrder();
      const bool lastFragment = m_pcNalUnitReader->getFgsLastFragFlag();
      report.isFragment = fragmentFlag && !(fragmentOrder == 0 && lastFragment);
      report.dropped =
          m_pcNalUnitReader->getDiscardableFlag() && m_pcNalUnitReader->getDependencyId() < m_uiTargetDependency;
      const uint32_t expectedOrder = m_uiLastFragmentOrder + 1;
      HeaderRead read;
      RETURN_IF_FAILED(readSliceHeaderForDecoding(pass, report, read));
      report.dropped = report.dropped || read.dropped;
      report.payloadEnd = report.dropped ? 0 : packet.getSize();
      if (report.isFragment && pass.firstPass && fragmentOrder == 0 && read.dropped) {
        // Without its first fragment (dropped, or cut inside its header) the set has no slice header: every later
        // fragment goes alone.
        m_bFragmentSetOpen = false;
        report.dropped = true;
        report.payloadStart = report.payloadEnd = 0;
        report.ready = true;
        break;
      }
      if (report.isFragment && pass.firstPass && fragmentOrder > 0 && !m_bFragmentSetOpen) {
        // A later fragment whose first fragment is missing has nothing to join: it is dropped alone.
        report.dropped = true;
        report.payloadStart = report.payloadEnd = 0;
        report.ready = true;
        break;
      }
      if (report.isFragment && pass.firstPass) {
        // The fragments of a cycle-aligned slice are joined as their clean bytes: the first with its header, each
        // later one from the byte after its own header, up to its end (only the last carries the stop bit).
        const uint32_t headerLength = 4;
        const uint32_t headerBits =
            m_pcNalUnitReader->getBitReader() != nullptr ? m_pcNalUnitReader->getBitReader()->getBitsRead() : 0;
        if (fragmentOrder > 0) {
          report.dropped =
              m_pcNalUnitReader->getDiscardableFlag() && m_pcNalUnitReader->getDependencyId() != m_uiTargetDependency;
        }
        report.payloadStart = fragmentOrder == 0 ? 0 : headerLength + (headerBits + 7) / 8;
        report.payloadEnd =
            report.dropped ? 0 : headerLength + static_cast<uint32_t>(m_pcNalUnitReader->getPayloadSize());
        // A zero byte at the end belongs to the next unit's start code.
        while (report.payloadEnd > report.payloadStart && packet.getData()[report.payloadEnd - 1] == 0) {
          --report.payloadEnd;
        }
        if (fragmentOrder == 0) {
          m_bFragmentGap = false;
        } else if (fragmentOrder != expectedOrder) {
          m_bFragmentGap = true;
        }
        if (m_bFragmentGap) {
          // From a missing fragment on the slice's data is discarded: what came before it still decodes.
          report.payloadEnd = report.payloadStart;
        }
        m_bFragmentSetOpen = !lastFragment;
        report.ready = lastFragment;
        if (fragmentOrder > 0) {
          break;
        }
      } else {
        report.ready = true;
      }
      if (!report.dropped && pass.firstPass && m_pcCurrentHeader != nullptr) {
        applyNonRequiredLayers(*m_pcCurrentHeader);
        RETURN_IF_FAILED(checkActiveSequence(*m_pcCurrentHeader));
        RETURN_IF_FAILED(m_pcControl->prepareSequenceForDecoding(*m_pcCurrentHeader));
        if (m_pcCurrentHeader->dependency_id == m_uiTopLayer) {
          RETURN_IF_FAILED(setOutputSize(m_pcControl->getMbWidth(static_cast<int>(m_uiTopLayer)),
                                         m_pcControl->getMbHeight(static_cast<int>(m_uiTopLayer))));
        }
        advanceLossModel(*m_pcCurrentHeader);
      }
      break;
    }
    default:
      return fail(StatusCode::Failure, "NAL unit type %u is not supported", nalUnitType);
  }
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::readSequenceParameterSet(NalUnitReport& report, uint32_t& bufferSize,
                                                         PayloadIf& packet) {
  auto sps = std::make_unique<SequenceParameterSet>();
  RETURN_IF_FAILED(sps->read(*m_pcHeaderReader, 7));
  if (sps->profile_idc == 83) {
    m_bScalableProfileSps = true;
    if (sps->seq_parameter_set_id == 0) {
      m_bLossBaseIsAvc = false;
    }
  }
  m_cLossModel.buildTables();
  m_bNewSps = true;
  report.mbWidth = sps->PicWidthInMbs;
  report.mbHeight = sps->FrameHeightInMbs;
  bufferSize = std::max(bufferSize, (report.mbWidth + 4) * (report.mbHeight + 8) * 384);
  const unsigned id = static_cast<unsigned>(sps->seq_parameter_set_id);
  bool repeated = false;
  RETURN_IF_FAILED(m_pcParameterSets->storeSps(std::move(sps), &repeated));
  const SequenceParameterSet* kept = m_pcParameterSets->findSps(id);
  if (!repeated && kept != nullptr) {
    RETURN_IF_FAILED(m_pcControl->setLayerSize(*kept, static_cast<int>(id < 32 ? m_auiSpsLayer[id] : 0)));
  }
  report.payloadEnd = packet.getSize();
  report.dropped = false;
  report.ready = true;
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::readPictureParameterSet(PayloadIf& /*packet*/) {
  auto pps = std::make_unique<PictureParameterSet>();
  RETURN_IF_FAILED(pps->read(*m_pcHeaderReader, 8));
  return m_pcParameterSets->storePps(std::move(pps));
}

StatusCode ScalableDecoderCore::readSeiMessages(NalUnitReport& report) {
  // The messages that steer a scalable stream (scalability information, non-required layers) matter only to the
  // layer decoders; plain H.264 messages are read and let go.
  SeiMessageList messages;
  RETURN_IF_FAILED(readSeiNalUnit(m_pcHeaderReader, messages));
  for (std::unique_ptr<SeiMessage>& message : messages) {
    if (message != nullptr && message->getPayloadType() == SeiMessage::kNonRequiredLayer) {
      m_pcPendingNonRequiredSei.reset(static_cast<NonRequiredLayerSei*>(message.release()));
    } else if (message != nullptr && message->getPayloadType() == SeiMessage::kScalabilityInfo) {
      readScalabilityInfo(static_cast<const ScalabilityInfoSei&>(*message));
    }
  }
  report.payloadEnd = (m_pcNalUnitReader->getBitsLeft() + 7) / 8;
  report.dropped = false;
  report.ready = true;
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::readSliceHeaderForDecoding(const NalUnitPass& pass, NalUnitReport& report,
                                                           HeaderRead& read) {
  if (m_pcNalUnitReader->getDiscardableFlag() && m_pcNalUnitReader->getDependencyId() != m_uiTargetDependency) {
    read.dropped = true;
    return StatusCode::Ok;
  }
  std::unique_ptr<SliceHeader> header;
  const StatusCode headerRead = m_pcSliceSyntaxReader->readSliceHeader(*m_pcNalUnitReader, header,
                                                                       m_uiFirstFragmentMbCount, m_bFirstFragmentFlag);
  if (failed(headerRead) && isCutRefinementHeader(headerRead, header.get())) {
    // The scan did not count a refinement unit cut inside its header either (see isNewPicture).
    read.dropped = true;
    ++m_uiPendingNalUnits;
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(headerRead);
  if (header == nullptr) {
    return fail(StatusCode::Failure, "the slice reader handed out no slice header");
  }
  if (isRedundantRepeat(*header, m_aacDecodedPrimary)) {
    read.redundant = true;
    read.dropped = true;
    // The scan did not count it; the caller takes one unit off the count for every unit it reads. Nor is it a
    // picture sent twice: the current slice header stays that of its primary picture.
    ++m_uiPendingNalUnits;
    m_uiLastNalUnitType = 0;
    return StatusCode::Ok;
  }
  if (header->fgs_frag_order > 0) {
    if (header->fgs_frag_order != m_uiLastFragmentOrder + 1) {
      std::printf("pb with fragment ordering information\n");
    }
    m_uiLastFragmentOrder = header->fgs_frag_order;
    read.ready = false;
    read.dropped = header->fgs_last_frag_flag;
    return StatusCode::Ok;
  }
  report.cycleAlignedFragment = header->getSps().fgs_cycle_aligned_fragment;
  if (!pass.firstPass) {
    return StatusCode::Ok;
  }
  if (m_bRepeatedPicture) {
    m_pcCurrentHeader.reset();
  }
  makeCurrentHeaderPrevious();
  m_pcCurrentHeader = std::move(header);
  m_uiLastFragmentOrder = 0;
  return StatusCode::Ok;
}

bool ScalableDecoderCore::isCutRefinementHeader(StatusCode status, const SliceHeader* header) const {
  const uint32_t nalUnitType = m_pcNalUnitReader->getNalUnitType();
  return status == StatusCode::EndOfBitstream && (nalUnitType == 20 || nalUnitType == 21) &&
         m_pcNalUnitReader->getQualityLevel() > 0 && (header == nullptr || header->slice_type == 3);
}

ScalableDecoderCore::PrimaryPicture ScalableDecoderCore::primaryPictureOf(const SliceHeader& header) {
  PrimaryPicture picture;
  picture.seen = true;
  picture.idr = header.isIdrNalUnit();
  picture.idrPicId = picture.idr ? header.idr_pic_id : 0;
  picture.frameNum = header.frame_num;
  picture.field = header.field_pic_flag;
  picture.bottom = header.field_pic_flag && header.bottom_field_flag;
  picture.pocLsb = header.pic_order_cnt_lsb;
  picture.deltaPocBottom = header.delta_pic_order_cnt_bottom;
  picture.deltaPoc = header.delta_pic_order_cnt;
  return picture;
}

bool ScalableDecoderCore::isRedundantRepeat(const SliceHeader& header, PrimaryPictures& pictures) {
  // The companion of an H.264/AVC slice (a scalable unit of dependency 0, quality 0) has no slice header to compare.
  const bool companion = header.isScalableNalUnit() && header.dependency_id == 0 && header.quality_level == 0;
  if (companion || header.dependency_id >= kMaxLayers || header.quality_level >= 4) {
    return false;
  }
  PrimaryPicture& primary = pictures[header.dependency_id][header.quality_level];
  // H.264 clause 7.4.3: the redundant slices of a picture follow its primary slices in the access unit. They are
  // decoded only in place of a primary picture that did not arrive.
  if (header.redundant_pic_cnt == 0) {
    primary = primaryPictureOf(header);
    return false;
  }
  return primary == primaryPictureOf(header);
}

StatusCode ScalableDecoderCore::checkActiveSequence(const SliceHeader& header) {
  const unsigned layer = header.dependency_id;
  if (layer >= kMaxLayers) {
    return fail(StatusCode::InvalidValue, "dependency_id is %u; at most %d", layer, kMaxLayers - 1);
  }
  const SequenceParameterSet& sps = header.getSps();
  const SequenceParameterSet* active = m_apcActiveSps[layer];
  if (active != nullptr && active != &sps) {
    // A layer's pictures, buffers and frame numbers are sized once, by the set its first slice activates.
    if (sps.PicWidthInMbs != active->PicWidthInMbs || sps.FrameHeightInMbs != active->FrameHeightInMbs) {
      return fail(StatusCode::Failure, "SPS %d of a slice of layer %u is %ux%u macroblocks; the active one is %ux%u",
                  sps.seq_parameter_set_id, layer, sps.PicWidthInMbs, sps.FrameHeightInMbs, active->PicWidthInMbs,
                  active->FrameHeightInMbs);
    }
    if (sps.num_ref_frames != active->num_ref_frames) {
      return fail(StatusCode::Failure, "SPS %d of a slice of layer %u has num_ref_frames %u; the active one %u",
                  sps.seq_parameter_set_id, layer, sps.num_ref_frames, active->num_ref_frames);
    }
    if (sps.log2_max_frame_num != active->log2_max_frame_num) {
      return fail(StatusCode::Failure, "SPS %d of a slice of layer %u has log2_max_frame_num %u; the active one %u",
                  sps.seq_parameter_set_id, layer, sps.log2_max_frame_num, active->log2_max_frame_num);
    }
  }
  m_apcActiveSps[layer] = &sps;
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::inspectNextNalUnit(PayloadIf& packet, uint32_t& nalUnitType,
                                                   bool removeEmulationPrevention, bool freshStopBit, bool& endOfStream,
                                                   SliceHeader* mainHeader, bool& consumed) {
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the look-ahead decoder is not initialised");
  }
  consumed = false;
  endOfStream = false;
  if (isEmpty(packet)) {
    // Nothing follows the picture; an empty packet is never a companion.
    makeCurrentHeaderPrevious();
    endOfStream = true;
    return StatusCode::Ok;
  }
  m_pcNalUnitReader->setTargetDependency(m_uiTargetDependency);
  uint32_t removedBytes = 0;
  const NalUnitReader::OpenOptions options{.removeEmulationPrevention = removeEmulationPrevention,
                                           .freshStopBit = freshStopBit};
  RETURN_IF_FAILED(m_pcNalUnitReader->openNalUnit(packet.getData(), packet.getSize(), removedBytes, options));
  nalUnitType = m_pcNalUnitReader->getNalUnitType();
  const bool companion = (nalUnitType == 20 || nalUnitType == 21) && m_pcNalUnitReader->getDependencyId() == 0 &&
                         m_pcNalUnitReader->getQualityLevel() == 0;
  if (companion && mainHeader != nullptr) {
    RETURN_IF_FAILED(m_pcSliceSyntaxReader->readBaseRepresentationMarking(
        nalUnitType, m_pcNalUnitReader->getNalRefIdc(), 0, 0, m_pcNalUnitReader->getUseBasePredictionFlag(),
        *mainHeader));
    consumed = true;
  }
  return m_pcNalUnitReader->closeNalUnit();
}

StatusCode ScalableDecoderCore::startBitReaderOnPacket(PayloadIf& packet) {
  return m_pcNalUnitReader->startBitReaderOnRawPacket(packet.getData(), packet.getSize());
}

void ScalableDecoderCore::applyNonRequiredLayers(const SliceHeader& header) {
  const uint32_t key = 16 * header.dependency_id + header.quality_level;
  // A new access unit: the message that arrived for it applies, or none. The message precedes the access unit's
  // first slice; the further slices of layer 0 and its suffix units have the same key and keep it.
  const bool newAccessUnit =
      m_pcPendingNonRequiredSei != nullptr || key < m_uiPreviousLayerKey || (key == 0 && m_uiPreviousLayerKey != 0);
  if (newAccessUnit) {
    m_pcNonRequiredSei = std::move(m_pcPendingNonRequiredSei);
  }
  m_uiPreviousLayerKey = key;
  if (m_pcNonRequiredSei == nullptr || header.dependency_id == m_uiTargetDependency) {
    return;
  }
  const NonRequiredLayerSei& sei = *m_pcNonRequiredSei;
  for (int entry = 0; entry <= sei.NumInfoEntriesMinus1 && entry < 8; ++entry) {
    if (sei.EntryDependencyId[static_cast<size_t>(entry)] != static_cast<int>(m_uiTargetDependency)) {
      continue;
    }
    const int count = sei.NumNonRequiredPicsMinus1[static_cast<size_t>(entry)] + 1;
    for (int i = 0; i < count && i < 32; ++i) {
      const NonRequiredLayerSei::NonRequiredPicture& picture =
          sei.pictures[static_cast<size_t>(entry)][static_cast<size_t>(i)];
      if (picture.NonRequiredPicDependencyId == static_cast<int>(header.dependency_id) &&
          picture.NonRequiredPicQulityLevel == static_cast<int>(header.quality_level)) {
        m_bNonRequiredSlice = true;
        if (header.isIdrNalUnit() && header.dependency_id < kMaxLayers &&
            m_apcLayerDecoders[header.dependency_id] != nullptr) {
          m_apcLayerDecoders[header.dependency_id]->stopWaitingForIdr();
        }
        return;
      }
    }
    return;
  }
}

StatusCode ScalableDecoderCore::setOutputSize(uint32_t mbWidth, uint32_t mbHeight) {
  // The program's picture buffers and its output file hold pictures of one size: a stream whose output layer
  // changes its size (a later, larger sequence parameter set naming the layer anew) cannot be written on.
  if (m_uiOutputMbWidth != 0 && (mbWidth != m_uiOutputMbWidth || mbHeight != m_uiOutputMbHeight)) {
    return fail(StatusCode::Failure,
                "the output layer changes its size within the stream (%ux%u macroblocks, then %ux%u)",
                m_uiOutputMbWidth, m_uiOutputMbHeight, mbWidth, mbHeight);
  }
  m_uiOutputMbWidth = mbWidth;
  m_uiOutputMbHeight = mbHeight;
  return StatusCode::Ok;
}

}  // namespace h264
