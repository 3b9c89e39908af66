/*
 * Packs coded-block information, copies mode records selectively, decides whether the 8x8
 * transform may be used, and moves a record to or from a file as a fixed byte image. The two
 * pattern setters fill the same word, so the later call wins. copyAllFrom builds on copyFrom.
 * write and read mirror each other offset by offset, so a layout change has to be made in both.
 */
#include "common/macroblock/macroblock_mode_record.h"

#include <cstring>

namespace h264 {

namespace {

constexpr size_t kImageSize = 72;

// Copies as many bytes as the field's type holds, so the declared width of a field is part of the
// file format.
template <typename Value>
void put(uint8_t* image, size_t offset, Value value) {
  std::memcpy(image + offset, &value, sizeof(value));
}

template <typename Value>
void take(const uint8_t* image, size_t offset, Value& value) {
  std::memcpy(&value, image + offset, sizeof(value));
}

}  // namespace

void MacroblockModeRecord::setCbp(uint32_t cbp6) {
  uint32_t map = 0;
  for (int k = 0; k < 4; k++) {
    if ((cbp6 >> k) & 1) {
      map |= kQuadrantMask[k];
    }
  }
  // Luma bits 0..3 land at 24..27 and chroma at 28..29: 0x21 gives 0x21000000 plus the map of 8x8
  // block 0. getCbpChroma does not mask, so cbp6 must have no bit above 5.
  m_uiCbp = map | (cbp6 << 24);
}

void MacroblockModeRecord::setCbpFromBlockMap(uint32_t map) {
  uint32_t luma8x8 = 0;
  for (int k = 0; k < 4; k++) {
    // One marked 4x4 block is enough to mark its whole 8x8 block as coded.
    if (map & kQuadrantMask[k]) {
      luma8x8 |= 1u << k;
    }
  }
  // The chroma value moves up by 12 bits: 2 at bit 16 becomes 2 at bit 28.
  m_uiCbp = map | (luma8x8 << 24) | ((map & 0xFFFF0000u) << 12);
}

void MacroblockModeRecord::copyFrom(const MacroblockModeRecord& source) {
  // The whole-record assignment below overwrites these three as well, so they are saved first and
  // put back after it.
  const uint8_t skip = m_bSkipFlag;
  const uint8_t baseLayer = m_bBaseLayerAvailable;
  const uint32_t residualMap = m_uiResidualBlockMap;
  *this = source;
  m_bSkipFlag = skip;
  m_bBaseLayerAvailable = baseLayer;
  m_uiResidualBlockMap = residualMap;
}

void MacroblockModeRecord::copyAllFrom(const MacroblockModeRecord& source) {
  // The residual block map still stays the destination's own.
  copyFrom(source);
  m_bSkipFlag = source.m_bSkipFlag;
  m_bBaseLayerAvailable = source.m_bBaseLayerAvailable;
}

bool MacroblockModeRecord::isTransform8x8Allowed(bool direct8x8Inference) const {
  switch (m_iMbMode) {
    case kMbIntraBase:
    case kMb16x16:
    case kMb16x8:
    case kMb8x16:
    case kMbIntraNxN:
      return true;
    case kMbSkip:
      return direct8x8Inference;
    case kMb8x8:
    case kMb8x8Ref0:
      for (const int subMode : m_aiSubMbMode) {
        // One sub-block split finer than 8x8 rules the transform out for the macroblock. A direct
        // block passes only with 8x8 inference, which gives it uniform motion over the 8x8 block.
        if (subMode != kSubMb8x8 && !(subMode == kSubMbDirect && direct8x8Inference)) {
          return false;
        }
      }
      return true;
    default:
      return false;
  }
}

StatusCode MacroblockModeRecord::write(FILE* file) const {
  if (!file) {
    return fail(StatusCode::Failure, "motion-information file: no file to write to");
  }
  // Zeroed because the layout has gaps, such as bytes 5..7 and 69..71, which would otherwise carry
  // stray stack contents into the file.
  uint8_t image[kImageSize] = {};
  put(image, 0, m_iSliceId);
  put(image, 4, m_bBaseModeFlag);
  put(image, 8, m_iMbMode);
  put(image, 12, m_uiCbp);
  put(image, 16, m_uiCodedBlockFlags);
  put(image, 20, m_usBlockDirections);
  put(image, 22, m_ucIntraChromaPredMode);
  for (int k = 0; k < 4; k++) {
    put(image, 24 + 4 * k, m_aiSubMbMode[k]);
  }
  std::memcpy(image + 40, m_aucIntraPredMode.data(), 16);
  put(image, 56, m_ucQp);
  put(image, 58, m_usResidualPredictionMask);
  put(image, 60, m_bTransform8x8);
  put(image, 61, m_bSkipFlag);
  put(image, 62, m_bBaseLayerAvailable);
  put(image, 63, m_bFieldMb);
  put(image, 64, m_uiResidualBlockMap);
  put(image, 68, m_bBilinearPrediction);
  if (std::fwrite(image, 1, kImageSize, file) != kImageSize) {
    return fail(StatusCode::Failure, "motion-information file: cannot write a mode record");
  }
  return StatusCode::Ok;
}

StatusCode MacroblockModeRecord::read(FILE* file) {
  if (!file) {
    return fail(StatusCode::Failure, "motion-information file: no file to read from");
  }
  uint8_t image[kImageSize];
  if (std::fread(image, 1, kImageSize, file) != kImageSize) {
    return fail(StatusCode::Failure, "motion-information file: a mode record is cut short");
  }
  // Reached only after a full read, so a short entry leaves the record as it was.
  take(image, 0, m_iSliceId);
  take(image, 4, m_bBaseModeFlag);
  take(image, 8, m_iMbMode);
  take(image, 12, m_uiCbp);
  take(image, 16, m_uiCodedBlockFlags);
  take(image, 20, m_usBlockDirections);
  take(image, 22, m_ucIntraChromaPredMode);
  for (int k = 0; k < 4; k++) {
    take(image, 24 + 4 * k, m_aiSubMbMode[k]);
  }
  std::memcpy(m_aucIntraPredMode.data(), image + 40, 16);
  take(image, 56, m_ucQp);
  take(image, 58, m_usResidualPredictionMask);
  take(image, 60, m_bTransform8x8);
  take(image, 61, m_bSkipFlag);
  take(image, 62, m_bBaseLayerAvailable);
  take(image, 63, m_bFieldMb);
  take(image, 64, m_uiResidualBlockMap);
  take(image, 68, m_bBilinearPrediction);
  return StatusCode::Ok;
}

}  // namespace h264
