// The core's side of concealment ("-ec"): before each NAL unit it asks its model of the group structure whether
// pictures are missing, announces each one as an 11-byte lost-packet NAL unit and makes up its slice header.

#include <cstring>
#include <memory>
#include <vector>

#include "common/picture/payload_buffer.h"
#include "common/syntax/sei/scalability_info_sei.h"
#include "common/syntax/sequence_parameter_set.h"
#include "common/syntax/slice_header.h"
#include "decoder/control/scalable_decoder_core.h"
#include "decoder/entropy/nal_unit_reader.h"
#include "decoder/macroblock/slice_syntax_reader.h"

namespace h264 {
namespace {

// Conceals lost pictures by comparing each arriving slice with the one picture the loss model
// predicts next. readScalabilityInfo gives the model its layer and temporal level counts, and
// advanceLossModel moves the prediction on and keeps the latest header read for each layer.
// analysePacketLoss puts a short packet in the list when the prediction is not met.
// makeLostSliceHeader later reads that packet back and builds a header on the kept one. The packet
// has no layer field, so m_uiLostLayer carries the layer between these two steps.
constexpr size_t kLostPacketSize = 11;

bool isSliceType(uint32_t nalUnitType) {
  return nalUnitType == 1 || nalUnitType == 5 || nalUnitType == 20 || nalUnitType == 21;
}

std::unique_ptr<PayloadBuffer> lostPacket(bool avc, const PacketLossModel::Picture& lost) {
  auto bytes = std::make_unique<uint8_t[]>(kLostPacketSize);
  // The low five bits hold the NAL unit type, 1 or 20, which makeLostSliceHeader reads back to
  // choose the layer.
  bytes[0] = avc ? 0x01 : 0x14;
  std::memcpy(bytes.get() + 1, NalUnitReader::kLostPacketMarker, 4);
  // Both numbers are stored low byte first and keep 16 bits: frame_num 300 becomes 0x2c, 0x01.
  // makeLostSliceHeader must use the same order.
  bytes[5] = static_cast<uint8_t>(lost.frameNum & 0xff);
  bytes[6] = static_cast<uint8_t>((lost.frameNum >> 8) & 0xff);
  bytes[7] = static_cast<uint8_t>(lost.pocPosition & 0xff);
  bytes[8] = static_cast<uint8_t>((lost.pocPosition >> 8) & 0xff);
  bytes[9] = static_cast<uint8_t>(lost.temporalLevel);
  bytes[10] = 0;
  auto packet = std::make_unique<PayloadBuffer>();
  packet->assign(bytes.release(), kLostPacketSize);
  return packet;
}

}  // namespace

void ScalableDecoderCore::readScalabilityInfo(const ScalabilityInfoSei& sei) {
  const int count = sei.num_layers_minus1 + 1;
  if (count <= 0) {
    return;
  }
  const ScalabilityInfoSei::Layer& last = sei.layer(count - 1);
  uint32_t baseLevels = 0;
  for (int i = 0; i < count; ++i) {
    // The loop runs on past the first match because the last entry of dependency level 0 sets the
    // base level count. Entries (dependency, temporal) of 0/0, 0/1, 0/2, 1/3 give baseLevels 2,
    // two layers and a top level of 3.
    if (sei.layer(i).dependency_level == 0) {
      baseLevels = sei.layer(i).temporal_level;
    }
  }
  const uint32_t layers = last.dependency_level + 1;
  m_uiDependencyLayerCount = layers;
  // Only the lowest and the top layer get levels from the message. With three or more layers those
  // between keep 4, as in the model, which switches itself off if the top layer has fewer than 4.
  m_auiTemporalLevels.fill(4);
  m_auiTemporalLevels[0] = baseLevels;
  if (layers <= kMaxLayers) {
    m_auiTemporalLevels[layers - 1] = last.temporal_level;
  }
  m_cLossModel.setStructure(layers, baseLevels, last.temporal_level);
}

void ScalableDecoderCore::advanceLossModel(const SliceHeader& header) {
  const bool companion =
      (header.nal_unit_type == 20 || header.nal_unit_type == 21) && header.dependency_id == 0 && m_bAvcBaseLayer;
  // These slices add to a picture the model counts already; advancing for them would put the
  // prediction one picture ahead.
  if (header.quality_level != 0 || header.slice_type == 3 || companion) {
    return;
  }
  // This comes before the mode check, so headers are kept even with concealment off. The copy
  // outlives the caller's header.
  if (header.m_bReadFromStream && header.dependency_id < m_apcReceivedHeader.size()) {
    m_apcReceivedHeader[header.dependency_id] = std::make_unique<SliceHeader>(header);
  }
  if (m_iConcealmentMode == kNoConcealment) {
    return;
  }
  m_cLossModel.advance(header.dependency_id, header.isIdrNalUnit(), header.getSps().log2_max_frame_num);
}

StatusCode ScalableDecoderCore::analysePacketLoss(PayloadIf& packet,
                                                  std::list<std::unique_ptr<PayloadBuffer>>& lostPackets,
                                                  LossAnalysis& result) {
  result = LossAnalysis::Decode;
  if (!m_bInitialised) {
    return fail(StatusCode::Failure, "the decoder core is not initialised");
  }
  PacketLossModel::Picture lost;
  PacketLossModel::Verdict verdict = PacketLossModel::Verdict::Expected;
  const bool empty = packet.getData() == nullptr || packet.getSize() == 0;
  // Empty input is handled like type 11, end of stream, so pictures missing at the end are still
  // looked for.
  const uint32_t type = empty ? 11 : packet.getData()[0] & 0x1fu;
  if (type == 11) {
    // A lost picture is made up on the parameter sets of a received one: without any, nothing can be concealed.
    if (!m_cLossModel.applies() || m_apcReceivedHeader[0] == nullptr) {
      result = LossAnalysis::NotApplicable;
      return StatusCode::Ok;
    }
    verdict = m_cLossModel.analyseEnd(lost);
  } else if (isSliceType(type)) {
    // The header is read from a copy with emulation prevention removed: the packet itself is decoded later.
    std::vector<uint8_t> copy(packet.getData(), packet.getData() + packet.getSize());
    m_pcNalUnitReader->setKeepLowerLayers(true);
    uint32_t removed = 0;
    const StatusCode opened = m_pcNalUnitReader->openNalUnit(copy.data(), copy.size(), removed);
    // Reset before the status is checked, so that a failed open does not leave the reader in this
    // mode.
    m_pcNalUnitReader->setKeepLowerLayers(false);
    RETURN_IF_FAILED(opened);
    const bool scalable = type == 20 || type == 21;
    if (scalable && (m_pcNalUnitReader->getQualityLevel() > 0 || m_pcNalUnitReader->getDependencyId() == 0)) {
      // Quality refinements and the companions of H.264/AVC pictures are not decoded while concealing.
      result = LossAnalysis::TakenCareOf;
      return m_pcNalUnitReader->closeNalUnit();
    }
    if (!m_cLossModel.applies()) {
      result = LossAnalysis::NotApplicable;
      return m_pcNalUnitReader->closeNalUnit();
    }
    std::unique_ptr<SliceHeader> header;
    const StatusCode read = m_pcSliceSyntaxReader->readSliceHeader(*m_pcNalUnitReader, header, m_uiFirstFragmentMbCount,
                                                                   m_bFirstFragmentFlag);
    // The unit is closed before the read status is looked at, so a header that fails to parse does
    // not leave it open.
    RETURN_IF_FAILED(m_pcNalUnitReader->closeNalUnit());
    RETURN_IF_FAILED(read);
    if (header == nullptr) {
      return fail(StatusCode::Failure, "the slice reader handed out no slice header");
    }
    const SequenceParameterSet& sps = header->getSps();
    const PacketLossModel::Received received{.idr = type == 5 || type == 21,
                                             .frameNum = header->frame_num,
                                             .dependencyId = header->dependency_id,
                                             .pocLsb = header->pic_order_cnt_lsb,
                                             .firstMbInSlice = header->first_mb_in_slice,
                                             .refinement = header->slice_type == 3,
                                             .log2MaxFrameNum = sps.log2_max_frame_num,
                                             .log2MaxPocLsb = sps.log2_max_pic_order_cnt_lsb};
    verdict = m_cLossModel.analyse(received, lost);
  } else {
    return StatusCode::Ok;
  }

  switch (verdict) {
    case PacketLossModel::Verdict::Lost:
      // One call announces at most one picture, ahead of whatever the list holds. The result stays
      // Decode, so the new entry is what tells the caller of a loss.
      lostPackets.push_front(lostPacket(lost.layer == 0 && m_bLossBaseIsAvc, lost));
      // The next loss overwrites this, so the header of a type 20 packet must be made before
      // another loss is announced.
      m_uiLostLayer = lost.layer;
      break;
    case PacketLossModel::Verdict::SwitchOff:
      result = LossAnalysis::NotApplicable;
      break;
    case PacketLossModel::Verdict::Expected:
      break;
  }
  return StatusCode::Ok;
}

StatusCode ScalableDecoderCore::makeLostSliceHeader(std::unique_ptr<SliceHeader>& header) {
  const uint8_t* payload = m_pcNalUnitReader->getPayload();
  // The payload size leaves out the one-byte NAL unit header, hence the + 1: ten payload bytes are
  // enough, and payload[n] is byte n + 1 of the packet.
  if (payload == nullptr || m_pcNalUnitReader->getPayloadSize() + 1 < kLostPacketSize) {
    return fail(StatusCode::Failure, "a lost-packet NAL unit of %zu bytes; it has %zu",
                m_pcNalUnitReader->getPayloadSize() + 1, kLostPacketSize);
  }
  const uint32_t type = m_pcNalUnitReader->getNalUnitType();
  // Type 1 is written only for layer 0, so the remembered layer is needed for type 20 alone.
  const uint32_t layer = type == 1 ? 0 : m_uiLostLayer;
  const SliceHeader* base = layer < m_apcReceivedHeader.size() ? m_apcReceivedHeader[layer].get() : nullptr;
  if (base == nullptr) {
    return fail(StatusCode::Failure, "a picture of layer %u is lost before any of its slices arrived", layer);
  }
  // The payload starts after the NAL unit header: the marker, then frame_num, the POC position and the level.
  const SliceSyntaxReader::LostPicture lost{.nalUnitType = type,
                                            .layerLevels = m_cLossModel.getTemporalLevels(layer),
                                            .topLevels = m_cLossModel.getTopTemporalLevels(),
                                            .layerGopSize = m_cLossModel.getGopSize(layer),
                                            .topGopSize = m_cLossModel.getTopGopSize(),
                                            .frameNum = static_cast<unsigned>(payload[4] | (payload[5] << 8)),
                                            .pocPosition = static_cast<unsigned>(payload[6] | (payload[7] << 8)),
                                            .temporalLevel = payload[8],
                                            .layerIndex = layer};
  return SliceSyntaxReader::createLostSliceHeader(*base, lost, header);
}

}  // namespace h264
