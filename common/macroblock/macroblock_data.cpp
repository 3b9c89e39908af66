#include "common/macroblock/macroblock_data.h"

#include <cstring>
#include <utility>

namespace h264 {

namespace {

StatusCode transfer(FILE* file, void* data, size_t size, bool writing) {
  if (!file) {
    return fail(StatusCode::Failure, "motion-information file: no file");
  }
  const size_t done = writing ? std::fwrite(data, 1, size, file) : std::fread(data, 1, size, file);
  if (done != size) {
    return fail(StatusCode::Failure, writing ? "motion-information file: cannot write a motion record"
                                             : "motion-information file: a motion record is cut short");
  }
  return StatusCode::Ok;
}

// A list's part of the file entry: 16 vectors, 4 reference indices, the mask and 16 vector differences.
constexpr size_t kListImageSize = 64 + 4 + 2 + 64;

void vectorsToImage(uint8_t* image, const MbMvArray& vectors) {
  for (int blk = 0; blk < 16; blk++) {
    std::memcpy(image + 4 * blk, &vectors.m_aMv[blk].x, 2);
    std::memcpy(image + 4 * blk + 2, &vectors.m_aMv[blk].y, 2);
  }
}

void vectorsFromImage(const uint8_t* image, MbMvArray& vectors) {
  for (int blk = 0; blk < 16; blk++) {
    std::memcpy(&vectors.m_aMv[blk].x, image + 4 * blk, 2);
    std::memcpy(&vectors.m_aMv[blk].y, image + 4 * blk + 2, 2);
  }
}

/// The values of a read entry that index tables or decide the syntax, against what a coded macroblock can hold.
StatusCode checkReadEntry(const MacroblockData& mb) {
  const int mode = mb.m_iMbMode;
  if ((mode < kMbSkip || mode > kMbPcm) && mode != kMbIntraBase) {
    return fail(StatusCode::InvalidValue, "motion-information file: macroblock mode %d", mode);
  }
  for (const int subMode : mb.m_aiSubMbMode) {
    if (subMode != 0 && (subMode < 8 || subMode > 11)) {
      return fail(StatusCode::InvalidValue, "motion-information file: sub-macroblock mode %d", subMode);
    }
  }
  for (const uint8_t intraMode : mb.m_aucIntraPredMode) {
    if (intraMode > 8) {
      return fail(StatusCode::InvalidValue, "motion-information file: intra prediction mode %u", intraMode);
    }
  }
  if (mb.m_ucIntraChromaPredMode > 3) {
    return fail(StatusCode::InvalidValue, "motion-information file: intra_chroma_pred_mode %u",
                mb.m_ucIntraChromaPredMode);
  }
  if (mb.m_ucQp > 51) {
    return fail(StatusCode::InvalidValue, "motion-information file: QP %u", mb.m_ucQp);
  }
  const uint8_t flags[] = {mb.m_bBaseModeFlag, mb.m_bTransform8x8,       mb.m_bSkipFlag,
                           mb.m_bFieldMb,      mb.m_bBaseLayerAvailable, mb.m_bBilinearPrediction};
  for (const uint8_t flag : flags) {
    if (flag > 1) {
      return fail(StatusCode::InvalidValue, "motion-information file: a flag of value %u", flag);
    }
  }
  for (const uint8_t count : mb.m_pCoeff->m_aucTotalCoeff) {
    if (count > 16) {
      return fail(StatusCode::InvalidValue, "motion-information file: a block of %u coefficients", count);
    }
  }
  for (int list = 0; list < 2; list++) {
    // Reference indices count from 1; 0 is no motion and -1 an unused list. The lists' lengths are the coder's
    // to check.
    for (const int8_t refIdx : mb.m_apMotion[list]->m_acRefIdx) {
      if (refIdx < -1 || refIdx > 32) {
        return fail(StatusCode::InvalidValue, "motion-information file: list-%d reference index %d", list, refIdx);
      }
    }
    // Vectors within what any level allows (H.264 Table A-1): +-2048 samples across, +-512 down.
    for (const MotionVector& mv : mb.m_apMotion[list]->m_aMv) {
      if (mv.x < -8192 || mv.x > 8191 || mv.y < -2048 || mv.y > 2047) {
        return fail(StatusCode::InvalidValue, "motion-information file: list-%d vector (%d, %d)", list, mv.x, mv.y);
      }
    }
  }
  return StatusCode::Ok;
}

}  // namespace

void MacroblockData::copyAll(const MacroblockData& source) {
  copyAllFrom(source);
  m_pCoeff->copyFrom(*source.m_pCoeff);
  for (int list = 0; list < 2; list++) {
    m_apMotion[list]->copyFrom(*source.m_apMotion[list]);
    m_apMvd[list]->copyFrom(*source.m_apMvd[list]);
  }
}

StatusCode MacroblockData::copyModeAndMotion(const MacroblockData& source, int sliceId) {
  if (sliceId != -1) {
    m_iSliceId = sliceId;
  }
  m_bBaseModeFlag = source.m_bBaseModeFlag;
  m_iMbMode = source.m_iMbMode;
  m_aiSubMbMode = source.m_aiSubMbMode;
  m_usBlockDirections = source.m_usBlockDirections;
  m_bFieldMb = source.m_bFieldMb;
  for (int list = 0; list < 2; list++) {
    m_apMotion[list]->copyFrom(*source.m_apMotion[list]);
    m_apMvd[list]->copyFrom(*source.m_apMvd[list]);
  }
  return StatusCode::Ok;
}

void MacroblockData::saveAlternative() {
  m_iAltMbMode = m_iMbMode;
  m_aiAltSubMbMode = m_aiSubMbMode;
  for (int list = 0; list < 2; list++) {
    m_apAltMotion[list]->copyFrom(*m_apMotion[list]);
  }
  m_bAltValid = 1;
}

void MacroblockData::swapAlternative() {
  if (!m_bAltValid) {
    return;
  }
  std::swap(m_iAltMbMode, m_iMbMode);
  std::swap(m_aiAltSubMbMode, m_aiSubMbMode);
  for (int list = 0; list < 2; list++) {
    std::swap(*m_apAltMotion[list], *m_apMotion[list]);
  }
}

StatusCode MacroblockData::write(FILE* file) const {
  RETURN_IF_FAILED(MacroblockModeRecord::write(file));
  RETURN_IF_FAILED(m_pCoeff->write(file));
  for (int list = 0; list < 2; list++) {
    uint8_t image[kListImageSize];
    const MbMotionRecord& motion = *m_apMotion[list];
    vectorsToImage(image, motion);
    std::memcpy(image + 64, motion.m_acRefIdx.data(), 4);
    std::memcpy(image + 68, &motion.m_usMotionPredMask, 2);
    vectorsToImage(image + 70, *m_apMvd[list]);
    RETURN_IF_FAILED(transfer(file, image, kListImageSize, true));
  }
  return StatusCode::Ok;
}

StatusCode MacroblockData::read(FILE* file) {
  RETURN_IF_FAILED(MacroblockModeRecord::read(file));
  RETURN_IF_FAILED(m_pCoeff->read(file));
  for (int list = 0; list < 2; list++) {
    uint8_t image[kListImageSize];
    RETURN_IF_FAILED(transfer(file, image, kListImageSize, false));
    MbMotionRecord& motion = *m_apMotion[list];
    vectorsFromImage(image, motion);
    std::memcpy(motion.m_acRefIdx.data(), image + 64, 4);
    std::memcpy(&motion.m_usMotionPredMask, image + 68, 2);
    vectorsFromImage(image + 70, *m_apMvd[list]);
  }
  return checkReadEntry(*this);
}

}  // namespace h264
