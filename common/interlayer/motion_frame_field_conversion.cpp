// The base records rebuilt in the other frame/field organisation: a frame macroblock from a pair of field
// macroblocks and back, reference indices and vertical vector components converted on the way.

#include <algorithm>

#include "common/interlayer/motion_upsampling.h"
#include "common/interlayer/motion_upsampling_internal.h"
#include "common/macroblock/block_index.h"
#include "common/macroblock/macroblock_data.h"
#include "common/picture/resize_parameters.h"

namespace h264 {

namespace interlayer {

namespace {

// Indices count from 1 here: frame reference 1 becomes field reference 1, and 2 becomes 3, the
// first of the two fields of each frame. Negative values pass through, and 0 becomes -1.
int8_t frameToFieldIndex(int8_t refIdx) {
  return refIdx >= 0 ? static_cast<int8_t>(2 * refIdx - 1) : refIdx;
}

// Both fields of a frame fold onto it: 1 and 2 give 1, 3 and 4 give 2. It undoes frameToFieldIndex
// for positive indices, and 0 stays 0.
int8_t fieldToFrameIndex(int8_t refIdx) {
  return refIdx >= 0 ? static_cast<int8_t>(((refIdx - 1) >> 1) + 1) : refIdx;
}

bool isSourceField(const Organisation& organisation, const MacroblockData& mb) {
  return organisation.baseField || (organisation.baseMbaff && mb.m_bFieldMb);
}

}  // namespace

// With MBAFF on either side the organisation can change from pair to pair, so conversion is always
// needed; otherwise only a field picture against a frame picture calls for it.
bool needsConversion(const ResizeParameters& resize) {
  return resize.m_bBaseMbaffFrame || resize.m_bMbaffFrame || resize.m_bBaseFieldPicture != resize.m_bFieldPicture;
}

void convertBase(ConvertedBase& converted, const BaseRecords& base, const Organisation& organisation,
                 const ResizeParameters& resize) {
  const bool fieldToFrame = !organisation.enhancementField && organisation.baseField;
  // In this case and in fieldToFrame each record is copied on its own and only its reference
  // indices change. The vectors keep their length because resampleRecords halves just one of the
  // two heights there, which puts the factor of 2 into the vertical scaling. A base height of 144
  // needs an output height of at least 288 to qualify.
  const bool frameToField = organisation.enhancementField && !organisation.baseField && !organisation.baseMbaff &&
                            resize.m_iOutHeight >= 2 * resize.m_iInHeight;
  const int width = base.width;
  const int height = base.frameHeight();
  for (int row = 0; row < height; row++) {
    const bool upper = (row & 1) == 0;
    // Even rows pair with the row below and odd rows with the one above; the clamp makes the last
    // row of an odd height its own partner.
    const int partnerRow = upper ? std::min(row + 1, height - 1) : row - 1;
    for (int x = 0; x < width; x++) {
      const MacroblockData& own = base.at(row * width + x);
      const MacroblockData& partner = base.at(partnerRow * width + x);
      MacroblockData& target = converted.at(row * width + x);
      target.m_iSliceId = own.m_iSliceId;
      target.m_ucQp = own.m_ucQp;
      target.m_uiCbp = own.m_uiCbp;
      target.m_bBaseLayerAvailable = 1;
      if (fieldToFrame || frameToField) {
        interlayer::convertFromPair(own, own, target, organisation.enhancementField, upper,
                                    isSourceField(organisation, own), isSourceField(organisation, own),
                                    fieldToFrame ? 1 : 2);
      } else {
        interlayer::convertFromPair(own, partner, target, organisation.enhancementField, upper,
                                    isSourceField(organisation, own), isSourceField(organisation, partner), 0);
      }
    }
  }
}

// `first` is the macroblock at the target's own place and `second` its partner in the pair. The
// result takes one of three paths: an intra source passes on its mode without motion, a forced
// copy or equal organisation passes on mode and motion, and otherwise the motion is rebuilt from
// the pair. The caller sets slice, QP and coded block pattern, which are not touched here.
void convertFromPair(const MacroblockData& first, const MacroblockData& second, MacroblockData& target,
                     bool targetField, bool upper, bool firstIsField, bool secondIsField, int forceCopy) {
  target.mvd(0).clear();
  target.mvd(1).clear();
  const MacroblockData* main = &first;
  // The partner replaces `first` only when a field macroblock is built from a frame pair in which
  // `first` alone is intra. For a frame target an intra `first` makes the target intra.
  if (!(forceCopy != 0 || !targetField || firstIsField || first.isIntra() == second.isIntra())) {
    main = first.isIntra() ? &second : &first;
  }
  const MacroblockData& source = *main;
  if (source.isIntra()) {
    target.m_bBaseModeFlag = source.m_bBaseModeFlag;
    target.m_iMbMode = source.m_iMbMode;
    target.m_aiSubMbMode = source.m_aiSubMbMode;
    target.m_usBlockDirections = source.m_usBlockDirections;
    target.m_bFieldMb = targetField;
    for (int list = 0; list < 2; list++) {
      target.motion(list).clear();
      target.motion(list).reset(-1);
      target.motion(list).m_bFieldMb = targetField;
    }
    return;
  }
  const bool sourceField = main == &first ? firstIsField : secondIsField;
  if (forceCopy != 0 || sourceField == targetField) {
    target.m_bBaseModeFlag = source.m_bBaseModeFlag;
    target.m_iMbMode = source.m_iMbMode;
    target.m_aiSubMbMode = source.m_aiSubMbMode;
    target.m_usBlockDirections = source.m_usBlockDirections;
    target.m_bFieldMb = targetField;
    for (int list = 0; list < 2; list++) {
      MbMotionRecord& motion = target.motion(list);
      motion.copyFrom(source.motion(list));
      if (forceCopy == 1) {
        motion.fieldToFrameRefIdx();
      } else if (forceCopy == 2) {
        motion.frameToFieldRefIdx();
      }
      motion.m_bFieldMb = targetField;
    }
    return;
  }
  target.m_iMbMode = kMb8x8;
  target.m_bBaseModeFlag = 0;
  target.m_bFieldMb = targetField;
  // Across a slice border the field conversion does not mix rows of different 8x8 blocks, and the
  // sub-modes are set to 4x4 without comparing vectors.
  const bool sameSlice = first.m_iSliceId == second.m_iSliceId;
  // With one intra macroblock in the pair the inter one stands for both: an intra half has no motion to give.
  const bool oneIntra = first.isIntra() != second.isIntra();
  for (int list = 0; list < 2; list++) {
    if (targetField) {
      // The pair's own upper and lower macroblocks, whichever target this is.
      const MacroblockData& pairUpper = oneIntra ? source : (upper ? first : second);
      const MacroblockData& pairLower = oneIntra ? source : (upper ? second : first);
      fieldFromFramePair(target.motion(list), pairUpper.motion(list), pairLower.motion(list), upper ? 1 : 2, sameSlice);
    } else {
      frameFromFieldPair(target.motion(list), first.motion(list), second.motion(list), upper);
    }
  }
  for (int q = 0; q < 4; q++) {
    const int blk = kFirstBlockOf8x8[q];
    if (targetField && !sameSlice) {
      target.m_aiSubMbMode[q] = kSubMb4x4;
    } else {
      // List 1 starts from the split that list 0 needed, so it can only make it finer: after 8x4
      // from list 0, any difference in list 1 gives 4x4.
      int subMode = subModeFromVectors(target.motion(0), blk, kSubMb8x8);
      target.m_aiSubMbMode[q] = subModeFromVectors(target.motion(1), blk, subMode);
    }
  }
  setDirectionsFromReferences(target);
}

// Each frame macroblock fills one half of the field macroblock: the upper one gives 4x4 rows 0 and
// 1, the lower one rows 2 and 3. Parity 1 takes references from the upper 8x8 blocks of each
// source, the other parity from the lower ones.
void fieldFromFramePair(MbMotionRecord& target, const MbMotionRecord& upper, const MbMotionRecord& lower, int parity,
                        bool sameSlice) {
  const int p = parity == 1 ? 0 : 1;
  MbMotionRecord result = upper;
  result.m_acRefIdx[0] = frameToFieldIndex(upper.m_acRefIdx[2 * p]);
  result.m_acRefIdx[1] = frameToFieldIndex(upper.m_acRefIdx[2 * p + 1]);
  result.m_acRefIdx[2] = frameToFieldIndex(lower.m_acRefIdx[2 * p]);
  result.m_acRefIdx[3] = frameToFieldIndex(lower.m_acRefIdx[2 * p + 1]);
  for (int half = 0; half < 2; half++) {
    const MbMotionRecord& source = half == 0 ? upper : lower;
    for (int column8x8 = 0; column8x8 < 2; column8x8++) {
      const bool consistent = sameSlice && source.m_acRefIdx[column8x8] == source.m_acRefIdx[column8x8 + 2];
      // When both 8x8 blocks of a column share a reference, the two rows spread over the
      // macroblock: 0 and 2 for parity 1, 1 and 3 for the other. Otherwise both rows come from the
      // block whose reference was taken (0 and 1, or 2 and 3), so that no vector is paired with a
      // foreign reference.
      const int row0 = p == 0 ? 0 : (consistent ? 1 : 2);
      const int row1 = p == 0 ? (consistent ? 2 : 1) : 3;
      for (int column = 2 * column8x8; column < 2 * column8x8 + 2; column++) {
        MotionVector top = source.getMv(4 * row0 + column);
        MotionVector bottom = source.getMv(4 * row1 + column);
        // A vertical distance in frame rows is half as many rows within one field.
        top.halveY();
        bottom.halveY();
        result.setMv(top, 4 * (2 * half) + column);
        result.setMv(bottom, 4 * (2 * half + 1) + column);
      }
    }
  }
  result.m_bFieldMb = 1;
  target.m_acRefIdx = result.m_acRefIdx;
  target.m_aMv = result.m_aMv;
  target.m_bFieldMb = 1;
  target.m_aRefPic = upper.m_aRefPic;
  target.m_usMotionPredMask = 0;
}

// A field macroblock spans the height of the whole pair, so the upper target is stretched from its
// upper half and the lower target from its lower half. Rows 0 to 3 of a lower target read source
// rows 2, 2, 3, 3, with the vertical components doubled.
void frameFromFieldPair(MbMotionRecord& target, const MbMotionRecord& first, const MbMotionRecord& second, bool upper) {
  MbMotionRecord result = first;
  const int b = upper ? 0 : 2;
  for (int column8x8 = 0; column8x8 < 2; column8x8++) {
    // Chosen separately for each 8x8 column: the partner supplies reference and vectors where
    // `first` has no reference in this list.
    const MbMotionRecord& source = first.m_acRefIdx[b + column8x8] >= 0 ? first : second;
    const int8_t refIdx = fieldToFrameIndex(source.m_acRefIdx[b + column8x8]);
    result.m_acRefIdx[column8x8] = refIdx;
    result.m_acRefIdx[column8x8 + 2] = refIdx;
    const int sourceRow0 = upper ? 0 : 2;
    for (int column = 2 * column8x8; column < 2 * column8x8 + 2; column++) {
      for (int row = 0; row < 4; row++) {
        MotionVector mv = source.getMv(4 * (sourceRow0 + row / 2) + column);
        mv.doubleY();
        result.setMv(mv, 4 * row + column);
      }
    }
  }
  target.m_acRefIdx = result.m_acRefIdx;
  target.m_aMv = result.m_aMv;
  target.m_bFieldMb = 0;
  target.m_aRefPic = first.m_aRefPic;
  target.m_usMotionPredMask = 0;
}

// Compares the four vectors of an 8x8 block, a and b above c and d. Starting from 8x8, a
// difference between rows alone gives 8x4, one between columns alone 4x8, and both together 4x4.
int subModeFromVectors(const MbMvArray& vectors, int blk, int subMode) {
  const MotionVector& a = vectors.getMv(blk);
  const MotionVector& b = vectors.getMv(blk + 1);
  const MotionVector& c = vectors.getMv(blk + 4);
  const MotionVector& d = vectors.getMv(blk + 5);
  if (!(a == c) || !(b == d)) {
    subMode = subMode == kSubMb8x8 ? kSubMb8x4 : kSubMb4x4;
  }
  if (a == b && c == d) {
    return subMode;
  }
  return subMode == kSubMb8x8 ? kSubMb4x8 : kSubMb4x4;
}

}  // namespace interlayer

}  // namespace h264
