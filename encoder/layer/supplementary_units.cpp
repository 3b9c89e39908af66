#include <memory>
#include <new>

#include "common/syntax/sei/non_required_layer_sei.h"
#include "common/syntax/sei/sub_sequence_info_sei.h"
#include "common/syntax/slice_header_syntax.h"
#include "encoder/entropy/nal_unit_writer.h"
#include "encoder/layer/access_unit_queue.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {
namespace {

constexpr unsigned kTopQualityLevel = 3;

/// Writes `messages` as one SEI NAL unit into the bound buffer.
StatusCode writeSeiUnit(NalUnitWriter& writer, PayloadBuffer& output, SeiMessageList& messages, uint32_t& unitBits) {
  RETURN_IF_FAILED(writer.startNalUnit(&output));
  RETURN_IF_FAILED(writer.writeSei(messages));
  return writer.completeNalUnit(unitBits);
}

/// The index of the entry of `dependencyId`, or -1.
int findEntry(const NonRequiredLayerSei& sei, int dependencyId) {
  for (int k = 0; k <= sei.NumInfoEntriesMinus1 && k < 8; ++k) {
    if (sei.EntryDependencyId[static_cast<std::size_t>(k)] == dependencyId) {
      return k;
    }
  }
  return -1;
}

/// Whether the picture of `header` predicts from the layer directly below or from its own dependency layer.
bool hasDirectBase(const SliceHeaderSyntax& header) {
  const int base = header.m_iBaseLayerDependencyId;
  return base >= 0 && static_cast<int>(header.dependency_id) - base <= 1;
}

/// Whether the picture needs an entry at all: it does unless it predicts from a direct base at its top quality, or
/// refines its own dependency layer (which needs everything its lowest quality needs).
bool needsEntry(const SliceHeaderSyntax& header) {
  if (hasDirectBase(header)) {
    return header.m_iBaseLayerDependencyId != static_cast<int>(header.dependency_id) &&
           header.m_uiBaseQualityLevel < kTopQualityLevel;
  }
  return header.dependency_id > 0;
}

}  // namespace

