/*
 * Works out, from the settings and the number of pictures in the current group, which positions
 * exist, in what order they are set up and coded, and how many references each may use. startGroup
 * fixes the picture count the order and reference methods read, so it comes before them;
 * finishGroup advances the counter that places intra pictures. checkIdrPeriod stands apart and
 * tests a layer's parameters without a group.
 */
#include "encoder/layer/group_structure.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <numeric>

namespace h264 {

void GroupStructure::startGroup(unsigned inputPictures, bool firstGroup) {
  // With S = 3 a first group of 9 pictures gives 8, that is positions 0 to 8; a later group needs
  // only 8 pictures for positions 1 to 8.
  m_bNotFirstGop = !firstGroup;
  // The first group's queue also holds position 0.
  m_uiGopPictures = firstGroup && inputPictures > 0 ? inputPictures - 1 : inputPictures;
}

void GroupStructure::finishGroup() {
  m_bNotFirstGop = true;
  ++m_uiGopCounter;
}

unsigned GroupStructure::getTemporalLevel(unsigned position) const {
  const unsigned stages = m_cSettings.stages;
  // Catches position 0 as well, whose count of trailing zeros is the full word width and would
  // make the subtraction wrap. With S = 3, position 6 has one trailing zero and gets level 2.
  if (position % (1u << stages) == 0) {
    return 0;
  }
  return stages - static_cast<unsigned>(std::countr_zero(position));
}

std::vector<GroupStructure::CodedPicture> GroupStructure::getCodingOrder() const {
  std::vector<CodedPicture> order;
  const unsigned stages = m_cSettings.stages;
  for (unsigned k = getFirstNewPosition(); k <= m_uiGopPictures >> stages; ++k) {
    order.push_back({.key = true, .keyIndex = k, .position = k << stages});
  }
  // `d` is signed so that the loop can end below 0. For a first group with S = 3 and 8 pictures
  // the order is 0, 8, 4, 2, 6, 1, 3, 5, 7; a later group of 5 pictures has no key picture and
  // gives 4, 2, 1, 3, 5.
  for (int d = static_cast<int>(stages) - 1; d >= static_cast<int>(m_cSettings.outputLevelShift); --d) {
    for (unsigned j = 1; j <= m_uiGopPictures >> d; j += 2) {
      order.push_back({.level = static_cast<unsigned>(d), .index = j, .position = j << d});
    }
  }
  return order;
}

std::vector<unsigned> GroupStructure::getSetUpOrder() const {
  std::vector<unsigned> order;
  if (!m_bNotFirstGop) {
    order.push_back(0);
  }
  const unsigned stages = m_cSettings.stages;
  for (unsigned t = 0; t <= stages; ++t) {
    const unsigned step = 1u << (stages - t);
    for (unsigned p = step; p <= m_uiGopPictures; p += 2 * step) {
      order.push_back(p);
    }
  }
  return order;
}

void GroupStructure::getReferenceCounts(unsigned temporalLevel, unsigned position, unsigned& count0,
                                        unsigned& count1) const {
  const unsigned stages = m_cSettings.stages;
  const unsigned maxDelay = m_cSettings.maxDelayFrames;
  const unsigned c = std::min<unsigned>(static_cast<unsigned>(std::bit_width(maxDelay)), stages);
  const unsigned shift = stages - temporalLevel;
  const unsigned q = position >> shift;
  // Limiting the shift to `c` keeps the span at 1 or more, so the modulo below is defined. Key
  // pictures get a span of 1 and with it no list-1 references.
  const unsigned span = (1u << c) >> std::min(shift, c);
  const int e = std::max(0, static_cast<int>(span) - static_cast<int>(maxDelay >> shift) - 1);

  count0 = std::min(m_cSettings.numRefFrames, (q + 1) / 2);

  const int g = static_cast<int>(q % span);
  // Positions up to `e` may look ahead only as far as `e`, later ones to the end of the span. With
  // S = 3, a delay of 4 and the finest level, the span is 8 and `e` is 3: position 1 gets (3 - 1 +
  // 1) / 2 = 1, position 5 gets (8 - 5 + 1) / 2 = 2, before the limits below.
  unsigned forward = g <= e ? static_cast<unsigned>(e - g + 1) / 2 : static_cast<unsigned>(span - g + 1) / 2;
  forward = std::min(m_cSettings.numRefFrames, forward);
  const unsigned remaining = (m_uiGopPictures >> shift) >= q ? ((m_uiGopPictures >> shift) - q + 1) / 2 : 0;
  count1 = std::min(remaining, forward);

  if (m_cSettings.intraPeriodInGops != ~0u) {
    const uint64_t period = static_cast<uint64_t>(m_cSettings.intraPeriodInGops + 1) << stages;
    const uint64_t index = (static_cast<uint64_t>(m_uiGopCounter) << stages) + position;
    // With S = 3 and a setting of 1 the period is 16, so position 8 of group 1 gets no references.
    // The same picture, seen as position 0 of group 2, has index 16 too.
    if (index % period == 0) {
      count0 = 0;
      count1 = 0;
    }
  }
}

StatusCode checkIdrPeriod(unsigned layer, unsigned idrPeriod, unsigned stages, unsigned pocStep) {
  if (idrPeriod == 0) {
    return StatusCode::Ok;
  }
  // IDR pictures fall on the POCs that are multiples of both the period and the picture spacing; each must be a
  // key picture, whose POCs are the multiples of 2^S picture spacings.
  const uint64_t idrSpacing = std::lcm(static_cast<uint64_t>(idrPeriod), static_cast<uint64_t>(pocStep));
  // With S = 2 and a POC step of 2 key pictures lie 8 apart. A period of 8 passes; a period of 12
  // has a spacing of 12, which 8 does not divide, and fails.
  const uint64_t keySpacing = static_cast<uint64_t>(pocStep) << stages;
  if (idrSpacing % keySpacing != 0) {
    char line[160];
    std::snprintf(line, sizeof line, "IDRPeriod of layer %u (%u) must be a multiple of the group length (%llu)", layer,
                  idrPeriod, static_cast<unsigned long long>(keySpacing / std::max(1u, pocStep) * pocStep));
    std::printf("\n%s\n", line);
    return fail(StatusCode::InvalidValue, "%s", line);
  }
  return StatusCode::Ok;
}

}  // namespace h264
