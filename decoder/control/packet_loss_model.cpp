#include "decoder/control/packet_loss_model.h"

#include <algorithm>
#include <bit>

namespace h264 {
namespace {

/// Temporal levels beyond this give groups larger than any the encoder makes (64 pictures).
constexpr uint32_t kMaxLevels = 10;

uint32_t frameNumStep(uint32_t tableLength) {
  return tableLength == 1 ? 1 : tableLength / 2;
}

}  // namespace

PacketLossModel::PacketLossModel() {
  m_auiLevels.fill(4);
  m_auiGopSize.fill(16);
}

PacketLossModel::Verdict PacketLossModel::off() {
  m_bOff = true;
  return Verdict::SwitchOff;
}

void PacketLossModel::setStructure(uint32_t layers, uint32_t baseLevels, uint32_t topLevels) {
  m_uiLayers = layers;
  m_auiLevels.fill(4);
  if (layers == 0 || layers > kMaxModelLayers || baseLevels > kMaxLevels || topLevels > kMaxLevels) {
    m_uiLayers = 0;
    m_bOff = true;
    return;
  }
  m_auiLevels[0] = baseLevels;
  m_auiLevels[layers - 1] = topLevels;
  m_uiTopLevels = topLevels;
  for (uint32_t d = 0; d < kMaxModelLayers; ++d) {
    m_auiGopSize[d] = 1u << m_auiLevels[d];
  }
  // The model sets the positions of lower layers by shifting: no layer may have more levels than the top one.
  for (uint32_t d = 0; d < layers; ++d) {
    if (m_auiLevels[d] > topLevels) {
      m_bOff = true;
    }
  }
}

void PacketLossModel::buildLayerTable(uint32_t layer, uint32_t gopSize, uint32_t positionOffset,
                                      uint32_t firstFrameNum) {
  const uint32_t levels = m_auiLevels[layer];
  const uint32_t shift = m_uiTopLevels - levels;
  std::vector<Entry>& table = m_aTables[layer];
  table.assign(std::size_t{1} << levels, Entry{});
  std::size_t next = 0;
  uint32_t frameNum = firstFrameNum;
  for (uint32_t level = 0; level <= levels; ++level) {
    const uint32_t step = 1u << (levels - level);
    if (step > gopSize) {
      continue;
    }
    for (uint32_t x = step; x <= gopSize && next < table.size(); x += 2 * step) {
      table[next++] = Entry{.position = (x << shift) + positionOffset, .frameNum = frameNum, .level = level};
      if (x % 2 == 0) {
        ++frameNum;
      }
    }
  }
}

void PacketLossModel::buildTables() {
  if (m_bOff) {
    return;
  }
  for (uint32_t d = 0; d < m_uiLayers; ++d) {
    buildLayerTable(d, m_auiGopSize[d], 0, 1);
  }
}

void PacketLossModel::predictFrom(uint32_t layer, uint32_t log2MaxFrameNum) {
  std::vector<Entry>& table = m_aTables[layer];
  if (table.empty()) {
    m_bOff = true;
    return;
  }
  const uint32_t length = static_cast<uint32_t>(table.size());
  const uint32_t k = m_auiCount[layer] % length;
  const Entry& entry = table[k];
  m_cExpected = Picture{.frameNum = entry.frameNum & ((1u << log2MaxFrameNum) - 1),
                        .layer = layer,
                        .pocPosition = entry.position,
                        .temporalLevel = entry.level};
  table[length == 1 ? 0 : k].frameNum += frameNumStep(length);
  table[k].position += getTopGopSize();
  ++m_auiCount[layer];
}

void PacketLossModel::advance(uint32_t dependencyId, bool idr, uint32_t log2MaxFrameNum) {
  if (!applies()) {
    return;
  }
  const uint32_t topGop = getTopGopSize();
  uint32_t layer = (dependencyId + 1) % m_uiLayers;
  // Layers whose group is shorter than the top one's have no picture at the later positions.
  for (uint32_t guard = 0; m_auiCount[layer] % topGop >= m_auiGopSize[layer]; ++guard) {
    if (guard > 2 * m_uiLayers * topGop) {
      m_bOff = true;
      return;
    }
    ++m_auiCount[layer];
    layer = (layer + 1) % m_uiLayers;
  }
  if (idr && layer != 0) {
    m_cExpected = Picture{.frameNum = 0, .layer = layer, .pocPosition = 0, .temporalLevel = 0};
    return;
  }
  predictFrom(layer, log2MaxFrameNum);
}

void PacketLossModel::markReceived() {
  m_uiAnnouncedInARow = 0;
  m_uiLargestReceivedPosition = std::max(m_uiLargestReceivedPosition, m_cExpected.pocPosition);
}

PacketLossModel::Verdict PacketLossModel::announce(Picture& lost) {
  lost = m_cExpected;
  return Verdict::Lost;
}

PacketLossModel::Verdict PacketLossModel::analyse(const Received& received, Picture& lost) {
  if (!applies()) {
    return Verdict::SwitchOff;
  }
  if (received.frameNum == 0) {
    m_uiLargestLayerWithFrameNum0 = std::max(m_uiLargestLayerWithFrameNum0, received.dependencyId);
  }
  if (received.idr) {
    m_uiAnnouncedInARow = 0;
    m_uiLargestReceivedPosition = 0;
    return Verdict::Expected;
  }
  if (received.frameNum == 1 && received.dependencyId == m_uiLayers - 1) {
    // The first picture after the top layer's IDR picture shows the group size and that positions count frames.
    const uint32_t poc = received.pocLsb;
    if (poc != getTopGopSize() || received.firstMbInSlice != 0 || !std::has_single_bit(poc)) {
      return off();
    }
  }
  if (received.refinement || (received.frameNum == 1 && received.dependencyId < m_uiLargestLayerWithFrameNum0)) {
    return Verdict::Expected;
  }
  if (received.frameNum == 1 && received.dependencyId == m_uiLargestLayerWithFrameNum0 &&
      received.pocLsb > m_auiGopSize[received.dependencyId % kMaxModelLayers]) {
    return off();
  }
  return compare(received.frameNum, received.dependencyId, received.pocLsb, received.log2MaxFrameNum,
                 received.log2MaxPocLsb, lost);
}

PacketLossModel::Verdict PacketLossModel::compare(uint32_t frameNum, uint32_t layer, uint32_t pocLsb,
                                                  uint32_t log2MaxFrameNum, uint32_t log2MaxPocLsb, Picture& lost) {
  const uint32_t frameNumMask = (1u << log2MaxFrameNum) - 1;
  const uint32_t pocMask = (1u << log2MaxPocLsb) - 1;
  frameNum &= frameNumMask;
  pocLsb &= pocMask;
  if (frameNum == m_cExpected.frameNum && layer == m_cExpected.layer && pocLsb == (m_cExpected.pocPosition & pocMask)) {
    markReceived();
    return Verdict::Expected;
  }
  // Concealing more pictures than a frame_num cycle holds for one received picture means the model cannot catch up.
  if (layer >= m_uiLayers || ++m_uiAnnouncedInARow > frameNumMask + 1) {
    return off();
  }
  const std::vector<Entry>& table = m_aTables[layer];
  const uint32_t used = std::min<uint32_t>(m_auiGopSize[layer], static_cast<uint32_t>(table.size()));
  const Entry* match = nullptr;
  for (uint32_t i = 0; i < used && match == nullptr; ++i) {
    if ((table[i].position & pocMask) == pocLsb) {
      match = &table[i];
    }
  }
  if (match == nullptr) {
    // A picture at a position the model does not know: it cannot tell what was lost.
    return off();
  }
  const uint32_t tableFrameNum = match->frameNum & frameNumMask;
  const int64_t topGop = getTopGopSize();
  const int64_t expectedGroup = (static_cast<int64_t>(m_cExpected.pocPosition & pocMask) - 1) / topGop;
  const int64_t receivedGroup = (static_cast<int64_t>(pocLsb) - 1) / topGop;
  if (tableFrameNum == frameNum || expectedGroup != receivedGroup) {
    return announce(lost);
  }
  return shortenGroup(frameNum, layer, pocLsb, tableFrameNum, log2MaxFrameNum, log2MaxPocLsb, lost);
}

PacketLossModel::Verdict PacketLossModel::shortenGroup(uint32_t frameNum, uint32_t layer, uint32_t pocPosition,
                                                       uint32_t tableFrameNum, uint32_t log2MaxFrameNum,
                                                       uint32_t log2MaxPocLsb, Picture& lost) {
  const uint32_t levels = m_auiLevels[layer];
  const uint32_t shift = m_uiTopLevels - levels;
  int64_t gopSize = 0;
  if (pocPosition % (2u << shift) != 0) {
    // A picture of the top level: its frame_num tells how many reference pictures came before it in the group.
    if (levels == 0) {
      return off();
    }
    const int64_t period = int64_t{1} << (levels - 1);
    gopSize = (((static_cast<int64_t>(frameNum) - 1) % period + period) % period) * 2 + 1;
  } else {
    const uint32_t scaled = pocPosition >> shift;
    if (scaled == 0) {
      return off();
    }
    const int level = static_cast<int>(levels) - std::countr_zero(scaled);
    int64_t missing = static_cast<int64_t>(tableFrameNum) - static_cast<int64_t>(frameNum);
    for (int64_t x = m_auiGopSize[layer] & ~1u; x >= 2 && gopSize == 0; x -= 2) {
      if (static_cast<int>(levels) - std::countr_zero(static_cast<uint64_t>(x)) < level && --missing == 0) {
        gopSize = x - 1;
      }
    }
    if (gopSize == 0) {
      return off();
    }
  }
  if (gopSize < 1 || gopSize > (int64_t{1} << levels)) {
    return off();
  }
  m_auiGopSize[layer] = static_cast<uint32_t>(gopSize);
  for (uint32_t j = 0; j < m_uiLayers; ++j) {
    if (j < layer) {
      m_auiGopSize[j] = m_auiGopSize[layer] >> (levels - std::min(levels, m_auiLevels[j]));
    } else if (j > layer) {
      if (m_auiLevels[j] < levels) {
        return off();
      }
      const uint32_t k = m_auiLevels[j] - levels;
      m_auiGopSize[j] = (m_auiGopSize[layer] << k) + (1u << k) - 1;
    }
    if (m_auiGopSize[j] == 0 || m_auiGopSize[j] > (1u << m_auiLevels[j])) {
      return off();
    }
  }

  uint32_t expectedLayer = m_cExpected.layer;
  if (m_auiCount[expectedLayer] > 0) {
    --m_auiCount[expectedLayer];
  }
  const uint32_t topGop = getTopGopSize();
  const uint32_t groupStart = m_cExpected.pocPosition > 0 ? (m_cExpected.pocPosition - 1) & ~(topGop - 1) : 0;
  for (uint32_t j = 0; j < m_uiLayers; ++j) {
    const uint32_t length = 1u << m_auiLevels[j];
    const uint32_t step = frameNumStep(length);
    const uint32_t passed = m_auiCount[j] % length;
    const uint32_t first = m_aTables[j].empty() ? 1 : m_aTables[j][0].frameNum;
    buildLayerTable(j, m_auiGopSize[j], groupStart, j == 0 || passed != 0 ? first - step : first);
    for (uint32_t i = 0; i < passed && i < m_aTables[j].size(); ++i) {
      m_aTables[j][i].position += topGop;
      m_aTables[j][i].frameNum += step;
    }
  }
  for (uint32_t guard = 0; m_auiGopSize[expectedLayer] <= m_auiCount[expectedLayer] % topGop; ++guard) {
    if (guard >= m_uiLayers) {
      // Every layer has passed its group: no layer can come next.
      return off();
    }
    expectedLayer = (expectedLayer + 1) % m_uiLayers;
  }
  predictFrom(expectedLayer, log2MaxFrameNum);
  if (m_bOff) {
    return Verdict::SwitchOff;
  }
  const uint32_t pocMask = (1u << log2MaxPocLsb) - 1;
  if (frameNum == m_cExpected.frameNum && layer == m_cExpected.layer &&
      (pocPosition & pocMask) == (m_cExpected.pocPosition & pocMask)) {
    markReceived();
    return Verdict::Expected;
  }
  return announce(lost);
}

PacketLossModel::Verdict PacketLossModel::analyseEnd(Picture& lost) {
  if (m_bEndDone || !applies()) {
    return Verdict::Expected;
  }
  // The prediction names the picture that would follow the last one received. It was lost only when a later picture
  // came (or, above the base layer, the base picture of the same access unit): the stream may as well have ended
  // before it, for the encoder codes the frames left over at the end as shorter groups of its own choosing. Each
  // missing picture is announced in turn (the caller conceals it, the prediction moves on, and it asks again).
  const uint32_t next = m_cExpected.pocPosition;
  const bool missing =
      next < m_uiLargestReceivedPosition || (m_cExpected.layer > 0 && next == m_uiLargestReceivedPosition);
  // No layer has more pictures in a group than the top one: more announcements mean the model is lost itself.
  if (!missing || ++m_uiAnnouncedAtEnd > m_uiLayers * getTopGopSize()) {
    m_bEndDone = true;
    return Verdict::Expected;
  }
  return announce(lost);
}

}  // namespace h264