StatusCode ScalableLayerEncoder::writeSuffixUnit(AccessUnitList& list, SliceHeaderSyntax& header, uint32_t& bits) {
  NalUnitWriter* writer = m_cCollaborators.nalWriter;
  if (writer == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no NAL unit writer", m_uiLayerId);
  }
  if (header.nal_unit_type != 1 && header.nal_unit_type != 5) {
    return fail(StatusCode::Failure, "layer %u: a suffix unit follows NAL units of type 1 or 5 only, not %u",
                m_uiLayerId, header.nal_unit_type);
  }
  RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
  const unsigned savedDependency = header.dependency_id;
  const unsigned savedType = header.nal_unit_type;
  const unsigned savedQuality = header.quality_level;
  header.dependency_id = 0;
  header.quality_level = 0;
  header.nal_unit_type = savedType == 1 ? 20 : 21;
  uint32_t unitBits = 0;
  StatusCode status = writer->startNalUnit(&m_cNalPayload.get());
  if (status == StatusCode::Ok) {
    status = writer->writeSliceHeader(header);
  }
  if (status == StatusCode::Ok) {
    status = writer->completeNalUnit(unitBits);
  }
  header.dependency_id = savedDependency;
  header.nal_unit_type = savedType;
  header.quality_level = savedQuality;
  RETURN_IF_FAILED(status);
  RETURN_IF_FAILED(appendNalUnit(list, m_cNalView, true));
  bits += unitBits + 32;
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::writeSubSequenceInfoSei(AccessUnitList& list, const SliceHeaderSyntax& header,
                                                         uint32_t& bits) {
  NalUnitWriter* writer = m_cCollaborators.nalWriter;
  if (writer == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no NAL unit writer", m_uiLayerId);
  }
  RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
  const unsigned level = std::min<unsigned>(header.temporal_level, static_cast<unsigned>(m_abFirstRefSeen.size() - 1));
  const bool reference = header.nal_ref_idc != 0;
  const bool first = reference && !m_abFirstRefSeen[level];
  m_abFirstRefSeen[level] = m_abFirstRefSeen[level] || reference;

  SeiMessageList messages;
  auto message = std::make_unique<SubSequenceInfoSei>();
  message->sub_seq_layer_num = header.temporal_level;
  message->sub_seq_layer_id = 0;
  message->first_ref_pic_flag = first;
  message->leading_non_ref_pic_flag = !reference;
  message->last_pic_flag = false;
  message->sub_seq_frame_num_flag = false;
  message->sub_seq_frame_num = 0;
  messages.push_back(std::move(message));
  uint32_t unitBits = 0;
  RETURN_IF_FAILED(writeSeiUnit(*writer, m_cNalPayload.get(), messages, unitBits));
  RETURN_IF_FAILED(appendNalUnit(list, m_cNalView, true));
  bits += unitBits + 32;
  return StatusCode::Ok;
}

// The entries name dependency ids, which the decoder compares with its target: an entry lists what the decoding of
// its dependency layer does not need, and must never list a picture that layer needs. So a layer adds no entry
// - when it predicts from the layer directly below at that layer's top quality (it needs all of it),
// - when it refines its own dependency layer (the entry of that layer's lowest quality, written first, holds),
// - when its dependency layer has an entry in this access unit already.
// Otherwise it lists the base layer's quality levels above its prediction point (direct base), or every dependency
// layer strictly between its base (or below layer 0) and itself with all four quality levels.
StatusCode ScalableLayerEncoder::fillNonRequiredLayerSei(const SliceHeaderSyntax& header,
                                                         NonRequiredLayerSei& sei) const {
  const int dependency = static_cast<int>(header.dependency_id);
  if (!needsEntry(header) || findEntry(sei, dependency) >= 0) {
    return StatusCode::Ok;
  }
  if (sei.NumInfoEntriesMinus1 >= 7) {
    return fail(StatusCode::Failure, "layer %u: the non-required-layer message has eight entries already", m_uiLayerId);
  }
  const int k = sei.NumInfoEntriesMinus1 + 1;
  const auto entry = static_cast<std::size_t>(k);
  sei.NumInfoEntriesMinus1 = k;
  sei.EntryDependencyId[entry] = dependency;
  sei.NumNonRequiredPicsMinus1[entry] = -1;
  auto add = [&](int pictureDependency, int quality) {
    const int i = ++sei.NumNonRequiredPicsMinus1[entry];
    NonRequiredLayerSei::NonRequiredPicture& picture = sei.pictures[entry][static_cast<std::size_t>(i)];
    picture.NonRequiredPicDependencyId = pictureDependency;
    picture.NonRequiredPicQulityLevel = quality;
    picture.NonRequiredFragmentOrder = 0;
  };
  if (hasDirectBase(header)) {
    for (unsigned quality = header.m_uiBaseQualityLevel + 1; quality <= kTopQualityLevel; ++quality) {
      add(header.m_iBaseLayerDependencyId, static_cast<int>(quality));
    }
    return StatusCode::Ok;
  }
  // At most seven layers of four quality levels: 28 of the 32 places.
  const int firstSkipped = header.m_iBaseLayerDependencyId >= 0 ? header.m_iBaseLayerDependencyId + 1 : 0;
  for (int skipped = firstSkipped; skipped < dependency; ++skipped) {
    for (int quality = 0; quality <= static_cast<int>(kTopQualityLevel); ++quality) {
      add(skipped, quality);
    }
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::provideNonRequiredLayerSei(const SliceHeaderSyntax& header,
                                                            AccessUnitEntry& accessUnit) {
  if (m_uiLayerId == 0 || m_uiNonRequiredMode == 0 || !needsEntry(header)) {
    return StatusCode::Ok;
  }
  if (!accessUnit.nonRequiredSei) {
    accessUnit.nonRequiredSei.reset(new (std::nothrow) NonRequiredLayerSei());
    if (!accessUnit.nonRequiredSei) {
      return fail(StatusCode::Failure, "layer %u: out of memory for a non-required-layer message", m_uiLayerId);
    }
  }
  return fillNonRequiredLayerSei(header, *accessUnit.nonRequiredSei);
}

StatusCode ScalableLayerEncoder::writeNonRequiredLayerSei(AccessUnitEntry& accessUnit, uint32_t& bits) {
  if (m_uiNonRequiredMode != 2 || !accessUnit.nonRequiredSei) {
    return StatusCode::Ok;
  }
  NalUnitWriter* writer = m_cCollaborators.nalWriter;
  if (writer == nullptr) {
    return fail(StatusCode::Failure, "layer %u: no NAL unit writer", m_uiLayerId);
  }
  RETURN_IF_FAILED(bindNalBuffer(m_cNalView));
  // The message leaves the access unit: it is written once, and released on every path.
  SeiMessageList messages;
  messages.push_back(std::move(accessUnit.nonRequiredSei));
  uint32_t unitBits = 0;
  RETURN_IF_FAILED(writeSeiUnit(*writer, m_cNalPayload.get(), messages, unitBits));
  AccessUnitList unit;
  RETURN_IF_FAILED(appendNalUnit(unit, m_cNalView, true));
  accessUnit.nalUnits.splice(accessUnit.nalUnits.begin(), unit);
  bits += unitBits + 32;
  return StatusCode::Ok;
}

}  // namespace h264
