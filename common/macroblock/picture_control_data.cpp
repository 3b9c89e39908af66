/*
 * Binds a picture's slice header and macroblock data to its control state, and keeps side copies
 * of macroblock fields so that an alternative coding state can be set aside and exchanged. There
 * are two independent sets of save arrays, one for modes and motion and one for the fields tied to
 * the residual. Each set is used in the same order: allocate, save, swap as often as needed, free.
 * Saving and swapping also need the macroblock data that init attaches.
 */
#include "common/macroblock/picture_control_data.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/macroblock/picture_macroblock_data.h"

namespace h264 {

namespace {

template <typename Element>
bool allocateArray(std::unique_ptr<Element[]>& array, size_t count) {
  // The nothrow form reports exhausted memory as null, which the callers turn into a status.
  // Scalar elements are left uninitialised, so a save has to fill the arrays before the first
  // swap.
  array.reset(new (std::nothrow) Element[count]);
  return array != nullptr;
}

}  // namespace

// Leaves the slice header, macroblock data, lambda and save arrays as they are.
void PictureControlData::reset() {
  m_dWeight = 1.0;
  m_apSlots = {};
  m_aiSlots[1] = 0;
  m_bStateToggle = 1;
}

// Keeps the two pointers rather than copies, so both objects must stay alive while this one uses
// them. The check comes first, so a refused call changes nothing.
StatusCode PictureControlData::init(SliceHeader* sliceHeader, PictureMacroblockData* mbData, double lambda) {
  if (!sliceHeader || !mbData) {
    return fail(StatusCode::Failure, "picture control data: no slice header or macroblock data");
  }
  m_pSliceHeader = sliceHeader;
  m_pMbData = mbData;
  m_dLambda = lambda;
  m_apSlots = {};
  m_aiSlots[1] = 0;
  return StatusCode::Ok;
}

// Needs an earlier successful init, since it refuses to run without macroblock data. The
// macroblock data and lambda carry over; the slots start afresh for the new slice header.
StatusCode PictureControlData::setSliceHeader(SliceHeader* sliceHeader) {
  if (!sliceHeader || !m_pMbData) {
    return fail(StatusCode::Failure, "picture control data: no slice header or macroblock data");
  }
  m_pSliceHeader = sliceHeader;
  m_apSlots = {};
  m_aiSlots[1] = 0;
  return StatusCode::Ok;
}

StatusCode PictureControlData::allocateModeSaveArrays(uint32_t count) {
  // A single remaining array is enough to refuse, so existing arrays are never replaced silently.
  // To change the size, call freeModeSaveArrays first.
  if (m_pucQp || m_puiCbp || m_pucTransform8x8 || m_piMbMode || m_pusDirections || m_apMotion[0] || m_apMotion[1]) {
    return fail(StatusCode::Failure, "picture control data: mode save arrays exist already");
  }
  if (!allocateArray(m_pucQp, count) || !allocateArray(m_puiCbp, count) || !allocateArray(m_pucTransform8x8, count) ||
      !allocateArray(m_piMbMode, count) || !allocateArray(m_pusDirections, count) ||
      !allocateArray(m_apMotion[0], count) || !allocateArray(m_apMotion[1], count)) {
    // Arrays allocated before the failing one stay in place, so freeModeSaveArrays must run before
    // another attempt.
    return fail(StatusCode::Failure, "picture control data: out of memory");
  }
  // Set only once all seven arrays exist, so the count never promises entries that were not
  // allocated.
  m_uiModeCount = count;
  return StatusCode::Ok;
}

void PictureControlData::freeModeSaveArrays() {
  m_pucQp.reset();
  m_puiCbp.reset();
  m_pucTransform8x8.reset();
  m_piMbMode.reset();
  m_pusDirections.reset();
  m_apMotion[0].reset();
  m_apMotion[1].reset();
  m_uiModeCount = 0;
}

StatusCode PictureControlData::saveModeAndMotion() {
  if (!m_pMbData || !m_pucQp || !m_puiCbp || !m_pucTransform8x8 || !m_piMbMode || !m_pusDirections || !m_apMotion[0] ||
      !m_apMotion[1]) {
    return fail(StatusCode::Failure, "picture control data: no mode save arrays");
  }
  // The smaller count bounds both sides: with 99 entries and 396 macroblocks, only the first 99
  // are saved.
  const uint32_t count = std::min(m_uiModeCount, m_pMbData->getMbCount());
  for (uint32_t i = 0; i < count; i++) {
    const MacroblockData& mb = m_pMbData->getMbAt(i);
    m_pucQp[i] = mb.m_ucQp;
    m_puiCbp[i] = mb.m_uiCbp;
    m_pucTransform8x8[i] = mb.m_bTransform8x8;
    m_piMbMode[i] = mb.m_iMbMode;
    m_pusDirections[i] = mb.m_usBlockDirections;
    m_apMotion[0][i].copyFrom(mb.motion(0));
    m_apMotion[1][i].copyFrom(mb.motion(1));
  }
  return StatusCode::Ok;
}

// Exchanges instead of restoring, so the arrays then hold what the macroblocks had. A second call
// with no changes between puts both sides back.
StatusCode PictureControlData::swapModeAndMotion() {
  if (!m_pMbData || !m_pucQp || !m_puiCbp || !m_pucTransform8x8 || !m_piMbMode || !m_pusDirections || !m_apMotion[0] ||
      !m_apMotion[1]) {
    return fail(StatusCode::Failure, "picture control data: no mode save arrays");
  }
  const uint32_t count = std::min(m_uiModeCount, m_pMbData->getMbCount());
  for (uint32_t i = 0; i < count; i++) {
    MacroblockData& mb = m_pMbData->getMbAt(i);
    std::swap(m_pucQp[i], mb.m_ucQp);
    std::swap(m_puiCbp[i], mb.m_uiCbp);
    std::swap(m_pucTransform8x8[i], mb.m_bTransform8x8);
    std::swap(m_piMbMode[i], mb.m_iMbMode);
    std::swap(m_pusDirections[i], mb.m_usBlockDirections);
    std::swap(m_apMotion[0][i], mb.motion(0));
    std::swap(m_apMotion[1][i], mb.motion(1));
  }
  return StatusCode::Ok;
}

// These arrays are separate from the mode set although QP, coded block pattern and transform flag
// occur in both, so two different states of those fields can be held at once.
StatusCode PictureControlData::allocateResidualSaveArrays(uint32_t count) {
  if (m_pucResQp || m_puiResCbp || m_pucResTransform8x8) {
    return fail(StatusCode::Failure, "picture control data: residual save arrays exist already");
  }
  if (!allocateArray(m_pucResQp, count) || !allocateArray(m_puiResCbp, count) ||
      !allocateArray(m_pucResTransform8x8, count)) {
    return fail(StatusCode::Failure, "picture control data: out of memory");
  }
  m_uiResidualCount = count;
  return StatusCode::Ok;
}

void PictureControlData::freeResidualSaveArrays() {
  m_pucResQp.reset();
  m_puiResCbp.reset();
  m_pucResTransform8x8.reset();
  m_uiResidualCount = 0;
}

StatusCode PictureControlData::saveResidualFields() {
  if (!m_pMbData || !m_pucResQp || !m_puiResCbp || !m_pucResTransform8x8) {
    return fail(StatusCode::Failure, "picture control data: no residual save arrays");
  }
  const uint32_t count = std::min(m_uiResidualCount, m_pMbData->getMbCount());
  // Same index order as in swapResidualFields, so entry i always belongs to macroblock i.
  for (uint32_t i = 0; i < count; i++) {
    const MacroblockData& mb = m_pMbData->getMbAt(i);
    m_pucResQp[i] = mb.m_ucQp;
    m_puiResCbp[i] = mb.m_uiCbp;
    m_pucResTransform8x8[i] = mb.m_bTransform8x8;
  }
  return StatusCode::Ok;
}

// Macroblock mode, block directions and motion are not exchanged here; they keep their current
// values while the three residual fields change.
StatusCode PictureControlData::swapResidualFields() {
  if (!m_pMbData || !m_pucResQp || !m_puiResCbp || !m_pucResTransform8x8) {
    return fail(StatusCode::Failure, "picture control data: no residual save arrays");
  }
  const uint32_t count = std::min(m_uiResidualCount, m_pMbData->getMbCount());
  for (uint32_t i = 0; i < count; i++) {
    MacroblockData& mb = m_pMbData->getMbAt(i);
    std::swap(m_pucResQp[i], mb.m_ucQp);
    std::swap(m_puiResCbp[i], mb.m_uiCbp);
    std::swap(m_pucResTransform8x8[i], mb.m_bTransform8x8);
  }
  return StatusCode::Ok;
}

}  // namespace h264
