/*
 * Tries one intra mode at a time on a candidate's buffer: a predict method rejects a mode number
 * out of range, tests the mode against the unavailability flags, and only then lets the inherited
 * predictor write samples. A mode whose neighbours are missing is no error: the status is Ok and
 * `possible` stays false, so callers must look at both. The neighbour mask has to be set for the
 * macroblock before these calls.
 */
#include "encoder/macroblock/encoder_intra_predictor.h"

#include "common/macroblock/mb_buffer16.h"

namespace h264 {
namespace {

constexpr uint32_t kLeftMissing = 1;
constexpr uint32_t kAboveMissing = 2;
constexpr uint32_t kAboveLeftMissing = 4;

// The low two bits of the raster index give the column and the rest the row: block 6 starts at
// sample (8, 4).
Plane<int16_t> lumaBlock(MbBuffer16& buffer, int blk) {
  return buffer.luma().offset(4 * (blk & 3), 4 * (blk >> 2));
}

}  // namespace

bool EncoderIntraPredictor::isLuma4x4ModePossible(int mode, uint32_t unavailable) {
  switch (mode) {
    case 0:
    // Modes 3 and 7 also use above-right samples, but H.264 substitutes the last above sample for
    // missing ones, so the above flag decides alone.
    case 3:
    case 7:
      return (unavailable & kAboveMissing) == 0;
    case 1:
    case 8:
      return (unavailable & kLeftMissing) == 0;
    case 4:
    case 5:
    case 6:
      return (unavailable & (kLeftMissing | kAboveMissing | kAboveLeftMissing)) == 0;
    // DC ends here, but so would a number out of range, which is why the predict methods check the
    // range first.
    default:
      return true;
  }
}

bool EncoderIntraPredictor::isLuma16x16ModePossible(int mode, uint32_t unavailable) {
  switch (mode) {
    case 0:
      return (unavailable & kAboveMissing) == 0;
    case 1:
      return (unavailable & kLeftMissing) == 0;
    case 3:
      return (unavailable & (kLeftMissing | kAboveMissing | kAboveLeftMissing)) == 0;
    default:
      return true;
  }
}

bool EncoderIntraPredictor::isChromaModePossible(int mode, uint32_t unavailable) {
  switch (mode) {
    // The numbering differs from Intra16x16: vertical is 2 and DC is 0, so the two tests are not
    // interchangeable.
    case 1:
      return (unavailable & kLeftMissing) == 0;
    case 2:
      return (unavailable & kAboveMissing) == 0;
    case 3:
      return (unavailable & (kLeftMissing | kAboveMissing | kAboveLeftMissing)) == 0;
    default:
      return true;
  }
}

StatusCode EncoderIntraPredictor::predictLuma16x16(MbBuffer16& buffer, int mode, bool& possible) {
  possible = false;
  if (mode < 0 || mode > 3) {
    return fail(StatusCode::Failure, "Intra16x16 prediction mode %d does not exist", mode);
  }
  // A neighbour missing beside just one half counts for the whole macroblock: a mask of 0x10 gives
  // flag 1, which rules out modes 1 and 3.
  if (!isLuma16x16ModePossible(mode, macroblockFlags())) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(predLuma16x16(buffer.luma(), mode));
  possible = true;
  return StatusCode::Ok;
}

StatusCode EncoderIntraPredictor::predictLuma4x4(MbBuffer16& buffer, int mode, int blk, bool& possible) {
  possible = false;
  if (mode < 0 || mode > 8) {
    return fail(StatusCode::Failure, "Intra4x4 prediction mode %d does not exist", mode);
  }
  m_uiBlockFlags = getBlockAvailability(blk, m_uiNeighbourMask);
  if (!isLuma4x4ModePossible(mode, m_uiBlockFlags)) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(predLuma4x4(lumaBlock(buffer, blk), mode, blk));
  possible = true;
  return StatusCode::Ok;
}

StatusCode EncoderIntraPredictor::predictLuma8x8(MbBuffer16& buffer, int mode, int blk, int position, bool& possible) {
  possible = false;
  if (mode < 0 || mode > 8) {
    return fail(StatusCode::Failure, "Intra8x8 prediction mode %d does not exist", mode);
  }
  setBlock(blk, position);
  if (!isLuma4x4ModePossible(mode, m_uiBlockFlags)) {
    return StatusCode::Ok;
  }
  // The flag test above has already accepted the mode, so NotAvailable does not reject it here;
  // other failures are returned with `possible` still false.
  const StatusCode status = predict(lumaBlock(buffer, blk), mode, blk, position);
  if (status != StatusCode::Ok && status != StatusCode::NotAvailable) {
    return status;
  }
  possible = true;
  return StatusCode::Ok;
}

StatusCode EncoderIntraPredictor::predictChroma(MbBuffer16& buffer, int mode, bool& possible) {
  possible = false;
  if (mode < 0 || mode > 3) {
    return fail(StatusCode::Failure, "chroma intra prediction mode %d does not exist", mode);
  }
  if (!isChromaModePossible(mode, macroblockFlags())) {
    return StatusCode::Ok;
  }
  RETURN_IF_FAILED(IntraPredictor::predChroma(buffer.cb(), buffer.cr(), mode));
  possible = true;
  return StatusCode::Ok;
}

}  // namespace h264
