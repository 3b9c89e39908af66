/*
 * Moves a layer's finished NAL units into access-unit lists and tells the layers above which
 * pictures and bits they can count on. One growing buffer serves the NAL unit writer:
 * ensureNalBuffer sizes it, bindNalBuffer lends it out, and appendNalUnit copies the finished unit
 * into a block of its own, so the buffer can be reused for the next one. Bits taken from the base
 * layer are added to this layer's counter for the upper layer, which takeBitsForUpperLayer reads
 * and clears, so no bit is handed up twice.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "common/picture/frame.h"
#include "common/syntax/slice_header.h"
#include "encoder/layer/access_unit_queue.h"
#include "encoder/layer/layer_core_services.h"
#include "encoder/layer/scalable_layer_encoder.h"

namespace h264 {

StatusCode ScalableLayerEncoder::ensureNalBuffer(std::size_t bytes) {
  // bindNalBuffer passes the size on as 32 bits, so a larger buffer could not be described.
  if (bytes > UINT32_MAX) {
    return fail(StatusCode::Failure, "layer %u: a NAL-unit buffer of %zu bytes is too large", m_uiLayerId, bytes);
  }
  if (m_aucNalBuffer.size() >= bytes) {
    return StatusCode::Ok;
  }
  // Growing may move the block, so the payload and the view let go of it first; both need
  // bindNalBuffer again before the next write.
  m_cNalPayload.forget();
  (void)m_cNalView.clear();
  try {
    m_aucNalBuffer.resize(bytes);
  } catch (const std::bad_alloc&) {
    return fail(StatusCode::Failure, "layer %u: out of memory for a NAL-unit buffer of %zu bytes", m_uiLayerId, bytes);
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::bindNalBuffer(TaggedPayloadView& view) {
  if (m_aucNalBuffer.empty()) {
    return fail(StatusCode::Failure, "layer %u: the NAL-unit buffer does not exist", m_uiLayerId);
  }
  const auto size = static_cast<uint32_t>(m_aucNalBuffer.size());
  m_cNalPayload.lend(m_aucNalBuffer.data(), size);
  view.init(m_aucNalBuffer.data(), size);
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::appendNalUnit(AccessUnitList& list, TaggedPayloadView& view, bool reset) {
  const PayloadBuffer& unit = m_cNalPayload.get();
  if (unit.getData() == nullptr || unit.getSize() == 0) {
    return fail(StatusCode::Failure, "layer %u: no NAL unit to hand to the access unit", m_uiLayerId);
  }
  const uint32_t size = unit.getSize();
  auto* block = new (std::nothrow) uint8_t[size];
  if (block == nullptr) {
    return fail(StatusCode::Failure, "layer %u: out of memory for a NAL unit of %u bytes", m_uiLayerId, size);
  }
  auto* copy = new (std::nothrow) TaggedPayloadView();
  if (copy == nullptr) {
    delete[] block;
    return fail(StatusCode::Failure, "layer %u: out of memory for a NAL unit", m_uiLayerId);
  }
  std::memcpy(block, unit.getData(), size);
  copy->init(block, size);
  // Until push_back succeeds the block and its view belong to this function, so each failure path
  // frees what exists; afterwards the list holds both.
  try {
    list.push_back(copy);
  } catch (const std::bad_alloc&) {
    delete[] block;
    delete copy;
    return fail(StatusCode::Failure, "layer %u: out of memory for the access unit's list", m_uiLayerId);
  }
  if (reset) {
    (void)view.clear();
  } else {
    view.init(unit.getData(), size, unit.getOwner(), unit.getOwnerSize());
  }
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::addBaseLayerBits() {
  LayerCoreServices* core = m_cCollaborators.core;
  const unsigned bits =
      core != nullptr && m_iBaseLayerId >= 0 ? core->takeLayerAccessUnitBits(static_cast<unsigned>(m_iBaseLayerId)) : 0;
  m_uiPendingBaseBits += bits;
  m_uiBitsForUpperLayer += bits;
  return StatusCode::Ok;
}

StatusCode ScalableLayerEncoder::getBaseLayerAvailability(int poc, PictureStructure /*structure*/, bool& usable,
                                                          bool& motionOnly) {
  usable = false;
  motionOnly = false;
  // With no source frames the subtraction wraps to the largest unsigned value; the emptiness test
  // in the loop condition keeps that from being used as an index.
  const unsigned last = std::min<unsigned>(getGopPictures(), static_cast<unsigned>(m_apSourceFrame.size()) - 1);
  for (unsigned position = 0; !m_apSourceFrame.empty() && position <= last; ++position) {
    if (m_apSourceFrame[position] == nullptr) {
      continue;
    }
    // The picture of that POC: a frame, or the field of a field pair that has it.
    PictureStructure matched = PictureStructure::Frame;
    if (absolutePoc(position) != poc) {
      if (m_pbFieldPair[position] == 0 || absoluteStructurePoc(position, PictureStructure::BottomField) != poc) {
        continue;
      }
      matched = PictureStructure::BottomField;
    }
    const SliceHeader* header = getHeader(position, static_cast<unsigned>(matched));
    if (header == nullptr) {
      break;
    }
    // With 3 stages and an output level shift of 1, a picture of temporal level 2 is usable (2 + 1
    // <= 3) and one of level 3 is not.
    usable = header->temporal_level + m_uiOutputLevelShift <= m_uiStages;
    motionOnly = usable || !m_bBaseLayer;
    break;
  }
  // A listed POC overrides the result of the loop; POC 0 is exempt.
  if (m_bSipActive && poc != 0 && std::find(m_lSipPocs.begin(), m_lSipPocs.end(), poc) != m_lSipPocs.end()) {
    usable = false;
    motionOnly = !m_bBaseLayer;
  }
  return StatusCode::Ok;
}

unsigned ScalableLayerEncoder::takeBitsForUpperLayer() {
  const unsigned bits = m_uiBitsForUpperLayer;
  m_uiBitsForUpperLayer = 0;
  return bits;
}

}  // namespace h264
